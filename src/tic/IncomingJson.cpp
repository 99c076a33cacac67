/*
 * Every accessor first fetches the member through memberOf and then checks its type, returning a
 * fixed default on any mismatch instead of converting.
 */
#include "IncomingJson.h"

#include <string>

#include "common/JsonObject.h"

namespace {

// Returns a function-local null value for a non-object or an absent key; a null value fails every
// type check below, which yields the defaults.
const Json::Value& memberOf(const Json::Value& object, const char* key) {
    static const Json::Value missing;
    if (!object.isObject()) {
        return missing;
    }
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found != nullptr ? *found : missing;
}

}  // namespace

bool parseIncomingJson(const char* text, Json::Value& root) {
    // The null check comes before the length is taken.
    return text != nullptr && parseJsonText(text, text + std::char_traits<char>::length(text), root);
}

std::string jsonText(const Json::Value& object, const char* key) {
    const Json::Value& value = memberOf(object, key);
    return value.isString() ? value.asString() : std::string();
}

int jsonInt(const Json::Value& object, const char* key) {
    const Json::Value& value = memberOf(object, key);
    // isInt also rejects numbers outside int's range, so 3000000000 reads 0 here while jsonUInt
    // accepts it.
    return value.isInt() ? value.asInt() : 0;
}

unsigned jsonUInt(const Json::Value& object, const char* key) {
    const Json::Value& value = memberOf(object, key);
    return value.isUInt() ? value.asUInt() : 0;
}

uint64_t jsonUInt64(const Json::Value& object, const char* key) {
    const Json::Value& value = memberOf(object, key);
    return value.isUInt64() ? value.asUInt64() : 0;
}

bool jsonBool(const Json::Value& object, const char* key) {
    const Json::Value& value = memberOf(object, key);
    return value.isBool() && value.asBool();
}

const Json::Value& jsonArray(const Json::Value& object, const char* key) {
    // Static, so the returned reference stays valid after the call.
    static const Json::Value empty(Json::arrayValue);
    const Json::Value& value = memberOf(object, key);
    return value.isArray() ? value : empty;
}
