// The message bound counts values without parsing: never fewer than the reader makes, whatever the
// text holds in strings, escapes and comments, so no message past the bound is ever parsed; and
// the bound is taken at its exact size, one byte or one value more refused.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "sdk/imsdk/ImJson.h"
#include "support/JsonText.h"

namespace {

std::string repeated(const std::string& part, size_t times, const std::string& separator = ",")
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += (i ? separator : "") + part;
    return text;
}

size_t countOf(const std::string& text)
{
    return imValueCount(text.data(), text.data() + text.size());
}

// Control bytes shown escaped, so a failing text can be read and pasted into a table row.
std::string shown(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// JSON texts the reader may take, made from a seed: values nested a few levels, strings holding
// escapes (of quotes and backslashes among them), brackets and commas inside strings and comments,
// comments of both kinds between any two tokens, and now and then one byte taken out or put in.
class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    std::string next()
    {
        std::string text = blank() + (pick(6) == 0 ? reportObject() : value(0)) + blank();
        if (pick(4) == 0 && !text.empty()) {
            const size_t at = pick(text.size());
            if (pick(2) == 0)
                text.erase(at, 1);
            else
                text.insert(at, 1, "[]{},:\"\\/*\r\n0"[pick(14)]);
        }
        return text;
    }

private:
    size_t pick(size_t n) { return size_t(random_() % n); }

    std::string junk(const char* alphabet, size_t alphabetSize)
    {
        std::string text;
        for (size_t n = pick(6); n > 0; --n)
            text += alphabet[pick(alphabetSize)];
        return text;
    }

    std::string blank()
    {
        static const char kLine[] = "[]{},\"\\/*x ";
        static const char kBlock[] = "[]{},\"\\/x \n\r";
        switch (pick(8)) {
        case 0:
            return " ";
        case 1:
            return "\n\t";
        case 2:
            return "//" + junk(kLine, sizeof kLine - 1) + (pick(2) ? "\n" : "\r");
        case 3:
            return "/*" + junk(kBlock, sizeof kBlock - 1) + (pick(2) ? "*/" : "**/");
        default:
            return "";
        }
    }

    std::string string()
    {
        static const char* const kParts[] = {"a", ",", "[", "{", "]", "}", "\\\"", "\\\\", "\\/", "\\u0022",
                                             "\\u005c", "\\n", "//", "/*", "*/", "'", ":", " "};
        std::string text = "\"";
        for (size_t n = pick(6); n > 0; --n)
            text += kParts[pick(sizeof kParts / sizeof kParts[0])];
        return text + "\"";
    }

    std::string value(int depth)
    {
        switch (depth > 5 ? pick(4) : pick(7)) {
        case 0:
            return std::to_string(int(pick(200)) - 100);
        case 1:
            return pick(2) ? "true" : "null";
        case 2:
        case 3:
            return string();
        case 4:
        case 5: {
            std::string text = "[" + blank();
            for (size_t n = pick(5), i = 0; i < n; ++i)
                text += (i ? blank() + "," + blank() : "") + value(depth + 1);
            return text + blank() + "]";
        }
        default: {
            std::string text = "{" + blank();
            for (size_t n = pick(4), i = 0; i < n; ++i)
                text += (i ? "," + blank() : "") + string() + blank() + ":" + blank() + value(depth + 1) + blank();
            return text + "}";
        }
        }
    }

    // An object whose one key reads "report", each letter as it is or escaped.
    std::string reportObject()
    {
        static const char* const kEscaped[] = {"\\u0072", "\\u0065", "\\u0070", "\\u006f", "\\u0072", "\\u0074"};
        std::string key = "\"";
        for (size_t i = 0; i < 6; ++i)
            key += pick(3) == 0 ? std::string(kEscaped[i]) : std::string(1, "report"[i]);
        return "{" + blank() + key + "\"" + blank() + ":" + blank() + value(1) + blank() + "}";
    }

    std::mt19937 random_;
};

} // namespace

