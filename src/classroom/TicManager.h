#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "classroom/SdkManager.h"

// The SdkManager of the classroom core, and the receiver of the core's events: each event is
// converted (IM texts to page JSON) and handed to its listener.
//
// Guarantees: listener slots (and the SDK type) are guarded by one mutex; a listener is copied under it and called
// outside it, so a listener may replace listeners. An event whose listener is empty is dropped.
// A member-state command is accepted only from the senders of the deployment setting
// [Classroom] TrustedCommandSenders (comma-separated; empty: any sender) and only in its expected
// shape; anything else is dropped whole and logged.
// Not done here: listeners are called on the reporting IM or TRTC thread, never marshalled.
// Threads: any. Made by GetSdkManager and never destroyed; tests may make their own.
class TicManager : public SdkManager, public UniversalCallback {
public:
    TicManager() = default;
    TicManager(const TicManager&) = delete;
    TicManager& operator=(const TicManager&) = delete;
    ~TicManager() override = default;

    SdkManager* addRecvTextMessageListener(TextMessageListener listener) override;
    SdkManager* addRecvGroupTextMessageListener(GroupTextMessageListener listener) override;
    SdkManager* addRecvCustomMessageListener(TextMessageListener listener) override;
    SdkManager* addRecvGroupCustomMessageListener(TextMessageListener listener) override;
    SdkManager* addRecvBoardMessageListener(TextMessageListener listener) override;
    SdkManager* addRevokeListener(TextMessageListener listener) override;
    SdkManager* addConvEventListener(ConvEventListener listener) override;
    SdkManager* addClassRoomListener(ClassRoomListener listener) override;
    SdkManager* addUserAudioAvailableListener(UserAudioAvailableListener listener) override;
    SdkManager* addNetworkQualityListener(NetworkQualityListener listener) override;
    SdkManager* addMicDidReadyListener(MicDidReadyListener listener) override;
    SdkManager* addFrameRenderListener(FrameRenderListener listener) override;
    SdkManager* addUserVideoAvailableListener(UserVideoAvailableListener listener) override;

    void init(int sdkAppId, const wchar_t* logFolder, TICResultCallback callback) override;
    void login(std::string userId, std::string userSig, std::string roomId, TICResultCallback callback) override;
    void joinClassroom(int roomId, int scene, bool openMic, TICResultCallback callback) override;
    void createClassroom(int roomId, int type, TICResultCallback callback) override;
    void quitClassroom(TICResultCallback callback) override;

    void sendingGroupCustomMsg(std::string data, TICResultCallback callback) override;
    void sendingC2CCustomMsg(std::string userId, std::wstring data, TICResultCallback callback) override;
    void sendingBoardMsg(std::string data, TICResultCallback callback) override;
    void sendTextMessage(std::string userId, std::wstring text, TICResultCallback callback) override;
    void sendGroupTextMessage(std::wstring text, TICResultCallback callback) override;

    void getGroupUserList(std::string groupId, SdkResultCallback callback) override;
    void getConvList(SdkResultCallback callback) override;
    void getHistoryList(std::string convId, int type, std::string lastMessage, SdkResultCallback callback) override;
    void createConv(std::string convId, int type, SdkResultCallback callback) override;
    void deleteConv(std::string convId, int type, SdkResultCallback callback) override;
    void reportMessageReaded(std::string convId, int type, std::string messageJson,
                             SdkResultCallback callback) override;
    void revokeMessage(std::string messageJson, SdkResultCallback callback) override;

    bool setCustomParam(int32_t key, std::string value) override;
    std::string getDeviceInfo(std::string key) override;
    void enableTrtc() override;
    void startLocalAudio() override;
    void stopLocalAudio() override;
    std::string getMicList() override;
    void setCurrentMic(std::string id) override;
    std::string getCurrentMic() override;
    void setVideoParam(int window) override;
    bool toggleCamera(bool on) override;
    const char* updateCameraList() override;
    void switchLocalVideoRender(bool on) override;
    void switchRemoteVideoRender(const char* userId, bool on) override;
    void playOnlineVideo(int type, const char* url, bool on) override;
    void startScreenCapture(int window, int frameRate, int bitRate, int width, bool captureMouse,
                            bool captureSystemAudio) override;
    void pushVideoFrame(char* data, unsigned width, unsigned height, unsigned length, int targetHeight) override;
    void startPushVideo() override;
    void stopPushVideo() override;

    void onTrtcError(int code, const char* message, void* extraInfo) override;
    void onTrtcWarning(int code, const char* message, void* extraInfo) override;
    void onMemberJoin(const std::vector<std::string>& userIds) override;
    void onMemberQuit(const std::vector<std::string>& userIds) override;
    void onForceOffline() override;
    void onUserSigExpired() override;
    void onNetworkStatus(const char* status) override;
    void onRecvTextMessage(const std::string& fromUserId, const std::string& text,
                           const std::string& messageJson) override;
    void onRecvCustomMessage(const std::string& fromUserId, const std::string& data) override;
    void onRecvGroupTextMessage(const std::string& fromUserId, const std::string& text,
                                const std::string& messageJson) override;
    void onRecvGroupCustomMessage(const std::string& fromUserId, const std::string& data) override;
    void onRecvBoardMessage(const std::string& fromUserId, const std::string& data) override;
    void onRevokeMessage(const std::string& messageJson) override;
    void onConvEvent(int type, const std::string& convJson) override;
    void onUserAudioAvailable(const char* userId, bool available) override;
    void onNetworkQuality(const char* json) override;
    void onMicDidReady() override;
    void onRenderVideoFrame(const char* userId, int streamType, char* data, uint32_t length, uint32_t width,
                            uint32_t height, uint64_t timestamp) override;
    void onUserVideoAvailable(const char* userId, bool isMain, bool available) override;

private:
    struct Listeners {
        TextMessageListener recvText;
        GroupTextMessageListener recvGroupText;
        TextMessageListener recvCustom;
        TextMessageListener recvGroupCustom;
        TextMessageListener recvBoard;
        TextMessageListener revoke;
        ConvEventListener convEvent;
        ClassRoomListener classRoom;
        UserAudioAvailableListener userAudioAvailable;
        NetworkQualityListener networkQuality;
        MicDidReadyListener micDidReady;
        FrameRenderListener frameRender;
        UserVideoAvailableListener userVideoAvailable;
    };

    template <typename Listener>
    SdkManager* store(Listener Listeners::*slot, Listener listener);
    template <typename Listener>
    Listener copy(Listener Listeners::*slot) const;

    // The page JSON of an IM message and its seq. The core reports a message of many text
    // elements once per element with the same IM JSON: the last conversion is kept and reused,
    // so such a message costs one conversion, not one per element.
    struct PageMessage {
        int64_t seq = 0;
        std::string json;
    };
    PageMessage pageMessageOf(const std::string& messageJson);

    Listeners listeners_;
    std::mutex lastMessageLock_;
    std::string lastMessageJson_;
    PageMessage lastPageMessage_;
};
