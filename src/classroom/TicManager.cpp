/*
 * Adapts the TIC classroom core to the SdkManager interface and receives the core's IM, status and
 * TRTC events. Outgoing calls forward to TIC functions; list requests wrap their callbacks so that
 * IM result texts are converted to page JSON and answered as (success, text). Incoming events are
 * read, converted and handed to the listener held in one of the slots, which is copied under the
 * shared classroom mutex and called outside it. Member-state custom commands are checked against a
 * configured sender list and an expected shape before they become MemberJoin or MemberQuit
 * classroom events. GetSdkManager hands out the one process-wide manager only while the SDK type
 * set by SetSdkType is TIC.
 */
#include "classroom/TicManager.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <utility>

#include <json/value.h>

#include "Log/log_helper.h"
#include "classroom/JsonRead.h"
#include "common/DeploymentSettings.h"
#include "common/StyledJson.h"

using namespace ClassroomJsonRead;

namespace {

const char* const SdkTypeTic = "TIC";
const char* const MemberStateCommand = "CMD$V1$RECORD_USER_STATE_CHANGE";
const char* const RequestRefused = "请求失败";
const int HistoryPageSize = 20;

// Guards every listener slot and the SDK type. Never destroyed: SDK threads may report at exit.
std::mutex& classroomLock() {
    // Heap-allocated and never deleted, so the reference stays valid during static destruction.
    static std::mutex& lock = *new std::mutex;
    return lock;
}

std::string& sdkType() {
    // Starts as TIC, so GetSdkManager succeeds until SetSdkType chooses another type.
    static std::string& type = *new std::string(SdkTypeTic);
    return type;
}

// Turns a null C string from the core into an empty string instead of constructing std::string
// from null.
std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// Each answer overload does nothing when the callback is empty, so callers need not check it.
void answer(const TICResultCallback& callback, int module, int code, const std::string& desc) {
    if (callback) {
        callback(module, code, desc.c_str());
    }
}

void answer(const SdkResultCallback& callback, bool success, const std::string& textValue) {
    if (callback) {
        callback(success, textValue.c_str());
    }
}

// The event channel hands over a text it allocated for us.
void dropEventText(const char* json) { std::free(const_cast<char*>(json)); }

// The decimal value of the leading digits; 0 when there are none or they exceed an int.
int leadingNumber(const std::string& value) {
    // Held in a long long so that one more digit cannot overflow before the INT_MAX check. For
    // example, "123abc" gives 123, "abc" gives 0, and "2147483648" gives 0.
    long long number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            break;
        }
        number = number * 10 + (c - '0');
        if (number > INT_MAX) {
            return 0;
        }
    }
    return static_cast<int>(number);
}

// Builds a JSON array of the ids in their given order for the MemberJoin and MemberQuit payloads.
std::string styledIds(const std::vector<std::string>& ids) {
    Json::Value array(Json::arrayValue);
    for (const std::string& id : ids) {
        array.append(id);
    }
    return styledJson(array);
}

std::vector<std::string> trustedCommandSenders() {
    std::vector<std::string> senders;
    // The setting is read again on every call, so a change takes effect for the next command.
    const std::string list = DeploymentSettings::value("Classroom", "TrustedCommandSenders");
    size_t start = 0;
    // Uses <= so that the last field, which has no trailing comma, is still taken. For example, "
    // a, b ,,c" gives a, b and c: the blank field between the commas has no non-blank character
    // and is skipped. An empty setting runs the loop once and yields an empty list.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string sender = list.substr(start, end - start);
        const size_t first = sender.find_first_not_of(" \t");
        const size_t last = sender.find_last_not_of(" \t");
        if (first != std::string::npos) {
            senders.push_back(sender.substr(first, last - first + 1));
        }
        // Steps past the comma. After the last field start becomes size()+1 and the loop ends.
        start = end + 1;
    }
    return senders;
}

bool trustedCommandSender(const std::string& sender) {
    const std::vector<std::string> senders = trustedCommandSenders();
    // An empty list accepts every sender; otherwise the sender must match an entry exactly, with
    // case and inner spaces kept.
    return senders.empty() || std::find(senders.begin(), senders.end(), sender) != senders.end();
}

