/*
 * Implements the TRTC cloud interface by recording each call in SdkJournal when it is enabled, and
 * by answering from state set through scriptNextEntry, setDevices and setScreenSources. Room entry
 * is checked against a refusal table, and then a scripted or default outcome is posted to the
 * delivery queue after a delay. A room generation counter, bumped by exitRoom and reset, makes an
 * entry task that runs after either of them return no events. Device queries combine the lists
 * held by devices with a chosen id kept per kind. Returned collections and infos are heap objects
 * the caller frees with release(), and one mutex guards the entry, chosen-device and screen-source
 * state.
 */
#include "TrtcCloudImpl.h"

#include "SdkJournal.h"
#include "TrtcJson.h"
#include "TrtcMusic.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace liteav;

namespace {

// Library name passed with every journal record.
constexpr const char* kLib = "liteav";
// How long an unscripted entry takes: long enough to be later than the call, short for tests.
constexpr int kEntryDelayMs = 30;
// Device kinds used as indexes into the devices lists and into chosenDevices.
constexpr int kMic = TRTCDeviceTypeMic;
constexpr int kCamera = TRTCDeviceTypeCamera;

using Arguments = TrtcJson::Members;
using TrtcJson::object;

// The caller builds the arguments whether or not journaling is on, and only the record itself is
// skipped; ret defaults to a null JSON value for calls that have no result.
void journal(const char* fn, Arguments args, const Json::Value& ret = Json::Value())
{
    if (SdkJournal::enabled())
        SdkJournal::call(kLib, fn, object(args), ret);
}

// Builds a JSON array of {id, name} objects in list order, which is journaled as the result of the
// list queries.
Json::Value deviceList(const std::vector<TrtcDevice>& devices)
{
    Json::Value list(Json::arrayValue);
    for (const TrtcDevice& device : devices)
        list.append(object({{"id", device.id}, {"name", device.name}}));
    return list;
}

// The refused parameters of a room entry, checked in this order.
struct Refusal {
    // Error code reported both through onError and as the onEnterRoom result.
    int code;
    const char* message;
    // Predicate that decides whether this refusal matches the given parameters.
    bool (*applies)(const TRTCParams&);
};

// A null pointer and an empty string both count as empty.
bool emptyText(const char* text)
{
    return !text || !*text;
}

// The first matching entry wins, so parameters with sdkAppId 0 and an empty userId report only
// ERR_SDK_APPID_INVALID.
const Refusal kRefusals[] = {
    {ERR_SDK_APPID_INVALID, "sdkAppId is 0", [](const TRTCParams& p) { return p.sdkAppId == 0; }},
    {ERR_ROOM_ID_INVALID, "roomId is 0", [](const TRTCParams& p) { return p.roomId == 0; }},
    {ERR_USER_ID_INVALID, "userId is empty", [](const TRTCParams& p) { return emptyText(p.userId); }},
    {ERR_USER_SIG_INVALID, "userSig is empty", [](const TRTCParams& p) { return emptyText(p.userSig); }},
};

// Builds a failed entry as two events, onError and then onEnterRoom carrying the code. The message
// is captured by value because the callbacks run later, and its c_str() is only valid during the
// call.
std::vector<TrtcDelivery::Event> failure(int code, const std::string& message)
{
    TrtcDelivery::Event error{"onError", object({{"code", code}, {"message", message}}),
                              [code, message](ITRTCCloudCallback* cb) { cb->onError(code, message.c_str(), nullptr); }};
    TrtcDelivery::Event entered{"onEnterRoom", object({{"result", code}}),
                                [code](ITRTCCloudCallback* cb) { cb->onEnterRoom(code); }};
    return {error, entered};
}

// The event has an empty object as its payload and calls the given parameterless member on each
// registered callback.
TrtcDelivery::Event plainEvent(const char* name, void (ITRTCCloudCallback::*callback)())
{
    return {name, Json::Value(Json::objectValue), [callback](ITRTCCloudCallback* cb) { (cb->*callback)(); }};
}

// Owns its own copy of the device, so the returned c_str() pointers stay valid until release(),
// which deletes the object.
class DeviceInfo final : public ITrtcDeviceInfo
{
public:
    explicit DeviceInfo(TrtcDevice device) : device(std::move(device)) {}
    const char* getDeviceName() override { return device.name.c_str(); }
    const char* getDevicePID() override { return device.id.c_str(); }
    void release() override { delete this; }

private:
    TrtcDevice device;
};

class DeviceCollection final : public ITrtcDeviceCollection
{
public:
    explicit DeviceCollection(std::vector<TrtcDevice> devices) : devices(std::move(devices)) {}
    uint32_t getCount() override { return static_cast<uint32_t>(devices.size()); }
    // An index past the end yields an empty string instead of reading out of range.
    const char* getDeviceName(uint32_t index) override { return index < devices.size() ? devices[index].name.c_str() : ""; }
    const char* getDevicePID(uint32_t index) override { return index < devices.size() ? devices[index].id.c_str() : ""; }
    void release() override { delete this; }

private:
    std::vector<TrtcDevice> devices;
};

class ScreenSourceList final : public ITrtcScreenSourceList
{
public:
    explicit ScreenSourceList(std::vector<TrtcCloudImpl::ScreenSource> sources) : sources(std::move(sources)) {}
    uint32_t getCount() override { return static_cast<uint32_t>(sources.size()); }
    // An index past the end returns a default-constructed info; otherwise sourceName points into
    // this object's string and is valid only until release().
    TRTCScreenCaptureSourceInfo getSourceInfo(uint32_t index) override
    {
        TRTCScreenCaptureSourceInfo info;
        if (index >= sources.size())
            return info;
        info.type = static_cast<TRTCScreenCaptureSourceType>(sources[index].type);
        info.sourceId = sources[index].id;
        info.sourceName = sources[index].name.c_str();
        return info;
    }
    void release() override { delete this; }

private:
    std::vector<TrtcCloudImpl::ScreenSource> sources;
};

// Builds the journaled form of the screen sources, writing each id as a 64-bit integer.
Json::Value sourceList(const std::vector<TrtcCloudImpl::ScreenSource>& sources)
{
    Json::Value list(Json::arrayValue);
    for (const auto& source : sources)
        list.append(object({{"type", source.type}, {"id", Json::Int64(source.id)}, {"name", source.name}}));
    return list;
}

// Forwards to the cloud. Only setCurrentDevice journals here, because devicesList journals on its
// own.
class DeviceManager final : public ITrtcDeviceManager
{
public:
    explicit DeviceManager(TrtcCloudImpl& cloud) : cloud(cloud) {}

