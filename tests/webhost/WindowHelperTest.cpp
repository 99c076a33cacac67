/*
 * Tests WindowHelper's static functions, which find a page's window by page name and change its
 * size, state, flags, title or drag flag. Each fixture test starts with no registered pages.
 * openWindow registers a CWebEngine under a name, wraps it in a WebviewWidget and shows it normal.
 * TearDown unlocks the app, turns the keyboard hook off, unregisters every page, deletes the
 * windows and runs pending deferred deletes, so nothing carries into the next test. The program
 * closer is replaced by a counter, so a close request never ends the test process.
 */
#include "webhost/WebHostFixture.h"

#include <QFile>
#include <QPointer>
#include <QWindow>

#include <string>
#include <vector>

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/WindowsKeyboardHook.h"
#include "common/IniFile.h"
#include "webhost/PageRegistry.h"
#include "webhost/WebviewWidget.h"
#include "webhost/WindowHelper.h"

using ostrel_lumio::CWebEngine;

namespace {

const QRect Screen(0, 0, 1600, 1000); // the test X server's screen

// A page window starts minimised. Without a window manager nobody tells Qt's X11 backend that the
// window was mapped normal again, and it reports the window minimised at its next property change.
// A fresh native window starts with no such mark.
void showNormalOnAFreshNativeWindow(QWidget* window)
{
    window->hide();
    window->setWindowState(Qt::WindowNoState);
    // Dropping the native window makes the next show create a new one, without the minimised mark
    // the old one carried.
    window->windowHandle()->destroy();
    window->show();
}

class WindowHelperTest : public testing::Test {
protected:
    // Every test in the suite needs the shared web application; without it the suite stops here.
    static void SetUpTestSuite() { ASSERT_NE(webApplication(), nullptr); }

    void SetUp() override
    {
        // Names of any pages still registered are listed, so a test that leaked a page is easy to
        // find.
        ASSERT_TRUE(getAllPages().isEmpty())
            << "a page left over from an earlier test: " << getAllPages().keys().join(", ").toStdString();
        setAppLocked(false);
        // Counts close requests instead of ending the program; PagesWithoutAWindowAreLeftAlone
        // expects the count to stay at 0.
        WindowHelper::setProgramCloser([this] { ++programCloses; });
    }

    void TearDown() override
    {
        setAppLocked(false);
        // A hook switched on by one test must not still be installed when the next test runs.
        WindowsKeyboardHook().setHookEnabled(false);
        for (const QString& name : getAllPages().keys())
            removePage(name);
        // A QPointer reads null for a window already deleted elsewhere, and deleting null does
        // nothing.
        for (const QPointer<WebviewWidget>& window : qAsConst(windows))
            delete window.data();
        windows.clear();
        // Objects scheduled with deleteLater are destroyed now, before the next test checks for
        // leftovers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WindowHelper::setProgramCloser({});
    }

    // A registered view in its page window, shown normal, as start-up and CreateNewPage make them.
    WebviewWidget* openWindow(const QString& name)
    {
        auto* view = new CWebEngine();
        view->setPageName(name);
        registerPage(name, view);
        auto* window = new WebviewWidget(name);
        windows << window;
        window->init(640, 480);
        showNormalOnAFreshNativeWindow(window);
        // Geometry and state checks only mean something once the window is mapped and exposed.
        EXPECT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        return window;
    }

    int programCloses = 0;
    QList<QPointer<WebviewWidget>> windows;
};

// One fittedSize case: available area, requested size, and the size it should return.
struct FitCase {
    QSize available;
    QSize asked;
    QSize fitted;
};

} // namespace

TEST(WindowHelperFitting, FitsOversizedWindowsKeepingTheScreensAspectRatio)
{
    // An oversized request gets a width 100 less than the available width, and a height that keeps
    // the available area's ratio. For 1920x1040: 1820 × 1040 / 1920 ≈ 985.8, which rounds to 986.
    // For 1600x1000: 1500 × 1000 / 1600 = 937.5, which rounds to 938. A request that fits is kept,
    // and a zero available dimension keeps the request.
    const std::vector<FitCase> cases = {
        {{1920, 1040}, {3000, 2000}, {1820, 986}},
        {{1920, 1040}, {2000, 500}, {1820, 986}},
        {{1920, 1040}, {800, 1100}, {1820, 986}},
        {{1920, 1040}, {1920, 1040}, {1920, 1040}},
        {{1920, 1040}, {800, 600}, {800, 600}},
        {{1600, 1000}, {3000, 2000}, {1500, 938}},
        {{0, 1040}, {3000, 2000}, {3000, 2000}},
        {{1920, 0}, {3000, 2000}, {3000, 2000}},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(WindowHelper::fittedSize(c.available, c.asked.width(), c.asked.height()), c.fitted)
            << c.available.width() << "x" << c.available.height() << " " << c.asked.width() << "x" << c.asked.height();
    }
}

