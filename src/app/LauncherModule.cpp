/*
 * runLauncherModule makes the application object, drops its own mode switch and hands this same
 * executable to runLauncher. runLauncher starts the child, waits for it to start and then to end,
 * and reads LaunchDetectFlag from TarnConfig.ini. When the flag is not "1" it calls
 * downgradeRenderMode and starts the child again. The ini file is the only state the loop, the
 * downgrade and the child share.
 */
#include "app/Launcher.h"
#include "app/StartModes.h"

#include "shell/AppPaths.h"
#include "shell/Arguments.h"
#include "common/Settings.h"

#include <QApplication>
#include <QProcess>

namespace {

// retries counts restarts after the first start: with 3 the child is started at most four times.
const int maxRetries = 3;
const int launchWaitMs = 30000;

// Parts after the second are ignored: "2.6.1" gives true, "2.10" gives true, and "2" has one part,
// so false.
bool versionAllowsOpenGl(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const int major = parts.at(0).toInt(&majorOk, 10);
    const int minor = parts.at(1).toInt(&minorOk, 10);
    // Each number on its own, as the rule was always applied: 4.5 stays below.
    return majorOk && minorOk && major >= 2 && minor >= 6;
}

void writeCpu(Settings& settings)
{
    settings.setValue("Config", "RenderMode", "CPU");
    settings.setValue("Config", "HardwareAcc", "0");
}

} // namespace

void downgradeRenderMode()
{
    Settings settings(appPath(SharedConfigFile));
    const QString mode = settings.value("Config", "RenderMode");
    if (mode == QLatin1String("DX") || mode.isEmpty()) {
        if (versionAllowsOpenGl(settings.value("Config", "OpenGlVersion")))
            settings.setValue("Config", "RenderMode", "OpenGL");
        else
            writeCpu(settings);
    } else if (mode == QLatin1String("OpenGL")) {
        writeCpu(settings);
    }
}

void runLauncher(const QString& program, const QStringList& arguments, int startWaitMs, int finishWaitMs)
{
    for (int retries = 0;; ++retries) {
        // Never destroyed: destroying it would kill the client when the launcher ends.
        auto* child = new QProcess;
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->setStandardInputFile(QProcess::nullDevice());
        child->start(program, arguments);
        // A child that fails to start, or still runs after finishWaitMs, ends the watchdog without
        // a retry.
        if (!child->waitForStarted(startWaitMs))
            return;
        if (!child->waitForFinished(finishWaitMs))
            return;
        // A fresh Settings object is read after each end, so a value written while the child ran
        // is seen.
        const QString flag = Settings(appPath(SharedConfigFile)).value("Config", "LaunchDetectFlag");
        if (flag == QLatin1String("1") || retries >= maxRetries)
            return;
        downgradeRenderMode();
    }
}

int runLauncherModule()
{
    QApplication application(argumentCount(), argumentVector());
    // The client keeps the launcher's other arguments, its list still beginning with the path.
    QStringList childArguments = arguments();
    // removeOne drops only the first exact match of the switch.
    childArguments.removeOne(QStringLiteral("-module:launcher"));
    runLauncher(QCoreApplication::applicationFilePath(), childArguments, launchWaitMs, launchWaitMs);
    return 0;
}
