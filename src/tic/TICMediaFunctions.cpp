// The exported device, media and screen functions: thin calls of the TRTC cloud that the core
// reaches, plus the few slots they keep (device lists, preview window, music paths).

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "TIC.h"
#include "TICListenerAdapters.h"
#include "TICExportSlots.h"
#include "TICMediaSlots.h"
#include "TICText.h"
#include "TrtcCloud.h"
#include "common/DeploymentSettings.h"
#include "common/StyledJson.h"

using namespace liteav;

namespace {

// Maps null to an empty string before text goes to TRTC, JSON or std::string.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

using DeviceList = std::shared_ptr<ITrtcDeviceCollection>;

// The slots of these functions. Their lock is never held while calling TRTC or the core; a
// device list is shared so that a reader keeps it alive while a newer one replaces it.
struct Slots {
    // Guards every field below. It also guards the manager's cameraId and micId, which storeText
    // writes and ToggleCamera reads under it.
    std::mutex lock;
    DeviceList cameras;
    DeviceList microphones;
    // The window that ToggleCamera hands to startLocalPreview. It is 0 until SetHWND or
    // SetVideoParam sets it.
    int previewWindow = 0;
    char* liveFrame = nullptr;  // nothing fills it
    // Created by the first StartPlayMusic and shared by every music id after that.
    TXAudioEffectManagerImpl* musicObserver = nullptr;
    // Keeps each id's converted path alive after StartPlayMusic returns, because the play
    // parameter gets a pointer into it. A new play of the same id replaces the old path.
    std::map<int, std::shared_ptr<const std::string>> musicPaths;
};

Slots& slots() {
    // Never destroyed: SDK threads may use what it holds until the process ends.
    static Slots* instance = new Slots;
    // The first call creates the instance. C++ runs this initialisation once, even when callers
    // arrive at the same time.
    return *instance;
}

TICManager& manager() { return TICManager::GetInstance(); }
// Every TRTC call fetches the cloud through the manager again; nothing here caches it.
ITRTCCloud* cloud() { return manager().GetTRTCCloud(); }

void warn(const char* text) { std::printf("%s\n", text); }

DeviceList keep(ITrtcDeviceCollection* list) {
    // Wraps a TRTC collection so that the last shared owner calls release(). The null check
    // matters because shared_ptr still runs the deleter for a null pointer.
    return DeviceList(list, [](ITrtcDeviceCollection* l) {
        if (l != nullptr) {
            l->release();
        }
    });
}

// Swaps a heap copy of text into *slot under the slots' lock and frees the text it replaces.
void storeText(char*& slot, const char* text) {
    // The copy is made before the lock is taken and the old text is freed after it is left, so the
    // lock covers only the pointer swap.
    char* copy = DuplicateText(orEmpty(text));
    char* old = nullptr;
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        old = slot;
        slot = copy;
    }
    std::free(old);
}

// Names of the list as a styled JSON array; "null\n" when it is empty.
const char* deviceNames(const DeviceList& list) {
    Json::Value names;
    // The loop tests the list first, so a null list gives an empty array. Names are converted from
    // UTF-8 to ANSI, and the result is a fresh copy from DuplicateText.
    for (uint32_t i = 0; list && i < list->getCount(); ++i) {
        names.append(Utf8ToAnsi(list->getDeviceName(i)));
    }
    return DuplicateText(styledJson(names));
}

const char* updateDeviceList(TRTCDeviceType type, DeviceList Slots::*slot) {
    // One path serves both cameras and microphones through the member pointer. Names are built
    // from the local copy, outside the lock.
    const DeviceList list = keep(cloud()->getDeviceManager()->getDevicesList(type));
    DeviceList replaced = list;
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        (slots().*slot).swap(replaced);
    }
    // The replaced list is released once no reader holds it any more.
    return deviceNames(list);
}

// Takes ownership of device and releases it. An id and a name that are both empty give the same
// text as a null device.
const char* currentDevice(ITrtcDeviceInfo* device, bool convertName) {
    Json::Value answer;
    if (device != nullptr) {
        const std::string id = orEmpty(device->getDevicePID());
        const std::string name = orEmpty(device->getDeviceName());
        if (!id.empty() || !name.empty()) {
            answer["Key"] = id;
            // convertName is true only for the camera. The microphone name is returned as TRTC
            // gives it.
            answer["Value"] = convertName ? Utf8ToAnsi(name.c_str()) : name;
        }
        device->release();
    }
    return DuplicateText(styledJson(answer));
}