TEST_F(WindowHelperTest, ChangeSizeMakesTheWindowNormalFitsItAndCentresIt)
{
    struct Case {
        int width;
        int height;
        QRect geometry;
    };
    // The screen is 1600x1000, so 1500x938 is centred at (50, 31) and 500x400 at (550, 300). A
    // zero or negative dimension gives 80 % of the screen, 1280x800 at (160, 100).
    const std::vector<Case> cases = {
        {3000, 2000, {50, 31, 1500, 938}},
        {500, 400, {550, 300, 500, 400}},
        // No size: 80 % of the screen (no package configures this page).
        {0, 0, {160, 100, 1280, 800}},
        {-5, 400, {160, 100, 1280, 800}},
    };
    WebviewWidget* window = openWindow("sized");
    for (const Case& c : cases) {
        // Maximising first shows that changeSize returns the window to the normal state.
        window->showMaximized();
        WindowHelper::changeSize("sized", c.width, c.height);
        EXPECT_EQ(window->windowState(), Qt::WindowNoState) << c.width << "x" << c.height;
        EXPECT_EQ(window->geometry(), c.geometry) << c.width << "x" << c.height;
        // The web view fills the whole window from its top-left corner.
        EXPECT_EQ(window->webEngine()->geometry(), QRect(QPoint(0, 0), c.geometry.size())) << c.width << "x" << c.height;
    }
}

TEST_F(WindowHelperTest, ChangeSizeLeavesLockedAndFullScreenWindowsAlone)
{
    WebviewWidget* window = openWindow("unsized");
    WindowHelper::changeSize("unsized", 500, 400);
    // The normal geometry that the full-screen and locked cases must leave untouched.
    const QRect before = window->geometry();

    // A full-screen window is not resized; showing it normal again restores the earlier geometry.
    window->showFullScreen();
    WindowHelper::changeSize("unsized", 700, 500);
    EXPECT_TRUE(window->isFullScreen());
    window->showNormal();
    EXPECT_EQ(window->geometry(), before);

    window->showMaximized();
    // While the app is locked, changeSize leaves even a maximised window as it is.
    setAppLocked(true);
    WindowHelper::changeSize("unsized", 700, 500);
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    EXPECT_EQ(window->geometry(), before);
}

TEST_F(WindowHelperTest, ShowOperationsAddTheirStateAndShowNormalClearsAll)
{
    // showMax, showFull and showMin each add their bit to the state; showNormal clears every bit.
    WebviewWidget* window = openWindow("states");
    WindowHelper::showMax("states");
    EXPECT_EQ(window->windowState(), Qt::WindowMaximized);
    WindowHelper::showFull("states");
    EXPECT_EQ(window->windowState(), Qt::WindowMaximized | Qt::WindowFullScreen);
    WindowHelper::showMin("states");
    EXPECT_EQ(window->windowState(), Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
    WindowHelper::showNormal("states");
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);

    window->hide();
    // minWindow on a hidden window shows it again, minimised.
    WindowHelper::minWindow("states");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowState(), Qt::WindowMinimized);

    WindowHelper::showNormal("states");
    window->hide();
    WindowHelper::show("states");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(WindowHelperTest, ShowInTaskManagerSetsTheTaskbarFlagsAndTheNamedState)
{
    struct Case {
        bool isShow;
        const char* windowState;
        bool locked;
        Qt::WindowStates expected;
    };
    // A shown window gets the normal window type; a hidden one gets the tool type and bypasses the
    // window manager. Going by these cases, a hidden window ends up normal unless the app is
    // locked, and then it ends up full screen.
    const std::vector<Case> cases = {
        {true, "min", false, Qt::WindowNoState},
        {true, "max", false, Qt::WindowMaximized},
        {true, "normal", false, Qt::WindowNoState},
        {true, "full", false, Qt::WindowFullScreen},
        // Any other name keeps the state the window had (maximised here).
        {true, "Max", false, Qt::WindowMaximized},
        {true, "", false, Qt::WindowMaximized},
        {false, "max", false, Qt::WindowNoState},
        {false, "normal", true, Qt::WindowFullScreen},
    };
    WebviewWidget* window = openWindow("taskbar");
    for (const Case& c : cases) {
        const std::string label = std::string(c.isShow ? "show " : "hide ") + c.windowState + (c.locked ? " locked" : "");
        // Flags are reset each round, because the previous case may have left the window a
        // frameless tool.
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window->showMaximized();
        setAppLocked(c.locked);
        WindowHelper::showInTaskManager("taskbar", c.isShow, c.windowState);
        // Unlocking straight away keeps the lock from reaching the checks or the next case.
        setAppLocked(false);

        EXPECT_TRUE(window->isVisible()) << label;
        EXPECT_EQ(window->windowState(), c.expected) << label;
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_EQ((flags & Qt::WindowType_Mask) == Qt::Tool, !c.isShow) << label;
        EXPECT_EQ((flags & Qt::WindowType_Mask) == Qt::Window, c.isShow) << label;
        EXPECT_EQ(flags.testFlag(Qt::BypassWindowManagerHint), !c.isShow) << label;
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint)) << label;
        EXPECT_TRUE(window->isWindow()) << label;
    }
}

