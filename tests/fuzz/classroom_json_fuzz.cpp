// JSON the IM side hands the classroom (messages, message and conversation lists, member
// lists, custom commands) and the page JSON it hands back: the conversions themselves and the
// classroom manager's events that carry them.
//
// Properties: every text written is the styled layout of its own value; a message written in
// either vocabulary reads back as the same record; lists keep their records; a member list or a
// member-state event holds only texts; a custom message is either handed on unchanged or turned
// into one classroom event (empty for a command of another type), never both.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <json/value.h>

#include "FuzzSupport.h"
#include "classroom/ClassroomJson.h"
#include "classroom/JsonRead.h"
#include "classroom/TicManager.h"
#include "common/StyledJson.h"

namespace {

using ClassroomJsonRead::parseJson;

// Fuzzes the classroom's JSON conversions by reading each input as an IM message, a page message,
// an IM conversation, message and conversation lists and a member list, then writing each record
// back out and checking it. Every written text goes through styledValue, which requires it to
// parse and to equal the styled layout of its own value. Manager listeners use the same check.
// checkManager drives one long-lived TicManager whose custom and classroom listeners record into a
// static Heard, reset before each custom message, so the test can count which way a message went.
bool sameMessage(const ImMessage& a, const ImMessage& b)
{
    return a.seq == b.seq && a.uniqueId == b.uniqueId && a.status == b.status && a.sender == b.sender
        && a.content == b.content && a.serverTime == b.serverTime && a.clientTime == b.clientTime
        && a.convId == b.convId && a.convType == b.convType && a.rand == b.rand && a.isRead == b.isRead;
}

// The written text parsed; it must be exactly the styled layout of what it holds.
Json::Value styledValue(const std::string& written, const std::string& input)
{
    Json::Value value;
    fuzzRequire(parseJson(written, value), "written text parses", input + "\n---\n" + written);
    // Re-serializing the parsed value must give back the exact text, so any spacing, ordering or
    // escaping that differs from the styled layout fails here.
    fuzzRequire(styledJson(value) == written, "written text is the styled layout", input + "\n---\n" + written);
    return value;
}

bool isTextArrayOrNull(const Json::Value& value)
{
    // Null counts as a valid list because an empty list is written as null rather than as an empty
    // array.
    if (value.isNull())
        return true;
    if (!value.isArray())
        return false;
    for (const Json::Value& element : value) {
        if (!element.isString())
            return false;
    }
    return true;
}

void checkMessage(const ImMessage& message, const std::string& input)
{
    const std::string page = writePageMessage(message);
    styledValue(page, input);
    // Each vocabulary is read back by its own reader: the page text by readPageMessage, the IM
    // text by readImMessage.
    fuzzRequire(sameMessage(readPageMessage(page), message), "a page message reads back", page);
    const std::string im = writeImMessage(message);
    styledValue(im, input);
    fuzzRequire(sameMessage(readImMessage(im), message), "an IM message reads back", im);
}

void checkConversation(const ImConversation& conversation, const std::string& input)
{
    const std::string page = writePageConversation(conversation);
    const Json::Value value = styledValue(page, input);
    fuzzRequire(value["ConvId"].asString() == conversation.convId
                    && value["ActiveTime"].asInt64() == conversation.activeTime
                    && value["UnReadNum"].asInt() == conversation.unreadNum
                    && value["HasLastMsg"].asBool() == conversation.hasLastMsg
                    && value["ConversationType"].asInt() == conversation.conversationType,
                "a page conversation holds the record", page);
    // LastMessage must be present exactly when hasLastMsg is set, so a stale or default last
    // message never leaks into the page text.
    fuzzRequire(value.isMember("LastMessage") == conversation.hasLastMsg, "LastMessage only with a last message",
                page);
    if (conversation.hasLastMsg) {
        // The nested object is turned back into styled text because readPageMessage takes text,
        // not a Json::Value.
        fuzzRequire(sameMessage(readPageMessage(styledJson(value["LastMessage"])), conversation.lastMessage),
                    "the last message reads back", page);
    }
}

void checkLists(const std::string& input)
{
    const std::vector<ImMessage> messages = readImMessageList(input);
    const std::string pageMessages = writePageMessageList(messages);
    const Json::Value messageArray = styledValue(pageMessages, input);
    // An empty vector writes null, not an empty array, so the size check below would not apply to
    // it.
    if (messages.empty()) {
        fuzzRequire(messageArray.isNull(), "an empty list is null", pageMessages);
    } else {
        fuzzRequire(messageArray.isArray() && messageArray.size() == messages.size(), "a list keeps its records",
                    pageMessages);
        for (Json::ArrayIndex i = 0; i < messageArray.size(); ++i) {
            fuzzRequire(sameMessage(readPageMessage(styledJson(messageArray[i])), messages[i]),
                        "a listed message reads back", pageMessages);
        }
    }

    const std::vector<ImConversation> conversations = readImConversationList(input);
    const std::string pageConversations = writePageConversationList(conversations);
    const Json::Value conversationArray = styledValue(pageConversations, input);
    // The list check only compares counts, so each conversation is checked in full by the loop
    // that follows.
    fuzzRequire(conversations.empty() ? conversationArray.isNull() : conversationArray.size() == conversations.size(),
                "a conversation list keeps its records", pageConversations);
    for (const ImConversation& conversation : conversations)
        checkConversation(conversation, input);
}

void checkMemberList(const std::string& input)
{
    // The sentinel shows whether a refused member list still wrote into page.
    std::string page = "untouched";
    if (!writePageMemberList(input, page)) {
        fuzzRequire(page == "untouched", "a refused member list leaves the text", input);
        return;
    }
    const Json::Value members = styledValue(page, input);
    // Iterating a null value yields no elements, so an empty list passes the member loop without
    // checks.
    fuzzRequire(members.isNull() || members.isArray(), "a member list is a list", page);
    for (const Json::Value& member : members) {
        fuzzRequire(member.isObject() && member.size() == 2 && member["UserId"].isString()
                        && member["NickName"].isString(),
                    "a member is an id and a name", page);
    }
}

// custom counts custom-listener calls and keeps the last data handed on; classroom keeps every
// classroom event in arrival order.
struct Heard {
    int custom = 0;
    std::string customData;
    std::vector<std::pair<std::string, std::string>> classroom;
};

void checkManager(TicManager& manager, Heard& heard, const std::string& input)
{
    // heard is static and captured by reference in the listeners, so it must be emptied before
    // each message or counts from earlier inputs would add up.
    heard = Heard();
    manager.onRecvCustomMessage("teacher", input);
    // For example, one handed-on message plus one classroom event sums to 2 and fails, since a
    // message may go only one way.
    fuzzRequire(heard.custom + static_cast<int>(heard.classroom.size()) <= 1,
                "a custom message goes one way at most", input);
    if (heard.custom == 1)
        fuzzRequire(heard.customData == input, "a custom message is handed on unchanged", input);
    for (const auto& [name, payload] : heard.classroom) {
        // A command of another text type is passed on as an empty event, by design.
        if (name.empty() && payload.empty())
            continue;
        fuzzRequire(name == "MemberJoin" || name == "MemberQuit", "a command gives a member event", name);
        fuzzRequire(isTextArrayOrNull(styledValue(payload, input)), "a member event lists user ids", payload);
    }

    // These calls assert no counts; only their listeners' styledValue check applies to the page
    // text each one hands on.
    manager.onRecvTextMessage("peer", "", input);
    manager.onRecvGroupTextMessage("peer", "", input);
    manager.onRevokeMessage(input);
    for (int type : {6, 7, 8})
        manager.onConvEvent(type, input);
}

TicManager& manager(Heard& heard)
{
    // Never destroyed, as the product's manager.
    static TicManager* const instance = [&heard] {
        // Built once on the first call; the listeners capture the first heard passed in, so every
        // later call must pass that same object, as the static one in LLVMFuzzerTestOneInput does.
        auto* made = new TicManager;
        made->addRecvCustomMessageListener([&heard](std::string, std::string data) {
            ++heard.custom;
            heard.customData = std::move(data);
        });
        made->addClassRoomListener([&heard](std::string name, std::string payload) {
            heard.classroom.emplace_back(std::move(name), std::move(payload));
        });
        // The page text is passed as its own failure report, since the listener has no other input
        // to show.
        made->addRecvTextMessageListener([](std::string, std::string page) { styledValue(page, page); });
        made->addRecvGroupTextMessageListener(
            [](std::string, std::string, std::string page) { styledValue(page, page); });
        made->addRevokeListener([](std::string, std::string page) { styledValue(page, page); });
        made->addConvEventListener([](int, std::string page) { styledValue(page, page); });
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzQuiet();
    // Static so the reference captured by the manager's listeners stays valid across inputs.
    static Heard heard;
    const std::string input = fuzzText(data, size);

    // Each reader's result, even from malformed input, must still write and read back
    // consistently.
    checkMessage(readImMessage(input), input);
    checkMessage(readPageMessage(input), input);
    checkConversation(readImConversation(input), input);
    checkLists(input);
    checkMemberList(input);
    checkManager(manager(heard), heard, input);
    return 0;
}
