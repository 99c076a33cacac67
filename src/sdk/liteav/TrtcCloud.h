#pragma once

// The real-time audio/video cloud of the liteav stand-in: one shared cloud object, reached with
// getTRTCShareInstance(), with its device manager and audio-effect manager, the callback
// interfaces its callers implement, and the records they pass.
//
// Threads: every operation may be called from any thread. Callbacks arrive later on the
// stand-in's own delivery thread, never on the caller's thread and never before the call that
// caused them returned. No lock of the stand-in is held while a callback runs, so a callback may
// call any operation. Each registered callback object is called once per event, in the order the
// objects were added.
//
// What it does not do: there is no network, no capture and no rendering. Room entry is answered
// by a script (TrtcControl.h); device lists come from Qt Multimedia or from a script. Operations
// that nothing here simulates are recorded in the journal and answer their plain default.

#include <cstdint>

#define TRTC_API __attribute__((visibility("default")))

namespace liteav {

// A native window handle; 0 is none.
using TXView = std::intptr_t;

// Error and warning codes (negative errors; see the constants below).
using TXLiteAVError = int;
using TXLiteAVWarning = int;

// Room-entry errors. The whole range -3320..-3301 is reserved for them.
enum : int {
    ERR_ROOM_ENTER_FAIL = -3301, // the entry failed (the default code of a scripted failure)
    ERR_SDK_APPID_INVALID = -3317, // sdkAppId is 0
    ERR_ROOM_ID_INVALID = -3318, // roomId is 0
    ERR_USER_ID_INVALID = -3319, // userId is null or empty
    ERR_USER_SIG_INVALID = -3320, // userSig is null or empty
};

enum TRTCRoleType {
    TRTCRoleAnchor = 20,
    TRTCRoleAudience = 21,
};

enum TRTCAppScene {
    TRTCAppSceneVideoCall = 0,
    TRTCAppSceneLIVE = 1,
};

enum TRTCVideoStreamType {
    TRTCVideoStreamTypeBig = 0,
    TRTCVideoStreamTypeSmall = 1,
    TRTCVideoStreamTypeSub = 2, // the second (screen-share or custom) stream
};

// Resolution codes as the service numbers them (for example 108, 112).
using TRTCVideoResolution = int;

enum TRTCVideoResolutionMode {
    TRTCVideoResolutionModeLandscape = 0,
    TRTCVideoResolutionModePortrait = 1,
};

enum TRTCVideoPixelFormat {
    TRTCVideoPixelFormat_Unknown = 0,
    TRTCVideoPixelFormat_I420 = 1,
    TRTCVideoPixelFormat_BGRA32 = 5,
};

enum TRTCVideoBufferType {
    TRTCVideoBufferType_Unknown = 0,
    TRTCVideoBufferType_Buffer = 1,
};

enum TRTCVideoRotation {
    TRTCVideoRotation0 = 0,
    TRTCVideoRotation90 = 1,
    TRTCVideoRotation180 = 2,
    TRTCVideoRotation270 = 3,
};

enum TRTCVideoFillMode {
    TRTCVideoFillMode_Fill = 0,
    TRTCVideoFillMode_Fit = 1,
};

enum TRTCBeautyStyle {
    TRTCBeautyStyleSmooth = 0,
    TRTCBeautyStyleNature = 1,
};

enum TRTCWaterMarkSrcType {
    TRTCWaterMarkSrcTypeFile = 0,
    TRTCWaterMarkSrcTypeBGRA32 = 1,
    TRTCWaterMarkSrcTypeRGBA32 = 2,
};

enum TRTCScreenCaptureSourceType {
    TRTCScreenCaptureSourceTypeUnknown = -1,
    TRTCScreenCaptureSourceTypeWindow = 0,
    TRTCScreenCaptureSourceTypeScreen = 1,
};

enum TRTCTranscodingConfigMode {
    TRTCTranscodingConfigMode_Unknown = 0,
    TRTCTranscodingConfigMode_Manual = 1,
    TRTCTranscodingConfigMode_PureAudio = 2,
    TRTCTranscodingConfigMode_Template_PresetLayout = 3,
};

enum TRTCLogLevel {
    TRTCLogLevelVerbose = 0,
    TRTCLogLevelDebug = 1,
    TRTCLogLevelInfo = 2,
    TRTCLogLevelWarn = 3,
    TRTCLogLevelError = 4,
    TRTCLogLevelNone = 6,
};

// Device kinds, as the device manager and onDeviceChange use them.
enum TRTCDeviceType {
    TRTCDeviceTypeUnknown = -1,
    TRTCDeviceTypeMic = 0,
    TRTCDeviceTypeSpeaker = 1,
    TRTCDeviceTypeCamera = 2,
};

enum TRTCDeviceState {
    TRTCDeviceStateAdd = 0,
    TRTCDeviceStateRemove = 1,
    TRTCDeviceStateActive = 2,
};

enum TRTCQuality {
    TRTCQuality_Unknown = 0,
    TRTCQuality_Excellent = 1,
    TRTCQuality_Good = 2,
    TRTCQuality_Poor = 3,
    TRTCQuality_Bad = 4,
    TRTCQuality_Vbad = 5,
    TRTCQuality_Down = 6,
};

// Texts are UTF-8 and are not copied: they must outlive the call they are passed to.
struct TRTCParams {
    uint32_t sdkAppId = 0;
    uint32_t roomId = 0;
    const char* userId = nullptr;
    const char* userSig = nullptr;
    TRTCRoleType role = TRTCRoleAnchor;
    const char* streamId = nullptr;
    const char* userDefineRecordId = nullptr;
};

struct TRTCVideoEncParam {
    TRTCVideoResolution videoResolution = 108;
    TRTCVideoResolutionMode resMode = TRTCVideoResolutionModeLandscape;
    uint32_t videoFps = 15;
    uint32_t videoBitrate = 550; // kbit/s
    uint32_t minVideoBitrate = 0;
    bool enableAdjustRes = false;
};

struct TRTCVideoFrame {
    TRTCVideoPixelFormat videoFormat = TRTCVideoPixelFormat_Unknown;
    TRTCVideoBufferType bufferType = TRTCVideoBufferType_Unknown;
    char* data = nullptr;
    uint32_t length = 0; // bytes in data
    uint32_t width = 640;
    uint32_t height = 360;
    uint64_t timestamp = 0;
    TRTCVideoRotation rotation = TRTCVideoRotation0;
};

struct TRTCRect {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
};

struct TRTCSize {
    long cx = 0;
    long cy = 0;
};

struct TRTCMixUser {
    const char* userId = nullptr;
    const char* roomId = nullptr;
    TRTCRect rect;
    int zOrder = 0;
    TRTCVideoStreamType streamType = TRTCVideoStreamTypeBig;
    uint32_t soundLevel = 100;
};

struct TRTCTranscodingConfig {
    TRTCTranscodingConfigMode mode = TRTCTranscodingConfigMode_Unknown;
    uint32_t appId = 0;
    uint32_t bizId = 0;
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0;
    uint32_t videoBitrate = 0;
    uint32_t videoFramerate = 15;
    uint32_t videoGOP = 2; // seconds between key frames
    uint32_t backgroundColor = 0; // 0xRRGGBB
    uint32_t audioSampleRate = 48000;
    uint32_t audioBitrate = 64; // kbit/s
    uint32_t audioChannels = 1;
    TRTCMixUser* mixUsersArray = nullptr;
    uint32_t mixUsersArraySize = 0;
    const char* streamId = nullptr;
};

struct TRTCImageBuffer {
    const char* buffer = nullptr;
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct TRTCScreenCaptureSourceInfo {
    TRTCScreenCaptureSourceType type = TRTCScreenCaptureSourceTypeUnknown;
    TXView sourceId = 0;
    const char* sourceName = nullptr;
    TRTCImageBuffer thumbBGRA;
    TRTCImageBuffer iconBGRA;
};

struct TRTCScreenCaptureProperty {
    bool enableCaptureMouse = true;
    bool enableHighLight = true;
    bool enableHighPerformance = true;
    int highLightColor = 0;
    int highLightWidth = 0;
    bool enableCaptureChildWindow = false;
};

struct AudioMusicParam {
    AudioMusicParam(int id_, const char* path_) : id(id_), path(path_) {}

