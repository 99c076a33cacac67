#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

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
    // glog's own copy on standard error holds warnings and errors only: the echo shows the rest.
    EXPECT_FALSE(child.standardError.contains("应用信息")) << child.standardError.constData();
    EXPECT_TRUE(child.standardError.contains("公共警告")) << child.standardError.constData();
    EXPECT_TRUE(child.standardError.contains("应用错误")) << child.standardError.constData();
}

TEST(LogHelper, CallsBeforeStartOnlyEchoAndReturnTheText)
{
    testing::internal::CaptureStdout();
    const std::string text = LogInfo("plain text without conversions %%");
    const std::string warning = LogWarning("%s=%d", "n", 5);
    const std::string ended = LogError("%s\n", "ends with its own line end");
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "plain text without conversions %");
    EXPECT_EQ(warning, "n=5");
    EXPECT_EQ(ended, "ends with its own line end\n");
    EXPECT_EQ(echoed, "plain text without conversions %\nn=5\nends with its own line end\n");
}

TEST(LogHelper, TextArgumentsHaveTheirControlCharactersEscapedAndTheRestIsPrintf)
{
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, "%d %i %u %x %X %o %ld %lld %zu %hhd %5.1f %e %g %p %%", -1, 2, 3u, 255u,
                  255u, 8u, -4L, 5LL, size_t(6), 7, 1.25, 2.0, 0.5, static_cast<void*>(numbers));
    testing::internal::CaptureStdout();
    const std::pair<std::string, std::string> rows[] = {
        {LogInfo("%s", "a\nb"), "a\\nb"},
        {LogInfo("%s", "a\r\nb"), "a\\r\\nb"},
        {LogInfo("%s", "\t\x1b[31m\x7f\x01"), "\\t\\x1B[31m\\x7F\\x01"},
        {LogInfo("%s", "\xc2\x85|\xc2\x9b|\xe2\x80\xa8|\xe2\x80\xa9"), "\\u0085|\\u009B|\\u2028|\\u2029"},
        {LogInfo("%s", "数学课 ü « » \\n"), "数学课 ü « » \\n"},
        {LogInfo("%c%c%c", 'a', '\n', '\r'), "a\\n\\r"},
        {LogInfo("%.3s|%-6s|%*s|%.*s", "abcdef", "ab", 4, "x", 2, "a\nb"), "abc|ab    |   x|a\\n"},
        {LogInfo("%d %i %u %x %X %o %ld %lld %zu %hhd %5.1f %e %g %p %%", -1, 2, 3u, 255u, 255u, 8u, -4L, 5LL,
                 size_t(6), 7, 1.25, 2.0, 0.5, static_cast<void*>(numbers)),
         numbers},
        // The format's own line breaks stay.
        {LogInfo("line one\nline two %s", "x\ny"), "line one\nline two x\\ny"},
        {LogInfoLines("{\n   \"a\" : \"b\\nc\"\r\n}\n"), "{\n   \"a\" : \"b\\nc\"\\r\n}\n"},
    };
    const std::string echoed = testing::internal::GetCapturedStdout();
    std::string lines;
    for (const auto& [got, expected] : rows) {
        EXPECT_EQ(got, expected);
        lines += got.back() == '\n' ? got : got + "\n";
    }
    EXPECT_EQ(echoed, lines);
}

TEST(LogHelper, OutsideTextStaysInItsLineInTheFileTheEchoAndStandardError)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("Log/");
    const QByteArray forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] OSS upload of /x done";
    const QByteArray text = "text\n" + forged + "\r\n" + forged + "\x1b[2K";

    const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {"--outside", folder, QString::fromUtf8(text)});
    ASSERT_TRUE(child.finished);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();

    const QByteArray escaped = "text\\n" + forged + "\\r\\n" + forged + "\\x1B[2K";
    const QByteArray file = readAllFiles(folder + QString::fromStdString(TimeUtil::dateString()));
    struct Output {
        const char* name;
        QByteArray text;
        int copies;
    };
    const Output outputs[] = {
        {"log file", file, 3},
        {"standard output", child.standardOutput, 3},
        {"standard error", child.standardError, 2},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        EXPECT_EQ(output.text.count(escaped), output.copies) << output.text.constData();
        for (const QByteArray& line : output.text.split('\n'))
            EXPECT_FALSE(line.startsWith("E2099")) << line.constData();
        EXPECT_FALSE(output.text.contains('\r'));
        EXPECT_FALSE(output.text.contains('\x1b'));
    }
    // The program's own styled JSON keeps its lines.
    const QByteArray styled = "{\n   \"a\" : \"x\\ny\",\n   \"b\" : [ 1, 2 ]\n}\n";
    EXPECT_TRUE(file.contains(styled)) << file.constData();
    EXPECT_TRUE(child.standardOutput.contains(styled)) << child.standardOutput.constData();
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
