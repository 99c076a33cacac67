#pragma once

#include <json/reader.h>
#include <json/value.h>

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