    int id = 0;
    const char* path = nullptr;
    int loopCount = 0;
    bool publish = false;
    bool isShortFile = false;
    long startTimeMS = 0;
    long endTimeMS = 0;
};

struct TRTCQualityInfo {
    const char* userId = nullptr;
    TRTCQuality quality = TRTCQuality_Unknown;
};

struct TRTCVolumeInfo {
    const char* userId = nullptr;
    uint32_t volume = 0;
};

struct TRTCSpeedTestResult {
    const char* ip = nullptr;
    TRTCQuality quality = TRTCQuality_Unknown;
    float upLostRate = 0;
    float downLostRate = 0;
    int rtt = 0;
};

struct TRTCLocalStatistics {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    uint32_t videoBitrate = 0;
    uint32_t audioSampleRate = 0;
    uint32_t audioBitrate = 0;
    TRTCVideoStreamType streamType = TRTCVideoStreamTypeBig;
};

// After the user id, nine 32-bit fields; the ninth is the end-to-end delay.
struct TRTCRemoteStatistics {
    const char* userId = nullptr;
    uint32_t finalLoss = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    uint32_t videoBitrate = 0;
    uint32_t audioSampleRate = 0;
    uint32_t audioBitrate = 0;
    uint32_t jitterBufferDelay = 0;
    uint32_t point2PointDelay = 0;
    TRTCVideoStreamType streamType = TRTCVideoStreamTypeBig;
};

struct TRTCStatistics {
    uint32_t upLoss = 0;
    uint32_t downLoss = 0;
    uint32_t appCpu = 0;
    uint32_t systemCpu = 0;
    uint32_t rtt = 0;
    uint64_t receivedBytes = 0;
    uint64_t sentBytes = 0;
    TRTCLocalStatistics* localStatisticsArray = nullptr;
    uint32_t localStatisticsArraySize = 0;
    TRTCRemoteStatistics* remoteStatisticsArray = nullptr;
    uint32_t remoteStatisticsArraySize = 0;
};

// Events of the cloud. Every callback does nothing unless overridden. Called on the stand-in's
// delivery thread; the pointers passed are valid only during the call.
class TRTC_API ITRTCCloudCallback {
public:
    virtual ~ITRTCCloudCallback() = default;

