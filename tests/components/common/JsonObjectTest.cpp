/*
 * Tests JsonObject, a wrapper around a JSON value that value() exposes. Text that fails to parse
 * gives a null object whose reads answer defaults. Typed getters accept only their own JSON type,
 * within range. A keyed read of a missing member adds that member as null. getArray and
 * getObjectList return heap copies that must be freed with freeList. Setters turn a null object
 * into an object but leave other non-object values untouched. A moved-from object stays usable.
 * toStyledString output is compared exactly, with a three-space indent and a final newline.
 */
#include "common/JsonObject.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(JsonObjectTest, NonJsonTextGivesNullObjectWithDefaults) {
    // Each text fails to parse. Unlike a missing key on an object, a read on a null object must
    // not turn it into an object.
    for (const std::string text : {"not json", "", "{\"a\":", "[1,,]"}) {
        JsonObject o = JsonObject::fromString(text);
        EXPECT_TRUE(o.isNull()) << text;
        EXPECT_EQ(o.getString("a"), "") << text;
        EXPECT_EQ(o.toStyledString(), "") << text;
        EXPECT_TRUE(o.isNull()) << "a read must not turn a null object into an object: " << text;
    }
}

TEST(JsonObjectTest, GetIntRejectsValuesOutsideThirtyTwoBits) {
    // 2147483648 is one above INT32_MAX, so only getInt64 accepts it.
    JsonObject o = JsonObject::fromString(R"({"n": 2147483648})");
    EXPECT_EQ(o.getInt("n"), 0);
    EXPECT_EQ(o.getInt64("n"), INT64_C(2147483648));
}

TEST(JsonObjectTest, GetIntAcceptsOnlyIntegralNumbersInRange) {
    struct Row {
        const char* member;
        int expected;
    };
    // 3.0 counts as an integer while 3.5 does not, and a quoted "3" is a string. The exact bounds
    // of 32 bits are accepted and one beyond them is refused.
    const Row rows[] = {
        {"3", 3},
        {"3.0", 3},
        {"3.5", 0},
        {"\"3\"", 0},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483649", 0},
        {"true", 0},
        {"null", 0},
        {"[3]", 0},
    };
    for (const Row& row : rows) {
        JsonObject o = JsonObject::fromString(std::string("{\"n\": ") + row.member + "}");
        EXPECT_EQ(o.getInt("n"), row.expected) << row.member;
    }
}

TEST(JsonObjectTest, GetInt64AcceptsOnlyIntegralNumbersInRange) {
    struct Row {
        const char* member;
        int64_t expected;
    };
    // 9223372036854775808 is one past INT64_MAX and 1e19 is far beyond it, so both give 0. 4096.0
    // is integral and accepted.
    const Row rows[] = {
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"1e19", 0},
        {"4096.0", 4096},
        {"0.5", 0},
        {"\"5\"", 0},
        {"false", 0},
    };
    for (const Row& row : rows) {
        JsonObject o = JsonObject::fromString(std::string("{\"n\": ") + row.member + "}");
        EXPECT_EQ(o.getInt64("n"), row.expected) << row.member;
    }
}

TEST(JsonObjectTest, GetBoolAndGetStringAcceptOnlyTheirOwnType) {
    // There is no conversion between types: a number is not a bool, and a bool or a number is not
    // a string.
    JsonObject o = JsonObject::fromString(R"({"t": true, "one": 1, "text": "true", "n": 5})");
    EXPECT_TRUE(o.getBool("t"));
    EXPECT_FALSE(o.getBool("one"));
    EXPECT_FALSE(o.getBool("text"));
    EXPECT_EQ(o.getString("text"), "true");
    EXPECT_EQ(o.getString("n"), "");
    EXPECT_EQ(o.getString("t"), "");
}

TEST(JsonObjectTest, ReadingMissingKeyAddsItAsNull) {
    JsonObject o = JsonObject::fromString(R"({"a": 1})");
    EXPECT_EQ(o.getString("missing"), "");
    // The missing key now shows in the output as null.
    EXPECT_EQ(o.toStyledString(), "{\n   \"a\" : 1,\n   \"missing\" : null\n}\n");
}

