#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tic/TIC.h"
#include "classroom/ClassroomJson.h"

// The classroom as the page modules see it: listener setters for classroom events and the
// operations of libtic, with IM texts converted to the pages' JSON (ClassroomJson.h).
//
// Guarantees: listeners are owned copies; a setter replaces its slot and may run while events
// arrive (the event then reaches the old or the new listener, never a half-replaced one).
// Listeners stay installed until replaced, across classrooms. Nothing throws out of an
// operation or into an SDK thread.
// Not done here: no listener or callback is moved to the caller's thread. Listeners run on the IM
// or TRTC threads; a callback runs on the calling thread when the request is refused at once or
// answered before the call returns, otherwise later on an IM or TRTC thread. Callers marshal.
// Threads: the operations may be called from any thread, one call at a time (the GUI thread in
// practice).

// (success, text): the answer of the conversation, history and member-list operations.
using SdkResultCallback = std::function<void(bool success, const char* text)>;

// One rendered video frame as the TRTC layer reports it; data belongs to the reporter and is
// valid only during the listener call.
struct RTCVideoFrame {
    RTCVideoFrame() = default;
    char* data = nullptr;
    uint32_t length = 0;
    uint32_t width = 640;
    uint32_t height = 360;
    uint64_t timestamp = 0;
    int streamType = 0;
};

class SdkManager {
public:
    using TextMessageListener = std::function<void(std::string fromUserId, std::string msgBody)>;
    using GroupTextMessageListener =
        std::function<void(std::string uniqueId, std::string fromUserId, std::string msgBody)>;
    using ConvEventListener = std::function<void(int type, std::string convInfo)>;
    using ClassRoomListener = std::function<void(std::string type, std::string payload)>;
    using UserAudioAvailableListener = std::function<void(std::string userId, bool available)>;
    using NetworkQualityListener = std::function<void(std::string json)>;
    using MicDidReadyListener = std::function<void()>;
    using FrameRenderListener = std::function<void(const char* userId, RTCVideoFrame frame)>;
    using UserVideoAvailableListener = std::function<void(const char* userId, bool isMain, bool available)>;

    // Listeners. Each returns this manager, so calls chain.
    virtual SdkManager* addRecvTextMessageListener(TextMessageListener listener) = 0;
    // uniqueId is the message's seq as a signed decimal text.
    virtual SdkManager* addRecvGroupTextMessageListener(GroupTextMessageListener listener) = 0;
    virtual SdkManager* addRecvCustomMessageListener(TextMessageListener listener) = 0;
    virtual SdkManager* addRecvGroupCustomMessageListener(TextMessageListener listener) = 0;
    virtual SdkManager* addRecvBoardMessageListener(TextMessageListener listener) = 0;
    // fromUserId is always empty.
    virtual SdkManager* addRevokeListener(TextMessageListener listener) = 0;
    // type: 0 created, 1 deleted, 2 updated.
    virtual SdkManager* addConvEventListener(ConvEventListener listener) = 0;
    // type: "MemberJoin", "MemberQuit" (payload: styled array of ids), "ForceOffline",
    // "UserSigExpired", or a connection status ("Connected", "ConnectLost", "Connecting").
    virtual SdkManager* addClassRoomListener(ClassRoomListener listener) = 0;
    virtual SdkManager* addUserAudioAvailableListener(UserAudioAvailableListener listener) = 0;
    virtual SdkManager* addNetworkQualityListener(NetworkQualityListener listener) = 0;
    virtual SdkManager* addMicDidReadyListener(MicDidReadyListener listener) = 0;
    virtual SdkManager* addFrameRenderListener(FrameRenderListener listener) = 0;
    virtual SdkManager* addUserVideoAvailableListener(UserVideoAvailableListener listener) = 0;

    // Sign-in and classroom. init registers this manager for the classroom's events (once per
    // kind, however often it runs). quitClassroom's callback receives the logout's result.
    virtual void init(int sdkAppId, const wchar_t* logFolder, TICResultCallback callback) = 0;
    virtual void login(std::string userId, std::string userSig, std::string roomId, TICResultCallback callback) = 0;
    virtual void joinClassroom(int roomId, int scene, bool openMic, TICResultCallback callback) = 0;
    virtual void createClassroom(int roomId, int type, TICResultCallback callback) = 0;
    virtual void quitClassroom(TICResultCallback callback) = 0;

    // Messages. A sent text answers (module, 0, page JSON of the sent message).
    virtual void sendingGroupCustomMsg(std::string data, TICResultCallback callback) = 0;
    virtual void sendingC2CCustomMsg(std::string userId, std::wstring data, TICResultCallback callback) = 0;
    virtual void sendingBoardMsg(std::string data, TICResultCallback callback) = 0;
    virtual void sendTextMessage(std::string userId, std::wstring text, TICResultCallback callback) = 0;
    virtual void sendGroupTextMessage(std::wstring text, TICResultCallback callback) = 0;

    // Conversations, history and members. A request refused at once answers (false, "请求失败")
    // before the call returns.
    virtual void getGroupUserList(std::string groupId, SdkResultCallback callback) = 0;
    // Newest first; an empty list answers (false, "[]").
    virtual void getConvList(SdkResultCallback callback) = 0;
    // 20 messages before lastMessage (page JSON; empty: the newest), newest first.
    virtual void getHistoryList(std::string convId, int type, std::string lastMessage, SdkResultCallback callback) = 0;
    virtual void createConv(std::string convId, int type, SdkResultCallback callback) = 0;
    virtual void deleteConv(std::string convId, int type, SdkResultCallback callback) = 0;
    virtual void reportMessageReaded(std::string convId, int type, std::string messageJson,
                                     SdkResultCallback callback) = 0;
    // messageJson is the message in page form.
    virtual void revokeMessage(std::string messageJson, SdkResultCallback callback) = 0;

    // Devices and video.
    virtual bool setCustomParam(int32_t key, std::string value) = 0;
    virtual std::string getDeviceInfo(std::string key) = 0;
    virtual void enableTrtc() = 0;
    virtual void startLocalAudio() = 0;
    virtual void stopLocalAudio() = 0;
    // "" when libtic gives no text.
    virtual std::string getMicList() = 0;
    virtual void setCurrentMic(std::string id) = 0;
    virtual std::string getCurrentMic() = 0;
    virtual void setVideoParam(int window) = 0;
    virtual bool toggleCamera(bool on) = 0;
    // libtic's text, handed on: the caller frees it with free() (it may be null).
    virtual const char* updateCameraList() = 0;
    virtual void switchLocalVideoRender(bool on) = 0;
    virtual void switchRemoteVideoRender(const char* userId, bool on) = 0;
    virtual void playOnlineVideo(int type, const char* url, bool on) = 0;
    virtual void startScreenCapture(int window, int frameRate, int bitRate, int width, bool captureMouse,
                                    bool captureSystemAudio) = 0;
    virtual void pushVideoFrame(char* data, unsigned width, unsigned height, unsigned length, int targetHeight) = 0;
    virtual void startPushVideo() = 0;
    virtual void stopPushVideo() = 0;

protected:
    // The manager lives until the process ends; nobody deletes it through this interface.
    ~SdkManager() = default;
};

// The manager while the SDK type is exactly "TIC", otherwise null. Created on first use and never
// destroyed (SDK threads may still report at exit). Use the result at once; keep no copy.
// Any thread.
SdkManager* GetSdkManager();

// A non-empty type replaces the process-wide SDK type (initially "TIC"); "" keeps it. Any thread.
void SetSdkType(std::string type);
