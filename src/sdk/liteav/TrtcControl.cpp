/*
 * Implements the C control API on top of the shared cloud. Injection goes through kInjectables:
 * each name maps to a factory that reads the JSON arguments with the TrtcJson helpers. The factory
 * builds a journal object of the values it read and captures copies of them in a closure that
 * calls the matching ITRTCCloudCallback member. The resulting event goes to TrtcCloudImpl::inject.
 * Texts and arrays the callbacks receive by pointer are held by shared_ptr captures, so they live
 * as long as the closure. The other entry points check their arguments, when at all, and forward
 * to the cloud.
 */
#include "TrtcControl.h"

#include "TrtcCloudImpl.h"
#include "TrtcJson.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace liteav;
using Event = TrtcDelivery::Event;
using TrtcJson::boolean;
using TrtcJson::integer;
using TrtcJson::real;
using TrtcJson::text;

namespace {

// Narrows whatever TrtcJson::integer returns with a plain cast and no range check; a missing
// member gives 0.
int toInt(const Json::Value& args, const char* key)
{
    return static_cast<int>(integer(args, key));
}

// The cast to uint32_t wraps negatives modulo 2^32, so a JSON value of -1 arrives as 4294967295.
uint32_t toUInt(const Json::Value& args, const char* key)
{
    return static_cast<uint32_t>(integer(args, key));
}

// Texts an event passes by pointer, kept alive with the event (a deque keeps them in place).
struct Storage {
    std::deque<std::string> texts;
    // Takes the text by value and returns a pointer that stays valid for as long as this Storage
    // lives; factories capture the Storage's shared_ptr in the closure to keep that pointer alive
    // through every delivery.
    const char* keep(std::string value)
    {
        texts.push_back(std::move(value));
        return texts.back().c_str();
    }
};

// The closure owns a copy of userId, so the c_str() handed to each callback is valid for the whole
// call. The journal records exactly the values sent.
Event userAvailable(const char* name, void (ITRTCCloudCallback::*callback)(const char*, bool), const Json::Value& args)
{
    std::string userId = text(args, "userId");
    bool available = boolean(args, "available");
    Json::Value journal(Json::objectValue);
    journal["userId"] = userId;
    journal["available"] = available;
    return {name, journal, [callback, userId, available](ITRTCCloudCallback* cb) { (cb->*callback)(userId.c_str(), available); }};
}

// The journal is an empty JSON object rather than null, so every event's journal has the same
// shape.
Event noArguments(const char* name, void (ITRTCCloudCallback::*callback)())
{
    return {name, Json::Value(Json::objectValue), [callback](ITRTCCloudCallback* cb) { (cb->*callback)(); }};
}

// key names both the JSON member read and the journal member, e.g. "result" for onEnterRoom and
// "reason" for onExitRoom.
Event oneInt(const char* name, const char* key, void (ITRTCCloudCallback::*callback)(int), const Json::Value& args)
{
    int value = toInt(args, key);
    Json::Value journal(Json::objectValue);
    journal[key] = value;
    return {name, journal, [callback, value](ITRTCCloudCallback* cb) { (cb->*callback)(value); }};
}

// The third callback argument is always nullptr; only code and message come from the JSON.
Event codeAndMessage(const char* name, void (ITRTCCloudCallback::*callback)(int, const char*, void*),
                     const Json::Value& args)
{
    int code = toInt(args, "code");
    std::string message = text(args, "message");
    Json::Value journal(Json::objectValue);
    journal["code"] = code;
    journal["message"] = message;
    return {name, journal, [callback, code, message](ITRTCCloudCallback* cb) { (cb->*callback)(code, message.c_str(), nullptr); }};
}

// Serves two callbacks, chosen by name: "onRecvSEIMsg" takes the SEI branch, and any other name
// takes the custom-command branch. The bytes are the message text without a terminator, so "abc"
// is sent with length 3.
Event bytesFromUser(const char* name, const Json::Value& args)
{
    std::string userId = text(args, "userId");
    std::string message = text(args, "message");
    Json::Value journal(Json::objectValue);
    journal["userId"] = userId;
    journal["message"] = message;
    if (std::strcmp(name, "onRecvSEIMsg") == 0) {
        return {name, journal, [userId, message](ITRTCCloudCallback* cb) {
                    cb->onRecvSEIMsg(userId.c_str(), reinterpret_cast<const uint8_t*>(message.data()),
                                     static_cast<uint32_t>(message.size()));
                }};
    }
    // Only the custom-command path reads cmdId and seq; a missing member makes both 0.
    int32_t cmdId = toInt(args, "cmdId");
    uint32_t seq = toUInt(args, "seq");
    journal["cmdId"] = cmdId;
    journal["seq"] = seq;
    return {name, journal, [userId, message, cmdId, seq](ITRTCCloudCallback* cb) {
                cb->onRecvCustomCmdMsg(userId.c_str(), cmdId, seq, reinterpret_cast<const uint8_t*>(message.data()),
                                       static_cast<uint32_t>(message.size()));
            }};
}

Event networkQuality(const Json::Value& args)
{
    auto storage = std::make_shared<Storage>();
    // Captures storage by reference only for use inside this function; the closure below gets its
    // own copy of the shared_ptr.
    auto read = [&storage](const Json::Value& entry) {
        TRTCQualityInfo info;
        info.userId = storage->keep(text(entry, "userId"));
        info.quality = static_cast<TRTCQuality>(toInt(entry, "quality"));
        return info;
    };
    // Held by value because the Json::Value() branch is a temporary; a non-object args gives a
    // null entry, so the local user is "" with quality 0.
    Json::Value localJson = args.isObject() ? args["localQuality"] : Json::Value();
    TRTCQualityInfo local = read(localJson);
    auto remote = std::make_shared<std::vector<TRTCQualityInfo>>();
    // Both branches are lvalues here, so binding a reference is valid; a missing or non-array
    // member yields no remote entries.
    const Json::Value& remoteJson = args.isObject() ? args["remoteQuality"] : Json::Value::nullSingleton();
    Json::Value journalRemote(Json::arrayValue);
    if (remoteJson.isArray()) {
        for (const Json::Value& entry : remoteJson) {
            remote->push_back(read(entry));
            // The journal keeps each raw entry as given, including members the callback never
            // sees.
            journalRemote.append(entry);
        }
    }
    Json::Value journal(Json::objectValue);
    journal["localQuality"] = localJson;
    journal["remoteQuality"] = journalRemote;
    // remote->data() may be null when the vector is empty, always paired with a size of 0.
    return {"onNetworkQuality", journal, [storage, local, remote](ITRTCCloudCallback* cb) {
                cb->onNetworkQuality(local, remote->data(), static_cast<uint32_t>(remote->size()));
            }};
}

Event statistics(const Json::Value& args)
{
    const Json::Value& in = args.isObject() ? args["statistics"] : Json::Value::nullSingleton();
    auto storage = std::make_shared<Storage>();
    auto local = std::make_shared<std::vector<TRTCLocalStatistics>>();
    auto remote = std::make_shared<std::vector<TRTCRemoteStatistics>>();
    const Json::Value& localJson = in.isObject() ? in["localStatisticsArray"] : Json::Value::nullSingleton();
    // The conditional yields a temporary copy, whose lifetime the range-for extends; a non-array
    // member means no local entries.
    for (const Json::Value& entry : localJson.isArray() ? localJson : Json::Value(Json::arrayValue)) {
        TRTCLocalStatistics s;
        s.width = toUInt(entry, "width");
        s.height = toUInt(entry, "height");
        s.frameRate = toUInt(entry, "frameRate");
        s.videoBitrate = toUInt(entry, "videoBitrate");
        s.audioSampleRate = toUInt(entry, "audioSampleRate");
        s.audioBitrate = toUInt(entry, "audioBitrate");
        s.streamType = static_cast<TRTCVideoStreamType>(toInt(entry, "streamType"));
        local->push_back(s);
    }
    const Json::Value& remoteJson = in.isObject() ? in["remoteStatisticsArray"] : Json::Value::nullSingleton();
    for (const Json::Value& entry : remoteJson.isArray() ? remoteJson : Json::Value(Json::arrayValue)) {
        TRTCRemoteStatistics s;
        s.userId = storage->keep(text(entry, "userId"));
        s.finalLoss = toUInt(entry, "finalLoss");
        s.width = toUInt(entry, "width");
        s.height = toUInt(entry, "height");
        s.frameRate = toUInt(entry, "frameRate");
        s.videoBitrate = toUInt(entry, "videoBitrate");
        s.audioSampleRate = toUInt(entry, "audioSampleRate");
        s.audioBitrate = toUInt(entry, "audioBitrate");
        s.jitterBufferDelay = toUInt(entry, "jitterBufferDelay");
        s.point2PointDelay = toUInt(entry, "point2PointDelay");
        s.streamType = static_cast<TRTCVideoStreamType>(toInt(entry, "streamType"));
        remote->push_back(s);
    }
    // Only the scalar fields are filled here; the array pointers are set inside the closure from
    // the vectors it owns.
    TRTCStatistics record;
    record.upLoss = toUInt(in, "upLoss");
    record.downLoss = toUInt(in, "downLoss");
    record.appCpu = toUInt(in, "appCpu");
    record.systemCpu = toUInt(in, "systemCpu");
    record.rtt = toUInt(in, "rtt");
    // The two byte counters skip toUInt, so values above 32 bits pass through whole.
    record.receivedBytes = static_cast<uint64_t>(integer(in, "receivedBytes"));
    record.sentBytes = static_cast<uint64_t>(integer(in, "sentBytes"));
    Json::Value journal(Json::objectValue);
    // The whole statistics object is journalled as given, or null when args lacks it.
    journal["statistics"] = in;
    return {"onStatistics", journal, [storage, local, remote, record](ITRTCCloudCallback* cb) {
                // Copies the record on each delivery, so the pointers are set fresh for every call
                // from the captured vectors.
                TRTCStatistics full = record;
                full.localStatisticsArray = local->data();
                full.localStatisticsArraySize = static_cast<uint32_t>(local->size());
                full.remoteStatisticsArray = remote->data();
                full.remoteStatisticsArraySize = static_cast<uint32_t>(remote->size());
                cb->onStatistics(full);
            }};
}

Event userVoiceVolume(const Json::Value& args)
{
    auto storage = std::make_shared<Storage>();
    auto volumes = std::make_shared<std::vector<TRTCVolumeInfo>>();
    const Json::Value& list = args.isObject() ? args["userVolumes"] : Json::Value::nullSingleton();
    for (const Json::Value& entry : list.isArray() ? list : Json::Value(Json::arrayValue)) {
        TRTCVolumeInfo info;
        info.userId = storage->keep(text(entry, "userId"));
        info.volume = toUInt(entry, "volume");
        volumes->push_back(info);
    }
    uint32_t totalVolume = toUInt(args, "totalVolume");
    Json::Value journal(Json::objectValue);
    // A missing or non-array list is journalled as an empty array, matching the zero entries sent.
    journal["userVolumes"] = list.isArray() ? list : Json::Value(Json::arrayValue);
    journal["totalVolume"] = totalVolume;
    return {"onUserVoiceVolume", journal, [storage, volumes, totalVolume](ITRTCCloudCallback* cb) {
                cb->onUserVoiceVolume(volumes->data(), static_cast<uint32_t>(volumes->size()), totalVolume);
            }};
}

Event speedTest(const Json::Value& args)
{
    // When currentResult is missing, in is null and every field below reads as 0 or "".
    const Json::Value& in = args.isObject() ? args["currentResult"] : Json::Value::nullSingleton();
    // ip is kept in a shared string and attached as full.ip inside the closure, so the pointer
    // stays valid across deliveries.
    auto ip = std::make_shared<std::string>(text(in, "ip"));
    TRTCSpeedTestResult result;
    result.quality = static_cast<TRTCQuality>(toInt(in, "quality"));
    result.upLostRate = static_cast<float>(real(in, "upLostRate"));
    result.downLostRate = static_cast<float>(real(in, "downLostRate"));
    result.rtt = toInt(in, "rtt");
    uint32_t finishedCount = toUInt(args, "finishedCount");
    uint32_t totalCount = toUInt(args, "totalCount");
    Json::Value journal(Json::objectValue);
    journal["currentResult"] = in;
    journal["finishedCount"] = finishedCount;
    journal["totalCount"] = totalCount;
    return {"onSpeedTest", journal, [ip, result, finishedCount, totalCount](ITRTCCloudCallback* cb) {
                TRTCSpeedTestResult full = result;
                full.ip = ip->c_str();
                cb->onSpeedTest(full, finishedCount, totalCount);
            }};
}

Event deviceChange(const Json::Value& args)
{
    std::string deviceId = text(args, "deviceId");
    int type = toInt(args, "type");
    int state = toInt(args, "state");
    Json::Value journal(Json::objectValue);
    journal["deviceId"] = deviceId;
    journal["type"] = type;
    journal["state"] = state;
    return {"onDeviceChange", journal, [deviceId, type, state](ITRTCCloudCallback* cb) {
                // type and state are cast to the enums without a range check, so any integer
                // reaches the callback.
                cb->onDeviceChange(deviceId.c_str(), static_cast<TRTCDeviceType>(type), static_cast<TRTCDeviceState>(state));
            }};
}

Event userExit(const Json::Value& args)
{
    std::string userId = text(args, "userId");
    int reason = toInt(args, "reason");
    Json::Value journal(Json::objectValue);
    journal["userId"] = userId;
    journal["reason"] = reason;
    return {"onUserExit", journal, [userId, reason](ITRTCCloudCallback* cb) { cb->onUserExit(userId.c_str(), reason); }};
}

// first and second name the JSON and the journal members alike, e.g. "progressMS" and "durationMS"
// for onPlayBGMProgress.
Event twoUnsigned(const char* name, const char* first, const char* second,
                  void (ITRTCCloudCallback::*callback)(uint32_t, uint32_t), const Json::Value& args)
{
    uint32_t a = toUInt(args, first);
    uint32_t b = toUInt(args, second);
    Json::Value journal(Json::objectValue);
    journal[first] = a;
    journal[second] = b;
    return {name, journal, [callback, a, b](ITRTCCloudCallback* cb) { (cb->*callback)(a, b); }};
}

Event testMicVolume(const Json::Value& args)
{
    uint32_t volume = toUInt(args, "volume");
    Json::Value journal(Json::objectValue);
    journal["volume"] = volume;
    return {"onTestMicVolume", journal, [volume](ITRTCCloudCallback* cb) { cb->onTestMicVolume(volume); }};
}

// Every callback of ITRTCCloudCallback, by name.
struct Injectable {
    const char* name;
    // A plain function pointer, so every table entry must be a function or a lambda that captures
    // nothing.
    Event (*make)(const Json::Value& args);
};

using C = ITRTCCloudCallback;

// Searched linearly with strcmp, and the first matching name wins. Each wrapper passes the same
// name it is listed under, so the journalled name matches the callback that is called.
const Injectable kInjectables[] = {
    {"onError", [](const Json::Value& a) { return codeAndMessage("onError", &C::onError, a); }},
    {"onWarning", [](const Json::Value& a) { return codeAndMessage("onWarning", &C::onWarning, a); }},
    {"onEnterRoom", [](const Json::Value& a) { return oneInt("onEnterRoom", "result", &C::onEnterRoom, a); }},
    {"onExitRoom", [](const Json::Value& a) { return oneInt("onExitRoom", "reason", &C::onExitRoom, a); }},
    {"onUserVideoAvailable", [](const Json::Value& a) { return userAvailable("onUserVideoAvailable", &C::onUserVideoAvailable, a); }},
    {"onUserSubStreamAvailable",
     [](const Json::Value& a) { return userAvailable("onUserSubStreamAvailable", &C::onUserSubStreamAvailable, a); }},
    {"onUserAudioAvailable", [](const Json::Value& a) { return userAvailable("onUserAudioAvailable", &C::onUserAudioAvailable, a); }},
    {"onUserExit", userExit},
    {"onDeviceChange", deviceChange},
    {"onRecvSEIMsg", [](const Json::Value& a) { return bytesFromUser("onRecvSEIMsg", a); }},
    {"onNetworkQuality", networkQuality},
    {"onStatistics", statistics},
    {"onConnectionRecovery", [](const Json::Value&) { return noArguments("onConnectionRecovery", &C::onConnectionRecovery); }},
    {"onCameraDidReady", [](const Json::Value&) { return noArguments("onCameraDidReady", &C::onCameraDidReady); }},
    {"onMicDidReady", [](const Json::Value&) { return noArguments("onMicDidReady", &C::onMicDidReady); }},
    {"onUserVoiceVolume", userVoiceVolume},
    {"onTestMicVolume", testMicVolume},
    {"onRecvCustomCmdMsg", [](const Json::Value& a) { return bytesFromUser("onRecvCustomCmdMsg", a); }},
    {"onScreenCaptureStoped", [](const Json::Value& a) { return oneInt("onScreenCaptureStoped", "reason", &C::onScreenCaptureStoped, a); }},
    {"onPlayBGMProgress",
     [](const Json::Value& a) { return twoUnsigned("onPlayBGMProgress", "progressMS", "durationMS", &C::onPlayBGMProgress, a); }},
    {"onPlayBGMComplete", [](const Json::Value& a) { return oneInt("onPlayBGMComplete", "code", &C::onPlayBGMComplete, a); }},
    {"onSpeedTest", speedTest},
};

} // namespace

