#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <string>

// Whether a value, or any value inside it, still carries a comment a reader kept.
inline bool carriesComment(const Json::Value& value) {
    for (const Json::CommentPlacement place : {Json::commentBefore, Json::commentAfterOnSameLine, Json::commentAfter}) {
        if (value.hasComment(place)) {
            return true;
        }
    }
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& child : value) {
            if (carriesComment(child)) {
                return true;
            }
        }
    }
    return false;
}

// Read by a reader that refuses comments, trailing commas and anything after the value: what a
// writer that writes values only must always pass.
inline bool strictlyParsed(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["allowTrailingCommas"] = false;
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception&) {
        return false;
    }
}
