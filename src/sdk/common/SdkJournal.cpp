#include "SdkJournal.h"

#include "SdkJson.h"
#include "WholeLines.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* journalPath()
{
    const char* path = std::getenv("TARN_SDK_JOURNAL");
    return path && *path ? path : nullptr;
}

Json::Int64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void append(Json::Value line)
{
    const char* path = journalPath();
    if (!path)
        return;
    // Values only, on one line: the reader splits the journal at line breaks.
    std::string text = SdkJson::compact(line);
    text.push_back('\n');
    // A line that cannot go in whole is left out: the journal never holds part of one.
    WholeLines::append(path, text);
}

} // namespace

namespace SdkJournal {

bool enabled()
{
    return journalPath() != nullptr;
}

void call(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret)
{
    if (!enabled())
        return;
    Json::Value line(Json::objectValue);
    line["t"] = nowMs();
    line["lib"] = lib;
    line["fn"] = fn;
    line["args"] = args;
    line["ret"] = ret;
    append(std::move(line));
}

void callback(const char* lib, const char* name, const Json::Value& args)
{
    if (!enabled())
        return;
    Json::Value line(Json::objectValue);
    line["t"] = nowMs();
    line["lib"] = lib;
    line["cb"] = name;
    line["args"] = args;
    append(std::move(line));
}

Json::Value secret(const char* text)
{
    Json::Value marker(Json::objectValue);
    marker["secret"] = true;
    marker["length"] = Json::UInt64(text ? std::strlen(text) : 0);
    return marker;
}

} // namespace SdkJournal
