// The exported listener, channel, sign-in, classroom, message and log-folder functions.

#include <cstdio>
#include <mutex>
#include <cstring>
#include <utility>
#include <vector>

#include <json/value.h>

#include "ImSDK.h"
#include "TIC.h"
#include "TICEventChannel.h"
#include "TICExportSlots.h"
#include "TICListenerAdapters.h"
#include "TICMediaSlots.h"
#include "TICText.h"
#include "TrtcCloud.h"

namespace {

// Taken from the array's own size, 260 bytes, so every buffer copyLogPath fills matches
// LogFilePath::logFileLocation: at most 259 text bytes plus a terminator.
constexpr size_t kLogPathCapacity = sizeof(LogFilePath::logFileLocation);

// One registered adapter per listener kind; every field is read and written only under
// slotsLock(), and a slot stays null until its first Add… call.
struct Slots {
    TICMessageListenerImpl* message = nullptr;
    TICEventListenerImpl* event = nullptr;
    TICIMStatusListenerImpl* status = nullptr;
    ITRTCCloudCallbackImpl* trtc = nullptr;
    // Replaced adapters, kept: an SDK thread may still be inside one.
    std::vector<const void*> retired;
};

// Never destroyed: SDK threads may reach the adapters until the process ends.
Slots& slots() {
    // A function-local static pointer is initialised once even when the first exchange comes from
    // several threads at the same time.
    static Slots* instance = new Slots;
    return *instance;
}

std::mutex& slotsLock() {
    // Allocated and never deleted like the slots, so the lock stays usable for as long as the
    // slots themselves are reachable.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// The options of the last join; only JoinClassroom touches it, under slotsLock().
TICClassroomOption& classroomOption() {
    // A plain static built from TICClassroomOption's defaults; the fields JoinClassroom does not
    // write keep their values from the previous join.
    static TICClassroomOption option;
    return option;
}

// An empty callback gives an empty TICCallback, so the holder's invoke skips it instead of calling
// an empty std::function, which would throw bad_function_call.
TICCallback wrap(TICResultCallback callback) {
    if (!callback) {
        return TICCallback();
    }
    // The module enum is passed on as a plain int, matching the (module, code, desc) form of
    // TICResultCallback.
    return [callback = std::move(callback)](TICModule module, int code, const char* desc) {
        callback(static_cast<int>(module), code, desc);
    };
}

// Puts the new adapter in its slot and answers the one it replaces.
template <typename Adapter>
Adapter* exchange(Adapter* Slots::*slot, Adapter* adapter) {
    // The pointer-to-member lets one function serve all four slots; for example,
    // exchange(&Slots::message, a) reads and replaces slots().message.
    const std::lock_guard<std::mutex> guard(slotsLock());
    Adapter* old = slots().*slot;
    slots().*slot = adapter;
    // On the first registration there is no old adapter: nothing is retired, and the null is
    // returned to the caller as is.
    if (old != nullptr) {
        slots().retired.push_back(old);
    }
    return old;
}

template <typename Adapter>
Adapter* current(Adapter* Slots::*slot) {
    // Returns a snapshot; the slot may move on right after the lock is released, but the adapter
    // returned stays allocated because replaced adapters are kept in retired.
    const std::lock_guard<std::mutex> guard(slotsLock());
    return slots().*slot;
}

// A TRTC adapter replaces the one registered before, so that no event arrives twice.
void registerTrtcAdapter(ITRTCCloudCallbackImpl* adapter) {
    // The slot is updated under the lock first; the TRTC calls below run after it is released.
    ITRTCCloudCallbackImpl* old = exchange(&Slots::trtc, adapter);
    liteav::ITRTCCloud* cloud = getTRTCShareInstance();
    // The old adapter is removed before the new one is added, so TRTC never holds both at once and
    // no event is delivered twice.
    if (old != nullptr) {
        cloud->removeCallback(old);
    }
    cloud->addCallback(adapter);
}

// Copies the text into a buffer of the log folder's size, zero-filled; a text that does not fit
// is cut before the first character that would cross the last byte, never inside a UTF-8
// sequence.
void copyLogPath(char (&buffer)[kLogPathCapacity], const char* text) {
    // A null text is copied as "", which leaves the whole buffer zero-filled.
    const char* source = text != nullptr ? text : "";
    size_t length = std::strlen(source);
    // A text of exactly 260 bytes is cut as well. Example: a 3-byte character at bytes 258 to 260
    // makes source[259] a continuation byte, so length steps back to 258, the lead byte, and 258
    // bytes are copied.
    if (length >= kLogPathCapacity) {
        length = kLogPathCapacity - 1;
        while (length > 0 && (static_cast<unsigned char>(source[length]) & 0xC0) == 0x80) {
            --length;
        }
        std::printf("log folder longer than %zu bytes, cut to %zu bytes\n", kLogPathCapacity - 1, length);
    }
    std::memcpy(buffer, source, length);
    // Since length is at most 259, at least one zero byte always follows the text.
    std::memset(buffer + length, 0, kLogPathCapacity - length);
}

// Completion of ModifyMemberInfo from the IM service: the code, the desc (with null as "") and the
// converted JSON go out as one OnGetMemberInfo event.
void onMemberInfoModified(int code, const char* desc, const char* json, void* /*userData*/) {
    // With no channel set the result is dropped, since ModifyMemberInfo has no TICResultCallback
    // to report it to.
    if (!TICEventChannel::open()) {
        return;
    }
    Json::Value event = TICEventChannel::event("OnGetMemberInfo");
    event["code"] = code;
    event["desc"] = desc != nullptr ? desc : "";
    event["json_params"] = Utf8ToAnsi(json);
    TICEventChannel::send(event);
}

} // namespace

// Reached from other files through TICExportSlots.h; it takes the slots' lock like every other
// slot read.
ITRTCCloudCallbackImpl* currentTrtcAdapter() { return current(&Slots::trtc); }

// A static array, so it is zero-filled until the first StrcpyLogPath and is shared by every
// LogFilePath object.
char LogFilePath::logFileLocation[260];

LogFilePath::LogFilePath() = default;

LogFilePath::~LogFilePath() = default;

// There is no per-object data to copy; all instances share the static array.
LogFilePath& LogFilePath::operator=(const LogFilePath& /*other*/) { return *this; }

// The cut at a character boundary and the zero fill of copyLogPath apply here too.
void LogFilePath::StrcpyLogPath(const char* path) { copyLogPath(logFileLocation, path); }

namespace TIC {

void InitWrapper(void (*jsonEventCallback)(const char* json)) {
    // Replaces any earlier channel; storing null closes it, and from then on TICEventChannel
    // builds and sends nothing.
    TICManager::GetInstance().jsonEventCallback = jsonEventCallback;
}

void AddMessageCallBack(void (*callback)(int, const char*, const wchar_t*, const wchar_t*, const char*)) {
    TICManager::GetInstance().messageCallback = callback;
}

void AddMessageListener(UniversalCallback* callback) {
    // A fresh adapter on every call, never deleted; the one it replaces is unregistered from the
    // core before the new one is added.
    auto* adapter = new TICMessageListenerImpl(callback);
    TICManager& manager = TICManager::GetInstance();
    manager.RemoveMessageListener(exchange(&Slots::message, adapter));
    manager.AddMessageListener(adapter);
}

// The adapter stays in its slot, so a repeated Remove passes the same adapter again, and a later
// Add still moves it to retired.
void RemoveMessageListener() { TICManager::GetInstance().RemoveMessageListener(current(&Slots::message)); }

void AddEventListener(UniversalCallback* callback) {
    auto* adapter = new TICEventListenerImpl(callback);
    TICManager& manager = TICManager::GetInstance();
    manager.RemoveEventListener(exchange(&Slots::event, adapter));
    manager.AddEventListener(adapter);
}

void RemoveEventListener() { TICManager::GetInstance().RemoveEventListener(current(&Slots::event)); }

void AddStatusListener(UniversalCallback* callback) {
    auto* adapter = new TICIMStatusListenerImpl(callback);
    TICManager& manager = TICManager::GetInstance();
    manager.RemoveStatusListener(exchange(&Slots::status, adapter));
    manager.AddStatusListener(adapter);
}

void RemoveStatusListener() { TICManager::GetInstance().RemoveStatusListener(current(&Slots::status)); }

void AddTRTCCloudListener(UniversalCallback* callback) { registerTrtcAdapter(new ITRTCCloudCallbackImpl(callback)); }

// Before any Add or TRTCEnterRoom the slot is null and nothing is removed; the slot itself is left
// unchanged.
void RemoveTRTCCloudListener() {
    ITRTCCloudCallbackImpl* adapter = current(&Slots::trtc);
    if (adapter != nullptr) {
        getTRTCShareInstance()->removeCallback(adapter);
    }
}

void InitTIC(int sdkAppId, const wchar_t* logDir, TICResultCallback callback) {
    // The converted string is held in a local until Init returns, so the pointer passed to Init
    // stays valid for the whole call.
    const std::wstring folder = WideText(logDir);
    TICManager::GetInstance().Init(sdkAppId, folder.c_str(), wrap(std::move(callback)));
}

void UninitTIC(TICResultCallback callback) {
    // Every listener is unregistered and the live frame released before the core's Uninit starts.
    RemoveEventListener();
    RemoveMessageListener();
    RemoveStatusListener();
    RemoveTRTCCloudListener();
    TICMediaSlots::releaseLiveFrame();
    TICManager::GetInstance().Uninit(wrap(std::move(callback)));
}

void Login(const char* userId, const char* userSig, const char* streamId, TICResultCallback callback) {
    // Each text is checked and converted to UTF-8 before it reaches the core.
    TICManager::GetInstance().Login(AnsiTextToUtf8(userId), AnsiTextToUtf8(userSig), AnsiTextToUtf8(streamId),
                                    wrap(std::move(callback)));
}

void Logout(TICResultCallback callback) { TICManager::GetInstance().Logout(wrap(std::move(callback))); }

void CreateClassroom(int roomId, int classScene, TICResultCallback callback) {
    // Only 1 is kept as 1; every other value, for example 2 or -1, becomes 0.
    TICManager::GetInstance().CreateClassroom(roomId, classScene == 1 ? 1 : 0, wrap(std::move(callback)));
}

void DestroyClassroom(int roomId, TICResultCallback callback) {
    TICManager::GetInstance().DestroyClassroom(roomId, wrap(std::move(callback)));
}

void JoinClassroom(int roomId, int scene, bool openMic, bool suppressBoard, TICResultCallback callback) {
    // Copied out under the lock, so the core's JoinClassroom runs with the lock released.
    TICClassroomOption option;
    {
        const std::lock_guard<std::mutex> guard(slotsLock());
        TICClassroomOption& kept = classroomOption();
        kept.roomId = roomId;
        // Each join says itself whether the microphone opens: a join without it must not
        // inherit an earlier join's open microphone.
        kept.openMic = openMic;
        // The role is written only here, and only when the microphone stays closed; a later join
        // with openMic true keeps whatever role was stored before.
        if (!openMic) {
            kept.role = 20;
        }
        // Normalised like classScene in CreateClassroom: 1 stays 1 and any other value becomes 0.
        kept.scene = scene == 1 ? 1 : 0;
        option = kept;
    }
    TICManager& manager = TICManager::GetInstance();
    // Stored before the join starts, and checked by the message adapter on each board message
    // until the next JoinClassroom stores a new value.
    manager.boardMessagesSuppressed = suppressBoard;
    manager.JoinClassroom(option, wrap(std::move(callback)));
}

void QuitClassroom(bool unused, TICResultCallback callback) {
    TICManager::GetInstance().QuitClassroom(unused, wrap(std::move(callback)));
}

// Only sets the manager's flag; no call to TRTC is made here.
void EnableTrtc() { TICManager::GetInstance().trtcEnabled = true; }

void TRTCEnterRoom(int sdkAppId, const char* userId, const char* userSig, int roomId) {
    // An adapter without a UniversalCallback: it replaces the one registered by
    // AddTRTCCloudListener, so only the events that go through the JSON channel reach the caller.
    registerTrtcAdapter(new ITRTCCloudCallbackImpl());
    liteav::TRTCParams params;
    // Negative ids wrap when cast; for example, -1 becomes 4294967295.
    params.sdkAppId = static_cast<uint32_t>(sdkAppId);
    // Copied as raw bytes, without the UTF-8 check that Login applies.
    params.userId = userId != nullptr ? userId : "";
    params.userSig = userSig != nullptr ? userSig : "";
    params.roomId = static_cast<uint32_t>(roomId);
    params.role = liteav::TRTCRoleAnchor;
    getTRTCShareInstance()->enterRoom(params, liteav::TRTCAppSceneLIVE);
}

void SendTextMessage(const char* userId, const wchar_t* text, TICResultCallback callback) {
    // The user id is checked as UTF-8, while the wide text is converted to a multibyte string.
    TICManager::GetInstance().SendTextMessage(AnsiTextToUtf8(userId), WideToMultiByte(WideText(text), 65001),
                                              wrap(std::move(callback)));
}

void SendCustomMessage(const char* userId, const wchar_t* data, TICResultCallback callback) {
    TICManager::GetInstance().SendCustomMessage(AnsiTextToUtf8(userId), WideToMultiByte(WideText(data), 65001),
                                                wrap(std::move(callback)));
}

void SendC2CMessage(const char* userId, const wchar_t* data, TICResultCallback callback) {
    // The same request as SendCustomMessage under another name.
    SendCustomMessage(userId, data, std::move(callback));
}

void SendGroupTextMessage(const wchar_t* text, TICResultCallback callback) {
    TICManager::GetInstance().SendGroupTextMessage(WideToMultiByte(WideText(text), 65001), wrap(std::move(callback)));
}

void SendBoardMessage(const char* data, TICResultCallback callback) {
    TICManager::GetInstance().SendBoardMessage(AnsiTextToUtf8(data), wrap(std::move(callback)));
}

void SendGroupCustomMessage(const char* data, TICResultCallback callback) {
    TICManager::GetInstance().SendGroupCustomMessage(AnsiTextToUtf8(data), wrap(std::move(callback)));
}

// The same request as SendGroupCustomMessage under another name.
void SendGroupMessage(const char* data, TICResultCallback callback) { SendGroupCustomMessage(data, std::move(callback)); }

int GetGroupMemberList(int unused, const char* paramJson, TICResultCallback callback) {
    // paramJson is passed on as is, without the UTF-8 check that the Send… functions apply.
    return TICManager::GetInstance().GetGroupMemberList(unused, paramJson, wrap(std::move(callback)));
}

int GetConvList(TICResultCallback callback) { return TICManager::GetInstance().GetConvList(wrap(std::move(callback))); }

int GetHistoryMsgList(const char* convId, int convType, int count, const char* lastMessageJson,
                      TICResultCallback callback) {
    return TICManager::GetInstance().GetHistoryMsgList(convId, convType, count, lastMessageJson,
                                                       wrap(std::move(callback)));
}

int CreateConv(const char* convId, int convType, TICResultCallback callback) {
    return TICManager::GetInstance().CreateConv(convId, convType, wrap(std::move(callback)));
}

int DeleteConv(const char* convId, int convType, TICResultCallback callback) {
    return TICManager::GetInstance().DeleteConv(convId, convType, wrap(std::move(callback)));
}

int RevokeMessage(const char* convId, int convType, const char* messageJson, TICResultCallback callback) {
    return TICManager::GetInstance().RevokeMessage(convId, convType, messageJson, wrap(std::move(callback)));
}

int ReportMessageReaded(const char* convId, int convType, const char* messageJson, TICResultCallback callback) {
    return TICManager::GetInstance().ReportMessageReaded(convId, convType, messageJson, wrap(std::move(callback)));
}

int ModifyMemberInfo(const char* paramJson) {
    // The JSON is widened from ANSI and then converted to multibyte. The returned int is only the
    // IM service's immediate code; the result arrives later through onMemberInfoModified.
    const std::string param = WideToMultiByte(AnsiToWString(paramJson), 65001);
    return TIMGroupModifyMemberInfo(param.c_str(), &onMemberInfoModified, nullptr);
}

// The IM SDK's own pointer is returned directly, which is why the caller must not free it.
const char* GetSDKVersion() { return TIMGetSDKVersion(); }

void ChangeLogFilePath(const char* folder) {
    // Cut into a local buffer first; the second copy inside StrcpyLogPath can cut nothing more,
    // since the buffer already holds at most 259 bytes.
    char buffer[kLogPathCapacity];
    copyLogPath(buffer, folder);
    LogFilePath::StrcpyLogPath(buffer);
}

} // namespace TIC
