#pragma once

#include "TrtcCloud.h"

#include <json/value.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

// JSON of the stand-in: parsing that never throws, type-checked reads (a missing or mistyped
// member reads as 0, false or ""), and the journal's form of texts, bytes and records (record
// fields under their own names, a null text as null, the user signature masked).
namespace TrtcJson {

// Null for a null text or one that is not JSON. Comments are read past and dropped.
Json::Value parse(const char* text);

// An object holding the given members.
using Members = std::initializer_list<std::pair<const char*, Json::Value>>;
Json::Value object(Members members);

std::string text(const Json::Value& object, const char* key);
std::int64_t integer(const Json::Value& object, const char* key);
bool boolean(const Json::Value& object, const char* key);
double real(const Json::Value& object, const char* key);

Json::Value text(const char* value);
Json::Value bytes(const std::uint8_t* data, std::uint32_t length);

Json::Value record(const liteav::TRTCParams& params);
Json::Value record(const liteav::TRTCVideoEncParam& params);
Json::Value record(const liteav::TRTCVideoFrame* frame);
Json::Value record(const liteav::TRTCTranscodingConfig* config);
Json::Value record(const liteav::TRTCRect& rect);
Json::Value record(const liteav::TRTCSize& size);
Json::Value record(const liteav::TRTCScreenCaptureSourceInfo& source);
Json::Value record(const liteav::TRTCScreenCaptureProperty& property);
Json::Value record(const liteav::AudioMusicParam& music);

} // namespace TrtcJson
