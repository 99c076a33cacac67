#pragma once

#include <string>

class QWidget;

// The start-up splash: the app's splash image (from the package, else the copy in the public
// root) on the screen under the mouse pointer, with one line of progress text at its lower left.
// It appears with the first progress message and goes when the first page window is shown; once
// disabled, messages have no effect for the rest of the process.
//
// Guarantees: at most one splash exists; without an image there is none and every call is
// harmless. Each message runs one pass of pending events so it is painted while start-up goes
// on, which means other queued events may run inside updateSplash.
// GUI thread only, with a QApplication.

// Creates and shows the splash. False when no image exists or it does not decode.
bool showSplash();

// Shows a progress message (UTF-8), creating the splash on first use.
void updateSplash(const std::string& text);

// Hides the splash once `window` is shown, and forgets it (it is deleted later).
void finishSplash(QWidget* window);

void disableSplash();
bool isSplashEnabled();
