#pragma once

#include <json/value.h>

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
