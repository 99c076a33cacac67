/*
 * Tests the RegisterFactory singleton: module creators looked up by exact name, the choice of
 * start address from configured entries plus the -serve argument and URL suffix, initPages making
 * one view per named page, and the AppOrigins rule that decides which URLs count as the app's.
 * CommandLine swaps in the saved arguments for one test. TearDown resets the suffix and the
 * "Probe" creator, because the singleton keeps them across tests. The last test races a
 * folder-swapping helper against isAppUrl for one second to show a file path is judged in a single
 * walk.
 */
#include "WebHostFixture.h"

#include <QDir>
#include <QUrl>

#include <chrono>
#include <stdexcept>
#include <vector>

#include <QResource>
#include <QStandardPaths>

#include "shell/Arguments.h"
#include "support/ChildProcess.h"
#include "support/FolderLinkExchange.h"
#include "support/RccPackage.h"
#include "WebHostPackage.h"
#include "webhost/AppOrigins.h"
#include "webhost/Bridge.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;

namespace {

// Replaces the stored command line for one test; the arguments stay alive as long as stored.
class CommandLine {
public:
    // Keeps the strings, their UTF-8 bytes and the char* array as members, so the pointers passed
    // to saveArguments stay valid until the destructor. The array ends argv-style with a null that
    // the count leaves out.
    explicit CommandLine(QStringList list) : texts(std::move(list))
    {
        for (const QString& text : texts)
            bytes << text.toUtf8();
        for (QByteArray& text : bytes)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
        saveArguments(static_cast<int>(bytes.size()), pointers.data());
    }
    // Clears the saved arguments before the buffers they point into are freed.
    ~CommandLine() { saveArguments(0, nullptr); }

private:
    QStringList texts;
    QList<QByteArray> bytes;
    std::vector<char*> pointers;
};

class RegisterFactoryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(webApplication(), nullptr); }
    // The singleton outlives the test, so the suffix is emptied and "Probe" removed; a null
    // creator removes an entry, as the test below checks.
    void TearDown() override
    {
        RegisterFactory::instance()->setUrlSuffix(QString());
        RegisterFactory::instance()->addCreator("Probe", nullptr);
    }
};

