#include "ImJson.h"

#include "SdkJson.h"

#include <cstdio>
#include <cstring>

size_t imValueCount(const char* begin, const char* end, size_t limit)
{
    const size_t size = size_t(end - begin);
    size_t count = 1;
    for (size_t at = 0; at < size && count <= limit; ++at) {
        switch (begin[at]) {
        case '"':
            // To the string's closing quote, past its escapes; an unended one ends the text.
            for (++at; at < size && begin[at] != '"'; ++at)
                if (begin[at] == '\\')
                    ++at;
            break;
        case '/':
            // To the comment's last byte. The reader ends a line's comment at a carriage return
            // too: what follows it is read as values.
            if (at + 1 < size && begin[at + 1] == '/') {
                while (at + 1 < size && begin[at + 1] != '\n' && begin[at + 1] != '\r')
                    ++at;
            } else if (at + 1 < size && begin[at + 1] == '*') {
                for (at += 2; at + 1 < size && !(begin[at] == '*' && begin[at + 1] == '/'); ++at) {
                }
                ++at;
            }
            break;
        case ',':
        case '[':
        case '{':
            ++count;
            break;
        default:
            break;
        }
    }
    return count;
}

std::string imOverBound(const char* text, size_t size, size_t maxBytes, size_t maxValues)
{
    if (size > maxBytes)
        return "longer than " + std::to_string(maxBytes) + " bytes";
    if (imValueCount(text, text + size, maxValues) > maxValues)
        return "more than " + std::to_string(maxValues) + " values";
    return std::string();
}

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
    *out = Json::Value();
    if (!text)
        return false;
    // A text past the bound is not even measured whole.
    const std::string over =
        imOverBound(text, ::strnlen(text, kImMessageMaxBytes + 1), kImMessageMaxBytes, kImMessageMaxValues);
    if (!over.empty()) {
        std::fprintf(stderr, "ImSDK: a message %s was refused (9004): a message holds at most %zu bytes and %zu "
                     "values\n", over.c_str(), kImMessageMaxBytes, kImMessageMaxValues);
        return false;
    }
    // Two levels below the readers' limit: a conversation list carries the message two levels
    // deep, a batch or a hub line one.
    if (!imParse(text, out, 998) || !out->isObject())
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
