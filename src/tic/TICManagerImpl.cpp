/*
 * Implements the classroom core on the IM service's C interface and TRTC. Each operation that
 * reports a result creates a heap TICCallbackHolder in request and hands it to the IM call as user
 * data; a static result handler later reports through it and deletes it, while a refused request
 * reports and deletes it at once. Session data (app id, user, group, join options) lives in state_
 * under stateLock and is read by copy. A classroom join first joins the IM group, then, with
 * trtcEnabled, parks its holder in pendingJoin and enters the TRTC room. Each listener list has
 * its own mutex, held while listeners run.
 */
#include "TICManagerImpl.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "IncomingJson.h"
#include "TICCallbackHolder.h"
#include "TICText.h"
#include "common/StyledJson.h"

namespace {

// Period of syncTimer, whose tick calls onSyncTimer; QuitClassroom stops it through stopSyncTimer.
constexpr std::chrono::milliseconds kSyncTimerPeriod(5000);

// Turns a null text into "" before it reaches an IM call or a Json::Value, neither of which is
// given a null pointer here.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Progress lines on standard output, as the classroom core has always printed them.
void printLine(const char* text) { std::printf("%s\n", text); }
// Unlike printLine it adds no newline; Login prints its start and its outcome with it.
void print(const char* text) { std::fputs(text, stdout); }

// Valid only for the user data of requests made through request, which is always a
// TICCallbackHolder.
TICCallbackHolder* holderOf(void* userData) { return static_cast<TICCallbackHolder*>(userData); }

// Element type 0 paired with text_elem_content is the text element placed in a message's element
// array.
Json::Value textElement(const std::string& text) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = 0;
    element["text_elem_content"] = text;
    return element;
}

// Element type 3 paired with custom_elem_data is the custom element; SendBoardMessage adds an ext
// member to it.
Json::Value customElement(const std::string& data) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = 3;
    element["custom_elem_data"] = data;
    return element;
}

}  // namespace

// The tick reaches the object through GetInstance instead of capturing this, which works because
// the singleton is the one TICManagerImpl.
TICManagerImpl::TICManagerImpl()
    : syncTimer([] { static_cast<TICManagerImpl&>(TICManager::GetInstance()).onSyncTimer(); }, kSyncTimerPeriod) {}

// Order matters: the timer stops first so no tick runs during teardown, then every IM and TRTC
// registration is dropped, and last a pending join's holder is deleted without its callback being
// called.
TICManagerImpl::~TICManagerImpl() {
    syncTimer.stop();
    // Nothing of the IM service or TRTC may reach this object once it is gone.
    TIMRemoveRecvNewMsgCallback(&TICManagerImpl::onRecvNewMessages);
    TIMSetKickedOfflineCallback(nullptr, nullptr);
    TIMSetConvEventCallback(nullptr, nullptr);
    TIMSetMsgRevokeCallback(nullptr, nullptr);
    TIMSetUserSigExpiredCallback(nullptr, nullptr);
    TIMSetGroupTipsEventCallback(nullptr, nullptr);
    TIMSetNetworkStatusListenerCallback(nullptr, nullptr);
    GetTRTCCloud()->removeCallback(this);
    destroyTRTCShareInstance();
    delete pendingJoin.exchange(nullptr);
}

// Copies the whole state under the lock, so the caller gets a consistent snapshot that stays valid
// after the lock is released.
TICManagerImpl::State TICManagerImpl::state() const {
    const std::lock_guard<std::mutex> guard(stateLock);
    return state_;
}

std::string TICManagerImpl::groupId() const {
    const std::lock_guard<std::mutex> guard(stateLock);
    return state_.groupId;
}

std::string TICManagerImpl::userId() const {
    const std::lock_guard<std::mutex> guard(stateLock);
    return state_.userId;
}