TEST_F(RegisterFactoryTest, CreatesOnlyModulesItHasACreatorForByExactName)
{
    RegisterFactory* factory = RegisterFactory::instance();
    EXPECT_EQ(factory, RegisterFactory::instance());
    factory->addCreator("Probe", [] {
        auto* module = new ModuleBase();
        module->setJsObjName("Probe");
        return module;
    });

    // Each call returns a new module with no parent, owned by the caller, hence the unique_ptr.
    std::unique_ptr<ModuleBase> made(factory->createModule("Probe"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getJsObjName(), "Probe");
    EXPECT_EQ(made->parent(), nullptr);
    std::unique_ptr<ModuleBase> another(factory->createModule("Probe"));
    EXPECT_NE(another, made) << "a new module per call";
    // Matching is exact: a different case, a trailing space, the empty name and a name with no
    // creator in this binary all give null.
    for (const char* name : {"probe", "PROBE", "", "Probe ", "SystemUtil"})
        EXPECT_EQ(factory->createModule(name), nullptr) << name;

    factory->addCreator("Probe", nullptr);
    EXPECT_FALSE(factory->hasCreator("Probe"));
    EXPECT_EQ(factory->createModule("Probe"), nullptr);

    // The exception stays inside createModule; the caller only sees null.
    factory->addCreator("Probe", []() -> ModuleBase* { throw std::runtime_error("broken module"); });
    EXPECT_EQ(factory->createModule("Probe"), nullptr) << "a throwing creator reaches the caller as null";
}

TEST_F(RegisterFactoryTest, ChoosesTheStartAddressFromTheConfiguredEntries)
{
    QTemporaryDir folder;
    const QString page = folder.filePath("index.html");
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString missing = folder.filePath("missing.html");
    const QString fileUrl = QUrl::fromLocalFile(page).toString();

    struct Case {
        const char* what;
        QStringList urls;
        QString serve;
        QString suffix;
        QString expected;
    };
    // Entries are tried in order. http and https addresses are taken as given, and the scheme test
    // is case-sensitive, so "HTTP:" falls through to the file. A missing qrc entry is kept unless
    // a later entry is usable, while an existing one ends the search. A missing file is skipped
    // and an existing one becomes a file: URL. With nothing usable the result is the suffix alone.
    // A -serve: address replaces every entry.
    const std::vector<Case> cases = {
        {"web address after a missing file", {missing, "https://app.example/a"}, {}, {}, "https://app.example/a"},
        {"first web address wins", {"http://one.example/", "https://two.example/"}, {}, {}, "http://one.example/"},
        {"web scheme is case-sensitive", {"HTTP://x.example/", page}, {}, {}, fileUrl},
        {"missing qrc resource is still loaded", {"qrc:/nowhere/index.html"}, {}, {}, "qrc:/nowhere/index.html"},
        {"later entry replaces a missing qrc resource", {"qrc:/nowhere/index.html", page}, {}, {}, fileUrl},
        {"existing qrc resource ends the search", {"qrc:/scripts/tarnsdk.js", page}, {}, {}, "qrc:/scripts/tarnsdk.js"},
        {"existing file", {missing, page}, {}, {}, fileUrl},
        {"nothing usable gives the suffix", {missing}, {}, "?isProduction=false", "?isProduction=false"},
        {"suffix appended", {"https://app.example/a"}, {}, "?type=1", "https://app.example/a?type=1"},
        {"serve replaces every start", {"https://app.example/a"}, "http://127.0.0.1:9/", "?x=1", "http://127.0.0.1:9/?x=1"},
    };
    for (const Case& c : cases) {
        QStringList arguments = {"tarn"};
        if (!c.serve.isEmpty())
            arguments << "-serve:" + c.serve;
        // Lives until the end of the iteration, so startUrl reads this case's arguments.
        CommandLine commandLine(arguments);
        RegisterFactory::instance()->setUrlSuffix(c.suffix);
        EXPECT_EQ(RegisterFactory::instance()->startUrl(c.urls), c.expected) << c.what;
    }
}

TEST_F(RegisterFactoryTest, InitPagesLoadsAndRegistersAViewPerNamedPage)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    server.route("GET", "/served.html", htmlRoute(sdkPage("served")));
    ASSERT_TRUE(registerWebHostTestPackage());
    const QString served = QString::fromStdString(server.baseUrl()) + "/served.html";
    CommandLine commandLine({"tarn", "-serve:" + served});
    RegisterFactory::instance()->setUrlSuffix("?isProduction=false");
    clearAppOrigins();
    // The named pages of the package that no earlier test left a view for.
    QStringList made;
    // Earlier tests may have registered some of these names already, and the registry keeps the
    // first view per name, so only the names still free are expected to be added.
    for (const char* name : {"HomePage", "Sized", "WidthOnly", "initHome", "initSecond"}) {
        if (!getPage(name))
            made << name;
    }
    ASSERT_TRUE(made.contains("initHome") && made.contains("initSecond"));
    const int pagesBefore = getAllPages().size();

    ASSERT_TRUE(RegisterFactory::instance()->initPages("anyApp"));
    EXPECT_EQ(getAllPages().size(), pagesBefore + made.size()) << "the page without name is skipped";
    for (const QString& name : qAsConst(made)) {
        CWebEngine* view = getPage(name);
        ASSERT_NE(view, nullptr) << name.toStdString();
        EXPECT_EQ(view->getPageName(), name);
        // Each view loads the -serve address plus the suffix, whatever the package's own entries
        // say.
        EXPECT_EQ(view->getUrl(), served + "?isProduction=false");
        EXPECT_EQ(view->parentWidget(), nullptr) << "views only; windows come later";
        // Waits for the page's own script to report that it connected.
        EXPECT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
    }
    // The -serve: origin is the app's: its pages get modules.
    RegisterFactory::instance()->addCreator("Probe", [] { return new ModuleBase(); });
    // Origins were cleared before initPages, so the bridge admitting Probe shows that initPages
    // added the -serve origin.
    EXPECT_EQ(getPage("initHome")->getBridge()->RegistModule("Probe"), 0);

    for (const QString& name : qAsConst(made))
        removePage(name);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RegisterFactoryTest, AppOriginsAdmitOnlyTheAppsOwnPages)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkpath("app");
    QDir(folder.path()).mkpath("elsewhere");
    QDir(folder.path()).mkpath("app-other");
    QDir(folder.path()).mkpath("app/lesson");
    const QString appPage = folder.filePath("app/index.html");
    const QString otherPage = folder.filePath("elsewhere/index.html");
    // Its folder's name only starts with the app folder's name.
    const QString besidePage = folder.filePath("app-other/index.html");
    const QString nestedPage = folder.filePath("app/lesson/page.html");
    for (const QString& path : {appPage, otherPage, besidePage, nestedPage}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Links inside the app folder lead to a file outside, a folder outside and a missing target;
    // one link outside leads into the app folder.
    ASSERT_TRUE(QFile::link(otherPage, folder.filePath("app/link.html")));
    ASSERT_TRUE(QFile::link(folder.filePath("elsewhere"), folder.filePath("app/link-folder")));
    ASSERT_TRUE(QFile::link(folder.filePath("elsewhere/missing.html"), folder.filePath("app/dangling.html")));
    ASSERT_TRUE(QFile::link(folder.filePath("app"), folder.filePath("link-to-app")));

    clearAppOrigins();
    addAppOrigin("https://app.example/start/index.html?x=1");
    addAppOrigin("http://127.0.0.1:8123/");
    addAppOrigin(QUrl::fromLocalFile(appPage).toString());

    struct Case {
        QString url;
        bool app;
    };
    const std::vector<Case> cases = {
        {"https://app.example/other/page.html", true},
        {"https://APP.example:443/", true},
        {"http://app.example/", false},
        {"https://app.example:8443/", false},
        {"https://evil.example/", false},
        {"http://127.0.0.1:8123/page", true},
        {"http://127.0.0.1:8124/page", false},
        {"http://localhost:8123/page", false},
        {"qrc:/app/index.html", true},
        {QUrl::fromLocalFile(appPage).toString(), true},
        {QUrl::fromLocalFile(folder.filePath("app/../elsewhere/index.html")).toString(), false},
        {QUrl::fromLocalFile(otherPage).toString(), false},
        {QUrl::fromLocalFile(besidePage).toString(), false},
        {QUrl::fromLocalFile(folder.filePath("app/link.html")).toString(), false},
        {QUrl::fromLocalFile(folder.filePath("app/missing.html")).toString(), false},
        {QUrl::fromLocalFile(nestedPage).toString(), true},
        {QUrl::fromLocalFile(folder.filePath("app")).toString(), false},
        {QUrl::fromLocalFile(folder.filePath("app/link-folder/index.html")).toString(), false},
        {QUrl::fromLocalFile(folder.filePath("app/dangling.html")).toString(), false},
        {QUrl::fromLocalFile(folder.filePath("link-to-app/index.html")).toString(), true},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"index.html", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAppUrl(QUrl(c.url)), c.app) << c.url.toStdString();

    clearAppOrigins();
    // Even with no origins, qrc: still counts as the app's.
    EXPECT_FALSE(isAppUrl(QUrl("https://app.example/")));
    EXPECT_TRUE(isAppUrl(QUrl("qrc:/app/index.html")));
}

