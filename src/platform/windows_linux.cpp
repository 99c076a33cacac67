/*
 * Finds X11 top-level windows by title, and shows, raises and marks them, through Xlib. Each
 * public call opens its own Connection, which holds a process-wide mutex while it lives. It also
 * installs an error handler that counts errors on its display instead of letting Xlib's default
 * handler end the process. When a window manager passes the supporting-window check, requests go
 * to it as client messages to the root, and windows are found through its client list. Otherwise
 * the window tree is searched and windows are mapped and focused directly. Each call reports
 * success by syncing and checking that no error was counted.
 */
#include "Windows.h"

#include <QByteArray>

#include <mutex>
#include <vector>

// Xlib last: its macros (None, Bool, Status, FocusIn...) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

std::mutex& connectionMutex()
{
    // One connection at a time, because recordingDisplay, recordedErrors and previousHandler are
    // shared by all.
    static std::mutex mutex;
    return mutex;
}

// The error handler is process-wide in Xlib; these belong to the one open Connection.
Display* recordingDisplay = nullptr;
// Errors counted since the connection opened or since the last forgetErrors.
int recordedErrors = 0;
XErrorHandler previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event)
{
    // Errors on any other display go to the handler that was there before, or are dropped if there
    // was none.
    if (display == recordingDisplay) {
        ++recordedErrors;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

// A short-lived connection whose X errors are counted instead of ending the process.
class Connection {
public:
    // The lock is taken before the shared variables are set. As a member, it is released only
    // after the destructor body has restored them.
    Connection() : lock_(connectionMutex())
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        recordingDisplay = display_;
        recordedErrors = 0;
        // The previous handler is kept for chaining and is put back on close.
        previousHandler = XSetErrorHandler(recordError);
    }

    ~Connection()
    {
        if (!display_)
            return;
        // Syncing first makes errors from requests still in flight arrive while recordError is
        // installed, not after the handler is restored.
        XSync(display_, False);
        XSetErrorHandler(previousHandler);
        recordingDisplay = nullptr;
        XCloseDisplay(display_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when no display could be opened; display() and the rest must not be used then.
    explicit operator bool() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    // False for only_if_exists: a missing atom is created rather than returned as 0.
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // Errors so far are forgotten: a probe of a vanished window must not fail what follows.
    void forgetErrors()
    {
        XSync(display_, False);
        recordedErrors = 0;
    }

    bool succeeded()
    {
        XSync(display_, False);
        // The sync makes the server answer every earlier request, so their errors are counted
        // before the check.
        return recordedErrors == 0;
    }

private:
    std::lock_guard<std::mutex> lock_;
    Display* display_ = nullptr;
};

std::vector<Window> windowListProperty(Connection& c, Window window, Atom property)
{
    std::vector<Window> windows;
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most 65536 32-bit items; a longer list is cut off.
    const int status = XGetWindowProperty(c.display(), window, property, 0, 1L << 16, False, XA_WINDOW,
                                          &actualType, &actualFormat, &count, &remaining, &data);
    // A missing property or one of another type or format gives an empty list; the data is freed
    // either way.
    if (status == Success && data && actualType == XA_WINDOW && actualFormat == 32) {
        // Format-32 items are longs in memory whatever the size of long.
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return windows;
}

QByteArray textProperty(Connection& c, Window window, Atom property, Atom type)
{
    QByteArray text;
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(c.display(), window, property, 0, 1L << 16, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    // For format 8, count is the number of bytes.
    if (status == Success && data && actualType == type && actualFormat == 8)
        text = QByteArray(reinterpret_cast<const char*>(data), int(count));
    if (data)
        XFree(data);
    return text;
}

bool hasTitle(Connection& c, Window window)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Length 0 asks only for the type. Any type other than 0 means the property exists, whatever
    // it holds.
    XGetWindowProperty(c.display(), window, c.atom("_NET_WM_NAME"), 0, 0, False, AnyPropertyType, &actualType,
                       &actualFormat, &count, &remaining, &data);
    if (data)
        XFree(data);
    return actualType != 0;
}

QString windowTitle(Connection& c, Window window)
{
    const Atom utf8 = c.atom("UTF8_STRING");
    // When _NET_WM_NAME exists but is not UTF8_STRING, textProperty gives an empty title, and
    // WM_NAME is not tried.
    if (hasTitle(c, window))
        return QString::fromUtf8(textProperty(c, window, c.atom("_NET_WM_NAME"), utf8));

    QString title;
    XTextProperty name{};
    // WM_NAME is read as Latin-1 for STRING and as UTF-8 for UTF8_STRING; any other encoding is
    // converted by Xlib and its first item is taken.
    if (XGetWMName(c.display(), window, &name) && name.value) {
        if (name.encoding == XA_STRING) {
            title = QString::fromLatin1(reinterpret_cast<const char*>(name.value), int(name.nitems));
        } else if (name.encoding == utf8) {
            title = QString::fromUtf8(reinterpret_cast<const char*>(name.value), int(name.nitems));
        } else {
            char** list = nullptr;
            int items = 0;
            // Results above Success only count characters that could not be converted, so those
            // results are accepted too.
            if (Xutf8TextPropertyToTextList(c.display(), &name, &list, &items) >= Success && items > 0)
                title = QString::fromUtf8(list[0]);
            if (list)
                XFreeStringList(list);
        }
    }
    if (name.value)
        XFree(name.value);
    return title;
}

// A window manager announces itself by a window that names itself as the supporting one.
bool windowManagerPresent(Connection& c)
{
    const Atom check = c.atom("_NET_SUPPORTING_WM_CHECK");
    // The root names window W and W names itself: a manager is present. A stale W gives an error,
    // which is then forgotten.
    const std::vector<Window> announced = windowListProperty(c, c.root(), check);
    bool present = false;
    if (!announced.empty()) {
        const std::vector<Window> self = windowListProperty(c, announced.front(), check);
        present = !self.empty() && self.front() == announced.front();
    }
    c.forgetErrors();
    return present;
}

std::vector<Window> childrenTopFirst(Connection& c, Window parent)
{
    std::vector<Window> windows;
    Window rootReturn = 0;
    Window parentReturn = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(c.display(), parent, &rootReturn, &parentReturn, &children, &count) && children) {
        // The server lists children bottom-most first.
        for (unsigned int i = count; i > 0; --i)
            windows.push_back(children[i - 1]);
    }
    if (children)
        XFree(children);
    return windows;
}

// Direct children of the root first; a window manager's frames hold the real window one or
// two levels further down.
Window searchTree(Connection& c, const QString& title)
{
    std::vector<Window> level = childrenTopFirst(c, c.root());
    // Breadth-first over depths 0 to 2, so a shallower match wins; 0 when nothing matches.
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window window : level) {
            if (windowTitle(c, window) == title)
                return window;
            const std::vector<Window> children = childrenTopFirst(c, window);
            next.insert(next.end(), children.begin(), children.end());
        }
        level.swap(next);
    }
    return 0;
}

Window searchClientList(Connection& c, const QString& title)
{
    // The stacking list comes first so the topmost match wins; the plain client list is used when
    // the stacking list is absent or empty.
    std::vector<Window> clients = windowListProperty(c, c.root(), c.atom("_NET_CLIENT_LIST_STACKING"));
    if (clients.empty())
        clients = windowListProperty(c, c.root(), c.atom("_NET_CLIENT_LIST"));
    // The stacking list runs bottom to top.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        if (windowTitle(c, *it) == title)
            return *it;
    }
    return 0;
}

