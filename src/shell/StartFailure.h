#pragma once

#include <QString>

// The line a start-up writes to standard error when it ends before any window shows, beside what
// the user sees and the log: a terminal or a service manager then says what failed and where,
// even when no log could be written.
//
// Guarantees: reportStartFailure writes exactly one line ("tarn: " and the text, its control
// characters escaped as a log message's) and flushes it. folderProblem never creates the folder
// or any of its parents; it may create and at once remove one probe file in the nearest folder
// that exists.
// Does not: log, show anything or end the process. Threads: any.

void reportStartFailure(const QString& text);

// Why the folder `path` cannot be created or written, in a few words that name the place at fault
// ("/a/b is not a folder", "cannot write in /a: Permission denied").
QString folderProblem(const QString& path);