    ITrtcDeviceCollection* getDevicesList(TRTCDeviceType type) override { return cloud.devicesList(type); }

    int setCurrentDevice(TRTCDeviceType type, const char* deviceId) override
    {
        int result = cloud.setCurrentDevice(type, deviceId);
        journal("setCurrentDevice", {{"type", type}, {"deviceId", TrtcJson::text(deviceId)}}, result);
        return result;
    }

private:
    TrtcCloudImpl& cloud;
};

} // namespace

// The first call constructs the object, and the static local initialisation is done once even if
// several threads call it concurrently.
TrtcCloudImpl& TrtcCloudImpl::instance()
{
    // Never destroyed: the delivery thread may run until the process ends.
    static TrtcCloudImpl* cloud = new TrtcCloudImpl;
    return *cloud;
}

// The device manager and the music object are created once and returned as-is by getDeviceManager
// and getAudioEffectManager; music posts its events through the same delivery queue.
TrtcCloudImpl::TrtcCloudImpl()
    : deviceManager(new DeviceManager(*this)), music(new TrtcMusic(delivery))
{
}

// The script applies to the next enterRoom that passes the refusal checks and is then consumed; a
// later script replaces one that has not been used yet.
void TrtcCloudImpl::scriptNextEntry(const EntryScript& script)
{
    std::lock_guard<std::mutex> lock(mutex);
    nextEntry = script;
}

// Posts the event with zero delay.
void TrtcCloudImpl::inject(TrtcDelivery::Event event)
{
    delivery.post(0, std::move(event));
}

