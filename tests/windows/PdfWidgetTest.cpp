/*
 * Tests the page-to-PDF window against a local HTTP server that serves one small page at /page.
 * SetUpTestSuite puts a shell script named xdg-open into the private bin folder, and each file the
 * window asks to open is appended to a log that opened() reads back. setDocumentsFolder rewrites
 * user-dirs.dirs so each print can be sent to a different folder. loadPage blocks on the web
 * view's loadFinished signal, so the tests call it before touching the Generate button.
 */
#include "windows/PdfWidget.h"

#include "shell/LoadingDialog.h"
#include "support/LoopbackServer.h"
#include "webhost/CWebEngine.h"
#include "windows/ToolTestApplication.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class PdfWidgetTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // toolApplication runs first because it creates the private folders and puts bin() at the
        // front of PATH, so the script written next is found before any system opener.
        ASSERT_NE(toolApplication(), nullptr);
        // The desktop's opener: records each file it is asked to open.
        writeTextFile(toolFolders().bin() + "xdg-open",
                      "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(openedLog()) + "'\n", true);
    }

    void SetUp() override
    {
        // Each test gets the route afresh; the page's heading is non-ASCII text, declared as UTF-8
        // by the meta tag.
        server.route("GET", "/page", htmlRoute("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page"
                                               "</title></head><body><h1>打印这一页</h1><p>text</p></body></html>"));
    }

    // One log serves the whole suite, so tests compare against a count taken before their own
    // prints instead of assuming the log is empty.
    static QString openedLog() { return toolFolders().root + "/opened.log"; }

    static QStringList opened()
    {
        QFile file(openedLog());
        // A missing log means nothing has been opened yet, so an empty list is returned rather
        // than a failure.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // One entry per opened file; SkipEmptyParts drops the empty piece after the final newline,
        // so "a\nb\n" gives two entries.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Where the save dialog proposes to put the PDF from now on.
    static void setDocumentsFolder(const QString& folder)
    {
        // The whole file is overwritten, so the documents entry is the only one it holds.
        writeTextFile(toolFolders().config() + "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(folder) + "\"\n");
    }

    static QPushButton* button(PdfWidget& widget, const char* name) { return widget.findChild<QPushButton*>(name); }

    static bool loadPage(PdfWidget& widget, const QString& url)
    {
        // The connection captures these locals by reference, so it is disconnected before
        // returning; otherwise a later load would write into a dead stack frame.
        int finished = 0;
        bool succeeded = false;
        const QMetaObject::Connection connection =
            QObject::connect(widget.webView(), &QWebEngineView::loadFinished, [&](bool ok) {
                ++finished;
                succeeded = ok;
            });
        widget.setUrl(url);
        // Waits up to 20 seconds. On a timeout succeeded stays false, so the call reports a failed
        // load; if several signals arrive, the last one decides.
        waitUntil([&] { return finished > 0; }, 20000);
        QObject::disconnect(connection);
        return succeeded;
    }

    QString pageUrl() const { return QString::fromStdString(server.baseUrl()) + "/page"; }

    LoopbackServer server;
};

} // namespace

TEST_F(PdfWidgetTest, AccessUrlPutsHttpsInFrontOfAnythingWithoutAnExactScheme)
{
    PdfWidget widget;
    auto* edit = widget.findChild<QLineEdit*>("urlEdit");
    struct Case {
        const char* typed;
        const char* shown;
        const char* loaded;
    };
    const Case cases[] = {
        {"class.example/room", "https://class.example/room", "https://class.example/room"},
        {"http://127.0.0.1:9/a", "http://127.0.0.1:9/a", "http://127.0.0.1:9/a"},
        {"  https://class.example/b  ", "  https://class.example/b  ", "https://class.example/b"},
        {"HTTPS://class.example/c", "https://HTTPS://class.example/c", "https://HTTPS://class.example/c"},
        {" class.example/d ", "https://class.example/d", "https://class.example/d"},
    };
    // One widget serves every case, so setText replaces the previous case's text before each
    // accessUrl call.
    for (const Case& c : cases) {
        edit->setText(QString::fromUtf8(c.typed));
        widget.accessUrl();
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(widget.webView()->getUrl(), QString::fromUtf8(c.loaded)) << c.typed;
    }
}