// Shapes whose values a count could miss: brackets side by side, and quotes escaped in strings.
TEST(ImMessageValueCount, TheCountIsNeverBelowTheValuesReadForShapesThatHideValues)
{
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"arrays side by side", "[" + repeated("[[[[0]]]]", 1000) + "]"},
        {"objects side by side", "[" + repeated("{\"a\":[{}]}", 1000) + "]"},
        {"an escaped quote, then zeros", "[\"\\\"\"," + repeated("0", 20000) + "]"},
        {"an escaped backslash ends the string", "[\"\\\\\"," + repeated("0", 1000) + "]"},
        {"an escaped quote as \\u0022, then zeros", "[\"\\u0022\"," + repeated("0", 1000) + "]"},
        {"a line comment ended by a carriage return", "[0//\r," + repeated("0", 1000) + "]"},
        {"a block comment holding a quote", "[0/*\"*/," + repeated("0", 1000) + "]"},
        {"a string holding a comment's start", "[\"//\"," + repeated("0", 1000) + "]"},
    };
    for (const auto& row : rows) {
        Json::Value value;
        ASSERT_TRUE(imParse(row.text, &value)) << row.name;
        EXPECT_GE(countOf(row.text), valuesOf(value)) << row.name;
        EXPECT_FALSE(imOverBound(row.text.data(), row.text.size(), SIZE_MAX, valuesOf(value) - 1).empty()) << row.name;
    }
}

// What is inside strings and comments is no value: a text of many escaped quotes and commas in
// one string, and of comments full of brackets, is counted as the few values it holds.
TEST(ImMessageValueCount, BracketsAndCommasInsideStringsAndCommentsAreNotCounted)
{
    const struct {
        const char* name;
        std::string text;
        size_t values;
    } rows[] = {
        {"escaped quotes and commas", "[\"" + repeated("\\\",", 20000, "") + "\"]", 2},
        {"escaped backslashes and commas", "[\"" + repeated("\\\\,", 20000, "") + "\"]", 2},
        {"brackets in a line comment", "[0 // " + repeated("[,{", 1000, "") + "\n]", 2},
        {"brackets in a block comment", "[0 /* " + repeated("[,{", 1000, "") + " */]", 2},
    };
    for (const auto& row : rows) {
        Json::Value value;
        ASSERT_TRUE(imParse(row.text, &value)) << row.name;
        ASSERT_EQ(valuesOf(value), row.values) << row.name;
        EXPECT_EQ(countOf(row.text), row.values) << row.name;
    }
}

// The reader's values over generated texts: the property the message fuzz target checks, over a
// fixed set of texts so that every build checks it.
TEST(ImMessageValueCount, TheCountIsNeverBelowTheValuesReadOverGeneratedTexts)
{
    TextGenerator generator(20261214);
    size_t taken = 0;
    size_t reports = 0;
    int failures = 0;
    for (int i = 0; i < 100000 && failures < 5; ++i) {
        const std::string text = generator.next();
        Json::Value value;
        if (!imParse(text, &value))
            continue;
        ++taken;
        if (countOf(text) < valuesOf(value)) {
            ADD_FAILURE() << "counted " << countOf(text) << " of " << valuesOf(value) << " values: " << shown(text);
            ++failures;
        }
        if (value.isObject() && value.size() == 1 && value.isMember("report")) {
            ++reports;
            if (!imFirstKeyReads(text, "report")) {
                ADD_FAILURE() << "the report's key was missed: " << shown(text);
                ++failures;
            }
        }
    }
    // The generator makes texts the reader takes, reports among them.
    EXPECT_GT(taken, 50000u);
    EXPECT_GT(reports, 5000u);
}

// The bound holds at its exact size: a text of exactly the bytes, or exactly the values, is within.
TEST(ImMessageValueCount, ATextExactlyAtTheBoundIsWithinAndOneByteOrOneValueMoreIsPastIt)
{
    const auto zeros = [](size_t values) { return "[" + repeated("0", values - 1) + "]"; };
    const auto padded = [](size_t bytes) { return "[\"" + std::string(bytes - 4, 'x') + "\"]"; };
    const struct {
        const char* name;
        std::string text;
        bool within;
    } rows[] = {
        {"exactly the values", zeros(kImMessageMaxValues), true},
        {"one value more", zeros(kImMessageMaxValues + 1), false},
        {"exactly the bytes", padded(kImMessageMaxBytes), true},
        {"one byte more", padded(kImMessageMaxBytes + 1), false},
    };
    for (const auto& row : rows) {
        Json::Value value;
        ASSERT_TRUE(imParse(row.text, &value)) << row.name;
        EXPECT_EQ(imOverBound(row.text.data(), row.text.size(), kImMessageMaxBytes, kImMessageMaxValues).empty(),
                  row.within)
            << row.name << ": " << row.text.size() << " bytes, " << valuesOf(value) << " values";
    }
}