    virtual void onError(TXLiteAVError /*code*/, const char* /*message*/, void* /*extraInfo*/) {}
    virtual void onWarning(TXLiteAVWarning /*code*/, const char* /*message*/, void* /*extraInfo*/) {}
    // result > 0: entered, after that many milliseconds; result < 0: the entry failed.
    virtual void onEnterRoom(int /*result*/) {}
    virtual void onExitRoom(int /*reason*/) {}
    virtual void onUserVideoAvailable(const char* /*userId*/, bool /*available*/) {}
    virtual void onUserSubStreamAvailable(const char* /*userId*/, bool /*available*/) {}
    virtual void onUserAudioAvailable(const char* /*userId*/, bool /*available*/) {}
    virtual void onUserExit(const char* /*userId*/, int /*reason*/) {}
    virtual void onDeviceChange(const char* /*deviceId*/, TRTCDeviceType /*type*/, TRTCDeviceState /*state*/) {}
    virtual void onRecvSEIMsg(const char* /*userId*/, const uint8_t* /*message*/, uint32_t /*messageSize*/) {}
    virtual void onNetworkQuality(TRTCQualityInfo /*localQuality*/, TRTCQualityInfo* /*remoteQuality*/,
                                  uint32_t /*remoteQualityCount*/) {}
    virtual void onStatistics(const TRTCStatistics& /*statistics*/) {}
    virtual void onConnectionRecovery() {}
    virtual void onCameraDidReady() {}
    virtual void onMicDidReady() {}
    virtual void onUserVoiceVolume(TRTCVolumeInfo* /*userVolumes*/, uint32_t /*userVolumesCount*/,
                                   uint32_t /*totalVolume*/) {}
    virtual void onTestMicVolume(uint32_t /*volume*/) {}
    virtual void onRecvCustomCmdMsg(const char* /*userId*/, int32_t /*cmdId*/, uint32_t /*seq*/, const uint8_t* /*message*/,
                                    uint32_t /*messageSize*/) {}
    virtual void onScreenCaptureStoped(int /*reason*/) {}
    virtual void onPlayBGMProgress(uint32_t /*progressMS*/, uint32_t /*durationMS*/) {}
    virtual void onPlayBGMComplete(TXLiteAVError /*code*/) {}
    virtual void onSpeedTest(const TRTCSpeedTestResult& /*currentResult*/, uint32_t /*finishedCount*/,
                             uint32_t /*totalCount*/) {}
};

// Video frames for a local or remote view. The stand-in renders nothing, so it never calls this.
class TRTC_API ITRTCVideoRenderCallback {
public:
    virtual ~ITRTCVideoRenderCallback() = default;
    virtual void onRenderVideoFrame(const char* /*userId*/, TRTCVideoStreamType /*streamType*/, TRTCVideoFrame* /*frame*/) {}
};

// Music playback of the audio-effect manager, called on the delivery thread (TrtcMusic.h tells
// how the stand-in plays a WAV file on timers).
class TRTC_API ITXMusicPlayObserver {
public:
    virtual ~ITXMusicPlayObserver() = default;
    virtual void onStart(int /*id*/, int /*errCode*/) {}
    virtual void onPlayProgress(int /*id*/, int32_t /*curPtsMS*/, int32_t /*durationMS*/) {}
    virtual void onComplete(int /*id*/, int /*errCode*/) {}
};

// One device. Owned by the caller, who ends it with release().
class TRTC_API ITrtcDeviceInfo {
public:
    virtual const char* getDeviceName() = 0;
    virtual const char* getDevicePID() = 0;
    virtual void release() = 0;

protected:
    virtual ~ITrtcDeviceInfo() = default;
};

// A snapshot of the devices of one kind. Owned by the caller, who ends it with release().
// Out-of-range indexes give "".
class TRTC_API ITrtcDeviceCollection {
public:
    virtual uint32_t getCount() = 0;
    virtual const char* getDeviceName(uint32_t index) = 0;
    virtual const char* getDevicePID(uint32_t index) = 0;
    virtual void release() = 0;

protected:
    virtual ~ITrtcDeviceCollection() = default;
};

// The screens and windows that can be shared. Owned by the caller, who ends it with release().
// The stand-in lists those scripted with tarnTrtcSetScreenSources, none otherwise; names live as
// long as the list.
class TRTC_API ITrtcScreenSourceList {
public:
    virtual uint32_t getCount() = 0;
    virtual TRTCScreenCaptureSourceInfo getSourceInfo(uint32_t index) = 0;
    virtual void release() = 0;

protected:
    virtual ~ITrtcScreenSourceList() = default;
};

// Device lists and choice. Part of the cloud: never ended by its callers.
class TRTC_API ITrtcDeviceManager {
public:
    // The devices of one kind, never null: scripted (TARN_TRTC_DEVICES, tarnTrtcSetDevices) or
    // Qt Multimedia's; empty without a QCoreApplication.
    virtual ITrtcDeviceCollection* getDevicesList(TRTCDeviceType type) = 0;
    // Makes deviceId the current device of that kind; 0, or -1 for an unknown kind.
    virtual int setCurrentDevice(TRTCDeviceType type, const char* deviceId) = 0;

protected:
    virtual ~ITrtcDeviceManager() = default;
};

// Music playback and effects. Part of the cloud: never ended by its callers. Nothing sounds;
// WAV files report their playback on timers.
class TRTC_API ITrtcAudioEffectManager {
public:
    virtual void setMusicObserver(int musicId, ITXMusicPlayObserver* observer) = 0;
    virtual void startPlayMusic(AudioMusicParam musicParam) = 0;
    virtual void stopPlayMusic(int id) = 0;
    virtual void pausePlayMusic(int id) = 0;
    virtual void resumePlayMusic(int id) = 0;
    virtual void seekMusicToPosInMS(int id, int pts) = 0;
    virtual void setAllMusicVolume(int volume) = 0;
    // 0: nothing is decoded.
    virtual long getMusicDurationInMS(const char* path) = 0;

protected:
    virtual ~ITrtcAudioEffectManager() = default;
};

// The cloud. Every call is journalled (TARN_SDK_JOURNAL) with the user signature masked.
class TRTC_API ITRTCCloud {
public:
    // A callback object is kept once however often it is added; removeCallback returns only
    // when no delivery to it runs any more (unless called from within a delivery), and nothing
    // reaches it afterwards.
    virtual void addCallback(ITRTCCloudCallback* callback) = 0;
    virtual void removeCallback(ITRTCCloudCallback* callback) = 0;

