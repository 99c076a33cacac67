#pragma once

// The adapters between the classroom core's and TRTC's listener interfaces and the exported
// interface: each notification becomes either a call of the UniversalCallback the adapter holds
// or a JSON event text sent through TICManager::jsonEventCallback.
//
// Guarantees: a JSON event is one styled JSON object with "Action" first in meaning (members in
// byte order), built only while jsonEventCallback is set; the receiver owns the malloc'd copy and
// frees it. An adapter never owns its UniversalCallback, which must outlive it. Null texts from
// a peer act as "". Nothing throws out of a notification.
// Threads: called on the IM service's and TRTC's threads. The adapters take no lock; they share
// only atomics (jsonEventCallback, boardMessagesSuppressed, the offline-record counter).
// Does not: copy or queue anything; whatever it calls runs on the notifying thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "TICManager.h"
#include "TrtcCloud.h"

class UniversalCallback;

class TICMessageListenerImpl final : public TICMessageListener {
public:
    explicit TICMessageListenerImpl(UniversalCallback* callback);

    void onTICRecvTextMessage(const std::string& fromUserId, const std::string& text,
                              const std::string& messageJson) override;
    void onTICRecvCustomMessage(const std::string& fromUserId, const std::string& data) override;
    void onTICRecvGroupTextMessage(const std::string& fromUserId, const std::string& text,
                                   const std::string& messageJson) override;
    void onTICRecvGroupCustomMessage(const std::string& fromUserId, const std::string& data) override;
    // Dropped while TICManager::boardMessagesSuppressed is set.
    void onTICRecvBoardMessage(const std::string& fromUserId, const std::string& data) override;
    void onTICRecvMessage(const std::string& batchJson) override;
    void onTICRevokeMessage(const std::string& locatorJson) override;
    void onTICConvEvent(int event, const std::string& convJson) override;

private:
    UniversalCallback* const callback_;
};

class TICEventListenerImpl final : public TICEventListener {
public:
    explicit TICEventListenerImpl(UniversalCallback* callback);

    void onTICUserVideoAvailable(const std::string& userId, bool available) override;
    void onTICUserSubStreamAvailable(const std::string& userId, bool available) override;
    void onTICUserAudioAvailable(const std::string& userId, bool available) override;
    void onTICMemberJoin(const std::vector<std::string>& userIds) override;
    void onTICMemberQuit(const std::vector<std::string>& userIds) override;
    void onTICClassroomDestroy() override;
    void onTICDevice(const std::string& deviceId, int type, int state) override;
    // The first three of the process, counted over every adapter, are dropped.
    void onTICSendOfflineRecordInfo(int code, const char* desc) override;

    // How many offline-record notifications are still to be dropped (3 at start).
    static int offlineRecordsToDrop();

private:
    UniversalCallback* const callback_;
};

class TICIMStatusListenerImpl final : public TICIMStatusListener {
public:
    explicit TICIMStatusListenerImpl(UniversalCallback* callback);

    void onTICForceOffline() override;
    void onTICUserSigExpired() override;
    void onTICNetworkStatus(const char* status) override;

private:
    UniversalCallback* const callback_;
};

// Forwards to its UniversalCallback only when it holds one; its JSON events go out either way.
class ITRTCCloudCallbackImpl final : public liteav::ITRTCCloudCallback, public liteav::ITRTCVideoRenderCallback {
public:
    ITRTCCloudCallbackImpl();
    explicit ITRTCCloudCallbackImpl(UniversalCallback* callback);
    ~ITRTCCloudCallbackImpl() override;

    void onError(liteav::TXLiteAVError code, const char* message, void* extraInfo) override;
    void onWarning(liteav::TXLiteAVWarning code, const char* message, void* extraInfo) override;
    void onEnterRoom(int result) override;
    void onUserVideoAvailable(const char* userId, bool available) override;
    void onUserSubStreamAvailable(const char* userId, bool available) override;
    void onUserAudioAvailable(const char* userId, bool available) override;
    void onNetworkQuality(liteav::TRTCQualityInfo localQuality, liteav::TRTCQualityInfo* remoteQuality,
                          uint32_t remoteQualityCount) override;
    void onStatistics(const liteav::TRTCStatistics& statistics) override;
    void onConnectionRecovery() override;
    void onCameraDidReady() override;
    void onMicDidReady() override;
    void onUserVoiceVolume(liteav::TRTCVolumeInfo* userVolumes, uint32_t userVolumesCount,
                           uint32_t totalVolume) override;
    void onTestMicVolume(uint32_t volume) override;
    void onRecvCustomCmdMsg(const char* userId, int32_t cmdId, uint32_t seq, const uint8_t* message,
                            uint32_t messageSize) override;
    void onScreenCaptureStoped(int reason) override;
    void onPlayBGMProgress(uint32_t progressMS, uint32_t durationMS) override;
    void onPlayBGMComplete(liteav::TXLiteAVError code) override;
    void onSpeedTest(const liteav::TRTCSpeedTestResult& currentResult, uint32_t finishedCount,
                     uint32_t totalCount) override;

    void onRenderVideoFrame(const char* userId, liteav::TRTCVideoStreamType streamType,
                            liteav::TRTCVideoFrame* frame) override;

private:
    UniversalCallback* const callback_;
};

// The music-play observer: JSON events only. Holds no data, so one serves every music id.
class TXAudioEffectManagerImpl final : public liteav::ITXMusicPlayObserver {
public:
    TXAudioEffectManagerImpl();
    ~TXAudioEffectManagerImpl() override;

    void onStart(int id, int errCode) override;
    void onPlayProgress(int id, int32_t curPtsMS, int32_t durationMS) override;
    void onComplete(int id, int errCode) override;
};
