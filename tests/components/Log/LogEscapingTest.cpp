// Every byte of outside text reaches the log and standard output as valid UTF-8 with no control in
// it, and the escaped text reads back to what was given (for text without a backslash: a
// backslash is written as itself, so "\n" typed as two characters reads as an escaped line break).
#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "support/ChildProcess.h"
#include "support/HexBytes.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The code points of `text`; nothing when a byte of it is not part of a well-formed UTF-8
// sequence (shortest form, no surrogate, at most U+10FFFF).
std::optional<std::u32string> decoded(const std::string& text)
{
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u32string points;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt;
        points += point;
        i += length;
    }
    return points;
}

// `point` in `length` bytes by the UTF-8 pattern, whether or not that is its well-formed form.
std::string encodedIn(char32_t point, size_t length)
{
    if (length == 1)
        return std::string(1, static_cast<char>(point));
    static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    std::string bytes(1, static_cast<char>(leads[length] | (point >> (6 * (length - 1)))));
    for (size_t k = length - 1; k-- > 0;)
        bytes += static_cast<char>(0x80 | ((point >> (6 * k)) & 0x3F));
    return bytes;
}

std::string utf8(char32_t point)
{
    return encodedIn(point, point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4);
}

// Why `text` (escaped, `endsWithLineBreak` when its last byte may be the line break that ends a
// message) is not safe for a terminal or a log viewer; empty when it is.
std::string unsafety(const std::string& text, bool endsWithLineBreak)
{
    const std::optional<std::u32string> points = decoded(text);
    if (!points)
        return "not valid UTF-8";
    for (size_t i = 0; i < points->size(); ++i) {
        const char32_t point = (*points)[i];
        if (point == '\n' && endsWithLineBreak && i + 1 == points->size())
            continue;
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F))
            return "a control, U+" + std::to_string(point);
        if (point == 0x2028 || point == 0x2029)
            return "a line or paragraph separator";
    }
    return {};
}

// The text that `escaped` stands for: "\n", "\r", "\t", "\xNN" (one byte), "\uNNNN" (a code
// point); nothing when a backslash begins none of these.
std::optional<std::string> readBack(const std::string& escaped)
{
    std::string text;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            text += escaped[i];
            continue;
        }
        const char kind = i + 1 < escaped.size() ? escaped[i + 1] : '\0';
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
        if (kind == 'n' || kind == 'r' || kind == 't') {
            text += kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\t';
            i += 1;
            continue;
        }
        if (digits == 0 || i + 2 + digits > escaped.size())
            return std::nullopt;
        const std::string number = escaped.substr(i + 2, digits);
        if (number.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return std::nullopt;
        const unsigned long value = std::stoul(number, nullptr, 16);
        text += kind == 'x' ? std::string(1, static_cast<char>(value)) : utf8(char32_t(value));
        i += 1 + digits;
    }
    return text;
}

// Byte strings of every kind a peer may send: controls, characters of every length and their
// edges, sequences cut short, overlong forms, surrogates, forms past U+10FFFF, lone continuation
// bytes, bytes that begin nothing (0xC0, 0xC1, 0xF5..0xFF), backslashes.
std::string generatedBytes(std::mt19937& random)
{
    static const std::vector<std::string> edges = {
        "\x7f", "\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\xc2\xa0", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf",
        "\xee\x80\x80", "\xef\xbb\xbf", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xc0\x80", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80",
        "\xed\xbf\xbf", "\xed\xa0\xbd\xed\xb8\x80", "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
        "\xf7\xbf\xbf\xbf", "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\xfe", "\xff", "\x1b[2J",
        "\x9b" "2J", "\x9d" "0;owned\x07", "\\", "\\n", "\\x41", "\\u2028", "数", "\r\n",
    };
    static const char32_t reaches[] = {0x80, 0x800, 0x10000, 0x110000};
    std::string text;
    const size_t pieces = 1 + random() % 40;
    for (size_t i = 0; i < pieces; ++i) {
        const char32_t point = random() % reaches[random() % 4];
        switch (random() % 7) {
        case 0:
            text += static_cast<char>(random() % 256);
            break;
        case 1:
            text += edges[random() % edges.size()];
            break;
        case 2:
            text += utf8(point);
            break;
        case 3: { // cut short
            const std::string whole = utf8(0x80 + point % (0x110000 - 0x80));
            text += whole.substr(0, 1 + random() % (whole.size() - 1));
            break;
        }
        case 4: { // any value the pattern of 2 to 4 bytes holds: overlong forms, past U+10FFFF
            const size_t length = 2 + random() % 3;
            text += encodedIn(random() % (char32_t(1) << (5 * length + 1)), length);
            break;
        }
        case 5: // a surrogate
            text += utf8(0xD800 + random() % 0x800);
            break;
        default:
            text += static_cast<char>(0x80 + random() % 0x40);
            break;
        }
    }
    return text;
}

std::string withoutBackslashes(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    return text;
}

const std::string RawId = "mal\x9b" "2Jlory";
const std::string RawText = "raw \x9b" "2J\x9b" "31mRED \x9d" "0;owned\x07";
const std::string EscapedId = "mal\\x9B2Jlory";
const std::string EscapedText = "raw \\x9B2J\\x9B31mRED \\x9D0;owned\\x07";

} // namespace

