#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