    // Answered later: onEnterRoom(elapsed ms > 0) on entry; onError(code) then onEnterRoom(code)
    // on failure, also for bad parameters (ERR_* above); or, when scripted, not at all.
    virtual void enterRoom(const TRTCParams& params, TRTCAppScene scene) = 0;
    // Answered later by onExitRoom(0); an entry not answered yet is not answered any more.
    virtual void exitRoom() = 0;
    virtual void switchRole(TRTCRoleType role) = 0;

    virtual void setCurrentCameraDevice(const char* deviceId) = 0;
    virtual void setCurrentMicDevice(const char* micId) = 0;
    // Never null; caller releases. The chosen device, else the first listed, else empty texts.
    virtual ITrtcDeviceInfo* getCurrentCameraDevice() = 0;
    virtual ITrtcDeviceInfo* getCurrentMicDevice() = 0;
    // Never null; caller releases.
    virtual ITrtcDeviceCollection* getMicDevicesList() = 0;
    virtual ITrtcDeviceManager* getDeviceManager() = 0;
    virtual ITrtcAudioEffectManager* getAudioEffectManager() = 0;

    // Answered later by onCameraDidReady / onMicDidReady when a camera / microphone is listed.
    virtual void startLocalPreview(TXView window) = 0;
    virtual void stopLocalPreview() = 0;
    virtual void startLocalAudio() = 0;
    virtual void stopLocalAudio() = 0;
    virtual void muteLocalVideo(bool mute) = 0;
    virtual void muteLocalAudio(bool mute) = 0;
    virtual void setAudioCaptureVolume(int volume) = 0;
    virtual void setVideoEncoderParam(const TRTCVideoEncParam& params) = 0;
    virtual void setSubStreamEncoderParam(const TRTCVideoEncParam& params) = 0;
    virtual void setBeautyStyle(TRTCBeautyStyle style, uint32_t beauty, uint32_t white, uint32_t ruddiness) = 0;
    virtual void setWaterMark(TRTCVideoStreamType streamType, const char* srcData, TRTCWaterMarkSrcType srcType,
                              uint32_t nWidth, uint32_t nHeight, float xOffset, float yOffset, float fWidthRatio,
                              bool isVisibleWithoutCapture) = 0;
    virtual void enableAudioVolumeEvaluation(uint32_t interval) = 0;
    virtual void startMicDeviceTest(uint32_t interval) = 0;
    virtual void stopMicDeviceTest() = 0;