TEST(LogEscaping, RawEightBitControlsAreWrittenAsHexEscapesByLogAndPrintLine)
{
    testing::internal::CaptureStdout();
    const std::string printed = PrintLine("classmate: %s: %s", RawId.c_str(), RawText.c_str());
    const std::string logged = LogInfo("%s", RawText.c_str());
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "classmate: " + EscapedId + ": " + EscapedText);
    EXPECT_EQ(logged, EscapedText);
    EXPECT_EQ(output, printed + "\n" + logged + "\n");
    EXPECT_EQ(unsafety(printed, false), "") << hexBytes(printed);
    EXPECT_EQ(unsafety(logged, false), "") << hexBytes(logged);
}

TEST(LogEscaping, RawEightBitControlsReachTheLogFileTheEchoAndStandardErrorOnlyEscaped)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("Log/");
    const QByteArray raw = QByteArray::fromStdString(RawId + " " + RawText);

    const ChildResult child = runChild(TEST_HELPERS_DIR "/log_child", {"--outside-hex", folder, QString::fromLatin1(raw.toHex())});
    ASSERT_TRUE(child.finished);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();

    const QByteArray escaped = QByteArray::fromStdString(EscapedId + " " + EscapedText);
    struct Output {
        const char* name;
        QByteArray text;
        int copies;
    };
    const Output outputs[] = {
        {"log file", readAllFiles(folder + QString::fromStdString(TimeUtil::dateString())), 3},
        {"standard output", child.standardOutput, 3},
        {"standard error", child.standardError, 2},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        EXPECT_EQ(output.text.count(escaped), output.copies) << output.text.constData();
        // Line ends apart, nothing that is not UTF-8 and no control.
        for (const QByteArray& line : output.text.split('\n'))
            EXPECT_EQ(unsafety(line.toStdString(), false), "") << hexBytes(line.toStdString());
    }
}

TEST(LogEscaping, EachByteOutsideAWellFormedSequenceIsEscapedAndItsNeighboursAreNot)
{
    const std::pair<std::string, std::string> rows[] = {
        {"\x9b", "\\x9B"},
        {"\x80|\xbf", "\\x80|\\xBF"},
        {"\xc0\xaf|\xc1\xbf", "\\xC0\\xAF|\\xC1\\xBF"},        // overlong: '/' and DEL
        {"\xe0\x80\xaf|\xe0\x9f\xbf", "\\xE0\\x80\\xAF|\\xE0\\x9F\\xBF"},
        {"\xe0\xa0\x80|\xed\x9f\xbf", "\xe0\xa0\x80|\xed\x9f\xbf"}, // U+0800, U+D7FF
        {"\xed\xa0\x80|\xed\xbf\xbf", "\\xED\\xA0\\x80|\\xED\\xBF\\xBF"}, // surrogates
        {"\xee\x80\x80|\xef\xbf\xbf", "\xee\x80\x80|\xef\xbf\xbf"}, // U+E000, U+FFFF
        {"\xf0\x80\x80\xaf|\xf0\x8f\xbf\xbf", "\\xF0\\x80\\x80\\xAF|\\xF0\\x8F\\xBF\\xBF"},
        {"\xf0\x90\x80\x80|\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80|\xf4\x8f\xbf\xbf"}, // U+10000, U+10FFFF
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},           // U+110000
        {"\xf5\x80\x80\x80|\xf8\x88\x80\x80\x80", "\\xF5\\x80\\x80\\x80|\\xF8\\x88\\x80\\x80\\x80"},
        {"\xfe\xff", "\\xFE\\xFF"},
        // Cut short inside the text and at its end; the byte after the cut is itself again.
        {"\xe2\x82" "a|\xf0\x9f\x98" "\xc2\xa0", "\\xE2\\x82a|\\xF0\\x9F\\x98\xc2\xa0"},
        {"a\xe2\x82", "a\\xE2\\x82"},
        {"\xc2", "\\xC2"},
        {"\xc2\x9b|\xe2\x82\xac", "\\u009B|\xe2\x82\xac"},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(escapedForLog(text), expected) << hexBytes(text);
        testing::internal::CaptureStdout();
        const std::string printed = PrintLine("%s", text.c_str());
        const std::string logged = LogInfo("%s", text.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, expected) << hexBytes(text);
        EXPECT_EQ(logged, expected) << hexBytes(text);
    }
}

TEST(LogEscaping, AnyByteStringIsWrittenAsSafeUtf8ThatReadsBackToIt)
{
    std::mt19937 random(35);
    std::vector<std::string> texts;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = generatedBytes(random);
        texts.push_back(text);
        texts.push_back(withoutBackslashes(text));
    }

    // Any byte, the one that ends a C string included.
    for (const std::string& text : texts) {
        const std::string escaped = escapedForLog(text);
        ASSERT_EQ(unsafety(escaped, false), "") << hexBytes(text) << "-> " << hexBytes(escaped);
        if (text.find('\\') == std::string::npos) {
            ASSERT_EQ(readBack(escaped), text) << hexBytes(text) << "-> " << hexBytes(escaped);
        }
    }

    // Through the log and PrintLine: what a %s takes, a final line break ending the line.
    testing::internal::CaptureStdout();
    std::vector<std::string> written;
    for (const std::string& text : texts) {
        written.push_back(LogInfo("%s", text.c_str()));
        written.push_back(PrintLine("%s", text.c_str()));
    }
    const std::string output = testing::internal::GetCapturedStdout();
    std::string lines;
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string text(texts[i / 2].c_str());
        const std::string& got = written[i];
        lines += !got.empty() && got.back() == '\n' ? got : got + "\n";
        ASSERT_EQ(unsafety(got, true), "") << hexBytes(text) << "-> " << hexBytes(got);
        if (text.find('\\') == std::string::npos) {
            ASSERT_EQ(readBack(got), text) << hexBytes(text) << "-> " << hexBytes(got);
        }
    }
    EXPECT_EQ(output, lines);
}
