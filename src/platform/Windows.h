#pragma once

#include <QString>

// Top-level windows of any process on the X11 display named by DISPLAY, standing in for
// FindWindowW, ShowWindow, SetForegroundWindow and FlashWindowEx.
//
// Guarantees: every call opens its own connection to the display and closes it before
// returning, so it does not depend on Qt's connection or on an application object; X errors
// (a window that vanished meanwhile) make the call fail instead of ending the process. Works
// on a bare X server as well as under a window manager that follows the EWMH conventions.
// Does not: guarantee that a window manager honours the requests (focus-stealing prevention
// may refuse activation), or make the server finish drawing before returning.
// Any thread; calls are serialised inside.
namespace platform {

// An X window id; 0 means none.
using WindowHandle = unsigned long;

// The top-level window whose title (_NET_WM_NAME, else WM_NAME) is exactly `title`; the
// top-most one when several match. 0 when none matches or there is no display.
WindowHandle findTopLevelWindow(const QString& title);

// Maps and raises the window and takes it out of the maximized state.
bool showWindowNormal(WindowHandle window);

// Raises the window and asks for it to become the active (focused) window.
bool setForegroundWindow(WindowHandle window);

// Marks the window as asking for attention (the urgency hint); how it flashes, and for how
// long, is up to the window manager or taskbar. `count` and `intervalMs` are the caller's
// request and are not otherwise honoured.
bool flashWindow(WindowHandle window, unsigned count, unsigned intervalMs);

} // namespace platform
