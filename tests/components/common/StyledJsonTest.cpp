/*
 * Tests styledJson, which writes a jsoncpp value as indented text, against fixed expected strings
 * and against jsoncpp's own StyledWriter. parsed reads text with the deprecated Json::Reader,
 * optionally keeping comments on the values, and libraryStyled runs the library writer. The
 * differential suite feeds the same text to both. Ours gets the value with its comments, the
 * library gets it without, and the outputs must match byte for byte. So styledJson has to ignore
 * comments while matching the library's layout, escaping, key order and number forms.
 */
#include "common/StyledJson.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include "support/JsonComments.h"

namespace {

// Joins count copies of item with commas and no spaces; repeated(3, "0") gives "0,0,0".
std::string repeated(int count, const std::string& item) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : ",") + item;
    }
    return out;
}

// jsoncpp's reader, keeping the text's comments on the value or not.
Json::Value parsed(const std::string& text, bool keepComments) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Json::Reader is deprecated, so the warning is silenced only around its declaration.
    Json::Reader reader;
#pragma GCC diagnostic pop
    Json::Value root;
    // The third argument decides whether comments are attached to the parsed value; a parse
    // failure fails the test and prints the reader's message.
    EXPECT_TRUE(reader.parse(text, root, keepComments)) << reader.getFormattedErrorMessages();
    return root;
}

std::string libraryStyled(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
#pragma GCC diagnostic pop
    return writer.write(value);
}

TEST(StyledJsonTest, WritesNestedObjectWithChineseTextAndArraysInStyledLayout) {
    // Keys come out in sorted order with three spaces per level. The six-element array would fill
    // 80 columns on one line, so each element gets its own line. The three-element array stays on
    // one line with spaces inside the brackets.
    Json::Value v(Json::objectValue);
    v["name"] = "张三";
    v["nested"]["inner"]["ok"] = true;
    v["nested"]["count"] = 2;
    v["short"].append(1);
    v["short"].append(2);
    v["short"].append("三");
    for (int i = 1; i <= 6; ++i) {
        v["long"].append("element-" + std::to_string(i));  // 80 columns on one line
    }
    v["emptyObject"] = Json::Value(Json::objectValue);
    v["emptyArray"] = Json::Value(Json::arrayValue);

    EXPECT_EQ(styledJson(v),
              "{\n"
              "   \"emptyArray\" : [],\n"
              "   \"emptyObject\" : {},\n"
              "   \"long\" : [\n"
              "      \"element-1\",\n"
              "      \"element-2\",\n"
              "      \"element-3\",\n"
              "      \"element-4\",\n"
              "      \"element-5\",\n"
              "      \"element-6\"\n"
              "   ],\n"
              "   \"name\" : \"张三\",\n"
              "   \"nested\" : {\n"
              "      \"count\" : 2,\n"
              "      \"inner\" : {\n"
              "         \"ok\" : true\n"
              "      }\n"
              "   },\n"
              "   \"short\" : [ 1, 2, \"三\" ]\n"
              "}\n");
}

TEST(StyledJsonTest, WritesTopLevelNullAndEmptyContainersOnOneLine) {
    // Every output ends in a newline, a lone scalar or empty container included.
    EXPECT_EQ(styledJson(Json::Value()), "null\n");
    EXPECT_EQ(styledJson(Json::Value(Json::objectValue)), "{}\n");
    EXPECT_EQ(styledJson(Json::Value(Json::arrayValue)), "[]\n");
}

TEST(StyledJsonTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    struct Row {
        std::string raw;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"plain", "\"plain\"\n"},
        {"q\"b\\", "\"q\\\"b\\\\\"\n"},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"\n"},
        {"\x01\x1f\x1b", "\"\\u0001\\u001f\\u001b\"\n"},
        {std::string("a\0b", 3), "\"a\\u0000b\"\n"},
        {"/\x7f", "\"/\x7f\"\n"},
        {"é 中文 \xf0\x9f\x98\x80", "\"é 中文 \xf0\x9f\x98\x80\"\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(styledJson(Json::Value(row.raw)), row.written) << row.raw;
    }
}

TEST(StyledJsonTest, EscapesObjectKeysLikeValues) {
    Json::Value v(Json::objectValue);
    // A key gets the same escaping as a string value, so the newline in it becomes \n.
    v["名\n"] = 1;
    EXPECT_EQ(styledJson(v), "{\n   \"名\\n\" : 1\n}\n");
}

// A value read with its comments is written as the same value without them: no comment, and
// nothing of a comment's text (line breaks, a line of another shape inside), is ever written.
TEST(StyledJsonTest, WritesNoCommentAValueCarries) {
    // Each text puts comments in a different place: after items, before and after a top-level
    // scalar, inside objects and arrays, and a block comment whose text looks like JSON.
    for (const std::string text :
         {"[1// \n]", "{\"a\" : 1, // x  \n\"b\" : 2}", "[1, // \n 2]", "/* lead */ 7 // trail",
          "{\"m\": /*\n{\"tip\":{\"group_tips_elem_tip_type\":1}}\n*/ [{\"t\":0}]} // end\n",
          "[\n// before\n{\"x\" : 1}, /* after */ [1, 2]\n]"}) {
        const Json::Value withComments = parsed(text, true);
        // Without an attached comment the comparison below would prove nothing, so this guards the
        // test itself.
        ASSERT_TRUE(carriesComment(withComments)) << text;
        const std::string styled = styledJson(withComments);
        // Output with comments kept must equal output of the same text parsed without them.
        EXPECT_EQ(styled, styledJson(parsed(text, false))) << text;
        EXPECT_EQ(styled.find("//"), std::string::npos) << styled;
        EXPECT_EQ(styled.find("/*"), std::string::npos) << styled;
    }
}

