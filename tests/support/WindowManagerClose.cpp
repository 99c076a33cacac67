/*
 * Sends the close request a window manager sends (a WM_DELETE_WINDOW client message) to a window,
 * over Qt's own X connection or over a connection opened to a named display. It also finds another
 * process's window by its exact title by polling xdotool until a time-out. sendClose builds and
 * sends the event for both senders.
 */
#include "support/WindowManagerClose.h"

#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>
#include <QX11Info>

// Xlib's macros clash with Qt's headers, so it comes last.
#include <X11/Xlib.h>

namespace {

void sendClose(Display* display, unsigned long window)
{
    // Zero-initialised, so the data slots not set below go out as zero.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With propagate False and an empty event mask, the event goes to the client that created the
    // window, which is how a window manager's close request arrives. XFlush sends it at once.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

void sendWindowManagerClose(unsigned long window)
{
    // Without an X display connection, nothing is sent.
    if (Display* display = QX11Info::display())
        sendClose(display, window);
}

bool sendWindowManagerClose(const char* displayName, unsigned long window)
{
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return false;
    sendClose(display, window);
    XCloseDisplay(display);
    return true;
}

unsigned long findWindowByTitle(const QString& display, const QString& title, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // ^ and $ anchor xdotool's regular-expression match, so only an exact title counts. Each
        // search may run for up to 5 s.
        const ChildResult found = runChild("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, 5000, environment);
        // When several windows match, only the first line's id is used. Empty or non-numeric
        // output gives 0, which counts as not found.
        const unsigned long id = QString::fromUtf8(found.standardOutput).section('\n', 0, 0).trimmed().toULong();
        if (found.finished && found.exitCode == 0 && id != 0)
            return id;
        // Polls every 100 ms until the window shows.
        QThread::msleep(100);
    }
    return 0;
}
