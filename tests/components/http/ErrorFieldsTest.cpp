/*
 * Cross-checks three ways of reading errorCode and errorInfo from a reply body:
 * readErrorFieldsWithReader, readErrorFields and scanErrorFields. For each row the first two must
 * leave the same fields, starting from the same non-default values. scanErrorFields must return
 * whether it handled the body in a single pass, as the row expects.
 */
#include "http/ErrorFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using HttpClient::HttpResult;

namespace {

// The starting values are not defaults, so a reader that leaves a field untouched gives a
// different result from one that resets it.
HttpResult startingFields()
{
    HttpResult result;
    result.errorCode = 12345;
    result.errorInfo = "before";
    return result;
}

} // namespace

TEST(ErrorFields, SinglePassAgreesWithTheReaderAndTakesOnPlainReplies)
{
    struct Row {
        std::string body;
        bool singlePass; // read without the reader
    };
    // The true rows cover whitespace, nesting, extreme and out-of-range integers, wrong types,
    // duplicate keys and an empty object. The false rows cover non-integer numbers, escapes,
    // trailing or malformed text, a comment, a leading zero, truncation and deep nesting.
    const std::vector<Row> rows = {
        {R"({"errorCode":0,"errorInfo":""})", true},
        {R"( {"errorCode" : -3 , "errorInfo" : "登录已过期", "result": {"a": [1, 2.5e3, true, null, {}]}} )", true},
        {R"({"errorCode":-2147483648,"errorInfo":"min"})", true},
        {R"({"errorCode":2147483648})", true},
        {R"({"errorCode":12345678901234567890})", true},
        {R"({"errorCode":"7","errorInfo":12})", true},
        {R"({"errorCode":1,"errorCode":"x","errorInfo":"a","errorInfo":"b"})", true},
        {R"({"errorCode":{"errorCode":5},"inner":{"errorInfo":"deep"}})", true},
        {R"({"errorCode":-0})", true},
        {R"({})", true},
        {R"({"errorCode":5.0})", false},
        {R"({"errorCode":-3e0,"errorInfo":"real"})", false},
        {R"({"error\u0043ode":-7})", false},
        {R"({"errorInfo":"line\nbreak"})", false},
        {R"({"errorCode":7} trailing)", false},
        {R"({"errorCode":7,})", false},
        {R"({"errorCode":07})", false},
        {R"({"errorCode":7 /* comment */})", false},
        {R"({"errorCode":7)", false},
        {R"({"a":[1,2,)", false},
        {"{\"errorCode\":3,\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}", false},
        {"{\"errorCode\":3,\"deep\":" + std::string(2000, '[') + std::string(2000, ']') + "}", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body.substr(0, 80));
        HttpResult reader = startingFields();
        HttpClient::readErrorFieldsWithReader(row.body, reader);
        HttpResult ours = startingFields();
        HttpClient::readErrorFields(row.body, ours);
        EXPECT_EQ(ours.errorCode, reader.errorCode);
        EXPECT_EQ(ours.errorInfo, reader.errorInfo);
        HttpResult scanned = startingFields();
        // Rows marked false may still parse. The scan only has to decline them, and
        // readErrorFields must then still agree with the reader.
        EXPECT_EQ(HttpClient::scanErrorFields(row.body, scanned), row.singlePass);
    }
}
