#include "WebHostFixture.h"

#include <QAction>
#include <QWebChannel>
#include <QWebEngineHistory>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webhost/AppOrigins.h"
#include "webhost/Bridge.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;

namespace {

class PingModule : public ModuleBase, public IRegisterable {
    Q_OBJECT
public:
    PingModule() { setJsObjName(QStringLiteral("PingModule")); }
    QString getJsObjName() override { return ModuleBase::getJsObjName(); }
    QString getPageName() override { return ModuleBase::getPageName(); }

public slots:
    QString ping() { return servesCalls() ? QStringLiteral("pong") : QString(); }
};

// The gate of the foreign server's held answers: closed, a navigation to them stays pending until
// the test opens it.
const char* const ForeignGate = "foreign";

// The app server's gate: it holds an app document.
const char* const AppGate = "app";


Route gated(Route route, const char* gate = ForeignGate)
{
    route.gate = gate;
    return route;
}

// A foreign page that notes, before anything else of it runs, whether it was handed a transport.
std::string foreignPage()
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
           "window.earlyTransport = !!(window.qt && window.qt.webChannelTransport);</script></head>"
           "<body><p>foreign</p></body></html>";
}

// What a script of the frame found when it reached for the app's window and the channel.
std::string probingFrame()
{
    return "<!DOCTYPE html><html><body><script>"
           "var report = { qt: typeof qt, transport: !!(window.qt && qt.webChannelTransport) };"
           "try { report.topTarn = typeof window.top.tarn; } catch (e) { report.topTarn = 'blocked'; }"
           "try { report.topQt = typeof window.top.qt; } catch (e) { report.topQt = 'blocked'; }"
           "window.top.postMessage(JSON.stringify(report), '*');"
           "</script></body></html>";
}

std::string pageWithFrame(const std::string& frameAddress)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>app</p><script>"
           "window.addEventListener('tarnready', function () { window.tarnConnected = true; });"
           "window.addEventListener('message', function (e) { window.frameReport = e.data; });"
           "</script><iframe src=\""
        + frameAddress + "\"></iframe></body></html>";
}

class ForeignDocumentsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(webApplication(), nullptr);
        appServer = new LoopbackServer;
        foreignServer = new LoopbackServer;
        ASSERT_TRUE(appServer->isRunning());
        ASSERT_TRUE(foreignServer->isRunning());
        appServer->route("GET", "/page.html", htmlRoute(sdkPage("app")));
        appServer->route("GET", "/framed.html", htmlRoute(pageWithFrame(foreignServer->baseUrl() + "/frame.html")));
        Route redirect = Route::reply(302, "");
        redirect.headers = {{"Location", foreignServer->baseUrl() + "/foreign.html"}};
        appServer->route("GET", "/away", redirect);
        Route heldApp = gated(htmlRoute(sdkPage("held")), AppGate);
        heldApp.headers = {{"Cache-Control", "no-store"}};
        appServer->route("GET", "/held.html", heldApp);

        foreignServer->route("GET", "/foreign.html", htmlRoute(foreignPage()));
        foreignServer->route("GET", "/frame.html", htmlRoute(probingFrame()));
        foreignServer->route("GET", "/nothing", Route::reply(204, ""));
        foreignServer->route("GET", "/slow.html", gated(htmlRoute(foreignPage())));
        foreignServer->route("GET", "/slow-nothing", gated(Route::reply(204, "")));
        // Never from the cache: going back to it asks the server again.
        Route heldForeign = gated(htmlRoute(foreignPage()));
        heldForeign.headers = {{"Cache-Control", "no-store"}};
        foreignServer->route("GET", "/held-foreign.html", heldForeign);
        Route back = Route::reply(302, "");
        back.headers = {{"Location", appServer->baseUrl() + "/page.html?back"}};
        foreignServer->route("GET", "/slow-back", gated(back));
        RegisterFactory::instance()->addCreator(QStringLiteral("PingModule"), [] { return new PingModule(); });
    }

    void SetUp() override { addAppOrigin(appAddress("")); }

    void TearDown() override
    {
        foreignServer->openGate(ForeignGate);
        appServer->openGate(AppGate);
        closePages(pages);
    }

    static QString appAddress(const char* path) { return QString::fromStdString(appServer->baseUrl()) + path; }
    static QString foreignAddress(const char* path)
    {
        return QString::fromStdString(foreignServer->baseUrl()) + path;
    }

    CWebEngine* openPage(const QString& name, const QString& address)
    {
        CWebEngine* view = newRegisteredView(name, pages);
        EXPECT_TRUE(loadAndWait(view, address));
        EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
        return view;
    }

    // Navigates the view's document by script and waits for the document at `expected`.
    static bool navigateByScript(CWebEngine* view, const QString& target, const QString& expected)
    {
        evaluate(view->page(), QStringLiteral("location.href = '%1'; 0").arg(target));
        return waitUntil([&] {
            return view->page()->url().toString() == expected
                && evaluate(view->page(), "document.readyState").toString() == "complete";
        });
    }

    // Runs `act` once, the first time from now on that the view stops loading.
    static void whenLoadingStops(CWebEngine* view, std::function<void()> act)
    {
        QAction* stop = view->page()->action(QWebEnginePage::Stop);
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(stop, &QAction::changed, view, [stop, connection, act] {
            if (stop->isEnabled())
                return;
            QObject::disconnect(*connection);
            act();
        });
    }

    // Waits for the foreign document at `target` and checks that it never had a transport. The
    // document's own address decides: a load from native code shows its address at once, while
    // the outgoing document is still there.
    static void expectForeignDocumentWithoutChannel(CWebEngine* view, const QString& target, const char* how)
    {
        ASSERT_TRUE(waitUntil([&] {
            return evaluate(view->page(), "document.readyState === 'complete' ? location.href : ''").toString()
                == target;
        })) << how;
        EXPECT_EQ(evaluate(view->page(), "window.earlyTransport"), QVariant(false)) << how;
        EXPECT_EQ(evaluate(view->page(), "!!(window.qt && window.qt.webChannelTransport)"), QVariant(false)) << how;
        EXPECT_EQ(view->page()->webChannel(), nullptr) << how;
    }

    static QVariant ping(CWebEngine* view)
    {
        return evaluateAsync(view->page(), "tarn.module('PingModule').then(function (m) {"
                                           " return new Promise(function (r) { m.ping(r); }); })");
    }

    static LoopbackServer* appServer;
    static LoopbackServer* foreignServer;
    QStringList pages;
};

