#pragma once

// The classroom core's exported interface: the one TICManager, its listener interfaces and the
// option record of a classroom join. This header needs nothing but the C++ standard library.
//
// Guarantees: every operation that takes a TICCallback calls it at most once, with UTF-8 text
// that lives only for the duration of the call: at once on the calling thread when the IM
// service refuses the request, otherwise later on an IM or TRTC thread. An empty callback is
// allowed and is then not called. Nothing throws out of the interface.
//
// Threads: any operation from any thread. Listeners are called on the IM service's and TRTC's
// threads while their list's lock is held, so a listener must not add or remove listeners of the
// list that is calling it. The listener lists hold plain pointers and never delete a listener.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#define TIC_EXPORT __attribute__((visibility("default")))

namespace liteav {
class ITRTCCloud;
}

// Where a result comes from.
enum TICModule {
    TICModuleIm = 0,        // the IM service, the IM half of a classroom join included
    TICModuleTrtc = 1,      // TRTC: an error that ended a pending classroom join
    TICModuleClassroom = 2, // the classroom join has finished
};

// (module, code, desc): code 0 is success, otherwise the IM service's or TRTC's error code.
using TICCallback = std::function<void(TICModule module, int code, const char* desc)>;

// Receives the one-to-one and classroom group messages. Every operation does nothing by default.
class TIC_EXPORT TICMessageListener {
public:
    virtual void onTICRecvTextMessage(const std::string& /*fromUserId*/, const std::string& /*text*/,
                                      const std::string& /*messageJson*/) {}
    virtual void onTICRecvCustomMessage(const std::string& /*fromUserId*/, const std::string& /*data*/) {}
    virtual void onTICRecvGroupTextMessage(const std::string& /*fromUserId*/, const std::string& /*text*/,
                                           const std::string& /*messageJson*/) {}
    virtual void onTICRecvGroupCustomMessage(const std::string& /*fromUserId*/, const std::string& /*data*/) {}
    virtual void onTICRecvBoardMessage(const std::string& /*fromUserId*/, const std::string& /*data*/) {}
    // A whole batch of new messages as it arrived.
    virtual void onTICRecvMessage(const std::string& /*batchJson*/) {}
    virtual void onTICRevokeMessage(const std::string& /*locatorJson*/) {}
    // event 6 added, 7 deleted, 8 updated, 0 any other.
    virtual void onTICConvEvent(int /*event*/, const std::string& /*convJson*/) {}

protected:
    ~TICMessageListener() = default;
};

// Receives classroom members, the classroom's end, remote media and local devices.
class TIC_EXPORT TICEventListener {
public:
    virtual void onTICUserVideoAvailable(const std::string& /*userId*/, bool /*available*/) {}
    virtual void onTICUserSubStreamAvailable(const std::string& /*userId*/, bool /*available*/) {}
    virtual void onTICUserAudioAvailable(const std::string& /*userId*/, bool /*available*/) {}
    virtual void onTICMemberJoin(const std::vector<std::string>& /*userIds*/) {}
    virtual void onTICMemberQuit(const std::vector<std::string>& /*userIds*/) {}
    virtual void onTICClassroomDestroy() {}
    virtual void onTICDevice(const std::string& /*deviceId*/, int /*type*/, int /*state*/) {}
    // Never called by the core.
    virtual void onTICSendOfflineRecordInfo(int /*code*/, const char* /*desc*/) {}

protected:
    ~TICEventListener() = default;
};

// Receives the state of the IM login and connection.
class TIC_EXPORT TICIMStatusListener {
public:
    virtual void onTICForceOffline() {}
    virtual void onTICUserSigExpired() {}
    // "Connected", "ConnectLost" or "Connecting".
    virtual void onTICNetworkStatus(const char* /*status*/) {}

protected:
    ~TICIMStatusListener() = default;
};

// The options of one classroom join.
struct TIC_EXPORT TICClassroomOption {
    int roomId = 0;         // the IM group id (in decimal) and the TRTC room number
    bool openCamera = false; // start the local preview after the TRTC room entry
    std::string cameraId;    // selected before the preview; empty keeps the current camera
    bool openMic = false;    // start local audio after the TRTC room entry
    std::string micId;       // selected before local audio; empty keeps the current microphone
    int previewWindow = 0;   // window handle of the local preview
    int scene = 1;           // TRTC scene of the room entry (1: live)
    int role = 20;           // TRTC role of the room entry (20: anchor)
};

// The classroom core. Exactly one implementation, reached through GetInstance; it lives from the
// first call to the end of the process.
class TIC_EXPORT TICManager {
public:
    using JsonEventCallback = void (*)(const char* text);
    using MessageCallback = void (*)(int, const char*, const wchar_t*, const wchar_t*, const char*);

