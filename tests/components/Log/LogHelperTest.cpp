/*
 * Tests the log helper through its public calls and through a helper child process. The in-process
 * tests call LogInfo, LogWarning, LogError and LogInfoLines without starting the helper, capture
 * standard output, and compare each returned string with the expected escaped and cut text. The
 * child-process tests pass folders and modes to log_child, then read back the dated log files,
 * standard output and standard error that the child leaves. readAllFiles joins a day folder's
 * files in name order, so checks on contents do not depend on how many files there are; checks on
 * file counts do that job.
 */
#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// Files that fail to open are skipped without notice, but their names still appear in `names`,
// which is filled after the loop from the full listing.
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

// `times` of 0 gives an empty string; repeated("数", n) gives 3·n bytes, since that character is
// three UTF-8 bytes.
std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(LogHelper, WritesIntoDatedFoldersAndMovesToTheAppFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString publicLog = root.filePath("public/Log/");
    const QString appLog = root.filePath("app/Log/");
    // The date is read before and after the child runs, so a run that crosses midnight fails with
    // a clear message instead of a folder-name mismatch.
    const QString dayBefore = QString::fromStdString(TimeUtil::dateString());

    // The child gets the public folder first and the app folder second.
    const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {publicLog, appLog});
    ASSERT_TRUE(child.finished);
    ASSERT_FALSE(child.crashed);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();

    const QString day = QString::fromStdString(TimeUtil::dateString());
    ASSERT_EQ(day, dayBefore) << "the test ran across midnight";

    // Nothing but the day folder in either log folder.
    EXPECT_EQ(QDir(publicLog).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{day});
    // Exactly one entry, the day folder, so nothing is written at the root of either log folder.
    EXPECT_EQ(QDir(appLog).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{day});

    // One file per folder holds every severity; glog had nothing to complain about.
    QStringList publicNames;
    const QByteArray publicText = readAllFiles(publicLog + day, &publicNames);
    // This count is the only check that all severities share one file, because readAllFiles merges
    // several files into one text.
    ASSERT_EQ(publicNames.size(), 1);
    // The child's standard error is printed with the failure, so a folder or file that could not
    // be created shows its cause.
    EXPECT_FALSE(child.standardError.contains("Could not create")) << child.standardError.constData();
    for (const QString& name : publicNames)
        EXPECT_TRUE(name.startsWith("LOG_")) << name.toStdString();
    EXPECT_TRUE(publicText.contains("公共信息 1"));
    EXPECT_TRUE(publicText.contains("公共警告"));
    EXPECT_TRUE(publicText.contains("公共错误 E1"));
    // Messages meant for the app file must not reach the public file, and the notice about
    // changing the app folder must not either.
    EXPECT_FALSE(publicText.contains("应用信息"));
    EXPECT_FALSE(publicText.contains("改变App日志目录"));

    QStringList appNames;
    const QByteArray appText = readAllFiles(appLog + day, &appNames);
    EXPECT_EQ(appNames.size(), 1);
    for (const QString& name : appNames)
        EXPECT_TRUE(name.startsWith("LOG_")) << name.toStdString();
    // appLog already ends in '/', and the notice adds one more after the day, giving
    // ".../app/Log/<day>/".
    EXPECT_TRUE(appText.contains(("改变App日志目录：" + appLog + day + "/").toUtf8()));
    EXPECT_TRUE(appText.contains("应用信息"));
    EXPECT_TRUE(appText.contains("应用错误"));
    EXPECT_FALSE(appText.contains("公共信息"));
    // Messages logged after shutdown reach only the echo: they appear twice at the end of standard
    // output but never in the file.
    EXPECT_FALSE(appText.contains("after shutdown"));

    // Every line names the log helper's own source, not the caller's.
    EXPECT_TRUE(appText.contains("log_helper.cpp:"));
    EXPECT_FALSE(appText.contains("log_child.cpp"));

    // A message longer than the buffer is cut to it.
    EXPECT_TRUE(child.standardOutput.contains("cut=" + QByteArray::number(int(MaxLogMessageBytes))));
    // Messages are echoed to standard output one to a line.
    EXPECT_TRUE(child.standardOutput.startsWith("公共信息 1\n公共警告\n公共错误 E1\n"));
    // Messages logged after shutdown are echoed like the rest, one per line.
    EXPECT_TRUE(child.standardOutput.endsWith("after shutdown\nafter shutdown\n"));
    // glog's own copy on standard error holds warnings and errors only: the echo shows the rest.
    EXPECT_FALSE(child.standardError.contains("应用信息")) << child.standardError.constData();
    EXPECT_TRUE(child.standardError.contains("公共警告")) << child.standardError.constData();
    EXPECT_TRUE(child.standardError.contains("应用错误")) << child.standardError.constData();
}

