#pragma once

#include <string>

#include "http/HttpTypes.h"

// The server's error fields of a text reply: result.errorCode from an integer "errorCode" that fits
// in 32 bits, result.errorInfo from a string "errorInfo", both members of the body when it is a JSON
// object; anything else leaves both as they were. Nothing throws; any thread.
namespace HttpClient {

// What readErrorFields does, fast for the usual reply: a single pass over plain JSON, falling back
// to readErrorFieldsWithReader for anything it does not take on (escapes, comments, reals, deep
// nesting, anything malformed), so the outcome is always the reader's.
void readErrorFields(const std::string& body, HttpResult& result);

// The same through jsoncpp's Json::Reader alone.
void readErrorFieldsWithReader(const std::string& body, HttpResult& result);

// The single pass alone: false when the body needs the reader (result untouched then).
bool scanErrorFields(const std::string& body, HttpResult& result);

} // namespace HttpClient