// Parsing and the return code come from devices.script.
int TrtcCloudImpl::setDevices(int kind, const char* json)
{
    return devices.script(kind, json);
}

// A non-array input returns -1 and keeps the previous list. Elements that are not objects are
// skipped, and a valid array replaces the whole list. Parsing happens before the lock is taken.
int TrtcCloudImpl::setScreenSources(const char* json)
{
    Json::Value array = TrtcJson::parse(json);
    if (!array.isArray())
        return -1;
    std::vector<ScreenSource> sources;
    for (const Json::Value& element : array) {
        if (element.isObject())
            sources.push_back({static_cast<int>(TrtcJson::integer(element, "type")),
                               static_cast<TXView>(TrtcJson::integer(element, "id")), TrtcJson::text(element, "name")});
    }
    std::lock_guard<std::mutex> lock(mutex);
    screenSources = std::move(sources);
    return 0;
}

int TrtcCloudImpl::drain(int ms)
{
    return delivery.drain(ms);
}

// Bumping the generation makes any pending entry task return no events. Music, delivery and
// devices are reset after the lock is released.
void TrtcCloudImpl::reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++roomGeneration;
        entered = false;
        nextEntry.reset();
        chosenDevices = {};
        screenSources.clear();
    }
    music->reset();
    delivery.clear();
    devices.reset();
}

void TrtcCloudImpl::addCallback(ITRTCCloudCallback* callback)
{
    // Only whether the pointer is non-null is journaled, not its value.
    journal("addCallback", {{"callback", callback != nullptr}});
    delivery.addCallback(callback);
}

void TrtcCloudImpl::removeCallback(ITRTCCloudCallback* callback)
{
    journal("removeCallback", {{"callback", callback != nullptr}});
    delivery.removeCallback(callback);
}

void TrtcCloudImpl::enterRoom(const TRTCParams& params, TRTCAppScene scene)
{
    journal("enterRoom", {{"params", TrtcJson::record(params)}, {"scene", scene}});
    const Refusal* refusal = nullptr;
    // Finds the first refusal that applies, following the order of kRefusals.
    for (const Refusal& candidate : kRefusals) {
        if (candidate.applies(params)) {
            refusal = &candidate;
            break;
        }
    }
    // Default outcome: outcome 0 (success) with code 0 after kEntryDelayMs.
    EntryScript script{0, 0, kEntryDelayMs};
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The generation is captured now, so an exitRoom or reset that happens before delivery
        // cancels this entry.
        generation = roomGeneration;
        // A refused call does not consume the scripted entry, which is left for the next valid
        // call.
        if (!refusal && nextEntry) {
            script = *nextEntry;
            nextEntry.reset();
        }
    }
    // A refusal becomes outcome 1 with its own code and no delay.
    if (refusal)
        script = {1, refusal->code, 0};
    // Outcome 2 posts nothing, so no onEnterRoom is ever delivered for this call.
    if (script.outcome == 2)
        return;
    // Scripted failures use this generic message; refusals use the table message.
    std::string message = refusal ? refusal->message : "enter room failed";
    auto start = std::chrono::steady_clock::now();
    // Runs on the delivery queue after delayMs and takes the same mutex that guards entered and
    // roomGeneration.
    delivery.post(script.delayMs, [this, script, generation, message, start]() -> std::vector<TrtcDelivery::Event> {
        std::lock_guard<std::mutex> lock(mutex);
        if (generation != roomGeneration)
            return {};
        if (script.outcome == 1)
            return failure(script.code, message);
        // entered is set only here, on a delivered success, and is still under the lock.
        entered = true;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The result is the elapsed time in milliseconds, clamped to at least 1: delivery after 31
        // ms reports 31, and a measured 0 ms reports 1, so a success never reports 0.
        int result = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, elapsed.count()));
        return {{"onEnterRoom", object({{"result", result}}),
                 [result](ITRTCCloudCallback* cb) { cb->onEnterRoom(result); }}};
    });
}

