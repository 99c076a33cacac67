#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAllFiles(const QString& folder, QStringList* names = nullptr)
{
    QByteArray all;
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    if (names)
        *names = files;
    return all;
}

} // namespace

TEST(LogHelper, WritesIntoDatedFoldersAndMovesToTheAppFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString publicLog = root.filePath("public/Log/");
    const QString appLog = root.filePath("app/Log/");
    const QString dayBefore = QString::fromStdString(TimeUtil::dateString());

    const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {publicLog, appLog});
    ASSERT_TRUE(child.finished);
    ASSERT_FALSE(child.crashed);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();

    const QString day = QString::fromStdString(TimeUtil::dateString());
    ASSERT_EQ(day, dayBefore) << "the test ran across midnight";

    // Nothing but the day folder in either log folder.
    EXPECT_EQ(QDir(publicLog).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{day});
    EXPECT_EQ(QDir(appLog).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{day});

    // One file per folder holds every severity; glog had nothing to complain about.
    QStringList publicNames;
    const QByteArray publicText = readAllFiles(publicLog + day, &publicNames);
    ASSERT_EQ(publicNames.size(), 1);
    EXPECT_FALSE(child.standardError.contains("Could not create")) << child.standardError.constData();
    for (const QString& name : publicNames)
        EXPECT_TRUE(name.startsWith("LOG_")) << name.toStdString();
    EXPECT_TRUE(publicText.contains("公共信息 1"));
    EXPECT_TRUE(publicText.contains("公共警告"));
    EXPECT_TRUE(publicText.contains("公共错误 E1"));
    EXPECT_FALSE(publicText.contains("应用信息"));
    EXPECT_FALSE(publicText.contains("改变App日志目录"));

    QStringList appNames;
    const QByteArray appText = readAllFiles(appLog + day, &appNames);
    EXPECT_EQ(appNames.size(), 1);
    for (const QString& name : appNames)
        EXPECT_TRUE(name.startsWith("LOG_")) << name.toStdString();
    EXPECT_TRUE(appText.contains(("改变App日志目录：" + appLog + day + "/").toUtf8()));
    EXPECT_TRUE(appText.contains("应用信息"));
    EXPECT_TRUE(appText.contains("应用错误"));
    EXPECT_FALSE(appText.contains("公共信息"));
    EXPECT_FALSE(appText.contains("after shutdown"));

    // Every line names the log helper's own source, not the caller's.
    EXPECT_TRUE(appText.contains("log_helper.cpp:"));
    EXPECT_FALSE(appText.contains("log_child.cpp"));

    // A message longer than the buffer is cut to it.
    EXPECT_TRUE(child.standardOutput.contains("cut=" + QByteArray::number(int(MaxLogMessageBytes))));
    // Messages are echoed to standard output one to a line.
    EXPECT_TRUE(child.standardOutput.startsWith("公共信息 1\n公共警告\n公共错误 E1\n"));
    EXPECT_TRUE(child.standardOutput.endsWith("after shutdown\nafter shutdown\n"));
    // And copied to standard error by glog.
    EXPECT_TRUE(child.standardError.contains("应用信息"));
}

TEST(LogHelper, CallsBeforeStartOnlyEchoAndReturnTheText)
{
    testing::internal::CaptureStdout();
    const std::string text = LogInfo("plain text without conversions %%");
    const std::string warning = LogWarning("%s=%d", "n", 5);
    const std::string ended = LogError("%s", "ends with its own line end\n");
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "plain text without conversions %");
    EXPECT_EQ(warning, "n=5");
    EXPECT_EQ(ended, "ends with its own line end\n");
    EXPECT_EQ(echoed, "plain text without conversions %\nn=5\nends with its own line end\n");
}

TEST(LogHelper, WarningsAndErrorsAreOnDiskWhenTheProcessIsKilledRightAfter)
{
    for (const char* severity : {"warning", "error"}) {
        SCOPED_TRACE(severity);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.filePath("Log/");
        const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {"--killed-after", severity, folder});
        ASSERT_TRUE(child.finished);
        ASSERT_TRUE(child.crashed) << child.standardError.constData();

        const QByteArray text = readAllFiles(folder + QString::fromStdString(TimeUtil::dateString()));
        EXPECT_TRUE(text.contains("最后一行")) << text.constData();
        // The INFO lines before it are written out with it.
        EXPECT_TRUE(text.contains("信息行")) << text.constData();
    }
}
