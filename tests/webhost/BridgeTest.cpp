/*
 * Tests the web host's JavaScript bridge end to end. Each test loads a page from a local loopback
 * server into a registered CWebEngine view and waits for the page's SDK to connect. It then calls
 * bridge methods either from the page's script or directly on an ostrel_lumio::bridge object. The
 * tests cover native calls and page names, per-page module registration through RegisterFactory
 * and the EchoModule defined here, refusal of a page from a second, foreign server, and how
 * CreateNewPage and ClosePage open, size, reuse and hide WebviewWidget windows under the HomePage
 * window. Both servers start once per suite; SetUp adds the app server's origin, and TearDown
 * closes the listed pages and the home window.
 */
#include "WebHostFixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "webhost/AppOrigins.h"
#include "webhost/Bridge.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"
#include "webhost/WebviewWidget.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;

namespace {

// The smallest module: one slot that says which page it belongs to.
class EchoModule : public ModuleBase, public IRegisterable {
    Q_OBJECT
public:
    // Counts live instances in alive, so tests can see how many modules were created and whether
    // they were destroyed.
    EchoModule()
    {
        // The name that the factory creator and the page's tarn.module call use below.
        setJsObjName(QStringLiteral("EchoModule"));
        ++alive;
    }
    ~EchoModule() override { --alive; }
    // Both overrides forward to ModuleBase's implementation.
    QString getJsObjName() override { return ModuleBase::getJsObjName(); }
    QString getPageName() override { return ModuleBase::getPageName(); }

    static int alive;

public slots:
    // Prefixes the page name so an answer shows which page's instance ran, e.g. echo('hi') on
    // modulesFirst gives modulesFirst:hi.
    QString echo(QString text) { return getPageName() + QLatin1Char(':') + text; }
};

int EchoModule::alive = 0;

int echoModulesAlive()
{
    return EchoModule::alive;
}

// Counts the application's live widgets of type T; qobject_cast yields null for every other type.
template <typename T> int widgetsOf()
{
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        count += qobject_cast<T*>(widget) ? 1 : 0;
    return count;
}

class BridgeTest : public testing::Test {
protected:
    // Runs once for the suite. Both servers serve the same SDK page at /page.html, so they differ
    // only in origin, and the EchoModule creator is registered for every test.
    static void SetUpTestSuite()
    {
        ASSERT_NE(webApplication(), nullptr);
        appServer = new LoopbackServer;
        foreignServer = new LoopbackServer;
        for (LoopbackServer* server : {appServer, foreignServer}) {
            ASSERT_TRUE(server->isRunning());
            server->route("GET", "/page.html", htmlRoute(sdkPage("page")));
        }
        RegisterFactory::instance()->addCreator(QStringLiteral("EchoModule"), [] { return new EchoModule(); });
    }

    // Only the app server's origin is added, never the foreign one.
    void SetUp() override { addAppOrigin(QString::fromStdString(appServer->baseUrl())); }

    void TearDown() override
    {
        // Closes the views named in pages, then deletes the home window. Through the QPointer this
        // does nothing when no window was opened or Qt already destroyed it.
        closePages(pages);
        delete homeWindow.data();
    }

    // A registered view named `name` (unique to this run) showing a page of `server` with the SDK up.
    CWebEngine* openPage(const QString& name, LoopbackServer* server = appServer)
    {
        CWebEngine* view = newRegisteredView(name, pages);
        EXPECT_TRUE(loadAndWait(view, QString::fromStdString(server->baseUrl()) + "/page.html"));
        // A finished load is not enough: the test waits until the page's script reports the
        // channel as connected.
        EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
        return view;
    }

    // A call on the page's bridge from the page's JavaScript.
    static QVariant callBridge(CWebEngine* view, const QString& call)
    {
        // Wraps the call in a promise whose resolver r is passed as the bridge method's last
        // argument, written e.g. GetWebPageName(r). evaluateAsync yields whatever r receives.
        return evaluateAsync(view->page(),
                             QStringLiteral("tarn.ready.then(function (c) { return new Promise(function (r) {"
                                            " c.bridge.%1; }); })")
                                 .arg(call));
    }

