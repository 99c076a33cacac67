#pragma once

#include <cstdint>
#include <json/value.h>
#include <string>

// Type-checked JSON reading and compact writing for the IM service: a member of another type
// reads as missing, and nothing here throws.

std::string imCompact(const Json::Value& value);
// At most maxDepth levels, the innermost value counted (as SdkJson.h counts them; the reader's own
// limit is 1000).
bool imParse(const std::string& text, Json::Value* out, int maxDepth = 1000);
// A non-null text holding one JSON object.
bool imParseObject(const char* text, Json::Value* out);
std::string imText(const Json::Value& object, const char* key);
int imInt(const Json::Value& object, const char* key);
uint64_t imUInt64(const Json::Value& object, const char* key);
// A message a member may send: a text imParseObject takes, nesting at most 998 levels (so that
// every text carrying it, a batch, a hub line or a conversation list, reads within 1000),
// holding no element only the service makes (a group tip, type 5, or a group report, type 8), or
// members could announce joins, quits and dismissals.
bool imParseMemberMessage(const char* text, Json::Value* out);
