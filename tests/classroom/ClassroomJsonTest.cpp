/*
 * Checks the conversion between IM-form JSON (message_*, conv_* and group member keys) and the
 * page form the program writes: capitalised keys in sorted order, three-space indent, trailing
 * newline, raw UTF-8. The readers return default-valued records or empty lists for mistyped,
 * out-of-range or unparseable input, and the writers turn empty lists into null. A seeded fuzz
 * test feeds mutated and deeply nested input through every reader and writer pair and requires
 * that nothing throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "classroom/ClassroomJson.h"

namespace {

// message_unique_id is 2^53+1 = 9007199254740993, which a double cannot hold exactly. The page
// form only shows it unchanged if the reader keeps a 64-bit integer. The content comes from the
// single text element.
const char* const ImTextMessage = R"({
   "message_seq" : 42, "message_unique_id" : 9007199254740993, "message_status" : 2,
   "message_sender" : "alice", "message_server_time" : 1700000001, "message_client_time" : 1700000000,
   "message_conv_id" : "1001", "message_conv_type" : 2, "message_rand" : 77, "message_is_read" : true,
   "message_elem_array" : [ { "elem_type" : 0, "text_elem_content" : "你好 🙂" } ]
})";

const char* const PageTextMessage = R"({
   "ClientTime" : 1700000000,
   "Content" : "你好 🙂",
   "ConvId" : "1001",
   "ConvType" : 2,
   "IsRead" : true,
   "Rand" : 77,
   "Sender" : "alice",
   "Seq" : 42,
   "ServerTime" : 1700000001,
   "Status" : 2,
   "UniqueId" : 9007199254740993
}
)";

// What a default ImMessage writes: zero for every number, empty strings and false.
const char* const PageEmptyMessage = R"({
   "ClientTime" : 0,
   "Content" : "",
   "ConvId" : "",
   "ConvType" : 0,
   "IsRead" : false,
   "Rand" : 0,
   "Sender" : "",
   "Seq" : 0,
   "ServerTime" : 0,
   "Status" : 0,
   "UniqueId" : 0
}
)";

// Wraps an element array in a minimal IM message, so each row only states its elements.
std::string imMessageWithElements(const std::string& elements) {
    return R"({"message_sender":"bob","message_elem_array":)" + elements + "}";
}

// Compares the eleven fields the page form carries. content is among them, so a reader that drops
// the element text fails here.
bool sameMessage(const ImMessage& a, const ImMessage& b) {
    return a.seq == b.seq && a.uniqueId == b.uniqueId && a.status == b.status && a.sender == b.sender &&
           a.content == b.content && a.serverTime == b.serverTime && a.clientTime == b.clientTime &&
           a.convId == b.convId && a.convType == b.convType && a.rand == b.rand && a.isRead == b.isRead;
}

} // namespace

TEST(ClassroomJsonTest, WritesAnImMessageInPageFormWithRawUtf8) {
    EXPECT_EQ(writePageMessage(readImMessage(ImTextMessage)), PageTextMessage);
    EXPECT_EQ(writePageMessage(ImMessage()), PageEmptyMessage);
}

TEST(ClassroomJsonTest, ContentIsTheTextOfTheLastElement) {
    // Only the last element counts. Text before a custom element gives empty content, and a
    // non-object element earlier in the array is passed over. The last element's text_elem_content
    // is taken even without elem_type. An empty array or a non-array gives empty content.
    const struct {
        const char* elements;
        const char* content;
    } rows[] = {
        {R"([{"elem_type":0,"text_elem_content":"hi"},{"elem_type":3,"custom_elem_data":"x"}])", ""},
        {R"([{"elem_type":3,"custom_elem_data":"x"},{"elem_type":0,"text_elem_content":"hi"}])", "hi"},
        {"[]", ""},
        {R"({"text_elem_content":"not an array"})", ""},
        {R"(["a string element", {"text_elem_content":"last"}])", "last"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(readImMessage(imMessageWithElements(row.elements)).content, row.content) << row.elements;
    }
}

TEST(ClassroomJsonTest, ReadsMistypedAndOutOfRangeMembersAsEmptyValues) {
    // What the rows show: a number given as a string or as a fraction reads as 0. seq takes any
    // signed 64-bit value, such as 2^40 = 1099511627776 or INT64_MIN, but 2^64-1 gives 0. status
    // gives 0 for 2^32 = 4294967296, so its range ends below that. A number is not read as a
    // string or a bool, and comments are allowed. A top-level array or invalid text gives a
    // default message.
    const struct {
        const char* json;
        std::function<bool(const ImMessage&)> holds;
    } rows[] = {
        {R"({"message_seq":"42"})", [](const ImMessage& m) { return m.seq == 0; }},
        {R"({"message_seq":18446744073709551615})", [](const ImMessage& m) { return m.seq == 0; }},
        {R"({"message_seq":-9223372036854775808})", [](const ImMessage& m) { return m.seq == INT64_MIN; }},
        {R"({"message_seq":1099511627776})", [](const ImMessage& m) { return m.seq == 1099511627776LL; }},
        {R"({"message_status":4294967296})", [](const ImMessage& m) { return m.status == 0; }},
        {R"({"message_seq":1.5})", [](const ImMessage& m) { return m.seq == 0; }},
        {R"({"message_sender":5})", [](const ImMessage& m) { return m.sender.empty(); }},
        {R"({"message_is_read":1})", [](const ImMessage& m) { return !m.isRead; }},
        {R"(/* comment */ {"message_sender":"c"})", [](const ImMessage& m) { return m.sender == "c"; }},
        {R"(["message_sender","x"])", [](const ImMessage& m) { return sameMessage(m, ImMessage()); }},
        {"not json", [](const ImMessage& m) { return sameMessage(m, ImMessage()); }},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(row.holds(readImMessage(row.json))) << row.json;
    }
}

