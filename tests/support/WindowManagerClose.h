#pragma once

#include <QString>

// Asks a window to close the way a window manager does (close button, Alt+F4): a WM_DELETE_WINDOW
// client message on Qt's X connection. Takes the window's native id (QWidget::winId()).
void sendWindowManagerClose(unsigned long window);

// The same for a window of another process on the X display `display` (":N"); false when the
// display cannot be opened.
bool sendWindowManagerClose(const char* display, unsigned long window);

// The X id of a window with exactly this title on the display `display` (":N"), once it shows
// (xdotool search); 0 when none shows within timeoutMs.
unsigned long findWindowByTitle(const QString& display, const QString& title, int timeoutMs = 20000);