    static TICManager& GetInstance();

    TICManager();
    TICManager(const TICManager& other);
    TICManager(TICManager&& other);
    TICManager& operator=(const TICManager& other);
    TICManager& operator=(TICManager&& other);

    virtual void Init(int sdkAppId, const wchar_t* logDir, TICCallback callback) = 0;
    virtual void Uninit(TICCallback callback) = 0;
    virtual void Login(const std::string& userId, const std::string& userSig, const std::string& streamId,
                       TICCallback callback) = 0;
    virtual void Logout(TICCallback callback) = 0;

    // classScene 1 creates a group of type 4, any other a group of type 0.
    virtual void CreateClassroom(int roomId, int classScene, TICCallback callback) = 0;
    virtual void DestroyClassroom(int roomId, TICCallback callback) = 0;
    // Reports (2, 0, "Join classroom success") once the group is joined and, with trtcEnabled,
    // the TRTC room entered. There is no time-out.
    virtual void JoinClassroom(const TICClassroomOption& option, TICCallback callback) = 0;
    virtual void QuitClassroom(bool unused, TICCallback callback) = 0;
    virtual void SwitchRole(int role) = 0;

    virtual void SendTextMessage(const std::string& userId, const std::string& text, TICCallback callback) = 0;
    virtual void SendCustomMessage(const std::string& userId, const std::string& data, TICCallback callback) = 0;
    virtual void SendRawC2CMessage(const std::string& userId, const std::string& messageJson,
                                   TICCallback callback) = 0;
    virtual void SendGroupTextMessage(const std::string& text, TICCallback callback) = 0;
    virtual void SendBoardMessage(const std::string& data, TICCallback callback) = 0;
    virtual void SendGroupCustomMessage(const std::string& data, TICCallback callback) = 0;
    virtual void SendRawGroupMessage(const std::string& messageJson, TICCallback callback) = 0;

    // These return the IM service's code; a refusal is only returned, except for the member list.
    virtual int GetGroupMemberList(int unused, const char* paramJson, TICCallback callback) = 0;
    virtual int GetConvList(TICCallback callback) = 0;
    // A null lastMessageJson asks from the newest message; one that does not parse returns -1.
    virtual int GetHistoryMsgList(const char* convId, int convType, int count, const char* lastMessageJson,
                                  TICCallback callback) = 0;
    virtual int CreateConv(const char* convId, int convType, TICCallback callback) = 0;
    virtual int DeleteConv(const char* convId, int convType, TICCallback callback) = 0;
    virtual int RevokeMessage(const char* convId, int convType, const char* messageJson, TICCallback callback) = 0;
    virtual int ReportMessageReaded(const char* convId, int convType, const char* messageJson,
                                    TICCallback callback) = 0;

    virtual liteav::ITRTCCloud* GetTRTCCloud() = 0;
    virtual void PlayOnlineVideo(int, const char*, bool) = 0;
    // The second TRTC stream from our own frames of 32-bit BGRA pixels.
    virtual void StartPushVideo() = 0;
    virtual void StopPushVideo() = 0;
    virtual void PushVideoFrame(char* data, unsigned width, unsigned height, unsigned length,
                                int targetHeight) = 0;

    // Adding a listener twice keeps one entry; null is ignored; removing an absent one does nothing.
    virtual void AddMessageListener(TICMessageListener* listener) = 0;
    virtual void RemoveMessageListener(TICMessageListener* listener) = 0;
    virtual void AddEventListener(TICEventListener* listener) = 0;
    virtual void RemoveEventListener(TICEventListener* listener) = 0;
    virtual void AddStatusListener(TICIMStatusListener* listener) = 0;
    virtual void RemoveStatusListener(TICIMStatusListener* listener) = 0;
    virtual void ReservedSlot() = 0;

    // Read and written by the exported classroom functions and the listener adapters.
    std::atomic<JsonEventCallback> jsonEventCallback;
    std::atomic<MessageCallback> messageCallback; // never called by the core
    std::atomic<bool> trtcEnabled;               // a classroom join also enters the TRTC room
    char* cameraId;                              // heap copy, not owned by the core
    char* micId;                                 // heap copy, not owned by the core
    std::atomic<bool> systemAudioLoopbackOn;
    std::atomic<bool> customSystemAudioLoopbackOn; // stopping a push then leaves the loopback on
    std::atomic<bool> screenCapturing;
    std::atomic<bool> boardMessagesSuppressed;

protected:
    // Never destroyed through this interface.
    ~TICManager() = default;
};
