#include "app/StartModes.h"

#include "Log/log_helper.h"
#include "shell/Arguments.h"
#include "shell/ProcessUtil.h"
#include "app/StartUp.h"
#include "platform/Console.h"
#include "platform/StopSignals.h"
#include "app/QApp.h"

#include <cstdio>
#include <cstdlib>

// The classroom client: start-up, the event loop and the orderly end. The other ends (closing,
// restarts, a crash) never come back here; neither does the orderly end, which ends the process
// itself with the event loop's exit code once the shut-down is done.

int runHomeModule()
{
    platform::setConsoleOutputCodePage(65001);
    if (!preInit())
        return -2;
    ostrel_lumio::QApp application(argumentCount(), argumentVector());
    // A stop from outside takes the same end as closing the program: the log written out, the
    // per-app lock given back. It arrives through the event loop, never inside the handler.
    platform::watchStopSignals([](int signalNumber) {
        LogInfo("收到结束信号：%s", platform::stopSignalName(signalNumber));
        closeProgram();
    });
    if (!application.init()) {
        if (application.initExitCode() != 0) {
            ShutdownLog();
            return application.initExitCode();
        }
        killSelf();
    }
    application.clearDownloadDir();
    const int exitCode = application.exec();
    application.cleanup();
    // Destroying the application object tears Qt WebEngine down with pages still alive, which can
    // fault inside Chromium; the crash service would report a normal end as a crash. Nothing of
    // ours needs the destructors after cleanup, so the process ends here, as the other ends do.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