// Posts onExitRoom with reason 0 immediately, whether or not a room was entered, and bumps the
// generation so a still-pending entry is dropped.
void TrtcCloudImpl::exitRoom()
{
    journal("exitRoom", {});
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++roomGeneration;
        entered = false;
    }
    delivery.post(0, TrtcDelivery::Event{"onExitRoom", object({{"reason", 0}}),
                                         [](ITRTCCloudCallback* cb) { cb->onExitRoom(0); }});
}

// Only journaled; the role is not stored.
void TrtcCloudImpl::switchRole(TRTCRoleType role)
{
    journal("switchRole", {{"role", role}});
}

// True from a delivered successful entry until the next exitRoom or reset.
bool TrtcCloudImpl::inRoom() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
}

// Takes a snapshot of the list, which the returned collection owns; the caller frees it with
// release().
ITrtcDeviceCollection* TrtcCloudImpl::devicesList(int kind)
{
    std::vector<TrtcDevice> list = devices.list(kind);
    journal("getDevicesList", {{"type", kind}}, deviceList(list));
    return new DeviceCollection(std::move(list));
}

int TrtcCloudImpl::setCurrentDevice(int kind, const char* deviceId)
{
    // Kinds outside [0, TrtcDevices::kKinds) return -1 and store nothing.
    if (kind < 0 || kind >= TrtcDevices::kKinds)
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    // The id is not checked against the list; a null id is stored as empty, which makes
    // currentDevice fall back to the first listed device.
    chosenDevices[kind] = deviceId ? deviceId : "";
    return 0;
}

// The chosen device as listed (by id, else by name), an unlisted choice as itself, else the first
// listed device.
TrtcDevice TrtcCloudImpl::currentDevice(int kind)
{
    std::string chosen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Kind is not range-checked here, so callers pass kCamera or kMic only.
        chosen = chosenDevices[kind];
    }
    std::vector<TrtcDevice> list = devices.list(kind);
    if (chosen.empty())
        return list.empty() ? TrtcDevice() : list.front();
    for (const TrtcDevice& device : list) {
        if (device.id == chosen)
            return device;
    }
    for (const TrtcDevice& device : list) {
        if (device.name == chosen)
            return device;
    }
    // An unlisted choice such as "x" is returned with both id and name set to "x".
    return {chosen, chosen};
}

// The result of setCurrentDevice is not passed on to the caller.
void TrtcCloudImpl::setCurrentCameraDevice(const char* deviceId)
{
    journal("setCurrentCameraDevice", {{"deviceId", TrtcJson::text(deviceId)}});
    setCurrentDevice(kCamera, deviceId);
}

void TrtcCloudImpl::setCurrentMicDevice(const char* micId)
{
    journal("setCurrentMicDevice", {{"micId", TrtcJson::text(micId)}});
    setCurrentDevice(kMic, micId);
}

// Returns a new DeviceInfo that the caller must free with release().
ITrtcDeviceInfo* TrtcCloudImpl::getCurrentCameraDevice()
{
    TrtcDevice device = currentDevice(kCamera);
    journal("getCurrentCameraDevice", {}, object({{"id", device.id}, {"name", device.name}}));
    return new DeviceInfo(std::move(device));
}

ITrtcDeviceInfo* TrtcCloudImpl::getCurrentMicDevice()
{
    TrtcDevice device = currentDevice(kMic);
    journal("getCurrentMicDevice", {}, object({{"id", device.id}, {"name", device.name}}));
    return new DeviceInfo(std::move(device));
}

ITrtcDeviceCollection* TrtcCloudImpl::getMicDevicesList()
{
    std::vector<TrtcDevice> list = devices.list(kMic);
    journal("getMicDevicesList", {}, deviceList(list));
    return new DeviceCollection(std::move(list));
}

// Returns the same manager object on every call.
ITrtcDeviceManager* TrtcCloudImpl::getDeviceManager()
{
    journal("getDeviceManager", {});
    return deviceManager;
}

ITrtcAudioEffectManager* TrtcCloudImpl::getAudioEffectManager()
{
    journal("getAudioEffectManager", {});
    return music;
}

