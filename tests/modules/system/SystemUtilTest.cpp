/*
 * Runs SystemUtil slots from a live page's JavaScript and checks their answers, their notices to
 * the page, and their effects on the page window, the shell's lock and sleep flags, the settings
 * files and the close and restart hooks. SetUpTestSuite starts one loopback server for all tests.
 * SetUp installs counters in place of the program closers and the restart action. openPage builds
 * a view and its WebviewWidget, loads the page and records the module's signals in JavaScript
 * arrays. call, post and received then drive the slots and read those arrays back. TearDown resets
 * the shell flags, removes every page, deletes the windows and clears the hooks, so each SetUp can
 * require that no page is left.
 */
#include "webhost/WebHostFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <string>
#include <vector>

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/CrashRecord.h"
#include "shell/NativeEventFilter.h"
#include "shell/WindowsKeyboardHook.h"
#include "common/Settings.h"
#include "modules/system/SystemModules.h"
#include "modules/system/SystemUtil.h"
#include "modules/system/TimerUtils.h"
#include "webhost/AppOrigins.h"
#include "webhost/Bridge.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"
#include "webhost/WebviewWidget.h"
#include "webhost/WindowHelper.h"
#include "support/WindowManagerClose.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::SystemUtil;

namespace {

// A page window starts minimised. Without a window manager nobody tells Qt's X11 backend that the
// window was mapped normal again, and it reports the window minimised at its next property change.
// A fresh native window starts with no such mark.
void showNormalOnAFreshNativeWindow(QWidget* window)
{
    window->hide();
    window->setWindowState(Qt::WindowNoState);
    window->windowHandle()->destroy();
    window->show();
}

// Text that is not a JSON object gives an empty QJsonObject, so a lookup such as ["state"] yields
// an empty value and the comparison fails without a crash.
QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class SystemUtilTest : public testing::Test {
protected:
    // Runs once for the whole suite: the single /page.html route serves every page, and the system
    // module creators are registered before any page asks for one.
    static void SetUpTestSuite()
    {
        ASSERT_NE(webApplication(), nullptr);
        server = new LoopbackServer;
        ASSERT_TRUE(server->isRunning());
        server->route("GET", "/page.html", htmlRoute(sdkPage("page")));
        registerSystemModules();
    }

    // The counters replace the real closers and the restart action, so closing or restarting only
    // counts. The lambdas capture this, which is why TearDown sets every hook back to empty.
    void SetUp() override
    {
        ASSERT_TRUE(getAllPages().isEmpty()) << "a page left over from an earlier test";
        addAppOrigin(QString::fromStdString(server->baseUrl()));
        resetShellState();
        WindowHelper::setProgramCloser([this] { ++programCloses; });
        FramelessWindow::setProgramCloser([this] { ++systemCloses; });
        SystemUtil::setRestartAction([this] { ++restarts; });
    }

    // Pages are removed before the windows are deleted. Posted deferred deletions are then run so
    // nothing from this test lingers into the next SetUp.
    void TearDown() override
    {
        setCrashCallbackStarted(false);
        resetShellState();
        // keys() returns a copy, so removing pages inside the loop does not disturb the iteration.
        for (const QString& name : getAllPages().keys())
            removePage(name);
        // A window already destroyed elsewhere is null through its QPointer, and deleting a null
        // pointer does nothing.
        for (const QPointer<WebviewWidget>& window : qAsConst(windows))
            delete window.data();
        windows.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WindowHelper::setProgramCloser({});
        FramelessWindow::setProgramCloser({});
        SystemUtil::setRestartAction({});
    }

    // Called from both SetUp and TearDown, so every test starts and ends unlocked and awake, with
    // the keyboard hook off. Otherwise the flags would leak into the next test's window info.
    static void resetShellState()
    {
        setAppLocked(false);
        setSystemLocked(false);
        setSystemSlept(false);
        // A temporary hook object is enough here, because the tests read the installed state
        // through the static hookInstalled().
        WindowsKeyboardHook().setHookEnabled(false);
    }

    // A page of the app shown normal in its page window, with "SystemUtil" registered through the
    // bridge as `su` and its two window signals recorded in `changes` and `closes`.
    CWebEngine* openPage(const QString& name)
    {
        auto* view = new CWebEngine();
        view->setPageName(name);
        registerPage(name, view);
        auto* window = new WebviewWidget(name);
        windows << window;
        window->init(640, 480);
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void,
        // and this one returns the view.
        EXPECT_TRUE(loadAndWait(view, QString::fromStdString(server->baseUrl()) + "/page.html"));
        // Waits until the page script reports its bridge connected, so the module request below
        // has a channel to go through.
        EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
        showNormalOnAFreshNativeWindow(window);
        // Later state and activation changes need a mapped, exposed window to act on.
        EXPECT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        // Resolves true only once the module has arrived and all four signals are connected.
        // onRecvMsg is stored as "from>msg" and onGetMd5 as "md5 <digest>", both in messages.
        const QVariant registered = evaluateAsync(
            view->page(), "tarn.module('SystemUtil').then(function (m) {"
                          " window.su = m; window.changes = []; window.closes = [];"
                          " m.onWindowChange.connect(function (info) { changes.push(info); });"
                          " m.onWindowClose.connect(function (name) { closes.push(name); });"
                          " window.messages = [];"
                          " m.onRecvMsg.connect(function (from, msg) { messages.push(from + '>' + msg); });"
                          " m.onGetMd5.connect(function (path, md5) { messages.push('md5 ' + md5); });"
                          " return true; })");
        EXPECT_EQ(registered, QVariant(true));
        return view;
    }

    // The answer of a slot called by the page's JavaScript.
    static QVariant call(CWebEngine* view, const QString& slot, const QString& arguments = QString())
    {
        // The promise's resolver r is passed as the slot's last argument, so the promise settles
        // with the slot's answer. For example, call(view, "changeSize", "500, 400") evaluates
        // su.changeSize(500, 400, r). With no arguments it evaluates su.getPageName(r).
        const QString leading = arguments.isEmpty() ? QString() : arguments + QStringLiteral(", ");
        return evaluateAsync(view->page(), QStringLiteral("new Promise(function (r) { su.%1(%2r); })").arg(slot, leading));
    }

    // Calls a slot without waiting for its answer: a page whose view goes gets none.
    static void post(CWebEngine* view, const QString& slot)
    {
        // No callback is passed, so nothing waits for an answer. The trailing 0 makes the
        // evaluation yield a plain number rather than the slot call's return value.
        evaluate(view->page(), QStringLiteral("su.%1(); 0").arg(slot));
    }

    // What the page received so far on `list` ("changes", "closes" or "messages").
    static QStringList received(CWebEngine* view, const char* list)
    {
        // slice() copies the array at this moment. changes holds JSON texts of window info, closes
        // holds page names, and messages holds the texts set up in openPage.
        return evaluate(view->page(), QStringLiteral("%1.slice()").arg(QLatin1String(list))).toStringList();
    }

    // Returns the last list read even when the wait gives up. Callers then compare its size
    // exactly, catching both too few notices and extras that had already arrived.
    static QStringList receivedAtLeast(CWebEngine* view, const char* list, int count)
    {
        QStringList texts;
        waitUntil([&] {
            texts = received(view, list);
            return texts.size() >= count;
        });
        return texts;
    }

    // Gives nullptr when the view's top-level window is not a WebviewWidget.
    static WebviewWidget* windowOf(CWebEngine* view) { return qobject_cast<WebviewWidget*>(view->window()); }

    // Created in SetUpTestSuite and shared by every test of the suite.
    static LoopbackServer* server;
    int programCloses = 0;
    int systemCloses = 0;
    int restarts = 0;
    // QPointer entries, so TearDown skips windows already destroyed with their page.
    QList<QPointer<WebviewWidget>> windows;
};

LoopbackServer* SystemUtilTest::server = nullptr;

// A null active window deactivates the window. The result of the 5000 ms wait is ignored, so a
// window that never reaches the state shows up in the next expectation instead.
void makeActive(QWidget* window, bool active)
{
    QApplication::setActiveWindow(active ? window : nullptr);
    waitUntil([&] { return window->isActiveWindow() == active; }, 5000);
}

} // namespace

