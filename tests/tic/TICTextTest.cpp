/*
 * Table-checks the text helpers from TICText.h: conversions among wide, multibyte and ANSI text,
 * the copying DuplicateText, and RoundHalfAwayFromZero. Each row's lambda returns a std::string
 * that is compared by value and by size. Null inputs yield empty output, and invalid or cut
 * sequences yield the expected replacement bytes. A leading U+FEFF is kept in every direction.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "TICText.h"

namespace {

struct Conversion {
    const char* name;
    std::function<std::string()> convert;
    std::string expected;
};

void PrintTo(const Conversion& row, std::ostream* out) { *out << row.name; }

// DuplicateText returns a heap buffer that the caller releases with std::free. The copy is taken
// into a std::string first so the buffer can be freed before returning.
std::string duplicated(const char* text) {
    char* copy = DuplicateText(text);
    std::string result(copy);
    std::free(copy);
    return result;
}

}  // namespace

class TicTextTest : public testing::TestWithParam<Conversion> {};

TEST_P(TicTextTest, ConvertsByteForByte) {
    const Conversion& row = GetParam();
    const std::string result = row.convert();
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(result.size(), row.expected.size());
}

// The last argument names each generated test after its row, so the row names must stay letters,
// digits and underscores for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(
    Table, TicTextTest,
    testing::Values(
        Conversion{"WideCjkToUtf8", [] { return WideToMultiByte(L"\u4F60\u597D", 65001); },
                   "\xE4\xBD\xA0\xE5\xA5\xBD"},
        Conversion{"WideEmojiToUtf8", [] { return WideToMultiByte(L"\U0001F600", 65001); }, "\xF0\x9F\x98\x80"},
        Conversion{"WideEmptyIsNoByte", [] { return WideToMultiByte(L"", 65001); }, ""},
        Conversion{"WideNullIsEmpty", [] { return WideToMultiByte(WideText(nullptr), 65001); }, ""},
        Conversion{"WideTextStopsAtItsTerminator", [] { return WideToMultiByte(WideText(L"a\u00E9\0b"), 65001); },
                   "a\xC3\xA9"},
        Conversion{"Utf8ToAnsiEmptyIsTerminatorOnly", [] { return Utf8ToAnsi(""); }, ""},
        Conversion{"Utf8ToAnsiNullIsEmpty", [] { return Utf8ToAnsi(nullptr); }, ""},
        Conversion{"Utf8ToAnsiKeepsCjk", [] { return Utf8ToAnsi("\xE4\xBD\xA0"); }, "\xE4\xBD\xA0"},
        Conversion{"Utf8ToAnsiInvalidByteIsReplacement", [] { return Utf8ToAnsi("a\xFF" "b"); }, "a\xEF\xBF\xBD" "b"},
        Conversion{"AnsiToUtf8InvalidByteIsReplacement", [] { return AnsiTextToUtf8("\xC3"); }, "\xEF\xBF\xBD"},
        Conversion{"AnsiToUtf8NullIsEmpty", [] { return AnsiTextToUtf8(nullptr); }, ""},
        Conversion{"Utf8ToAnsiCutSequenceIsReplacement", [] { return Utf8ToAnsi("a\xE4\xBD"); }, "a\xEF\xBF\xBD"},
        // A leading U+FEFF is a character, not a byte-order mark to drop, in every direction.
        Conversion{"WideLeadingFeffToUtf8", [] { return WideToMultiByte(WideText(L"\xFEFF\xFEFF" L"x"), 65001); },
                   "\xEF\xBB\xBF\xEF\xBB\xBF" "x"},
        Conversion{"AnsiLeadingFeffToUtf8", [] { return AnsiTextToUtf8("\xEF\xBB\xBF" "bom"); },
                   "\xEF\xBB\xBF" "bom"},
        Conversion{"Utf8LeadingFeffToAnsi", [] { return Utf8ToAnsi("\xEF\xBB\xBF" "cam"); }, "\xEF\xBB\xBF" "cam"},
        Conversion{"AnsiLeadingFeffToWideToUtf8",
                   [] { return WideToMultiByte(AnsiToWString("\xEF\xBB\xBF" "{}"), 65001); }, "\xEF\xBB\xBF" "{}"},
        Conversion{"DuplicateCopiesUpToTheTerminator", [] { return duplicated("\xE4\xBD\xA0 ok"); },
                   "\xE4\xBD\xA0 ok"},
        Conversion{"DuplicateOfNullIsEmpty", [] { return duplicated(nullptr); }, ""}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// Halves move away from zero in both signs, so 2.5 gives 3 and -2.5 gives -3. Other values round
// to the nearest whole number, so 158.4 gives 158 and -0.4 gives 0.
TEST(TicTextRoundingTest, RoundsHalfAwayFromZero) {
    const struct {
        double in;
        double out;
    } rows[] = {{2.5, 3}, {-2.5, -3}, {748.8, 749}, {158.4, 158}, {0.0, 0}, {-0.4, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(RoundHalfAwayFromZero(row.in), row.out) << row.in;
    }
}

TEST(TicTextWideTest, AnsiToWStringKeepsAByteOrderMarkAndNullIsEmpty) {
    EXPECT_EQ(AnsiToWString("\xEF\xBB\xBFx"), std::wstring(L"\xFEFF" L"x"));
    EXPECT_EQ(AnsiToWString("\xE4\xBD\xA0"), std::wstring(1, wchar_t(0x4F60)));
    EXPECT_EQ(AnsiToWString(nullptr), std::wstring());
}

// Even an empty input gets a fresh allocation that holds only the terminator, never a null
// pointer.
TEST(TicTextDuplicateTest, EmptyCopyIsOneTerminatorByte) {
    char* copy = DuplicateText(std::string());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], '\0');
    std::free(copy);
}
