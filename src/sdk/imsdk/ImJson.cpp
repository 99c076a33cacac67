#include "ImJson.h"

#include "SdkJson.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Past white space and comments, as the reader passes them (a line's comment ends at a carriage
// return too); an unended comment ends the text.
size_t skipBlank(const std::string& text, size_t at)
{
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
        } else if (text.compare(at, 2, "//") == 0) {
            at = text.find_first_of("\r\n", at);
        } else if (text.compare(at, 2, "/*") == 0) {
            const size_t close = text.find("*/", at + 2);
            if (close == std::string::npos)
                return text.size();
            at = close + 2;
        } else {
            break;
        }
    }
    return std::min(at, text.size());
}

// Whether the JSON string at `at` reads `word` (ASCII), its characters written as they are or
// escaped; no more than the word's length is decoded.
bool stringReads(const std::string& text, size_t at, const char* word)
{
    if (at >= text.size() || text[at] != '"')
        return false;
    ++at;
    for (const char* want = word;; ++want) {
        if (at >= text.size())
            return false;
        char got = text[at++];
        if (got == '"')
            return *want == '\0';
        if (*want == '\0')
            return false;
        if (got == '\\') {
            if (at >= text.size())
                return false;
            const char escape = text[at++];
            if (escape == 'u') {
                if (at + 4 > text.size())
                    return false;
                unsigned code = 0;
                for (size_t i = 0; i < 4; ++i) {
                    const char h = text[at + i];
                    const int digit = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                      : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                                      : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                                                  : -1;
                    if (digit < 0)
                        return false;
                    code = code * 16 + unsigned(digit);
                }
                at += 4;
                got = code < 0x80 ? char(code) : '\0';
            } else {
                static const char kFrom[] = "\"\\/bfnrt";
                static const char kTo[] = "\"\\/\b\f\n\r\t";
                const char* found = std::strchr(kFrom, escape);
                got = found && escape ? kTo[found - kFrom] : '\0';
            }
        }
        if (got != *want)
            return false;
    }
}

} // namespace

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

void ImArrayText::append(const Json::Value& element)
{
    // The compact writer's own spelling of an array: no white space, elements split by commas.
    text_ += size_ ? ',' : '[';
    text_ += imCompact(element);
    ++size_;
}

std::string ImArrayText::take()
{
    std::string text;
    text.swap(text_);
    text += size_ ? "]" : "[]";
    size_ = 0;
    return text;
}

bool imFirstKeyReads(const std::string& text, const char* key)
{
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    at = skipBlank(text, at);
    if (at >= text.size() || text[at] != '{')
        return false;
    return stringReads(text, skipBlank(text, at + 1), key);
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
