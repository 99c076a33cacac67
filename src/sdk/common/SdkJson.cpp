#include "SdkJson.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>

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

} // namespace

namespace SdkJson {

bool parse(const char* begin, const char* end, Json::Value* out, bool failIfExtra, int maxNesting)
{
    return Reader(failIfExtra, maxNesting).parse(begin, end, out);
}

Reader::Reader(bool failIfExtra, int maxNesting) : reader_(newReader(failIfExtra, maxNesting)) {}

Reader::~Reader() = default;

bool Reader::parse(const char* begin, const char* end, Json::Value* out)
{
    Json::Value parsed;
    std::string errors;
    bool read = false;
    // jsoncpp throws rather than fails past its nesting limit.
    try {
        read = reader_->parse(begin, end, &parsed, &errors);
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
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // Values only: a comment is text of some input, never ours to write, and may break a line.
    builder["commentStyle"] = "None";
    return Json::writeString(builder, value);
}

} // namespace SdkJson
