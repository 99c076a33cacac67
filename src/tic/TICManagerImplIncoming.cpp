/*
 * Turns the IM service's callbacks into listener notifications. Each static entry point recovers
 * the manager from userData, parses the JSON text and routes it. A batch of new messages is split
 * by conversation type into C2C, group and group-report handlers. Group tips, whether they arrive
 * as a message element or as a standalone tip, all pass through applyTip and become member join or
 * quit events for the classroom group only. Revokes and conversation events are restyled per item
 * for message listeners, and a kick or an expired signature leaves the TRTC room before status
 * listeners hear of it.
 */
#include <string>
#include <vector>

#include "IncomingJson.h"
#include "TICManagerImpl.h"
#include "common/StyledJson.h"

// What the IM service reports: new messages, group tips, revokes, conversation events and the
// state of the login. Every JSON text is read type-checked: a root or an element of the wrong
// kind is skipped, a mistyped member reads as missing.

namespace {

// Keeps the string items of the array in order, dropping non-strings and any item equal to except;
// an empty except drops nothing, so ["a", 5, "b"] with except "b" gives ["a"].
std::vector<std::string> textsOf(const Json::Value& array, const std::string& except = std::string()) {
    std::vector<std::string> texts;
    for (const Json::Value& item : array) {
        if (item.isString() && (except.empty() || item.asString() != except)) {
            texts.push_back(item.asString());
        }
    }
    return texts;
}

// The service's own messages carry no sender; every member's message carries its sender, set by
// the service.
bool fromService(const Json::Value& message) {
    static const char kSender[] = "message_sender";
    // Looks the member up without creating it; a missing, null or empty-string sender counts as
    // the service's, while a sender of any other non-string type counts as a member's.
    const Json::Value* sender = message.find(kSender, kSender + sizeof kSender - 1);
    return sender == nullptr || sender->isNull() || (sender->isString() && sender->asString().empty());
}

// The styled text of a whole message, made once at its first text element: every text element of
// the message hands on the same text, and a message may hold thousands of them.
class MessageText {
public:
    explicit MessageText(const Json::Value& message) : message_(message) {}

    // Styles on the first call only; later calls return the same reference, which stays valid
    // while this object lives.
    const std::string& get() {
        if (!made_) {
            text_ = styledJson(message_);
            made_ = true;
        }
        return text_;
    }

private:
    // Held by reference, so the message must outlive this object, as it does in the handlers where
    // both live within one call.
    const Json::Value& message_;
    std::string text_;
    bool made_ = false;
};

}  // namespace

void TICManagerImpl::onRecvNewMessages(const char* json, void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    Json::Value batch;
    // A null, empty, unparsable or non-array text drops the whole batch with no notification at
    // all, not even the raw onTICRecvMessage.
    if (json == nullptr || *json == '\0' || !parseIncomingJson(json, batch) || !batch.isArray()) {
        return;
    }
    // Read once under the lock, so every message of the batch is compared against the same group
    // id even if a join or quit changes it meanwhile.
    const std::string classroomGroup = self->groupId();
    // The last group message of the batch decides whether the whole batch goes out too.
    bool handled = false;
    for (const Json::Value& message : batch) {
        if (!message.isObject()) {
            continue;
        }
        switch (jsonInt(message, "message_conv_type")) {
        case 1:
            self->handleC2CMessage(message);
            break;
        case 2:
            // Each group message overwrites the flag: a batch of [conference message, ordinary
            // group text] ends false and still goes out raw, while the reverse order suppresses
            // it. C2C and report messages leave the flag alone.
            handled = self->handleGroupMessage(message, classroomGroup);
            break;
        case 3:
            self->handleGroupReport(message, classroomGroup);
            break;
        default:
            break;
        }
    }
    if (!handled) {
        // The original text is sent as it came, not restyled, so listeners also see messages
        // already dispatched element by element above.
        const std::string text(json);
        self->notifyMessage([&](TICMessageListener* listener) { listener->onTICRecvMessage(text); });
    }
}