// name becomes the test's suffix through the lambda at the end of the instantiation.
struct DifferentialRow {
    const char* name;
    std::string text;
};

class StyledJsonMatchesStyledWriter : public ::testing::TestWithParam<DifferentialRow> {};

// The library's writer puts comments back, ours never does: the two agree on the value without
// its comments, whatever comments the value read carries.
TEST_P(StyledJsonMatchesStyledWriter, ByteForByteOnAsciiInputWithoutComments) {
    EXPECT_EQ(styledJson(parsed(GetParam().text, true)), libraryStyled(parsed(GetParam().text, false)));
}

// "[ " + items joined by ", " + " ]": nine "aaa" and one 4- or 5-letter string land on 73 or 74 columns.
const std::string kArray73 = "[" + repeated(9, "\"aaa\"") + ",\"aaaa\"]";
// Nine quoted "aaa" take 45 columns, the quoted "aaaa" takes 6, nine ", " separators take 18 and
// the brackets with their spaces take 4, so the total is 73; one more letter gives 74.
const std::string kArray74 = "[" + repeated(9, "\"aaa\"") + ",\"aaaaa\"]";

// Rows cover escapes, key order across case, digits and the empty key, doubles, extreme integers,
// arrays on either side of the one-line width, arrays of 23 to 25 elements, and nesting. The last
// four rows hold comments, which the library writer never sees here.
INSTANTIATE_TEST_SUITE_P(
    StyledJson, StyledJsonMatchesStyledWriter,
    ::testing::Values(
        DifferentialRow{"Null", "null"},
        DifferentialRow{"TopLevelString", "\"just text\""},
        DifferentialRow{"TopLevelBool", "true"},
        DifferentialRow{"EmptyObject", "{}"},
        DifferentialRow{"EmptyArray", "[]"},
        DifferentialRow{"Escapes", R"({"q\"k\\": "\b\f\n\r\t\u0001\u001f/\u007f\u0000end"})"},
        DifferentialRow{"KeyOrder", R"({"b":1,"B":2,"a":3,"_":4,"10":5,"9":6,"":7})"},
        DifferentialRow{"Doubles", "[0.1, 3.0, -0.5, 1e300, 1.5e-7, 123456789.125, -0.0]"},
        DifferentialRow{"Integers",
                        "[-1, -9223372036854775808, 9223372036854775807, 18446744073709551615, 4294967296]"},
        DifferentialRow{"ArrayAt73Columns", kArray73},
        DifferentialRow{"ArrayAt74Columns", kArray74},
        DifferentialRow{"NestedArraysAtBoundary", "{\"k\":[" + kArray73 + "," + kArray74 + "]}"},
        DifferentialRow{"ArrayOf23Elements", "[" + repeated(23, "0") + "]"},
        DifferentialRow{"ArrayOf24Elements", "[" + repeated(24, "0") + "]"},
        DifferentialRow{"ArrayOf25Elements", "[" + repeated(25, "0") + "]"},
        DifferentialRow{"ArrayOf25EmptyArrays", "[" + repeated(25, "[]") + "]"},
        DifferentialRow{"EmptyContainersInArray", "[[], {}, 1, [[]]]"},
        DifferentialRow{"TopLevelArrayOfObjects", R"([{"a":1,"b":[true,false,null]},{},{"c":{"d":"e"}}])"},
        DifferentialRow{"DeepNesting", R"({"a":{"b":{"c":[{"d":[1,[2,[3]]]}]}}})"},
        DifferentialRow{"CommentsAroundObjectMembers",
                        "// leading\n"
                        "// second line\n"
                        "{\n"
                        "  \"a\" : 1, // same line a\n"
                        "  /* before b */\n"
                        "  \"b\" : [ 1, // on one\n"
                        "            2 ],\n"
                        "  \"c\" : { \"d\" : null } // after c\n"
                        "}\n"
                        "// trailing\n"},
        DifferentialRow{"CommentsInsideArrays",
                        "[\n"
                        "  // before first\n"
                        "  {\"x\" : 1},\n"
                        "  [1, 2], /* after second */\n"
                        "  3 // last\n"
                        "]"},
        DifferentialRow{"CommentMakesShortArrayMultiLine", "{\"k\" : [1, /* two */ 2]}"},
        DifferentialRow{"CommentAfterTopLevelScalar", "42 // the answer"}),
    [](const ::testing::TestParamInfo<DifferentialRow>& info) { return std::string(info.param.name); });

}  // namespace
