/*
 * Converts messages and conversations between the IM service's JSON keys and the pages' keys, in
 * both directions for messages. Every read goes through the ClassroomJsonRead helpers, so a
 * missing or mistyped member yields a default, and every write goes through styledJson.
 * messageFromIm and pageMessageValue convert one record each; the conversation converters and the
 * generic readList and writeList reuse them for nested messages and arrays.
 */
#include "classroom/ClassroomJson.h"

#include <json/value.h>

#include "classroom/JsonRead.h"
#include "common/StyledJson.h"

namespace {

using namespace ClassroomJsonRead;

ImMessage messageFromIm(const Json::Value& root) {
    ImMessage message;
    message.seq = int64Of(root, "message_seq");
    message.uniqueId = int64Of(root, "message_unique_id");
    message.status = intOf(root, "message_status");
    message.sender = textOf(root, "message_sender");
    const Json::Value& elements = memberOf(root, "message_elem_array");
    // An absent or non-array element list leaves content empty.
    if (elements.isArray()) {
        for (const Json::Value& element : elements) {
            // Each element overwrites content, so the last one wins:
            // [{"text_elem_content":"a"},{"text_elem_content":"b"}] gives "b".
            message.content = textOf(element, "text_elem_content");
        }
    }
    message.serverTime = int64Of(root, "message_server_time");
    message.clientTime = int64Of(root, "message_client_time");
    message.convId = textOf(root, "message_conv_id");
    message.convType = intOf(root, "message_conv_type");
    message.rand = int64Of(root, "message_rand");
    message.isRead = boolOf(root, "message_is_read");
    return message;
}

Json::Value pageMessageValue(const ImMessage& message) {
    Json::Value value(Json::objectValue);
    // The Json::Int64 casts select jsoncpp's 64-bit constructor for the int64_t fields; the
    // int32_t and bool fields convert directly.
    value["Seq"] = Json::Int64(message.seq);
    value["UniqueId"] = Json::Int64(message.uniqueId);
    value["Status"] = message.status;
    value["Sender"] = message.sender;
    value["Content"] = message.content;
    value["ServerTime"] = Json::Int64(message.serverTime);
    value["ClientTime"] = Json::Int64(message.clientTime);
    value["ConvId"] = message.convId;
    value["ConvType"] = message.convType;
    value["Rand"] = Json::Int64(message.rand);
    value["IsRead"] = message.isRead;
    return value;
}

ImConversation conversationFromIm(const Json::Value& root) {
    ImConversation conversation;
    conversation.convId = textOf(root, "conv_id");
    conversation.activeTime = int64Of(root, "conv_active_time");
    conversation.unreadNum = intOf(root, "conv_unread_num");
    conversation.hasLastMsg = boolOf(root, "conv_is_has_lastmsg");
    conversation.conversationType = intOf(root, "conv_type");
    // This is read even when the flag is false; an absent or non-object conv_last_msg becomes the
    // null value, which yields a message of defaults.
    conversation.lastMessage = messageFromIm(memberOf(root, "conv_last_msg"));
    return conversation;
}

Json::Value pageConversationValue(const ImConversation& conversation) {
    Json::Value value(Json::objectValue);
    value["ConvId"] = conversation.convId;
    value["ActiveTime"] = Json::Int64(conversation.activeTime);
    value["UnReadNum"] = conversation.unreadNum;
    value["HasLastMsg"] = conversation.hasLastMsg;
    value["ConversationType"] = conversation.conversationType;
    // A last message that was read while the flag was false is dropped here.
    if (conversation.hasLastMsg) {
        value["LastMessage"] = pageMessageValue(conversation.lastMessage);
    }
    return value;
}

template <typename Record, typename Read>
std::vector<Record> readList(const std::string& text, Read read) {
    std::vector<Record> records;
    Json::Value root;
    if (!parseJson(text, root) || !root.isArray()) {
        return records;
    }
    // A non-object element still adds a record, made of defaults: [1, {...}] gives two records.
    for (const Json::Value& element : root) {
        records.push_back(read(element));
    }
    return records;
}

template <typename Record, typename Write>
std::string writeList(const std::vector<Record>& records, Write write) {
    // array starts as null, and only the first append turns it into an array, which is why an
    // empty list is written as null.
    Json::Value array;
    for (const Record& record : records) {
        array.append(write(record));
    }
    return styledJson(array);
}

} // namespace

ImMessage readImMessage(std::string imJson) {
    Json::Value root;
    // On a parse failure, root is discarded and a fresh message is returned.
    return parseJson(imJson, root) ? messageFromIm(root) : ImMessage();
}

std::string writePageMessage(ImMessage message) { return styledJson(pageMessageValue(message)); }

