/*
 * Declares the single ITRTCCloud implementation that the C control functions in TrtcControl.cpp
 * reach through instance(). Control calls script how the next enterRoom is answered and which
 * devices and screen sources are listed. They also push prebuilt events into the TrtcDelivery
 * member, which hands them later to the callback objects added with addCallback. Room state lives
 * in the fields after the mutex; delivery, devices, the device manager and music are separate
 * parts. drain waits for the delivery queue to empty, and reset brings everything but the
 * registered callbacks back to the first-use state.
 */
#pragma once

#include "TrtcCloud.h"
#include "TrtcDelivery.h"
#include "TrtcDevices.h"
#include "TrtcMusic.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The one cloud behind getTRTCShareInstance(), with the state the test controls script. Created
// on first use and never destroyed. Any function from any thread: the room state sits under one
// mutex that is never held while calling out or asking Qt for devices.
class TrtcCloudImpl final : public liteav::ITRTCCloud
{
public:
    // Every extern "C" control function goes through this reference, so all the state below is
    // shared by the whole process.
    static TrtcCloudImpl& instance();

    // One scripted answer for an enterRoom, stored in nextEntry by scriptNextEntry.
    struct EntryScript {
        int outcome = 0; // 0 enter, 1 fail, 2 silence
        // Read only for outcome 1; tarnTrtcNextEnterRoom has already turned a code of 0 or more
        // into ERR_ROOM_ENTER_FAIL, so only negative codes arrive unchanged.
        int code = 0;
        // Never negative when it comes through tarnTrtcNextEnterRoom, which returns -1 for a
        // negative delay.
        int delayMs = 0;
    };

    // A screen or window that getScreenCaptureSources lists.
    struct ScreenSource {
        int type = 0; // TRTCScreenCaptureSourceType
        // The window or screen handle the source is reported with.
        liteav::TXView id = 0;
        std::string name;
    };

    // The control calls (TrtcControl.h).
    void scriptNextEntry(const EntryScript& script);
    // Takes a finished event (name, journal object and a closure calling one callback) built by
    // the kInjectables factories; it is delivered later, not in this call.
    void inject(TrtcDelivery::Event event);
    // kind indexes the per-kind state such as chosenDevices, so it must lie below
    // TrtcDevices::kKinds.
    int setDevices(int kind, const char* json);
    int setScreenSources(const char* json);
    // Returns 0 once idle and -1 on time-out, or when called from the delivery thread.
    int drain(int ms);
    void reset();

    // Callback objects added here are the ones injected events and entry answers reach.
    void addCallback(liteav::ITRTCCloudCallback* callback) override;
    void removeCallback(liteav::ITRTCCloudCallback* callback) override;
    void enterRoom(const liteav::TRTCParams& params, liteav::TRTCAppScene scene) override;
    void exitRoom() override;
    void switchRole(liteav::TRTCRoleType role) override;

    void setCurrentCameraDevice(const char* deviceId) override;
    void setCurrentMicDevice(const char* micId) override;
    liteav::ITrtcDeviceInfo* getCurrentCameraDevice() override;
    liteav::ITrtcDeviceInfo* getCurrentMicDevice() override;
    liteav::ITrtcDeviceCollection* getMicDevicesList() override;
    liteav::ITrtcDeviceManager* getDeviceManager() override;
    liteav::ITrtcAudioEffectManager* getAudioEffectManager() override;

    void startLocalPreview(liteav::TXView window) override;
    void stopLocalPreview() override;
    void startLocalAudio() override;
    void stopLocalAudio() override;
    void muteLocalVideo(bool mute) override;
    void muteLocalAudio(bool mute) override;
    void setAudioCaptureVolume(int volume) override;
    void setVideoEncoderParam(const liteav::TRTCVideoEncParam& params) override;
    void setSubStreamEncoderParam(const liteav::TRTCVideoEncParam& params) override;
    void setBeautyStyle(liteav::TRTCBeautyStyle style, uint32_t beauty, uint32_t white, uint32_t ruddiness) override;
    void setWaterMark(liteav::TRTCVideoStreamType streamType, const char* srcData, liteav::TRTCWaterMarkSrcType srcType,
                      uint32_t nWidth, uint32_t nHeight, float xOffset, float yOffset, float fWidthRatio,
                      bool isVisibleWithoutCapture) override;
    void enableAudioVolumeEvaluation(uint32_t interval) override;
    void startMicDeviceTest(uint32_t interval) override;
    void stopMicDeviceTest() override;

    bool sendSEIMsg(const uint8_t* data, uint32_t length, int32_t repeatCount) override;
    bool sendCustomCmdMsg(uint32_t cmdId, const uint8_t* data, uint32_t dataSize, bool reliable,
                          bool ordered) override;