TEST_F(SystemUtilTest, EachPageGetsItsOwnModuleThatKnowsItsNames)
{
    EXPECT_TRUE(ostrel_lumio::RegisterFactory::instance()->hasCreator("SystemUtil"));
    CWebEngine* first = openPage("namesFirst");
    CWebEngine* second = openPage("namesSecond");
    for (CWebEngine* view : {first, second}) {
        EXPECT_EQ(call(view, "getJsObjName").toString(), "SystemUtil");
        EXPECT_EQ(call(view, "getPageName").toString(), view->getPageName());
        EXPECT_NE(qobject_cast<SystemUtil*>(getModule(view->getPageName(), "SystemUtil")), nullptr);
    }
    // Each page gets its own SystemUtil instance, not one shared object.
    EXPECT_NE(getModule("namesFirst", "SystemUtil"), getModule("namesSecond", "SystemUtil"));
}

TEST_F(SystemUtilTest, WindowInfoIsStyledJsonWithItsMembersInKeyOrder)
{
    CWebEngine* view = openPage("info");
    QWidget* window = view->window();
    struct Case {
        const char* name;
        Qt::WindowStates state;
        bool active;
        bool appLocked;
        bool systemLocked;
        bool systemSlept;
        const char* golden;
    };
    // The golden texts fix the whole text: key order, three-space indent, " : " separators and the
    // final newline. In the last case both minimised and maximised are set, and the answer reports
    // "min".
    const std::vector<Case> cases = {
        {"normal active", Qt::WindowNoState, true, false, false, false,
         "{\n   \"active\" : true,\n   \"appLockScreen\" : false,\n   \"state\" : \"normal\",\n"
         "   \"systemLockScreen\" : false,\n   \"systemSleep\" : false\n}\n"},
        {"maximised, app locked", Qt::WindowMaximized, false, true, false, false,
         "{\n   \"active\" : false,\n   \"appLockScreen\" : true,\n   \"state\" : \"max\",\n"
         "   \"systemLockScreen\" : false,\n   \"systemSleep\" : false\n}\n"},
        {"full screen, session locked, asleep", Qt::WindowFullScreen, false, false, true, true,
         "{\n   \"active\" : false,\n   \"appLockScreen\" : false,\n   \"state\" : \"full\",\n"
         "   \"systemLockScreen\" : true,\n   \"systemSleep\" : true\n}\n"},
        {"minimised over maximised", Qt::WindowMinimized | Qt::WindowMaximized, false, false, false, false,
         "{\n   \"active\" : false,\n   \"appLockScreen\" : false,\n   \"state\" : \"min\",\n"
         "   \"systemLockScreen\" : false,\n   \"systemSleep\" : false\n}\n"},
    };
    // The cases run in order on one window, so each sets every input itself rather than relying on
    // the case before.
    for (const Case& c : cases) {
        window->setWindowState(c.state);
        makeActive(window, c.active);
        setAppLocked(c.appLocked);
        setSystemLocked(c.systemLocked);
        setSystemSlept(c.systemSlept);
        EXPECT_EQ(call(view, "getWindowInfo").toString().toStdString(), c.golden) << c.name;
    }
}