TEST(JsonObjectTest, ChineseTextIsWrittenUnescaped) {
    JsonObject o;
    o.setString("name", "张三");
    EXPECT_EQ(o.getString("name"), "张三");
    EXPECT_EQ(o.toStyledString(), "{\n   \"name\" : \"张三\"\n}\n");
}

TEST(JsonObjectTest, StringsKeepEmbeddedNuls) {
    const std::string withNul("a\0b", 3);
    JsonObject o;
    o.setString("k", withNul);
    EXPECT_EQ(o.getString("k"), withNul);
    EXPECT_EQ(o.toStyledString(), "{\n   \"k\" : \"a\\u0000b\"\n}\n");
}

TEST(JsonObjectTest, GetArrayCopiesElementsInOrder) {
    JsonObject o = JsonObject::fromString(R"({"list": [{"id": 1}, {"id": 2}, "three"]})");
    // Every element becomes a new JsonObject, a string element included. Changing a copy leaves
    // the source untouched, and freeList deletes the copies and also releases the vector's
    // capacity.
    std::vector<JsonObject*> list = o.getArray("list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->getInt("id"), 1);
    EXPECT_EQ(list[1]->getInt("id"), 2);
    EXPECT_EQ(list[2]->asString(), "three");

    list[0]->setInt("id", 99);
    EXPECT_EQ(o.value()["list"][0]["id"].asInt(), 1) << "elements are copies";
    JsonObject::freeList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), 0u);
}

TEST(JsonObjectTest, GetArrayOfNonArrayMemberIsEmpty) {
    JsonObject o = JsonObject::fromString(R"({"obj": {"a": [1]}, "s": "x"})");
    // An object member, a string member and an absent member all give an empty list.
    EXPECT_TRUE(o.getArray("obj").empty());
    EXPECT_TRUE(o.getArray("s").empty());
    EXPECT_TRUE(o.getArray("absent").empty());
    EXPECT_FALSE(o.isArray("obj"));
}

TEST(JsonObjectTest, FreeListOnEmptyListDoesNothing) {
    std::vector<JsonObject*> list;
    JsonObject::freeList(list);
    EXPECT_TRUE(list.empty());
}

TEST(JsonObjectTest, FreeListSkipsNullElements) {
    // Null entries are skipped, while the others are deleted and the list emptied.
    std::vector<JsonObject*> list = {new JsonObject(), nullptr, new JsonObject()};
    JsonObject::freeList(list);
    EXPECT_TRUE(list.empty());
}

TEST(JsonObjectTest, ForEachVisitsElementsInOrder) {
    JsonObject o = JsonObject::fromString("[10, 20, 30]");
    std::vector<JsonObject*> list = o.getObjectList();
    std::vector<int> seen;
    JsonObject::forEach(list, [&seen](JsonObject* e) { seen.push_back(e->value().asInt()); });
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
    JsonObject::forEach(list, nullptr);  // an empty function is ignored
    JsonObject::freeList(list);
}

TEST(JsonObjectTest, KeyedReadOnNonObjectGivesDefaultAndLeavesValueIntact) {
    // For non-object top-level values, keyed reads give defaults and setters change nothing, so
    // the styled text stays the same.
    for (const std::string text : {"[1, 2]", "\"text\"", "7"}) {
        JsonObject o = JsonObject::fromString(text);
        const std::string before = o.toStyledString();
        EXPECT_EQ(o.getInt("a"), 0) << text;
        EXPECT_EQ(o.getInt64("a"), 0) << text;
        EXPECT_FALSE(o.getBool("a")) << text;
        EXPECT_EQ(o.getString("a"), "") << text;
        EXPECT_FALSE(o.isArray("a")) << text;
        EXPECT_TRUE(o.getArray("a").empty()) << text;
        o.setInt("a", 1);
        o.setBool("b", true);
        o.setString("c", "x");
        EXPECT_EQ(o.toStyledString(), before) << text;
    }
}

