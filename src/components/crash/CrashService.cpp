#include "crash/CrashService.h"

#include "Log/log_helper.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Immutable once published; each keeps its predecessor, which a crash handled during a second
// init may still be reading.
struct Installed {
    std::string namePart;
    std::string dumpFolder;
    CrashService::Callback callback;
    const Installed* previous = nullptr;
};

std::atomic<const Installed*> installed{nullptr};
std::atomic<const platform::CrashReport*> handledCrash{nullptr};

} // namespace

void CrashService::init(std::string namePart, std::string dumpFolder, Callback callback)
{
    auto state = std::make_unique<Installed>();
    state->namePart = std::move(namePart);
    state->dumpFolder = std::move(dumpFolder);
    state->callback = std::move(callback);
    state->previous = installed.load(std::memory_order_acquire);
    const Installed* published = state.release();
    installed.store(published, std::memory_order_release);

    const platform::CrashInstallResult result =
        platform::installCrashSignals(published->dumpFolder, published->namePart, &CrashService::unhandledExceptionFilter);
    if (!result.handlersInstalled)
        LogError("崩溃信号处理安装失败");
    if (!result.alternateStack)
        LogWarning("崩溃服务：备用信号栈不可用，栈溢出将无法记录");
    LogInfo("初始化Windows崩溃服务成功");
}

void CrashService::setTimeLimitSeconds(unsigned seconds)
{
    platform::setCrashTimeLimit(seconds);
}

bool CrashService::prepareCurrentThread()
{
    return platform::prepareCrashStackForThisThread();
}

const char* CrashService::crashDumpPath()
{
    const platform::CrashReport* report = handledCrash.load(std::memory_order_acquire);
    return report ? report->dumpPath : "";
}

bool CrashService::crashDumpWritten()
{
    const platform::CrashReport* report = handledCrash.load(std::memory_order_acquire);
    return report && report->dumpWritten;
}

void CrashService::unhandledExceptionFilter(const platform::CrashReport& report)
{
    handledCrash.store(&report, std::memory_order_release);
    // Logging may take locks the faulting thread holds; the dump is already safe on disk and the
    // platform's time limit ends a deadlock.
    LogInfo("App发生崩溃");
    LogInfo("崩溃信息已记录到dmp中");
    std::fflush(stdout);

    const Installed* state = installed.load(std::memory_order_acquire);
    if (state && state->callback) {
        // An exception must not unwind through the signal frame; the process ends either way.
        try {
            state->callback();
        } catch (...) {
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
}