// States are read from the notices, which the slot computes before it returns: without a window
// manager the X server confirms no state, so Qt may later report a window state back as normal.
TEST_F(SystemUtilTest, WindowChangingSlotsAnnounceTheNewStateAndTheOthersStaySilent)
{
    CWebEngine* view = openPage("notices");
    WebviewWidget* window = windowOf(view);
    struct Case {
        const char* slot;
        const char* arguments;
        const char* announcedState; // nullptr: the slot announces nothing
    };
    // Rows run in order on one window, each from the state the row before left. The first
    // maxNormalWindow maximises the normal window, and the second restores it. Rows with nullptr
    // must add no notice of their own.
    const std::vector<Case> cases = {
        {"maxNormalWindow", "", "max"},
        {"maxNormalWindow", "", "normal"},
        {"showMax", "", "max"},
        {"showNormal", "", "normal"},
        {"showFull", "", "full"},
        {"showNormal", "", "normal"},
        {"changeSize", "500, 400", "normal"},
        {"lockScreen", "false", "normal"},
        {"showTopmost", "false", nullptr},
        {"setWindowTitle", "'课堂'", nullptr},
        {"setBMove", "false", nullptr},
        {"showInTaskManager", "true, 'normal'", nullptr},
        {"showWindowButton", "'[\"max\"]'", nullptr},
        {"hideWindowButton", "'[\"max\"]'", nullptr},
        {"enableWindowButton", "'[\"all\"]'", nullptr},
        {"disableWindowButton", "'[\"all\"]'", nullptr},
        {"showMessageBox", "'消息'", nullptr},
        {"getWindowInfo", "", nullptr},
        {"setBMove", "true", nullptr},
        {"minWindow", "", "min"},
        {"showNormal", "", "normal"},
        {"showMin", "", "min"},
        {"show", "", "min"},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.slot) + "(" + c.arguments + ")";
        const int before = received(view, "changes").size();
        const QVariant answer = call(view, c.slot, QString::fromUtf8(c.arguments));
        // maxNormalWindow answers true when it maximised: true in the first row, false in the
        // second.
        if (QLatin1String(c.slot) == QLatin1String("maxNormalWindow")) {
            EXPECT_EQ(answer.toBool(), QLatin1String(c.announcedState) == QLatin1String("max")) << label;
        }
        // Signals arrive in order: a silent slot followed by one that announces shows one notice.
        if (!c.announcedState)
            call(view, "show");
        const QStringList changes = receivedAtLeast(view, "changes", before + 1);
        // Exactly one more notice: a slot that announced twice fails here.
        ASSERT_EQ(changes.size(), before + 1) << label;
        if (c.announcedState) {
            EXPECT_EQ(parsed(changes.last())["state"].toString(), c.announcedState) << label;
        }
        if (QLatin1String(c.slot) == QLatin1String("changeSize")) {
            // Locked: the toggle answers true, changes nothing and still announces.
            setAppLocked(true);
            EXPECT_TRUE(call(view, "maxNormalWindow").toBool());
            const QStringList locked = receivedAtLeast(view, "changes", before + 2);
            ASSERT_EQ(locked.size(), before + 2);
            EXPECT_TRUE(parsed(locked.last())["appLockScreen"].toBool());
            EXPECT_EQ(parsed(locked.last())["state"].toString(), "normal");
            // Cleared before the next row (lockScreen false), so every later row acts unlocked.
            setAppLocked(false);
        }
    }
    // The lasting effects of the rows: changeSize's size, setWindowTitle's title, and the final
    // setBMove(true).
    EXPECT_EQ(window->size(), QSize(500, 400));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("课堂"));
    EXPECT_TRUE(view->getBMove());
}

