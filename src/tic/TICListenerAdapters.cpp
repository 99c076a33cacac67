/*
 * Adapts core IM and TRTC notifications for the caller by two routes. Message, status and some
 * event and TRTC notifications go to the stored UniversalCallback when it is not null; the rest
 * become named JSON events on TICEventChannel and are sent only while that channel is set. Null C
 * strings from the SDKs become "" before they are passed on. Process-wide state is the
 * offline-record counter shared by every TICEventListenerImpl, and whiteboard delivery also
 * depends on the manager's suppression flag.
 */
#include "TICListenerAdapters.h"

#include <cstring>

#include "TIC.h"
#include "TICEventChannel.h"
#include "TICText.h"
#include "Log/log_helper.h"
#include "common/StyledJson.h"

namespace {

// Offline-record notifications still to be dropped, over the whole process.
std::atomic<int> offlineRecordsLeft{3};

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }


// Used by the event adapter's three availability notifications; it reads no callback, so these
// events go out even when the adapter was built with a null callback.
void sendUserAvailable(const char* action, const std::string& userId, bool available) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event(action);
    event["userId"] = userId;
    event["available"] = available;
    TICEventChannel::send(event);
}

// The element of every key/value list sent here: for example, keyValue("b", 3) gives
// {"Key":"b","Value":3}, and a null key becomes "".
Json::Value keyValue(const char* key, const Json::Value& value) {
    Json::Value pair(Json::objectValue);
    pair["Key"] = orEmpty(key);
    pair["Value"] = value;
    return pair;
}

}  // namespace

TICMessageListenerImpl::TICMessageListenerImpl(UniversalCallback* callback) : callback_(callback) {}

void TICMessageListenerImpl::onTICRecvTextMessage(const std::string& fromUserId, const std::string& text,
                                                  const std::string& messageJson) {
    if (callback_ != nullptr) {
        callback_->onRecvTextMessage(fromUserId, text, messageJson);
    }
}

void TICMessageListenerImpl::onTICRecvCustomMessage(const std::string& fromUserId, const std::string& data) {
    if (callback_ != nullptr) {
        callback_->onRecvCustomMessage(fromUserId, data);
    }
}

void TICMessageListenerImpl::onTICRecvGroupTextMessage(const std::string& fromUserId, const std::string& text,
                                                       const std::string& messageJson) {
    if (callback_ != nullptr) {
        callback_->onRecvGroupTextMessage(fromUserId, text, messageJson);
    }
}

void TICMessageListenerImpl::onTICRecvGroupCustomMessage(const std::string& fromUserId, const std::string& data) {
    if (callback_ != nullptr) {
        callback_->onRecvGroupCustomMessage(fromUserId, data);
    }
}

void TICMessageListenerImpl::onTICRecvBoardMessage(const std::string& fromUserId, const std::string& data) {
    // The manager's flag is read on each message, so a JoinClassroom with suppressBoard set stops
    // delivery at once, even for an adapter registered earlier.
    if (callback_ != nullptr && !TICManager::GetInstance().boardMessagesSuppressed.load()) {
        callback_->onRecvBoardMessage(fromUserId, data);
    }
}

void TICMessageListenerImpl::onTICRecvMessage(const std::string& batchJson) {
    if (callback_ != nullptr) {
        callback_->onRecvMessage(batchJson);
    }
}

void TICMessageListenerImpl::onTICRevokeMessage(const std::string& locatorJson) {
    if (callback_ != nullptr) {
        callback_->onRevokeMessage(locatorJson);
    }
}

void TICMessageListenerImpl::onTICConvEvent(int event, const std::string& convJson) {
    if (callback_ != nullptr) {
        callback_->onConvEvent(event, convJson);
    }
}

TICEventListenerImpl::TICEventListenerImpl(UniversalCallback* callback) : callback_(callback) {}

void TICEventListenerImpl::onTICUserVideoAvailable(const std::string& userId, bool available) {
    sendUserAvailable("OnTICUserVideoAvailable", userId, available);
}

void TICEventListenerImpl::onTICUserSubStreamAvailable(const std::string& userId, bool available) {
    sendUserAvailable("OnTICUserSubStreamAvailable", userId, available);
}

