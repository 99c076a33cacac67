#pragma once

#include <QString>
#include <QStringList>

// How the embedded Chromium and Qt's scene graph render: the Chromium switches, which of Qt's
// OpenGL implementations is used (attribute 15 desktop OpenGL, 16 OpenGL ES ("DX"), 17
// software ("CPU")) and whether high-DPI scaling is on. The render rules (Setting.ini: the
// downloaded copy in the public root, else the packaged one) are matched against the adapter
// name and the MAC address; the user's choices in TarnConfig.ini override the adapter rules,
// and the per-machine MAC rules override both.
//
// Guarantees: a rules file that is missing, empty or unreadable leaves the built-in defaults;
// from a downloaded rules file only switches that the packaged rules or the built-in lists
// already know are taken (never "--no-sandbox"), and only the attributes 15, 16 and 17 (others
// are logged and dropped). Web security and site isolation stay on. Chromium's own log is quiet
// below fatal unless TARN_QT_DEBUG=1. Nothing throws.
// Does not: report anything to the user (the log is the only trace).
// Threads: main thread, before the application object exists (Qt reads these then).

void applyDpiSetting();
void enableHighDpi();
void configureWebEngine();

// The packaged render rules.
extern const char* const PackagedRenderRules;

// The rules file in use: the downloaded Setting.ini when it exists with content, else the
// packaged rules.
QString renderRulesFile();

struct RenderInputs {
    QString adapterName;
    QString renderMode;  // TarnConfig.ini [Config] RenderMode
    QString hardwareAcc; // TarnConfig.ini [Config] HardwareAcc
    QString macAddress;  // lower case
};

struct RenderDecision {
    QString chromiumSwitches; // the base switches, then the GPU switches, joined by blanks
    int attribute = 16;
};

// The decision for `inputs` under the rules in `rulesFile` (any file other than the packaged
// rules counts as downloaded and is filtered). Logs what it drops or disables.
RenderDecision decideRenderProfile(const QString& rulesFile, const RenderInputs& inputs);

// The switches every start passes to Chromium, in order; "--no-sandbox" only when the sandbox
// cannot run. Never switches that turn off web security or site isolation.
QStringList baseChromiumSwitches(bool sandboxCanRun);
// The switches for Chromium's own log, which every engine process takes from the browser's: nothing
// below fatal, so no page text reaches standard error raw that way; with `debug` its log on
// standard error, unescaped. configureWebEngine appends them to the decision's switches.
QStringList chromiumLogSwitches(bool debug);
// TARN_QT_DEBUG=1 in the environment: a developer asks for Qt's and Chromium's own diagnostics.
bool qtDebugRequested();
// False when the process runs as root (Chromium's sandbox refuses to start there).
bool chromiumSandboxCanRun();
// The GPU switches used when no rule says otherwise, in order.
QStringList defaultGpuSwitches();
