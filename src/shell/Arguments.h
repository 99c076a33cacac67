#pragma once

#include <QString>
#include <QStringList>

// The process's command line, stored once by main before anything else runs and read-only
// afterwards. Options are written -key:value; the first argument with a key counts.

void saveArguments(int argc, char** argv);

// The value of option `key`, or "" when no argument starts with "-key:".
QString argumentValue(const QString& key);

// Every argument, the program's own path first.
QStringList arguments();

// The stored count and vector, for the one application object of a mode. The count is handed
// out by reference because Qt's application objects keep a reference to it.
int& argumentCount();
char** argumentVector();