LoopbackServer* ForeignDocumentsTest::appServer = nullptr;
LoopbackServer* ForeignDocumentsTest::foreignServer = nullptr;

TEST_F(ForeignDocumentsTest, CrossOriginFrameReachesNeitherTheAppsWindowNorTheChannel)
{
    CWebEngine* view = openPage("framing", appAddress("/framed.html"));
    QString report;
    ASSERT_TRUE(waitUntil([&] {
        report = evaluate(view->page(), "window.frameReport || ''").toString();
        return !report.isEmpty();
    }));
    EXPECT_EQ(report.toStdString(),
              R"({"qt":"undefined","transport":false,"topTarn":"blocked","topQt":"blocked"})");
    // The app's own document keeps its channel.
    EXPECT_EQ(ping(view).toString(), "pong");
}

TEST_F(ForeignDocumentsTest, ForeignDocumentGetsNoChannelAndTheAppsDocumentGetsItBack)
{
    struct Case {
        const char* how;
        const char* target;
    };
    const std::vector<Case> cases = {{"by script", "foreign"}, {"by a 302 from the app's origin", "/away"}};
    for (const Case& c : cases) {
        const QString name = QStringLiteral("navigating%1").arg(pages.size());
        CWebEngine* view = openPage(name, appAddress("/page.html"));
        ASSERT_EQ(ping(view).toString(), "pong") << c.how;

        const QString target = QLatin1String(c.target) == "foreign" ? foreignAddress("/foreign.html") : appAddress(c.target);
        ASSERT_TRUE(navigateByScript(view, target, foreignAddress("/foreign.html"))) << c.how;
        EXPECT_EQ(view->page()->webChannel(), nullptr) << c.how;
        EXPECT_EQ(evaluate(view->page(), "!!(window.qt && window.qt.webChannelTransport)"), QVariant(false)) << c.how;
        EXPECT_EQ(evaluate(view->page(), "window.earlyTransport"), QVariant(false)) << c.how;

        // Whoever calls this view's bridge now is refused.
        ostrel_lumio::bridge* bridge = view->getBridge();
        EXPECT_EQ(bridge->CallNativeFunc("a", "b", "c"), "") << c.how;
        EXPECT_EQ(bridge->RegistModule("PingModule"), -1) << c.how;
        EXPECT_EQ(bridge->GetWebPageName(), "") << c.how;
        bridge->SetWebPageName("HomePage");
        EXPECT_FALSE(bridge->CreateNewPage(QStringLiteral("{\"name\":\"x%1\",\"url\":\"%2\"}").arg(name, appAddress("/page.html"))))
            << c.how;
        EXPECT_FALSE(bridge->ClosePage(name)) << c.how;

        ASSERT_TRUE(navigateByScript(view, appAddress("/page.html"), appAddress("/page.html"))) << c.how;
        EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); })) << c.how;
        EXPECT_EQ(view->page()->webChannel(), view->getChannel()) << c.how;
        EXPECT_EQ(bridge->GetWebPageName(), name) << c.how << ": the foreign document renamed nothing";
        EXPECT_EQ(ping(view).toString(), "pong") << c.how;
    }
}

