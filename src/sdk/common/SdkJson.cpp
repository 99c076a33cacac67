#include "SdkJson.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<Json::CharReader> newReader(bool failIfExtra, int maxNesting)
{
    Json::CharReaderBuilder builder;
    // Peers may send comments: read past, never kept, so never written back.
    builder["collectComments"] = false;
    builder["failIfExtra"] = failIfExtra;
    builder["stackLimit"] = maxNesting;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

struct CachedReader {
    bool failIfExtra;
    int maxNesting;
    std::unique_ptr<Json::CharReader> reader;
};

// Building a reader costs more than reading a small message, so each thread keeps one per set of
// rules (a reader starts each parse afresh, after a throw too); callers use a handful of sets. A
// plain vector: a map would export a symbol of the standard library from the stand-ins.
struct ReaderCache {
    std::vector<CachedReader> readers;
    ~ReaderCache();
};

// Trivially destructible, so still readable once the thread's destructors ran: the stand-ins
// read and write from destructors at exit, after the cache is gone.
thread_local bool cacheGone = false;
thread_local ReaderCache cache;

ReaderCache::~ReaderCache()
{
    cacheGone = true;
}

Json::CharReader& cachedReader(bool failIfExtra, int maxNesting)
{
    for (const CachedReader& cached : cache.readers) {
        if (cached.failIfExtra == failIfExtra && cached.maxNesting == maxNesting)
            return *cached.reader;
    }
    cache.readers.push_back({failIfExtra, maxNesting, newReader(failIfExtra, maxNesting)});
    return *cache.readers.back().reader;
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
        std::unique_ptr<Json::CharReader> own;
        if (cacheGone)
            own = newReader(failIfExtra, maxNesting);
        Json::CharReader& reader = own ? *own : cachedReader(failIfExtra, maxNesting);
        read = reader.parse(begin, end, &parsed, &errors);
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
    // A builder per line, not a shared one: the journal writes from destructors at exit, after
    // any static of ours may be gone.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // Values only: a comment is text of some input, never ours to write, and may break a line.
    builder["commentStyle"] = "None";
    return Json::writeString(builder, value);
}

} // namespace SdkJson
