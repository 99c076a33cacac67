#pragma once

#include <string>

#include <json/value.h>

// The project's one human-readable JSON writer.
//
// Guarantees: the layout of jsoncpp's StyledWriter for the value without its
// comments (3-space indent, members in getMemberNames() order, short scalar
// arrays on one line, one trailing '\n'), with numbers and booleans rendered by
// jsoncpp itself. It writes values only: a comment a value carries from the
// text it was read from is never written. Unlike the library, bytes >= 0x80 are written
// raw, so UTF-8 text stays readable; only '"', '\\' and control characters are
// escaped. It does not validate UTF-8.
//
// Thread-safety: a pure function; safe from any thread as long as the value is
// not modified concurrently.
std::string styledJson(const Json::Value& value);