// The holder exists before the call so its address can be the IM user data. A nonzero code means
// the IM service refused and no completion will come: the holder reports the code with failureText
// (when given) at once, then is deleted here. With failureText null the code is only returned,
// e.g. GetConvList refused with -3 returns -3 and never calls its callback.
template <typename Request>
int TICManagerImpl::request(TICCallback callback, const char* failureText, Request&& call) {
    auto* holder = new TICCallbackHolder(this, std::move(callback));
    const int code = call(holder);
    // Accepted: the holder now belongs to the completion.
    if (code != 0) {
        if (failureText != nullptr) {
            holder->invokeIm(code, failureText);
        }
        delete holder;
    }
    return code;
}

// The app id is stored and every IM callback registered, with this as user data, before TIMInit,
// so no notification after init is missed.
void TICManagerImpl::Init(int sdkAppId, const wchar_t* logDir, TICCallback callback) {
    printLine("TICManagerImpl初始化");
    {
        const std::lock_guard<std::mutex> guard(stateLock);
        state_.sdkAppId = sdkAppId;
    }
    // Removed first, so that a second Init leaves one registration.
    TIMRemoveRecvNewMsgCallback(&TICManagerImpl::onRecvNewMessages);
    TIMAddRecvNewMsgCallback(&TICManagerImpl::onRecvNewMessages, this);
    // Remembered so Uninit removes exactly the function that was registered.
    newMessageCallback = &TICManagerImpl::onRecvNewMessages;
    TIMSetKickedOfflineCallback(&TICManagerImpl::onKickedOffline, this);
    TIMSetConvEventCallback(&TICManagerImpl::onConvEvent, this);
    TIMSetMsgRevokeCallback(&TICManagerImpl::onMsgRevoke, this);
    TIMSetUserSigExpiredCallback(&TICManagerImpl::onUserSigExpired, this);
    TIMSetGroupTipsEventCallback(&TICManagerImpl::onGroupTips, this);
    TIMSetNetworkStatusListenerCallback(&TICManagerImpl::onNetworkStatus, this);

    Json::Value config(Json::objectValue);
    config["set_config_user_config"]["user_config_is_sync_report"] = true;
    config["set_config_user_config"]["user_config_is_is_disable_storage"] = false;
    config["set_config_log_level"] = 4;
    config["set_config_callback_log_level"] = 4;
    config["set_config_is_log_output_console"] = false;
    // Sent with no completion; its result is not checked.
    TIMSetConfig(styledJson(config).c_str(), nullptr, nullptr);

    // The wide log directory becomes UTF-8 text (code page 65001) and serves as both the log and
    // the config folder.
    const std::string folder = WideToMultiByte(WideText(logDir), 65001);
    Json::Value sdkConfig(Json::objectValue);
    sdkConfig["sdk_config_log_file_path"] = folder;
    sdkConfig["sdk_config_config_file_path"] = folder;
    const int code = TIMInit(static_cast<uint64_t>(static_cast<int64_t>(sdkAppId)), styledJson(sdkConfig).c_str());

    // Removing first keeps a repeated Init from registering this twice with TRTC, as with the IM
    // message callback above.
    GetTRTCCloud()->removeCallback(this);
    GetTRTCCloud()->addCallback(this);

    // TIMInit's result is known now, so a stack holder reports synchronously and ends with this
    // scope.
    const TICCallbackHolder holder(this, std::move(callback));
    if (code == 0) {
        holder.invokeIm(0, "IMSDK init succeed");
        printLine("IMSDK初始化成功");
    } else {
        holder.invokeIm(code, "IMSDK init failed");
        printLine("IMSDK 初始化完毕");
    }
}

// Only the message, kicked-offline and user-sig callbacks are removed here; the others stay
// registered until the destructor. Success reports an empty desc.
void TICManagerImpl::Uninit(TICCallback callback) {
    TIMRemoveRecvNewMsgCallback(newMessageCallback);
    TIMSetKickedOfflineCallback(nullptr, nullptr);
    TIMSetUserSigExpiredCallback(nullptr, nullptr);
    const int code = TIMUninit();
    GetTRTCCloud()->removeCallback(this);
    const TICCallbackHolder holder(this, std::move(callback));
    holder.invokeIm(code, code != 0 ? "IMSDK unInit failed" : "");
}

