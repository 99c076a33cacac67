#pragma once

#include <QList>
#include <QString>

// Ending and restarting the client, and finding and ending processes by executable name.
//
// Guarantees: ending the own process (killSelf, closeProgram, restartApplication, and
// killProcess or killProcessesByName when they reach the own id) is immediate: the log files
// and standard output are flushed, the process exits with code 0, no destructor runs and the
// event loop never returns. Only processes of the calling user are seen or ended.
// Does not: wait for another process that was ended to be reaped, or report why a process
// could not be ended.
// GUI thread: the stored application file path has no lock.

// The executable's full path, stored during the home start-up for restarts; "" before that.
void setAppFilePath(const QString& path);
QString appFilePath();

// Running processes whose executable is named `name`, in ascending id order. Executables
// carry no extension here, so `name` is the whole file name.
QList<qint64> processIdsByName(const QString& name);

int currentProcessId();

// Ends the process (exit code 0 for the own one, which does not return); false when it could
// not be ended.
bool killProcess(qint64 pid);

[[noreturn]] void killSelf();

// Ends the first process, in ascending id order, that runs an executable of the own name and
// is not this one; at most one. Always true.
bool killOtherInstances();

// Ends the process `pid` only when it runs this very executable (same path); waits up to a
// second for it to end. False when it was not ended.
bool killInstance(qint64 pid);

// Ends every other process running this very executable (same path), then the
// QtWebEngineProcess processes that descend from them. Those are collected before anything
// ends, since they lose their ancestry when their client goes; the clients end first, so none
// sees its page process end and restarts. Other programs' QtWebEngineProcess are left alone.
void killOtherInstancesAndTheirPageProcesses();

// Ends every process named `name`; the own process, when it is one of them, last. Returns
// true unless it ended the own process.
bool killProcessesByName(const QString& name);

// Logs "关闭程序", shuts logging down, releases the per-app lock, then ends the process.
[[noreturn]] void closeProgram();

// Starts the executable again, detached, with the same arguments after the program's path,
// then ends this process whether or not the start succeeded.
[[noreturn]] void restartApplication();