// The result of checking a member-state command. Only a command with wellFormed set is forwarded,
// with name as the event and payload as its JSON.
struct MemberStateEvent {
    bool wellFormed = false;
    std::string name;
    std::string payload;
};

// "out": the styled "outUsers" as sent; "in": the "userId" of each "inUsers" element, itself a
// JSON text. Missing or empty lists give a null payload; anything of another shape is refused.
MemberStateEvent memberStateEvent(const Json::Value& actionData) {
    MemberStateEvent event;
    const Json::Value& type = memberOf(actionData, "type");
    if (!type.isString()) {
        return event;
    }
    if (type.asString() == "out") {
        const Json::Value& outUsers = memberOf(actionData, "outUsers");
        // A list that is present but not an array refuses the whole command; a null list iterates
        // as empty.
        if (!outUsers.isNull() && !outUsers.isArray()) {
            return event;
        }
        for (const Json::Value& id : outUsers) {
            if (!id.isString()) {
                return event;
            }
        }
        event.name = "MemberQuit";
        event.payload = styledJson(outUsers);
    } else if (type.asString() == "in") {
        const Json::Value& inUsers = memberOf(actionData, "inUsers");
        if (!inUsers.isNull() && !inUsers.isArray()) {
            return event;
        }
        Json::Value ids;
        for (const Json::Value& element : inUsers) {
            Json::Value user;
            // Each element must be a string holding a JSON object whose userId is a string; one
            // bad element drops the whole command.
            if (!element.isString() || !parseJson(element.asString(), user) ||
                !memberOf(user, "userId").isString()) {
                return event;
            }
            // Appending to the null ids value turns it into an array on the first id, so an empty
            // inUsers leaves a null payload.
            ids.append(memberOf(user, "userId"));
        }
        event.name = "MemberJoin";
        event.payload = styledJson(ids);
    }
    event.wellFormed = true;
    return event;
}

template <typename Record, typename Time>
void sortNewestFirst(std::vector<Record>& records, Time time) {
    // The times are compared as uint64_t, so a negative time sorts above any positive one. The
    // stable sort keeps equal times in the order the core gave them.
    std::stable_sort(records.begin(), records.end(), [time](const Record& a, const Record& b) {
        return static_cast<uint64_t>(time(a)) > static_cast<uint64_t>(time(b));
    });
}

// The completion of a list request: a refusal or an IM error answers (false, desc); success runs
// onSuccess with the IM text.
template <typename OnSuccess>
TICResultCallback listCompletion(SdkResultCallback callback, OnSuccess onSuccess) {
    // The module number is dropped because SdkResultCallback carries only success and text. On
    // failure, the core's description becomes the answer text.
    return [callback, onSuccess](int, int code, const char* desc) {
        if (code != 0) {
            answer(callback, false, text(desc));
            return;
        }
        onSuccess(callback, text(desc));
    };
}

// A non-zero return from a TIC request answers false with the fixed refusal text; a zero return
// leaves the answer to the completion.
void refuseAtOnce(int result, const SdkResultCallback& callback) {
    if (result != 0) {
        answer(callback, false, RequestRefused);
    }
}

// A sent text answers with the sent message in page form, read from "msgData" of the IM result.
TICResultCallback sentTextCompletion(TICResultCallback callback) {
    // Errors pass through unchanged with their module and code. On success the description is
    // replaced by the page JSON of the sent message.
    return [callback](int module, int code, const char* desc) {
        if (code != 0) {
            answer(callback, module, code, text(desc));
            return;
        }
        Json::Value result;
        // When the IM result does not parse, an empty IM text is converted, but the answer still
        // carries code 0.
        const std::string messageJson = parseJson(text(desc), result) ? textOf(result, "msgData") : std::string();
        answer(callback, module, 0, writePageMessage(readImMessage(messageJson)));
    };
}

} // namespace

