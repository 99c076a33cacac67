/*
 * Tests WebviewWidget, the window that holds a registered CWebEngine view: its size and centring
 * from the arguments, the app package's configuration or the screen; its title, icon and frameless
 * mode from the shared configuration; media events and the player it makes on demand; and its
 * behaviour when its view is removed or taken by another window. The PageWindow fixture prepares
 * the application, data root and test package once per suite, resets WindowMode before each test
 * and empties the page registry after it, so the tests do not depend on their order.
 */
#include "webhost/WebviewWidget.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/SplashScreen.h"
#include "common/Settings.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "webhost/WindowsTestApplication.h"
#include "webhost/WebHostPackage.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"
#include "webhost/QCustomVideoWidget.h"
#include "webhost/VideoSurface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QResource>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using ostrel_lumio::CWebEngine;

namespace {

// Runs pending deleteLater deletions now instead of on a later loop turn, so a removed page's view
// is already gone when the next line checks it.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads one key of the "Config" group from the shared configuration file, for example
// "LaunchDetectFlag", which the window itself writes.
QString sharedConfig(const QString& key)
{
    Settings shared(appPath(SharedConfigFile));
    return shared.value("Config", key);
}

class PageWindow : public testing::Test {
protected:
    // Runs once before the suite's first test; a failed ASSERT here fails every test of the suite.
    // The package needs the application to exist, so the order of these steps matters.
    static void SetUpTestSuite()
    {
        ASSERT_NE(windowsTestApplication(), nullptr);
        setAppName("windows_test");
        ASSERT_TRUE(initDataRoot());
        ASSERT_TRUE(registerWebHostTestPackage()) << "no app package";
        // A render process that ends must not restart the test program.
        CWebEngine::setRenderExitAction([] {});
    }
    // WindowModeComesFromTheSharedConfiguration writes other modes into the same file, so each
    // test starts again from NativeMode.
    void SetUp() override { Settings(appPath(SharedConfigFile)).setValue("Config", "WindowMode", "NativeMode"); }

    // Later tests of the program (in any order) start with an empty page registry.
    void TearDown() override
    {
        // keys() gives a separate list taken before any removal, so removePage changing the
        // registry does not disturb this loop.
        for (const QString& name : getAllPages().keys())
            removePage(name);
        processDeferredDeletes();
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Uses the full screen geometry, not the available area, truncated to whole pixels: a
    // 1920x1080 screen gives 1536x864, the size expected when neither the arguments nor the
    // configuration give the size.
    static QSize eightyPercent()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return QSize(static_cast<int>(screen.width() * 0.8), static_cast<int>(screen.height() * 0.8));
    }
    // Centres inside the available area with integer division: an area at 0,0 of 1920x1040 and a
    // size of 600x400 gives left 660 and top 320.
    static QRect centred(QSize size)
    {
        const QRect area = available();
        return QRect(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                     size.width(), size.height());
    }
};

// A page name not used before in this process (the registry keeps a name's first view).
QString freshName(const char* base)
{
    // The counter is shared by every call in the process, so a name never comes back even if a
    // test stops halfway; the first freshName("Shared") gives "Shared1".
    static int counter = 0;
    return QString("%1%2").arg(base).arg(++counter);
}

// Counts the finished loads of a view.
int* loadCounter(CWebEngine* view)
{
    // The count is on the heap so it outlives this function; the view is the connection's context,
    // so no increment can reach it after the view is gone, and it is deleted when the view is
    // destroyed.
    auto* count = new int(0);
    QObject::connect(view, &QWebEngineView::loadFinished, view, [count](bool) { ++*count; });
    QObject::connect(view, &QObject::destroyed, [count] { delete count; });
    return count;
}

// A view registered under `name`, as start-up and CreateNewPage register them.
CWebEngine* registeredView(const QString& name)
{
    // The view has no parent here; the registry holds it until removePage, and TearDown's
    // processDeferredDeletes finishes deleting it.
    auto* view = new CWebEngine();
    view->setPageName(name);
    registerPage(name, view);
    return view;
}

} // namespace