// The channel goes when a foreign address is requested, not when its document commits, and no
// address change of the outgoing document (a fragment, pushState) brings it back while that
// navigation is pending: checked while the foreign server holds its answer until the test lets it
// go, so a detach made at commit time, or an attach on such a change, fails every run.
TEST_F(ForeignDocumentsTest, ChannelIsWithheldFromTheRequestOfAForeignAddressUntilAnAppDocumentCommits)
{
    struct Case {
        const char* how;
        const char* target;    // on the foreign server
        const char* meanwhile; // run in the outgoing document right after the request
        const char* shown;     // the app address the outgoing document then shows
        const char* landsOn;   // the address of the document that stays
    };
    const std::vector<Case> cases = {
        {"to a foreign page", "/slow.html", "", "/page.html", "foreign"},
        {"with a fragment change meanwhile", "/slow.html", "location.hash = 'moved'", "/page.html#moved", "foreign"},
        {"with pushState meanwhile", "/slow.html", "history.pushState(null, '', '/moved')", "/moved", "foreign"},
        {"redirected back to the app", "/slow-back", "history.pushState(null, '', '/moved')", "/moved",
         "/page.html?back"},
        {"answered 204", "/slow-nothing", "location.hash = 'stayed'", "/page.html#stayed", "/page.html#stayed"},
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("withheld%1").arg(pages.size());
        CWebEngine* view = openPage(name, appAddress("/page.html"));
        ASSERT_EQ(ping(view).toString(), "pong") << c.how;
        const size_t asked = foreignServer->requests().size();
        foreignServer->closeGate(ForeignGate);

        const QString target = foreignAddress(c.target);
        evaluate(view->page(), QStringLiteral("location.href = '%1'; %2; 0").arg(target, QLatin1String(c.meanwhile)));
        ASSERT_TRUE(foreignServer->waitForRequests(asked + 1, 10000)) << c.how;
        ASSERT_TRUE(waitUntil([&] { return view->page()->url().toString() == appAddress(c.shown); })) << c.how;
        EXPECT_EQ(view->page()->webChannel(), nullptr) << c.how << ": withheld while the navigation is pending";
        ASSERT_EQ(foreignServer->requests().size(), asked + 1) << c.how;
        ASSERT_EQ(view->page()->url().toString(), appAddress(c.shown)) << c.how << ": checked while pending";
        foreignServer->openGate(ForeignGate);

        if (QLatin1String(c.landsOn) == "foreign") {
            ASSERT_TRUE(waitUntil([&] {
                return view->page()->url().toString() == target
                    && evaluate(view->page(), "document.readyState").toString() == "complete";
            })) << c.how;
            EXPECT_EQ(evaluate(view->page(), "window.earlyTransport"), QVariant(false)) << c.how;
            EXPECT_EQ(evaluate(view->page(), "!!(window.qt && window.qt.webChannelTransport)"), QVariant(false)) << c.how;
            EXPECT_EQ(view->page()->webChannel(), nullptr) << c.how;
            // The page's module answers its refusal as the bridge does.
            auto* module = qobject_cast<PingModule*>(getModule(name, "PingModule"));
            ASSERT_NE(module, nullptr) << c.how;
            EXPECT_EQ(module->ping().toStdString(), "") << c.how;
            EXPECT_EQ(view->getBridge()->GetWebPageName(), "") << c.how;
            continue;
        }
        const QString landing = appAddress(c.landsOn);
        ASSERT_TRUE(waitUntil([&] {
            return view->page()->url().toString() == landing && view->page()->webChannel()
                && evaluate(view->page(), "window.tarnConnected === true").toBool();
        })) << c.how;
        EXPECT_EQ(view->page()->webChannel(), view->getChannel()) << c.how;
        EXPECT_EQ(ping(view).toString().toStdString(), "pong") << c.how;
    }
}

