#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

// Type-checked reading of the JSON the SDKs hand in.
//
// Guarantees: nothing throws. A member that is missing, of another type, or asked of a value
// that is not an object reads as the default (0, false, the empty text, an empty array).
// Threads: pure functions, safe from any thread.

// The core's parseJsonText (comments read past and dropped); false when the text is null or does
// not parse, nesting too deep included.
bool parseIncomingJson(const char* text, Json::Value& root);

std::string jsonText(const Json::Value& object, const char* key);
int jsonInt(const Json::Value& object, const char* key);
unsigned jsonUInt(const Json::Value& object, const char* key);
uint64_t jsonUInt64(const Json::Value& object, const char* key);
bool jsonBool(const Json::Value& object, const char* key);
// The member when it is an array, otherwise an empty array.
const Json::Value& jsonArray(const Json::Value& object, const char* key);