void TICEventListenerImpl::onTICUserAudioAvailable(const std::string& userId, bool available) {
    sendUserAvailable("OnTICUserAudioAvailable", userId, available);
}

void TICEventListenerImpl::onTICMemberJoin(const std::vector<std::string>& userIds) {
    if (callback_ != nullptr) {
        callback_->onMemberJoin(userIds);
    }
}

void TICEventListenerImpl::onTICMemberQuit(const std::vector<std::string>& userIds) {
    if (callback_ != nullptr) {
        callback_->onMemberQuit(userIds);
    }
}

void TICEventListenerImpl::onTICClassroomDestroy() {
    if (TICEventChannel::open()) {
        TICEventChannel::send(TICEventChannel::event("OnTICClassroomDestroy"));
    }
}

// The type and state values are passed through as raw ints, without interpretation.
void TICEventListenerImpl::onTICDevice(const std::string& deviceId, int type, int state) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnDevicePluginInOut");
    event["deviceId"] = deviceId;
    event["type"] = type;
    event["state"] = state;
    TICEventChannel::send(event);
}

void TICEventListenerImpl::onTICSendOfflineRecordInfo(int code, const char* desc) {
    // The counter stops at 0 so that it can never wrap round to dropping again.
    int left = offlineRecordsLeft.load();
    // On failure compare_exchange_weak reloads left, so concurrent callers take distinct values:
    // if two threads both see 1, one moves it to 0 and drops its notification, and the other
    // reloads 0 and goes on to send.
    while (left > 0 && !offlineRecordsLeft.compare_exchange_weak(left, left - 1)) {
    }
    // left is the value before the decrement, so a value above 0 means this call used up one of
    // the drops.
    if (left > 0) {
        // A dropped notification still calls the manager's ReservedSlot and sends no event.
        TICManager::GetInstance().ReservedSlot();
        return;
    }
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnTICSendOfflineRecordInfo");
    event["code"] = code;
    event["desc"] = Utf8ToAnsi(desc);
    TICEventChannel::send(event);
}

// The number of drops still to come, from 3 down to 0.
int TICEventListenerImpl::offlineRecordsToDrop() { return offlineRecordsLeft.load(); }

TICIMStatusListenerImpl::TICIMStatusListenerImpl(UniversalCallback* callback) : callback_(callback) {}

void TICIMStatusListenerImpl::onTICForceOffline() {
    if (callback_ != nullptr) {
        callback_->onForceOffline();
    }
}

void TICIMStatusListenerImpl::onTICUserSigExpired() {
    if (callback_ != nullptr) {
        callback_->onUserSigExpired();
    }
}

void TICIMStatusListenerImpl::onTICNetworkStatus(const char* status) {
    if (callback_ != nullptr) {
        callback_->onNetworkStatus(orEmpty(status));
    }
}

// Built this way by TRTCEnterRoom: every notification routed to callback_ is then ignored, and
// only channel events go out.
ITRTCCloudCallbackImpl::ITRTCCloudCallbackImpl() : callback_(nullptr) {}

ITRTCCloudCallbackImpl::ITRTCCloudCallbackImpl(UniversalCallback* callback) : callback_(callback) {}

ITRTCCloudCallbackImpl::~ITRTCCloudCallbackImpl() = default;

void ITRTCCloudCallbackImpl::onError(liteav::TXLiteAVError code, const char* message, void* extraInfo) {
    if (callback_ != nullptr) {
        callback_->onTrtcError(code, orEmpty(message), extraInfo);
    }
}

void ITRTCCloudCallbackImpl::onWarning(liteav::TXLiteAVWarning code, const char* message, void* extraInfo) {
    // Warnings are logged whether or not a callback is set.
    PrintLine("TRTC onWarning %s", orEmpty(message));
    if (callback_ != nullptr) {
        callback_->onTrtcWarning(code, orEmpty(message), extraInfo);
    }
}

// Sent to the channel only, never to callback_, with the result passed through unchanged.
void ITRTCCloudCallbackImpl::onEnterRoom(int result) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnEnterRoom");
    event["result"] = result;
    TICEventChannel::send(event);
}

