#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "ImSDK.h"
#include "SyncTimer.h"
#include "TICManager.h"
#include "TrtcCloud.h"

class TICCallbackHolder;

// The one implementation of TICManager: the IM login, the classroom's IM group and TRTC room,
// messages, notifications to the three listener lists, the SEI timer and the custom video push.
//
// Guarantees: an accepted IM request reports through its holder exactly once, on the IM
// service's thread; a refused one at once on the caller's thread. A classroom join reports once
// whichever of its TRTC outcomes comes first. Incoming JSON of any shape never throws.
// Threads: any operation from any thread. The login texts and the classroom fields are read
// under one lock and copied out before any SDK call; listeners run under their list's lock.
// The SEI timer is a thread of ours, started on the live-scene anchor's room entry or
// SwitchRole(20), stopped by another role, QuitClassroom or the destructor.
// Does not: time out a join, forget the classroom on quit, or stop the timer when the room is
// left because of a kick, an expired signature or Uninit.
class TICManagerImpl final : public TICManager, public liteav::ITRTCCloudCallback {
public:
    TICManagerImpl();
    ~TICManagerImpl() override;

    TICManagerImpl(const TICManagerImpl&) = delete;
    TICManagerImpl& operator=(const TICManagerImpl&) = delete;

    void Init(int sdkAppId, const wchar_t* logDir, TICCallback callback) override;
    void Uninit(TICCallback callback) override;
    void Login(const std::string& userId, const std::string& userSig, const std::string& streamId,
               TICCallback callback) override;
    void Logout(TICCallback callback) override;
    void CreateClassroom(int roomId, int classScene, TICCallback callback) override;
    void DestroyClassroom(int roomId, TICCallback callback) override;
    void JoinClassroom(const TICClassroomOption& option, TICCallback callback) override;
    void QuitClassroom(bool unused, TICCallback callback) override;
    void SwitchRole(int role) override;
    void SendTextMessage(const std::string& userId, const std::string& text, TICCallback callback) override;
    void SendCustomMessage(const std::string& userId, const std::string& data, TICCallback callback) override;
    void SendRawC2CMessage(const std::string& userId, const std::string& messageJson, TICCallback callback) override;
    void SendGroupTextMessage(const std::string& text, TICCallback callback) override;
    void SendBoardMessage(const std::string& data, TICCallback callback) override;
    void SendGroupCustomMessage(const std::string& data, TICCallback callback) override;
    void SendRawGroupMessage(const std::string& messageJson, TICCallback callback) override;
    int GetGroupMemberList(int unused, const char* paramJson, TICCallback callback) override;
    int GetConvList(TICCallback callback) override;
    int GetHistoryMsgList(const char* convId, int convType, int count, const char* lastMessageJson,
                          TICCallback callback) override;
    int CreateConv(const char* convId, int convType, TICCallback callback) override;
    int DeleteConv(const char* convId, int convType, TICCallback callback) override;
    int RevokeMessage(const char* convId, int convType, const char* messageJson, TICCallback callback) override;
    int ReportMessageReaded(const char* convId, int convType, const char* messageJson,
                            TICCallback callback) override;
    liteav::ITRTCCloud* GetTRTCCloud() override;
    void PlayOnlineVideo(int, const char*, bool) override;
    void StartPushVideo() override;
    void StopPushVideo() override;
    void PushVideoFrame(char* data, unsigned width, unsigned height, unsigned length, int targetHeight) override;
    void AddMessageListener(TICMessageListener* listener) override;
    void RemoveMessageListener(TICMessageListener* listener) override;
    void AddEventListener(TICEventListener* listener) override;
    void RemoveEventListener(TICEventListener* listener) override;
    void AddStatusListener(TICIMStatusListener* listener) override;
    void RemoveStatusListener(TICIMStatusListener* listener) override;
    void ReservedSlot() override;

    // TRTC callbacks.
    void onError(liteav::TXLiteAVError code, const char* message, void* extraInfo) override;
    void onWarning(liteav::TXLiteAVWarning code, const char* message, void* extraInfo) override;
    void onEnterRoom(int result) override;
    void onExitRoom(int reason) override;
    void onUserVideoAvailable(const char* userId, bool available) override;
    void onUserSubStreamAvailable(const char* userId, bool available) override;
    void onUserAudioAvailable(const char* userId, bool available) override;
    void onDeviceChange(const char* deviceId, liteav::TRTCDeviceType type, liteav::TRTCDeviceState state) override;
    void onRecvSEIMsg(const char* userId, const uint8_t* data, uint32_t size) override;
    void onUserExit(const char* userId, int reason) override;