// A file: address is judged by one walk of its path: through a link of procfs it is none of the
// app's, and through a folder that another program exchanges again and again with a link into the
// app's folder (where the path names nothing) it never counts as the app's.
TEST_F(RegisterFactoryTest, AppOriginsJudgeAFilePathOnceAndNeverThroughProcLinks)
{
    QTemporaryDir folder;
    // The app path is canonical, so the origin names the resolved folder; team stays under the
    // temporary path as given.
    const QString app = QFileInfo(folder.path()).canonicalFilePath() + "/app";
    const QString team = folder.filePath("share/team");
    ASSERT_TRUE(QDir().mkpath(app + "/lesson"));
    ASSERT_TRUE(QDir().mkpath(team));
    for (const QString& path : {app + "/index.html", app + "/lesson/page.html", team + "/page.html"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(app, team + "L"));
    clearAppOrigins();
    addAppOrigin(QUrl::fromLocalFile(app + "/index.html").toString());
    ASSERT_TRUE(isAppUrl(QUrl::fromLocalFile(app + "/lesson/page.html")));
    // Paths through /proc/self are refused even when they would resolve into the app folder.
    for (const QString& path : QStringList{"/proc/self/root" + app + "/lesson/page.html", "/proc/self/cwd/page.html"}) {
        EXPECT_FALSE(isAppUrl(QUrl::fromLocalFile(path))) << path.toStdString();
    }

    const QUrl exchanged = QUrl::fromLocalFile(team + "/page.html");
    int calls = 0, admitted = 0;
    {
        FolderLinkExchange exchange(team, team + "L");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            ++calls;
            admitted += isAppUrl(exchanged) ? 1 : 0;
        }
        EXPECT_GT(exchange.count(), 100);
    }
    EXPECT_EQ(admitted, 0) << "of " << calls << " calls";
    clearAppOrigins();
}

} // namespace