// The HomePage's title is also stored for second starts: a title is cut to 1,024 characters, and
// one holding a line break is shown but not stored, so the file keeps one line per key and the
// program survives a 20 MB title (X11 drops its connection on such a title).
TEST_F(SystemUtilTest, HomePageTitlesAreBoundedAndStoredOnlyWithoutLineBreaks)
{
    CWebEngine* home = openPage("HomePage");
    WebviewWidget* window = windowOf(home);
    QFile config(appPath(AppConfigFile));
    struct Case {
        const char* name;
        const char* title; // a JavaScript expression
        QString shown;
        QString stored;
    };
    const std::vector<Case> cases = {
        {"LF", "'x\\n[Config]\\nInjected=1'", "x\n[Config]\nInjected=1", "before"},
        {"CR", "'x\\r[Config]\\rInjected=1'", "x\r[Config]\rInjected=1", "before"},
        {"1,025 characters", "'a'.repeat(1025)", QString(1024, 'a'), QString(1024, 'a')},
        {"20 MB", "'b'.repeat(20 * 1024 * 1024)", QString(1024, 'b'), QString(1024, 'b')},
    };
    for (const Case& c : cases) {
        // The file is rewritten with "before" for every case. "before" therefore survives only
        // when the slot stored nothing. The line-break cases show the title but keep "before".
        // 'a'.repeat(1025) is shown and stored as 1,024 'a's.
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write("[Window]\nHomePageTitle=before\n");
        config.close();

        // The title argument is a JavaScript expression, so the 20 MB string is built in the page
        // and crosses the bridge whole.
        call(home, "setWindowTitle", QString::fromUtf8(c.title));
        EXPECT_EQ(window->windowTitle(), c.shown) << c.name;
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        // The whole file is compared, so an extra line or an injected [Config] section makes the
        // case fail.
        EXPECT_EQ(QString::fromUtf8(config.readAll()), "[Window]\nHomePageTitle=" + c.stored + "\n") << c.name;
        config.close();
    }
    // Still served after the largest title.
    EXPECT_EQ(call(home, "getPageName").toString(), "HomePage");
}

TEST_F(SystemUtilTest, LockScreenHoldsTheWindowAndTheKeyboardUntilUnlocked)
{
    CWebEngine* view = openPage("HomePage");
    WebviewWidget* window = windowOf(view);
    ASSERT_EQ(window->windowMode(), FramelessWindow::NativeMode);
    // Kept to show that changeSize under the lock leaves the window where it was.
    const QRect geometry = window->geometry();

    call(view, "lockScreen", "true");
    EXPECT_TRUE(isAppLocked());
    EXPECT_TRUE(WindowsKeyboardHook::hookInstalled());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isResizeBorderEnabled());
    EXPECT_EQ(window->contentsMargins(), QMargins(1, 1, 1, 1));
    QStringList changes = receivedAtLeast(view, "changes", 1);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(parsed(changes.last())["appLockScreen"].toBool());
    // Locking reports the window as full screen, with appLockScreen set.
    EXPECT_EQ(parsed(changes.last())["state"].toString(), "full");

    // What the lock refuses.
    call(view, "changeSize", "500, 400");
    // Posted without waiting for an answer. Under the lock, only the closer count shows whether
    // the close was refused.
    post(view, "closeWindow");
    call(view, "setBMove", "true");
    EXPECT_EQ(window->geometry(), geometry);
    EXPECT_EQ(programCloses, 0);
    // setBMove(true) under the lock leaves moving off.
    EXPECT_FALSE(view->getBMove());

    call(view, "lockScreen", "false");
    EXPECT_FALSE(isAppLocked());
    EXPECT_FALSE(WindowsKeyboardHook::hookInstalled());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isResizeBorderEnabled());
    EXPECT_EQ(window->contentsMargins(), QMargins(0, 0, 0, 0));
    changes = receivedAtLeast(view, "changes", 3);
    // The refused changeSize still sends a notice, which is why three are expected, not two. After
    // the unlock, the notice reports the window as "max".
    ASSERT_EQ(changes.size(), 3) << "lock, refused changeSize, unlock";
    EXPECT_FALSE(parsed(changes.last())["appLockScreen"].toBool());
    EXPECT_EQ(parsed(changes.last())["state"].toString(), "max");

    // Unlocking an unlocked screen only clears the flag.
    window->showNormal();
    call(view, "lockScreen", "false");
    changes = receivedAtLeast(view, "changes", 4);
    EXPECT_EQ(parsed(changes.last())["state"].toString(), "normal");
    EXPECT_FALSE(isAppLocked());
    EXPECT_FALSE(WindowsKeyboardHook::hookInstalled());
}

