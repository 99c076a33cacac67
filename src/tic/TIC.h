#pragma once

// The flat classroom interface of libtic, the one header for outside callers.
//
// Texts: parameters typed const wchar_t* are wide texts (wchar_t is 32 bits here); const char*
// parameters are UTF-8 (the "ANSI" code page of this build), checked and copied, with invalid
// bytes replaced by U+FFFD. A null text acts as "". Results and events carry UTF-8.
//
// Returned texts: every const char* that a function returns is a copy made with malloc that the
// caller releases with free, except the four constants GetTRTCVersion, GetSDKVersion,
// GetVodFileInfo and GetScreenList, which the caller must not free.
//
// Results: a function taking a TICResultCallback returns before the result, except a refusal,
// which is reported on the calling thread before the function returns; a result that comes later
// arrives once on an IM or TRTC thread. Listener events arrive on those threads too.
//
// Threads: the functions may be called from any thread, but an outside caller makes one call at a
// time. Nothing throws out of the interface. Objects created here (listener adapters, music
// observers) live until the process ends.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TICManager.h"

// (module, code, desc): module is a TICModule value, code 0 is success.
using TICResultCallback = std::function<void(int module, int code, const char* desc)>;

// Receives classroom and TRTC events through the listener adapters. Implemented by the page
// adapter of the classroom modules; the adapters call it on the IM and TRTC threads.
// Every operation but the two TRTC ones does nothing by default.
class TIC_EXPORT UniversalCallback {
public:
    virtual ~UniversalCallback() = default;

    virtual void onTrtcError(int code, const char* message, void* extraInfo) = 0;
    virtual void onTrtcWarning(int code, const char* message, void* extraInfo) = 0;
    virtual void onMemberJoin(const std::vector<std::string>& /*userIds*/) {}
    virtual void onMemberQuit(const std::vector<std::string>& /*userIds*/) {}
    virtual void onForceOffline() {}
    virtual void onUserSigExpired() {}
    virtual void onNetworkStatus(const char* /*status*/) {}
    virtual void onRecvTextMessage(const std::string& /*fromUserId*/, const std::string& /*text*/,
                                   const std::string& /*messageJson*/) {}
    virtual void onRecvCustomMessage(const std::string& /*fromUserId*/, const std::string& /*data*/) {}
    virtual void onRecvGroupTextMessage(const std::string& /*fromUserId*/, const std::string& /*text*/,
                                        const std::string& /*messageJson*/) {}
    virtual void onRecvGroupCustomMessage(const std::string& /*fromUserId*/, const std::string& /*data*/) {}
    virtual void onRecvBoardMessage(const std::string& /*fromUserId*/, const std::string& /*data*/) {}
    virtual void onRecvMessage(const std::string& /*batchJson*/) {}
    virtual void onRevokeMessage(const std::string& /*messageJson*/) {}
    virtual void onConvEvent(int /*type*/, const std::string& /*convJson*/) {}
    virtual void onUserAudioAvailable(const char* /*userId*/, bool /*available*/) {}
    virtual void onNetworkQuality(const char* /*json*/) {}
    virtual void onMicDidReady() {}
    virtual void onRenderVideoFrame(const char* /*userId*/, int /*streamType*/, char* /*data*/, uint32_t /*length*/,
                                    uint32_t /*width*/, uint32_t /*height*/, uint64_t /*timestamp*/) {}
    virtual void onUserVideoAvailable(const char* /*userId*/, bool /*isMain*/, bool /*available*/) {}
};

// The log folder handed to the IM service at InitTIC. Holds at most 259 bytes and the terminator;
// a longer folder is cut at a character boundary with a warning.
class TIC_EXPORT LogFilePath {
public:
    LogFilePath();
    ~LogFilePath();
    LogFilePath& operator=(const LogFilePath& other);

    static void StrcpyLogPath(const char* path);
    static char logFileLocation[260];
};

