/*
 * Checks how CustomWebEnginePage treats clicks and navigations in a CWebEngine that shows
 * LinksPage from a loopback server. Links to .pdf and .zip files are saved to the app's download
 * folder without leaving the page, and a 404 download leaves no file. Other links go to a static
 * link handler instead of navigating, direct loads and redirects proceed, and a certificate error
 * refuses the page. Each test starts with an emptied download folder and a fresh view. TearDown
 * clears the static link handler, which would otherwise outlive the test's captured locals.
 */
#include "WebHostFixture.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

#include "webhost/CustomWebEnginePage.h"

using ostrel_lumio::CWebEngine;

namespace {

// Each anchor targets one case: a lowercase and an uppercase extension, a 404 file, a query after
// the extension, a plain page, a folder, a file: URL and a new-window link.
const std::string LinksPage =
    "<!DOCTYPE html><html><head><title>links</title></head><body>"
    "<a id='pdf' href='/files/report.pdf'>pdf</a>"
    "<a id='zip' href='/files/Pack.ZIP'>zip</a>"
    "<a id='missing' href='/files/missing.pdf'>missing</a>"
    "<a id='query' href='/files/report.pdf?v=1'>query</a>"
    "<a id='other' href='/other.html'>other</a>"
    "<a id='folder' href='/files/'>folder</a>"
    "<a id='local' href='file:///etc/hostname'>local</a>"
    "<a id='popup' href='/popup.html' target='_blank'>popup</a>"
    "</body></html>";

class CustomWebEnginePageTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(webApplication(), nullptr);
        server = new LoopbackServer;
        ASSERT_TRUE(server->isRunning());
        server->route("GET", "/links.html", htmlRoute(LinksPage));
        server->route("GET", "/other.html", htmlRoute("<title>other</title><p>other</p>"));
        server->route("GET", "/files/report.pdf", Route::reply(200, "%PDF-1.4 report"));
        server->route("GET", "/files/Pack.ZIP", Route::reply(200, "PK zip bytes"));
        server->route("GET", "/files/missing.pdf", Route::reply(404, "not here"));
        // A .pdf path that answers with an HTML page; loading it directly must show it, not save
        // it.
        server->route("GET", "/files/typed.pdf", htmlRoute("<title>typed</title><p>typed</p>"));
        // A 302 to /other.html, used to check that a redirected navigation proceeds.
        Route redirect = Route::reply(302, "");
        redirect.headers = {{"Location", "/other.html"}};
        server->route("GET", "/redirect", redirect);
    }

    void SetUp() override
    {
        // Removes leftover files, hidden ones included, so each test sees only its own downloads
        // and .part files.
        downloads = QDir(ensuredAppPath(DownloadDir));
        for (const QString& name : downloads.entryList(QDir::Files | QDir::Hidden))
            downloads.remove(name);
        view = new CWebEngine();
        view->setPageName("links");
        ASSERT_TRUE(loadAndWait(view, address("/links.html")));
    }

    void TearDown() override
    {
        // The handler is static, so it is cleared before the view goes; otherwise a lambda
        // capturing a finished test's locals could still be called.
        CustomWebEnginePage::setLinkHandler(nullptr);
        delete view;
    }

    static QString address(const char* path) { return QString::fromStdString(server->baseUrl()) + path; }

    // Clicks by script and ignores the result, so every effect is awaited by polling.
    void click(const char* id)
    {
        evaluate(view->page(), QStringLiteral("document.getElementById('%1').click()").arg(id));
    }

    // Counts every request the server recorded for this exact path since the suite began. Tests
    // therefore compare against a count taken before acting.
    int requestsFor(const std::string& path) const
    {
        int count = 0;
        for (const RecordedRequest& request : server->requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // Returns empty when the file can't be opened, so polling for a body treats a missing file and
    // an empty one alike.
    QByteArray contents(const QString& name) const
    {
        QFile file(downloads.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // No .part file left in the folder is read as every download having ended.
    bool downloadsSettled() const { return downloads.entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty(); }

    static LoopbackServer* server;
    QDir downloads;
    CWebEngine* view = nullptr;
};

LoopbackServer* CustomWebEnginePageTest::server = nullptr;

TEST_F(CustomWebEnginePageTest, DownloadsLinksToKnownFileTypesInsteadOfNavigating)
{
    struct Case {
        const char* link;
        QString savedAs;
        QByteArray body;
    };
    // Pack.ZIP is saved under its own name with its case unchanged, although its extension is
    // upper-case.
    const std::vector<Case> cases = {
        {"pdf", "report.pdf", "%PDF-1.4 report"},
        {"zip", "Pack.ZIP", "PK zip bytes"},
    };
    for (const Case& c : cases) {
        click(c.link);
        EXPECT_TRUE(waitUntil([&] { return contents(c.savedAs) == c.body; })) << c.link;
    }
    // Still on the links page after both downloads, with its document unchanged.
    EXPECT_EQ(view->page()->url().toString(), address("/links.html"));
    EXPECT_EQ(evaluate(view->page(), "document.title").toString(), "links");
}

TEST_F(CustomWebEnginePageTest, AFailedDownloadLeavesNoFile)
{
    const int before = requestsFor("/files/missing.pdf");
    click("missing");
    // The request must first reach the server; otherwise an empty folder could only mean the click
    // hadn't acted yet.
    ASSERT_TRUE(waitUntil([&] { return requestsFor("/files/missing.pdf") > before; }));
    ASSERT_TRUE(waitUntil([&] { return downloadsSettled(); }));
    EXPECT_FALSE(QFileInfo::exists(downloads.filePath("missing.pdf")));
    EXPECT_TRUE(downloads.entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CustomWebEnginePageTest, OtherLinksGoToTheLinkHandlerAndNeverNavigate)
{
    const int reportRequests = requestsFor("/files/report.pdf");
    const int otherRequests = requestsFor("/other.html");
    std::vector<std::string> handled;
    CustomWebEnginePage::setLinkHandler([&](std::string url) { handled.push_back(url); });

    // A file link reaches neither the dialog nor the handler.
    click("local");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"other", "/other.html"},
        {"query", "/files/report.pdf?v=1"}, // the extension carries the query: no download
        {"folder", "/files/"},              // no file name
        {"popup", "/popup.html"},           // handled by the temporary page of the new window
    };
    for (const auto& c : cases) {
        const size_t before = handled.size();
        click(c.first);
        ASSERT_TRUE(waitUntil([&] { return handled.size() > before; })) << c.first;
        EXPECT_EQ(handled.back(), server->baseUrl() + c.second);
    }
    // The file: link was clicked first, so a handled count equal to the case count proves it added
    // nothing.
    EXPECT_EQ(handled.size(), cases.size()) << "the file link reached the handler";

    // Without a handler the link is dropped.
    CustomWebEnginePage::setLinkHandler(nullptr);
    // The pdf click comes last and is awaited: once its file appears, the click on "other" before
    // it has had time to act.
    click("other");
    click("pdf");
    ASSERT_TRUE(waitUntil([&] { return !contents("report.pdf").isEmpty(); }));

    EXPECT_EQ(requestsFor("/other.html"), otherRequests);
    EXPECT_EQ(requestsFor("/popup.html"), 0);
    EXPECT_EQ(requestsFor("/files/report.pdf"), reportRequests + 1) << "only the download fetched it";
    EXPECT_EQ(view->page()->url().toString(), address("/links.html"));
}

TEST_F(CustomWebEnginePageTest, LoadedAndRedirectedNavigationsProceed)
{
    struct Case {
        const char* path;
        const char* title;
    };
    for (const Case& c : std::vector<Case>{{"/files/typed.pdf", "typed"}, {"/redirect", "other"}}) {
        ASSERT_TRUE(loadAndWait(view, address(c.path))) << c.path;
        EXPECT_EQ(evaluate(view->page(), "document.title").toString(), c.title) << c.path;
    }
    EXPECT_TRUE(downloads.entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CustomWebEnginePageTest, RefusesPagesWithCertificateErrors)
{
    QTemporaryDir folder;
    std::string certificate;
    std::string key;
    // A self-signed certificate that the engine cannot verify.
    ASSERT_TRUE(makeSelfSignedCertificate(folder.path(), certificate, key));
    LoopbackServer secure(certificate, key);
    ASSERT_TRUE(secure.isRunning());
    secure.route("GET", "/secret.html", htmlRoute("<title>secret</title><p>secret</p>"));

    EXPECT_FALSE(loadAndWait(view, QString::fromStdString(secure.baseUrl()) + "/secret.html"));
    EXPECT_NE(evaluate(view->page(), "document.title").toString(), "secret");
    // No request was recorded, so the refusal came before any HTTP request was sent.
    EXPECT_TRUE(secure.requests().empty());
}

} // namespace