    void enableCustomVideoCapture(bool enable) override;
    void enableCustomVideoCapture(liteav::TRTCVideoStreamType streamType, bool enable) override;
    void sendCustomVideoData(liteav::TRTCVideoFrame* frame) override;
    void sendCustomVideoData(liteav::TRTCVideoStreamType streamType, liteav::TRTCVideoFrame* frame) override;

    void startRemoteView(const char* userId, liteav::TXView rendView) override;
    void stopRemoteView(const char* userId) override;
    void startRemoteSubStreamView(const char* userId, liteav::TXView rendView) override;
    void stopRemoteSubStreamView(const char* userId) override;
    void setRemoteViewFillMode(const char* userId, liteav::TRTCVideoFillMode mode) override;
    void setRemoteViewRotation(const char* userId, liteav::TRTCVideoRotation rotation) override;
    void muteRemoteAudio(const char* userId, bool mute) override;
    void muteAllRemoteAudio(bool mute) override;
    void setLocalVideoRenderCallback(liteav::TRTCVideoPixelFormat pixelFormat, liteav::TRTCVideoBufferType bufferType,
                                     liteav::ITRTCVideoRenderCallback* callback) override;
    void setRemoteVideoRenderCallback(const char* userId, liteav::TRTCVideoPixelFormat pixelFormat,
                                      liteav::TRTCVideoBufferType bufferType,
                                      liteav::ITRTCVideoRenderCallback* callback) override;

    // The returned list is built from screenSources, which setScreenSources fills.
    liteav::ITrtcScreenSourceList* getScreenCaptureSources(const liteav::TRTCSize& thumbSize,
                                                           const liteav::TRTCSize& iconSize) override;
    void selectScreenCaptureTarget(const liteav::TRTCScreenCaptureSourceInfo& source, const liteav::TRTCRect& captureRect,
                                   const liteav::TRTCScreenCaptureProperty& property) override;
    void startScreenCapture(liteav::TXView rendView, liteav::TRTCVideoStreamType streamType,
                            liteav::TRTCVideoEncParam* encParam) override;
    void stopScreenCapture() override;
    void addExcludedShareWindow(liteav::TXView window) override;
    void setSubStreamMixVolume(uint32_t volume) override;
    void startSystemAudioLoopback(const char* deviceName) override;
    void stopSystemAudioLoopback() override;
    void setSystemAudioLoopbackVolume(uint32_t volume) override;

    void playBGM(const char* path) override;
    void stopBGM() override;
    void pauseBGM() override;
    void resumeBGM() override;
    uint32_t getBGMDuration(const char* path) override;
    void setBGMPosition(uint32_t pos) override;
    void setBGMVolume(uint32_t volume) override;

    void setMixTranscodingConfig(liteav::TRTCTranscodingConfig* config) override;
    void callExperimentalAPI(const char* jsonStr) override;
    void startSpeedTest(uint32_t sdkAppId, const char* userId, const char* userSig) override;
    void stopSpeedTest() override;
    void setLogDirPath(const char* path) override;
    void setLogLevel(liteav::TRTCLogLevel level) override;
    const char* getSDKVersion() override;

    // Shared with the device manager.
    liteav::ITrtcDeviceCollection* devicesList(int kind);
    // Returns an int status like the control calls, so the device manager and setDevices-style
    // callers can report failure.
    int setCurrentDevice(int kind, const char* deviceId);

private:
    // Private so that instance() is the only way to obtain the cloud.
    TrtcCloudImpl();
    ~TrtcCloudImpl() override = default;

    TrtcDevice currentDevice(int kind);
    // Reads entered under the mutex; mutex is mutable so this const method can lock it.
    bool inRoom() const;

    // Queue and thread that run each event's closure for every callback object.
    TrtcDelivery delivery;
    // The device lists per kind; its kKinds also sizes chosenDevices.
    TrtcDevices devices;
    // Parts of the cloud, never ended, like the cloud itself.
    liteav::ITrtcDeviceManager* deviceManager;
    // Raw pointers: neither part is deleted, matching the never-destroyed cloud.
    TrtcMusic* music;

    // Guards the fields below it; per the class comment it is released before calling out, so
    // callbacks may re-enter the cloud.
    mutable std::mutex mutex;
    // True between an accepted entry and exitRoom or reset.
    bool entered = false;
    // Counts exits and resets: an entry answer queued before one of them is no longer given.
    std::uint64_t roomGeneration = 0;
    std::optional<EntryScript> nextEntry;
    // One device id per kind, in the same kind order as setDevices.
    std::array<std::string, TrtcDevices::kKinds> chosenDevices;
    // Replaced as a whole by setScreenSources; empty until scripted.
    std::vector<ScreenSource> screenSources;
};