SdkManager* GetSdkManager() {
    {
        // The lock is held only for the type check; the static below is created once without it,
        // and function-local static initialisation is thread-safe.
        std::lock_guard<std::mutex> guard(classroomLock());
        if (sdkType() != SdkTypeTic) {
            return nullptr;
        }
    }
    // Built on the first call made while the type is TIC. A later change of type makes this
    // function return null, but the existing manager is not destroyed.
    static TicManager* const manager = new TicManager;
    return manager;
}

void SetSdkType(std::string type) {
    // An empty type is ignored, so the current type stays.
    if (type.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(classroomLock());
    sdkType() = std::move(type);
}

template <typename Listener>
SdkManager* TicManager::store(Listener Listeners::*slot, Listener listener) {
    // Default-constructed outside the lock, then given the old listener by the move inside it.
    Listener previous;
    {
        std::lock_guard<std::mutex> guard(classroomLock());
        previous = std::move(listeners_.*slot);
        listeners_.*slot = std::move(listener);
    }
    // The replaced callable (and what it holds) goes away outside the lock.
    return this;
}

template <typename Listener>
Listener TicManager::copy(Listener Listeners::*slot) const {
    std::lock_guard<std::mutex> guard(classroomLock());
    // Copies the callable under the lock; the caller invokes the copy after the lock is released.
    return listeners_.*slot;
}

// Every add… method replaces the single listener in its slot and returns this manager so calls can
// be chained.
SdkManager* TicManager::addRecvTextMessageListener(TextMessageListener listener) {
    return store(&Listeners::recvText, std::move(listener));
}
SdkManager* TicManager::addRecvGroupTextMessageListener(GroupTextMessageListener listener) {
    return store(&Listeners::recvGroupText, std::move(listener));
}
SdkManager* TicManager::addRecvCustomMessageListener(TextMessageListener listener) {
    return store(&Listeners::recvCustom, std::move(listener));
}
SdkManager* TicManager::addRecvGroupCustomMessageListener(TextMessageListener listener) {
    return store(&Listeners::recvGroupCustom, std::move(listener));
}
SdkManager* TicManager::addRecvBoardMessageListener(TextMessageListener listener) {
    return store(&Listeners::recvBoard, std::move(listener));
}
SdkManager* TicManager::addRevokeListener(TextMessageListener listener) {
    return store(&Listeners::revoke, std::move(listener));
}
SdkManager* TicManager::addConvEventListener(ConvEventListener listener) {
    return store(&Listeners::convEvent, std::move(listener));
}
SdkManager* TicManager::addClassRoomListener(ClassRoomListener listener) {
    return store(&Listeners::classRoom, std::move(listener));
}
SdkManager* TicManager::addUserAudioAvailableListener(UserAudioAvailableListener listener) {
    return store(&Listeners::userAudioAvailable, std::move(listener));
}
SdkManager* TicManager::addNetworkQualityListener(NetworkQualityListener listener) {
    return store(&Listeners::networkQuality, std::move(listener));
}
SdkManager* TicManager::addMicDidReadyListener(MicDidReadyListener listener) {
    return store(&Listeners::micDidReady, std::move(listener));
}
SdkManager* TicManager::addFrameRenderListener(FrameRenderListener listener) {
    return store(&Listeners::frameRender, std::move(listener));
}
SdkManager* TicManager::addUserVideoAvailableListener(UserVideoAvailableListener listener) {
    return store(&Listeners::userVideoAvailable, std::move(listener));
}

void TicManager::init(int sdkAppId, const wchar_t* logFolder, TICResultCallback callback) {
    // Each Add… replaces this manager's earlier adapter, so a repeated init delivers events once.
    TIC::AddEventListener(this);
    TIC::AddMessageListener(this);
    TIC::AddStatusListener(this);
    TIC::AddTRTCCloudListener(this);
    // Registers the releaser that the event channel uses for texts it hands over, before InitTIC
    // runs.
    TIC::InitWrapper(&dropEventText);
    TIC::InitTIC(sdkAppId, logFolder, std::move(callback));
}

void TicManager::login(std::string userId, std::string userSig, std::string roomId, TICResultCallback callback) {
    TIC::Login(userId.c_str(), userSig.c_str(), roomId.c_str(), std::move(callback));
}

void TicManager::joinClassroom(int roomId, int scene, bool openMic, TICResultCallback callback) {
    // The fourth argument is always false here; callers cannot set it.
    TIC::JoinClassroom(roomId, scene, openMic, false, std::move(callback));
}

void TicManager::createClassroom(int roomId, int type, TICResultCallback callback) {
    TIC::CreateClassroom(roomId, type, std::move(callback));
}

void TicManager::quitClassroom(TICResultCallback callback) {
    // Whatever the quit answers, the listeners go and the user logs out; the caller hears the logout.
    TIC::QuitClassroom(false, [callback](int, int, const char*) {
        TIC::RemoveEventListener();
        TIC::RemoveMessageListener();
        TIC::RemoveStatusListener();
        TIC::RemoveStatusListener();
        TIC::RemoveTRTCCloudListener();
        TIC::Logout(callback);
    });
}

void TicManager::sendingGroupCustomMsg(std::string data, TICResultCallback callback) {
    TIC::SendGroupCustomMessage(data.c_str(), std::move(callback));
}

void TicManager::sendingC2CCustomMsg(std::string userId, std::wstring data, TICResultCallback callback) {
    // The user id is sent as narrow text and the data as wide text, each valid only for the
    // duration of the call.
    TIC::SendC2CMessage(userId.c_str(), data.c_str(), std::move(callback));
}

void TicManager::sendingBoardMsg(std::string data, TICResultCallback callback) {
    TIC::SendBoardMessage(data.c_str(), std::move(callback));
}

void TicManager::sendTextMessage(std::string userId, std::wstring textValue, TICResultCallback callback) {
    // The text result is rewritten to page form by sentTextCompletion before it reaches the
    // caller.
    TIC::SendTextMessage(userId.c_str(), textValue.c_str(), sentTextCompletion(std::move(callback)));
}

void TicManager::sendGroupTextMessage(std::wstring textValue, TICResultCallback callback) {
    TIC::SendGroupTextMessage(textValue.c_str(), sentTextCompletion(std::move(callback)));
}

void TicManager::getGroupUserList(std::string groupId, SdkResultCallback callback) {
    // Requests every member without an identifier filter, starting at sequence 0; the flag numbers
    // are passed through as given.
    Json::Value option(Json::objectValue);
    option["group_member_get_info_option_custom_array"] = Json::Value(Json::arrayValue);
    option["group_member_get_info_option_info_flag"] = 255;
    option["group_member_get_info_option_role_flag"] = 0;
    Json::Value request(Json::objectValue);
    request["group_get_members_info_list_param_group_id"] = groupId;
    request["group_get_members_info_list_param_next_seq"] = 0;
    request["group_get_members_info_list_param_identifier_array"] = Json::Value(Json::arrayValue);
    request["group_get_members_info_list_param_option"] = option;

    const TICResultCallback completion =
        listCompletion(callback, [](const SdkResultCallback& answerTo, const std::string& result) {
            std::string members;
            // A member list that cannot be converted answers false with an empty JSON array.
            if (writePageMemberList(result, members)) {
                answer(answerTo, true, members);
            } else {
                answer(answerTo, false, "[]");
            }
        });
    // The group id is passed as the number formed by its leading digits, so "1234" becomes 1234
    // and a non-numeric id becomes 0.
    refuseAtOnce(TIC::GetGroupMemberList(leadingNumber(groupId), styledJson(request).c_str(), completion), callback);
}

void TicManager::getConvList(SdkResultCallback callback) {
    const TICResultCallback completion = [callback](int, int code, const char* desc) {
        LogInfo("GetConvList:Succ");
        if (code != 0) {
            answer(callback, false, text(desc));
            return;
        }
        std::vector<ImConversation> conversations = readImConversationList(text(desc));
        // An empty conversation list answers false with "[]", whereas an empty history answers
        // true.
        if (conversations.empty()) {
            answer(callback, false, "[]");
            return;
        }
        LogInfo("Get Converted ConvList，Count:%d", static_cast<int>(conversations.size()));
        // The most recently active conversation comes first.
        sortNewestFirst(conversations, [](const ImConversation& c) { return c.activeTime; });
        answer(callback, true, writePageConversationList(conversations));
    };
    refuseAtOnce(TIC::GetConvList(completion), callback);
}

void TicManager::getHistoryList(std::string convId, int type, std::string lastMessage, SdkResultCallback callback) {
    // The caller's page message is converted back to IM form to mark where the next page starts.
    // last lives until the call returns, so its pointer stays valid.
    const std::string last = lastMessage.empty() ? std::string() : writeImMessage(readPageMessage(lastMessage));
    const TICResultCallback completion =
        listCompletion(callback, [](const SdkResultCallback& answerTo, const std::string& result) {
            std::vector<ImMessage> messages = readImMessageList(result);
            if (messages.empty()) {
                answer(answerTo, true, "[]");
                return;
            }
            sortNewestFirst(messages, [](const ImMessage& m) { return m.serverTime; });
            answer(answerTo, true, writePageMessageList(messages));
        });
    // Asks for at most 20 messages, and passes null rather than an empty text when there is no
    // starting message.
    refuseAtOnce(TIC::GetHistoryMsgList(convId.c_str(), type, HistoryPageSize,
                                        lastMessage.empty() ? nullptr : last.c_str(), completion),
                 callback);
}

void TicManager::createConv(std::string convId, int type, SdkResultCallback callback) {
    const TICResultCallback completion =
        listCompletion(callback, [](const SdkResultCallback& answerTo, const std::string& result) {
            // The created conversation is answered in page form. A result that cannot be read is
            // still answered as success.
            answer(answerTo, true, writePageConversation(readImConversation(result)));
        });
    refuseAtOnce(TIC::CreateConv(convId.c_str(), type, completion), callback);
}

void TicManager::deleteConv(std::string convId, int type, SdkResultCallback callback) {
    const TICResultCallback completion = listCompletion(
        callback, [](const SdkResultCallback& answerTo, const std::string&) { answer(answerTo, true, ""); });
    refuseAtOnce(TIC::DeleteConv(convId.c_str(), type, completion), callback);
}

void TicManager::reportMessageReaded(std::string convId, int type, std::string messageJson,
                                     SdkResultCallback callback) {
    const TICResultCallback completion = listCompletion(
        callback, [](const SdkResultCallback& answerTo, const std::string& result) { answer(answerTo, true, result); });
    refuseAtOnce(TIC::ReportMessageReaded(convId.c_str(), type, messageJson.c_str(), completion), callback);
}

void TicManager::revokeMessage(std::string messageJson, SdkResultCallback callback) {
    // The conversation id and type come from the message itself, not from separate arguments.
    const ImMessage message = readPageMessage(messageJson);
    const TICResultCallback completion = listCompletion(
        callback, [](const SdkResultCallback& answerTo, const std::string& result) { answer(answerTo, true, result); });
    refuseAtOnce(TIC::RevokeMessage(message.convId.c_str(), message.convType, writeImMessage(message).c_str(),
                                    completion),
                 callback);
}

// Ignores its arguments and always reports false.
bool TicManager::setCustomParam(int32_t, std::string) { return false; }

// Ignores the key and always returns an empty string.
std::string TicManager::getDeviceInfo(std::string) { return std::string(); }

void TicManager::enableTrtc() { TIC::EnableTrtc(); }

void TicManager::startLocalAudio() { TIC::StartLocalAudio(); }

void TicManager::stopLocalAudio() { TIC::StopLocalAudio(); }

namespace {
// Copies the core-allocated text, then frees it with free, so the core must have allocated it with
// malloc.
std::string takeText(const char* owned) {
    std::string copy = text(owned);
    std::free(const_cast<char*>(owned));
    return copy;
}
} // namespace

std::string TicManager::getMicList() { return takeText(TIC::GetMicList()); }

void TicManager::setCurrentMic(std::string id) { TIC::SetCurrentMic(id.c_str()); }

std::string TicManager::getCurrentMic() { return takeText(TIC::GetCurrentMic()); }

void TicManager::setVideoParam(int window) { TIC::SetVideoParam(window); }

bool TicManager::toggleCamera(bool on) { return TIC::ToggleCamera(on); }

// Returns the core's pointer unchanged; unlike the mic texts, it is not copied or freed here.
const char* TicManager::updateCameraList() { return TIC::UpdateCameraList(); }

void TicManager::switchLocalVideoRender(bool on) { TIC::SwitchLocalVideoRender(on); }

void TicManager::switchRemoteVideoRender(const char* userId, bool on) { TIC::SwitchRemoteVideoRender(userId, on); }

void TicManager::playOnlineVideo(int type, const char* url, bool on) { TIC::PlayOnlineVideo(type, url, on); }

void TicManager::startScreenCapture(int window, int frameRate, int bitRate, int width, bool captureMouse,
                                    bool captureSystemAudio) {
    TIC::StartScreenCapture(window, frameRate, bitRate, width, captureMouse, captureSystemAudio);
}

void TicManager::pushVideoFrame(char* data, unsigned width, unsigned height, unsigned length, int targetHeight) {
    TIC::PushVideoFrame(data, width, height, length, targetHeight);
}

void TicManager::startPushVideo() { TIC::StartPushVideo(); }

void TicManager::stopPushVideo() { TIC::StopPushVideo(); }

void TicManager::onTrtcError(int code, const char* message, void*) {
    LogError("TRTC 发生错误 %d %s", code, text(message).c_str());
}

void TicManager::onTrtcWarning(int code, const char* message, void*) {
    LogError("TRTC 发生异常 %d %s", code, text(message).c_str());
}

void TicManager::onMemberJoin(const std::vector<std::string>& userIds) {
    // An empty id list produces no event.
    if (userIds.empty()) {
        return;
    }
    if (const ClassRoomListener listener = copy(&Listeners::classRoom)) {
        listener("MemberJoin", styledIds(userIds));
    }
}

void TicManager::onMemberQuit(const std::vector<std::string>& userIds) {
    if (userIds.empty()) {
        return;
    }
    if (const ClassRoomListener listener = copy(&Listeners::classRoom)) {
        listener("MemberQuit", styledIds(userIds));
    }
}

void TicManager::onForceOffline() {
    if (const ClassRoomListener listener = copy(&Listeners::classRoom)) {
        listener("ForceOffline", "");
    }
}

void TicManager::onUserSigExpired() {
    if (const ClassRoomListener listener = copy(&Listeners::classRoom)) {
        listener("UserSigExpired", "");
    }
}

void TicManager::onNetworkStatus(const char* status) {
    if (const ClassRoomListener listener = copy(&Listeners::classRoom)) {
        // The status text itself is the event name, with an empty payload.
        listener(text(status), "");
    }
}

TicManager::PageMessage TicManager::pageMessageOf(const std::string& messageJson) {
    // The lock serialises the cache, so concurrent text events never see a half-updated pair.
    std::lock_guard<std::mutex> guard(lastMessageLock_);
    // An empty text is converted every time, so the cache is never keyed on it. For example, three
    // text elements of one message give three calls but only one conversion.
    if (messageJson.empty() || messageJson != lastMessageJson_) {
        const ImMessage message = readImMessage(messageJson);
        lastPageMessage_ = PageMessage{message.seq, writePageMessage(message)};
        lastMessageJson_ = messageJson;
    }
    return lastPageMessage_;
}

void TicManager::onRecvTextMessage(const std::string& fromUserId, const std::string&,
                                   const std::string& messageJson) {
    if (const TextMessageListener listener = copy(&Listeners::recvText)) {
        listener(fromUserId, pageMessageOf(messageJson).json);
    }
}

void TicManager::onRecvCustomMessage(const std::string& fromUserId, const std::string& data) {
    Json::Value root;
    // Data that does not parse as JSON is dropped and not even passed to the custom listener.
    if (!parseJson(data, root)) {
        return;
    }
    const Json::Value& actionData = memberOf(root, "actionData");
    // Only an actionData.ext equal to the member-state command takes the checked path; every other
    // custom message goes to recvCustom raw.
    if (textOf(actionData, "ext") != MemberStateCommand) {
        if (const TextMessageListener listener = copy(&Listeners::recvCustom)) {
            listener(fromUserId, data);
        }
        return;
    }
    // Any IM user can send this command: only the configured senders may report joins and quits.
    if (!trustedCommandSender(fromUserId)) {
        LogWarning("Member-state command dropped: sender %s is not trusted", fromUserId.c_str());
        return;
    }
    // The sender is checked before the shape, so a command from an unlisted sender is not parsed
    // further.
    const MemberStateEvent event = memberStateEvent(actionData);
    if (!event.wellFormed) {
        LogWarning("Member-state command dropped: malformed, from %s", fromUserId.c_str());
        return;
    }
    LogInfo("Member-state command accepted from %s: %s", fromUserId.c_str(), event.name.c_str());
    if (const ClassRoomListener listener = copy(&Listeners::classRoom)) {
        listener(event.name, event.payload);
    }
}

void TicManager::onRecvGroupTextMessage(const std::string& fromUserId, const std::string&,
                                        const std::string& messageJson) {
    // The conversion runs only when a listener exists, and the seq is passed as decimal text.
    if (const GroupTextMessageListener listener = copy(&Listeners::recvGroupText)) {
        const PageMessage message = pageMessageOf(messageJson);
        listener(std::to_string(message.seq), fromUserId, message.json);
    }
}

void TicManager::onRecvGroupCustomMessage(const std::string& fromUserId, const std::string& data) {
    if (const TextMessageListener listener = copy(&Listeners::recvGroupCustom)) {
        listener(fromUserId, data);
    }
}

void TicManager::onRecvBoardMessage(const std::string& fromUserId, const std::string& data) {
    if (const TextMessageListener listener = copy(&Listeners::recvBoard)) {
        listener(fromUserId, data);
    }
}

void TicManager::onRevokeMessage(const std::string& messageJson) {
    if (const TextMessageListener listener = copy(&Listeners::revoke)) {
        // Revoke events carry no sender, so the first argument is empty.
        listener("", writePageMessage(readImMessage(messageJson)));
    }
}

void TicManager::onConvEvent(int type, const std::string& convJson) {
    // Core conversation event types 6, 7 and 8 become page types 0, 1 and 2; any other type is
    // logged and dropped.
    int pageType = -1;
    switch (type) {
    case 6:
        LogInfo("Conv Create：%s", convJson.c_str());
        pageType = 0;
        break;
    case 7:
        LogInfo("Conv Delete： %s", convJson.c_str());
        pageType = 1;
        break;
    case 8:
        LogInfo("Conv Update：%s", convJson.c_str());
        pageType = 2;
        break;
    default:
        LogInfo("Conv Updata Unknown Conv Type %d %s", type, convJson.c_str());
        return;
    }
    if (const ConvEventListener listener = copy(&Listeners::convEvent)) {
        listener(pageType, writePageConversation(readImConversation(convJson)));
    }
}

void TicManager::onUserAudioAvailable(const char* userId, bool available) {
    if (const UserAudioAvailableListener listener = copy(&Listeners::userAudioAvailable)) {
        listener(text(userId), available);
    }
}

void TicManager::onNetworkQuality(const char* json) {
    if (const NetworkQualityListener listener = copy(&Listeners::networkQuality)) {
        listener(text(json));
    }
}

void TicManager::onMicDidReady() {
    if (const MicDidReadyListener listener = copy(&Listeners::micDidReady)) {
        listener();
    }
}

void TicManager::onRenderVideoFrame(const char* userId, int streamType, char* data, uint32_t length, uint32_t width,
                                    uint32_t height, uint64_t timestamp) {
    if (const FrameRenderListener listener = copy(&Listeners::frameRender)) {
        // The frame points at the core's buffer rather than holding a copy of it.
        RTCVideoFrame frame;
        frame.data = data;
        frame.length = length;
        frame.width = width;
        frame.height = height;
        frame.timestamp = timestamp;
        frame.streamType = streamType;
        listener(userId, frame);
    }
}

void TicManager::onUserVideoAvailable(const char* userId, bool isMain, bool available) {
    if (const UserVideoAvailableListener listener = copy(&Listeners::userVideoAvailable)) {
        // The user id pointer is forwarded as given, without the null-to-empty conversion used for
        // audio events.
        listener(userId, isMain, available);
    }
}