void TICManagerImpl::handleC2CMessage(const Json::Value& message) {
    const std::string sender = jsonText(message, "message_sender");
    // Styling happens only if a text element appears, so a message holding only custom elements is
    // never styled.
    MessageText messageJson(message);
    for (const Json::Value& element : jsonArray(message, "message_elem_array")) {
        if (!element.isObject()) {
            continue;
        }
        switch (jsonInt(element, "elem_type")) {
        case 0: {
            const std::string text = jsonText(element, "text_elem_content");
            const std::string& whole = messageJson.get();
            // Capturing locals by reference works because notifyMessage calls each listener before
            // returning.
            notifyMessage([&](TICMessageListener* listener) { listener->onTICRecvTextMessage(sender, text, whole); });
            break;
        }
        case 3: {
            const std::string data = jsonText(element, "custom_elem_data");
            notifyMessage([&](TICMessageListener* listener) { listener->onTICRecvCustomMessage(sender, data); });
            break;
        }
        default:
            break;
        }
    }
}

bool TICManagerImpl::handleGroupMessage(const Json::Value& message, const std::string& classroomGroup) {
    // A message of another group returns false, which still counts in the batch's decision.
    if (jsonText(message, "message_conv_id") != classroomGroup) {
        return false;
    }
    const std::string sender = jsonText(message, "message_sender");
    MessageText messageJson(message);
    bool handled = false;
    for (const Json::Value& element : jsonArray(message, "message_elem_array")) {
        if (!element.isObject()) {
            continue;
        }
        switch (jsonInt(element, "elem_type")) {
        case 0: {
            const std::string text = jsonText(element, "text_elem_content");
            const std::string& whole = messageJson.get();
            notifyMessage([&](TICMessageListener* listener) {
                listener->onTICRecvGroupTextMessage(sender, text, whole);
            });
            break;
        }
        case 3: {
            const std::string ext = jsonText(element, "custom_elem_ext");
            // A conference-extension element marks the message handled and is not forwarded; break
            // leaves only the switch, so later elements of the same message still go out.
            if (ext == "TXConferenceExt") {
                handled = true;
                break;
            }
            const std::string data = jsonText(element, "custom_elem_data");
            if (ext == "TXWhiteBoardExt") {
                notifyMessage([&](TICMessageListener* listener) { listener->onTICRecvBoardMessage(sender, data); });
            } else {
                notifyMessage(
                    [&](TICMessageListener* listener) { listener->onTICRecvGroupCustomMessage(sender, data); });
            }
            break;
        }
        case 5:
            // Membership comes from the service alone: a member could put tips in its own message.
            if (fromService(message)) {
                applyTip(element);
            }
            break;
        default:
            break;
        }
    }
    return handled;
}

void TICManagerImpl::handleGroupReport(const Json::Value& message, const std::string& classroomGroup) {
    for (const Json::Value& element : jsonArray(message, "message_elem_array")) {
        // Only an element of type 8 with report type 5 naming the classroom group raises
        // onTICClassroomDestroy, once for each such element.
        if (jsonInt(element, "elem_type") == 8 && jsonInt(element, "group_report_elem_report_type") == 5 &&
            jsonText(element, "group_report_elem_group_id") == classroomGroup) {
            notifyEvent([](TICEventListener* listener) { listener->onTICClassroomDestroy(); });
        }
    }
}

void TICManagerImpl::applyTip(const Json::Value& tip) {
    // Type 1 reports the user array without our own id as joined; type 2 reports the single
    // operator as quit; type 3 reports the whole user array, our own id included, as quit.
    switch (jsonInt(tip, "group_tips_elem_tip_type")) {
    case 1: {
        const std::vector<std::string> joined = textsOf(jsonArray(tip, "group_tips_elem_user_array"), userId());
        notifyEvent([&](TICEventListener* listener) { listener->onTICMemberJoin(joined); });
        break;
    }
    case 2: {
        // The list always holds exactly one entry, even when the operator member is missing or
        // mistyped.
        const std::vector<std::string> left{jsonText(tip, "group_tips_elem_op_user")};
        notifyEvent([&](TICEventListener* listener) { listener->onTICMemberQuit(left); });
        break;
    }
    case 3: {
        const std::vector<std::string> removed = textsOf(jsonArray(tip, "group_tips_elem_user_array"));
        notifyEvent([&](TICEventListener* listener) { listener->onTICMemberQuit(removed); });
        break;
    }
    default:
        break;
    }
}