    // false outside a room (and inside: nothing is sent anywhere).
    virtual bool sendSEIMsg(const uint8_t* data, uint32_t length, int32_t repeatCount) = 0;
    // false outside a room.
    virtual bool sendCustomCmdMsg(uint32_t cmdId, const uint8_t* data, uint32_t dataSize, bool reliable,
                                  bool ordered) = 0;

    virtual void enableCustomVideoCapture(bool enable) = 0;
    virtual void enableCustomVideoCapture(TRTCVideoStreamType streamType, bool enable) = 0;
    virtual void sendCustomVideoData(TRTCVideoFrame* frame) = 0;
    virtual void sendCustomVideoData(TRTCVideoStreamType streamType, TRTCVideoFrame* frame) = 0;

    virtual void startRemoteView(const char* userId, TXView rendView) = 0;
    virtual void stopRemoteView(const char* userId) = 0;
    virtual void startRemoteSubStreamView(const char* userId, TXView rendView) = 0;
    virtual void stopRemoteSubStreamView(const char* userId) = 0;
    virtual void setRemoteViewFillMode(const char* userId, TRTCVideoFillMode mode) = 0;
    virtual void setRemoteViewRotation(const char* userId, TRTCVideoRotation rotation) = 0;
    virtual void muteRemoteAudio(const char* userId, bool mute) = 0;
    virtual void muteAllRemoteAudio(bool mute) = 0;
    virtual void setLocalVideoRenderCallback(TRTCVideoPixelFormat pixelFormat, TRTCVideoBufferType bufferType,
                                             ITRTCVideoRenderCallback* callback) = 0;
    virtual void setRemoteVideoRenderCallback(const char* userId, TRTCVideoPixelFormat pixelFormat,
                                              TRTCVideoBufferType bufferType,
                                              ITRTCVideoRenderCallback* callback) = 0;

