#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/RenderProfile.h"
#include "support/LoopbackServer.h"
#include "support/Xvfb.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"

// What the test program set up for its web views: a private X server and a private folder for the
// public root and the browser profile.
struct WebTestProcess {
    QTemporaryDir folder;
    std::unique_ptr<XvfbServer> server;
};

// Ends the program as soon as gtest has written its results. Tearing Qt WebEngine down at exit
// with views still alive can crash inside Chromium; nothing of ours needs the static destructors.
class QuickExitAtProgramEnd : public testing::EmptyTestEventListener {
public:
    explicit QuickExitAtProgramEnd(WebTestProcess* process) : process(process) {}
    void OnTestProgramEnd(const testing::UnitTest& test) override
    {
        std::fflush(stdout);
        std::fflush(stderr);
        process->server.reset();
        process->folder.remove();
        std::_Exit(test.Passed() ? 0 : 1);
    }

private:
    WebTestProcess* process;
};

// The one QApplication with Qt WebEngine of the test program, on a private X server, with
// message boxes answered at once and the data root in a private folder. Views and pages made by
// the tests share it; it is never destroyed.
inline QApplication* webApplication()
{
    static QApplication* application = [] {
        auto* process = new WebTestProcess;
        const QString root = process->folder.path();
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(root + "/public"));
        // Test processes run side by side: each keeps its own browser profile and cache.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
        qputenv("TARN_NONINTERACTIVE", "1");
        process->server = std::make_unique<XvfbServer>();
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        // The shell's own switches, so that pages meet the browser rules they meet in the program.
        const QStringList switches = baseChromiumSwitches(chromiumSandboxCanRun()) << QStringLiteral("--disable-gpu");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches.join(' ').toUtf8());
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        testing::UnitTest::GetInstance()->listeners().Append(new QuickExitAtProgramEnd(process));
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "webhost_tests";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv);
        setAppName(QStringLiteral("webhost_test_app"));
        initDataRoot();
        // A render process that ends must not restart the test program.
        ostrel_lumio::CWebEngine::setRenderExitAction([] {});
        return app;
    }();
    return application;
}

// Runs the event loop until `done` answers true or timeoutMs passed; the last answer of `done`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return done();
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Loads `url` with loadUrl and waits for the load to end; the load's success.
inline bool loadAndWait(ostrel_lumio::CWebEngine* view, const QString& url, int timeoutMs = 20000)
{
    int finished = 0;
    bool succeeded = false;
    const QMetaObject::Connection connection =
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) {
            ++finished;
            succeeded = ok;
        });
    view->loadUrl(url);
    waitUntil([&] { return finished > 0; }, timeoutMs);
    QObject::disconnect(connection);
    return finished > 0 && succeeded;
}

// A new view registered under the page name `name`, which is noted in `pages` for closePages.
inline ostrel_lumio::CWebEngine* newRegisteredView(const QString& name, QStringList& pages)
{
    auto* view = new ostrel_lumio::CWebEngine();
    view->setPageName(name);
    registerPage(name, view);
    pages << name;
    return view;
}

// Removes the pages named in `pages` and deletes their views and modules at once.
inline void closePages(QStringList& pages)
{
    for (const QString& name : qAsConst(pages))
        removePage(name);
    pages.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes the view show an address of the app (every qrc: address is; the SDK script is one that
// always exists), so that the modules of its page serve native calls as they serve the app's pages.
inline bool showAppAddress(ostrel_lumio::CWebEngine* view)
{
    return loadAndWait(view, QStringLiteral("qrc:/scripts/tarnsdk.js"));
}

// The value of a script run in the view's current document; an invalid QVariant on time-out.
inline QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 10000)
{
    QVariant result;
    bool answered = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        answered = true;
    });
    waitUntil([&] { return answered; }, timeoutMs);
    return result;
}

// Runs an expression that may give a promise and waits for its value. A rejection comes back as
// the text "rejected: <reason>"; a time-out as an invalid QVariant.
inline QVariant evaluateAsync(QWebEnginePage* page, const QString& expression, int timeoutMs = 15000)
{
    const QString slot = QStringLiteral("__result_") + QUuid::createUuid().toString(QUuid::Id128);
    evaluate(page, QStringLiteral("Promise.resolve().then(function () { return (%1); }).then("
                                  "function (v) { window.%2 = { value: v }; },"
                                  "function (e) { window.%2 = { value: 'rejected: ' + e }; }); 0")
                       .arg(expression, slot));
    QVariant result;
    waitUntil(
        [&] {
            const QVariant box = evaluate(page, QStringLiteral("window.%1 ? [window.%1.value] : null").arg(slot));
            if (box.type() != QVariant::List)
                return false;
            result = box.toList().value(0);
            return true;
        },
        timeoutMs);
    return result;
}

// A page whose body says when the SDK connected: window.tarnConnected.
inline std::string sdkPage(const std::string& title)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title
        + "</title></head><body><p>" + title
        + "</p><script>window.addEventListener('tarnready', function () { window.tarnConnected = true; });"
          "</script></body></html>";
}

inline Route htmlRoute(std::string body)
{
    Route route = Route::reply(200, std::move(body));
    route.contentType = "text/html; charset=utf-8";
    return route;
}