void TrtcCloudImpl::startLocalPreview(TXView window)
{
    journal("startLocalPreview", {{"window", Json::Int64(window)}});
    // onCameraDidReady is posted only when at least one camera is listed; otherwise no event
    // follows.
    if (!devices.list(kCamera).empty())
        delivery.post(0, plainEvent("onCameraDidReady", &ITRTCCloudCallback::onCameraDidReady));
}

void TrtcCloudImpl::stopLocalPreview()
{
    journal("stopLocalPreview", {});
}

void TrtcCloudImpl::startLocalAudio()
{
    journal("startLocalAudio", {});
    // onMicDidReady is posted only when at least one microphone is listed.
    if (!devices.list(kMic).empty())
        delivery.post(0, plainEvent("onMicDidReady", &ITRTCCloudCallback::onMicDidReady));
}

void TrtcCloudImpl::stopLocalAudio()
{
    journal("stopLocalAudio", {});
}

// Like most setters below, this is only journaled and changes no state.
void TrtcCloudImpl::muteLocalVideo(bool mute)
{
    journal("muteLocalVideo", {{"mute", mute}});
}

void TrtcCloudImpl::muteLocalAudio(bool mute)
{
    journal("muteLocalAudio", {{"mute", mute}});
}

void TrtcCloudImpl::setAudioCaptureVolume(int volume)
{
    journal("setAudioCaptureVolume", {{"volume", volume}});
}

void TrtcCloudImpl::setVideoEncoderParam(const TRTCVideoEncParam& params)
{
    journal("setVideoEncoderParam", {{"params", TrtcJson::record(params)}});
}

void TrtcCloudImpl::setSubStreamEncoderParam(const TRTCVideoEncParam& params)
{
    journal("setSubStreamEncoderParam", {{"params", TrtcJson::record(params)}});
}

void TrtcCloudImpl::setBeautyStyle(TRTCBeautyStyle style, uint32_t beauty, uint32_t white, uint32_t ruddiness)
{
    journal("setBeautyStyle", {{"style", style}, {"beauty", beauty}, {"white", white}, {"ruddiness", ruddiness}});
}

void TrtcCloudImpl::setWaterMark(TRTCVideoStreamType streamType, const char* srcData, TRTCWaterMarkSrcType srcType,
                                 uint32_t nWidth, uint32_t nHeight, float xOffset, float yOffset, float fWidthRatio,
                                 bool isVisibleWithoutCapture)
{
    // srcData is read as text only for a file source; for other source types it is journaled as
    // null.
    journal("setWaterMark", {{"streamType", streamType},
                             {"srcData", srcType == TRTCWaterMarkSrcTypeFile ? TrtcJson::text(srcData) : Json::Value()},
                             {"srcType", srcType},
                             {"nWidth", nWidth},
                             {"nHeight", nHeight},
                             {"xOffset", xOffset},
                             {"yOffset", yOffset},
                             {"fWidthRatio", fWidthRatio},
                             {"isVisibleWithoutCapture", isVisibleWithoutCapture}});
}

void TrtcCloudImpl::enableAudioVolumeEvaluation(uint32_t interval)
{
    journal("enableAudioVolumeEvaluation", {{"interval", interval}});
}

void TrtcCloudImpl::startMicDeviceTest(uint32_t interval)
{
    journal("startMicDeviceTest", {{"interval", interval}});
}

void TrtcCloudImpl::stopMicDeviceTest()
{
    journal("stopMicDeviceTest", {});
}

bool TrtcCloudImpl::sendSEIMsg(const uint8_t* data, uint32_t length, int32_t repeatCount)
{
    // Reports success exactly when inRoom() is true; the payload is journaled as bytes and not
    // sent.
    bool sent = inRoom();
    journal("sendSEIMsg", {{"data", TrtcJson::bytes(data, length)}, {"length", length}, {"repeatCount", repeatCount}},
            sent);
    return sent;
}

bool TrtcCloudImpl::sendCustomCmdMsg(uint32_t cmdId, const uint8_t* data, uint32_t dataSize, bool reliable, bool ordered)
{
    bool sent = inRoom();
    journal("sendCustomCmdMsg", {{"cmdId", cmdId},
                                 {"data", TrtcJson::bytes(data, dataSize)},
                                 {"dataSize", dataSize},
                                 {"reliable", reliable},
                                 {"ordered", ordered}},
            sent);
    return sent;
}

