/*
 * Wraps parseJsonText with a nesting limit and reads members by type, falling back to a shared
 * null value for anything absent.
 */
#include "classroom/JsonRead.h"

#include "common/JsonObject.h"

namespace ClassroomJsonRead {

namespace {
// The IM service nests a few levels; a peer's deeper text is not worth the stack of an SDK thread.
constexpr int MaxNesting = 200;
}

bool parseJson(const std::string& text, Json::Value& root)
{
    return parseJsonText(text.data(), text.data() + text.size(), root, MaxNesting);
}

const Json::Value& memberOf(const Json::Value& value, const char* key) {
    // Created once, thread-safely as a function-local static, and never destroyed, so the returned
    // reference stays valid up to process exit.
    static const Json::Value& null = *new Json::Value();
    if (!value.isObject()) {
        return null;
    }
    // find takes a begin and an end pointer, so the key's length is measured with char_traits; a
    // missing key yields null.
    const Json::Value* found = value.find(key, key + std::char_traits<char>::length(key));
    return found != nullptr ? *found : null;
}

std::string asText(const Json::Value& value) { return value.isString() ? value.asString() : std::string(); }

std::string textOf(const Json::Value& value, const char* key) { return asText(memberOf(value, key)); }

int32_t intOf(const Json::Value& value, const char* key) {
    const Json::Value& member = memberOf(value, key);
    // isInt also checks the range: 3000000000 is not an int and reads as 0.
    return member.isInt() ? member.asInt() : 0;
}

int64_t int64Of(const Json::Value& value, const char* key) {
    const Json::Value& member = memberOf(value, key);
    return member.isInt64() ? member.asInt64() : 0;
}

bool boolOf(const Json::Value& value, const char* key) {
    const Json::Value& member = memberOf(value, key);
    return member.isBool() && member.asBool();
}

} // namespace ClassroomJsonRead