// Without a start, each call still formats, escapes and returns its text and echoes it with one
// line end, and a text that already ends in '\n' gets no second one.
TEST(LogHelper, CallsBeforeStartOnlyEchoAndReturnTheText)
{
    testing::internal::CaptureStdout();
    // With no arguments the text is still read as a format, so "%%" becomes "%".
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
    // The expected row for the numeric directives comes from the C library itself, so %p and the
    // float forms match on any platform.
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
        {LogInfo("%.3s|%-6s|%*s|%.*s|", "abcdef", "ab", 4, "x", 2, "a\nb"), "abc|ab    |   x|a\\n|"},
        {LogInfo("%d %i %u %x %X %o %ld %lld %zu %hhd %5.1f %e %g %p %%", -1, 2, 3u, 255u, 255u, 8u, -4L, 5LL,
                 size_t(6), 7, 1.25, 2.0, 0.5, static_cast<void*>(numbers)),
         numbers},
        // The format's own line breaks are escaped too, but one that ends the message.
        {LogInfo("line one\nline two %s\n", "x\ny"), "line one\\nline two x\\ny\n"},
        {LogInfoLines("{\n   \"a\" : \"b\\nc\"\r\n}\n"), "{\n   \"a\" : \"b\\nc\"\\r\n}\n"},
    };
    const std::string echoed = testing::internal::GetCapturedStdout();
    std::string lines;
    for (const auto& [got, expected] : rows) {
        EXPECT_EQ(got, expected);
        // Rebuilds the expected echo: a text that ends with '\n' is echoed as it is, and any other
        // text gets one '\n'.
        lines += got.back() == '\n' ? got : got + "\n";
    }
    EXPECT_EQ(echoed, lines);
}

TEST(LogHelper, OutsideTextStaysInItsLineInTheFileTheEchoAndStandardError)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("Log/");
    // A line shaped like a log record; it could pass for a real record only if it began a line,
    // which the escaping prevents.
    const QByteArray forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] OSS upload of /x done";
    // Carries a bare line break, a CR LF pair and a trailing terminal escape sequence, each a way
    // to start a new visible line.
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
    // Standard error is expected to hold one copy fewer than the file and the echo.
    const Output outputs[] = {
        {"log file", file, 3},
        {"standard output", child.standardOutput, 3},
        {"standard error", child.standardError, 2},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        EXPECT_EQ(output.text.count(escaped), output.copies) << output.text.constData();
        // No output line may begin with the forged record's prefix, and no raw CR or ESC may
        // survive anywhere.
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
    // Each severity runs in its own temporary folder, so one run's file cannot satisfy the other's
    // check.
    for (const char* severity : {"warning", "error"}) {
        SCOPED_TRACE(severity);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.filePath("Log/");
        const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {"--killed-after", severity, folder});
        ASSERT_TRUE(child.finished);
        // The child is expected to end abnormally: it is killed right after logging.
        ASSERT_TRUE(child.crashed) << child.standardError.constData();

        const QByteArray text = readAllFiles(folder + QString::fromStdString(TimeUtil::dateString()));
        EXPECT_TRUE(text.contains("最后一行")) << text.constData();
        // The INFO lines before it are written out with it.
        EXPECT_TRUE(text.contains("信息行")) << text.constData();
    }
}

namespace {

// Every byte of `text` belongs to a complete UTF-8 sequence.
bool isWholeUtf8(const std::string& text)
{
    // Invalid bytes turn into replacement characters in the QString, so the round trip differs; an
    // empty text counts as whole.
    return QString::fromUtf8(text.data(), int(text.size())).toUtf8() == QByteArray(text.data(), int(text.size()));
}

} // namespace

