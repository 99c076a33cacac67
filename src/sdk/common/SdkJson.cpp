#include "SdkJson.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>
#include <vector>

namespace {

struct CachedReader {
    bool failIfExtra;
    int maxNesting;
    std::unique_ptr<Json::CharReader> reader;
};

// Building a reader costs more than reading a small message, so each thread keeps one per set of
// rules (a reader starts each parse afresh, after a throw too). Callers use a handful of sets.
// A plain vector: a map would export a symbol of the standard library from the stand-ins.
Json::CharReader& readerFor(bool failIfExtra, int maxNesting)
{
    thread_local std::vector<CachedReader> readers;
    for (const CachedReader& cached : readers) {
        if (cached.failIfExtra == failIfExtra && cached.maxNesting == maxNesting)
            return *cached.reader;
    }
    Json::CharReaderBuilder builder;
    // Peers may send comments: read past, never kept, so never written back.
    builder["collectComments"] = false;
    builder["failIfExtra"] = failIfExtra;
    builder["stackLimit"] = maxNesting;
    readers.push_back({failIfExtra, maxNesting, std::unique_ptr<Json::CharReader>(builder.newCharReader())});
    return *readers.back().reader;
}

const Json::StreamWriterBuilder& compactWriter()
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        // Values only: a comment is text of some input, never ours to write, and may break a line.
        b["commentStyle"] = "None";
        return b;
    }();
    return builder;
}

} // namespace

namespace SdkJson {

bool parse(const char* begin, const char* end, Json::Value* out, bool failIfExtra, int maxNesting)
{
    Json::Value parsed;
    std::string errors;
    bool read = false;
    // jsoncpp throws rather than fails past its nesting limit.
    try {
        read = readerFor(failIfExtra, maxNesting).parse(begin, end, &parsed, &errors);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read)
        parsed = Json::Value();
    out->swap(parsed);
    return read;
}

std::string compact(const Json::Value& value)
{
    return Json::writeString(compactWriter(), value);
}

} // namespace SdkJson