TEST_F(SystemUtilTest, CloseWindowEndsTheProgramFromTheHomePageOrTheLastPage)
{
    CWebEngine* home = openPage("HomePage");
    setAppLocked(true);
    post(home, "closeWindow");
    // Answered after the posted closeWindow, so the close has been handled before the count is
    // read.
    call(home, "getDpiScale");
    EXPECT_EQ(programCloses, 0) << "locked";
    setAppLocked(false);
    post(home, "closeWindow");
    EXPECT_TRUE(waitUntil([&] { return programCloses == 1; }));

    // With HomePage still registered, closing this page removes it and hides its window but does
    // not end the program.
    CWebEngine* lesson = openPage("lesson");
    WebviewWidget* lessonWindow = windowOf(lesson);
    post(lesson, "closeWindow");
    EXPECT_TRUE(waitUntil([&] { return getPage("lesson") == nullptr; }));
    EXPECT_FALSE(lessonWindow->isVisible());
    EXPECT_EQ(programCloses, 1) << "another page was left";

    removePage("HomePage");
    // Runs HomePage's deferred deletion, so "last" is the only page when it closes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CWebEngine* last = openPage("last");
    post(last, "closeWindow");
    EXPECT_TRUE(waitUntil([&] { return programCloses == 2; }));
    // Closing the last page ends the program through the closer hook, and the page stays
    // registered.
    EXPECT_EQ(getPage("last"), last);
}

