/*
 * Ends and restarts the client through the platform process layer: lookups by executable name,
 * parent ids and executable paths come from platform/Processes. Every path that ends the own
 * process goes through killSelf, which shuts the log down before terminating. The stored
 * application path is a function-local static that restartApplication reads.
 */
#include "shell/ProcessUtil.h"

#include "shell/AppLocks.h"
#include "shell/Arguments.h"
#include "Log/log_helper.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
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

// True when some ancestor of pid, up to 64 parent steps away, is in ancestors; pid itself is not
// tested. The walk stops once an id of 1 or less is reached.
bool descendsFrom(qint64 pid, const QSet<qint64>& ancestors)
{
    // Bounded: a record read while processes come and go could form a loop.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        pid = platform::parentProcessId(pid);
        if (ancestors.contains(pid))
            return true;
    }
    return false;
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
    // For the own id this never reaches terminateProcess, since killSelf does not return.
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
    // Comparing full paths rather than names keeps a same-named program in another folder running.
    if (own.isEmpty() || platform::processExecutablePath(pid) != own)
        return false;
    if (!killProcess(pid))
        return false;
    // The wait's result is not checked: a process still running after a second still counts as
    // ended here.
    platform::waitForProcessEnd(pid, 1000);
    return true;
}

void killOtherInstancesAndTheirPageProcesses()
{
    const QString own = platform::ownExecutablePath();
    if (own.isEmpty())
        return;
    QSet<qint64> instances;
    for (qint64 pid : processIdsByName(QFileInfo(own).fileName())) {
        if (pid != currentProcessId() && platform::processExecutablePath(pid) == own)
            instances << pid;
    }
    QList<qint64> pageProcesses;
    for (qint64 pid : processIdsByName(QStringLiteral("QtWebEngineProcess"))) {
        if (descendsFrom(pid, instances))
            pageProcesses << pid;
    }
    for (qint64 pid : instances)
        killInstance(pid);
    for (qint64 pid : pageProcesses)
        killProcess(pid);
}

bool killProcessesByName(const QString& name)
{
    // Deferred so that every other match is ended before killSelf, which does not return.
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
    // Falls back to the running executable's own path when no path was stored.
    const QString program = appFilePath().isEmpty() ? platform::ownExecutablePath() : appFilePath();
    QProcess::startDetached(program, arguments().mid(1));
    killSelf();
}