void TrtcCloudImpl::enableCustomVideoCapture(bool enable)
{
    journal("enableCustomVideoCapture", {{"enable", enable}});
}

void TrtcCloudImpl::enableCustomVideoCapture(TRTCVideoStreamType streamType, bool enable)
{
    journal("enableCustomVideoCapture", {{"streamType", streamType}, {"enable", enable}});
}

void TrtcCloudImpl::sendCustomVideoData(TRTCVideoFrame* frame)
{
    journal("sendCustomVideoData", {{"frame", TrtcJson::record(frame)}});
}

void TrtcCloudImpl::sendCustomVideoData(TRTCVideoStreamType streamType, TRTCVideoFrame* frame)
{
    journal("sendCustomVideoData", {{"streamType", streamType}, {"frame", TrtcJson::record(frame)}});
}

void TrtcCloudImpl::startRemoteView(const char* userId, TXView rendView)
{
    journal("startRemoteView", {{"userId", TrtcJson::text(userId)}, {"rendView", Json::Int64(rendView)}});
}

void TrtcCloudImpl::stopRemoteView(const char* userId)
{
    journal("stopRemoteView", {{"userId", TrtcJson::text(userId)}});
}

void TrtcCloudImpl::startRemoteSubStreamView(const char* userId, TXView rendView)
{
    journal("startRemoteSubStreamView", {{"userId", TrtcJson::text(userId)}, {"rendView", Json::Int64(rendView)}});
}

void TrtcCloudImpl::stopRemoteSubStreamView(const char* userId)
{
    journal("stopRemoteSubStreamView", {{"userId", TrtcJson::text(userId)}});
}

void TrtcCloudImpl::setRemoteViewFillMode(const char* userId, TRTCVideoFillMode mode)
{
    journal("setRemoteViewFillMode", {{"userId", TrtcJson::text(userId)}, {"mode", mode}});
}

void TrtcCloudImpl::setRemoteViewRotation(const char* userId, TRTCVideoRotation rotation)
{
    journal("setRemoteViewRotation", {{"userId", TrtcJson::text(userId)}, {"rotation", rotation}});
}

void TrtcCloudImpl::muteRemoteAudio(const char* userId, bool mute)
{
    journal("muteRemoteAudio", {{"userId", TrtcJson::text(userId)}, {"mute", mute}});
}

void TrtcCloudImpl::muteAllRemoteAudio(bool mute)
{
    journal("muteAllRemoteAudio", {{"mute", mute}});
}

void TrtcCloudImpl::setLocalVideoRenderCallback(TRTCVideoPixelFormat pixelFormat, TRTCVideoBufferType bufferType,
                                                ITRTCVideoRenderCallback* callback)
{
    journal("setLocalVideoRenderCallback",
            {{"pixelFormat", pixelFormat}, {"bufferType", bufferType}, {"callback", callback != nullptr}});
}

void TrtcCloudImpl::setRemoteVideoRenderCallback(const char* userId, TRTCVideoPixelFormat pixelFormat,
                                                 TRTCVideoBufferType bufferType, ITRTCVideoRenderCallback* callback)
{
    journal("setRemoteVideoRenderCallback", {{"userId", TrtcJson::text(userId)},
                                             {"pixelFormat", pixelFormat},
                                             {"bufferType", bufferType},
                                             {"callback", callback != nullptr}});
}

// thumbSize and iconSize are only journaled; the sources are copied under the lock and handed to a
// new list that the caller frees with release().
ITrtcScreenSourceList* TrtcCloudImpl::getScreenCaptureSources(const TRTCSize& thumbSize, const TRTCSize& iconSize)
{
    std::vector<ScreenSource> sources;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sources = screenSources;
    }
    journal("getScreenCaptureSources", {{"thumbSize", TrtcJson::record(thumbSize)}, {"iconSize", TrtcJson::record(iconSize)}},
            sourceList(sources));
    return new ScreenSourceList(std::move(sources));
}