    // Puts the HomePage view into a window, as start-up does.
    void openHomeWindow()
    {
        // Parent for the windows that CreateNewPage opens.
        homeWindow = new QWidget;
        auto* layout = new QVBoxLayout(homeWindow);
        layout->addWidget(openPage(QStringLiteral("HomePage")));
        homeWindow->resize(640, 480);
        homeWindow->show();
    }

    static QString newPageConfig(const QString& name, const QString& url, const QString& title = QString())
    {
        // The multi-argument arg fills %1 to %3 in one pass, so a % in the name or url is not read
        // as another placeholder.
        return QStringLiteral("{\"name\":\"%1\",\"url\":\"%2\",\"title\":\"%3\",\"width\":500,\"height\":400}")
            .arg(name, url, title);
    }

    // A text as a JavaScript string literal.
    static QString quotedForScript(const QString& text)
    {
        // Serialises a one-element JSON array and strips the brackets, leaving a quoted and
        // escaped string literal: a"b becomes "a\"b".
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }

    static QString pageAddress() { return QString::fromStdString(appServer->baseUrl()) + "/page.html"; }

    static LoopbackServer* appServer;
    static LoopbackServer* foreignServer;
    QStringList pages;
    QPointer<QWidget> homeWindow;
};

LoopbackServer* BridgeTest::appServer = nullptr;
LoopbackServer* BridgeTest::foreignServer = nullptr;

TEST_F(BridgeTest, AnswersNativeCallsAndNamesFromThePage)
{
    CWebEngine* view = openPage("bridgeNames");
    // The triples include empty strings and non-ASCII text with an escaped NUL; every one must
    // answer OK.
    for (const char* arguments : {"'a', 'b', 'c'", "'', '', ''", "'打开', '\\u0000', 'x'"})
        EXPECT_EQ(callBridge(view, QStringLiteral("CallNativeFunc(%1, r)").arg(arguments)).toString(), "OK") << arguments;

    EXPECT_EQ(callBridge(view, "GetWebPageName(r)").toString(), "bridgeNames");
    // The r(0) only settles the promise; SetWebPageName's own result is not used.
    callBridge(view, "SetWebPageName('renamed'); r(0)");
    EXPECT_EQ(callBridge(view, "GetWebPageName(r)").toString(), "renamed");
    // Only the bridge takes the new name.
    EXPECT_EQ(view->getPageName(), "bridgeNames");
    // The registry still finds the view by its first name and has nothing under the new one.
    EXPECT_EQ(getPage("bridgeNames"), view);
    EXPECT_EQ(getPage("renamed"), nullptr);
}

TEST_F(BridgeTest, RegistModuleGivesEachPageOneModuleOfAName)
{
    CWebEngine* first = openPage("modulesFirst");
    CWebEngine* second = openPage("modulesSecond");

    EXPECT_EQ(callBridge(first, "RegistModule('EchoModule', r)").toInt(), 0);
    // A second registration of the same name on the same page answers 1 and creates no instance;
    // the count across both pages stays at two.
    EXPECT_EQ(callBridge(first, "RegistModule('EchoModule', r)").toInt(), 1);
    EXPECT_EQ(callBridge(second, "RegistModule('EchoModule', r)").toInt(), 0);
    EXPECT_EQ(echoModulesAlive(), 2);
    ModuleBase* module = getModule("modulesFirst", "EchoModule");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getPageName(), "modulesFirst");
    EXPECT_EQ(module->getJsObjName(), "EchoModule");
    EXPECT_NE(getModule("modulesSecond", "EchoModule"), module);

    // The SDK hands the page the module registered after the channel started.
    for (CWebEngine* view : {first, second}) {
        const QVariant answer = evaluateAsync(
            view->page(), "tarn.module('EchoModule').then(function (m) {"
                          " return new Promise(function (r) { m.echo('hi', r); }); })");
        EXPECT_EQ(answer.toString(), view->getPageName() + ":hi");
    }
    // Reaching the modules through tarn.module creates no more instances.
    EXPECT_EQ(echoModulesAlive(), 2);

