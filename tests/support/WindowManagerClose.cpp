#include "support/WindowManagerClose.h"

#include <QX11Info>

// Xlib's macros clash with Qt's headers, so it comes last.
#include <X11/Xlib.h>

void sendWindowManagerClose(unsigned long window)
{
    Display* display = QX11Info::display();
    if (!display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}
