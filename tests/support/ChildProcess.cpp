/*
 * Starts child processes for tests: runChild waits, bounded, for one to finish and returns its
 * exit facts and output, while RunningChild keeps one running and gathers its standard output in
 * output_, which line and linesUntil search across calls.
 */
#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QProcess>

ChildResult runChild(const QString& program, const QStringList& arguments, int timeoutMs,
                     const QProcessEnvironment& environment)
{
    ChildResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        // On time-out the child is killed and reaped for up to five seconds; finished stays false,
        // yet its exit facts and output are still read.
        process.kill();
        process.waitForFinished(5000);
    } else {
        result.finished = true;
    }
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

std::optional<QString> findLine(const QByteArray& output, const QByteArray& prefix)
{
    for (const QByteArray& text : output.split('\n')) {
        // Requiring text plus a newline in output rejects the unterminated tail after the last
        // newline, so a line still being written is not returned half-done.
        if (text.startsWith(prefix) && output.contains(text + '\n'))
            return QString::fromUtf8(text.mid(prefix.size()));
    }
    return std::nullopt;
}

RunningChild::RunningChild(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment)
{
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
    process_.waitForStarted(10000);
}

RunningChild::~RunningChild()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::optional<QString> RunningChild::line(const QByteArray& prefix, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The state is taken before reading so that output written just before the child ended is
        // still read once more after its end is known.
        const bool ended = process_.state() == QProcess::NotRunning;
        output_ += process_.readAllStandardOutput();
        if (const std::optional<QString> found = findLine(output_, prefix))
            return found;
        if (ended || clock.elapsed() > timeoutMs)
            return std::nullopt;
        process_.waitForReadyRead(100);
    }
}

QList<QByteArray> RunningChild::linesUntil(const QByteArray& last, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!output_.contains(last + "\n") && clock.elapsed() < timeoutMs) {
        process_.waitForReadyRead(100);
        output_ += process_.readAllStandardOutput();
    }
    // The whole gathered output comes back split at newlines, lines after last included, e.g.
    // "a\nb\n" gives a, b and an empty final piece.
    return output_.contains(last + "\n") ? output_.split('\n') : QList<QByteArray>();
}

bool RunningChild::waitForEnd(int timeoutMs)
{
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}