    // Lookup is case-sensitive: echomodule is unknown like Nope and the empty name, and each
    // answers -1 without creating anything.
    for (const char* unknown : {"Nope", "echomodule", ""})
        EXPECT_EQ(callBridge(first, QStringLiteral("RegistModule('%1', r)").arg(unknown)).toInt(), -1) << unknown;
    EXPECT_TRUE(evaluateAsync(first->page(), "tarn.module('Nope')").toString().startsWith("rejected:"));
    EXPECT_EQ(echoModulesAlive(), 2);
}

TEST_F(BridgeTest, RegistModuleRefusesForeignPagesAndNamesWithoutAView)
{
    // A foreign document has no channel at all; its view's bridge refuses native callers too.
    auto* foreign = new CWebEngine();
    foreign->setPageName("foreignPage");
    registerPage("foreignPage", foreign);
    pages << "foreignPage";
    ASSERT_TRUE(loadAndWait(foreign, QString::fromStdString(foreignServer->baseUrl()) + "/page.html"));
    // Called natively on the foreign view's bridge, it answers -1 and no module appears under that
    // page.
    EXPECT_EQ(foreign->getBridge()->RegistModule("EchoModule"), -1);
    EXPECT_EQ(getModule("foreignPage", "EchoModule"), nullptr);

    CWebEngine* renamed = openPage("renamingPage");
    // With the bridge renamed to a name no view is registered under, RegistModule answers -1 and
    // nothing is created under the new name.
    callBridge(renamed, "SetWebPageName('noSuchView'); r(0)");
    EXPECT_EQ(callBridge(renamed, "RegistModule('EchoModule', r)").toInt(), -1);
    EXPECT_EQ(getModule("noSuchView", "EchoModule"), nullptr);
    EXPECT_EQ(echoModulesAlive(), 0);
    // The page is still served afterwards.
    EXPECT_EQ(callBridge(renamed, "CallNativeFunc('', '', '', r)").toString(), "OK");
}

TEST_F(BridgeTest, CreateNewPageRefusesBadRequestsAndCreatesNothing)
{
    const QString valid = newPageConfig("refusedPage", pageAddress());
    const int pagesBefore = getAllPages().size();
    const int viewsBefore = widgetsOf<CWebEngine>();
    const int windowsBefore = widgetsOf<WebviewWidget>();
    // A bridge belonging to no page, called natively.
    ostrel_lumio::bridge bridge;

    ASSERT_EQ(getPage("HomePage"), nullptr);
    // Refused first while no HomePage view is registered, then while one exists without a window.
    EXPECT_FALSE(bridge.CreateNewPage(valid)) << "no HomePage";
    auto* home = new CWebEngine();
    registerPage("HomePage", home);
    pages << "HomePage";
    EXPECT_FALSE(bridge.CreateNewPage(valid)) << "a HomePage without window";
    removePage("HomePage");
    // Sending the posted DeferredDelete events destroys any object scheduled with deleteLater
    // before the widgets are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    openHomeWindow();
    // Refused configs: text that is not a JSON object, a missing or empty name, javascript and
    // data URLs (including a leading space and mixed case), and the HomePage name itself.
    const std::vector<QString> refused = {
        "not json",
        "",
        "[1, 2]",
        "null",
        "\"text\"",
        QStringLiteral("{\"url\":\"%1\"}").arg(pageAddress()),
        newPageConfig("", pageAddress()),
        newPageConfig("refusedPage", "javascript:alert(1)"),
        newPageConfig("refusedPage", " JavaScript:alert(1)"),
        newPageConfig("refusedPage", "data:text/html,<p>x</p>"),
        newPageConfig("HomePage", pageAddress()),
    };
    const int withHome = getAllPages().size();
    for (const QString& config : refused)
        EXPECT_FALSE(bridge.CreateNewPage(config)) << config.toStdString();
    // Exactly one page and one view were added, both from openHomeWindow, and no WebviewWidget was
    // created.
    EXPECT_EQ(getAllPages().size(), withHome);
    EXPECT_EQ(getAllPages().size(), pagesBefore + 1);
    EXPECT_EQ(widgetsOf<CWebEngine>(), viewsBefore + 1) << "only the HomePage view";
    EXPECT_EQ(widgetsOf<WebviewWidget>(), windowsBefore);
}