void TICManagerImpl::onGroupTips(const char* json, void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    Json::Value tip;
    if (!parseIncomingJson(json, tip) || !tip.isObject()) {
        return;
    }
    // Tips of other groups would make their members appear to join the classroom.
    const Json::Value group = tip.get("group_tips_elem_group_id", Json::Value());
    // A missing or non-string group id drops the tip.
    if (!group.isString() || group.asString() != self->groupId()) {
        return;
    }
    self->applyTip(tip);
}

void TICManagerImpl::onMsgRevoke(const char* json, void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    Json::Value locators;
    if (!parseIncomingJson(json, locators) || !locators.isArray()) {
        return;
    }
    for (const Json::Value& locator : locators) {
        if (!locator.isObject()) {
            continue;
        }
        // Rebuilds each locator as a message-shaped object: is_revoked picks status 6 over 2, and
        // the conversation, time, rand, self flag and unique id are copied across, giving one
        // onTICRevokeMessage per locator.
        Json::Value revoked(Json::objectValue);
        revoked["message_conv_id"] = jsonText(locator, "message_locator_conv_id");
        revoked["message_conv_type"] = jsonUInt(locator, "message_locator_conv_type");
        revoked["message_status"] = jsonBool(locator, "message_locator_is_revoked") ? 6 : 2;
        revoked["message_server_time"] = static_cast<Json::UInt64>(jsonUInt64(locator, "message_locator_time"));
        revoked["message_rand"] = static_cast<Json::UInt64>(jsonUInt64(locator, "message_locator_rand"));
        revoked["message_is_from_self"] = jsonBool(locator, "message_locator_is_self");
        revoked["message_unique_id"] = static_cast<Json::UInt64>(jsonUInt64(locator, "message_locator_unique_id"));
        const std::string text = styledJson(revoked);
        self->notifyMessage([&](TICMessageListener* listener) { listener->onTICRevokeMessage(text); });
    }
}

void TICManagerImpl::onConvEvent(int event, const char* json, void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    Json::Value conversations;
    if (!parseIncomingJson(json, conversations) || !conversations.isArray()) {
        return;
    }
    // Events 0, 1 and 2 map to codes 6, 7 and 8; any other event is still forwarded, with code 0.
    const int code = event == 0 ? 6 : event == 1 ? 7 : event == 2 ? 8 : 0;
    for (const Json::Value& conversation : conversations) {
        if (!conversation.isObject()) {
            continue;
        }
        const std::string text = styledJson(conversation);
        self->notifyMessage([&](TICMessageListener* listener) { listener->onTICConvEvent(code, text); });
    }
}

void TICManagerImpl::onKickedOffline(void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    // The room is left only while in it, and before the status listeners run, so they never see
    // the manager still in the room.
    if (self->inTrtcRoom) {
        self->exitTrtcRoom();
    }
    self->notifyStatus([](TICIMStatusListener* listener) { listener->onTICForceOffline(); });
}

void TICManagerImpl::onUserSigExpired(void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    if (self->inTrtcRoom) {
        self->exitTrtcRoom();
    }
    self->notifyStatus([](TICIMStatusListener* listener) { listener->onTICUserSigExpired(); });
}

void TICManagerImpl::onNetworkStatus(int status, int, const char*, void* userData) {
    auto* self = static_cast<TICManagerImpl*>(userData);
    // Statuses 1 and 3 both read "ConnectLost"; the code and description arguments are ignored.
    static const char* const texts[] = {"Connected", "ConnectLost", "Connecting", "ConnectLost"};
    // Out-of-range statuses notify no one, and the check keeps the index inside the four texts.
    if (status < 0 || status > 3) {
        return;
    }
    self->notifyStatus([&](TICIMStatusListener* listener) {
        // The text pointer handed over is valid only during that listener's call.
        const std::string text(texts[status]);
        listener->onTICNetworkStatus(text.c_str());
    });
}
