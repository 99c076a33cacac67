/*
 * Drives CWebEngine views against a loopback HTTP server that is started once for the suite. It
 * checks four things: the SDK script is inserted once per load, window-active listeners run in key
 * order, the user-agent switch follows a fixed table on the shared default profile, and killing
 * the render process triggers the render-exit action. Each test builds its own view and deletes it
 * at its end, while the server and its routes are shared by every test.
 */
#include "WebHostFixture.h"

#include <QWebEngineProfile>

#include <csignal>
#include <vector>

#include "support/LoopbackServer.h"
#include "webhost/AppOrigins.h"
#include "webhost/CWebEngine.h"

using ostrel_lumio::CWebEngine;

namespace {

// Counts in sessionStorage how often the page heard tarnready. A second load in the same tab then
// shows whether the SDK ran once more (1, then 2) or twice per load.
const std::string CountingPage =
    "<!DOCTYPE html><html><head><title>count</title></head><body><p>count</p><script>"
    "window.addEventListener('tarnready', function () {"
    "  sessionStorage.sdkRuns = String(Number(sessionStorage.sdkRuns || 0) + 1);"
    "  window.tarnConnected = true; });"
    "</script></body></html>";

class CWebEngineTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The web application must exist before a server or view is made.
        ASSERT_NE(webApplication(), nullptr);
        server = new LoopbackServer;
        ASSERT_TRUE(server->isRunning());
        server->route("GET", "/count.html", htmlRoute(CountingPage));
        server->route("GET", "/plain.html", htmlRoute(sdkPage("plain")));
        // Only the app's documents get the channel.
        addAppOrigin(QString::fromStdString(server->baseUrl()));
    }

    static QString address(const char* path) { return QString::fromStdString(server->baseUrl()) + path; }

    // A loaded view whose render widget exists.
    static CWebEngine* loadedView(const char* path)
    {
        auto* view = new CWebEngine();
        view->resize(400, 300);
        view->show();
        EXPECT_TRUE(loadAndWait(view, address(path)));
        return view;
    }

    // Polls until the view has a direct child widget and returns the first one. If waitUntil gives
    // up, the last poll's null is returned.
    static QWidget* renderWidget(CWebEngine* view)
    {
        QWidget* child = nullptr;
        waitUntil([&] {
            const QList<QWidget*> children = view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            child = children.isEmpty() ? nullptr : children.first();
            return child != nullptr;
        });
        return child;
    }

    static LoopbackServer* server;
};

LoopbackServer* CWebEngineTest::server = nullptr;

TEST_F(CWebEngineTest, InsertsTheSdkScriptOncePerLoad)
{
    CWebEngine* view = loadedView("/count.html");
    const QString scriptCount = QStringLiteral("document.querySelectorAll('script[src=\"qrc:/scripts/tarnsdk.js\"]').length");
    // The second pass reloads the same address in the same view. sessionStorage survives, so
    // sdkRuns reaching 2 alongside a single script tag proves one insertion per load.
    for (int load = 1; load <= 2; ++load) {
        if (load == 2) {
            ASSERT_TRUE(loadAndWait(view, address("/count.html")));
        }
        // Counts are read only after tarnready has been heard, so the script has surely been
        // inserted.
        ASSERT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }))
            << "load " << load;
        EXPECT_EQ(evaluate(view->page(), scriptCount).toInt(), 1) << "load " << load;
        EXPECT_EQ(evaluate(view->page(), "sessionStorage.sdkRuns").toString(), QString::number(load));
    }
    EXPECT_EQ(view->getUrl(), address("/count.html"));
    delete view;
}

TEST_F(CWebEngineTest, WindowActiveListenersRunInKeyOrderOnceEach)
{
    CWebEngine* view = loadedView("/plain.html");
    QWidget* render = renderWidget(view);
    ASSERT_NE(render, nullptr);

    QStringList calls;
    view->addWindowActiveListener("b", [&](bool active) { calls << QStringLiteral("b%1").arg(active); });
    view->addWindowActiveListener("c", [&](bool active) {
        calls << QStringLiteral("c%1").arg(active);
        // Added while the listeners run: heard from the next notification on.
        view->addWindowActiveListener("d", [&](bool again) { calls << QStringLiteral("d%1").arg(again); });
    });
    // Re-adding key "a" replaces its listener, so "replaced" must never appear in the calls.
    view->addWindowActiveListener("a", [&](bool) { calls << QStringLiteral("replaced"); });
    view->addWindowActiveListener("a", [&](bool active) { calls << QStringLiteral("a%1").arg(active); });
    // A key holding a null listener adds no entry to either list of calls.
    view->addWindowActiveListener("empty", nullptr);

    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(render, &activate);
    // "a" runs first although it was added last: the order follows the key, not the order of
    // adding.
    EXPECT_EQ(calls, QStringList({"a1", "b1", "c1"}));

    calls.clear();
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(render, &deactivate);
    // "d" sorts after "c" and is now heard, and each listener runs once for the event.
    EXPECT_EQ(calls, QStringList({"a0", "b0", "c0", "d0"}));
    delete view;
}

TEST_F(CWebEngineTest, UserAgentSwitchFollowsItsTable)
{
    CWebEngine* view = loadedView("/plain.html");
    const QString desktop = QWebEngineProfile::defaultProfile()->httpUserAgent();
    const QString android = QStringLiteral(
        "Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/103.0.5060.114 Mobile Safari/537.36 Edg/103.0.1264.62");
    struct Case {
        const char* kind;
        bool answer;
        QString agentAfter;
    };
    // Kind names match case-sensitively. "android", "DEFAULT" and the empty name return false and
    // keep the agent the previous row set. The last row shows that switching back to Android after
    // Default works.
    const std::vector<Case> cases = {
        {"Android", true, android}, {"android", false, android}, {"", false, android},
        {"Default", true, desktop}, {"DEFAULT", false, desktop}, {"Android", true, android},
    };
    // Constructed before any switch, so the agent it found is the desktop one, which it restores
    // below.
    CWebEngine other;
    for (const Case& c : cases) {
        EXPECT_EQ(view->setUserAgent(c.kind), c.answer) << c.kind;
        EXPECT_EQ(QWebEngineProfile::defaultProfile()->httpUserAgent(), c.agentAfter) << c.kind;
    }
    // The profile is shared: another view's request goes out with the mobile agent.
    ASSERT_TRUE(loadAndWait(&other, address("/plain.html")));
    EXPECT_EQ(QString::fromStdString(server->requests().back().header("User-Agent")), android);
    // Any view restores the agent it found at its construction.
    other.restoreDefaultUserAgent();
    EXPECT_EQ(QWebEngineProfile::defaultProfile()->httpUserAgent(), desktop);
    delete view;
}

TEST_F(CWebEngineTest, EndOfTheRenderProcessRestartsAfterTheMessage)
{
    // A page of its own site, so that no other view shares the render process.
    auto* view = new CWebEngine();
    ASSERT_TRUE(loadAndWait(view, QStringLiteral("data:text/html,<p>alone</p>")));
    int restarts = 0;
    // Installs a counter as the action run when the render process ends.
    CWebEngine::setRenderExitAction([&] { ++restarts; });
    const qint64 pid = view->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    // SIGKILL ends the render process outright, as a crash would.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return restarts > 0; }));
    // Resets to an empty action so no later render exit calls into this test's finished counter.
    CWebEngine::setRenderExitAction([] {});
    delete view;
}

} // namespace
