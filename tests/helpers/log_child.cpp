// Drives the log helper the way start-up and shut-down do, so a test can look at the files.
// Usage: log_child <public log folder/> <app log folder/>
#include "Log/log_helper.h"

#include <string>

int main(int argc, char** argv)
{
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
