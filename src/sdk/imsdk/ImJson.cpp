#include "ImJson.h"

#include "SdkJson.h"

std::string imCompact(const Json::Value& value)
{
    return SdkJson::compact(value);
}

bool imParse(const std::string& text, Json::Value* out, int maxDepth)
{
    // One value per text: a caller's or a hub line; anything after it fails.
    return SdkJson::parse(text.data(), text.data() + text.size(), out, true, maxDepth);
}

bool imParseObject(const char* text, Json::Value* out)
{
    return text && imParse(text, out) && out->isObject();
}

std::string imText(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return std::string();
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}

int imInt(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[key];
    return value.isInt() ? value.asInt() : 0;
}

uint64_t imUInt64(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[key];
    return value.isUInt64() ? value.asUInt64() : 0;
}

bool imParseMemberMessage(const char* text, Json::Value* out)
{
    // Two levels below the readers' limit: a conversation list carries the message two levels
    // deep, a batch or a hub line one.
    if (!text || !imParse(text, out, 998) || !out->isObject())
        return false;
    const Json::Value& elements = (*out)["message_elem_array"];
    if (!elements.isArray())
        return true;
    for (const Json::Value& element : elements) {
        const int type = imInt(element, "elem_type");
        if (type == 5 || type == 8)
            return false;
    }
    return true;
}
