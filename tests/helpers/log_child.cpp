// Drives the log helper the way start-up and shut-down do, so a test can look at the files.
// Usage: log_child <public log folder/> <app log folder/>
//        log_child --killed-after <warning|error> <log folder/>: logs two INFO lines, then one of
//        that severity, then dies by SIGKILL (nothing is shut down or flushed on the way out).
//        log_child --outside <log folder/> <text>: logs <text> as outside text at each severity,
//        then a styled JSON text of its own, then shuts the log down.
//        log_child --outside-hex <log folder/> <hex>: the same with the text's bytes as hex digits
//        (bytes that are not UTF-8 would not pass a command line built from text).
//        log_child --print <log folder/> <text>: prints <text> as outside text with PrintLine
//        while the log runs, then logs a warning, then shuts the log down.
//        log_child --bounded <megabytes>: logs a text of that many megabytes of control characters
//        with its address space limited to what it holds plus 32 MB, then prints "size=<bytes>"
//        of the message (without sanitizers, whose shadow memory the limit would break).
#include "Log/log_helper.h"
#include "../support/AddressSpaceLimit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int logThenDie(const char* severity, const char* folder)
{
    InitLog(folder);
    LogInfo("首行");
    LogInfo("信息行");
    if (std::strcmp(severity, "warning") == 0)
        LogWarning("%s", "最后一行");
    else
        LogError("%s", "最后一行");
    std::raise(SIGKILL);
    return 3;
}

int logOutsideText(const char* folder, const char* text)
{
    InitLog(folder);
    LogInfo("页面日志：%s", text);
    LogWarning("%s", text);
    LogError("对端：%s 文本：%s", "peer", text);
    LogInfoLines("{\n   \"a\" : \"x\\ny\",\n   \"b\" : [ 1, 2 ]\n}\n");
    ShutdownLog();
    return 0;
}

int printOutsideText(const char* folder, const char* text)
{
    InitLog(folder);
    PrintLine("打印：%s", text);
    LogWarning("%s", "警告");
    ShutdownLog();
    return 0;
}

std::string fromHex(const char* hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

int logHugeText(const char* megabytes)
{
    const std::string huge(std::strtoul(megabytes, nullptr, 10) << 20, '\x01');
    limitAddressSpaceToCurrentPlus(size_t(32) << 20);
    const std::string text = LogInfo("%s", huge.c_str());
    std::printf("size=%zu\n", text.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--killed-after") == 0)
        return logThenDie(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--outside") == 0)
        return logOutsideText(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--outside-hex") == 0)
        return logOutsideText(argv[2], fromHex(argv[3]).c_str());
    if (argc == 4 && std::strcmp(argv[1], "--print") == 0)
        return printOutsideText(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--bounded") == 0)
        return logHugeText(argv[2]);
    if (argc < 3)
        return 2;
    InitLog(argv[1]);
    LogInfo("公共信息 %d", 1);
    LogWarning("%s", "公共警告");
    LogError("公共错误 %s", "E1");
    ChangeAppLogDir(argv[2]);
    LogInfo("应用信息");
    LogError("%s", "应用错误");
    const std::string tooLong(LogBufferBytes * 2, 'x');
    const std::string cut = LogInfo("%s", tooLong.c_str());
    LogInfo("cut=%zu", cut.size());
    ShutdownLog();
    LogInfo("after shutdown");
    LogError("after shutdown");
    return 0;
}
