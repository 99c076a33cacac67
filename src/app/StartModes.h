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

// Switches the locale codec to UTF-8, then runs the mode named by -module:.
int runModule();
