#pragma once

#include <QString>

// The start modes of the one executable, chosen by -module:. Each entry runs a whole mode on
// the calling (main) thread and returns the process exit code.

int runHomeModule();
int runLauncherModule();
int runSettingModule();
int runOpenChromeUrlModule();
int runTestRunModule();
int runGetSystemInfoModule();
int runHtmToPdfViewerModule();

struct StartMode {
    const char* name;
    int (*run)();
};

// The mode for a -module: value: an exact, case-sensitive match, else "home".
const StartMode& startModeFor(const QString& value);

enum class QtMessages { Quiet, All };

// Qt's messages go on to Qt's own handler with their text escaped as the log escapes outside text
// (one message, one line) and the page's source address of a "js" (console) message left out.
// Quiet also drops QWebChannel's warning about objects registered after the channel is up.
// Installs the handler once; a later call only changes the choice. Main thread, at start-up.
void installQtMessageHandler(QtMessages messages);

// Switches the locale codec to UTF-8, installs the Qt message handler, then runs the mode named
// by -module:.
int runModule();