bool windowExists(Connection& c, Window window, XWindowAttributes* attributes)
{
    // Window 0 is rejected without a request. The attributes are filled for callers, which read
    // map_state.
    const bool exists = window != 0 && XGetWindowAttributes(c.display(), window, attributes) != 0;
    c.forgetErrors();
    return exists;
}

void sendToRoot(Connection& c, Window window, const char* messageType, long d0, long d1, long d2, long d3)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = c.atom(messageType);
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = d3;
    // Sent to the root with the substructure masks, the EWMH form that the window manager
    // receives.
    XSendEvent(c.display(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// EWMH source indication: a pager or taskbar acting for the user, which window managers
// let through their focus-stealing prevention.
constexpr long SourcePager = 2;
// The action value that tells _NET_WM_STATE to remove the listed states.
constexpr long StateRemove = 0;

} // namespace

WindowHandle findTopLevelWindow(const QString& title)
{
    if (title.isEmpty())
        return 0;
    Connection c;
    if (!c)
        return 0;
    // Without a manager, or when its list has no match, the tree search runs.
    Window found = windowManagerPresent(c) ? searchClientList(c, title) : 0;
    if (!found)
        found = searchTree(c, title);
    return found;
}

bool showWindowNormal(WindowHandle window)
{
    Connection c;
    XWindowAttributes attributes{};
    if (!c || !windowExists(c, window, &attributes))
        return false;
    if (windowManagerPresent(c)) {
        // Data: remove, both maximized states, pager source; the window goes back to its normal
        // size before it is mapped and raised.
        sendToRoot(c, window, "_NET_WM_STATE", StateRemove, long(c.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                   long(c.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), SourcePager);
    }
    XMapRaised(c.display(), window);
    return c.succeeded();
}

bool setForegroundWindow(WindowHandle window)
{
    Connection c;
    XWindowAttributes attributes{};
    if (!c || !windowExists(c, window, &attributes))
        return false;
    XRaiseWindow(c.display(), window);
    // A manager is asked to activate the window. Without one, focus is set directly, and only for
    // a viewable window, since X rejects focus on an unviewable one.
    if (windowManagerPresent(c))
        sendToRoot(c, window, "_NET_ACTIVE_WINDOW", SourcePager, CurrentTime, 0, 0);
    else if (attributes.map_state == IsViewable)
        XSetInputFocus(c.display(), window, RevertToParent, CurrentTime);
    return c.succeeded();
}

bool flashWindow(WindowHandle window, unsigned count, unsigned intervalMs)
{
    // Only the urgency hint is set, which stays until cleared, so count and intervalMs have no
    // effect.
    Q_UNUSED(count);
    Q_UNUSED(intervalMs);
    Connection c;
    XWindowAttributes attributes{};
    if (!c || !windowExists(c, window, &attributes))
        return false;
    XWMHints* current = XGetWMHints(c.display(), window);
    XWMHints fresh{};
    // Existing hints are kept and urgency is added; a window with no hints gets a zeroed set
    // carrying urgency alone.
    XWMHints* hints = current ? current : &fresh;
    hints->flags |= XUrgencyHint;
    XSetWMHints(c.display(), window, hints);
    if (current)
        XFree(current);
    return c.succeeded();
}

} // namespace platform