TRTCVideoEncParam encoderParam(int resolution, uint32_t fps, uint32_t bitrate) {
    TRTCVideoEncParam param;
    param.videoResolution = resolution;
    // Every encoder built here uses landscape mode; only the resolution, fps and bitrate vary.
    param.resMode = TRTCVideoResolutionModeLandscape;
    param.videoFps = fps;
    param.videoBitrate = bitrate;
    return param;
}

int resolutionForWidth(int width) {
    // Any width other than 640, 960 or 1920 gets the default. Example: 1280 gives 112.
    switch (width) {
        case 640:
            return 108;
        case 960:
            return 64;
        case 1920:
            return 114;
        default:
            return 112;
    }
}

void startSystemAudioLoopback() {
    cloud()->startSystemAudioLoopback(nullptr);
    cloud()->setSystemAudioLoopbackVolume(150);
    // These are the same steps, at the same volume of 150, as TICManagerImpl::StartPushVideo.
    manager().systemAudioLoopbackOn = true;
}

void stopSystemAudioLoopbackUnlessCustom() {
    // A loopback turned on through ToggleCustomSystemAudioLoopback keeps running, and
    // systemAudioLoopbackOn stays true.
    if (manager().customSystemAudioLoopbackOn.load()) {
        return;
    }
    cloud()->stopSystemAudioLoopback();
    manager().systemAudioLoopbackOn = false;
}

// A deployment value of the mixing account; 0 with a warning when missing or not a number.
uint32_t mixSetting(const char* key) {
    const std::string text = DeploymentSettings::value("Trtc", key);
    char* end = nullptr;
    // The whole text must parse as base-10 digits. "12a" stops at 'a' and is rejected, and so is
    // an empty value. "1400" gives 1400.
    const unsigned long value = text.empty() ? 0 : std::strtoul(text.c_str(), &end, 10);
    // Values above UINT32_MAX also fall back to 0.
    if (text.empty() || end == nullptr || *end != '\0' || value > UINT32_MAX) {
        std::printf("TIC: [Trtc] %s is not set in the deployment settings, using 0\n", key);
        return 0;
    }
    return static_cast<uint32_t>(value);
}

TRTCMixUser mixUser(const char* userId, const char* roomId, TRTCVideoStreamType stream, int zOrder, long left,
                    long top, long right, long bottom) {
    // Builds one layout entry. The rect is in the coordinates of the 960x720 canvas set in
    // SetMixTranscodingConfig.
    TRTCMixUser user;
    user.userId = userId;
    user.roomId = roomId;
    user.streamType = stream;
    user.zOrder = zOrder;
    user.rect.left = left;
    user.rect.top = top;
    user.rect.right = right;
    user.rect.bottom = bottom;
    return user;
}

}  // namespace

namespace TICMediaSlots {

void releaseLiveFrame() {
    // Takes the pointer out under the lock and deletes it afterwards. A null frame makes delete[]
    // a no-op.
    char* frame = nullptr;
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        std::swap(frame, slots().liveFrame);
    }
    delete[] frame;
}

liteav::ITRTCVideoRenderCallback* trtcAdapter() { return currentTrtcAdapter(); }

}  // namespace TICMediaSlots

void TIC::SetHWND(int window) {
    const std::lock_guard<std::mutex> guard(slots().lock);
    // The window is only stored here. It takes effect at the next ToggleCamera(true).
    slots().previewWindow = window;
}

void TIC::SetVideoParam(int window) {
    SetHWND(window);
    // SetAssistantVideoParam differs only by 15 fps, and it leaves the window alone.
    cloud()->setVideoEncoderParam(encoderParam(60, 60, 400));
}

void TIC::SetAssistantVideoParam() { cloud()->setVideoEncoderParam(encoderParam(60, 15, 400)); }

// Refreshes the cached list that ToggleCamera reads, and returns its names.
const char* TIC::UpdateCameraList() { return updateDeviceList(TRTCDeviceTypeCamera, &Slots::cameras); }

