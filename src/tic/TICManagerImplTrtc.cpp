/*
 * Runs the classroom's TRTC room from the manager's shared state. Entering builds the room
 * parameters from one copy of state() and opens the camera and microphone that the join option
 * asks for; exiting reads the option again and undoes those steps. TRTC calls back into the
 * manager: room-entry errors or the enter-room result settle the pending join once through an
 * atomic exchange, and availability and device events go to listeners through notifyEvent. A timer
 * sends SEI messages while an anchor is live. Custom BGRA frames go out on the sub stream only
 * between StartPushVideo and StopPushVideo, and only while in the room.
 */
#include <cstdint>
#include <cstdio>

#include "TICCallbackHolder.h"
#include "TICManagerImpl.h"

// The TRTC room of the classroom, the SEI timer and the custom video push.

namespace {

// Turns a null C string from TRTC into an empty one, so std::string construction never receives
// null.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

void printLine(const char* text) { std::printf("%s\n", text); }

// Codes from -3320 through -3301 inclusive count as room-entry failures. onError reports only
// these to the pending join and drops every other code.
bool isRoomEntryError(int code) { return code >= -3320 && code <= -3301; }

// The second stream's encoder for a frame shape and a target height.
liteav::TRTCVideoEncParam subStreamEncoder(double ratio, int targetHeight) {
    // A TRTC resolution value and bitrate pair, copied unchanged into the encoder.
    struct Setting {
        int resolution;
        uint32_t bitrate;
    };
    // One supported target height, with three settings chosen by width divided by height.
    struct Row {
        int targetHeight;
        Setting upToSquare;   // ratio <= 1
        Setting upToFourThirds; // 1 < ratio <= 4/3
        Setting wider;
    };
    // Only heights 360, 480 and 720 are listed, and the loop below matches them by exact equality.
    static const Row rows[] = {
        {360, {7, 500}, {60, 600}, {108, 900}},
        {480, {7, 500}, {62, 900}, {110, 900}},
        {720, {7, 500}, {64, 1500}, {112, 1800}},
    };
    // Any other target height keeps this default whatever the ratio. Example: a 1280x720 frame has
    // ratio 1.78, which is above 4/3. At target 720 it takes the wider setting {112, 1800}; at
    // target 540 it stays at {108, 550}.
    Setting setting{108, 550};
    for (const Row& row : rows) {
        if (row.targetHeight == targetHeight) {
            // Both bounds are inclusive. A 1024x768 frame gives exactly 4.0 / 3.0 as a double, so
            // it takes upToFourThirds.
            setting = ratio <= 1.0 ? row.upToSquare : ratio <= 4.0 / 3.0 ? row.upToFourThirds : row.wider;
        }
    }
    liteav::TRTCVideoEncParam encoder;
    encoder.videoResolution = setting.resolution;
    encoder.resMode = liteav::TRTCVideoResolutionModeLandscape;
    // The frame rate is 20 for every row and for the default.
    encoder.videoFps = 20;
    encoder.videoBitrate = setting.bitrate;
    return encoder;
}

}  // namespace

liteav::ITRTCCloud* TICManagerImpl::GetTRTCCloud() { return getTRTCShareInstance(); }

void TICManagerImpl::enterTrtcRoom() {
    printLine("TRTC 开始进房");
    // This is a local copy. params points into its strings, which live only until this method
    // returns.
    const State current = state();
    const JoinOption& option = current.joinOption;
    liteav::TRTCParams params;
    // The ids are narrowed to uint32_t; a negative value wraps.
    params.sdkAppId = static_cast<uint32_t>(current.sdkAppId);
    params.userId = current.userId.c_str();
    params.userSig = current.userSig.c_str();
    params.roomId = static_cast<uint32_t>(current.roomId);
    params.role = static_cast<liteav::TRTCRoleType>(option.role);
    // An empty streamId leaves the TRTC defaults. A set one names both the stream and the record
    // id.
    if (!current.streamId.empty()) {
        params.streamId = current.streamId.c_str();
        params.userDefineRecordId = current.streamId.c_str();
    }
    liteav::ITRTCCloud* cloud = GetTRTCCloud();
    // The entry outcome arrives later in onEnterRoom or onError. Preview and audio below start
    // straight after the request, without waiting for it.
    cloud->enterRoom(params, static_cast<liteav::TRTCAppScene>(option.scene));
    if (option.openCamera) {
        // An empty camera id keeps the device that TRTC already has as current.
        if (!option.cameraId.empty()) {
            cloud->setCurrentCameraDevice(option.cameraId.c_str());
        }
        cloud->startLocalPreview(option.previewWindow);
    }
    if (option.openMic) {
        if (!option.micId.empty()) {
            cloud->setCurrentMicDevice(option.micId.c_str());
        }
        cloud->startLocalAudio();
    }
}

