#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

// Type-checked reading of JSON from the IM service, peers and pages.
//
// Guarantees: nothing throws. parseJson reads comments past and drops them (so nothing written
// from a value carries one), limits nesting and reports any failure as false. A member of a value that is not an object is null; a value of another type
// reads as 0, "" or false, an integer outside the target's range as 0.
// Threads: pure functions, any thread.
namespace ClassroomJsonRead {

bool parseJson(const std::string& text, Json::Value& root);

const Json::Value& memberOf(const Json::Value& value, const char* key);
std::string textOf(const Json::Value& value, const char* key);
int32_t intOf(const Json::Value& value, const char* key);
int64_t int64Of(const Json::Value& value, const char* key);
bool boolOf(const Json::Value& value, const char* key);

std::string asText(const Json::Value& value);

} // namespace ClassroomJsonRead