// The credentials are stored before the request, so state_ holds them even when TIMLogin refuses.
void TICManagerImpl::Login(const std::string& userId, const std::string& userSig, const std::string& streamId,
                           TICCallback callback) {
    {
        const std::lock_guard<std::mutex> guard(stateLock);
        state_.userId = userId;
        state_.userSig = userSig;
        state_.streamId = streamId;
    }
    print("IMSDK开始登录");
    // Capturing by reference works because request calls the lambda before it returns, while
    // userId and userSig still live.
    const int code = request(std::move(callback), "IMSDK login failed", [&](TICCallbackHolder* holder) {
        return TIMLogin(userId.c_str(), userSig.c_str(), &TICManagerImpl::onCommonResult, holder);
    });
    // This reflects only whether TIMLogin accepted the request; the login's outcome comes later
    // through onCommonResult.
    print(code != 0 ? "IMSDK登录失败" : "IMSDK登录成功");
}

void TICManagerImpl::Logout(TICCallback callback) {
    request(std::move(callback), "IMSDK logout failed",
            [](TICCallbackHolder* holder) { return TIMLogout(&TICManagerImpl::onCommonResult, holder); });
}

// Group id and name are both the decimal roomId (1234 gives "1234"); classScene 1 picks group type
// 4, any other value 0, with no initial members.
void TICManagerImpl::CreateClassroom(int roomId, int classScene, TICCallback callback) {
    const std::string id = std::to_string(roomId);
    Json::Value group(Json::objectValue);
    group["create_group_param_group_id"] = id;
    group["create_group_param_group_type"] = classScene == 1 ? 4 : 0;
    group["create_group_param_group_name"] = id;
    group["create_group_param_group_member_array"] = Json::Value(Json::arrayValue);
    group["create_group_param_add_option"] = 2;
    printLine("IMSDK开始创建房间");
    // Kept in a local so the text stays alive while TIMGroupCreate reads it inside the lambda.
    const std::string text = styledJson(group);
    request(std::move(callback), "IMSDK create group failed", [&](TICCallbackHolder* holder) {
        return TIMGroupCreate(text.c_str(), &TICManagerImpl::onCommonResult, holder);
    });
}

void TICManagerImpl::DestroyClassroom(int roomId, TICCallback callback) {
    const std::string id = std::to_string(roomId);
    request(std::move(callback), "IMSDK destroy group failed", [&](TICCallbackHolder* holder) {
        return TIMGroupDelete(id.c_str(), &TICManagerImpl::onCommonResult, holder);
    });
}

void TICManagerImpl::JoinClassroom(const TICClassroomOption& option, TICCallback callback) {
    std::string group;
    {
        // Stored before the request: quit and the group operations act on this group even when
        // the join fails.
        const std::lock_guard<std::mutex> guard(stateLock);
        state_.roomId = option.roomId;
        state_.groupId = std::to_string(option.roomId);
        state_.joinOption = JoinOption{option.openCamera, option.cameraId, option.openMic, option.micId,
                                       option.previewWindow, option.scene, option.role};
        group = state_.groupId;
    }
    printLine("IMSDK开始进房");
    // The outcome goes to onJoinGroupResult, which decides whether the TRTC entry follows.
    request(std::move(callback), "IMSDK join group failed", [&](TICCallbackHolder* holder) {
        return TIMGroupJoin(group.c_str(), nullptr, &TICManagerImpl::onJoinGroupResult, holder);
    });
}

// The timer stops and the TRTC room is left before the IM quit is even requested, so both happen
// even when the quit is refused; the bool is ignored.
void TICManagerImpl::QuitClassroom(bool, TICCallback callback) {
    stopSyncTimer();
    exitTrtcRoom();
    const std::string group = groupId();
    request(std::move(callback), "IMSDK quit group failed", [&](TICCallbackHolder* holder) {
        return TIMGroupQuit(group.c_str(), &TICManagerImpl::onQuitGroupResult, holder);
    });
}