// Main and sub streams share one callback operation; isMain is true here and false for the sub
// stream.
void ITRTCCloudCallbackImpl::onUserVideoAvailable(const char* userId, bool available) {
    if (callback_ != nullptr) {
        callback_->onUserVideoAvailable(orEmpty(userId), true, available);
    }
}

void ITRTCCloudCallbackImpl::onUserSubStreamAvailable(const char* userId, bool available) {
    if (callback_ != nullptr) {
        callback_->onUserVideoAvailable(orEmpty(userId), false, available);
    }
}

void ITRTCCloudCallbackImpl::onUserAudioAvailable(const char* userId, bool available) {
    if (callback_ != nullptr) {
        callback_->onUserAudioAvailable(orEmpty(userId), available);
    }
}

void ITRTCCloudCallbackImpl::onNetworkQuality(liteav::TRTCQualityInfo localQuality,
                                              liteav::TRTCQualityInfo* remoteQuality, uint32_t remoteQualityCount) {
    if (callback_ == nullptr) {
        return;
    }
    // The local entry always comes first. Example: a local user id of null with quality 1 and one
    // remote "b" with quality 3 gives [{"Key":"","Value":1},{"Key":"b","Value":3}].
    Json::Value qualities(Json::arrayValue);
    qualities.append(keyValue(localQuality.userId, static_cast<int>(localQuality.quality)));
    // A null remote array is read as empty even when the count is not zero.
    for (uint32_t i = 0; remoteQuality != nullptr && i < remoteQualityCount; ++i) {
        qualities.append(keyValue(remoteQuality[i].userId, static_cast<int>(remoteQuality[i].quality)));
    }
    // The text belongs to a temporary string that lives only until this call returns, so a
    // receiver that keeps it must copy it.
    callback_->onNetworkQuality(styledJson(qualities).c_str());
}

