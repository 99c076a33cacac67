/*
 * Tests BrowserWidget, a tabbed tool window whose tabs are PdfWidgets. A loopback server serves
 * three HTML pages, each titled with its own path and linking to the second page, the third page
 * and a PDF. The tests check the window's geometry rule, its initial title and tab, a link opening
 * a new current tab, the first tab refusing to close, title updates after a middle tab closes, and
 * the PDF being saved to the public download folder without opening a new tab.
 */
#include "windows/BrowserWidget.h"

#include "shell/SystemInfo.h"
#include "support/LoopbackServer.h"
#include "webhost/Bridge.h"
#include "webhost/CWebEngine.h"
#include "windows/PdfWidget.h"
#include "windows/ToolTestApplication.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

class BrowserWidgetTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(toolApplication(), nullptr); }

    void SetUp() override
    {
        // Each page's title is its own name, so tab text shows which page loaded.
        for (const char* name : {"first", "second", "third"}) {
            server.route("GET", std::string("/") + name,
                         htmlRoute(std::string("<!DOCTYPE html><html><head><title>") + name
                                   + "</title></head><body><a id=\"link\" href=\"/second\">second</a>"
                                     "<a id=\"third\" href=\"/third\">third</a>"
                                     "<a id=\"pdf\" href=\"/lesson.pdf\">pdf</a></body></html>"));
        }
        // The download test compares the saved file with this exact body.
        server.route("GET", "/lesson.pdf", Route::reply(200, "%PDF-1.4 lesson"));
    }

    QString url(const char* path) const { return QString::fromStdString(server.baseUrl()) + "/" + path; }

    static QStringList titles(QTabWidget* tabs)
    {
        QStringList texts;
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
        return texts;
    }

    // Returns null if the tab holds some other widget.
    static PdfWidget* tab(QTabWidget* tabs, int index) { return qobject_cast<PdfWidget*>(tabs->widget(index)); }

    static void click(PdfWidget* widget, const char* id)
    {
        // Clicks the element in the page through JavaScript, as a user's click would.
        evaluate(widget->webView()->page(), QStringLiteral("document.getElementById('%1').click()").arg(id));
    }

    LoopbackServer server;
};

} // namespace

TEST(BrowserWindowSize, ZeroTakesFourFifthsOfTheScreenCentredInItsAvailableArea)
{
    struct Case {
        const char* name;
        QRect screen;
        QRect available;
        int width;
        int height;
        QRect expected;
    };
    // A zero width or height gives 4/5 of the screen, centred in the available area. 1920x1080
    // gives 1536x864 at ((1920−1536)/2, (1040−864)/2) = (192, 88). On the second screen, 1280x1024
    // gives 1024x819, at x = 1920 + 128 = 2048 and y = (984 − 819) / 2 ≈ 82. A given 800x600 is
    // kept and centred at (560, 220).
    const Case cases[] = {
        {"full HD, taskbar of 40 below", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 0, 0, {192, 88, 1536, 864}},
        {"a second screen to the right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 0, 0, {2048, 82, 1024, 819}},
        {"one zero is enough", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 800, 0, {192, 88, 1536, 864}},
        {"a given size is kept", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 800, 600, {560, 220, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserWidget::windowGeometryFor(c.screen, c.available, c.width, c.height), c.expected) << c.name;
}

TEST_F(BrowserWidgetTest, OpensSizedWithOneTabNamedAndAppliesTheRule)
{
    BrowserWidget window;
    const int screen = screenNumberOf(&window);
    // A new window takes the zero-size geometry on whatever screen it opened on.
    EXPECT_EQ(window.geometry(), BrowserWidget::windowGeometryFor(screenGeometry(screen),
                                                                  QGuiApplication::screens().at(screen)->availableGeometry(), 0, 0));
    EXPECT_EQ(window.windowTitle(), "网页转PDF");
    EXPECT_FALSE(window.windowIcon().isNull());
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(titles(tabs), QStringList({"标签页"}));
    EXPECT_TRUE(tabs->tabsClosable());
}

TEST_F(BrowserWidgetTest, ALinkOpensACurrentLoadingTabThatTakesThePageTitle)
{
    BrowserWidget window;
    window.show();
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    tab(tabs, 0)->setUrl(url("first"));
    ASSERT_TRUE(waitUntil([&] { return tabs->tabText(0) == "first"; }));
    // The tool's pages get no native module.
    EXPECT_EQ(tab(tabs, 0)->webView()->getBridge()->RegistModule("SystemUtil"), -1);

    QStringList whenAdded;
    // Records the tab text at the moment the current tab changes, which shows the new tab is
    // current while still loading.
    QObject::connect(tabs->tabBar(), &QTabBar::currentChanged, [&](int index) { whenAdded << tabs->tabText(index); });
    click(tab(tabs, 0), "link");
    ASSERT_TRUE(waitUntil([&] { return tabs->count() == 2; }));
    EXPECT_EQ(whenAdded, QStringList({"加载中..."}));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(waitUntil([&] { return tabs->tabText(1) == "second"; }));
    // The link opened a new tab and left the first tab on its page.
    EXPECT_EQ(tab(tabs, 0)->webView()->page()->url(), QUrl(url("first")));
}

TEST_F(BrowserWidgetTest, TheFirstTabStaysAndClosingTheMiddleKeepsTitlesInPlace)
{
    BrowserWidget window;
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    tab(tabs, 0)->setUrl(url("first"));
    window.addTab(url("second"), "b");
    window.addTab(url("third"), "c");
    ASSERT_TRUE(waitUntil([&] { return titles(tabs) == QStringList({"first", "second", "third"}); }));

    // Closing the first tab does nothing.
    window.slotTabClose(0);
    EXPECT_EQ(titles(tabs), QStringList({"first", "second", "third"}));

    window.slotTabClose(1);
    EXPECT_EQ(titles(tabs), QStringList({"first", "third"}));
    // The last tab, now at 1, keeps getting its titles there.
    tab(tabs, 1)->setUrl(url("first"));
    EXPECT_TRUE(waitUntil([&] { return titles(tabs) == QStringList({"first", "first"}); }));
    // Waits 300 ms without any condition, so that a late title update at a stale index would show
    // up in the check below.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(titles(tabs), QStringList({"first", "first"}));
}

TEST_F(BrowserWidgetTest, ADocumentLinkIsSavedInThePublicDownloadFolderWithoutADataRoot)
{
    BrowserWidget window;
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    tab(tabs, 0)->setUrl(url("first"));
    ASSERT_TRUE(waitUntil([&] { return tabs->tabText(0) == "first"; }));

    // With no data root, the file goes to the public root's Download folder.
    const QString saved = toolFolders().publicRoot() + "Download/lesson.pdf";
    // The public folder outlives the test; the tests after it expect an empty download folder.
    const struct RemovedAtEnd {
        QString path;
        // Runs even when an assertion ends the test early.
        ~RemovedAtEnd() { QFile::remove(path); }
    } removeSaved{saved};
    click(tab(tabs, 0), "pdf");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(saved); }));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "%PDF-1.4 lesson");
    // A document link is downloaded and opens no new tab.
    EXPECT_EQ(tabs->count(), 1);
}
