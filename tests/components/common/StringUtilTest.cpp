#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StringUtil, IsUtf8AcceptsOnlyWellFormedMultiByteText)
{
    struct Case {
        std::string bytes;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"abc", false},                    // pure ASCII is not reported as UTF-8
        {"\xE4\xB8\xAD\xE6\x96\x87", true}, // 中文
        {"a\xC3\xA9z", true},
        {"\xE4", false},                   // sequence cut short
        {"\xC3\x28", false},               // continuation byte missing
        {"\x80", false},                   // stray continuation byte
        {"\xC0\x80", true},                // overlong forms pass
        {"\xF8\x88\x80\x80\x80", true},    // five-byte form
        {"\xFC\x84\x80\x80\x80\x80", true}, // six-byte form
        {"\xFE\x80\x80\x80\x80", true},    // 0xFE counts as a five-byte lead
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUtf8(c.bytes.data(), c.bytes.size()), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(IsUtf8(nullptr, 3));
}

TEST(StringUtil, MultiByteToWStringConvertsByCodePageAndDropsOneByteOrderMark)
{
    EXPECT_EQ(MultiByteToWString("\xEF\xBB\xBF" "ab", 65001), L"ab");
    EXPECT_EQ(MultiByteToWString("\xEF\xBB\xBF\xEF\xBB\xBF" "ab", 65001), L"\xFEFF" L"ab");
    EXPECT_EQ(MultiByteToWString("", 65001), L"");
    EXPECT_EQ(MultiByteToWString("\xE4\xB8\xAD", 65001), L"\x4E2D");
    EXPECT_EQ(MultiByteToWString("\xE4\xB8\xAD", 0), L"\x4E2D"); // ANSI is UTF-8 here
    EXPECT_EQ(MultiByteToWString("\xD6\xD0", 936), L"\x4E2D");    // GBK
    EXPECT_EQ(MultiByteToWString(std::string("a\0b", 3), 65001), std::wstring(L"a\0b", 3));
    EXPECT_EQ(MultiByteToWString("a", 12345), L"");
    // A sequence cut short by the end of the text is replaced, not dropped.
    EXPECT_EQ(MultiByteToWString("a\xE4\xBD", 65001), L"a\xFFFD");
    EXPECT_EQ(MultiByteToWString("\xC3", 0), L"\xFFFD");
    // A character outside the basic plane is one wide character here.
    EXPECT_EQ(MultiByteToWString("\xF0\x9F\x98\x80", 65001), std::wstring(1, wchar_t(0x1F600)));
}

TEST(StringUtil, ToGbkStdStringProducesGbkBytes)
{
    EXPECT_EQ(toGbkStdString(QString::fromUtf8("D:/课程/中文.ini")), "D:/\xBF\xCE\xB3\xCC/\xD6\xD0\xCE\xC4.ini");
    EXPECT_EQ(toGbkStdString("plain"), "plain");
    EXPECT_EQ(toGbkStdString(QString()), "");
}

TEST(StringUtil, NativeTextIsUtf8)
{
    EXPECT_EQ(toNativeStdString(QString::fromUtf8("课程/a.ini")), "\xE8\xAF\xBE\xE7\xA8\x8B/a.ini");
}

TEST(StringUtil, AnsiToUtf8StopsAtTheFirstNul)
{
    EXPECT_EQ(AnsiToUtf8("\xE4\xB8\xAD.txt"), "\xE4\xB8\xAD.txt");
    EXPECT_EQ(AnsiToUtf8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(AnsiToUtf8(""), "");
}
