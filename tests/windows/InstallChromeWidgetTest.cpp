#include "windows/InstallChromeWidget.h"

#include "common/DeploymentSettings.h"
#include "platform/ChromeProgram.h"
#include "support/CommandLine.h"
#include "support/LoopbackServer.h"
#include "windows/ToolTestApplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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
        return QDir(toolFolders().publicRoot() + "Download").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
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