TEST_F(BridgeTest, CreateNewPageOpensAWindowUnderTheHomePage)
{
    openHomeWindow();
    CWebEngine* home = getPage("HomePage");
    pages << "newPage";

    // The config object literal is turned into text with JSON.stringify in the HomePage's own
    // script.
    const QVariant created = callBridge(
        home, QStringLiteral("CreateNewPage(JSON.stringify(%1), r)").arg(newPageConfig("newPage", pageAddress(), "New title")));
    ASSERT_TRUE(created.toBool());
    CWebEngine* view = getPage("newPage");
    ASSERT_NE(view, nullptr);
    // The view's top-level window must be a WebviewWidget whose parent is the home window, titled
    // from the config.
    auto* window = qobject_cast<WebviewWidget*>(view->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), homeWindow.data());
    EXPECT_EQ(window->windowTitle(), "New title");
    EXPECT_EQ(view->getPageName(), "newPage");
    EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
}

TEST_F(BridgeTest, CreateNewPageWithARegisteredNameShowsThatView)
{
    openHomeWindow();
    CWebEngine* lesson = openPage("lesson");
    const int views = widgetsOf<CWebEngine>();
    const int pageCount = getAllPages().size();
    ostrel_lumio::bridge bridge;

    // The url points elsewhere, but the name is already registered, so the call succeeds by
    // showing that view: no second view, no new page entry, and the address stays the same.
    ASSERT_TRUE(bridge.CreateNewPage(newPageConfig("lesson", "http://127.0.0.1:9/elsewhere", "Lesson")));
    EXPECT_EQ(widgetsOf<CWebEngine>(), views) << "no second view";
    EXPECT_EQ(getAllPages().size(), pageCount);
    EXPECT_EQ(getPage("lesson"), lesson);
    auto* window = qobject_cast<WebviewWidget*>(lesson->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), homeWindow.data());
    EXPECT_EQ(lesson->getUrl(), pageAddress()) << "the registered view keeps its page";
}

TEST_F(BridgeTest, CreateNewPageSizesAreWholeNumbersWithinTheScreen)
{
    openHomeWindow();
    CWebEngine* home = getPage("HomePage");
    struct Case {
        const char* width; // JSON text
        const char* height;
        QSize size;
    };
    const QSize screen(1600, 1000); // the test X server's, no window manager: all of it is available
    const QSize fallback(1280, 800); // 80 % of the screen
    // Zero, negatives (even below int's range), fractions, strings and booleans make both sides
    // fall back, e.g. 500 by 0.5 gives 1280x800. Positive values past the screen are clamped one
    // side at a time, even beyond int's range or as 1e300, e.g. 1601x400 gives 1600x400.
    const std::vector<Case> cases = {
        {"500", "400", QSize(500, 400)},
        {"0", "0", fallback},
        {"-5", "400", fallback},
        {"500", "0.5", fallback},
        {"500.5", "400", fallback},
        {"\"500\"", "400", fallback},
        {"true", "400", fallback},
        {"-2147483649", "400", fallback},
        {"-1e300", "400", fallback},
        {"1600", "1000", screen},
        {"1601", "400", QSize(1600, 400)},
        {"500", "1001", QSize(500, 1000)},
        {"2147483647", "2147483648", screen},
        {"99999999999999999999", "1e300", screen},
    };
    int row = 0;
    for (const Case& c : cases) {
        // A fresh page name for each case, so no earlier window is reused.
        const QString name = QStringLiteral("sized%1").arg(row++);
        pages << name;
        const QString config = QStringLiteral("{\"name\":\"%1\",\"url\":\"%2\",\"width\":%3,\"height\":%4}")
                                   .arg(name, pageAddress(), QLatin1String(c.width), QLatin1String(c.height));
        const std::string label = config.toStdString();
        // The config is quoted into a script string, so it reaches CreateNewPage as text rather
        // than as an object.
        ASSERT_TRUE(callBridge(home, QStringLiteral("CreateNewPage(%1, r)").arg(quotedForScript(config))).toBool()) << label;
        auto* window = qobject_cast<WebviewWidget*>(getPage(name)->window());
        ASSERT_NE(window, nullptr) << label;
        // Guards the expected sizes, which assume a 1600x1000 available area.
        ASSERT_EQ(window->availableScreenGeometry().size(), screen);
        EXPECT_EQ(window->size(), c.size) << label;
    }
}

