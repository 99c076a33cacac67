#pragma once

#include <cstdint>

// A low-level keyboard hook for the whole desktop, standing in for SetWindowsHookExW with
// WH_KEYBOARD_LL: while it is installed the X keyboard is grabbed, so the window manager and
// other programs see no key at all, and every key event reaches the hook procedure first, in the
// shape of a KBDLLHOOKSTRUCT with Windows virtual-key codes. An event the procedure swallows
// (non-zero answer) goes no further; any other goes on to the program's focused window.
//
// The grab is taken on the program's focused window (else a visible one, else the root window)
// and taken again every half second while the hook is installed: X drops a grab whose window
// is unmapped, and the window that was locked may only be shown after the hook is installed.
//
// Guarantees: one hook at a time; removing it always releases the grab. Does not: see keys while
// another program holds a grab (the next attempt tries again); translate keys outside the table
// of virtual-key codes it knows (they arrive with code 0).
// Threads: GUI thread only, with a QGuiApplication on X11.
namespace platform {

constexpr unsigned VkTab = 0x09;
constexpr unsigned VkShift = 0x10;
constexpr unsigned VkControl = 0x11;
constexpr unsigned VkMenu = 0x12;
constexpr unsigned VkEscape = 0x1B;
constexpr unsigned VkLWin = 0x5B;
constexpr unsigned VkRWin = 0x5C;
constexpr unsigned VkF4 = 0x73;
constexpr unsigned VkLShift = 0xA0;
constexpr unsigned VkRShift = 0xA1;
constexpr unsigned VkLControl = 0xA2;
constexpr unsigned VkRControl = 0xA3;
constexpr unsigned VkLMenu = 0xA4;
constexpr unsigned VkRMenu = 0xA5;

constexpr int HcAction = 0;
constexpr unsigned LlkhfAltDown = 0x20;
constexpr unsigned LlkhfUp = 0x80;

constexpr std::uintptr_t WmKeyDown = 0x100;
constexpr std::uintptr_t WmKeyUp = 0x101;
constexpr std::uintptr_t WmSysKeyDown = 0x104;
constexpr std::uintptr_t WmSysKeyUp = 0x105;

// As KBDLLHOOKSTRUCT.
struct KeyboardHookEvent {
    unsigned vkCode = 0;
    unsigned scanCode = 0;
    unsigned flags = 0;
    unsigned time = 0;
};

// Non-zero swallows the event.
using KeyboardHookProc = long (*)(int code, std::uintptr_t wParam, const KeyboardHookEvent* event);
using KeyboardHookHandle = void*;

// Installs the procedure. Null when a hook is already installed, the procedure is null or there
// is no X display.
KeyboardHookHandle setKeyboardHook(KeyboardHookProc proc);

// Removes the hook and releases the grab; false for null or a handle that is not installed.
bool removeKeyboardHook(KeyboardHookHandle handle);

// What passing an event on answers: 0, the event goes on.
long callNextKeyboardHook(int code, std::uintptr_t wParam, const KeyboardHookEvent* event);

// As GetAsyncKeyState inside a hook procedure: whether Ctrl, Shift, Alt or a Windows key
// (generic, left or right code) was down when the event being handed to the hook happened.
// False outside a hook call and for other keys.
bool asyncKeyDown(unsigned vkCode);

// True while the X keyboard grab is held.
bool keyboardGrabbed();

} // namespace platform