ImMessage readPageMessage(std::string pageJson) {
    ImMessage message;
    Json::Value root;
    if (!parseJson(pageJson, root)) {
        return message;
    }
    // Reads the keys that pageMessageValue writes, with the same typed readers, so
    // writePageMessage followed by readPageMessage gives back every field.
    message.seq = int64Of(root, "Seq");
    message.uniqueId = int64Of(root, "UniqueId");
    message.status = intOf(root, "Status");
    message.sender = textOf(root, "Sender");
    message.content = textOf(root, "Content");
    message.serverTime = int64Of(root, "ServerTime");
    message.clientTime = int64Of(root, "ClientTime");
    message.convId = textOf(root, "ConvId");
    message.convType = intOf(root, "ConvType");
    message.rand = int64Of(root, "Rand");
    message.isRead = boolOf(root, "IsRead");
    return message;
}

// The IM form carries fields that ImMessage lacks; they are written with fixed values, and the
// content becomes the only element of message_elem_array, with elem_type 0.
std::string writeImMessage(ImMessage message) {
    Json::Value value(Json::objectValue);
    value["message_unique_id"] = Json::Int64(message.uniqueId);
    value["message_sender"] = message.sender;
    value["message_seq"] = Json::Int64(message.seq);
    value["message_status"] = message.status;
    value["message_server_time"] = Json::Int64(message.serverTime);
    value["message_client_time"] = Json::Int64(message.clientTime);
    value["message_conv_id"] = message.convId;
    value["message_conv_type"] = message.convType;
    value["message_rand"] = Json::Int64(message.rand);
    value["message_is_read"] = message.isRead;
    value["message_custom_int"] = 0;
    value["message_custom_str"] = "";
    Json::Value element(Json::objectValue);
    element["elem_type"] = 0;
    element["text_elem_content"] = message.content;
    // Appending to the absent member creates it as an array.
    value["message_elem_array"].append(element);
    value["message_is_from_self"] = false;
    value["message_is_online_msg"] = false;
    value["message_is_peer_read"] = false;
    value["message_platform"] = 0;
    value["message_priority"] = 0;

    Json::Value member(Json::objectValue);
    // Of the sender's member info, only the identifier is filled; the join time, the role and the
    // rest are zero or empty.
    member["group_member_info_identifier"] = message.sender;
    member["group_member_info_join_time"] = 0;
    member["group_member_info_member_role"] = 0;
    member["group_member_info_msg_flag"] = 0;
    member["group_member_info_msg_seq"] = 0;
    member["group_member_info_name_card"] = "";
    member["group_member_info_shutup_time"] = 0;
    value["message_sender_group_member_info"] = member;

    Json::Value profile(Json::objectValue);
    // The profile is written with every listed key but no sender data: numbers are 0 and texts are
    // empty.
    for (const char* key : {"user_profile_add_permission", "user_profile_birthday", "user_profile_gender",
                            "user_profile_language", "user_profile_level", "user_profile_role"}) {
        profile[key] = 0;
    }
    for (const char* key : {"user_profile_face_url", "user_profile_identifier", "user_profile_location",
                            "user_profile_nick_name", "user_profile_self_signature"}) {
        profile[key] = "";
    }
    value["message_sender_profile"] = profile;
    return styledJson(value);
}

ImConversation readImConversation(std::string imJson) {
    Json::Value root;
    return parseJson(imJson, root) ? conversationFromIm(root) : ImConversation();
}

std::string writePageConversation(ImConversation conversation) {
    return styledJson(pageConversationValue(conversation));
}

std::vector<ImMessage> readImMessageList(std::string imJson) {
    // The record type must be named because it cannot be deduced from the reader function.
    return readList<ImMessage>(imJson, messageFromIm);
}

std::vector<ImConversation> readImConversationList(std::string imJson) {
    return readList<ImConversation>(imJson, conversationFromIm);
}

std::string writePageMessageList(std::vector<ImMessage> messages) {
    return writeList(messages, pageMessageValue);
}

std::string writePageConversationList(std::vector<ImConversation> conversations) {
    return writeList(conversations, pageConversationValue);
}

bool writePageMemberList(const std::string& imResult, std::string& pageJson) {
    Json::Value root;
    if (!parseJson(imResult, root)) {
        return false;
    }
    Json::Value members;
    // An absent or non-array info array leaves members null, so a parsed result with no members
    // answers true with "null\n".
    const Json::Value& elements = memberOf(root, "group_get_memeber_info_list_result_info_array");
    if (elements.isArray()) {
        for (const Json::Value& element : elements) {
            Json::Value member(Json::objectValue);
            member["UserId"] = textOf(element, "group_member_info_identifier");
            // Only the identifier and the name card are copied; the result's other member fields
            // are dropped.
            member["NickName"] = textOf(element, "group_member_info_name_card");
            members.append(member);
        }
    }
    pageJson = styledJson(members);
    return true;
}