// The arguments win only when both are nonzero; otherwise the configured size applies, and failing
// that 80% of the screen. WidthOnly has height 0, so only that side falls back to the screen.
// "Sized" is configured twice and 900x700 is expected, so the first entry is the one used.
TEST_F(PageWindow, SizesFromTheArgumentsTheConfigurationOrTheScreenAndCentres)
{
    struct Case {
        const char* page;
        int width, height;
        QSize expected;
    };
    const QSize screen = eightyPercent();
    const Case cases[] = {
        {"Unconfigured", 0, 0, screen},
        {"Unconfigured", 800, 0, screen},
        {"Unconfigured", 600, 400, {600, 400}},
        {"Sized", 0, 0, {900, 700}},
        {"Sized", 800, 0, {900, 700}},
        {"Sized", 640, 480, {640, 480}},
        {"WidthOnly", 0, 0, {500, screen.height()}},
    };
    for (const Case& c : cases) {
        WebviewWidget window(c.page);
        window.init(c.width, c.height);
        const QRect expected = centred(c.expected);
        // The geometry settles through window events, so the check is repeated while events run
        // instead of being read once.
        EXPECT_TRUE(processEventsUntil([&] { return window.geometry() == expected; }))
            << c.page << " " << c.width << "x" << c.height << ": got " << window.geometry().width() << "x"
            << window.geometry().height() << " at " << window.geometry().x() << "," << window.geometry().y();
    }
}

// Only HomePage takes its configured title; "Sized" also has a title in the package but keeps the
// default one. The configured size is already in place right after init, without running events.
TEST_F(PageWindow, HomePageTakesItsConfiguredTitle)
{
    WebviewWidget window("HomePage");
    EXPECT_EQ(window.windowTitle(), "WebviewWidget");
    window.init(0, 0);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("课堂首页"));
    EXPECT_EQ(window.size(), QSize(1000, 600));

    WebviewWidget other("Sized");
    other.init(0, 0);
    EXPECT_EQ(other.windowTitle(), "WebviewWidget");
}

// Moved far outside every screen, the window still reports a screen, and initGeometry(0, 0) sizes
// and centres it on the primary screen.
TEST_F(PageWindow, WindowOnNoScreenIsMeasuredAgainstThePrimaryScreen)
{
    WebviewWidget window("Unconfigured");
    window.init(300, 200);
    window.move(-30000, -30000);
    ASSERT_NE(window.currentScreen(), nullptr);
    window.initGeometry(0, 0);
    const QRect expected = centred(eightyPercent());
    EXPECT_TRUE(processEventsUntil([&] { return window.geometry() == expected; }));
}

// Text it does not know falls back to NativeMode. UniversalMode draws a 10 pixel translucent
// margin that shrinks to 1 while maximized, and every new window starts minimized.
TEST_F(PageWindow, WindowModeComesFromTheSharedConfiguration)
{
    struct Case {
        const char* text;
        int mode;
        int margin;
        bool translucent;
    };
    const Case cases[] = {
        {"NativeMode", FramelessWindow::NativeMode, 0, false},
        {"UniversalMode", FramelessWindow::UniversalMode, 10, true},
        {"ShadowlessMode", FramelessWindow::ShadowlessMode, 0, true},
        {"Other", FramelessWindow::NativeMode, 0, false},
    };
    for (const Case& c : cases) {
        Settings(appPath(SharedConfigFile)).setValue("Config", "WindowMode", c.text);
        WebviewWidget window("Unconfigured");
        EXPECT_EQ(window.windowMode(), c.mode) << c.text;
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint) << c.text;
        EXPECT_TRUE(window.isWindow()) << c.text;
        EXPECT_EQ(window.contentsMargins(), QMargins(c.margin, c.margin, c.margin, c.margin)) << c.text;
        EXPECT_EQ(window.testAttribute(Qt::WA_TranslucentBackground), c.translucent) << c.text;
        EXPECT_EQ(window.windowState(), Qt::WindowMinimized) << c.text;
        if (c.mode == FramelessWindow::NativeMode) {
            EXPECT_EQ(window.windowFlags(), Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                                                | Qt::WindowMinMaxButtonsHint)
                << c.text;
        }
        if (c.mode == FramelessWindow::UniversalMode) {
            window.setWindowState(Qt::WindowMaximized);
            EXPECT_EQ(window.contentsMargins(), QMargins(1, 1, 1, 1));
            window.setWindowState(Qt::WindowNoState);
            EXPECT_EQ(window.contentsMargins(), QMargins(10, 10, 10, 10));
        }
    }
}

