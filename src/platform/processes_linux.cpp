/*
 * Answers questions about processes by reading the Linux /proc tree: which process ids exist,
 * which belong to the calling user under a given executable name, and each one's executable path,
 * open files and parent id. A /proc file that cannot be read gives empty data, which callers treat
 * as no match or no answer. Ending a process sends SIGKILL, and only to processes of the caller's
 * real user; asking to end the own process exits at once. waitForProcessEnd polls every 10 ms.
 */
#include "Processes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

QString procPath(qint64 pid, const char* entry)
{
    // For pid 42 and "stat" this gives "/proc/42/stat".
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

QByteArray readProcFile(qint64 pid, const char* entry)
{
    QFile file(procPath(pid, entry));
    // A process that has gone or cannot be read gives an empty array, so every parse below finds
    // no fields.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The first field of the "Uid:" line is the real user id.
bool ownedByCaller(qint64 pid)
{
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // "Uid:\t1000\t1000\t1000\t1000" becomes "1000 1000 1000 1000", and the first field, 1000,
        // is compared.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        return ok && uid == ::getuid();
    }
    return false;
}

// The fields after the command name, which may itself hold ')' and spaces: the state letter
// first, then the parent's id.
QList<QByteArray> statFieldsAfterName(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    // For "42 (a) b) S 1 ..." the last ')' leaves " S 1 ...", giving the fields "S" and "1".
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}

bool hasEnded(qint64 pid)
{
    const QList<QByteArray> fields = statFieldsAfterName(pid);
    const QByteArray state = fields.value(0);
    // An empty state, from a stat that could not be read, counts as ended, as do zombie (Z) and
    // dead (X).
    return state.isEmpty() || state.at(0) == 'Z' || state.at(0) == 'X';
}

QString linkTarget(qint64 pid)
{
    char buffer[4096];
    const QByteArray link = QFile::encodeName(procPath(pid, "exe"));
    // One byte is kept free because readlink writes no terminator; only the n bytes read are used.
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return QString();
    QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    // An executable replaced on disk while running keeps its old name with this mark.
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

QString processName(qint64 pid)
{
    const QString target = linkTarget(pid);
    // When the exe link cannot be read, the kernel's short command name from comm is used instead.
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    return QFile::decodeName(readProcFile(pid, "comm").trimmed());
}

// A descriptor's link text: an absolute path for a file, "socket:[...]", "pipe:[...]" and the
// like for the rest.
QString descriptorTarget(const QString& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer - 1);
    // Links whose text is not an absolute path, such as sockets and pipes, give an empty string.
    if (n <= 0 || buffer[0] != '/')
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

QList<qint64> allProcessIds()
{
    QList<qint64> ids;
    // Only directories with numeric names are processes; the rest fail the conversion and are
    // skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid > 0)
            ids << pid;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

QList<qint64> processIdsByExecutableName(const QString& fileName)
{
    QList<qint64> matches;
    if (fileName.isEmpty())
        return matches;
    for (qint64 pid : allProcessIds()) {
        // Other users' processes and zombies are dropped before the names are compared;
        // "/usr/bin/foo" matches "foo".
        if (ownedByCaller(pid) && !hasEnded(pid) && processName(pid) == fileName)
            matches << pid;
    }
    return matches;
}

QString processExecutablePath(qint64 pid)
{
    if (pid <= 0)
        return QString();
    return linkTarget(pid);
}

QString ownExecutablePath()
{
    return linkTarget(ownProcessId());
}

QStringList openFilePaths(qint64 pid)
{
    QStringList files;
    if (pid <= 0)
        return files;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList descriptors = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const QString deleted = QStringLiteral(" (deleted)");
    for (const QString& descriptor : descriptors) {
        const QString target = descriptorTarget(folder + QLatin1Char('/') + descriptor);
        // Deleted files are skipped, and a file open on several descriptors is listed once, in
        // descriptor listing order.
        if (!target.isEmpty() && !target.endsWith(deleted) && !files.contains(target))
            files << target;
    }
    return files;
}

qint64 ownProcessId()
{
    return ::getpid();
}

qint64 parentProcessId(qint64 pid)
{
    if (pid <= 0)
        return 0;
    bool ok = false;
    // Field 1 after the name is the parent id; " S 1 ..." gives 1, and an unreadable stat gives 0.
    const qint64 parent = statFieldsAfterName(pid).value(1).toLongLong(&ok);
    return ok ? parent : 0;
}

bool ownProcessIsRoot()
{
    return ::geteuid() == 0;
}

bool terminateProcess(qint64 pid)
{
    if (pid <= 0)
        return false;
    // This call never returns.
    if (pid == ownProcessId())
        terminateOwnProcess();
    if (!ownedByCaller(pid))
        return false;
    // Success means the signal was sent, not that the process has gone yet.
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

void terminateOwnProcess()
{
    // _exit skips stdio flushing, so buffered C output is written first.
    std::fflush(nullptr);
    ::_exit(0);
}

bool waitForProcessEnd(qint64 pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // ESRCH means no such process; EPERM counts as still alive and falls through to the stat
        // check, which also catches zombies.
        const bool gone = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (gone || hasEnded(pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace platform
