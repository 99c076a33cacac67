#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Messages and conversations between the IM service's JSON vocabulary ("message_sender",
// "conv_id", ...) and the pages' vocabulary ("Sender", "ConvId", ...).
//
// Guarantees: nothing throws and nothing fails visibly. Text that does not parse (nesting too
// deep included) gives a new record or an empty list; a missing member, or one of another JSON
// type, reads as 0, "" or false; an integer outside the field's range reads as 0. Every text
// written is styledJson's layout.
//
// Threads: pure functions, safe from any thread (the IM threads run them).

struct ImMessage {
    int64_t seq = 0;
    int64_t uniqueId = 0;
    int32_t status = 0;
    std::string sender;
    // The text of the last element of the message; a last element that is not text leaves it empty.
    std::string content;
    int64_t serverTime = 0;
    int64_t clientTime = 0;
    std::string convId;
    int32_t convType = 0;
    int64_t rand = 0;
    bool isRead = false;
};

struct ImConversation {
    std::string convId;
    int64_t activeTime = 0;
    bool hasLastMsg = false;
    int32_t conversationType = 0;
    int32_t unreadNum = 0;
    ImMessage lastMessage;
};

ImMessage readImMessage(std::string imJson);
std::string writePageMessage(ImMessage message);
ImMessage readPageMessage(std::string pageJson);
std::string writeImMessage(ImMessage message);

ImConversation readImConversation(std::string imJson);
// "LastMessage" is present only when hasLastMsg is true.
std::string writePageConversation(ImConversation conversation);

// A root that is not an array gives an empty list.
std::vector<ImMessage> readImMessageList(std::string imJson);
std::vector<ImConversation> readImConversationList(std::string imJson);
// An empty list gives the text of a null value ("null\n").
std::string writePageMessageList(std::vector<ImMessage> messages);
std::string writePageConversationList(std::vector<ImConversation> conversations);

// The page form of an IM member-list result: [{"NickName", "UserId"}, ...] in the IM order, or
// "null\n" when there are no members. False (text untouched) when the result does not parse.
bool writePageMemberList(const std::string& imResult, std::string& pageJson);