// The sender comes from userId() under stateLock; client and server time are both the current
// seconds since the epoch, and the element becomes the single entry of message_elem_array. Text
// messages pass priority 1, custom ones 0.
Json::Value TICManagerImpl::messageObject(const std::string& convId, int convType, int priority,
                                          Json::Value element) const {
    Json::Value message(Json::objectValue);
    message["message_conv_id"] = convId;
    message["message_conv_type"] = convType;
    message["message_priority"] = priority;
    message["message_sender"] = userId();
    message["message_client_time"] = static_cast<Json::Int64>(std::time(nullptr));
    message["message_server_time"] = static_cast<Json::Int64>(std::time(nullptr));
    message["message_elem_array"].append(std::move(element));
    return message;
}

// The caller picks the completion: text sends use onSendMessageResult so the callback also gets
// the sent message's JSON, custom sends use onCommonResult.
void TICManagerImpl::sendMessage(const std::string& convId, int convType, const Json::Value& message,
                                 TIMCommCallback completion, TICCallback callback, const char* failureText) {
    const std::string text = styledJson(message);
    request(std::move(callback), failureText, [&](TICCallbackHolder* holder) {
        return TIMMsgSendNewMsg(convId.c_str(), convType, text.c_str(), completion, holder);
    });
}

void TICManagerImpl::SendTextMessage(const std::string& userId, const std::string& text, TICCallback callback) {
    // In this file conv type 1 is used for one-to-one sends, with the receiving user as conv id,
    // and 2 for group sends.
    sendMessage(userId, 1, messageObject(userId, 1, 1, textElement(text)), &TICManagerImpl::onSendMessageResult,
                std::move(callback), "IMSDK send c2c text message failed");
}

void TICManagerImpl::SendCustomMessage(const std::string& userId, const std::string& data, TICCallback callback) {
    Json::Value message = messageObject(userId, 1, 0, customElement(data));
    message["message_is_online_msg"] = true;
    sendMessage(userId, 1, message, &TICManagerImpl::onCommonResult, std::move(callback),
                "IMSDK send c2c custom message failed");
}

void TICManagerImpl::SendRawC2CMessage(const std::string& userId, const std::string& messageJson,
                                       TICCallback callback) {
    request(std::move(callback), "IMSDK send c2c message failed", [&](TICCallbackHolder* holder) {
        return TIMMsgSendNewMsg(userId.c_str(), 1, messageJson.c_str(), &TICManagerImpl::onCommonResult, holder);
    });
}

void TICManagerImpl::SendGroupTextMessage(const std::string& text, TICCallback callback) {
    // The group is read once, so the conv id and the message's own conv id match even if a join
    // changes the group meanwhile.
    const std::string group = groupId();
    sendMessage(group, 2, messageObject(group, 2, 1, textElement(text)), &TICManagerImpl::onSendMessageResult,
                std::move(callback), "IMSDK send group text message failed");
}

void TICManagerImpl::SendBoardMessage(const std::string& data, TICCallback callback) {
    const std::string group = groupId();
    Json::Value element = customElement(data);
    // This ext is the only thing that sets a board message apart from one built by
    // SendGroupCustomMessage.
    element["custom_elem_ext"] = "TXWhiteBoardExt";
    sendMessage(group, 2, messageObject(group, 2, 0, std::move(element)), &TICManagerImpl::onCommonResult,
                std::move(callback), "IMSDK send group custom message failed");
}

void TICManagerImpl::SendGroupCustomMessage(const std::string& data, TICCallback callback) {
    const std::string group = groupId();
    sendMessage(group, 2, messageObject(group, 2, 0, customElement(data)), &TICManagerImpl::onCommonResult,
                std::move(callback), "IMSDK send group custom message failed");
}

void TICManagerImpl::SendRawGroupMessage(const std::string& messageJson, TICCallback callback) {
    const std::string group = groupId();
    request(std::move(callback), "IMSDK send group text message failed", [&](TICCallbackHolder* holder) {
        return TIMMsgSendNewMsg(group.c_str(), 2, messageJson.c_str(), &TICManagerImpl::onCommonResult, holder);
    });
}

