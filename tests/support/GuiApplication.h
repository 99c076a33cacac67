#pragma once

#include <functional>

class QApplication;

// The one QApplication of a test program, created on first call on a private X server (which
// lives as long as the program) with the environment Qt WebEngine needs here: the xcb platform,
// software GL, no sandbox, shared GL contexts. Settings a test depends on beyond these (public
// root, non-interactive boxes, buses) are set by the caller before the first call. GUI thread.
QApplication* guiApplication();

// Processes events until `done` answers true or timeoutMs passed; the last answer of `done`.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);
