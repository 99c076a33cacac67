#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Runs a real child process to its end, with a bounded wait, and keeps what it printed.
struct ChildResult {
    bool finished = false; // false: did not start, or killed after the time-out
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

ChildResult runChild(const QString& program, const QStringList& arguments, int timeoutMs = 30000,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The rest of the first complete output line that starts with `prefix`.
std::optional<QString> findLine(const QByteArray& output, const QByteArray& prefix);

// A child process that runs beside the test until it ends by itself or the test ends it; it is
// killed if still running when this goes, so it never outlives the test. Waits are bounded.
class RunningChild {
public:
    RunningChild(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }

    // The rest of the first output line that starts with `prefix`; nothing when it did not come.
    std::optional<QString> line(const QByteArray& prefix, int timeoutMs = 15000);
    // The lines printed up to the line `last`; empty when it did not come.
    QList<QByteArray> linesUntil(const QByteArray& last, int timeoutMs = 15000);
    bool waitForEnd(int timeoutMs = 10000);

private:
    QProcess process_;
    QByteArray output_;
};
