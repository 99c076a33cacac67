#include "platform/KeyboardGrab.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>
// Xlib's macros (None, KeyPress, Bool) clash with Qt's headers, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform {

namespace {

constexpr int RegrabIntervalMs = 500;

struct HookState {
    KeyboardHookProc proc = nullptr;
    bool grabbed = false;
    bool inCall = false;
    unsigned modifiers = 0; // X modifier mask of the event being handed to the procedure
    QPointer<QTimer> regrab; // owned by the application object
};

HookState hook;

unsigned virtualKey(KeySym sym)
{
    if (sym >= XK_a && sym <= XK_z)
        return 'A' + static_cast<unsigned>(sym - XK_a);
    if ((sym >= XK_A && sym <= XK_Z) || (sym >= XK_0 && sym <= XK_9))
        return static_cast<unsigned>(sym);
    if (sym >= XK_F1 && sym <= XK_F24)
        return 0x70 + static_cast<unsigned>(sym - XK_F1);
    struct Row {
        KeySym sym;
        unsigned vk;
    };
    static const Row rows[] = {
        {XK_BackSpace, 0x08}, {XK_Tab, VkTab},         {XK_ISO_Left_Tab, VkTab}, {XK_Return, 0x0D},
        {XK_Pause, 0x13},     {XK_Escape, VkEscape},   {XK_space, 0x20},         {XK_Prior, 0x21},
        {XK_Next, 0x22},      {XK_End, 0x23},          {XK_Home, 0x24},          {XK_Left, 0x25},
        {XK_Up, 0x26},        {XK_Right, 0x27},        {XK_Down, 0x28},          {XK_Print, 0x2C},
        {XK_Insert, 0x2D},    {XK_Delete, 0x2E},       {XK_Super_L, VkLWin},     {XK_Super_R, VkRWin},
        {XK_Menu, 0x5D},      {XK_Shift_L, VkLShift},  {XK_Shift_R, VkRShift},   {XK_Control_L, VkLControl},
        {XK_Control_R, VkRControl}, {XK_Alt_L, VkLMenu}, {XK_Alt_R, VkRMenu},
    };
    for (const Row& row : rows) {
        if (row.sym == sym)
            return row.vk;
    }
    return 0;
}

class KeyFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (!hook.proc || eventType != "xcb_generic_event_t")
            return false;
        const auto* generic = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t type = generic->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(generic);
        const bool up = type == XCB_KEY_RELEASE;
        const bool alt = key->state & Mod1Mask;

        KeyboardHookEvent event;
        event.vkCode = virtualKey(XkbKeycodeToKeysym(QX11Info::display(), key->detail, 0, 0));
        event.scanCode = key->detail >= 8 ? key->detail - 8u : 0u;
        event.flags = (alt ? LlkhfAltDown : 0u) | (up ? LlkhfUp : 0u);
        event.time = key->time;
        const std::uintptr_t wParam = alt ? (up ? WmSysKeyUp : WmSysKeyDown) : (up ? WmKeyUp : WmKeyDown);

        hook.inCall = true;
        hook.modifiers = key->state;
        const long answer = hook.proc(HcAction, wParam, &event);
        hook.inCall = false;
        return answer != 0;
    }
};

KeyFilter& keyFilter()
{
    static KeyFilter filter;
    return filter;
}

unsigned long grabWindow()
{
    QWindow* window = QGuiApplication::focusWindow();
    if (!window) {
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            if (candidate->isExposed()) {
                window = candidate;
                break;
            }
        }
    }
    return window ? window->winId() : QX11Info::appRootWindow();
}

void grab()
{
    Display* display = QX11Info::display();
    if (!display)
        return;
    // owner_events True: keys for our own windows still go to the one that has the focus.
    hook.grabbed = XGrabKeyboard(display, grabWindow(), True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                   GrabSuccess;
}

} // namespace

KeyboardHookHandle setKeyboardHook(KeyboardHookProc proc)
{
    if (!proc || hook.proc || !QX11Info::isPlatformX11() || !QX11Info::display())
        return nullptr;
    hook.proc = proc;
    QCoreApplication::instance()->installNativeEventFilter(&keyFilter());
    hook.regrab = new QTimer(QCoreApplication::instance());
    QObject::connect(hook.regrab, &QTimer::timeout, [] { grab(); });
    hook.regrab->start(RegrabIntervalMs);
    grab();
    return &hook;
}

bool removeKeyboardHook(KeyboardHookHandle handle)
{
    if (!handle || handle != &hook || !hook.proc)
        return false;
    delete hook.regrab.data();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(&keyFilter());
    if (Display* display = QX11Info::display()) {
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
    }
    hook.proc = nullptr;
    hook.grabbed = false;
    return true;
}

long callNextKeyboardHook(int, std::uintptr_t, const KeyboardHookEvent*)
{
    return 0;
}

bool asyncKeyDown(unsigned vkCode)
{
    if (!hook.inCall)
        return false;
    switch (vkCode) {
    case VkControl:
    case VkLControl:
    case VkRControl:
        return hook.modifiers & ControlMask;
    case VkShift:
    case VkLShift:
    case VkRShift:
        return hook.modifiers & ShiftMask;
    case VkMenu:
    case VkLMenu:
    case VkRMenu:
        return hook.modifiers & Mod1Mask;
    case VkLWin:
    case VkRWin:
        return hook.modifiers & Mod4Mask;
    default:
        return false;
    }
}

bool keyboardGrabbed()
{
    return hook.grabbed;
}

} // namespace platform
