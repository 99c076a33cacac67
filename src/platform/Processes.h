#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Running processes of the calling user, standing in for the Windows process snapshot and
// OpenProcess/TerminateProcess.
//
// Guarantees: only processes whose real user id is the caller's are listed or ended; a
// process's name is the file name of its executable, not cut short (the kernel's 15-byte
// command name is used only when the executable cannot be read); processes that have ended
// but are not yet reaped are not listed. Ending another process is SIGKILL; ending the own
// process flushes standard output and standard error, then exits with code 0 at once (no
// destructor, no atexit handler runs; flushing other logs is the caller's job).
// Does not: keep any handle between calls, or protect against a process id being reused
// between a lookup and a later call.
// Reentrant; any thread.
namespace platform {

// Ids of the running processes whose executable file name is exactly `fileName`, in
// ascending id order.
QList<qint64> processIdsByExecutableName(const QString& fileName);

// The full path of the process's executable, or "" when it cannot be read.
QString processExecutablePath(qint64 pid);
QString ownExecutablePath();

qint64 ownProcessId();

// The id of the process's parent, or 0 when the process is gone or its record cannot be read.
// A process whose parent ended has been handed to another (init or a subreaper).
qint64 parentProcessId(qint64 pid);

// The files the process holds open (its open descriptors that name a path in the file system),
// as absolute paths with links resolved; empty when they cannot be read (a process that ended,
// or one the caller may not inspect). Files deleted while open are left out.
QStringList openFilePaths(qint64 pid);

// True when the own process runs with the super-user's rights (effective user id 0), where
// Chromium's sandbox cannot run.
bool ownProcessIsRoot();

// False when the process does not exist, belongs to another user or cannot be signalled.
// Does not return when `pid` is the own process.
bool terminateProcess(qint64 pid);

[[noreturn]] void terminateOwnProcess();

// Waits at most `timeoutMs` until the process has ended (gone, or ended and not yet reaped).
bool waitForProcessEnd(qint64 pid, int timeoutMs);

} // namespace platform