void TICManagerImpl::exitTrtcRoom() {
    // Stops only what the current join option says was started. inTrtcRoom is cleared later in
    // onExitRoom, not here.
    const JoinOption option = state().joinOption;
    liteav::ITRTCCloud* cloud = GetTRTCCloud();
    if (option.openCamera) {
        cloud->stopLocalPreview();
    }
    if (option.openMic) {
        cloud->stopLocalAudio();
    }
    cloud->exitRoom();
}

void TICManagerImpl::SwitchRole(int role) {
    GetTRTCCloud()->switchRole(static_cast<liteav::TRTCRoleType>(role));
    // The SEI timer follows the role: becoming anchor starts it and any other role stops it. Here
    // the scene is not checked.
    if (role == liteav::TRTCRoleAnchor) {
        startSyncTimer();
    } else {
        stopSyncTimer();
    }
    // The stored role is written last, under stateLock, so later state() snapshots carry it into
    // exitTrtcRoom and onEnterRoom.
    const std::lock_guard<std::mutex> guard(stateLock);
    state_.joinOption.role = role;
}

void TICManagerImpl::startSyncTimer() { syncTimer.start(); }

void TICManagerImpl::stopSyncTimer() { syncTimer.stop(); }

bool TICManagerImpl::isSyncTimerRunning() const { return syncTimer.isRunning(); }

void TICManagerImpl::setSyncTimerPeriod(std::chrono::milliseconds period) { syncTimer.setPeriod(period); }

bool TICManagerImpl::isInTrtcRoom() const { return inTrtcRoom; }

void TICManagerImpl::onSyncTimer() {
    static const char payload[] = "null";
    // Each tick sends the 4 payload bytes, without the terminating zero, with a repeat count of 1.
    GetTRTCCloud()->sendSEIMsg(reinterpret_cast<const uint8_t*>(payload), 4, 1);
}

// Whichever outcome takes the pending join first reports it; the other finds nothing.
void TICManagerImpl::finishPendingJoin(TICModule module, int code, const char* desc) {
    // The exchange gives the holder to exactly one caller, which then owns and deletes it. A later
    // call, such as onError after onEnterRoom has already reported, gets null and does nothing.
    TICCallbackHolder* holder = pendingJoin.exchange(nullptr);
    if (holder == nullptr) {
        return;
    }
    // A classroom outcome goes to the joined callback; any other module goes to the TRTC callback.
    if (module == TICModuleClassroom) {
        holder->invokeJoined(code, desc);
    } else {
        holder->invokeTrtc(code, desc);
    }
    delete holder;
}

void TICManagerImpl::onError(liteav::TXLiteAVError code, const char* message, void*) {
    if (isRoomEntryError(code)) {
        finishPendingJoin(TICModuleTrtc, code, orEmpty(message));
    }
}

void TICManagerImpl::onWarning(liteav::TXLiteAVWarning, const char*, void*) {}

void TICManagerImpl::onEnterRoom(int result) {
    // A negative result is a failed entry and settles the pending join through the TRTC callback.
    if (result < 0) {
        finishPendingJoin(TICModuleTrtc, result, "TRTC enter room failed");
        return;
    }
    printLine("TRTC 进房成功");
    // The flag is set before the join is reported, so a callback that asks isInTrtcRoom sees true.
    inTrtcRoom = true;
    finishPendingJoin(TICModuleClassroom, 0, "Join classroom success");
    const JoinOption option = state().joinOption;
    // The SEI timer starts only for an anchor in the live scene.
    if (option.scene == liteav::TRTCAppSceneLIVE && option.role == liteav::TRTCRoleAnchor) {
        startSyncTimer();
    }
}

// From here on, PushVideoFrame drops every frame.
void TICManagerImpl::onExitRoom(int) { inTrtcRoom = false; }

