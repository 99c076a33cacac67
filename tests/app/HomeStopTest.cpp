// The home mode stopped from outside, as a black box: the real executable on the bundled demo app
// on a private X server, ended by a signal or a system close of its window while it runs. Every
// wait is bounded.

#include "common/TimeUtil.h"
#include "support/WindowManagerClose.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

namespace {

const char* const App = "demo";

// Every log file of one day folder, in name order.
QByteArray dayLog(const QString& logFolder)
{
    const QString day = logFolder + "/" + QString::fromStdString(TimeUtil::dateString());
    QByteArray all;
    for (const QString& name : QDir(day).entryList(QDir::Files, QDir::Name)) {
        QFile file(day + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

class HomeStop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(server.isRunning());
        QDir().mkpath(publicRoot());
        ASSERT_TRUE(QFile::copy(TARN_DEMO_PACKAGE, publicRoot() + "/" + App + ".rcc"));
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString publicRoot() const { return folder.filePath("public"); }
    QString dataRoot() const { return publicRoot() + "/" + App; }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_SCALE_FACTOR", "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINE_CHROMIUM_FLAGS",
                                 "WAYLAND_DISPLAY"})
            environment.remove(name);
        environment.insert("DISPLAY", server.display());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        if (geteuid() == 0)
            environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        environment.insert("TARN_PUBLIC_ROOT", publicRoot());
        environment.insert("TARN_CONFIG", folder.filePath("tarn.ini"));
        environment.insert("TARN_NONINTERACTIVE", "1");
        environment.insert("XDG_DATA_HOME", folder.filePath("data"));
        environment.insert("XDG_CACHE_HOME", folder.filePath("cache"));
        environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.filePath("no-bus"));
        process.setProcessEnvironment(environment);
        // The log's echo on standard output, glog's copy of warnings and errors on standard error.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(TARN_EXECUTABLE, {QString("-app:%1").arg(App)});
        return process.waitForStarted(10000);
    }

    // Reads the output until `text` appears; bounded.
    bool waitForLog(const QByteArray& text, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text)) {
            if (process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return false;
            process.waitForReadyRead(200);
            output += process.readAll();
        }
        return true;
    }

    // Waits for the end: exit code 0, the whole log written out with `line` in it, the locks given back.
    void expectOrderlyEnd(const char* line)
    {
        ASSERT_TRUE(process.waitForFinished(30000));
        output += process.readAll();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(process.exitCode(), 0);

        EXPECT_TRUE(dayLog(publicRoot() + "/Log").contains("日志初始化成功"));
        const QByteArray text = dayLog(dataRoot() + "/Log");
        for (const char* expected : {"加载资源成功", "] 初始化成功", "首页首次加载完成：成功", line, "关闭程序"})
            EXPECT_TRUE(text.contains(expected)) << expected << "\n" << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dataRoot() + "/" + App + ".app.lock"));
        EXPECT_FALSE(QFileInfo::exists(publicRoot() + "/tarn.lock"));
    }

    QTemporaryDir folder;
    XvfbServer server{QStringList{"1280x800"}, false};
    QProcess process;
    QByteArray output;
};

} // namespace

TEST_F(HomeStop, SigtermWritesTheLogOutAndGivesTheLockBack)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForLog("首页首次加载完成：成功")) << output.toStdString();

    // An ERROR line is in the file while the program still runs, without waiting for glog's timer.
    const QString appLog = dataRoot() + "/Log";
    EXPECT_TRUE(dayLog(appLog).contains("] 初始化成功")) << dayLog(appLog).toStdString();
    EXPECT_TRUE(QFileInfo::exists(dataRoot() + "/" + App + ".app.lock"));

    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    expectOrderlyEnd("收到结束信号：SIGTERM");
}

TEST_F(HomeStop, ASystemCloseOfTheHomePageEndsTheSameWay)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForLog("首页首次加载完成：成功")) << output.toStdString();
    const unsigned long window = findWindowByTitle(server.display(), "tarn demo");
    ASSERT_NE(window, 0u);

    ASSERT_TRUE(sendWindowManagerClose(server.display().toUtf8().constData(), window));
    expectOrderlyEnd("关闭程序");
}