TEST(ClassroomJsonTest, PageMessageRoundTripsLargeAndNegativeNumbers) {
    ImMessage message = readImMessage(ImTextMessage);
    // serverTime = ~seq pairs each seq with its bitwise complement. -1 gives 0, INT64_MIN gives
    // INT64_MAX and the reverse, and 2^40 gives -(2^40)-1, so both extremes pass through both
    // fields.
    for (int64_t seq : {int64_t(1) << 40, int64_t(-1), INT64_MIN, INT64_MAX}) {
        message.seq = seq;
        message.serverTime = ~seq;
        const ImMessage back = readPageMessage(writePageMessage(message));
        EXPECT_TRUE(sameMessage(back, message)) << seq;
    }
}

TEST(ClassroomJsonTest, ImFormKeepsTheRecordAndTheSenderTwice) {
    const ImMessage message = readImMessage(ImTextMessage);
    // The IM form carries the sender twice, as group_member_info_identifier and as message_sender,
    // and writes an empty user_profile_nick_name. Reading it back must give the same eleven
    // fields.
    const std::string im = writeImMessage(message);
    EXPECT_TRUE(sameMessage(readImMessage(im), message));
    EXPECT_NE(im.find(R"("group_member_info_identifier" : "alice")"), std::string::npos) << im;
    EXPECT_NE(im.find(R"("message_sender" : "alice")"), std::string::npos) << im;
    EXPECT_NE(im.find(R"("message_elem_array" : [)"), std::string::npos) << im;
    EXPECT_NE(im.find(R"("user_profile_nick_name" : "")"), std::string::npos) << im;
}

TEST(ClassroomJsonTest, LastMessageIsAnObjectOnlyWhenTheConversationHasOne) {
    const std::string withLast = std::string(R"({"conv_id":"1001","conv_active_time":9,"conv_unread_num":3,
        "conv_type":2,"conv_is_has_lastmsg":true,"conv_last_msg":)") + ImTextMessage + "}";
    std::string expected = R"({
   "ActiveTime" : 9,
   "ConvId" : "1001",
   "ConversationType" : 2,
   "HasLastMsg" : true,
   "LastMessage" : )";
    // The expected text nests the page message. Its final newline is cut, then three spaces go
    // after each remaining newline, so its inner lines sit one level deeper. Searching again from
    // at + 1 starts inside the inserted spaces and finds the next original newline.
    std::string last = PageTextMessage;
    last.pop_back();
    for (size_t at = last.find('\n'); at != std::string::npos; at = last.find('\n', at + 1)) {
        last.insert(at + 1, "   ");
    }
    expected += last + ",\n   \"UnReadNum\" : 3\n}\n";
    EXPECT_EQ(writePageConversation(readImConversation(withLast)), expected);

    std::string withoutLast = withLast;
    // The first "true" is the conv_is_has_lastmsg flag, since it comes before the embedded
    // message_is_read. conv_last_msg is still present, yet LastMessage is left out, so the flag
    // alone decides.
    withoutLast.replace(withoutLast.find("true"), 4, "false");
    const std::string page = writePageConversation(readImConversation(withoutLast));
    EXPECT_EQ(page.find("LastMessage"), std::string::npos) << page;
    EXPECT_NE(page.find(R"("HasLastMsg" : false)"), std::string::npos) << page;
}

