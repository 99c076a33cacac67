/*
 * Tests FramelessWindow's close handling, its screen-lock rule on minimising, its window-mode and
 * resize-border rules, and how it passes its size to the web view, all inside the shared test
 * application. The fixture swaps the program closer for a counter, so a close that would end the
 * program only raises programCloses. It also clears the app lock before and after each test. Most
 * tests run a table of cases, each on a fresh TestWindow: set the lock and an optional close
 * listener, trigger one close or state change, then compare the counters and the visibility. The
 * static rules (windowModeFromText, effectiveWindowMode, resizeEdgesAt) are checked without any
 * window.
 */
#include "webhost/FramelessWindow.h"
#include "shell/AppIdentity.h"
#include "webhost/WindowsTestApplication.h"
#include "support/WindowManagerClose.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Stores the size FramelessWindow hands to resizeWebView instead of resizing a real view, so
// ResizeReachesTheViewWithTheFullWindowSize can read it back.
class TestWindow : public FramelessWindow {
public:
    // Stays an invalid default QSize until the first resizeWebView call.
    QSize viewSize;

protected:
    void resizeWebView(int width, int height) override { viewSize = QSize(width, height); }
};

// Notes the close events that reach a widget.
class CloseWatcher : public QObject {
public:
    int closes = 0;
    bool lastSpontaneous = false;

protected:
    // Counts every Close event and records whether it came from the window system (spontaneous)
    // rather than from close(). It returns the base result, so the event still reaches the window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
            lastSpontaneous = event->spontaneous();
        }
        return QObject::eventFilter(watched, event);
    }
};

class FramelessWindowShown : public testing::Test {
protected:
    // Every test here needs the shared application; a null one fails the whole suite before any
    // window is made.
    static void SetUpTestSuite() { ASSERT_NE(windowsTestApplication(), nullptr); }
    void SetUp() override
    {
        // Turns "end the program" into a counter the cases can compare. TearDown puts an empty
        // closer back.
        FramelessWindow::setProgramCloser([this] { ++programCloses; });
        setAppLocked(false);
    }
    void TearDown() override
    {
        FramelessWindow::setProgramCloser({});
        // Clearing the lock here as well means a case that stops at an ASSERT cannot leave the
        // next test locked.
        setAppLocked(false);
    }
    int programCloses = 0;
};

// One row of expectations: the lock and listener to set up, and how many listener calls and
// program closes a single close must produce.
struct CloseCase {
    const char* name;
    bool locked;
    bool listener;
    int listenerCalls;
    int programCloses;
};

} // namespace

TEST_F(FramelessWindowShown, WindowSystemCloseEndsTheProgramUnlessLockedOrListened)
{
    // A window-system close ends the program when nothing intercepts it, goes to the listener
    // instead when one is set, and is swallowed entirely while locked, even with a listener.
    const CloseCase cases[] = {
        {"plain", false, false, 0, 1},
        {"listener", false, true, 1, 0},
        {"locked", true, false, 0, 0},
        {"locked with listener", true, true, 0, 0},
    };
    for (const CloseCase& c : cases) {
        TestWindow window;
        window.setWindowMode(FramelessWindow::ShadowlessMode);
        window.resize(200, 150);
        window.show();
        int listenerCalls = 0;
        if (c.listener)
            window.setCloseCallback([&listenerCalls] { ++listenerCalls; });
        setAppLocked(c.locked);
        // The fixture's counter spans every case of the loop, so each case starts it from zero.
        programCloses = 0;
        CloseWatcher watcher;
        window.installEventFilter(&watcher);

        // The close request goes through the window manager by window id, so Qt delivers it as a
        // spontaneous event, unlike close().
        sendWindowManagerClose(window.winId());
        // The event arrives asynchronously; if it never comes, the ASSERT ends the test and names
        // the case.
        ASSERT_TRUE(processEventsUntil([&] { return watcher.closes > 0; })) << c.name;

        EXPECT_TRUE(watcher.lastSpontaneous) << c.name;
        EXPECT_EQ(listenerCalls, c.listenerCalls) << c.name;
        EXPECT_EQ(programCloses, c.programCloses) << c.name;
        // In all four rows the window stays shown: even the plain case only calls the program
        // closer, which here is just the counter.
        EXPECT_TRUE(window.isVisible()) << c.name;
        setAppLocked(false);
    }
}

