#include "Log/log_helper.h"

#include "common/TimeUtil.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace {

enum class LogState { NotStarted, Running, ShutDown };

// Log calls hold it shared; start-up and shut-down hold it exclusively, so no message reaches
// glog while its destinations are being replaced or torn down.
std::shared_mutex& stateMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

LogState state = LogState::NotStarted;

// glog keeps the pointer given to InitGoogleLogging for the whole process.
std::string& programName()
{
    static std::string name;
    return name;
}

std::string dayFolder(const std::string& folder)
{
    return folder + TimeUtil::dateString() + "/";
}

void pointGlogAt(const std::string& day)
{
    FLAGS_log_dir = day;
    std::error_code error;
    if (!std::filesystem::is_directory(day, error))
        std::filesystem::create_directories(day, error);
    // The INFO file receives every severity. Separate files for the others under the same base
    // would get the same time-stamped name and fail to open, so they are left off.
    google::SetLogDestination(google::GLOG_INFO, (day + "LOG_").c_str());
    for (google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL})
        google::SetLogDestination(severity, "");
}

enum class Severity { Info, Warning, Error };

// Set while this thread is inside a log call. A crash handler that logs on a thread interrupted
// inside glog or stdio must not enter them again (glog aborts on its own held mutex).
thread_local int logDepth = 0;

struct LogDepthGuard {
    LogDepthGuard() { ++logDepth; }
    ~LogDepthGuard() { --logDepth; }
};

std::string writeMessage(Severity severity, const char* format, va_list args)
{
    char buffer[LogBufferBytes];
    std::memset(buffer, 0, sizeof buffer);
    if (format)
        std::vsnprintf(buffer, sizeof buffer, format, args);
    const size_t length = std::strlen(buffer);
    // A terminal shows one message per line, whether or not the caller ended it with one.
    const bool needsLineEnd = length == 0 || buffer[length - 1] != '\n';
    if (logDepth > 0) {
        ssize_t ignored = ::write(STDOUT_FILENO, buffer, length);
        if (needsLineEnd)
            ignored = ::write(STDOUT_FILENO, "\n", 1);
        (void)ignored;
        return buffer;
    }
    LogDepthGuard guard;
    std::fputs(buffer, stdout);
    if (needsLineEnd)
        std::fputc('\n', stdout);

    std::shared_lock<std::shared_mutex> lock(stateMutex());
    if (state == LogState::Running) {
        switch (severity) {
        case Severity::Info:
            LOG(INFO) << buffer;
            break;
        case Severity::Warning:
            LOG(WARNING) << buffer;
            break;
        case Severity::Error:
            LOG(ERROR) << buffer;
            break;
        }
        // Every severity lands in the INFO file, which glog flushes only every 30 seconds; a
        // warning or an error must be on disk even when the process is killed right after it.
        if (severity != Severity::Info)
            google::FlushLogFiles(google::GLOG_INFO);
    }
    return buffer;
}

} // namespace

void InitLog(std::string folder)
{
    const std::string day = dayFolder(folder);
    std::unique_lock<std::shared_mutex> lock(stateMutex());
    // glog may be initialised once per process; a second call only moves the destinations.
    if (state != LogState::Running) {
        programName() = day;
        google::InitGoogleLogging(programName().c_str());
        state = LogState::Running;
    }
    pointGlogAt(day);
    google::SetStderrLogging(google::GLOG_INFO);
}

void ChangeAppLogDir(std::string folder)
{
    const std::string day = dayFolder(folder);
    {
        std::unique_lock<std::shared_mutex> lock(stateMutex());
        pointGlogAt(day);
    }
    LogInfo("改变App日志目录：%s", day.c_str());
}

std::string LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(Severity::Info, format, args);
    va_end(args);
    return text;
}

std::string LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(Severity::Warning, format, args);
    va_end(args);
    return text;
}

std::string LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(Severity::Error, format, args);
    va_end(args);
    return text;
}

void ShutdownLog()
{
    // Reached from a crash handler that interrupted a log call on this thread: glog's state is
    // mid-write and this thread holds the state lock; the process is ending anyway.
    if (logDepth > 0)
        return;
    std::unique_lock<std::shared_mutex> lock(stateMutex());
    if (state != LogState::Running)
        return;
    google::ShutdownGoogleLogging();
    state = LogState::ShutDown;
}

std::string maskSecret(const std::string& secret)
{
    const size_t shown = std::min<size_t>(4, secret.size() / 2);
    return secret.substr(0, shown) + "***(" + std::to_string(secret.size()) + ")";
}