// The icon file is removed first so the packaged icon is used; its centre pixel is kept to show
// that the green check below cannot pass by chance.
TEST_F(PageWindow, IconIsTheAppsIconFileElseThePackagedOne)
{
    WebviewWidget packaged("Unconfigured");
    QFile::remove(appPath(AppIconFile));
    packaged.initWindowIcon();
    ASSERT_FALSE(packaged.windowIcon().isNull());
    const QRgb packagedColour = packaged.windowIcon().pixmap(16, 16).toImage().pixel(8, 8);

    QImage green(32, 32, QImage::Format_ARGB32);
    green.fill(qRgb(0, 255, 0));
    QDir().mkpath(QFileInfo(appPath(AppIconFile)).absolutePath());
    ASSERT_TRUE(green.save(appPath(AppIconFile), "ICO"));
    WebviewWidget own("Unconfigured");
    own.initWindowIcon();
    EXPECT_EQ(own.windowIcon().pixmap(16, 16).toImage().pixel(8, 8), qRgb(0, 255, 0));
    EXPECT_NE(packagedColour, qRgb(0, 255, 0));
    // Removed again so that later tests see the packaged icon.
    QFile::remove(appPath(AppIconFile));
}

// Durations and positions arrive in milliseconds and are reported in whole seconds, rounded down:
// 12999 gives 12 and 999 gives 0. An error reports the enum value, 3 for NetworkError. LoadedMedia
// and StalledMedia report nothing.
TEST_F(PageWindow, MediaEventsReachTheCallbackByName)
{
    WebviewWidget window("Unconfigured");
    window.init(400, 300);
    std::vector<std::pair<QString, int>> events;
    window.setMediaCallback([&events](QString name, int value) { events.emplace_back(name, value); });

    struct Case {
        const char* name;
        std::function<void()> raise;
        std::vector<std::pair<QString, int>> expected;
    };
    const Case cases[] = {
        {"duration", [&] { window.slotDurationChanged(12999); }, {{"durationChanged", 12}}},
        {"position", [&] { window.slotPositionChanged(999); }, {{"positionChanged", 0}}},
        {"error", [&] { window.slotPlayError(QMediaPlayer::NetworkError); }, {{"error", 3}}},
        {"stopped", [&] { window.slotStateChanged(QMediaPlayer::StoppedState); }, {{"stopped", 0}}},
        {"playing", [&] { window.slotStateChanged(QMediaPlayer::PlayingState); }, {{"playing", 0}}},
        {"paused", [&] { window.slotStateChanged(QMediaPlayer::PausedState); }, {{"paused", 0}}},
        {"buffering", [&] { window.slotMediaStatusChanged(QMediaPlayer::BufferingMedia); }, {{"buffering", 0}}},
        {"buffered", [&] { window.slotMediaStatusChanged(QMediaPlayer::BufferedMedia); }, {{"buffered", 0}}},
        {"end", [&] { window.slotMediaStatusChanged(QMediaPlayer::EndOfMedia); }, {{"end", 0}}},
        {"loaded", [&] { window.slotMediaStatusChanged(QMediaPlayer::LoadedMedia); }, {}},
        {"stalled", [&] { window.slotMediaStatusChanged(QMediaPlayer::StalledMedia); }, {}},
    };
    for (const Case& c : cases) {
        events.clear();
        c.raise();
        EXPECT_EQ(events, c.expected) << c.name;
    }

    // With an empty callback, events are dropped and nothing reaches the old one.
    window.setMediaCallback({});
    window.slotStateChanged(QMediaPlayer::PlayingState);
    EXPECT_TRUE(events.empty());
}

