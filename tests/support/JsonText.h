#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

// The value of a JSON text; null when it does not parse.
inline Json::Value parseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// The values a reader makes of a JSON value: the value, its members and elements, and theirs.
inline size_t valuesOf(const Json::Value& value)
{
    size_t count = 1;
    if (value.isArray() || value.isObject())
        for (const Json::Value& inner : value)
            count += valuesOf(inner);
    return count;
}
