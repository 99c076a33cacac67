#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "support/ChildProcess.h"
#include "support/HexBytes.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Why `line` (one printed line, its line end included) is not a single line safe for a terminal;
// empty when it is.
std::string terminalProblem(const std::string& line)
{
    if (line.empty() || line.back() != '\n')
        return "no line end";
    if (QString::fromUtf8(line.data(), int(line.size())).toUtf8() != QByteArray(line.data(), int(line.size())))
        return "a byte that is not part of valid UTF-8";
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const size_t length = line.size();
    for (size_t i = 0; i + 1 < length; ++i) {
        if (bytes[i] < 0x20)
            return "raw control byte at " + std::to_string(i);
        if (bytes[i] == 0x7F)
            return "raw DEL at " + std::to_string(i);
        if (bytes[i] == 0xC2 && i + 1 < length && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9F)
            return "raw C1 control at " + std::to_string(i);
        if (bytes[i] == 0xE2 && i + 2 < length && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9))
            return "raw line or paragraph separator at " + std::to_string(i);
    }
    return {};
}

// Texts a page, a peer or a server may send: controls, escape sequences, line ends, characters of
// every UTF-8 length, separators and C1 controls, broken sequences, a line in the log's shape.
std::string hostileText(std::mt19937& random, size_t pieces)
{
    static const std::vector<std::string> known = {
        "\n", "\r", "\r\n", "\t", "\x1b[2K", "\x1b]0;owned\x07", "\x1b[31m", "\x1b" "P", "\x7f",
        "\xc2\x85", "\xc2\x9b", "\xc2\x80", "\xc2\x9f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\xa0",
        "数", "ü", "\xf0\x9f\x98\x80", "\xc2", "\xe2\x80", "\xf0\x9f", "\x80", "\xbf", "\xc0\xaf",
        "\xed\xa0\x80", "\xf5\x80\x80\x80", "\xff", "\\n", "%s", "%n",
        "E20991231 00:00:00.000000 4242 Uploads.cpp:1] forged",
    };
    std::string text;
    for (size_t i = 0; i < pieces; ++i) {
        switch (random() % 4) {
        case 0: // any byte but the one that ends a C string
            text += static_cast<char>(1 + random() % 255);
            break;
        case 1:
            text += static_cast<char>(1 + random() % 0x20);
            break;
        default:
            text += known[random() % known.size()];
            break;
        }
    }
    return text;
}

} // namespace

TEST(PrintLine, AnyArgumentIsPrintedEscapedOnExactlyOneLine)
{
    struct Case {
        std::string argument;
        std::string expected; // the whole printed line
    };
    std::vector<Case> cases;
    // Every byte value, alone and between neighbours (a C string ends at byte 0).
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const std::string text = "a" + std::string(1, static_cast<char>(byte)) + "b";
        const std::string argument(text.c_str());
        cases.push_back({text, "<" + escapedForLog(argument) + ">\n"});
    }
    // Every C1 control and both separators as UTF-8.
    for (unsigned second = 0x80; second <= 0x9F; ++second)
        cases.push_back({std::string("x\xc2") + static_cast<char>(second) + "y", ""});
    cases.push_back({"x\xe2\x80\xa8y", ""});
    cases.push_back({"x\xe2\x80\xa9y", ""});
    std::mt19937 random(20240607);
    for (int i = 0; i < 2000; ++i)
        cases.push_back({hostileText(random, 1 + random() % 40), ""});
    for (size_t i = 256; i < cases.size(); ++i)
        cases[i].expected = "<" + escapedForLog(cases[i].argument) + ">\n";

    // The argument alone: a final line break of the message ends the line, the rest is escaped.
    std::vector<Case> bare;
    for (size_t i = 256; i < cases.size(); i += 7) {
        std::string text = cases[i].argument;
        const bool endsTheLine = text.back() == '\n';
        if (endsTheLine)
            text.pop_back();
        bare.push_back({cases[i].argument, escapedForLog(text) + "\n"});
    }

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
        PrintLine("<%s>", c.argument.c_str());
    for (const Case& c : bare)
        PrintLine("%s", c.argument.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    cases.insert(cases.end(), bare.begin(), bare.end());
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const size_t end = printed.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "fewer lines than calls, at call " << i;
        const std::string line = printed.substr(at, end + 1 - at);
        at = end + 1;
        EXPECT_EQ(terminalProblem(line), "") << "call " << i << ", argument " << hexBytes(cases[i].argument);
        ASSERT_EQ(line, cases[i].expected) << "call " << i << ", argument " << hexBytes(cases[i].argument);
    }
    EXPECT_EQ(at, printed.size()) << "more lines than calls";
}

TEST(PrintLine, ALongArgumentIsCutAndStillOneSafeLine)
{
    std::mt19937 random(7);
    std::vector<std::string> arguments;
    for (int i = 0; i < 20; ++i)
        arguments.push_back(hostileText(random, 5000 + random() % 4000));

    testing::internal::CaptureStdout();
    std::vector<std::string> texts;
    for (const std::string& argument : arguments)
        texts.push_back(PrintLine("<%s>", argument.c_str()));
    const std::string printed = testing::internal::GetCapturedStdout();

    size_t at = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t end = printed.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = printed.substr(at, end + 1 - at);
        at = end + 1;
        std::string text = texts[i];
        EXPECT_LE(text.size(), MaxLogMessageBytes);
        EXPECT_GT(text.size() + 6, MaxLogMessageBytes) << "not cut";
        // A line break that the cut leaves last ends the line, as in the log.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        EXPECT_EQ(line, text + "\n");
        EXPECT_EQ(terminalProblem(line), "");
        // The cut falls between escapes: what is left begins the whole escaped line.
        const std::string whole = "<" + escapedForLog(arguments[i]) + ">";
        EXPECT_EQ(whole.compare(0, text.size(), text), 0);
    }
    EXPECT_EQ(at, printed.size());
}

TEST(PrintLine, GoesToStandardOutputOnlyNotToTheLogFileNorStandardError)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("Log/");
    const QByteArray text = "name\n\x1b]0;owned\x07\x1b[2K\rE20991231 00:00:00.000000 4242 x.cpp:1] forged";

    const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {"--print", folder, QString::fromUtf8(text)});
    ASSERT_TRUE(child.finished);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();

    EXPECT_EQ(child.standardOutput,
              "打印：name\\n\\x1B]0;owned\\x07\\x1B[2K\\rE20991231 00:00:00.000000 4242 x.cpp:1] forged\n警告\n");
    // The warning after it shows that both the file and standard error were written to.
    const QByteArray file = readAllFiles(folder + QString::fromStdString(TimeUtil::dateString()));
    EXPECT_TRUE(file.contains("警告")) << file.constData();
    EXPECT_FALSE(file.contains("打印")) << file.constData();
    EXPECT_TRUE(child.standardError.contains("警告")) << child.standardError.constData();
    EXPECT_FALSE(child.standardError.contains("打印")) << child.standardError.constData();
}