// Both show calls return 0, and the video widget takes the rectangle it was given. Starting
// playback starts the frame push even for a file that does not exist; EndOfMedia or StoppedState
// stops it.
TEST_F(PageWindow, EndOfMediaAndStopEndTheFramePush)
{
    WebviewWidget window("Unconfigured");
    window.init(400, 300);
    QCustomVideoWidget* video = window.videoWidget();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(window.showMediaPlayer(10, 20, 320, 180), 0);
    EXPECT_EQ(video->geometry(), QRect(10, 20, 320, 180));
    EXPECT_EQ(window.createNativeVideoView(0, 0, 10, 10, true), 0);

    window.playVideo("file:///nonexistent/clip.mp4");
    EXPECT_TRUE(video->isPushTimerActive());
    window.slotMediaStatusChanged(QMediaPlayer::EndOfMedia);
    EXPECT_FALSE(video->isPushTimerActive());

    window.playVideo1Frame("file:///nonexistent/clip.mp4");
    EXPECT_TRUE(video->isPushTimerActive());
    window.slotStateChanged(QMediaPlayer::StoppedState);
    EXPECT_FALSE(video->isPushTimerActive());

    window.setPushResolution(540);
    EXPECT_EQ(video->pushResolution(), 540);
}

// Pausing, seeking, stopping and changing the push resolution make no player. The first play call
// makes one, and the next call reuses it.
TEST_F(PageWindow, PlayerIsMadeOnlyWhenAVideoIsFirstAskedFor)
{
    WebviewWidget window("Unconfigured");
    window.init(400, 300);
    ASSERT_NE(window.videoWidget(), nullptr);
    // Calls that play nothing leave it unmade.
    window.showMediaPlayer(0, 0, 320, 180);
    window.pauseVideo();
    window.resumeVideo();
    window.seekTo(3);
    window.stopVideo();
    window.setPushResolution(480);
    EXPECT_EQ(window.mediaPlayer(), nullptr);

    struct Case {
        const char* slot;
        std::function<void(WebviewWidget&)> call;
    };
    const Case cases[] = {
        {"playVideo", [](WebviewWidget& w) { w.playVideo("file:///nonexistent/clip.mp4"); }},
        {"playVideo1Frame", [](WebviewWidget& w) { w.playVideo1Frame("file:///nonexistent/clip.mp4"); }},
    };
    for (const Case& c : cases) {
        WebviewWidget fresh("Unconfigured");
        fresh.init(400, 300);
        EXPECT_EQ(fresh.mediaPlayer(), nullptr) << c.slot;
        c.call(fresh);
        QMediaPlayer* player = fresh.mediaPlayer();
        ASSERT_NE(player, nullptr) << c.slot;
        c.call(fresh);
        EXPECT_EQ(fresh.mediaPlayer(), player) << c.slot << ": one player per window";
    }
}