TEST_F(FramelessWindowShown, ProgramCloseHidesTheWindowUnlessAListenerKeepsIt)
{
    // A program close() never calls the program closer. Without a listener it hides the window;
    // with one it keeps the window and calls the listener, even while locked, unlike the
    // window-system close above.
    const CloseCase cases[] = {
        {"plain", false, false, 0, 0},
        {"listener", false, true, 1, 0},
        {"locked", true, false, 0, 0},
        {"locked with listener", true, true, 1, 0},
    };
    for (const CloseCase& c : cases) {
        TestWindow window;
        window.setWindowMode(FramelessWindow::ShadowlessMode);
        window.show();
        int listenerCalls = 0;
        if (c.listener)
            window.setCloseCallback([&listenerCalls] { ++listenerCalls; });
        setAppLocked(c.locked);
        programCloses = 0;

        // close() returns true only when no listener took the close.
        EXPECT_EQ(window.close(), !c.listener) << c.name;

        EXPECT_EQ(window.isVisible(), c.listener) << c.name;
        EXPECT_EQ(listenerCalls, c.listenerCalls) << c.name;
        EXPECT_EQ(programCloses, 0) << c.name;
        setAppLocked(false);
    }
}

TEST_F(FramelessWindowShown, EmptyListenerRestoresTheNormalClose)
{
    TestWindow window;
    window.show();
    int calls = 0;
    window.setCloseCallback([&calls] { ++calls; });
    EXPECT_FALSE(window.close());
    // An empty function removes the listener, so the next close hides the window again and calls
    // stays at 1.
    window.setCloseCallback({});
    EXPECT_FALSE(window.hasCloseCallback());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(FramelessWindowShown, ListenerMayReplaceItselfWhileRunning)
{
    TestWindow window;
    window.show();
    int first = 0, second = 0;
    // The first listener installs a second while it is running. Expecting 1 and 1 shows the first
    // close ran only the original and the second close ran only its replacement.
    window.setCloseCallback([&] {
        ++first;
        window.setCloseCallback([&second] { ++second; });
    });
    window.close();
    window.close();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(FramelessWindowShown, ScreenLockUndoesMinimising)
{
    struct Case {
        const char* name;
        bool locked;
        Qt::WindowStates before, asked, after;
    };
    // While locked, a minimise is undone: normal stays normal and maximised stays maximised. A
    // window minimised before the lock and then asked for minimised plus maximised ends in no
    // state. Unlocked, the minimise goes through.
    const Case cases[] = {
        {"normal, locked", true, Qt::WindowNoState, Qt::WindowMinimized, Qt::WindowNoState},
        {"maximised, locked", true, Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowMaximized},
        {"minimised before the lock", true, Qt::WindowMinimized, Qt::WindowMinimized | Qt::WindowMaximized,
         Qt::WindowNoState},
        {"unlocked", false, Qt::WindowNoState, Qt::WindowMinimized, Qt::WindowMinimized},
    };
    for (const Case& c : cases) {
        TestWindow window;
        window.show();
        window.setWindowState(c.before);
        setAppLocked(c.locked);
        window.setWindowState(c.asked);
        EXPECT_EQ(window.windowState(), c.after) << c.name;
        setAppLocked(false);
    }
}

// Mode names match exactly and by case; any other text, including the empty one, falls back to
// NativeMode.
TEST(FramelessWindowRules, WindowModeTextsAndTheWindows8Exception)
{
    EXPECT_EQ(FramelessWindow::windowModeFromText("NativeMode"), FramelessWindow::NativeMode);
    EXPECT_EQ(FramelessWindow::windowModeFromText("UniversalMode"), FramelessWindow::UniversalMode);
    EXPECT_EQ(FramelessWindow::windowModeFromText("ShadowlessMode"), FramelessWindow::ShadowlessMode);
    EXPECT_EQ(FramelessWindow::windowModeFromText(""), FramelessWindow::NativeMode);
    EXPECT_EQ(FramelessWindow::windowModeFromText("universalmode"), FramelessWindow::NativeMode);

    struct Case {
        int requested;
        const char* type;
        const char* version;
        int effective;
    };
    // Only a NativeMode request on "windows" version "8" becomes UniversalMode; 8.1, 10, other
    // systems and other requested modes stay as asked.
    const Case cases[] = {
        {FramelessWindow::NativeMode, "windows", "8", FramelessWindow::UniversalMode},
        {FramelessWindow::NativeMode, "windows", "8.1", FramelessWindow::NativeMode},
        {FramelessWindow::NativeMode, "windows", "10", FramelessWindow::NativeMode},
        {FramelessWindow::NativeMode, "debian", "8", FramelessWindow::NativeMode},
        {FramelessWindow::ShadowlessMode, "windows", "8", FramelessWindow::ShadowlessMode},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramelessWindow::effectiveWindowMode(c.requested, c.type, c.version), c.effective)
            << c.type << " " << c.version;
    }
}

TEST(FramelessWindowRules, BorderBandGrabsTheEdgesUnderThePointer)
{
    const QSize size(400, 300);
    const int border = FramelessWindow::ResizeBorder;
    struct Case {
        QPoint pos;
        Qt::Edges edges;
    };
    // On a 400x300 window, points within the border of an edge grab that edge, and (1,1) grabs
    // two. x equal to border is already inside the window. Points outside, such as x = -1 or x =
    // 400, grab nothing.
    const Case cases[] = {
        {{0, 150}, Qt::LeftEdge},
        {{399, 150}, Qt::RightEdge},
        {{200, 0}, Qt::TopEdge},
        {{200, 299}, Qt::BottomEdge},
        {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
        {{399, 299}, Qt::RightEdge | Qt::BottomEdge},
        {{border, 150}, {}},
        {{200, 150}, {}},
        {{-1, 150}, {}},
        {{400, 150}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramelessWindow::resizeEdgesAt(size, c.pos, border), c.edges) << c.pos.x() << "," << c.pos.y();
    }
}

TEST_F(FramelessWindowShown, BorderBandOffersResizingOnlyInNativeMode)
{
    struct Case {
        const char* name;
        int mode;
        bool enabled;
        bool fixedSize;
        Qt::CursorShape atLeftEdge;
    };
    // The left edge shows a horizontal resize cursor only in NativeMode with the border on and the
    // size not fixed. Every other row, and the centre in all rows, shows the arrow.
    const Case cases[] = {
        {"native", FramelessWindow::NativeMode, true, false, Qt::SizeHorCursor},
        {"native, switched off", FramelessWindow::NativeMode, false, false, Qt::ArrowCursor},
        {"native, fixed size", FramelessWindow::NativeMode, true, true, Qt::ArrowCursor},
        {"universal", FramelessWindow::UniversalMode, true, false, Qt::ArrowCursor},
        {"shadowless", FramelessWindow::ShadowlessMode, true, false, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        TestWindow window;
        window.setWindowMode(c.mode);
        window.setResizeBorderEnabled(c.enabled);
        window.resize(400, 300);
        if (c.fixedSize)
            window.setFixedSize(400, 300);
        window.show();
        QWindow* native = window.windowHandle();
        ASSERT_NE(native, nullptr) << c.name;
        // Sends a synthetic move straight to the native QWindow with both local and global
        // positions, so the cursor logic runs without a real pointer.
        auto moveTo = [&](QPoint pos) {
            QMouseEvent move(QEvent::MouseMove, pos, native->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &move);
        };
        moveTo({1, 150});
        EXPECT_EQ(native->cursor().shape(), c.atLeftEdge) << c.name;
        moveTo({200, 150});
        EXPECT_EQ(native->cursor().shape(), Qt::ArrowCursor) << c.name;
    }
}

TEST_F(FramelessWindowShown, ResizeReachesTheViewWithTheFullWindowSize)
{
    TestWindow window;
    // In UniversalMode the view receives the whole 321x234 window size, with nothing subtracted.
    window.setWindowMode(FramelessWindow::UniversalMode);
    window.resize(321, 234);
    window.show();
    EXPECT_EQ(window.viewSize, QSize(321, 234));
}
