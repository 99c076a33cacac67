#pragma once

#include "platform/Windows.h"

#include <QString>

class QWidget;

// The two start-up locks and what a second start of a running app does.
//
// The global lock ("tarn.lock" in the public root) serialises the start-ups of all apps until
// each knows whether it may run; the per-app lock marks the one running instance of an app and
// is held until the process ends. Both are lock files recording the owner's process id; a lock
// whose owner no longer runs is stale and is taken over, however old it is. A second start runs
// the policy [Config] MultiClickType of the app's AppConfig.ini: 0 start anyway, 1 (also missing
// or empty) bring the running main window to the front, 2 flash it, 3 ask; other numbers and
// non-numbers start anyway. The running window is found by the title stored in [Window]
// HomePageTitle, so every title change of the main window goes through setMainWindowTitle.
//
// Guarantees: lockApplication always releases the global lock; ending the running instance
// (policy 3) ends only the process recorded in the per-app lock, and only when it runs this
// executable. Does not: lock AppConfig.ini against the running instance writing it meanwhile
// (the value read counts). GUI thread only.

// Takes the global lock, waiting at most 2000 ms. False without trying when the public root
// cannot be created. Every false answer writes its start-up failure line (the lock file or folder
// and why) to standard error.
bool lockGlobal();

// Takes the per-app lock, or runs the second-start policy; true when this start may go on. A false
// answer writes its line to standard error: the app already runs, or its lock cannot be created,
// or a confirmed takeover (policy 3) failed. A confirmed takeover answers true only holding the
// lock: it waits at most kTakeOverMs for the ended instance to be gone and its lock to be free;
// otherwise it logs why and answers false.
bool lockApplication();
constexpr int kTakeOverMs = 10000;

// Releases the per-app lock if this process created it; otherwise nothing.
void unlockApplication();

bool activateRunningInstance();

// 0 when no title is stored or no top-level window has exactly that title.
platform::WindowHandle findMainWindow();

// Both always return false ("do not start"), whether the window was found or not.
bool bringMainWindowToFront();
bool flashMainWindow();

// Asks whether to end the running instance; true when the user confirmed (the instance recorded
// in the lock, if it runs this executable here, was then ended).
bool askSecondInstance();

void setMultiClickType(int type);
void setMultiClickDialog(const QString& content, const QString& okText, const QString& cancelText);

// Sets the window's title and stores it as the title by which a second start finds it; a title
// holding a line break is only set (the INI file refuses it).
void setMainWindowTitle(QWidget* window, const QString& title);

// A modal question with two buttons; true when the first was clicked. Under
// TARN_NONINTERACTIVE=1 it answers at once as the shell's message boxes do.
bool showQuestionBox(const QString& firstButton, const QString& secondButton, const QString& title,
                     const QString& text);