extern "C" {

int tarnTrtcNextEnterRoom(int outcome, int code, int delayMs)
{
    // Checks the arguments before touching the cloud, so a rejected call leaves any earlier script
    // in place.
    if (outcome < 0 || outcome > 2 || delayMs < 0)
        return -1;
    // Only failures with a non-negative code are rewritten: (1, 0, 50) stores ERR_ROOM_ENTER_FAIL,
    // while (1, -3, 50) keeps -3.
    if (outcome == 1 && code >= 0)
        code = ERR_ROOM_ENTER_FAIL;
    TrtcCloudImpl::instance().scriptNextEntry({outcome, code, delayMs});
    return 0;
}

int tarnTrtcInject(const char* callback, const char* json)
{
    // The json is parsed before callback is checked; a null callback is still rejected just below.
    Json::Value args = TrtcJson::parse(json);
    if (!callback || !args.isObject())
        return -1;
    for (const Injectable& injectable : kInjectables) {
        if (std::strcmp(injectable.name, callback) == 0) {
            // The event and its captured copies are built on the calling thread; only the
            // callbacks run later, on the delivery thread.
            TrtcCloudImpl::instance().inject(injectable.make(args));
            return 0;
        }
    }
    return -1;
}

int tarnTrtcSetDevices(int kind, const char* json)
{
    // Checking kind and json is left to TrtcCloudImpl::setDevices, whose result is returned
    // unchanged.
    return TrtcCloudImpl::instance().setDevices(kind, json);
}

int tarnTrtcSetScreenSources(const char* json)
{
    return TrtcCloudImpl::instance().setScreenSources(json);
}

int tarnTrtcDrain(int ms)
{
    // The time limit and the idle check are handled by TrtcCloudImpl::drain.
    return TrtcCloudImpl::instance().drain(ms);
}

void tarnTrtcReset(void)
{
    // Works on the shared cloud, so it affects every caller in the process.
    TrtcCloudImpl::instance().reset();
}
}