TEST(ClassroomJsonTest, ListsKeepTheirOrderAndAnEmptyListIsNull) {
    const std::string list = R"([{"conv_id":"b","conv_active_time":1},{"conv_id":"a","conv_active_time":2}])";
    // The list keeps input order, "b" before "a", without sorting by id or active time.
    const std::vector<ImConversation> conversations = readImConversationList(list);
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].convId, "b");
    EXPECT_EQ(conversations[1].convId, "a");

    // The second element, {}, still becomes a message and is written with default values.
    const std::vector<ImMessage> messages = readImMessageList(std::string("[") + ImTextMessage + ", {}]");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(writePageMessageList(messages),
              "[\n   {\n      \"ClientTime\" : 1700000000,\n      \"Content\" : \"你好 🙂\",\n"
              "      \"ConvId\" : \"1001\",\n      \"ConvType\" : 2,\n      \"IsRead\" : true,\n"
              "      \"Rand\" : 77,\n      \"Sender\" : \"alice\",\n      \"Seq\" : 42,\n"
              "      \"ServerTime\" : 1700000001,\n      \"Status\" : 2,\n      \"UniqueId\" : 9007199254740993\n"
              "   },\n   {\n      \"ClientTime\" : 0,\n      \"Content\" : \"\",\n      \"ConvId\" : \"\",\n"
              "      \"ConvType\" : 0,\n      \"IsRead\" : false,\n      \"Rand\" : 0,\n      \"Sender\" : \"\",\n"
              "      \"Seq\" : 0,\n      \"ServerTime\" : 0,\n      \"Status\" : 0,\n      \"UniqueId\" : 0\n   }\n]\n");

    // Anything but a JSON array gives an empty list: invalid text, null, an empty object, a single
    // conversation object or a number.
    for (const char* notAList : {"not json", "null\n", "{}", R"({"conv_id":"x"})", "42"}) {
        EXPECT_TRUE(readImConversationList(notAList).empty()) << notAList;
        EXPECT_TRUE(readImMessageList(notAList).empty()) << notAList;
    }
    // An empty list is written as JSON null, not as [].
    EXPECT_EQ(writePageMessageList({}), "null\n");
    EXPECT_EQ(writePageConversationList({}), "null\n");
}

TEST(ClassroomJsonTest, MemberListTakesIdAndNameCardInImOrder) {
    std::string page;
    // NickName comes from the name card and UserId from the identifier, in IM order. A number as
    // name card gives an empty NickName.
    ASSERT_TRUE(writePageMemberList(R"({"group_get_memeber_info_list_result_info_array":[
        {"group_member_info_identifier":"t1","group_member_info_name_card":"老师"},
        {"group_member_info_identifier":"s2","group_member_info_name_card":7}]})",
                                    page));
    EXPECT_EQ(page, "[\n   {\n      \"NickName\" : \"老师\",\n      \"UserId\" : \"t1\"\n   },\n"
                    "   {\n      \"NickName\" : \"\",\n      \"UserId\" : \"s2\"\n   }\n]\n");
    // An object without the member array succeeds and writes null. Only text that does not parse
    // returns false.
    ASSERT_TRUE(writePageMemberList("{}", page));
    EXPECT_EQ(page, "null\n");
    EXPECT_FALSE(writePageMemberList("not json", page));
}

TEST(ClassroomJsonTest, RandomMistypedAndDeeplyNestedInputThrowsNothing) {
    // 100000 unclosed brackets or braces test nesting depth, and the non-array conv_last_msg and
    // nested element arrays test wrong shapes. The last two inputs are empty text and two stray
    // bytes.
    std::vector<std::string> inputs = {std::string(100000, '['), std::string(100000, '{'),
                                       R"({"conv_last_msg":)" + std::string(50000, '[') + "}",
                                       R"({"message_elem_array":[[[[]]]],"conv_last_msg":[1,2]})", "", "\x01\xff"};
    // The fixed seed 13 makes the 2000 mutated inputs the same on every run, so a failure repeats.
    // Each round overwrites four random positions with bytes 0 to 127, and a position may be hit
    // twice.
    std::mt19937 random(13);
    const std::string seed = std::string("[") + ImTextMessage + "]";
    for (int round = 0; round < 2000; ++round) {
        std::string mutated = seed;
        for (int edits = 0; edits < 4; ++edits) {
            mutated[random() % mutated.size()] = static_cast<char>(random() % 128);
        }
        inputs.push_back(mutated);
    }
    // Each reader's output also goes through a writer, and the member list reads the raw input, so
    // every input passes through each reader and writer called here.
    for (const std::string& input : inputs) {
        EXPECT_NO_THROW({
            writePageMessage(readImMessage(input));
            writeImMessage(readPageMessage(input));
            writePageConversation(readImConversation(input));
            writePageMessageList(readImMessageList(input));
            writePageConversationList(readImConversationList(input));
            std::string members;
            writePageMemberList(input, members);
        });
    }
}
