/*
 * One file-level hook handle, shared by all instances, ties the class together. setHookEnabled
 * installs keyboardProc through the platform layer when no handle is held and removes it when
 * asked to disable. keyboardProc asks swallowsKey whether to end the event or pass it on.
 */
#include "shell/WindowsKeyboardHook.h"

#include "Log/log_helper.h"
#include "platform/KeyboardGrab.h"

namespace {

platform::KeyboardHookHandle hookHandle = nullptr;

} // namespace

WindowsKeyboardHook::WindowsKeyboardHook(QObject* parent) : QObject(parent)
{
}

void WindowsKeyboardHook::setHookEnabled(bool on)
{
    if (on) {
        if (!hookHandle) {
            hookHandle = platform::setKeyboardHook(&WindowsKeyboardHook::keyboardProc);
            if (!hookHandle)
                LogWarning("键盘钩子安装失败");
        }
        return;
    }
    // Disable always clears the handle, so the next enable installs a fresh hook.
    platform::removeKeyboardHook(hookHandle);
    hookHandle = nullptr;
}

bool WindowsKeyboardHook::hookInstalled()
{
    return hookHandle != nullptr;
}

long WindowsKeyboardHook::keyboardProc(int code, std::uintptr_t wParam, const platform::KeyboardHookEvent* event)
{
    if (code == platform::HcAction && event &&
        swallowsKey(event->vkCode, event->flags, platform::asyncKeyDown(platform::VkControl),
                    platform::asyncKeyDown(platform::VkShift)))
        return 1;
    return platform::callNextKeyboardHook(code, wParam, event);
}

bool WindowsKeyboardHook::swallowsKey(unsigned vkCode, unsigned flags, bool ctrlDown, bool shiftDown)
{
    // Alt comes from the event's own flags; Ctrl and Shift are read from the asynchronous key
    // state at the time of the call.
    const bool altDown = flags & platform::LlkhfAltDown;
    const bool ctrlShiftEsc = vkCode == platform::VkEscape && ctrlDown && shiftDown;
    // Any Esc with Ctrl is swallowed whatever Shift is, so ctrlShiftEsc adds no case of its own;
    // the Windows keys go regardless of modifiers, and key-up events match like key-down.
    const bool ctrlEsc = vkCode == platform::VkEscape && ctrlDown;
    const bool altTab = vkCode == platform::VkTab && altDown;
    const bool altEsc = vkCode == platform::VkEscape && altDown;
    const bool windowsKey = vkCode == platform::VkLWin || vkCode == platform::VkRWin;
    const bool altF4 = vkCode == platform::VkF4 && altDown;
    return ctrlShiftEsc || ctrlEsc || altTab || altEsc || windowsKey || altF4;
}
