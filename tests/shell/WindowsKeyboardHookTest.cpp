/*
 * Tests WindowsKeyboardHook in three ways: through its pure decision swallowsKey, through the hook
 * procedure keyboardProc, and, on X11, through enabling it, which grabs the keyboard. The grab is
 * checked by trying to take the keyboard from a second display connection, and by typing shortcuts
 * with xdotool into a window that records the non-modifier keys it receives. The LockedScreen
 * fixture needs a GUI application and disables the hook after each test, so a failing test leaves
 * no grab behind for the next.
 */
#include "shell/WindowsKeyboardHook.h"
#include "platform/KeyboardGrab.h"
#include "support/ChildProcess.h"
#include "support/GuiApplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

class LockedScreen : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(guiApplication(), nullptr) << "no QApplication"; }
    void TearDown() override { hook_.setHookEnabled(false); }

    WindowsKeyboardHook hook_;
};

// Whether another X client could take the keyboard now, i.e. nobody else holds it.
bool keyboardFreeForOthers();

// Writes down the non-modifier keys that reach it.
class KeyRecorder : public QWidget {
public:
    // The received key codes, in the order they arrived.
    QList<int> keys;

protected:
    bool event(QEvent* event) override
    {
        // Modifier presses are dropped, so a combination such as alt+Tab records nothing unless
        // its main key gets through.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Alt && key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Meta)
                keys.append(key);
        }
        // Recording does not consume the event; normal widget handling still runs.
        return QWidget::event(event);
    }
};

} // namespace

TEST(KeyboardHook, SwallowsTheShortcutsForLeavingTheLockedWindowAndNothingElse)
{
    using namespace platform;
    struct Row {
        unsigned vk;
        unsigned flags;
        bool ctrl, shift;
        bool swallowed;
    };
    // Alt comes only from the LlkhfAltDown flag, while Ctrl and Shift are passed separately.
    // Escape is swallowed with Ctrl or Alt, but not with Shift alone. Tab and F4 are swallowed
    // only with Alt, including Tab's key-up. The Windows keys are swallowed on their own and on
    // release. A letter is never swallowed, even with every modifier, and neither are the Alt keys
    // themselves.
    const Row rows[] = {
        {VkEscape, 0, true, true, true},              // Ctrl+Shift+Esc
        {VkEscape, 0, true, false, true},             // Ctrl+Esc
        {VkEscape, LlkhfAltDown, false, false, true}, // Alt+Esc
        {VkEscape, 0, false, true, false},
        {VkEscape, 0, false, false, false},
        {VkTab, LlkhfAltDown, false, false, true}, // Alt+Tab
        {VkTab, LlkhfAltDown | LlkhfUp, false, false, true},
        {VkTab, 0, true, false, false},
        {VkTab, 0, false, false, false},
        {VkLWin, 0, false, false, true},
        {VkRWin, LlkhfUp, false, false, true},
        {VkF4, LlkhfAltDown, false, false, true}, // Alt+F4
        {VkF4, 0, true, false, false},
        {VkF4, 0, false, false, false},
        {'A', LlkhfAltDown, true, true, false},
        {VkMenu, LlkhfAltDown, false, false, false},
        {VkLMenu, LlkhfAltDown, false, false, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WindowsKeyboardHook::swallowsKey(row.vk, row.flags, row.ctrl, row.shift), row.swallowed)
            << "vk " << row.vk << " flags " << row.flags << " ctrl " << row.ctrl << " shift " << row.shift;
}

TEST(KeyboardHook, ProcedureSwallowsOnlyActionEventsThatTheTableNames)
{
    using namespace platform;
    KeyboardHookEvent windowsKey;
    windowsKey.vkCode = VkLWin;
    KeyboardHookEvent letter;
    letter.vkCode = 'A';
    // The result is 1 only for HcAction with an event that swallowsKey names, for key-up as well
    // as key-down. Any other code, an unnamed key or a null event gives 0.
    EXPECT_EQ(WindowsKeyboardHook::keyboardProc(HcAction, WmKeyDown, &windowsKey), 1);
    EXPECT_EQ(WindowsKeyboardHook::keyboardProc(HcAction, WmKeyUp, &windowsKey), 1);
    EXPECT_EQ(WindowsKeyboardHook::keyboardProc(3, WmKeyDown, &windowsKey), 0);
    EXPECT_EQ(WindowsKeyboardHook::keyboardProc(HcAction, WmKeyDown, &letter), 0);
    EXPECT_EQ(WindowsKeyboardHook::keyboardProc(HcAction, WmKeyDown, nullptr), 0);
}

TEST_F(LockedScreen, EnablingTwiceHoldsOneGrabThatOneDisableReleases)
{
    // The later checks mean nothing unless the keyboard starts out free.
    ASSERT_TRUE(keyboardFreeForOthers());

    // A second enable must not stack a second grab; one disable below must free the keyboard.
    hook_.setHookEnabled(true);
    hook_.setHookEnabled(true);
    EXPECT_TRUE(WindowsKeyboardHook::hookInstalled());
    EXPECT_FALSE(keyboardFreeForOthers());

    hook_.setHookEnabled(false);
    EXPECT_FALSE(WindowsKeyboardHook::hookInstalled());
    EXPECT_TRUE(keyboardFreeForOthers());

    // Without a hook a disable is harmless and leaves none.
    hook_.setHookEnabled(false);
    EXPECT_FALSE(WindowsKeyboardHook::hookInstalled());
    EXPECT_TRUE(keyboardFreeForOthers());
}

TEST_F(LockedScreen, SwallowedShortcutsNeverReachTheWindowWhileOtherKeysDo)
{
    KeyRecorder window;
    window.setFocusPolicy(Qt::StrongFocus);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    window.setFocus();
    // The window must be exposed and focused before the grab, or typed keys could not reach it.
    ASSERT_TRUE(processEventsUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    hook_.setHookEnabled(true);
    ASSERT_TRUE(platform::keyboardGrabbed());
    // xdotool types each combination through the X server with 30 ms between keys, within a
    // 15-second limit.
    const ChildResult typed =
        runChild("xdotool", {"key", "--delay", "30", "alt+Tab", "ctrl+Escape", "alt+Escape", "ctrl+shift+Escape",
                             "alt+F4", "super", "Super_R", "Escape", "Tab", "a"},
                 15000);
    ASSERT_TRUE(typed.finished && typed.exitCode == 0) << typed.standardError.toStdString();
    // 'a' is typed last, so once it arrives the earlier keys have all been delivered.
    EXPECT_TRUE(processEventsUntil([&] { return window.keys.contains(Qt::Key_A); }));

    // Only the plain Escape, Tab and a may arrive; every listed shortcut is swallowed, and
    // modifiers are filtered out by KeyRecorder.
    EXPECT_EQ(window.keys, (QList<int>{Qt::Key_Escape, Qt::Key_Tab, Qt::Key_A}));
}

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace {

bool keyboardFreeForOthers()
{
    // A separate connection counts as another X client, so its grab fails while the hook's grab is
    // held.
    Display* other = XOpenDisplay(nullptr);
    // With no display this returns false, which fails the precondition rather than passing
    // silently.
    if (!other)
        return false;
    const bool free = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
    // The probe's own grab is released at once, so checking never keeps the keyboard.
    XUngrabKeyboard(other, CurrentTime);
    XCloseDisplay(other);
    return free;
}

} // namespace