// Nothing listens on loopback port 1, so those loads fail. A failed first load leaves Generate
// disabled, and once a load has succeeded a later failure does not disable it again.
TEST_F(PdfWidgetTest, GenerateIsEnabledByTheFirstGoodLoadOnly)
{
    PdfWidget failedFirst;
    EXPECT_FALSE(button(failedFirst, "btnGenerate")->isEnabled());
    EXPECT_FALSE(loadPage(failedFirst, "http://127.0.0.1:1/nothing-listens"));
    EXPECT_FALSE(button(failedFirst, "btnGenerate")->isEnabled());

    PdfWidget good;
    ASSERT_TRUE(loadPage(good, pageUrl()));
    EXPECT_TRUE(button(good, "btnGenerate")->isEnabled());
    // A later failed navigation does not take it back.
    EXPECT_FALSE(loadPage(good, "http://127.0.0.1:1/nothing-listens"));
    EXPECT_TRUE(button(good, "btnGenerate")->isEnabled());
}

TEST_F(PdfWidgetTest, EachPrintWritesAnA4PdfThatIsOpenedOnceAndAFailedOneIsNot)
{
    QTemporaryDir documents;
    PdfWidget widget;
    // The widget is shown so the loading dialog's visibility can be checked while a print runs.
    widget.show();
    ASSERT_TRUE(loadPage(widget, pageUrl()));
    QPushButton* generate = button(widget, "btnGenerate");
    auto* dialog = widget.findChild<LoadingDialog*>();
    ASSERT_NE(dialog, nullptr);
    const QStringList before = opened();

    // Two prints one after the other, into two folders (the proposed name has whole seconds).
    QStringList printed;
    for (const QString& folder : {documents.filePath("first"), documents.filePath("second")}) {
        QDir().mkpath(folder);
        setDocumentsFolder(folder);
        generate->click();
        // While a print runs Generate stays disabled and the dialog is visible; Generate being
        // enabled again marks the end of the print.
        EXPECT_FALSE(generate->isEnabled());
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_TRUE(waitUntil([&] { return generate->isEnabled(); }, 30000));
        EXPECT_FALSE(dialog->isVisible());
        const QStringList files = QDir(folder).entryList({"*.pdf"}, QDir::Files);
        ASSERT_EQ(files.size(), 1);
        printed << QDir(folder).filePath(files.first());
        // The log must grow by exactly one entry per print so far before the next print starts.
        ASSERT_TRUE(waitUntil([&] { return opened().size() == before.size() + printed.size(); }, 10000));
    }
    for (const QString& path : printed) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Every PDF file begins with the "%PDF-" header.
        EXPECT_TRUE(file.read(5) == "%PDF-") << path.toStdString();
        QProcess pdfinfo;
        pdfinfo.start("pdfinfo", {path});
        ASSERT_TRUE(pdfinfo.waitForFinished(10000));
        const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
        EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("Page size:.*\\(A4\\)"))) << info.toStdString();
    }
    // The condition never becomes true, so this is a fixed half-second pause; a late second open
    // of the same file would reach the log before the exact comparison that follows.
    waitUntil([] { return false; }, 500);
    // The opener receives file URLs, in print order, one for each PDF.
    EXPECT_EQ(opened().mid(before.size()),
              QStringList({QUrl::fromLocalFile(printed[0]).toString(), QUrl::fromLocalFile(printed[1]).toString()}));

    // A folder that does not exist (root would write anywhere else): the print fails and nothing opens.
    const QString missing = documents.filePath("missing/folder");
    setDocumentsFolder(missing);
    generate->click();
    EXPECT_FALSE(generate->isEnabled());
    // Generate is enabled again even though the print failed, and the dialog is closed.
    ASSERT_TRUE(waitUntil([&] { return generate->isEnabled(); }, 30000));
    EXPECT_FALSE(dialog->isVisible());
    // A fixed one-second pause lets any late open reach the log before the count is checked.
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(opened().size(), before.size() + 2);
    // The failed print must not create the missing folder.
    EXPECT_FALSE(QDir(missing).exists());
}