TEST(LogHelper, ControlCharactersAreEscapedInTheFormatAsInTheArgumentsButAFinalLineBreak)
{
    testing::internal::CaptureStdout();
    // Escaping runs on the whole formatted text, so a C1 control split across two arguments, such
    // as "\xc2" then "\x85", is still caught. Only one final '\n' stays raw: "%s\n\n" gives
    // "two\\n\n". A NUL from %c is escaped, not treated as the end of the text.
    const std::pair<std::string, std::string> rows[] = {
        {LogInfo("tab\there %s", "a\tb"), "tab\\there a\\tb"},
        {LogInfo("\x1b[2K%s\x1b[2K", "\x1b[2K"), "\\x1B[2K\\x1B[2K\\x1B[2K"},
        {LogInfo("one\r\ntwo %s\n", "\n"), "one\\r\\ntwo \\n\n"},
        {LogInfo("%s", "ends with a line break\n"), "ends with a line break\n"},
        {LogInfo("%s\n\n", "two"), "two\\n\n"},
        // Pieces of one character from two arguments are seen together.
        {LogInfo("%s%s|%s%s", "\xc2", "\x85", "\xe2\x80", "\xa8"), "\\u0085|\\u2028"},
        {LogInfo("%c%c", 0, 0x1b), "\\x00\\x1B"},
    };
    // The echo is captured only to keep it off the console; only the returned strings are
    // compared.
    testing::internal::GetCapturedStdout();
    for (const auto& [got, expected] : rows)
        EXPECT_EQ(got, expected);
}

TEST(LogHelper, C1ControlsAndLineSeparatorsAreEscapedAndTheirNeighboursAreNot)
{
    // A lead byte followed by a non-continuation byte is escaped as raw bytes, and the characters
    // just next to the escaped ranges stay unchanged.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"\xe2\x80\xa8", "\\u2028"},
        {"\xe2\x80\xa9", "\\u2029"},
        {"\xc2\xa0", "\xc2\xa0"},         // U+00A0
        {"\xc2\x7f", "\\xC2\\x7F"},       // a lone lead byte is escaped, as the control after it
        {"\xe2\x80\xa7", "\xe2\x80\xa7"}, // U+2027
        {"\xe2\x80\xaa", "\xe2\x80\xaa"}, // U+202A
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (unsigned second = 0x80; second <= 0x9F; ++second) {
        char expected[8];
        std::snprintf(expected, sizeof expected, "\\u%04X", second);
        rows.push_back({std::string("\xc2") + static_cast<char>(second), expected});
    }
    testing::internal::CaptureStdout();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& row : rows)
        got.push_back({LogInfo("%s", row.first.c_str()), LogInfo(row.first.c_str())});
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(got[i].first, rows[i].second) << "as an argument, row " << i;
        EXPECT_EQ(got[i].second, rows[i].second) << "as the format, row " << i;
    }
}

TEST(LogHelper, EveryDirectiveIsPrintfsAndReadsItsOwnArguments)
{
    // errno is set just before the %m call, which runs before capture starts, so no call in
    // between can change errno.
    errno = ENOENT;
    const std::string noFile = LogInfo("%m|%d", 4);
    testing::internal::CaptureStdout();
    struct Row {
        std::string got;
        std::string expected;
    };
    // A negative star width left-justifies, so -4 with 5 gives "5   ". "%%n" is a literal percent
    // sign followed by 'n', not %n, and positional arguments are read in their stated order.
    const Row rows[] = {
        {noFile, std::string(std::strerror(ENOENT)) + "|4"},
        {LogInfo("[%*.*f|%-*d|%.*s|%*d]", 9, 2, 3.14159, 4, 7, 3, "abcdef", -4, 5), "[     3.14|7   |abc|5   ]"},
        {LogInfo("%0*d|%+.*e", 6, 42, 1, 12345.678), "000042|+1.2e+04"},
        {LogInfo("100%%n %2$s %1$d", 5, "x"), "100%n x 5"},
        {LogInfo("%S|%C|%ls|%lc|%d", L"wide", L'w', L"ab", L'c', 8), "wide|w|ab|c|8"},
        {LogInfo("%5.1s|%-3c|%#x|%%|%s", "xyz", 'q', 255u, "end"), "    x|q  |0xff|%|end"},
    };
    testing::internal::GetCapturedStdout();
    for (const Row& row : rows)
        EXPECT_EQ(row.got, row.expected);
}