// While a close callback is set, close() calls it instead of ending the window. After the view is
// removed, webEngine() returns null and every later call must work without it.
TEST_F(PageWindow, RemovedViewLeavesItsWindowUsable)
{
    const QString name = freshName("Removable");
    QPointer<CWebEngine> view = registeredView(name);
    WebviewWidget window(name);
    window.init(400, 300);
    ASSERT_EQ(window.webEngine(), view.data());
    EXPECT_EQ(view->parentWidget(), &window);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 400, 300));
    EXPECT_EQ(view->page()->backgroundColor(), QColor(Qt::transparent));
    int closes = 0;
    window.setCloseCallback([&closes] { ++closes; });

    // The page is closed while its close listener keeps the window open.
    window.close();
    removePage(name);
    processDeferredDeletes();
    ASSERT_TRUE(view.isNull());
    EXPECT_EQ(window.webEngine(), nullptr);

    window.resize(500, 350);
    window.initGeometry(320, 240);
    window.playVideo("file:///nonexistent/clip.mp4");
    window.seekTo(3);
    window.pauseVideo();
    window.resumeVideo();
    window.stopVideo();
    window.close();
    // One for each close() call made while the callback was set.
    EXPECT_EQ(closes, 2);
    window.setCloseCallback({});
    EXPECT_TRUE(window.close());
}

// A view can have only one parent. Once the second window takes it, resizing the first window must
// leave it alone.
TEST_F(PageWindow, ViewShownInAnotherWindowLeavesTheFirst)
{
    const QString name = freshName("Shared");
    QPointer<CWebEngine> view = registeredView(name);
    WebviewWidget first(name);
    first.init(400, 300);
    {
        WebviewWidget second(name, &first);
        second.init(500, 350);
        EXPECT_EQ(view->parentWidget(), &second);
        first.resize(640, 480);
        EXPECT_EQ(view->geometry(), QRect(0, 0, 500, 350)) << "the first window resized a view it no longer holds";
    }
    // The view went with the window that held it.
    EXPECT_TRUE(view.isNull());
    // The view was a child of the second window, so it was destroyed with that window and the
    // registry no longer returns it.
    EXPECT_EQ(getPage(name), nullptr);
    first.resize(300, 200);
    EXPECT_TRUE(first.close());
    // Clears the name from the registry even though its view is already gone.
    removePage(name);
}

// Only the first page load of the process shows its window, sets LaunchDetectFlag and turns the
// splash off. The test is skipped when an earlier test already used that load, and the flag is set
// to "0" beforehand so the change to "1" can be seen.
TEST_F(PageWindow, FirstPageLoadShowsTheWindowAndMarksTheLaunch)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    Route page = Route::reply(200, "<html><body><p>page</p></body></html>");
    page.contentType = "text/html";
    server.route("GET", "/page", page);
    const QString url = QString::fromStdString(server.baseUrl() + "/page");
    if (!isSplashEnabled())
        GTEST_SKIP() << "the process saw its first page load already";
    Settings(appPath(SharedConfigFile)).setValue("Config", "LaunchDetectFlag", "0");

    const QString firstName = freshName("FirstLoad");
    CWebEngine* firstView = registeredView(firstName);
    WebviewWidget first(firstName);
    first.init(400, 300);
    ASSERT_EQ(first.windowState(), Qt::WindowMinimized);
    const int* firstLoads = loadCounter(firstView);
    firstView->loadUrl(url);
    // The timeout is long because a first load starts the render process under software rendering.
    ASSERT_TRUE(processEventsUntil([&] { return *firstLoads > 0; }, 60000)) << "the page did not load";

    EXPECT_EQ(first.windowState(), Qt::WindowNoState);
    EXPECT_EQ(sharedConfig("LaunchDetectFlag"), "1");
    EXPECT_FALSE(isSplashEnabled());
    EXPECT_EQ(firstView->page()->backgroundColor(), QColor(Qt::transparent));

    const QString laterName = freshName("LaterLoad");
    CWebEngine* laterView = registeredView(laterName);
    WebviewWidget later(laterName);
    later.init(400, 300);
    const int* laterLoads = loadCounter(laterView);
    laterView->loadUrl(url);
    ASSERT_TRUE(processEventsUntil([&] { return *laterLoads > 0; }, 60000)) << "the page did not load";
    // A later first load leaves its own window minimized.
    EXPECT_EQ(later.windowState(), Qt::WindowMinimized);
}