const char* TIC::UpdateMicList() { return updateDeviceList(TRTCDeviceTypeMic, &Slots::microphones); }

const char* TIC::GetMicList() {
    // Unlike UpdateMicList, each entry carries both id and name, and names stay unconverted.
    DeviceList list = keep(cloud()->getMicDevicesList());
    Json::Value answer;
    for (uint32_t i = 0; list && i < list->getCount(); ++i) {
        Json::Value entry(Json::objectValue);
        entry["Key"] = orEmpty(list->getDevicePID(i));
        entry["Value"] = orEmpty(list->getDeviceName(i));
        answer.append(entry);
    }
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        // After the swap, list holds the old cached collection, which is released when list leaves
        // scope unless another copy still holds it.
        slots().microphones.swap(list);
    }
    return DuplicateText(styledJson(answer));
}

const char* TIC::GetCurrentMic() { return currentDevice(cloud()->getCurrentMicDevice(), false); }

const char* TIC::GetCurrentCamera() { return currentDevice(cloud()->getCurrentCameraDevice(), true); }

void TIC::SetCurrentMic(const char* id) { cloud()->setCurrentMicDevice(orEmpty(id)); }

// Only records the id, under the slots' lock. The camera changes at the next ToggleCamera(true).
void TIC::SwitchCamera(const char* id) { storeText(manager().cameraId, id); }

// Only records the id, under the slots' lock; no TRTC call is made.
void TIC::SwitchMic(const char* id) { storeText(manager().micId, id); }

// Returns false only when no camera list has been cached or the cached list is empty; otherwise it
// returns true.
bool TIC::ToggleCamera(bool on) {
    DeviceList cameras;
    int window = 0;
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        // The copied shared_ptr keeps the list alive even if UpdateCameraList replaces it
        // meanwhile.
        cameras = slots().cameras;
        window = slots().previewWindow;
    }
    if (!cameras || cameras->getCount() == 0) {
        return false;
    }
    std::string cameraId;
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        cameraId = orEmpty(manager().cameraId);
    }
    // With no camera chosen, the first device's name becomes the id and is stored, so later calls
    // reuse it.
    if (cameraId.empty()) {
        cameraId = orEmpty(cameras->getDeviceName(0));
        storeText(manager().cameraId, cameraId.c_str());
    }
    // Turning the camera off stops the preview and mutes video, but keeps the stored camera.
    if (!on) {
        cloud()->stopLocalPreview();
        cloud()->muteLocalVideo(true);
        return true;
    }
    // The stored text is converted from ANSI to UTF-8 before TRTC gets it.
    cloud()->getDeviceManager()->setCurrentDevice(TRTCDeviceTypeCamera, AnsiTextToUtf8(cameraId.c_str()).c_str());
    cloud()->startLocalPreview(window);
    cloud()->muteLocalVideo(false);
    return true;
}

bool TIC::ToggleMic(bool on) {
    // Off does not mute: it drops capture volume to 0 and sets system loopback volume to 150. On
    // unmutes and restores capture volume to 100. Both branches return true.
    if (on) {
        cloud()->muteLocalAudio(false);
        cloud()->setAudioCaptureVolume(100);
    } else {
        cloud()->setAudioCaptureVolume(0);
        cloud()->setSystemAudioLoopbackVolume(150);
    }
    return true;
}

void TIC::MuteMic() { cloud()->muteLocalAudio(true); }

void TIC::StartLocalAudio() { cloud()->startLocalAudio(); }

void TIC::StopLocalAudio() { cloud()->stopLocalAudio(); }

void TIC::enableAudioEvaluation(int interval) { cloud()->enableAudioVolumeEvaluation(static_cast<uint32_t>(interval)); }

void TIC::StartMicDeviceTest(int interval) { cloud()->startMicDeviceTest(static_cast<uint32_t>(interval)); }

void TIC::StopMicDeviceTest() { cloud()->stopMicDeviceTest(); }

void TIC::EnableCustomVideoCapture(bool enable) { cloud()->enableCustomVideoCapture(enable); }