void TICManagerImpl::onUserVideoAvailable(const char* userId, bool available) {
    notifyEvent([&](TICEventListener* listener) {
        // A null userId reaches listeners as an empty string.
        listener->onTICUserVideoAvailable(std::string(orEmpty(userId)), available);
    });
}

void TICManagerImpl::onUserSubStreamAvailable(const char* userId, bool available) {
    notifyEvent([&](TICEventListener* listener) {
        listener->onTICUserSubStreamAvailable(std::string(orEmpty(userId)), available);
    });
}

void TICManagerImpl::onUserAudioAvailable(const char* userId, bool available) {
    notifyEvent([&](TICEventListener* listener) {
        listener->onTICUserAudioAvailable(std::string(orEmpty(userId)), available);
    });
}

void TICManagerImpl::onDeviceChange(const char* deviceId, liteav::TRTCDeviceType type, liteav::TRTCDeviceState state) {
    notifyEvent([&](TICEventListener* listener) {
        listener->onTICDevice(std::string(orEmpty(deviceId)), static_cast<int>(type), static_cast<int>(state));
    });
}

void TICManagerImpl::onRecvSEIMsg(const char*, const uint8_t*, uint32_t) {}

void TICManagerImpl::onUserExit(const char* userId, int) {
    // A departing user is reported as losing audio, video and sub stream, in that order.
    onUserAudioAvailable(userId, false);
    onUserVideoAvailable(userId, false);
    onUserSubStreamAvailable(userId, false);
}

void TICManagerImpl::StartPushVideo() {
    liteav::ITRTCCloud* cloud = GetTRTCCloud();
    // Clearing pushEncoderSet makes the next frame set the sub-stream encoder, whatever its shape.
    // System audio loopback starts at volume 150 at the same time.
    cloud->enableCustomVideoCapture(liteav::TRTCVideoStreamTypeSub, true);
    pushEncoderSet = false;
    pushingVideo = true;
    cloud->startSystemAudioLoopback(nullptr);
    cloud->setSystemAudioLoopbackVolume(150);
    systemAudioLoopbackOn = true;
}

void TICManagerImpl::StopPushVideo() {
    liteav::ITRTCCloud* cloud = GetTRTCCloud();
    cloud->enableCustomVideoCapture(liteav::TRTCVideoStreamTypeSub, false);
    pushingVideo = false;
    // Loopback keeps running while customSystemAudioLoopbackOn is set, so a custom loopback
    // outlives the video push.
    if (!customSystemAudioLoopbackOn) {
        cloud->stopSystemAudioLoopback();
        systemAudioLoopbackOn = false;
    }
}

void TICManagerImpl::PushVideoFrame(char* data, unsigned width, unsigned height, unsigned length,
                                    int targetHeight) {
    // Frames that arrive outside the room or outside a push are dropped without notice.
    if (!inTrtcRoom || !pushingVideo) {
        return;
    }
    // A frame that cannot hold width x height BGRA pixels would be read past its end.
    if (data == nullptr || width == 0 || height == 0 ||
        static_cast<uint64_t>(length) < static_cast<uint64_t>(width) * height * 4) {
        return;
    }
    // Both sides are nonzero at this point. Example: 1920x1080 gives 1.78.
    const double ratio = static_cast<double>(width) / height;
    // The encoder is reset on the first frame after StartPushVideo, when the exchange returns
    // false. It is also reset when the ratio or target height, compared as float, differs from the
    // last frame. Example: 1280x720 followed by 1920x1080 gives the same 16/9 ratio, so only the
    // first of the two sets the encoder.
    if (!pushEncoderSet.exchange(true) || static_cast<float>(ratio) != lastAspectRatio ||
        static_cast<float>(targetHeight) != lastTargetHeight) {
        GetTRTCCloud()->setSubStreamEncoderParam(subStreamEncoder(ratio, targetHeight));
        lastAspectRatio = static_cast<float>(ratio);
        lastTargetHeight = static_cast<float>(targetHeight);
    }
    liteav::TRTCVideoFrame frame;
    frame.videoFormat = liteav::TRTCVideoPixelFormat_BGRA32;
    frame.bufferType = liteav::TRTCVideoBufferType_Buffer;
    frame.data = data;
    // The caller's length is passed as given, even when it is larger than width x height x 4.
    frame.length = length;
    frame.width = width;
    frame.height = height;
    GetTRTCCloud()->sendCustomVideoData(liteav::TRTCVideoStreamTypeSub, &frame);
}