namespace TIC {

// Listeners and channels. A second Add… replaces the adapter registered before (each event then
// arrives once); Remove… unregisters the current one and may be repeated.
TIC_EXPORT void InitWrapper(void (*jsonEventCallback)(const char* json));
TIC_EXPORT void AddMessageCallBack(void (*callback)(int, const char*, const wchar_t*, const wchar_t*, const char*));
TIC_EXPORT void AddMessageListener(UniversalCallback* callback);
TIC_EXPORT void RemoveMessageListener();
TIC_EXPORT void AddEventListener(UniversalCallback* callback);
TIC_EXPORT void RemoveEventListener();
TIC_EXPORT void AddStatusListener(UniversalCallback* callback);
TIC_EXPORT void RemoveStatusListener();
TIC_EXPORT void AddTRTCCloudListener(UniversalCallback* callback);
TIC_EXPORT void RemoveTRTCCloudListener();

// Sign-in and classroom.
TIC_EXPORT void InitTIC(int sdkAppId, const wchar_t* logDir, TICResultCallback callback);
TIC_EXPORT void UninitTIC(TICResultCallback callback);
TIC_EXPORT void Login(const char* userId, const char* userSig, const char* streamId, TICResultCallback callback);
TIC_EXPORT void Logout(TICResultCallback callback);
// classScene 1 creates a live classroom group, any other value an ordinary one.
TIC_EXPORT void CreateClassroom(int roomId, int classScene, TICResultCallback callback);
TIC_EXPORT void DestroyClassroom(int roomId, TICResultCallback callback);
// openMic starts the microphone after the TRTC room entry; suppressBoard drops incoming
// whiteboard messages until the next join.
TIC_EXPORT void JoinClassroom(int roomId, int scene, bool openMic, bool suppressBoard, TICResultCallback callback);
TIC_EXPORT void QuitClassroom(bool unused, TICResultCallback callback);
TIC_EXPORT void EnableTrtc();
// Enters a TRTC room directly, outside any classroom; events go to the InitWrapper channel.
TIC_EXPORT void TRTCEnterRoom(int sdkAppId, const char* userId, const char* userSig, int roomId);

// Messages, conversations and members. The int results are the IM service's immediate codes.
TIC_EXPORT void SendTextMessage(const char* userId, const wchar_t* text, TICResultCallback callback);
TIC_EXPORT void SendCustomMessage(const char* userId, const wchar_t* data, TICResultCallback callback);
TIC_EXPORT void SendC2CMessage(const char* userId, const wchar_t* data, TICResultCallback callback);
TIC_EXPORT void SendGroupTextMessage(const wchar_t* text, TICResultCallback callback);
TIC_EXPORT void SendBoardMessage(const char* data, TICResultCallback callback);
TIC_EXPORT void SendGroupCustomMessage(const char* data, TICResultCallback callback);
TIC_EXPORT void SendGroupMessage(const char* data, TICResultCallback callback);
TIC_EXPORT int GetGroupMemberList(int unused, const char* paramJson, TICResultCallback callback);
TIC_EXPORT int GetConvList(TICResultCallback callback);
TIC_EXPORT int GetHistoryMsgList(const char* convId, int convType, int count, const char* lastMessageJson,
                                 TICResultCallback callback);
TIC_EXPORT int CreateConv(const char* convId, int convType, TICResultCallback callback);
TIC_EXPORT int DeleteConv(const char* convId, int convType, TICResultCallback callback);
TIC_EXPORT int RevokeMessage(const char* convId, int convType, const char* messageJson, TICResultCallback callback);
TIC_EXPORT int ReportMessageReaded(const char* convId, int convType, const char* messageJson,
                                   TICResultCallback callback);
// The result arrives as the "OnGetMemberInfo" event of the InitWrapper channel.
TIC_EXPORT int ModifyMemberInfo(const char* paramJson);
TIC_EXPORT const char* GetSDKVersion(); // constant: do not free
TIC_EXPORT void ChangeLogFilePath(const char* folder);

// Devices and local media.
TIC_EXPORT void SetHWND(int window);
TIC_EXPORT void SetVideoParam(int window);
TIC_EXPORT void SetAssistantVideoParam();
TIC_EXPORT const char* UpdateCameraList();
TIC_EXPORT const char* UpdateMicList();
TIC_EXPORT const char* GetMicList();
TIC_EXPORT const char* GetCurrentMic();
TIC_EXPORT const char* GetCurrentCamera();
TIC_EXPORT void SetCurrentMic(const char* id);
TIC_EXPORT void SwitchCamera(const char* id);
TIC_EXPORT void SwitchMic(const char* id);
TIC_EXPORT bool ToggleCamera(bool on);
TIC_EXPORT bool ToggleMic(bool on);
TIC_EXPORT void MuteMic();
TIC_EXPORT void StartLocalAudio();
TIC_EXPORT void StopLocalAudio();
TIC_EXPORT void enableAudioEvaluation(int interval);
TIC_EXPORT void StartMicDeviceTest(int interval);
TIC_EXPORT void StopMicDeviceTest();
TIC_EXPORT void EnableCustomVideoCapture(bool enable);
TIC_EXPORT void SetLiveFrame();
TIC_EXPORT void StartPushVideo();
TIC_EXPORT void StopPushVideo();
TIC_EXPORT void PushVideoFrame(char* data, unsigned width, unsigned height, unsigned length, int targetHeight);
TIC_EXPORT void SetBeautyStyle(int style, int beauty, int whiteness, int ruddiness);
TIC_EXPORT void SetWaterMark(const char* imagePath, double widthRatio, double xOffset, double yOffset);

// Remote media.
TIC_EXPORT void StartRemoteView(const char* userId, int window);
TIC_EXPORT void StopRemoteView(const char* userId);
TIC_EXPORT void StartRemoteSubView(const char* userId, int window);
TIC_EXPORT void StopRemoteSubView(const char* userId);
TIC_EXPORT void MuteRemoteAudio(const char* userId, bool mute);
TIC_EXPORT void SwitchLocalVideoRender(bool on);
TIC_EXPORT void SwitchRemoteVideoRender(const char* userId, bool on);
TIC_EXPORT void PlayOnlineVideo(int, const char*, bool);
TIC_EXPORT void ClearSubStream();

// Screen sharing.
TIC_EXPORT void StartScreenCapture(int window, int frameRate, int bitRate, int width, bool captureMouse,
                                   bool captureSystemAudio);
TIC_EXPORT void StartBoardCapture(int x, int y, long width, long height);
TIC_EXPORT void SelectScreenCaptureTarget(int window);
TIC_EXPORT void StopScreenCapture();
TIC_EXPORT bool GetScreenCaptureStatus();
TIC_EXPORT bool GetSystemAudioLoopbackStatus();
TIC_EXPORT void ToggleSystemAudioLoopback(bool on);
TIC_EXPORT void ToggleCustomSystemAudioLoopback(bool on);
TIC_EXPORT void AddExcludedShareWindow(int window);
TIC_EXPORT void SetSubStreamMixVolume(int volume);
TIC_EXPORT const char* GetScreenList(); // constant: do not free

// Music, background music and effects.
TIC_EXPORT void StartPlayMusic(int musicId, const wchar_t* path);
TIC_EXPORT void StopMusic(int musicId);
TIC_EXPORT void PauseMusic(int musicId);
TIC_EXPORT void ResumeMusic(int musicId);
TIC_EXPORT void SetMusicPosition(int musicId, int positionMs);
TIC_EXPORT void SetMusicVolume(int volume);
TIC_EXPORT int GetMusicDuration(const char* path);
TIC_EXPORT void PlayBGM(const char* path);
TIC_EXPORT void StopBGM();
TIC_EXPORT void PauseBGM();
TIC_EXPORT void ResumeBGM();
TIC_EXPORT int GetBGMDuration(const char* path);
TIC_EXPORT void SetBGMPosition(int position);
TIC_EXPORT void SetBGMVolume(int volume);
TIC_EXPORT void SetMicVolumeOnMixing(int volume);
TIC_EXPORT void OpenAGC();
TIC_EXPORT void CloseAGC();
TIC_EXPORT void EnableAudioNS();
TIC_EXPORT void CallExperimentalAPI();

// Mixing, custom messages, speed test, logging and versions.
TIC_EXPORT void SetMixTranscodingConfig(const char* unused, const char* roomId, const char* streamId,
                                        bool withCamera);
TIC_EXPORT void SendCustomCmdMsg(const char* text);
TIC_EXPORT void startSpeedTest(int sdkAppId, const char* userId, const char* userSig);
TIC_EXPORT void stopSpeedTest();
TIC_EXPORT void SetLog(const char* folder);
TIC_EXPORT const char* GetTRTCVersion();               // constant: do not free
TIC_EXPORT const char* GetVodFileInfo(const char* unused); // constant: do not free

} // namespace TIC
