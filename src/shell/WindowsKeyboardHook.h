#pragma once

#include <QObject>

#include <cstdint>

namespace platform {
struct KeyboardHookEvent;
}

// The screen lock's keyboard hook: while it is enabled, the system's shortcuts for leaving the
// full-screen window (Ctrl+Shift+Esc, Ctrl+Esc, Alt+Tab, Alt+Esc, the Windows keys, Alt+F4) are
// swallowed for the whole desktop; every other key goes on as usual.
//
// Guarantees: at most one hook at a time, process-wide (a second enable keeps the first); one
// disable removes it, and a disable without a hook is harmless. Does not: swallow anything while
// another program holds the keyboard, or block the shortcuts of the login screen.
// Threads: GUI thread only.
class WindowsKeyboardHook : public QObject {
public:
    explicit WindowsKeyboardHook(QObject* parent = nullptr);

    void setHookEnabled(bool on);

    // True while the hook is installed.
    static bool hookInstalled();

    // The hook procedure: non-zero swallows the event.
    static long keyboardProc(int code, std::uintptr_t wParam, const platform::KeyboardHookEvent* event);

    // Whether a key event is one of the shortcuts swallowed; `flags` are the event's low-level
    // flags (LLKHF_ALTDOWN), the two bools the state of Ctrl and Shift.
    static bool swallowsKey(unsigned vkCode, unsigned flags, bool ctrlDown, bool shiftDown);
};