void TrtcCloudImpl::selectScreenCaptureTarget(const TRTCScreenCaptureSourceInfo& source, const TRTCRect& captureRect,
                                              const TRTCScreenCaptureProperty& property)
{
    journal("selectScreenCaptureTarget", {{"source", TrtcJson::record(source)},
                                          {"captureRect", TrtcJson::record(captureRect)},
                                          {"property", TrtcJson::record(property)}});
}

void TrtcCloudImpl::startScreenCapture(TXView rendView, TRTCVideoStreamType streamType, TRTCVideoEncParam* encParam)
{
    // A null encParam is journaled as null.
    journal("startScreenCapture", {{"rendView", Json::Int64(rendView)},
                                   {"streamType", streamType},
                                   {"encParam", encParam ? TrtcJson::record(*encParam) : Json::Value()}});
}

void TrtcCloudImpl::stopScreenCapture()
{
    journal("stopScreenCapture", {});
}

void TrtcCloudImpl::addExcludedShareWindow(TXView window)
{
    journal("addExcludedShareWindow", {{"window", Json::Int64(window)}});
}

void TrtcCloudImpl::setSubStreamMixVolume(uint32_t volume)
{
    journal("setSubStreamMixVolume", {{"volume", volume}});
}

void TrtcCloudImpl::startSystemAudioLoopback(const char* deviceName)
{
    journal("startSystemAudioLoopback", {{"deviceName", TrtcJson::text(deviceName)}});
}

void TrtcCloudImpl::stopSystemAudioLoopback()
{
    journal("stopSystemAudioLoopback", {});
}

void TrtcCloudImpl::setSystemAudioLoopbackVolume(uint32_t volume)
{
    journal("setSystemAudioLoopbackVolume", {{"volume", volume}});
}

void TrtcCloudImpl::playBGM(const char* path)
{
    journal("playBGM", {{"path", TrtcJson::text(path)}});
}

void TrtcCloudImpl::stopBGM()
{
    journal("stopBGM", {});
}

void TrtcCloudImpl::pauseBGM()
{
    journal("pauseBGM", {});
}

void TrtcCloudImpl::resumeBGM()
{
    journal("resumeBGM", {});
}

// Always journals and returns 0.
uint32_t TrtcCloudImpl::getBGMDuration(const char* path)
{
    journal("getBGMDuration", {{"path", TrtcJson::text(path)}}, 0);
    return 0;
}

void TrtcCloudImpl::setBGMPosition(uint32_t pos)
{
    journal("setBGMPosition", {{"pos", pos}});
}

void TrtcCloudImpl::setBGMVolume(uint32_t volume)
{
    journal("setBGMVolume", {{"volume", volume}});
}

void TrtcCloudImpl::setMixTranscodingConfig(TRTCTranscodingConfig* config)
{
    journal("setMixTranscodingConfig", {{"config", TrtcJson::record(config)}});
}

void TrtcCloudImpl::callExperimentalAPI(const char* jsonStr)
{
    journal("callExperimentalAPI", {{"jsonStr", TrtcJson::text(jsonStr)}});
}

void TrtcCloudImpl::startSpeedTest(uint32_t sdkAppId, const char* userId, const char* userSig)
{
    // userSig goes through SdkJournal::secret instead of being written as text.
    journal("startSpeedTest",
            {{"sdkAppId", sdkAppId}, {"userId", TrtcJson::text(userId)}, {"userSig", SdkJournal::secret(userSig)}});
}

void TrtcCloudImpl::stopSpeedTest()
{
    journal("stopSpeedTest", {});
}

void TrtcCloudImpl::setLogDirPath(const char* path)
{
    journal("setLogDirPath", {{"path", TrtcJson::text(path)}});
}

void TrtcCloudImpl::setLogLevel(TRTCLogLevel level)
{
    journal("setLogLevel", {{"level", level}});
}

// The version string is static, so the returned pointer stays valid for the life of the process.
const char* TrtcCloudImpl::getSDKVersion()
{
    static const char* const version = "tarn-liteav 1.0";
    journal("getSDKVersion", {}, version);
    return version;
}