TEST_F(WindowHelperTest, SetBMoveSetsTheDragFlagUnlessTheScreenIsLocked)
{
    openWindow("dragged");
    CWebEngine* view = getPage("dragged");
    // setBMove is ignored while the app is locked, so the flag stays true until the app is
    // unlocked.
    WindowHelper::setBMove("dragged", true);
    EXPECT_TRUE(view->getBMove());
    setAppLocked(true);
    WindowHelper::setBMove("dragged", false);
    EXPECT_TRUE(view->getBMove());
    setAppLocked(false);
    WindowHelper::setBMove("dragged", false);
    EXPECT_FALSE(view->getBMove());
}

TEST_F(WindowHelperTest, HomePageTitleIsStoredForSecondStartsOtherTitlesOnlyShown)
{
    WebviewWidget* home = openWindow("HomePage");
    WebviewWidget* other = openWindow("titled");
    // The app config INI, where only the HomePage title is saved.
    const std::string iniPath = QFile::encodeName(appPath(AppConfigFile)).toStdString();

    WindowHelper::setWindowTitle("titled", QStringLiteral("课堂 two"));
    EXPECT_EQ(other->windowTitle(), QStringLiteral("课堂 two"));
    // Only checks that this title was not written; the file may hold a value from an earlier run.
    EXPECT_NE(IniFile(iniPath).getValue("Window", "HomePageTitle", ""), "课堂 two");

    WindowHelper::setWindowTitle("HomePage", QStringLiteral("课堂 one"));
    EXPECT_EQ(home->windowTitle(), QStringLiteral("课堂 one"));
    EXPECT_EQ(IniFile(iniPath).getValue("Window", "HomePageTitle", ""), "课堂 one");
}

TEST_F(WindowHelperTest, ShowTopmostSetsTheHintAndShowsTheWindowNormal)
{
    WebviewWidget* window = openWindow("topmost");
    for (bool on : {true, false}) {
        window->showMaximized();
        // Both turning the hint on and turning it off leave the window visible and in the normal
        // state.
        WindowHelper::showTopmost("topmost", on);
        EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowState(), Qt::WindowNoState);
    }
}

TEST_F(WindowHelperTest, PagesWithoutAWindowAreLeftAlone)
{
    // A page registered without a window, checked together with an unknown name and an empty name.
    auto* bare = new CWebEngine();
    bare->setPageName("bare");
    registerPage("bare", bare);
    setAppLocked(false);

    for (const QString& name : {QStringLiteral("bare"), QStringLiteral("unknown"), QString()}) {
        WindowHelper::setBMove(name, true);
        WindowHelper::minWindow(name);
        EXPECT_FALSE(WindowHelper::maxNormalWindow(name));
        WindowHelper::changeSize(name, 300, 200);
        WindowHelper::setWindowTitle(name, "t");
        WindowHelper::showMax(name);
        WindowHelper::showMin(name);
        WindowHelper::showFull(name);
        WindowHelper::showNormal(name);
        WindowHelper::showTopmost(name, true);
        WindowHelper::show(name);
        EXPECT_EQ(WindowHelper::getWindowInfo(name), QString());
        WindowHelper::lockScreen(name, true);
        WindowHelper::showInTaskManager(name, false, "max");
        WindowHelper::enableWindowButton(name, "[\"all\"]");
        WindowHelper::disableWindowButton(name, "[\"max\"]");
        EXPECT_EQ(WindowHelper::getNativeVideoView(name, 0, 0, 10, 10, true), 0);
        WindowHelper::closeWindow(name);
    }
    // None of the calls showed the view, set its drag flag, locked the app, installed the hook,
    // asked to close, or unregistered the page.
    EXPECT_FALSE(bare->isVisible());
    EXPECT_FALSE(bare->getBMove());
    EXPECT_FALSE(isAppLocked());
    EXPECT_FALSE(WindowsKeyboardHook::hookInstalled());
    EXPECT_EQ(programCloses, 0);
    EXPECT_EQ(getPage("bare"), bare);
}

TEST_F(WindowHelperTest, PageWindowsHaveNoNativeVideoView)
{
    openWindow("video");
    // A page window returns 0 even when it exists.
    EXPECT_EQ(WindowHelper::getNativeVideoView("video", 0, 0, 320, 240, true), 0);
}

