#include "shell/ProcessUtil.h"

#include "shell/AppLocks.h"
#include "shell/Arguments.h"
#include "Log/log_helper.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace {

QString& storedAppFilePath()
{
    static QString path;
    return path;
}

// The name other instances are found by: the executable's file name, which has no extension
// to strip here.
QString ownApplicationName()
{
    return QFileInfo(platform::ownExecutablePath()).fileName();
}

} // namespace

void setAppFilePath(const QString& path)
{
    storedAppFilePath() = path;
}

QString appFilePath()
{
    return storedAppFilePath();
}

QList<qint64> processIdsByName(const QString& name)
{
    return platform::processIdsByExecutableName(name);
}

int currentProcessId()
{
    return int(QCoreApplication::applicationPid());
}

bool killProcess(qint64 pid)
{
    if (pid == currentProcessId())
        killSelf();
    return platform::terminateProcess(pid);
}

void killSelf()
{
    // glog keeps recent lines in memory; shutting it down writes them out.
    ShutdownLog();
    platform::terminateOwnProcess();
}

bool killOtherInstances()
{
    for (qint64 pid : processIdsByName(ownApplicationName())) {
        if (pid != currentProcessId()) {
            killProcess(pid);
            break;
        }
    }
    return true;
}

bool killInstance(qint64 pid)
{
    if (pid <= 0 || pid == currentProcessId())
        return false;
    const QString own = platform::ownExecutablePath();
    if (own.isEmpty() || platform::processExecutablePath(pid) != own)
        return false;
    if (!killProcess(pid))
        return false;
    platform::waitForProcessEnd(pid, 1000);
    return true;
}

bool killProcessesByName(const QString& name)
{
    bool includesSelf = false;
    for (qint64 pid : processIdsByName(name)) {
        if (pid == currentProcessId())
            includesSelf = true;
        else
            killProcess(pid);
    }
    if (includesSelf)
        killSelf();
    return true;
}

void closeProgram()
{
    try {
        LogInfo("关闭程序");
        ShutdownLog();
        unlockApplication();
    } catch (...) {
        // The end must not depend on the state the program is in.
    }
    killSelf();
}

void restartApplication()
{
    const QString program = appFilePath().isEmpty() ? platform::ownExecutablePath() : appFilePath();
    QProcess::startDetached(program, arguments().mid(1));
    killSelf();
}