void ITRTCCloudCallbackImpl::onStatistics(const liteav::TRTCStatistics& statistics) {
    if (!TICEventChannel::open()) {
        return;
    }
    // downLoss and upLoss become recvLossRate and sendLossRate; the byte counters are stored
    // unchanged under the "Rate" names.
    Json::Value event = TICEventChannel::event("OnGetRuntimeQuality");
    event["recvLossRate"] = statistics.downLoss;
    event["sendLossRate"] = statistics.upLoss;
    event["sendRate"] = Json::UInt64(statistics.sentBytes);
    event["recvRate"] = Json::UInt64(statistics.receivedBytes);
    // inteFps comes from the first local entry only and is left out when there is none.
    if (statistics.localStatisticsArray != nullptr && statistics.localStatisticsArraySize > 0) {
        event["inteFps"] = statistics.localStatisticsArray[0].frameRate;
    }
    event["systemCpu"] = statistics.systemCpu;
    Json::Value remote(Json::arrayValue);
    for (uint32_t i = 0; statistics.remoteStatisticsArray != nullptr && i < statistics.remoteStatisticsArraySize;
         ++i) {
        const liteav::TRTCRemoteStatistics& entry = statistics.remoteStatisticsArray[i];
        remote.append(keyValue(entry.userId, static_cast<int>(entry.point2PointDelay)));
    }
    // Stored as a string holding styled JSON, not as a nested array; voiceList is built the same
    // way.
    event["remoteQualityList"] = styledJson(remote);
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onConnectionRecovery() {
    if (TICEventChannel::open()) {
        TICEventChannel::send(TICEventChannel::event("OnConnectionRecovery"));
    }
}

void ITRTCCloudCallbackImpl::onCameraDidReady() {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnOpenCamera");
    // retCode is the string "0", not a number.
    event["retCode"] = "0";
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onMicDidReady() {
    if (callback_ != nullptr) {
        callback_->onMicDidReady();
    }
}

void ITRTCCloudCallbackImpl::onUserVoiceVolume(liteav::TRTCVolumeInfo* userVolumes, uint32_t userVolumesCount,
                                               uint32_t /*totalVolume*/) {
    if (!TICEventChannel::open()) {
        return;
    }
    // A null array counts as no entries, whatever the count says.
    const uint32_t count = userVolumes != nullptr ? userVolumesCount : 0;
    Json::Value event = TICEventChannel::event("onUserVoiceVolume");
    // No entry: no first volume to report, so silence.
    event["voiceQuality"] = count > 0 ? static_cast<int>(userVolumes[0].volume) : 0;
    Json::Value volumes(Json::arrayValue);
    for (uint32_t i = 0; i < count; ++i) {
        // Example: entries a=40 and b=70 give voiceQuality 40 and the list
        // [{"Key":"a","Value":40},{"Key":"b","Value":70}].
        volumes.append(keyValue(userVolumes[i].userId, userVolumes[i].volume));
    }
    event["voiceList"] = styledJson(volumes);
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onTestMicVolume(uint32_t volume) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnTestMicVolume");
    event["volume"] = volume;
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onRecvCustomCmdMsg(const char* userId, int32_t /*cmdId*/, uint32_t /*seq*/,
                                                const uint8_t* message, uint32_t messageSize) {
    if (!TICEventChannel::open()) {
        return;
    }
    // The peer's bytes carry no terminator: read no further than their size, and up to a NUL.
    const char* bytes = message != nullptr ? reinterpret_cast<const char*>(message) : "";
    // For example, the bytes "hi", NUL, "x" with size 4 give "hi"; a null message gives an empty
    // text.
    const size_t size = message != nullptr ? strnlen(bytes, messageSize) : 0;
    // Sent under the group custom message action; "type" set to "trtc" marks that it came from
    // TRTC and not from IM.
    Json::Value event = TICEventChannel::event("OnTICRecvGroupCustomMessage");
    event["identifier"] = orEmpty(userId);
    event["msg"] = Utf8ToAnsi(std::string(bytes, size).c_str());
    event["type"] = "trtc";
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onScreenCaptureStoped(int reason) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnScreenCaptureStoped");
    event["reason"] = reason;
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onPlayBGMProgress(uint32_t progressMS, uint32_t durationMS) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnPlayBGMProgress");
    event["progressMS"] = progressMS;
    event["durationMS"] = durationMS;
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onPlayBGMComplete(liteav::TXLiteAVError code) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnPlayBGMComplete");
    event["errCode"] = code;
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onSpeedTest(const liteav::TRTCSpeedTestResult& currentResult,
                                         uint32_t /*finishedCount*/, uint32_t /*totalCount*/) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("onSpeedTest");
    event["ip"] = orEmpty(currentResult.ip);
    // The loss rates are widened to double before they are stored.
    event["upLostRate"] = static_cast<double>(currentResult.upLostRate);
    event["downLostRate"] = static_cast<double>(currentResult.downLostRate);
    event["rtt"] = currentResult.rtt;
    TICEventChannel::send(event);
}

void ITRTCCloudCallbackImpl::onRenderVideoFrame(const char* userId, liteav::TRTCVideoStreamType streamType,
                                                liteav::TRTCVideoFrame* frame) {
    // A null frame is skipped; the frame's data pointer is passed on, not copied.
    if (callback_ != nullptr && frame != nullptr) {
        callback_->onRenderVideoFrame(orEmpty(userId), streamType, frame->data, frame->length, frame->width,
                                      frame->height, frame->timestamp);
    }
}

// The music observer only sends channel events and holds no callback.
TXAudioEffectManagerImpl::TXAudioEffectManagerImpl() = default;

TXAudioEffectManagerImpl::~TXAudioEffectManagerImpl() = default;

void TXAudioEffectManagerImpl::onStart(int id, int errCode) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnStartPlayAudio");
    event["id"] = id;
    event["errCode"] = errCode;
    TICEventChannel::send(event);
}

// The progress event carries no id; only the start and complete events include one.
void TXAudioEffectManagerImpl::onPlayProgress(int /*id*/, int32_t curPtsMS, int32_t durationMS) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnPlayAudioProgress");
    event["progressMS"] = curPtsMS;
    event["durationMS"] = durationMS;
    TICEventChannel::send(event);
}

void TXAudioEffectManagerImpl::onComplete(int id, int errCode) {
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnPlayAudioComplete");
    event["id"] = id;
    event["errCode"] = errCode;
    TICEventChannel::send(event);
}