void TIC::SetLiveFrame() {
    char* buffer = nullptr;
    {
        const std::lock_guard<std::mutex> guard(slots().lock);
        buffer = slots().liveFrame;
    }
    // A frame without data would hand TRTC a null buffer with a length.
    if (buffer == nullptr) {
        warn("TIC: SetLiveFrame has no live frame to send");
        return;
    }
    TRTCVideoFrame frame;
    // 273792 equals 496 x 368 x 3 / 2, the byte size of an I420 frame of that shape.
    frame.videoFormat = TRTCVideoPixelFormat_I420;
    frame.bufferType = TRTCVideoBufferType_Buffer;
    frame.data = buffer;
    frame.length = 273792;
    frame.width = 496;
    frame.height = 368;
    frame.rotation = TRTCVideoRotation0;
    // No stream type is given here, unlike the sub-stream call in TICManagerImpl::PushVideoFrame.
    cloud()->sendCustomVideoData(&frame);
}

// Push state lives in the manager; these three functions only forward to it.
void TIC::StartPushVideo() { manager().StartPushVideo(); }

void TIC::StopPushVideo() { manager().StopPushVideo(); }

void TIC::PushVideoFrame(char* data, unsigned width, unsigned height, unsigned length, int targetHeight) {
    manager().PushVideoFrame(data, width, height, length, targetHeight);
}

void TIC::SetBeautyStyle(int style, int beauty, int whiteness, int ruddiness) {
    // Any nonzero style selects nature and zero selects smooth. The levels are cast to uint32_t
    // unchecked.
    cloud()->setBeautyStyle(style != 0 ? TRTCBeautyStyleNature : TRTCBeautyStyleSmooth, static_cast<uint32_t>(beauty),
                            static_cast<uint32_t>(whiteness), static_cast<uint32_t>(ruddiness));
}

void TIC::SetWaterMark(const char* imagePath, double widthRatio, double xOffset, double yOffset) {
    // The path is converted from ANSI to UTF-8 and always applied to the big stream.
    const std::string path = AnsiTextToUtf8(imagePath);
    cloud()->setWaterMark(TRTCVideoStreamTypeBig, path.c_str(), TRTCWaterMarkSrcTypeFile, 128, 128,
                          static_cast<float>(xOffset), static_cast<float>(yOffset), static_cast<float>(widthRatio),
                          false);
}

void TIC::StartRemoteView(const char* userId, int window) {
    cloud()->startRemoteView(orEmpty(userId), window);
    // Every remote view start also calls muteAllRemoteAudio(false). The main view fills its
    // window.
    cloud()->muteAllRemoteAudio(false);
    cloud()->setRemoteViewFillMode(orEmpty(userId), TRTCVideoFillMode_Fill);
}

void TIC::StopRemoteView(const char* userId) { cloud()->stopRemoteView(orEmpty(userId)); }

void TIC::StartRemoteSubView(const char* userId, int window) {
    cloud()->startRemoteSubStreamView(orEmpty(userId), window);
    cloud()->muteAllRemoteAudio(false);
}

void TIC::StopRemoteSubView(const char* userId) { cloud()->stopRemoteSubStreamView(orEmpty(userId)); }

void TIC::MuteRemoteAudio(const char* userId, bool mute) { cloud()->muteRemoteAudio(orEmpty(userId), mute); }

void TIC::SwitchLocalVideoRender(bool on) {
    if (on) {
        // On registers the shared adapter for I420 buffers. Off clears it with unknown formats and
        // a null callback.
        cloud()->setLocalVideoRenderCallback(TRTCVideoPixelFormat_I420, TRTCVideoBufferType_Buffer,
                                             TICMediaSlots::trtcAdapter());
    } else {
        cloud()->setLocalVideoRenderCallback(TRTCVideoPixelFormat_Unknown, TRTCVideoBufferType_Unknown, nullptr);
    }
}

void TIC::SwitchRemoteVideoRender(const char* userId, bool on) {
    if (on) {
        cloud()->setRemoteVideoRenderCallback(orEmpty(userId), TRTCVideoPixelFormat_I420, TRTCVideoBufferType_Buffer,
                                              TICMediaSlots::trtcAdapter());
    } else {
        cloud()->setRemoteVideoRenderCallback(orEmpty(userId), TRTCVideoPixelFormat_Unknown,
                                              TRTCVideoBufferType_Unknown, nullptr);
    }
}