    // Never null; caller releases.
    virtual ITrtcScreenSourceList* getScreenCaptureSources(const TRTCSize& thumbSize, const TRTCSize& iconSize) = 0;
    virtual void selectScreenCaptureTarget(const TRTCScreenCaptureSourceInfo& source, const TRTCRect& captureRect,
                                           const TRTCScreenCaptureProperty& property) = 0;
    virtual void startScreenCapture(TXView rendView, TRTCVideoStreamType streamType, TRTCVideoEncParam* encParam) = 0;
    virtual void stopScreenCapture() = 0;
    virtual void addExcludedShareWindow(TXView window) = 0;
    virtual void setSubStreamMixVolume(uint32_t volume) = 0;
    virtual void startSystemAudioLoopback(const char* deviceName) = 0;
    virtual void stopSystemAudioLoopback() = 0;
    virtual void setSystemAudioLoopbackVolume(uint32_t volume) = 0;

    virtual void playBGM(const char* path) = 0;
    virtual void stopBGM() = 0;
    virtual void pauseBGM() = 0;
    virtual void resumeBGM() = 0;
    // 0: nothing is decoded.
    virtual uint32_t getBGMDuration(const char* path) = 0;
    virtual void setBGMPosition(uint32_t pos) = 0;
    virtual void setBGMVolume(uint32_t volume) = 0;

    virtual void setMixTranscodingConfig(TRTCTranscodingConfig* config) = 0;
    virtual void callExperimentalAPI(const char* jsonStr) = 0;
    virtual void startSpeedTest(uint32_t sdkAppId, const char* userId, const char* userSig) = 0;
    virtual void stopSpeedTest() = 0;
    virtual void setLogDirPath(const char* path) = 0;
    virtual void setLogLevel(TRTCLogLevel level) = 0;
    // A constant text.
    virtual const char* getSDKVersion() = 0;

protected:
    virtual ~ITRTCCloud() = default;
};

} // namespace liteav

extern "C" {
// The one cloud, the same on every call and from every thread.
TRTC_API liteav::ITRTCCloud* getTRTCShareInstance();
// Journalled only: the cloud lives for the whole process and keeps working.
TRTC_API void destroyTRTCShareInstance();
}