TEST_F(SystemUtilTest, CloseListenerTurnsEveryCloseIntoOnWindowClose)
{
    CWebEngine* view = openPage("listened");
    WebviewWidget* window = windowOf(view);
    call(view, "addWindowCloseListener");

    // With the listener added, a window manager close and a direct close() each only emit
    // onWindowClose. close() answers false, the window stays visible and the system closer is
    // never run.
    sendWindowManagerClose(window->winId());
    EXPECT_EQ(receivedAtLeast(view, "closes", 1), QStringList({"listened"}));
    EXPECT_FALSE(window->close());
    EXPECT_EQ(receivedAtLeast(view, "closes", 2), QStringList({"listened", "listened"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(systemCloses, 0);

    call(view, "removeWindowCloseListener");
    sendWindowManagerClose(window->winId());
    EXPECT_TRUE(waitUntil([&] { return systemCloses == 1; }));
    // Once the listener is removed, close() is accepted and hides the window.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // A round trip, so that any late onWindowClose would have arrived before the count of two is
    // checked.
    call(view, "getDpiScale");
    EXPECT_EQ(received(view, "closes").size(), 2);
}

TEST_F(SystemUtilTest, ClosedPageWhoseListenerKeptItsWindowIsRemovedAndTheWindowSurvives)
{
    // HomePage is opened so that "kept" is not the last page, and its close does not end the
    // program.
    openPage("HomePage");
    CWebEngine* view = openPage("kept");
    WebviewWidget* window = windowOf(view);
    // QPointer, so the test can see the module deleted with its page.
    QPointer<SystemUtil> module = qobject_cast<SystemUtil*>(getModule("kept", "SystemUtil"));
    ASSERT_NE(module, nullptr);
    QStringList closes;
    QObject::connect(module.data(), &SystemUtil::onWindowClose, [&closes](const QString& page) { closes << page; });
    call(view, "addWindowCloseListener");

    post(view, "closeWindow");
    ASSERT_TRUE(waitUntil([&] { return getPage("kept") == nullptr; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(closes, QStringList({"kept"}));
    // The module is gone after the deferred deletions, and the window has dropped its view but is
    // still shown.
    EXPECT_TRUE(module.isNull());
    EXPECT_EQ(window->webEngine(), nullptr);
    EXPECT_TRUE(window->isVisible());

    // The window outlives its page: resizing and closing it reach nothing that is gone.
    window->resize(700, 500);
    window->showMaximized();
    window->showNormal();
    // changeSize addressed to a page that is gone changes nothing: the window returns to the
    // 700x500 it was given.
    WindowHelper::changeSize("kept", 300, 200);
    EXPECT_TRUE(waitUntil([&] { return window->size() == QSize(700, 500); }));
    sendWindowManagerClose(window->winId());
    // The listener left with its module, so a window manager close reaches the system closer
    // again.
    EXPECT_TRUE(waitUntil([&] { return systemCloses == 1; })) << "the dead listener was taken back";
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SystemUtilTest, WindowActivityReachesThePageOncePerChange)
{
    CWebEngine* view = openPage("active");
    QWidget* window = view->window();
    makeActive(window, false);
    call(view, "addWindowActiveListener");
    // Added twice on purpose: each activation must still produce one notice, not two.
    call(view, "addWindowActiveListener");
    const int before = received(view, "changes").size();

    makeActive(window, true);
    QStringList changes = receivedAtLeast(view, "changes", before + 1);
    call(view, "show");
    changes = receivedAtLeast(view, "changes", before + 2);
    ASSERT_EQ(changes.size(), before + 2) << "one notice for the activation, one for show";
    // The notice at index before is the activation's; the one at before + 1 is show's.
    EXPECT_TRUE(parsed(changes.at(before))["active"].toBool());

    makeActive(window, false);
    changes = receivedAtLeast(view, "changes", before + 3);
    EXPECT_FALSE(parsed(changes.at(before + 2))["active"].toBool());
}

TEST_F(SystemUtilTest, SystemEventsReachThePageOncePerEventWithTheirName)
{
    CWebEngine* view = openPage("events");
    call(view, "addSystemEventListener");
    // A second add must not double the notices: each event gives one, and show adds the second.
    call(view, "addSystemEventListener");

    for (const char* event : {"screenLock", "awake"}) {
        const int before = received(view, "changes").size();
        NativeEventFilter::notifyListeners(QLatin1String(event));
        call(view, "show");
        const QStringList changes = receivedAtLeast(view, "changes", before + 2);
        ASSERT_EQ(changes.size(), before + 2) << event;
        const QJsonObject notice = parsed(changes.at(before));
        // QJsonObject::keys() lists keys sorted, so this checks which members the notice has,
        // eventType among them.
        EXPECT_EQ(notice.keys(), QStringList({"active", "appLockScreen", "eventType", "state", "systemLockScreen",
                                              "systemSleep"}))
            << event;
        EXPECT_EQ(notice["eventType"].toString(), QLatin1String(event));
    }

    // A page that went takes its listener with it.
    removePage("events");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The removed page's module is deleted, so this notify must reach no listener of it. The test
    // checks this by not crashing.
    NativeEventFilter::notifyListeners(QStringLiteral("screenUnlock"));
}

TEST_F(SystemUtilTest, ButtonListsFixOrFreeTheSizeOnlyWhenTheyAreJsonArrays)
{
    CWebEngine* view = openPage("buttons");
    WebviewWidget* window = windowOf(view);
    const QSize size = window->size();
    struct Case {
        const char* slot;
        const char* list;
        bool fixed;
    };
    // Rows run in order on one window. A row whose list is not a JSON array changes nothing and
    // keeps the previous row's result. For example, enable "max" after disable ["max"] still
    // leaves the size fixed.
    const std::vector<Case> cases = {
        {"disableWindowButton", "[\"all\"]", false},
        {"disableWindowButton", "max", false},
        {"disableWindowButton", "\"max\"", false},
        {"disableWindowButton", "{\"0\": \"max\"}", false},
        {"disableWindowButton", "", false},
        {"disableWindowButton", "[1, \"max\"]", true},
        {"disableWindowButton", "[\"max\"]", true},
        {"enableWindowButton", "max", true},
        {"enableWindowButton", "[\"min\"]", true},
        {"showWindowButton", "[\"max\", \"all\"]", true},
        {"hideWindowButton", "[\"max\", \"all\"]", true},
        {"enableWindowButton", "[\"all\"]", false},
        {"disableWindowButton", "[\"max\"]", true},
        {"enableWindowButton", "[null, \"max\"]", false},
    };
    for (const Case& c : cases) {
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(c.slot), QLatin1String(c.list));
        // Quotes are escaped so the list reaches the slot as one JavaScript string. ["max"]
        // becomes "[\"max\"]".
        const QString list = QString(QLatin1String(c.list)).replace(QLatin1String("\""), QLatin1String("\\\""));
        call(view, c.slot, QStringLiteral("\"%1\"").arg(list));
        if (c.fixed) {
            EXPECT_EQ(window->minimumSize(), size) << label.toStdString();
            EXPECT_EQ(window->maximumSize(), size) << label.toStdString();
        } else {
            EXPECT_NE(window->minimumSize(), window->maximumSize()) << label.toStdString();
        }
    }
    // The limits of a freed window after the last row, which freed it.
    EXPECT_EQ(window->minimumSize(), QSize(10, 10));
    EXPECT_EQ(window->maximumSize(), QSize(99999, 99999));
}

TEST_F(SystemUtilTest, SwitchDpiScalingRestartsOnlyWhenTheStoredChoiceChanges)
{
    CWebEngine* view = openPage("dpi");
    const QString shared = appPath(SharedConfigFile);
    // The stored choice is cleared first, so the first row starts from a missing value.
    Settings(shared).setValue("Config", "EnableDpiScaling", "");
    struct Case {
        bool isOpen;
        const char* stored;
        int restarts;
    };
    // A missing choice counts as on.
    const std::vector<Case> cases = {{true, "1", 0}, {true, "1", 0}, {false, "0", 1}, {false, "0", 1}, {true, "1", 2}};
    // Trace: true over the missing choice stores "1", which is on already, so no restart. The
    // first false stores "0" and restarts once. The second false changes nothing. true then
    // restarts a second time.
    for (const Case& c : cases) {
        call(view, "switchDpiScaling", c.isOpen ? "true" : "false");
        EXPECT_EQ(Settings(shared).value("Config", "EnableDpiScaling"), QLatin1String(c.stored));
        EXPECT_EQ(restarts, c.restarts);
    }
    call(view, "restart");
    // restart always runs the restart action, with no stored choice involved.
    EXPECT_EQ(restarts, 3);
}

TEST_F(SystemUtilTest, ScreenAnswersDescribeTheScreenOfThePagesWindow)
{
    CWebEngine* view = openPage("screen");
    const QString shared = appPath(SharedConfigFile);
    Settings(shared).setValue("SystemInfo", "ScreenInfo", "1280*800 1,");
    Settings(shared).setValue("SystemInfo", "ScreenCount", "1");
    // The answers are read from the stored ScreenInfo and ScreenCount just set: width 1280, height
    // 800, scale 1.0.
    EXPECT_EQ(call(view, "getAvailableGeometry").toString().toStdString(),
              "{\n   \"height\" : 800,\n   \"width\" : 1280\n}\n");
    EXPECT_DOUBLE_EQ(call(view, "getDpiScale").toDouble(), 1.0);
    // Cleared, so later tests do not read this screen info.
    Settings(shared).setValue("SystemInfo", "ScreenInfo", "");
    Settings(shared).setValue("SystemInfo", "ScreenCount", "");
}

TEST_F(SystemUtilTest, OnceTheCrashCallbackStartsThePageIsServedNothing)
{
    CWebEngine* view = openPage("crashed");
    QWidget* window = view->window();
    window->setWindowTitle("before");
    const QString shared = appPath(SharedConfigFile);
    Settings(shared).setValue("Config", "EnableDpiScaling", "1");
    setCrashCallbackStarted(true);

    // `c` is the page's connection (bridge and channel), `su` its SystemUtil; nullptr: no answer.
    struct Case {
        const char* call;
        const char* answer;
    };
    // c is the connection resolved by tarn.ready, so bridge calls and su calls go through the same
    // path while the crash flag is set.
    const std::vector<Case> cases = {
        {"c.bridge.CallNativeFunc('a', 'b', 'c', r)", "\"\""},
        {"c.bridge.RegistModule('AnyModule', r)", "-1"},
        {"c.bridge.SetWebPageName('renamed', r)", nullptr},
        {"c.bridge.GetWebPageName(r)", "\"\""},
        {"c.bridge.CreateNewPage('{\"name\":\"other\",\"url\":\"qrc:/x.html\"}', r)", "false"},
        {"c.bridge.ClosePage('crashed', r)", "false"},
        {"su.getWindowInfo(r)", "\"\""},
        {"su.maxNormalWindow(r)", "false"},
        {"su.getDpiScale(r)", "0"},
        {"su.getAvailableGeometry(r)", "\"\""},
        {"su.getPageName(r)", "\"\""},
        {"su.setWindowTitle('after', r)", nullptr},
        {"su.showMin(r)", nullptr},
        {"su.switchDpiScaling(false, r)", nullptr},
        {"su.restart(r)", nullptr},
        {"su.closeWindow(r)", nullptr},
        {"su.getShellVersion(r)", "\"\""},
        {"su.getCustomData('Crash', 'CrashInfo', r)", "\"\""},
        {"su.setCustomData('a', 'b', 'c', r)", "false"},
        {"su.clearCrashInfo(r)", "false"},
        {"su.updateRcc('/nonexistent.rcc', r)", "false"},
        {"su.loadRcc('/nonexistent.rcc', r)", "false"},
        {"su.sendPageMessage('crashed', 'x', r)", "false"},
        {"su.simulateDevice('Android', r)", "\"\""},
        {"su.getSystemType(r)", "\"\""},
        {"su.getAppBit(r)", "0"},
        {"su.deleteLocalFile('/nonexistent/file.txt', r)", "false"},
        {"su.clearCache(r)", "false"},
        {"su.grabWindow(false, 0, r)", "\"\""},
        {"su.selectScreenShotDir('DESKTOP', r)", "\"\""},
        {"su.getScreenShotDir(r)", "\"\""},
        {"su.getCacheSize(r)", "0"},
        {"su.downloadFile('http://127.0.0.1:9/x.txt', '', false, 'u', r)", nullptr},
        {"su.manualCrash(r)", nullptr},
        {"su.getMd5('/etc/hostname', r)", nullptr},
        {"su.getClipboard(r)", nullptr},
        {"su.setVolumeLevel(50, r)", "false"},
        {"su.getVolumeLevel(r)", "0"},
        {"su.setInterval('crashed.timer', 0, r)", nullptr},
        {"su.clearTimerTask('crashed.timer', r)", "false"},
        {"su.getTimerSecond('crashed.timer', r)", "0"},
        {"su.executeExe('/bin/true', r)", nullptr},
        {"su.openUrl('https://example.com/', r)", nullptr},
    };
    for (const Case& c : cases) {
        // JSON.stringify wrapped in String() turns any settled answer, undefined included, into
        // text. 0 and "" and false can then be compared as written.
        const QVariant answer = evaluateAsync(
            view->page(), QStringLiteral("tarn.ready.then(function (c) { return new Promise(function (r) { %1; }); })"
                                         ".then(function (v) { return String(JSON.stringify(v)); })")
                              .arg(QLatin1String(c.call)));
        ASSERT_TRUE(answer.isValid()) << c.call;
        // Only rows with an expected text are compared. The effects asserted after the loop cover
        // the rest: title, settings, restarts, closes, notices, messages, modules and the timer.
        if (c.answer) {
            EXPECT_EQ(answer.toString().toStdString(), c.answer) << c.call;
        }
    }
    EXPECT_EQ(window->windowTitle(), "before");
    EXPECT_EQ(Settings(shared).value("Config", "EnableDpiScaling"), "1");
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(programCloses, 0);
    EXPECT_TRUE(received(view, "changes").isEmpty());
    EXPECT_TRUE(received(view, "messages").isEmpty());
    EXPECT_EQ(getModule("crashed", "AnyModule"), nullptr);
    // setInterval under the crash flag registered no task, so there is nothing to remove.
    EXPECT_FALSE(TimerUtils::removeTask("crashed.timer"));

    setCrashCallbackStarted(false);
    // Still "crashed": the SetWebPageName('renamed') row changed nothing.
    EXPECT_EQ(view->getBridge()->GetWebPageName(), "crashed");
    EXPECT_EQ(call(view, "getPageName").toString(), "crashed");
}

// The receiver gets the message before the sender gets its answer; a page may write to itself.
TEST_F(SystemUtilTest, PageMessagesReachOnlyAPageWithTheModuleBeforeTheSenderIsAnswered)
{
    CWebEngine* sender = openPage("sender");
    CWebEngine* receiver = openPage("receiver");
    // A page registered without a window or a SystemUtil module, so a message to it has no one to
    // receive it.
    auto* bare = new CWebEngine();
    registerPage("bare", bare);
    struct Case {
        const char* target;
        const char* msg; // a JavaScript expression
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"nobody", "'lost'", false},
        {"bare", "'no module'", false},
        {"", "'no name'", false},
        {"receiver", "'第一条 %s'", true},
        {"receiver", "JSON.stringify({a: [1, '\\n']})", true},
        {"sender", "'to myself'", true},
    };
    for (const Case& c : cases) {
        // Resolves with the answer and with how many messages the sender itself received before
        // that answer. Only the row sending to "sender" may count 1.
        const QVariant order = evaluateAsync(
            sender->page(), QStringLiteral("new Promise(function (r) { var before = messages.length;"
                                           " su.sendPageMessage('%1', %2, function (answer) {"
                                           " r([answer, messages.length - before]); }); })")
                                .arg(QString::fromUtf8(c.target), QString::fromUtf8(c.msg)));
        const QVariantList answer = order.toList();
        ASSERT_EQ(answer.size(), 2) << c.target;
        EXPECT_EQ(answer.at(0).toBool(), c.delivered) << c.target;
        // Sent to itself: onRecvMsg arrived before the answer.
        EXPECT_EQ(answer.at(1).toInt(), QLatin1String(c.target) == QLatin1String("sender") ? 1 : 0) << c.target;
    }
    // Delivered in order and unchanged: the "%s" stays literal, and the JSON text keeps its
    // escaped line break.
    EXPECT_EQ(receivedAtLeast(receiver, "messages", 2),
              QStringList({QStringLiteral("sender>第一条 %s"), QStringLiteral("sender>{\"a\":[1,\"\\n\"]}")}));
    EXPECT_EQ(received(sender, "messages"), QStringList({"sender>to myself"}));
    // simulateDevice with an empty name answers the text "false".
    EXPECT_EQ(call(receiver, "simulateDevice", "''").toString(), "false");
}