TEST(JsonObjectTest, TopLevelArrayAndStringAreSeenAsSuch) {
    JsonObject array = JsonObject::fromString("[1, 2]");
    EXPECT_TRUE(array.isArray());
    std::vector<JsonObject*> elements = array.getObjectList();
    EXPECT_EQ(elements.size(), 2u);
    JsonObject::freeList(elements);
    EXPECT_EQ(array.asString(), "");
    // An array is written on one line, e.g. "[ 1, 2 ]\n".
    EXPECT_EQ(array.toStyledString(), "[ 1, 2 ]\n");

    JsonObject text = JsonObject::fromString("\"hello\"");
    EXPECT_FALSE(text.isArray());
    EXPECT_TRUE(text.getObjectList().empty());
    EXPECT_EQ(text.asString(), "hello");
}

TEST(JsonObjectTest, FromBufferParsesExactlyTheGivenBytes) {
    struct Row {
        const char* data;
        size_t length;
        bool isNull;
        int a;
    };
    const char valid[] = R"({"a": 7})";
    const char garbage[] = "\x01\xff{{";
    // Only the given length is parsed. A cut inside the object, garbage bytes, a null pointer with
    // a non-zero length, and zero length all give a null object whose getInt answers 0.
    const Row rows[] = {
        {valid, sizeof(valid) - 1, false, 7},
        {garbage, sizeof(garbage) - 1, true, 0},
        {valid, 4, true, 0},  // cut inside the object
        {nullptr, 10, true, 0},
        {valid, 0, true, 0},
    };
    for (const Row& row : rows) {
        JsonObject o = JsonObject::fromBuffer(row.data, row.length);
        EXPECT_EQ(o.isNull(), row.isNull) << row.length;
        EXPECT_EQ(o.getInt("a"), row.a) << row.length;
    }
}

TEST(JsonObjectTest, TooDeepNestingGivesNullInsteadOfThrowing) {
    // Nesting 5000 deep makes the parse fail with a null result instead of an exception, both for
    // balanced text and for a buffer of brackets only.
    const std::string deep(5000, '[');
    EXPECT_TRUE(JsonObject::fromString(deep + std::string(5000, ']')).isNull());
    EXPECT_TRUE(JsonObject::fromBuffer(deep.data(), deep.size()).isNull());
}

TEST(JsonObjectTest, SettersOnNullObjectMakeAnObject) {
    JsonObject fresh;
    JsonObject failed = JsonObject::fromString("nope");
    // A default-constructed object and a failed parse are both null, and a setter makes either one
    // an object.
    for (JsonObject* o : {&fresh, &failed}) {
        ASSERT_TRUE(o->isNull());
        o->setInt("n", 5);
        o->setBool("b", true);
        o->setString("s", "x");
        EXPECT_FALSE(o->isNull());
        EXPECT_TRUE(o->value().isObject());
        EXPECT_EQ(o->getInt("n"), 5);
        EXPECT_TRUE(o->getBool("b"));
        EXPECT_EQ(o->getString("s"), "x");
    }
}

TEST(JsonObjectTest, SettersReplaceOldMemberOfAnyType) {
    JsonObject o = JsonObject::fromString(R"({"k": [1, 2, 3]})");
    o.setString("k", "text");
    EXPECT_EQ(o.getString("k"), "text");
    o.setInt("k", 4);
    // Once the member holds a number, getString answers "" because it reads strings only.
    EXPECT_EQ(o.getString("k"), "");
    EXPECT_EQ(o.getInt("k"), 4);
    o.setBool("k", false);
    EXPECT_EQ(o.toStyledString(), "{\n   \"k\" : false\n}\n");
}

TEST(JsonObjectTest, MoveLeavesSourceSafe) {
    JsonObject source = JsonObject::fromString(R"({"a": 1})");
    JsonObject target(std::move(source));
    EXPECT_EQ(target.getInt("a"), 1);
    EXPECT_TRUE(source.isNull());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(source.getInt("a"), 0);
    EXPECT_EQ(source.toStyledString(), "");
    EXPECT_TRUE(source.value().isNull());
    EXPECT_TRUE(source.getObjectList().empty());

    JsonObject assigned = JsonObject::fromString("[1]");
    assigned = std::move(target);
    EXPECT_EQ(assigned.getInt("a"), 1);
    EXPECT_TRUE(target.isNull());  // NOLINT(bugprone-use-after-move)

    source.setInt("b", 2);  // a moved-from object can be reused
    EXPECT_EQ(source.getInt("b"), 2);
}

}  // namespace
