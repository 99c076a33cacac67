#include "windows/InstallChromeWidget.h"

#include "common/DeploymentSettings.h"
#include "platform/ChromeProgram.h"
#include "shell/AppPaths.h"
#include "support/CommandLine.h"
#include "support/LoopbackServer.h"
#include "windows/ToolTestApplication.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <vector>

namespace {

const char* const FailureText = "谷歌浏览器安装失败，请使用桌面快捷方式重新打开";

class InstallChromeWidgetTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(toolApplication(), nullptr); }
    void TearDown() override
    {
        writeSettings("", "");
        QDir(toolFolders().registry()).removeRecursively();
        QDir().mkpath(toolFolders().registry());
    }

    static void writeSettings(const std::string& url, const std::string& digests, const QString& caFile = QString())
    {
        std::string text = "[Chrome]\nInstallerUrl=" + url + "\nInstallerSha256=" + digests + "\n";
        if (!caFile.isEmpty())
            text += "[Tls]\nCaFile=" + caFile.toStdString() + "\n";
        writeTextFile(toolFolders().settingsFile(), QByteArray::fromStdString(text));
        DeploymentSettings::reload();
    }

    static QString label(InstallChromeWidget& window, const char* name)
    {
        return window.findChild<QLabel*>(name)->text();
    }

    static QStringList downloadFolderEntries()
    {
        // The public one until a test of this program made a data root, then the data root's.
        return QDir(ensuredDownloadDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

std::string sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

TEST_F(InstallChromeWidgetTest, ShowsTheNameAsPlainTextAndFollowsTheDownloadProgress)
{
    LoopbackServer server;
    Route slow = Route::reply(200, "installer");
    slow.delayMs = 60000;
    server.route("GET", "/chrome_installer", slow);
    writeSettings(server.baseUrl() + "/chrome_installer", sha256("installer"));
    CommandLine line({"tarn", "-module:openChromeUrl", "-webName:<b>数学课</b>"});

    auto window = std::make_unique<InstallChromeWidget>();
    auto* hint = window->findChild<QLabel*>("lblHint");
    EXPECT_EQ(hint->text(), "（为了保证稳定性，<b>数学课</b>需要使用谷歌浏览器）");
    EXPECT_EQ(hint->textFormat(), Qt::PlainText);
    auto* bar = window->findChild<QProgressBar*>("progressBar");
    EXPECT_EQ(bar->value(), 5);
    EXPECT_EQ(label(*window, "lblProgress"), "正在下载谷歌浏览器...0%");
    EXPECT_EQ(window->findChild<QPushButton*>("btnClose")->text(), "×");
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(downloadFolderEntries().size(), 1);

    struct Step {
        int percent;
        const char* text;
        int bar;
    };
    const Step steps[] = {
        {0, "正在下载谷歌浏览器...0%", 5},  {3, "正在下载谷歌浏览器...3%", 5},
        {3, "正在下载谷歌浏览器...3%", 5},  {-1, "正在下载谷歌浏览器...3%", 5},
        {40, "正在下载谷歌浏览器...40%", 40}, {4, "正在下载谷歌浏览器...4%", 40},
    };
    for (const Step& step : steps) {
        window->setDownloadProgress(step.percent);
        EXPECT_EQ(label(*window, "lblProgress"), step.text) << step.percent;
        EXPECT_EQ(bar->value(), step.bar) << step.percent;
    }

    // Closed during the download: its folder goes with the window.
    window.reset();
    EXPECT_EQ(downloadFolderEntries(), QStringList());
}

TEST_F(InstallChromeWidgetTest, AnyFailureShowsTheTextRunsNothingUnverifiedAndLeavesNothing)
{
    if (!platform::systemChromeProgram().isEmpty())
        GTEST_SKIP() << "a Chrome of this machine would be found after the installer";
    QTemporaryDir scratch;
    const QString marker = scratch.filePath("installer-ran");
    const std::string installer = "#!/bin/sh\ntouch '" + marker.toStdString() + "'\n";

    std::string certificate;
    std::string key;
    ASSERT_TRUE(makeSelfSignedCertificate(scratch.path(), certificate, key));

    struct Case {
        const char* name;
        bool https;
        int status;
        bool configured;
        bool rightDigest;
        bool runs;
    };
    const Case cases[] = {
        {"no deployment settings", false, 200, false, true, false},
        {"404", false, 404, true, true, false},
        {"wrong digest", false, 200, true, false, false},
        {"untrusted certificate", true, 200, true, true, false},
        {"an installer that installs nothing", false, 200, true, true, true},
    };
    for (const Case& c : cases) {
        QFile::remove(marker);
        std::unique_ptr<LoopbackServer> server =
            c.https ? std::make_unique<LoopbackServer>(certificate, key) : std::make_unique<LoopbackServer>();
        server->route("GET", "/chrome_installer", Route::reply(c.status, installer));
        const std::string digests = "0000," + (c.rightDigest ? sha256(installer) : sha256("another installer"));
        if (c.configured)
            writeSettings(server->baseUrl() + "/chrome_installer", digests);
        else
            writeSettings("", digests);

        InstallChromeWidget window;
        EXPECT_TRUE(processEventsUntil([&] { return label(window, "lblProgress") == FailureText; }, 20000)) << c.name;
        EXPECT_EQ(QFile::exists(marker), c.runs) << c.name;
        EXPECT_EQ(downloadFolderEntries(), QStringList()) << c.name;
    }
}

TEST_F(InstallChromeWidgetTest, ClosingTheWindowStopsTheDownload)
{
    LoopbackServer server;
    // A transfer that stalls for longer than the download's low-speed limit (which would end it
    // as timed out, not as stopped).
    Route stalled = Route::reply(200, std::string(100000, 'i'));
    stalled.stallAfterBytes = 1000;
    stalled.stallMs = 60000;
    server.route("GET", "/chrome_installer", stalled);
    writeSettings(server.baseUrl() + "/chrome_installer", sha256(stalled.body));

    InstallChromeWidget window;
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    testing::internal::CaptureStdout();
    // Closing ends the tool's application. Asked outside the application's event loop, that exit
    // would make every later event loop of this test program return at once; inside it, it ends
    // that loop only.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    QTimer::singleShot(0, &window, [&window] { window.findChild<QPushButton*>("btnClose")->click(); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the close did not end the application";
    guard.stop();
    // The window stays, so the download's outcome still reaches it.
    const bool ended = processEventsUntil([&] { return label(window, "lblProgress") == FailureText; }, 20000);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_NE(output.find("谷歌浏览器安装包下载失败: " + std::to_string(CURLE_ABORTED_BY_CALLBACK) + " 0"),
              std::string::npos)
        << output;
    EXPECT_EQ(downloadFolderEntries(), QStringList());
}

// The download stops at its next progress report (about once a second, also while nothing
// arrives) and says so at once: the destruction that waits for it takes about a second. The bound
// only tells that from the wait's own limit of 10 seconds; timing targets belong in benchmarks.
TEST_F(InstallChromeWidgetTest, DestroyingTheWindowWhileTheDownloadStallsReturnsPromptly)
{
    LoopbackServer server;
    Route held = Route::reply(200, "installer");
    held.gate = "installer";
    server.closeGate("installer");
    server.route("GET", "/chrome_installer", held);
    writeSettings(server.baseUrl() + "/chrome_installer", sha256("installer"));

    auto window = std::make_unique<InstallChromeWidget>();
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    QElapsedTimer clock;
    clock.start();
    window.reset();
    const qint64 elapsedMs = clock.elapsed();
    EXPECT_LT(elapsedMs, 5000) << "the destruction waited for the download's time limit";
    EXPECT_EQ(downloadFolderEntries(), QStringList());
    server.openGate("installer");
}

// The window waits on the GUI thread only for a download still running: a failed one is over by
// the time its outcome arrives. Only time shows a wait, so several windows fail at once and each
// would add the whole wait (10 seconds); the bound lies far above what the work takes without it.
TEST_F(InstallChromeWidgetTest, FailedDownloadsAreNotWaitedFor)
{
    LoopbackServer server;
    server.route("GET", "/chrome_installer", Route::reply(404, "no installer"));
    writeSettings(server.baseUrl() + "/chrome_installer", sha256("installer"));

    constexpr int Windows = 5;
    constexpr qint64 BoundMs = 30000;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<InstallChromeWidget>> windows;
    for (int i = 0; i < Windows; ++i)
        windows.push_back(std::make_unique<InstallChromeWidget>());
    const auto allFailed = [&] {
        for (const auto& window : windows) {
            if (label(*window, "lblProgress") != FailureText)
                return false;
        }
        return true;
    };
    // The clock is read before the texts: a GUI thread held past the bound fails even when the
    // texts are there once it returns.
    bool inTime = false;
    while (clock.elapsed() < BoundMs) {
        if (allFailed()) {
            inTime = true;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(inTime) << "the GUI thread waited for downloads that had failed";
    processEventsUntil(allFailed, 60000);
    EXPECT_EQ(downloadFolderEntries(), QStringList());
}
