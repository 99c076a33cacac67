// The SDK stand-ins read every text through one reader, each caller with its own rules: the IM
// service takes one value and nothing after it, within the nesting it names; the TRTC stand-in
// ignores what follows the value. Both take jsoncpp's lenient defaults otherwise.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "sdk/common/SdkJson.h"
#include "sdk/imsdk/ImJson.h"
#include "sdk/liteav/TrtcJson.h"

namespace {

std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']');
}

struct Case {
    const char* name;
    std::string text;
    int imDepth;
    bool imTakes;
    bool trtcTakes;
    const char* value;  // what a taking reader reads, as plain JSON
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"one object", "{\"a\":1}", 1000, true, true, "{\"a\":1}"},
        {"a scalar at the top", " 5 ", 1000, true, true, "5"},
        {"comments around and after", "/* c */{\"a\":1} // d\n/* e */", 1000, true, true, "{\"a\":1}"},
        {"text after the value", "{\"a\":1} x", 1000, false, true, "{\"a\":1}"},
        {"a second value", "{\"a\":1}{\"b\":2}", 1000, false, true, "{\"a\":1}"},
        {"trailing commas", "{\"a\":[1,2,],}", 1000, true, true, "{\"a\":[1,2]}"},
        {"a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", 1000, true, true, "{\"a\":1}"},
        {"a repeated name keeps the last", "{\"a\":1,\"a\":2}", 1000, true, true, "{\"a\":2}"},
        {"single quotes", "{'a':1}", 1000, false, false, nullptr},
        {"a number as a name", "{1:2}", 1000, false, false, nullptr},
        {"an empty element", "[1,,2]", 1000, false, false, nullptr},
        {"NaN", "[NaN]", 1000, false, false, nullptr},
        {"cut short", "{\"a\":1", 1000, false, false, nullptr},
        {"empty", "", 1000, false, false, nullptr},
        {"only a comment", "// nothing\n", 1000, false, false, nullptr},
        // The limit counts the value's own level: a limit of n takes n - 1 nested arrays.
        {"within the IM caller's nesting", nested(2), 3, true, true, "[[1]]"},
        {"past the IM caller's nesting", nested(3), 3, false, true, "[[[1]]]"},
        {"within jsoncpp's nesting limit", nested(999), 1000, true, true, nullptr},
        {"past jsoncpp's nesting limit", nested(1000), 1000, false, false, nullptr},
    };
    return all;
}

Json::Value plain(const char* text) {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string source(text);
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(source.data(), source.data() + source.size(), &value, &errors)) << text;
    return value;
}

TEST(SdkJsonAcceptance, EachStandInCallerTakesExactlyWhatItsRulesAllow) {
    for (const Case& c : cases()) {
        Json::Value im;
        EXPECT_EQ(imParse(c.text, &im, c.imDepth), c.imTakes) << c.name;
        const Json::Value trtc = TrtcJson::parse(c.text.c_str());
        EXPECT_EQ(!trtc.isNull(), c.trtcTakes) << c.name;
        if (c.value != nullptr) {
            if (c.imTakes) {
                EXPECT_EQ(im, plain(c.value)) << c.name;
            }
            if (c.trtcTakes) {
                EXPECT_EQ(trtc, plain(c.value)) << c.name;
            }
        }
    }
}

// A failed read leaves nothing of the text on the value, whatever the value held before.
TEST(SdkJsonAcceptance, AFailedReadLeavesNull) {
    for (const Case& c : cases()) {
        if (c.imTakes) {
            continue;
        }
        Json::Value value("held before");
        EXPECT_FALSE(SdkJson::parse(c.text.data(), c.text.data() + c.text.size(), &value, true, c.imDepth)) << c.name;
        EXPECT_TRUE(value.isNull()) << c.name;
    }
}

// A hub line is looked at closer for a group's dismissal only when its first key reads "report":
// never passing over a line the reader takes as an object of that one key, however it is written,
// and taking no line that only carries the word or an escape elsewhere (a member's text).
TEST(SdkJsonAcceptance, AFirstKeyIsReadAsTheReaderReadsIt) {
    const struct {
        const char* name;
        std::string text;
        bool reads;
    } rows[] = {
        {"as is", "{\"report\":{\"group\":\"1\"}}", true},
        {"one letter escaped", "{\"rep\\u006frt\":1}", true},
        {"every letter escaped, upper-case digits", "{\"\\u0072\\u0065\\u0070\\u006F\\u0072\\u0074\":1}", true},
        {"white space and comments", " /* a */ { // b\r \"report\" \t: 1}", true},
        {"a line comment ended by a line break", "//x\n{\"report\":1}", true},
        {"a byte-order mark", "\xEF\xBB\xBF{\"report\":1}", true},
        {"the key repeated", "{\"report\":1,\"report\":2}", true},
        {"the word in a member's text", "{\"message\":{\"t\":\"\\\"report\\\"\"}}", false},
        {"an escape in a member's text", "{\"message\":{\"t\":\"\\u0001\"}}", false},
        {"the key second", "{\"message\":1,\"report\":2}", false},
        {"a longer key", "{\"reports\":1}", false},
        {"a shorter key", "{\"repor\":1}", false},
        {"a NUL escaped in the key", "{\"re\\u0000port\":1}", false},
        {"a non-ASCII escape", "{\"r\\u00e9port\":1}", false},
        {"an array", "[\"report\"]", false},
        {"a comment that never ends", "/* {\"report\":1}", false},
        {"the key unended", "{\"report", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(imFirstKeyReads(row.text, "report"), row.reads) << row.name;
        Json::Value value;
        if (imParse(row.text, &value, 1000) && value.isObject() && value.size() == 1 && value.isMember("report")) {
            EXPECT_TRUE(imFirstKeyReads(row.text, "report")) << row.name;
        }
    }
}

}  // namespace