void TIC::PlayOnlineVideo(int type, const char* url, bool loop) { manager().PlayOnlineVideo(type, url, loop); }

void TIC::ClearSubStream() {}

void TIC::StartScreenCapture(int window, int frameRate, int bitRate, int width, bool captureMouse,
                             bool captureSystemAudio) {
    // Custom encoding applies only when frame rate, bit rate and width are all nonzero; otherwise
    // the default of 64, 16 fps and 800 is used. Example: width 1920 at 15 fps and 1500 gives 114,
    // 15, 1500.
    const bool custom = frameRate != 0 && bitRate != 0 && width != 0;
    TRTCVideoEncParam param = custom ? encoderParam(resolutionForWidth(width), static_cast<uint32_t>(frameRate),
                                                    static_cast<uint32_t>(bitRate))
                                     : encoderParam(64, 16, 800);
    TRTCScreenCaptureProperty property;
    property.enableCaptureMouse = captureMouse;
    TRTCScreenCaptureSourceInfo source;
    // A nonzero window shares that window without highlight. Zero shares the first listed screen,
    // with highlight.
    if (window != 0) {
        source.type = TRTCScreenCaptureSourceTypeWindow;
        source.sourceId = window;
        property.enableHighLight = false;
    } else {
        TRTCSize thumb;
        // Thumbnails and icons are requested at 16x16 only to enumerate sources.
        thumb.cx = thumb.cy = 16;
        ITrtcScreenSourceList* sources = cloud()->getScreenCaptureSources(thumb, thumb);
        const bool listed = sources != nullptr && sources->getCount() > 0;
        if (listed) {
            source.type = TRTCScreenCaptureSourceTypeScreen;
            source.sourceId = sources->getSourceInfo(0).sourceId;
            property.enableHighLight = true;
        }
        // The list is released before any return, after sourceId has been copied out of it.
        if (sources != nullptr) {
            sources->release();
        }
        // With no screen, nothing starts and screenCapturing keeps its value.
        if (!listed) {
            warn("TIC: StartScreenCapture found no screen to share");
            return;
        }
    }
    // The strategy, encoder and target are all set before startScreenCapture, which gets the same
    // param again.
    cloud()->callExperimentalAPI("{\"api\":\"setWindowCaptureStrategy\",\"params\":{\"strategy\":1}}");
    cloud()->setSubStreamEncoderParam(param);
    cloud()->selectScreenCaptureTarget(source, TRTCRect(), property);
    cloud()->startScreenCapture(0, TRTCVideoStreamTypeSub, &param);
    // Set as soon as the request is made; TRTC's own result is not waited for.
    manager().screenCapturing = true;
    if (captureSystemAudio) {
        startSystemAudioLoopback();
    }
}

void TIC::StartBoardCapture(int x, int y, long width, long height) {
    TRTCVideoEncParam param = encoderParam(64, 16, 800);
    cloud()->setSubStreamEncoderParam(param);
    TRTCScreenCaptureSourceInfo source;
    source.type = TRTCScreenCaptureSourceTypeScreen;
    source.sourceId = 0;
    TRTCRect rect;
    rect.left = x;
    rect.top = y;
    // Example: x 100, y 50, width 800, height 600 gives right 900 and bottom 650 on screen source
    // 0. Loopback always starts afterwards.
    rect.right = x + width;
    rect.bottom = y + height;
    cloud()->selectScreenCaptureTarget(source, rect, TRTCScreenCaptureProperty());
    cloud()->startScreenCapture(0, TRTCVideoStreamTypeSub, &param);
    manager().screenCapturing = true;
    startSystemAudioLoopback();
}

void TIC::SelectScreenCaptureTarget(int window) {
    TRTCScreenCaptureSourceInfo source;
    source.type = TRTCScreenCaptureSourceTypeWindow;
    source.sourceId = window;
    TRTCScreenCaptureProperty property;
    property.enableCaptureMouse = false;
    property.enableHighLight = false;
    cloud()->selectScreenCaptureTarget(source, TRTCRect(), property);
}

void TIC::StopScreenCapture() {
    cloud()->stopScreenCapture();
    // Loopback stops unless a custom one is on. screenCapturing is cleared either way.
    stopSystemAudioLoopbackUnlessCustom();
    manager().screenCapturing = false;
}

