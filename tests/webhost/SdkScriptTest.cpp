// The SDK script (window.tarn) beside a page's own QWebChannel on the same transport, in real pages:
// each channel gets the answers to its own calls, whichever connected first.
#include "WebHostFixture.h"

#include <QWebChannel>

#include <string>
#include <vector>

#include "webhost/AppOrigins.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;

namespace {

class TalkModule : public ModuleBase, public IRegisterable {
    Q_OBJECT
public:
    TalkModule() { setJsObjName(QStringLiteral("TalkModule")); }
    QString getJsObjName() override { return ModuleBase::getJsObjName(); }
    QString getPageName() override { return ModuleBase::getPageName(); }

public slots:
    QString echo(QString text)
    {
        if (!servesCalls())
            return QString();
        emit echoed(text);
        return text;
    }

signals:
    void echoed(QString text);
};

// The page's own channel: window.own resolves to it; window.ownBeforeSdk says whether the SDK
// script had not run yet when it was opened.
const char* const OpenOwnChannel = "function openOwn() {"
                                   "  window.ownBeforeSdk = !window.tarn;"
                                   "  window.own = new Promise(function (resolve) {"
                                   "    new QWebChannel(qt.webChannelTransport, resolve); });"
                                   "}";

// Opens its own channel while the document is parsed, before the SDK script is inserted.
std::string earlyPage()
{
    return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                       "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script></head><body><script>")
        + OpenOwnChannel + " openOwn();</script></body></html>";
}

// Opens its own channel once the SDK script has connected and registered the module.
std::string latePage()
{
    return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>") + OpenOwnChannel
        + " window.addEventListener('tarnready', function () {"
          "   tarn.module('TalkModule').then(openOwn); });</script></body></html>";
}

// Eight calls on each channel at once, interleaved: the page's own asks the bridge for the page's
// name, the SDK's asks the module to echo; the answers in the order asked.
const char* const InterleavedCalls =
    "Promise.all([window.own, tarn.module('TalkModule')]).then(function (r) {"
    "  var own = r[0], echo = r[1], calls = [];"
    "  for (var i = 0; i < 8; ++i) {"
    "    calls.push(new Promise(function (a) { own.objects.bridge.GetWebPageName(a); }));"
    "    calls.push(new Promise(function (a) { echo.echo('sdk' + i, a); }));"
    "  }"
    "  return Promise.all(calls).then(function (answers) { return answers.join(','); });"
    "})";

std::string expectedAnswers(const QString& pageName)
{
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += (i ? "," : "") + pageName.toStdString() + ",sdk" + std::to_string(i);
    return expected;
}

class SdkScriptTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(webApplication(), nullptr);
        server = new LoopbackServer;
        ASSERT_TRUE(server->isRunning());
        server->route("GET", "/early.html", htmlRoute(earlyPage()));
        server->route("GET", "/late.html", htmlRoute(latePage()));
        foreignServer = new LoopbackServer;
        ASSERT_TRUE(foreignServer->isRunning());
        foreignServer->route("GET", "/nothing", Route::reply(204, ""));
        RegisterFactory::instance()->addCreator(QStringLiteral("TalkModule"), [] { return new TalkModule(); });
    }

    void SetUp() override { addAppOrigin(address("")); }

    void TearDown() override { closePages(pages); }

    static QString address(const char* path) { return QString::fromStdString(server->baseUrl()) + path; }

    CWebEngine* openPage(const QString& name, const char* path)
    {
        CWebEngine* view = newRegisteredView(name, pages);
        EXPECT_TRUE(loadAndWait(view, address(path)));
        EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "!!window.own && !!window.tarn").toBool(); }));
        return view;
    }

    static LoopbackServer* server;
    static LoopbackServer* foreignServer;
    QStringList pages;
};

LoopbackServer* SdkScriptTest::server = nullptr;
LoopbackServer* SdkScriptTest::foreignServer = nullptr;

TEST_F(SdkScriptTest, APagesOwnChannelAndTheSdkScriptEachGetTheirAnswers)
{
    struct Case {
        const char* path;
        bool ownFirst;
    };
    const std::vector<Case> cases = {{"/early.html", true}, {"/late.html", false}};
    for (const Case& c : cases) {
        const QString name = QStringLiteral("channels%1").arg(pages.size());
        CWebEngine* view = openPage(name, c.path);
        EXPECT_EQ(evaluate(view->page(), "window.ownBeforeSdk"), QVariant(c.ownFirst)) << c.path;
        EXPECT_EQ(evaluateAsync(view->page(), InterleavedCalls).toString().toStdString(), expectedAnswers(name))
            << c.path;

        // A foreign navigation that never leaves gives the document a new transport; both channels
        // follow.
        int finished = 0;
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, view, [&] { ++finished; });
        evaluate(view->page(), QStringLiteral("location.href = '%1/nothing'; 0").arg(QString::fromStdString(foreignServer->baseUrl())));
        ASSERT_TRUE(waitUntil([&] { return finished > 0 && view->page()->webChannel(); })) << c.path;
        EXPECT_EQ(evaluateAsync(view->page(), InterleavedCalls).toString().toStdString(), expectedAnswers(name))
            << c.path << ": after a navigation that never left";
    }
}

// A module's signal reaches every channel that connected to it.
TEST_F(SdkScriptTest, ASignalReachesBothChannels)
{
    CWebEngine* view = openPage("signals", "/late.html");
    const QVariant heard = evaluateAsync(
        view->page(), "Promise.all([window.own, tarn.module('TalkModule')]).then(function (r) {"
                      "  var ownModule = r[0].objects.TalkModule, sdkModule = r[1], heard = [];"
                      "  var both = new Promise(function (done) {"
                      "    function note(who) { return function (text) {"
                      "      heard.push(who + ':' + text); if (heard.length === 2) done(heard.sort().join(',')); }; }"
                      "    ownModule.echoed.connect(note('own'));"
                      "    sdkModule.echoed.connect(note('sdk'));"
                      "  });"
                      "  return new Promise(function (a) { ownModule.echo('hello', a); }).then(function () { return both; });"
                      "})");
    EXPECT_EQ(heard.toString(), "own:hello,sdk:hello");
}

} // namespace

#include "SdkScriptTest.moc"