TEST_F(BridgeTest, CreateNewPageForAnOpenOrClosedPageShowsItsOneWindowAgain)
{
    openHomeWindow();
    CWebEngine* home = getPage("HomePage");
    pages << "again";
    // A 1025-character title, one more than the 1024 characters the window keeps.
    const QString open = QStringLiteral("CreateNewPage(%1, r)")
                             .arg(quotedForScript(newPageConfig("again", pageAddress(), QString(1025, 'T'))));

    ASSERT_TRUE(callBridge(home, open).toBool());
    CWebEngine* view = getPage("again");
    ASSERT_NE(view, nullptr);
    QPointer<WebviewWidget> window = qobject_cast<WebviewWidget*>(view->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString(1024, 'T')) << "page text in a title is cut";
    const int views = widgetsOf<CWebEngine>();
    const int windows = widgetsOf<WebviewWidget>();

    // Opened again while minimised, then again after ClosePage hid it.
    window->setWindowState(Qt::WindowMinimized);
    for (const char* step : {"open", "closed"}) {
        if (QLatin1String(step) == QLatin1String("closed")) {
            // ClosePage only hides the window; a destroyed window would have turned the QPointer
            // null.
            ASSERT_TRUE(callBridge(home, "ClosePage('again', r)").toBool());
            ASSERT_FALSE(window->isVisible());
        }
        ASSERT_TRUE(callBridge(home, open).toBool()) << step;
        ASSERT_FALSE(window.isNull()) << step;
        // Each reopening reuses the same window and view and leaves it visible and not minimised.
        EXPECT_EQ(widgetsOf<WebviewWidget>(), windows) << step << ": no second window";
        EXPECT_EQ(widgetsOf<CWebEngine>(), views) << step;
        EXPECT_EQ(getPage("again"), view) << step;
        EXPECT_EQ(view->window(), window.data()) << step << ": the view stays in its window";
        EXPECT_TRUE(window->isVisible()) << step;
        EXPECT_FALSE(window->isMinimized()) << step;
    }
}

TEST_F(BridgeTest, ClosePageClosesOnlyShownPagesAndKeepsThemRegistered)
{
    openHomeWindow();
    // Registered and loaded, but never placed in a window.
    openPage("hiddenPage");
    ostrel_lumio::bridge bridge;
    ASSERT_TRUE(bridge.CreateNewPage(newPageConfig("shownPage", pageAddress())));
    pages << "shownPage";
    CWebEngine* shown = getPage("shownPage");
    ASSERT_NE(shown, nullptr);
    auto* window = qobject_cast<WebviewWidget*>(shown->window());
    ASSERT_NE(window, nullptr);
    window->showNormal();

    // Unknown names, the empty name and a view without a window all answer false.
    EXPECT_FALSE(bridge.ClosePage("noSuchPage"));
    EXPECT_FALSE(bridge.ClosePage(""));
    EXPECT_FALSE(bridge.ClosePage("hiddenPage")) << "a view without window";

    // A close listener keeps the window open; the answer is still true.
    int listened = 0;
    // The counter shows the callback ran exactly once for one ClosePage.
    window->setCloseCallback([&] { ++listened; });
    EXPECT_TRUE(bridge.ClosePage("shownPage"));
    EXPECT_EQ(listened, 1);
    EXPECT_TRUE(window->isVisible());

    window->setCloseCallback(nullptr);
    // With the callback removed, closing from the HomePage's script hides the window.
    EXPECT_TRUE(callBridge(getPage("HomePage"), "ClosePage('shownPage', r)").toBool());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(getPage("shownPage"), shown) << "closing keeps the page registered";
}

} // namespace

#include "BridgeTest.moc"
