#pragma once

#include <cstddef>
#include <cstdint>
#include <json/value.h>
#include <string>

// Type-checked JSON reading and compact writing for the IM service: a member of another type
// reads as missing, and nothing here throws.

// The bound on a member's message, in bytes and in JSON values: the text handed to a send (white
// space included) and the message as the service writes it, with its own fields, stay within
// both. Parsing costs about a hundred bytes a value, so a message within costs a member well under
// a mebibyte however it is shaped; one past it is refused before it is parsed.
constexpr size_t kImMessageMaxBytes = size_t(64) << 10;
constexpr size_t kImMessageMaxValues = 4096;

// The values a reader would make of a JSON text, counted without parsing and without memory: one,
// and one for each comma and each opening bracket outside strings and comments (a `//` one ends
// at a line break or a carriage return, as the reader's does). Never fewer than
// there are (an empty array counts one too many). Counting stops once past `limit`.
size_t imValueCount(const char* begin, const char* end, size_t limit = SIZE_MAX);
// Why a text of `size` bytes is past maxBytes or maxValues, or ""; its values are counted only
// when its bytes are within.
std::string imOverBound(const char* text, size_t size, size_t maxBytes, size_t maxValues);

// Whether `text` is a JSON object whose first key reads `key` (ASCII), as a reader takes it: after
// white space and comments, written as is or through escapes. Decodes no more than the key's
// length, so it costs little on any line; the text may still not parse.
bool imFirstKeyReads(const std::string& text, const char* key);

std::string imCompact(const Json::Value& value);

// The text imCompact writes of an array, made one element at a time: each element is written as
// it comes, so a caller need hold no more than one of them parsed, however many there are.
class ImArrayText {
public:
    void append(const Json::Value& element);
    size_t size() const { return size_; }
    // The array's text; the builder is empty again.
    std::string take();

private:
    std::string text_;
    size_t size_ = 0;
};
// At most maxDepth levels, the innermost value counted (as SdkJson.h counts them; the reader's own
// limit is 1000).
bool imParse(const std::string& text, Json::Value* out, int maxDepth = 1000);
// A non-null text holding one JSON object.
bool imParseObject(const char* text, Json::Value* out);
std::string imText(const Json::Value& object, const char* key);
int imInt(const Json::Value& object, const char* key);
uint64_t imUInt64(const Json::Value& object, const char* key);
// A message a member may send: within kImMessageMaxBytes and kImMessageMaxValues (looked at before
// it is parsed; one past them is refused with a line on standard error), a text imParseObject takes, nesting at most 998 levels (so that
// every text carrying it, a batch, a hub line or a conversation list, reads within 1000),
// holding no element only the service makes (a group tip, type 5, or a group report, type 8), or
// members could announce joins, quits and dismissals.
bool imParseMemberMessage(const char* text, Json::Value* out);
