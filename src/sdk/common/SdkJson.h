#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace Json {
class CharReader;
}

// The SDK stand-ins' one reader of JSON text from callers and other processes, and their one
// compact writer. The stand-ins link nothing of ours, so this is theirs, not the core's.
// Comments in read text are read past and dropped, never kept on a value; the writer writes no
// comment, even one a value carries. So no comment that came in ever goes back out, nor the line
// breaks a comment may hold. Nothing here throws on any input. The functions keep no state: any
// from any thread, also from destructors at exit; a Reader is one thread's at a time. Hidden in
// each stand-in (never exported).
namespace SdkJson {

// Nesting deeper than this fails to parse: jsoncpp's own limit.
constexpr int NestingLimit = 1000;

// jsoncpp's CharReaderBuilder rules (trailing commas and a leading byte-order mark allowed),
// except that comments are dropped. With failIfExtra, anything but white space and comments after
// the value fails; without it, that text is ignored. A value nested deeper than maxNesting levels
// fails (the outermost value is level 1: a limit of n takes n - 1 arrays around a number). On
// failure *out is null.
bool parse(const char* begin, const char* end, Json::Value* out, bool failIfExtra = false,
           int maxNesting = NestingLimit);

// The same reader for many texts: building one costs more than parsing a short text. One thread
// at a time.
class Reader {
public:
    explicit Reader(bool failIfExtra = false, int maxNesting = NestingLimit);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();
    // As parse() above.
    bool parse(const char* begin, const char* end, Json::Value* out);

private:
    std::unique_ptr<Json::CharReader> reader_;
};

// The value on one line: no indentation, UTF-8 as is, no comment. Line breaks in strings are
// escaped, so the text never holds one.
std::string compact(const Json::Value& value);

} // namespace SdkJson