// The one query with a failureText, so a refusal both calls the callback and returns the code; the
// first argument is ignored.
int TICManagerImpl::GetGroupMemberList(int, const char* paramJson, TICCallback callback) {
    return request(std::move(callback), "IMSDK TIMGroupGetMemberInfoList failed", [&](TICCallbackHolder* holder) {
        return TIMGroupGetMemberInfoList(orEmpty(paramJson), &TICManagerImpl::onDataResult, holder);
    });
}

int TICManagerImpl::GetConvList(TICCallback callback) {
    // No failureText: a refusal only returns the code, and the callback is never called.
    return request(std::move(callback), nullptr, [](TICCallbackHolder* holder) {
        return TIMConvGetConvList(&TICManagerImpl::onDataResult, holder);
    });
}

// A null lastMessageJson sends an empty object as the last message. A text that fails
// parseIncomingJson returns -1 before any holder exists, so the callback is never called. count is
// passed through unchecked.
int TICManagerImpl::GetHistoryMsgList(const char* convId, int convType, int count, const char* lastMessageJson,
                                      TICCallback callback) {
    Json::Value params(Json::objectValue);
    if (lastMessageJson == nullptr) {
        params["msg_getmsglist_param_last_msg"] = Json::Value(Json::objectValue);
    } else {
        Json::Value last;
        if (!parseIncomingJson(lastMessageJson, last)) {
            return -1;
        }
        params["msg_getmsglist_param_last_msg"] = last;
    }
    params["msg_getmsglist_param_is_remble"] = true;
    params["msg_getmsglist_param_is_forward"] = false;
    params["msg_getmsglist_param_count"] = count;
    const std::string text = styledJson(params);
    return request(std::move(callback), nullptr, [&](TICCallbackHolder* holder) {
        return TIMMsgGetMsgList(orEmpty(convId), convType, text.c_str(), &TICManagerImpl::onHistoryResult, holder);
    });
}

// Null conv ids become ""; the result reaches the callback through onConvResult.
int TICManagerImpl::CreateConv(const char* convId, int convType, TICCallback callback) {
    return request(std::move(callback), nullptr, [&](TICCallbackHolder* holder) {
        return TIMConvCreate(orEmpty(convId), convType, &TICManagerImpl::onConvResult, holder);
    });
}

int TICManagerImpl::DeleteConv(const char* convId, int convType, TICCallback callback) {
    return request(std::move(callback), nullptr, [&](TICCallbackHolder* holder) {
        return TIMConvDelete(orEmpty(convId), convType, &TICManagerImpl::onConvResult, holder);
    });
}

int TICManagerImpl::RevokeMessage(const char* convId, int convType, const char* messageJson, TICCallback callback) {
    return request(std::move(callback), nullptr, [&](TICCallbackHolder* holder) {
        return TIMMsgRevoke(orEmpty(convId), convType, orEmpty(messageJson), &TICManagerImpl::onConvResult, holder);
    });
}

int TICManagerImpl::ReportMessageReaded(const char* convId, int convType, const char* messageJson,
                                        TICCallback callback) {
    return request(std::move(callback), nullptr, [&](TICCallbackHolder* holder) {
        return TIMMsgReportReaded(orEmpty(convId), convType, orEmpty(messageJson), &TICManagerImpl::onConvResult,
                                  holder);
    });
}

// Does nothing; the arguments are ignored.
void TICManagerImpl::PlayOnlineVideo(int, const char*, bool) {}

void TICManagerImpl::ReservedSlot() {}