// Qt tells of the end of a load after the fact: a navigation started the moment another one ends
// is pending when the ended one's loadFinished arrives. History navigations, unlike new ones,
// leave the page's address at the outgoing document while they are pending.
TEST_F(ForeignDocumentsTest, ForeignNavigationStartedAsAnotherEndsIsWithheldUntilItsDocumentCommits)
{
    struct Case {
        const char* how;
        std::function<void(CWebEngine*)> start;
    };
    const QString target = foreignAddress("/held-foreign.html");
    const std::vector<Case> cases = {
        {"going back to it", [](CWebEngine* view) { view->history()->back(); }},
        {"loading it", [&](CWebEngine* view) { view->load(QUrl(target)); }},
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("overlapping%1").arg(pages.size());
        CWebEngine* view = openPage(name, appAddress("/page.html"));
        ASSERT_TRUE(navigateByScript(view, target, target)) << c.how;
        const QString again = appAddress("/page.html?again");
        ASSERT_TRUE(navigateByScript(view, again, again)) << c.how;
        ASSERT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
        ASSERT_EQ(ping(view).toString(), "pong") << c.how;

        foreignServer->closeGate(ForeignGate);
        const size_t asked = foreignServer->requests().size();
        int finished = 0;
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, view, [&] { ++finished; });
        whenLoadingStops(view, [&] { c.start(view); });
        // A navigation that never leaves ends at once.
        evaluate(view->page(), QStringLiteral("location.href = '%1'; 0").arg(foreignAddress("/nothing")));
        ASSERT_TRUE(waitUntil([&] { return foreignServer->requests().size() >= asked + 2 && finished > 0; }))
            << c.how;
        EXPECT_EQ(view->page()->webChannel(), nullptr) << c.how << ": withheld while the navigation is pending";

        foreignServer->openGate(ForeignGate);
        expectForeignDocumentWithoutChannel(view, target, c.how);
    }
}

// A load asked for by native code (an address line, loadUrl) shows its address before its document
// exists; the foreign document still shown must not be served meanwhile.
TEST_F(ForeignDocumentsTest, AppAddressLoadedOverAForeignDocumentReachesOnlyTheAppDocument)
{
    enum How { Idle, AsANavigationEnds, Back };
    struct Case {
        const char* how;
        How start;
    };
    const std::vector<Case> cases = {{"over an idle foreign document", Idle},
                                     {"as a navigation of the foreign document ends", AsANavigationEnds},
                                     {"by going back", Back}};
    const QString held = appAddress("/held.html");
    for (const Case& c : cases) {
        const QString name = QStringLiteral("returning%1").arg(pages.size());
        CWebEngine* view = openPage(name, c.start == Back ? held : appAddress("/page.html"));
        ASSERT_EQ(ping(view).toString(), "pong") << c.how;
        const QString foreign = foreignAddress("/foreign.html");
        ASSERT_TRUE(navigateByScript(view, foreign, foreign)) << c.how;

        appServer->closeGate(AppGate);
        const size_t asked = appServer->requests().size();
        if (c.start == AsANavigationEnds) {
            whenLoadingStops(view, [&] { view->loadUrl(held); });
            evaluate(view->page(), QStringLiteral("location.href = '%1'; 0").arg(foreignAddress("/nothing")));
        } else if (c.start == Back) {
            view->history()->back();
        } else {
            view->loadUrl(held);
        }
        ASSERT_TRUE(waitUntil([&] { return appServer->requests().size() >= asked + 1; })) << c.how;
        ASSERT_EQ(evaluate(view->page(), "location.href").toString(), foreign) << c.how << ": checked while pending";
        EXPECT_EQ(view->page()->webChannel(), nullptr) << c.how;
        EXPECT_EQ(evaluate(view->page(), "!!(window.qt && window.qt.webChannelTransport)"), QVariant(false)) << c.how;
        auto* module = qobject_cast<PingModule*>(getModule(name, "PingModule"));
        ASSERT_NE(module, nullptr) << c.how;
        EXPECT_EQ(module->ping().toStdString(), "") << c.how;
        EXPECT_EQ(view->getBridge()->GetWebPageName(), "") << c.how;

        appServer->openGate(AppGate);
        ASSERT_TRUE(waitUntil([&] {
            return view->page()->url().toString() == held && view->page()->webChannel()
                && evaluate(view->page(), "window.tarnConnected === true").toBool();
        })) << c.how;
        EXPECT_EQ(view->page()->webChannel(), view->getChannel()) << c.how;
        EXPECT_EQ(ping(view).toString(), "pong") << c.how;
    }
}

TEST_F(ForeignDocumentsTest, NavigationThatNeverLeavesKeepsTheChannel)
{
    CWebEngine* view = openPage("staying", appAddress("/page.html"));
    ASSERT_EQ(ping(view).toString(), "pong");
    int finished = 0;
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, view, [&] { ++finished; });
    // A 204 answer leaves the document where it is.
    evaluate(view->page(), QStringLiteral("location.href = '%1'; 0").arg(foreignAddress("/nothing")));
    ASSERT_TRUE(waitUntil([&] { return finished > 0; }));
    EXPECT_EQ(view->page()->url().toString(), appAddress("/page.html"));
    EXPECT_EQ(view->page()->webChannel(), view->getChannel());
    EXPECT_EQ(ping(view).toString(), "pong");
}

} // namespace

#include "ForeignDocumentsTest.moc"