TEST(LogHelper, AFormatWithPercentNIsLoggedAsTextAndStoresNothing)
{
    int stored = -7;
    short storedShort = -7;
    // The compiler's format check refuses a %n with a star; a format that is not a literal escapes it.
    const std::string starred = "%*n|%s\n";
    testing::internal::CaptureStdout();
    // Any %n, whether plain, with a length modifier, positional or starred, makes the whole format
    // be logged as text after a fixed prefix. No argument is read and nothing is stored. That text
    // is still escaped, and here even its final line break is escaped.
    const std::pair<std::string, std::string> rows[] = {
        {LogInfo("a%nb %s %d", &stored, "x", 5), "a%nb %s %d"},
        {LogInfo("%hn%s|%lld", &storedShort, "y", 6LL), "%hn%s|%lld"},
        {LogInfo("%2$s%1$n %3$d", &stored, "z", 7), "%2$s%1$n %3$d"},
        {LogInfo(starred.c_str(), 3, &stored, "after"), "%*n|%s\\n"},
    };
    testing::internal::GetCapturedStdout();
    for (const auto& [got, format] : rows)
        EXPECT_EQ(got, "(log format refused, it has %n) " + format);
    EXPECT_EQ(stored, -7);
    EXPECT_EQ(storedShort, -7);
}

TEST(LogHelper, TheCutKeepsEscapesAndCharactersWholeAndTheResultBounded)
{
    struct Row {
        const char* name;
        std::string text;
        std::string unit; // what each piece after the prefix becomes
        size_t prefix;
    };
    // Each text is a short prefix plus LogBufferBytes pieces, far more than the bound, so every
    // row must be cut. For "escapes", each 0x01 grows to the four bytes "\x01".
    const Row rows[] = {
        {"escapes", "ab" + std::string(LogBufferBytes, '\x01'), "\\x01", 2},
        {"three-byte characters", "a" + repeated("数", LogBufferBytes), "数", 1},
        {"C1 controls", "a" + repeated("\xc2\x85", LogBufferBytes), "\\u0085", 1},
        {"line separators", "ab" + repeated("\xe2\x80\xa8", LogBufferBytes), "\\u2028", 2},
    };
    testing::internal::CaptureStdout();
    std::vector<std::pair<std::string, std::string>> results;
    for (const Row& row : rows)
        results.push_back({LogInfo("%s", row.text.c_str()), LogInfoLines(row.text)});
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // Both LogInfo and LogInfoLines must cut at a piece boundary within two pieces of the
        // bound. For "escapes", prefix 2, the length minus 2 must be a multiple of 4, and the text
        // must end in a whole "\x01".
        for (const std::string& got : {results[i].first, results[i].second}) {
            EXPECT_LE(got.size(), MaxLogMessageBytes);
            EXPECT_GT(got.size() + row.unit.size() * 2, MaxLogMessageBytes) << "cut well before the bound";
            EXPECT_EQ(got.substr(0, row.prefix), row.text.substr(0, row.prefix));
            EXPECT_EQ((got.size() - row.prefix) % row.unit.size(), 0u) << got.substr(got.size() - 8);
            EXPECT_EQ(got.substr(got.size() - row.unit.size()), row.unit);
            EXPECT_TRUE(isWholeUtf8(got));
        }
    }
}

TEST(LogHelper, ATextFarLongerThanTheCutTakesNoMoreMemoryThanTheCut)
{
    // The child reports the length of its cut text on a line starting "size=".
    const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {"--bounded", "50"});
    ASSERT_TRUE(child.finished);
    ASSERT_FALSE(child.crashed) << child.standardError.constData();
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();
    const std::optional<QString> size = findLine(child.standardOutput, "size=");
    ASSERT_TRUE(size.has_value()) << child.standardError.constData();
    EXPECT_LE(size->toULongLong(), MaxLogMessageBytes);
    // The reported size must lie within three bytes below MaxLogMessageBytes, less than one
    // four-byte "\x01" escape short of the bound.
    EXPECT_GT(size->toULongLong(), MaxLogMessageBytes - 4);
    EXPECT_TRUE(child.standardOutput.startsWith("\\x01\\x01"));
}