bool TIC::GetScreenCaptureStatus() { return manager().screenCapturing.load(); }

bool TIC::GetSystemAudioLoopbackStatus() { return manager().systemAudioLoopbackOn.load(); }

void TIC::ToggleSystemAudioLoopback(bool on) {
    if (on) {
        startSystemAudioLoopback();
    } else {
        stopSystemAudioLoopbackUnlessCustom();
    }
}

void TIC::ToggleCustomSystemAudioLoopback(bool on) {
    // Unlike ToggleSystemAudioLoopback, off here stops loopback unconditionally and clears both
    // flags.
    if (on) {
        startSystemAudioLoopback();
        manager().customSystemAudioLoopbackOn = true;
    } else {
        cloud()->stopSystemAudioLoopback();
        manager().systemAudioLoopbackOn = false;
        manager().customSystemAudioLoopbackOn = false;
    }
}

void TIC::AddExcludedShareWindow(int window) { cloud()->addExcludedShareWindow(window); }

void TIC::SetSubStreamMixVolume(int volume) { cloud()->setSubStreamMixVolume(static_cast<uint32_t>(volume)); }

const char* TIC::GetScreenList() { return "{}"; }

void TIC::StartPlayMusic(int musicId, const wchar_t* path) {
    // The wide path is converted with code page 65001 and then kept in musicPaths.
    auto buffer = std::make_shared<const std::string>(WideToMultiByte(WideText(path), 65001));
    TXAudioEffectManagerImpl* observer = nullptr;
    {
        // The observer and path are stored under the lock; TRTC is called only after the lock is
        // released.
        const std::lock_guard<std::mutex> guard(slots().lock);
        // One observer serves every id: it holds nothing of a playback.
        if (slots().musicObserver == nullptr) {
            slots().musicObserver = new TXAudioEffectManagerImpl;
        }
        observer = slots().musicObserver;
        slots().musicPaths[musicId] = buffer;
    }
    ITrtcAudioEffectManager* effects = cloud()->getAudioEffectManager();
    effects->setMusicObserver(musicId, observer);
    // param points into buffer, which musicPaths keeps alive.
    AudioMusicParam param(musicId, buffer->c_str());
    param.loopCount = 0;
    param.publish = true;
    param.isShortFile = true;
    param.startTimeMS = 0;
    param.endTimeMS = 0;
    effects->startPlayMusic(param);
}

void TIC::StopMusic(int musicId) { cloud()->getAudioEffectManager()->stopPlayMusic(musicId); }

void TIC::PauseMusic(int musicId) { cloud()->getAudioEffectManager()->pausePlayMusic(musicId); }

void TIC::ResumeMusic(int musicId) { cloud()->getAudioEffectManager()->resumePlayMusic(musicId); }

void TIC::SetMusicPosition(int musicId, int positionMs) {
    cloud()->getAudioEffectManager()->seekMusicToPosInMS(musicId, positionMs);
}

void TIC::SetMusicVolume(int volume) { cloud()->getAudioEffectManager()->setAllMusicVolume(volume); }

int TIC::GetMusicDuration(const char* path) {
    // The path goes to TRTC unconverted, unlike GetBGMDuration, which converts from ANSI first.
    return static_cast<int>(cloud()->getAudioEffectManager()->getMusicDurationInMS(orEmpty(path)));
}

void TIC::PlayBGM(const char* path) { cloud()->playBGM(AnsiTextToUtf8(path).c_str()); }

void TIC::StopBGM() { cloud()->stopBGM(); }

void TIC::PauseBGM() { cloud()->pauseBGM(); }

void TIC::ResumeBGM() { cloud()->resumeBGM(); }

int TIC::GetBGMDuration(const char* path) { return static_cast<int>(cloud()->getBGMDuration(AnsiTextToUtf8(path).c_str())); }

void TIC::SetBGMPosition(int position) { cloud()->setBGMPosition(static_cast<uint32_t>(position)); }

void TIC::SetBGMVolume(int volume) { cloud()->setBGMVolume(static_cast<uint32_t>(volume)); }

void TIC::SetMicVolumeOnMixing(int volume) { cloud()->setAudioCaptureVolume(volume); }