    // One tick of the SEI timer: the bytes "null" with a repeat count of 1.
    void onSyncTimer();
    bool isSyncTimerRunning() const;
    // The SEI timer's period for timers started from now on (5 s unless changed, for tests).
    void setSyncTimerPeriod(std::chrono::milliseconds period);
    bool isInTrtcRoom() const;

private:
    // The options of the last join, without its room number.
    struct JoinOption {
        bool openCamera = true;
        std::string cameraId;
        bool openMic = true;
        std::string micId;
        int previewWindow = 0;
        int scene = 0;
        int role = 20;
    };
    // What the SDK threads read, copied out under stateLock.
    struct State {
        int sdkAppId = 0;
        std::string userId;
        std::string userSig;
        std::string streamId;
        int roomId = 0;
        std::string groupId;
        JoinOption joinOption;
    };

    State state() const;
    std::string groupId() const;
    std::string userId() const;

    // Runs an IM request with a new holder; a refusal reports failureText (when given) at once
    // and deletes the holder. Returns the request's code.
    template <typename Request>
    int request(TICCallback callback, const char* failureText, Request&& call);
    void sendMessage(const std::string& convId, int convType, const Json::Value& message, TIMCommCallback completion,
                     TICCallback callback, const char* failureText);
    Json::Value messageObject(const std::string& convId, int convType, int priority, Json::Value element) const;

    void enterTrtcRoom();
    void exitTrtcRoom();
    void startSyncTimer();
    void stopSyncTimer();
    void finishPendingJoin(TICModule module, int code, const char* desc);

    void handleC2CMessage(const Json::Value& message);
    bool handleGroupMessage(const Json::Value& message, const std::string& classroomGroup);
    void handleGroupReport(const Json::Value& message, const std::string& classroomGroup);
    void applyTip(const Json::Value& tip);

    // Calls each listener of the list in the order of addition, under the list's lock.
    void notifyMessage(const std::function<void(TICMessageListener*)>& call);
    void notifyEvent(const std::function<void(TICEventListener*)>& call);
    void notifyStatus(const std::function<void(TICIMStatusListener*)>& call);
    template <typename Listener>
    static void addListener(std::mutex& lock, std::vector<Listener*>& listeners, Listener* listener);
    template <typename Listener>
    static void removeListener(std::mutex& lock, std::vector<Listener*>& listeners, Listener* listener);

    // IM completions.
    static void onCommonResult(int code, const char* desc, const char* json, void* userData);
    static void onJoinGroupResult(int code, const char* desc, const char* json, void* userData);
    static void onQuitGroupResult(int code, const char* desc, const char* json, void* userData);
    static void onSendMessageResult(int code, const char* desc, const char* json, void* userData);
    static void onDataResult(int code, const char* desc, const char* json, void* userData);
    static void onHistoryResult(int code, const char* desc, const char* json, void* userData);
    static void onConvResult(int code, const char* desc, const char* json, void* userData);

    // IM notifications.
    static void onRecvNewMessages(const char* json, void* userData);
    static void onKickedOffline(void* userData);
    static void onUserSigExpired(void* userData);
    static void onNetworkStatus(int status, int code, const char* desc, void* userData);
    static void onGroupTips(const char* json, void* userData);
    static void onMsgRevoke(const char* json, void* userData);
    static void onConvEvent(int event, const char* json, void* userData);

    std::atomic<TICCallbackHolder*> pendingJoin{nullptr};
    mutable std::mutex stateLock;
    State state_;
    std::atomic<bool> inTrtcRoom{false};
    std::atomic<bool> pushingVideo{false};
    // Cleared by StartPushVideo: each push sets the second stream's encoder with its first frame,
    // whatever a screen or board capture set there since the last one.
    std::atomic<bool> pushEncoderSet{false};
    // Touched only by the thread that pushes frames.
    float lastAspectRatio = 0;
    float lastTargetHeight = 0;
    SyncTimer syncTimer;

    std::mutex messageLock;
    std::vector<TICMessageListener*> messageListeners;
    std::mutex statusLock;
    std::vector<TICIMStatusListener*> statusListeners;
    std::mutex eventLock;
    std::vector<TICEventListener*> eventListeners;

    TIMRecvNewMsgCallback newMessageCallback = nullptr;
};