// Null is rejected before locking; the find keeps at most one entry per pointer, with a linear
// search.
template <typename Listener>
void TICManagerImpl::addListener(std::mutex& lock, std::vector<Listener*>& listeners, Listener* listener) {
    if (listener == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

// Removes the single matching entry; a null or absent pointer is simply not found.
template <typename Listener>
void TICManagerImpl::removeListener(std::mutex& lock, std::vector<Listener*>& listeners, Listener* listener) {
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) {
        listeners.erase(found);
    }
}

void TICManagerImpl::AddMessageListener(TICMessageListener* listener) {
    addListener(messageLock, messageListeners, listener);
}

void TICManagerImpl::RemoveMessageListener(TICMessageListener* listener) {
    removeListener(messageLock, messageListeners, listener);
}

void TICManagerImpl::AddEventListener(TICEventListener* listener) { addListener(eventLock, eventListeners, listener); }

void TICManagerImpl::RemoveEventListener(TICEventListener* listener) {
    removeListener(eventLock, eventListeners, listener);
}

void TICManagerImpl::AddStatusListener(TICIMStatusListener* listener) {
    addListener(statusLock, statusListeners, listener);
}

void TICManagerImpl::RemoveStatusListener(TICIMStatusListener* listener) {
    removeListener(statusLock, statusListeners, listener);
}

// messageLock is held while each listener runs, so a listener that adds or removes a message
// listener would lock the same std::mutex again on its own thread, which std::mutex does not
// allow.
void TICManagerImpl::notifyMessage(const std::function<void(TICMessageListener*)>& call) {
    const std::lock_guard<std::mutex> guard(messageLock);
    for (TICMessageListener* listener : messageListeners) {
        call(listener);
    }
}

void TICManagerImpl::notifyEvent(const std::function<void(TICEventListener*)>& call) {
    const std::lock_guard<std::mutex> guard(eventLock);
    for (TICEventListener* listener : eventListeners) {
        call(listener);
    }
}

void TICManagerImpl::notifyStatus(const std::function<void(TICIMStatusListener*)>& call) {
    const std::lock_guard<std::mutex> guard(statusLock);
    for (TICIMStatusListener* listener : statusListeners) {
        call(listener);
    }
}

// Passes the IM desc and ignores the JSON; deleting the holder after the call means each accepted
// request reports once.
void TICManagerImpl::onCommonResult(int code, const char* desc, const char*, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    holder->invokeIm(code, desc);
    delete holder;
}

// 10013 is treated as success, as the printed line reports. Other failures report the IM code and
// desc; without trtcEnabled the join ends here through invokeJoined.
void TICManagerImpl::onJoinGroupResult(int code, const char* desc, const char*, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    if (code == 10013) {
        printLine("IMSDK已在房间");
        code = 0;
    }
    if (code != 0) {
        holder->invokeIm(code, desc);
        delete holder;
        return;
    }
    printLine("IMSDK 进群成功");
    TICManagerImpl* self = holder->owner;
    if (!self->trtcEnabled) {
        holder->invokeJoined(0, "Join classroom success");
        delete holder;
        return;
    }
    // Set before the entry request: its outcome may arrive before enterRoom returns. A join
    // still pending is replaced; its callback stays silent.
    delete self->pendingJoin.exchange(holder);
    self->enterTrtcRoom();
}

// Codes 10009 and 10010 are reported as success with an empty desc; any other code passes through
// as it came.
void TICManagerImpl::onQuitGroupResult(int code, const char* desc, const char*, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    if (code == 10009 || code == 10010) {
        code = 0;
        desc = "";
    }
    holder->invokeIm(code, desc);
    delete holder;
}

// On success the callback gets a styled JSON object with "desc" and "msgData" (the sent message's
// JSON), null texts as ""; on failure the raw desc.
void TICManagerImpl::onSendMessageResult(int code, const char* desc, const char* json, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    if (code == 0) {
        Json::Value result(Json::objectValue);
        result["desc"] = orEmpty(desc);
        result["msgData"] = orEmpty(json);
        holder->invokeIm(0, styledJson(result).c_str());
    } else {
        holder->invokeIm(code, desc);
    }
    delete holder;
}

// The result JSON is passed as desc on success and failure alike; the IM desc is dropped.
void TICManagerImpl::onDataResult(int code, const char*, const char* json, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    holder->invokeIm(code, json);
    delete holder;
}

// Success passes the message list JSON, failure the IM desc.
void TICManagerImpl::onHistoryResult(int code, const char* desc, const char* json, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    holder->invokeIm(code, code == 0 ? json : desc);
    delete holder;
}

// The same choice serves conv creation, deletion, revocation and read reports.
void TICManagerImpl::onConvResult(int code, const char* desc, const char* json, void* userData) {
    TICCallbackHolder* holder = holderOf(userData);
    holder->invokeIm(code, code == 0 ? json : desc);
    delete holder;
}
