/*
 * Builds and reads JSON values for the journal. parse reads a NUL-terminated text through
 * SdkJson::parse, and the typed getters return 0, false or an empty string when the holder is not
 * an object or the member has another type. The record overloads copy each field of a liteav
 * structure under its own name: enums are written as int, some integer fields are widened to Int64
 * or UInt64, and texts go through text(const char*), so a null pointer becomes JSON null rather
 * than "". The user signature is passed through SdkJournal::secret instead of being written as
 * given.
 */
#include "TrtcJson.h"

#include "SdkJournal.h"

#include "SdkJson.h"

#include <cstring>

namespace TrtcJson {

Json::Value parse(const char* text)
{
    Json::Value root;
    // The length comes from strlen, so the text must end in a NUL byte.
    if (text)
        SdkJson::parse(text, text + std::strlen(text), &root);
    return root;
}

Json::Value object(Members members)
{
    Json::Value value(Json::objectValue);
    // If a key is given twice, the later value wins.
    for (const auto& member : members)
        value[member.first] = member.second;
    return value;
}

std::string text(const Json::Value& object, const char* key)
{
    // On a const value, a missing member reads as null, so a missing member and a mistyped one
    // both give the empty string.
    if (!object.isObject() || !object[key].isString())
        return std::string();
    return object[key].asString();
}

std::int64_t integer(const Json::Value& object, const char* key)
{
    // A number that does not fit in int64, such as an unsigned value above its maximum, reads as 0
    // rather than being clamped.
    if (!object.isObject() || !object[key].isInt64())
        return 0;
    return object[key].asInt64();
}

bool boolean(const Json::Value& object, const char* key)
{
    // Only a real bool counts: 1 or "true" reads as false.
    return object.isObject() && object[key].isBool() && object[key].asBool();
}

double real(const Json::Value& object, const char* key)
{
    // Any numeric member is read as a double, so integers are accepted too.
    if (!object.isObject() || !object[key].isNumeric())
        return 0;
    return object[key].asDouble();
}

Json::Value text(const char* value)
{
    // A null pointer gives JSON null, so it stays distinct from an empty string.
    return value ? Json::Value(value) : Json::Value();
}

Json::Value bytes(const std::uint8_t* data, std::uint32_t length)
{
    if (!data)
        return Json::Value();
    // Keeps exactly `length` bytes, zero bytes included. A null pointer gives null whatever the
    // length.
    return Json::Value(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + length);
}

Json::Value record(const liteav::TRTCParams& params)
{
    Json::Value value(Json::objectValue);
    value["sdkAppId"] = params.sdkAppId;
    value["roomId"] = params.roomId;
    value["userId"] = text(params.userId);
    // Goes through SdkJournal::secret and not text(), so the signature is written in its masked
    // form.
    value["userSig"] = SdkJournal::secret(params.userSig);
    value["role"] = static_cast<int>(params.role);
    value["streamId"] = text(params.streamId);
    value["userDefineRecordId"] = text(params.userDefineRecordId);
    return value;
}

Json::Value record(const liteav::TRTCVideoEncParam& params)
{
    Json::Value value(Json::objectValue);
    value["videoResolution"] = params.videoResolution;
    value["resMode"] = static_cast<int>(params.resMode);
    value["videoFps"] = params.videoFps;
    value["videoBitrate"] = params.videoBitrate;
    value["minVideoBitrate"] = params.minVideoBitrate;
    value["enableAdjustRes"] = params.enableAdjustRes;
    return value;
}

// The pixels are left out: a frame is megabytes.
Json::Value record(const liteav::TRTCVideoFrame* frame)
{
    if (!frame)
        return Json::Value();
    Json::Value value(Json::objectValue);
    value["videoFormat"] = static_cast<int>(frame->videoFormat);
    value["bufferType"] = static_cast<int>(frame->bufferType);
    // Records only whether a buffer is present; `length` still gives its size.
    value["data"] = frame->data != nullptr;
    value["length"] = frame->length;
    value["width"] = frame->width;
    value["height"] = frame->height;
    // The explicit conversion makes the value use the unsigned 64-bit form.
    value["timestamp"] = Json::UInt64(frame->timestamp);
    value["rotation"] = static_cast<int>(frame->rotation);
    return value;
}

Json::Value record(const liteav::TRTCRect& rect)
{
    Json::Value value(Json::objectValue);
    // Each coordinate is stored as a signed 64-bit number, whatever its declared width.
    value["left"] = Json::Int64(rect.left);
    value["top"] = Json::Int64(rect.top);
    value["right"] = Json::Int64(rect.right);
    value["bottom"] = Json::Int64(rect.bottom);
    return value;
}

Json::Value record(const liteav::TRTCSize& size)
{
    Json::Value value(Json::objectValue);
    value["cx"] = Json::Int64(size.cx);
    value["cy"] = Json::Int64(size.cy);
    return value;
}

Json::Value record(const liteav::TRTCTranscodingConfig* config)
{
    if (!config)
        return Json::Value();
    Json::Value value(Json::objectValue);
    value["mode"] = static_cast<int>(config->mode);
    value["appId"] = config->appId;
    value["bizId"] = config->bizId;
    value["videoWidth"] = config->videoWidth;
    value["videoHeight"] = config->videoHeight;
    value["videoBitrate"] = config->videoBitrate;
    value["videoFramerate"] = config->videoFramerate;
    value["videoGOP"] = config->videoGOP;
    value["backgroundColor"] = config->backgroundColor;
    value["audioSampleRate"] = config->audioSampleRate;
    value["audioBitrate"] = config->audioBitrate;
    value["audioChannels"] = config->audioChannels;
    value["streamId"] = text(config->streamId);
    Json::Value users(Json::arrayValue);
    // A null array stops the loop at once. With a size of 3 and a null array, the record holds an
    // empty list and a size of 3.
    for (std::uint32_t i = 0; config->mixUsersArray && i < config->mixUsersArraySize; ++i) {
        const liteav::TRTCMixUser& user = config->mixUsersArray[i];
        Json::Value entry(Json::objectValue);
        entry["userId"] = text(user.userId);
        entry["roomId"] = text(user.roomId);
        // Reuses the TRTCRect record, so a rectangle looks the same nested or alone.
        entry["rect"] = record(user.rect);
        entry["zOrder"] = user.zOrder;
        entry["streamType"] = static_cast<int>(user.streamType);
        entry["soundLevel"] = user.soundLevel;
        users.append(entry);
    }
    value["mixUsersArray"] = users;
    // The declared count is kept next to the list, so a mismatch with the list length shows in the
    // journal.
    value["mixUsersArraySize"] = config->mixUsersArraySize;
    return value;
}

Json::Value record(const liteav::TRTCScreenCaptureSourceInfo& source)
{
    Json::Value value(Json::objectValue);
    value["type"] = static_cast<int>(source.type);
    // Stored as Int64, like the rectangle fields.
    value["sourceId"] = Json::Int64(source.sourceId);
    value["sourceName"] = text(source.sourceName);
    return value;
}

Json::Value record(const liteav::TRTCScreenCaptureProperty& property)
{
    Json::Value value(Json::objectValue);
    value["enableCaptureMouse"] = property.enableCaptureMouse;
    value["enableHighLight"] = property.enableHighLight;
    value["enableHighPerformance"] = property.enableHighPerformance;
    value["highLightColor"] = property.highLightColor;
    value["highLightWidth"] = property.highLightWidth;
    value["enableCaptureChildWindow"] = property.enableCaptureChildWindow;
    return value;
}

Json::Value record(const liteav::AudioMusicParam& music)
{
    Json::Value value(Json::objectValue);
    value["id"] = music.id;
    value["path"] = text(music.path);
    value["loopCount"] = music.loopCount;
    value["publish"] = music.publish;
    value["isShortFile"] = music.isShortFile;
    // Start and end times are widened to Int64, as in the other records.
    value["startTimeMS"] = Json::Int64(music.startTimeMS);
    value["endTimeMS"] = Json::Int64(music.endTimeMS);
    return value;
}

} // namespace TrtcJson