void TIC::OpenAGC() { cloud()->callExperimentalAPI("{\"api\":\"enableAudioAGC\",\"params\":{\"enable\":true}}"); }

void TIC::CloseAGC() { cloud()->callExperimentalAPI("{\"api\":\"enableAudioAGC\",\"params\":{\"enable\":0}}"); }

void TIC::EnableAudioNS() {
    cloud()->callExperimentalAPI("{\"api\":\"enableAudioANS\",\"params\":{\"enable\":1,\"level\":100}}");
}

void TIC::CallExperimentalAPI() {
    cloud()->callExperimentalAPI(
        "{\"api\": \"sendJsonCMD\",\"params\" :{\"jsonParam\": {\"cmd\": \"MuteBypassStreamAudioReq\",\"data\" "
        ":{\"uint32_if_aux_mute\":1}} }}");
}

void TIC::SetMixTranscodingConfig(const char* /*unused*/, const char* roomId, const char* streamId, bool withCamera) {
    TRTCTranscodingConfig config;
    config.mode = TRTCTranscodingConfigMode_Template_PresetLayout;
    // The app and biz ids come from the deployment settings and drop to 0 when they are absent.
    config.appId = mixSetting("MixAppId");
    config.bizId = mixSetting("MixBizId");
    config.videoWidth = 960;
    config.videoHeight = 720;
    config.videoBitrate = 0;
    config.videoFramerate = 15;
    config.videoGOP = 2;
    config.backgroundColor = 0xFFFFFF;
    config.audioSampleRate = 48000;
    config.audioBitrate = 64;
    config.audioChannels = 1;
    config.streamId = orEmpty(streamId);
    const char* room = orEmpty(roomId);
    // The screen share fills the whole 960x720 canvas at zOrder 1.
    const TRTCMixUser screen = mixUser("$PLACE_HOLDER_LOCAL_SUB$", room, TRTCVideoStreamTypeSub, 1, 0, 0, 960, 720);
    TRTCMixUser users[2];
    if (withCamera) {
        // The camera sits above the screen, at zOrder 2, in the top-right corner. Left rounds 960
        // x 0.78 = 748.8 to 749, and bottom rounds 720 x 0.22 = 158.4 to 158, giving a 211 x 158
        // box.
        users[0] = mixUser("$PLACE_HOLDER_LOCAL_MAIN$", room, TRTCVideoStreamTypeBig, 2,
                           static_cast<long>(RoundHalfAwayFromZero(960 * 0.78)), 0, 960,
                           static_cast<long>(RoundHalfAwayFromZero(720 * 0.22)));
        users[1] = screen;
        config.mixUsersArraySize = 2;
    } else {
        users[0] = screen;
        config.mixUsersArraySize = 1;
    }
    // This points into the local array, which is valid only until this method returns.
    config.mixUsersArray = users;
    cloud()->setMixTranscodingConfig(&config);
}

void TIC::SendCustomCmdMsg(const char* text) {
    const std::string data = AnsiTextToUtf8(text);
    // The text is converted from ANSI to UTF-8 and sent on command id 1 as reliable and ordered.
    cloud()->sendCustomCmdMsg(1, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                              true, true);
}

void TIC::startSpeedTest(int sdkAppId, const char* userId, const char* userSig) {
    cloud()->startSpeedTest(static_cast<uint32_t>(sdkAppId), orEmpty(userId), orEmpty(userSig));
}

void TIC::stopSpeedTest() { cloud()->stopSpeedTest(); }

void TIC::SetLog(const char* folder) {
    const std::string path = AnsiTextToUtf8(folder);
    struct stat info {};
    // A missing path, or one that is not a directory, gets one mkdir. An empty path skips this
    // step but is still handed to TRTC, and the log level is set to debug on every call.
    if (!path.empty() && (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        // One level, as asked; whether it worked shows in TRTC's own logging.
        ::mkdir(path.c_str(), 0755);
    }
    cloud()->setLogDirPath(path.c_str());
    cloud()->setLogLevel(TRTCLogLevelDebug);
}

const char* TIC::GetTRTCVersion() { return cloud()->getSDKVersion(); }

const char* TIC::GetVodFileInfo(const char* /*unused*/) { return ""; }
