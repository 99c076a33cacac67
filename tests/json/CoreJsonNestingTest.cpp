// The core's reader takes a value nested exactly as deep as its caller's limit and refuses one
// level more, for every limit a caller hands it. The outermost value is level 1: a limit of n
// takes n - 1 arrays around a number.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "classroom/JsonRead.h"
#include "common/JsonObject.h"
#include "tic/IncomingJson.h"

namespace {

std::string nested(int arrays)
{
    return std::string(static_cast<size_t>(arrays), '[') + "1" + std::string(static_cast<size_t>(arrays), ']');
}

struct Reader {
    const char* name;
    int limit;
    std::function<bool(const std::string&)> reads;
};

TEST(CoreJsonNesting, EachCallerTakesItsLimitAndRefusesOneLevelMore)
{
    const Reader readers[] = {
        {"parseJsonText, its default (the IM module's id lists)", JsonNestingLimit,
         [](const std::string& t) {
             Json::Value v;
             return parseJsonText(t.data(), t.data() + t.size(), v);
         }},
        {"parseJsonText, a caller's own limit", 3,
         [](const std::string& t) {
             Json::Value v;
             return parseJsonText(t.data(), t.data() + t.size(), v, 3);
         }},
        {"JsonObject::fromString", JsonNestingLimit,
         [](const std::string& t) { return !JsonObject::fromString(t).isNull(); }},
        {"JsonObject::fromBuffer", JsonNestingLimit,
         [](const std::string& t) { return !JsonObject::fromBuffer(t.data(), t.size()).isNull(); }},
        {"parseIncomingJson (classroom core)", JsonNestingLimit,
         [](const std::string& t) {
             Json::Value v;
             return parseIncomingJson(t.c_str(), v);
         }},
        {"ClassroomJsonRead::parseJson", 200,
         [](const std::string& t) {
             Json::Value v;
             return ClassroomJsonRead::parseJson(t, v);
         }},
    };
    for (const Reader& reader : readers) {
        EXPECT_TRUE(reader.reads(nested(reader.limit - 1))) << reader.name << ": at its limit of " << reader.limit;
        EXPECT_FALSE(reader.reads(nested(reader.limit))) << reader.name << ": one level past " << reader.limit;
    }
}

} // namespace
