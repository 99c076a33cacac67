/*
 * Checks how the TIC core turns message, conversation, history and classroom-creation calls into
 * IM service calls, and how it reports their results. Each test drives core() from a signed-in
 * fixture and calls drain() so queued work and callbacks run. It then reads the SDK journal for
 * the recorded calls, by service and function name, and the recorder for the listener's result
 * lines. Built messages are compared both as parsed JSON and as text against styledJson of their
 * own parse, which pins key order and layout. Raw messages must pass through byte for byte.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "TicFixture.h"
#include "common/StyledJson.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Lines = std::vector<std::string>;

// getMemberNames returns the keys in sorted order, so comparing the result with a Lines literal
// checks the exact key set, and any extra or missing key fails.
Lines keysOf(const Json::Value& object) { return object.getMemberNames(); }

// Signed in as "teacher", in classroom 1001.
class MessagesTest : public TicTest {
protected:
    void SetUp() override {
        TicTest::SetUp();
        signIn();
        // The classroom is created with an empty TICCallback and drained before join, so the group
        // already exists when the join runs.
        core().CreateClassroom(1001, 1, TICCallback());
        drain();
        join(1001);
        // Clearing here drops the sign-in, create and join results, so each test counts only the
        // result lines of its own calls.
        recorder.clear();
    }

    // The last message handed to the IM service.
    Json::Value lastSent() const {
        // Takes the args of the newest TIMMsgSendNewMsg in the journal, or a null Value when
        // nothing was sent; a missing send then shows up as failed field checks rather than an
        // out-of-range access.
        const auto sent = journal.calls("ImSDK", "TIMMsgSendNewMsg");
        return sent.empty() ? Json::Value() : sent.back()["args"];
    }
};

}  // namespace

// The five messages the core builds, key by key.
struct Built {
    const char* name;
    // Issues the send on the core; the test brackets this call with two std::time reads to bound
    // the message times.
    std::function<void(TICManager&)> send;
    std::string convId;
    // In the rows below this is 1 for messages to a single user and 2 for the classroom group
    // 1001.
    int convType;
    int priority;
    // When true, the built message must also carry message_is_online_msg set to true.
    bool online;
    // The single element expected in message_elem_array, compared as a whole object.
    Json::Value element;
};

// Lets gtest name each generated case by the row name instead of dumping the struct's bytes.
void PrintTo(const Built& built, std::ostream* out) { *out << built.name; }

class BuiltMessageTest : public MessagesTest, public testing::WithParamInterface<Built> {};

TEST_P(BuiltMessageTest, CarriesExactlyItsKeysInStyledJson) {
    const Built& built = GetParam();
    // Whole-second bounds around the send; both message times must fall between them, so a send
    // that crosses a second boundary still passes.
    const auto before = static_cast<Json::Int64>(std::time(nullptr));
    built.send(core());
    const auto after = static_cast<Json::Int64>(std::time(nullptr));
    drain();

    const Json::Value args = lastSent();
    EXPECT_EQ(args["convId"].asString(), built.convId);
    EXPECT_EQ(args["convType"].asInt(), built.convType);
    const std::string text = args["message"].asString();
    const Json::Value message = parsed(text);
    // Re-styling the parsed message must reproduce the sent text exactly, which fixes the message
    // to styledJson's layout and key order.
    EXPECT_EQ(styledJson(message), text);

    Lines keys{"message_client_time", "message_conv_id", "message_conv_type", "message_elem_array",
               "message_priority", "message_sender", "message_server_time"};
    if (built.online) {
        // In sorted order message_is_online_msg falls after message_elem_array and before
        // message_priority, so it is inserted at index 4.
        keys.insert(keys.begin() + 4, "message_is_online_msg");
        EXPECT_EQ(message["message_is_online_msg"], Json::Value(true));
    }
    EXPECT_EQ(keysOf(message), keys);
    EXPECT_EQ(message["message_conv_id"], Json::Value(built.convId));
    EXPECT_EQ(message["message_conv_type"], Json::Value(built.convType));
    EXPECT_EQ(message["message_priority"], Json::Value(built.priority));
    EXPECT_EQ(message["message_sender"], Json::Value("teacher"));
    for (const char* time : {"message_client_time", "message_server_time"}) {
        ASSERT_TRUE(message[time].isInt64());
        EXPECT_GE(message[time].asInt64(), before);
        EXPECT_LE(message[time].asInt64(), after);
    }
    // Exactly one element per built message; the next check requires it to equal the row's element
    // with no extra keys.
    ASSERT_EQ(message["message_elem_array"].size(), 1u);
    EXPECT_EQ(message["message_elem_array"][0], built.element);
}

namespace {

// Builds the expected element from elem_type plus one content key, and adds custom_elem_ext only
// when ext is given, so rows without ext also assert that the key is absent.
Json::Value element(int type, const char* key, const char* value, const char* ext = nullptr) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = type;
    element[key] = value;
    if (ext != nullptr) {
        element["custom_elem_ext"] = ext;
    }
    return element;
}

}  // namespace

// Text rows use element type 0 with text_elem_content and priority 1. Custom rows use type 3 with
// custom_elem_data and priority 0. Only Custom, sent to a user, is an online message, and only
// Board adds the TXWhiteBoardExt extension. The quotes in the Text row check that the content is
// escaped inside the styled message.
INSTANTIATE_TEST_SUITE_P(
    Messages, BuiltMessageTest,
    testing::Values(
        Built{"Text", [](TICManager& m) { m.SendTextMessage("student", "你好 \"x\"", TICCallback()); }, "student", 1, 1,
              false, element(0, "text_elem_content", "你好 \"x\"")},
        Built{"Custom", [](TICManager& m) { m.SendCustomMessage("student", "{\"cmd\":1}", TICCallback()); },
              "student", 1, 0, true, element(3, "custom_elem_data", "{\"cmd\":1}")},
        Built{"GroupText", [](TICManager& m) { m.SendGroupTextMessage("hello all", TICCallback()); }, "1001", 2, 1,
              false, element(0, "text_elem_content", "hello all")},
        Built{"Board", [](TICManager& m) { m.SendBoardMessage("strokes", TICCallback()); }, "1001", 2, 0, false,
              element(3, "custom_elem_data", "strokes", "TXWhiteBoardExt")},
        Built{"GroupCustom", [](TICManager& m) { m.SendGroupCustomMessage("data", TICCallback()); }, "1001", 2, 0,
              false, element(3, "custom_elem_data", "data")}));

// Raw sends hand the caller's string on as the message argument without reparsing or restyling, so
// the compact input arrives unchanged; the group form targets the joined classroom 1001.
TEST_F(MessagesTest, RawMessagesGoOutUnchanged) {
    const std::string raw = R"({"message_elem_array":[{"elem_type":0,"text_elem_content":"raw"}]})";
    core().SendRawC2CMessage("student", raw, recorder.callback());
    drain();
    Json::Value args = lastSent();
    EXPECT_EQ(args["convId"].asString(), "student");
    EXPECT_EQ(args["convType"].asInt(), 1);
    EXPECT_EQ(args["message"].asString(), raw);

    core().SendRawGroupMessage(raw, recorder.callback());
    drain();
    args = lastSent();
    EXPECT_EQ(args["convId"].asString(), "1001");
    EXPECT_EQ(args["convType"].asInt(), 2);
    EXPECT_EQ(args["message"].asString(), raw);
}

TEST_F(MessagesTest, ASentTextReportsTheDescriptionAndTheSentMessageAsStyledJson) {
    core().SendGroupTextMessage("hello", recorder.callback());
    drain();
    // The IM's completion for the send as recorded in the journal; its desc and json feed the
    // expected report below.
    const auto completions = journal.callbacks("ImSDK", "TIMMsgSendNewMsg");
    ASSERT_EQ(completions.size(), 1u);
    const Json::Value& answer = completions[0]["args"];
    ASSERT_EQ(answer["code"].asInt(), 0);

    const auto results = recorder.calls("result");
    ASSERT_EQ(results.size(), 1u);
    // The first two arguments are the module value and the IM code, both rendered as 0 here.
    EXPECT_EQ(results[0].args.at(0), "0");
    EXPECT_EQ(results[0].args.at(1), "0");
    Json::Value expected(Json::objectValue);
    expected["desc"] = answer["desc"].asString();
    expected["msgData"] = answer["json"].asString();
    // For a group text, the description is styledJson of an object holding desc and msgData, where
    // msgData carries the sent message text as a string rather than as a nested object.
    EXPECT_EQ(results[0].args.at(2), styledJson(expected));
    EXPECT_EQ(parsed(answer["json"].asString())["message_elem_array"][0]["text_elem_content"].asString(), "hello");
}

// Unlike a group text, a group custom send and a user text send report the IM's desc as it is, on
// success and on failure alike; the scripted json never appears in these results.
TEST_F(MessagesTest, OtherSendsReportTheImDescriptionUnchanged) {
    // Each scripted result is set just before the send it answers, and the report lines come back
    // in send order.
    tarnImNextResult("TIMMsgSendNewMsg", 0, "sent fine", R"({"message_seq":1})", 0);
    core().SendGroupCustomMessage("data", recorder.callback());
    tarnImNextResult("TIMMsgSendNewMsg", 80001, "too long", "", 0);
    core().SendTextMessage("student", "hi", recorder.callback());
    drain();
    EXPECT_EQ(recorder.lines("result"), (Lines{"result(0, 0, sent fine)", "result(0, 80001, too long)"}));
}

// A null last message becomes an empty object, so the list is fetched from the newest message; a
// given one is parsed and nested as an object. Both calls return 0 at once and report later
// through the callback.
TEST_F(MessagesTest, HistoryAsksFromTheNewestMessageOrAfterTheGivenOne) {
    EXPECT_EQ(core().GetHistoryMsgList("1001", 2, 15, nullptr, recorder.callback()), 0);
    EXPECT_EQ(core().GetHistoryMsgList("1001", 2, 5, R"({"message_seq":3})", recorder.callback()), 0);
    drain();
    const auto requests = journal.calls("ImSDK", "TIMMsgGetMsgList");
    ASSERT_EQ(requests.size(), 2u);
    const Json::Value first = parsed(requests[0]["args"]["params"].asString());
    EXPECT_EQ(keysOf(first), (Lines{"msg_getmsglist_param_count", "msg_getmsglist_param_is_forward",
                                    "msg_getmsglist_param_is_remble", "msg_getmsglist_param_last_msg"}));
    EXPECT_EQ(first["msg_getmsglist_param_last_msg"], Json::Value(Json::objectValue));
    EXPECT_EQ(first["msg_getmsglist_param_is_remble"], Json::Value(true));
    EXPECT_EQ(first["msg_getmsglist_param_is_forward"], Json::Value(false));
    EXPECT_EQ(first["msg_getmsglist_param_count"], Json::Value(15));
    const Json::Value second = parsed(requests[1]["args"]["params"].asString());
    EXPECT_EQ(second["msg_getmsglist_param_last_msg"]["message_seq"], Json::Value(3));
    EXPECT_EQ(recorder.calls("result").size(), 2u);
}

TEST_F(MessagesTest, AnUnparsableLastMessageReturnsMinusOneWithoutARequest) {
    // Empty text, a word that is not JSON and truncated JSON each fail the parse, and each must
    // return -1.
    for (const char* last : {"", "not json", "{\"open\":"}) {
        EXPECT_EQ(core().GetHistoryMsgList("1001", 2, 15, last, recorder.callback()), -1) << last;
    }
    drain();
    EXPECT_TRUE(journal.calls("ImSDK", "TIMMsgGetMsgList").empty());
    EXPECT_TRUE(recorder.calls("result").empty());
    // A refused call leaves no callback holder alive, so the callback is released rather than kept
    // for a request that never went out.
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}

// On success, the list, history, create and member-list calls report the IM's json. On failure,
// the conversation list still reports its json, while history and delete report the desc, as the
// expected lines show.
TEST_F(MessagesTest, ListAndConversationResultsCarryTheJsonOrTheDescription) {
    tarnImNextResult("TIMConvGetConvList", 0, "ok", "[conversations]", 0);
    core().GetConvList(recorder.callback());
    tarnImNextResult("TIMConvGetConvList", 6014, "not logged in", "[partial]", 0);
    core().GetConvList(recorder.callback());
    tarnImNextResult("TIMMsgGetMsgList", 0, "ok", "[messages]", 0);
    core().GetHistoryMsgList("1001", 2, 1, nullptr, recorder.callback());
    tarnImNextResult("TIMMsgGetMsgList", 6015, "history failed", "[messages]", 0);
    core().GetHistoryMsgList("1001", 2, 1, nullptr, recorder.callback());
    tarnImNextResult("TIMConvCreate", 0, "ok", "{conversation}", 0);
    core().CreateConv("student", 1, recorder.callback());
    tarnImNextResult("TIMConvDelete", 6016, "no such conversation", "{conversation}", 0);
    core().DeleteConv("student", 1, recorder.callback());
    tarnImNextResult("TIMGroupGetMemberInfoList", 0, "ok", "{members}", 0);
    // The params text must reach TIMGroupGetMemberInfoList unchanged, as the last check confirms.
    core().GetGroupMemberList(7, R"({"group_get_members_info_list_param_group_id":"1001"})", recorder.callback());
    drain();

    EXPECT_EQ(recorder.lines("result"),
              (Lines{"result(0, 0, [conversations])", "result(0, 6014, [partial])", "result(0, 0, [messages])",
                     "result(0, 6015, history failed)", "result(0, 0, {conversation})",
                     "result(0, 6016, no such conversation)", "result(0, 0, {members})"}));
    const auto members = journal.calls("ImSDK", "TIMGroupGetMemberInfoList");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]["args"]["params"].asString(), R"({"group_get_members_info_list_param_group_id":"1001"})");
}

TEST_F(MessagesTest, NullTextsActAsEmptyTexts) {
    // Each call returns nonzero, yet CreateConv and RevokeMessage still reach the IM, with empty
    // text in place of null.
    EXPECT_NE(core().CreateConv(nullptr, 1, recorder.callback()), 0);
    EXPECT_NE(core().RevokeMessage(nullptr, 1, nullptr, recorder.callback()), 0);
    EXPECT_NE(core().GetGroupMemberList(0, nullptr, recorder.callback()), 0);
    drain();
    const auto created = journal.calls("ImSDK", "TIMConvCreate");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["args"]["convId"], Json::Value(""));
    const auto revoked = journal.calls("ImSDK", "TIMMsgRevoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0]["args"]["message"], Json::Value(""));
    EXPECT_EQ(recorder.calls("result").size(), 1u); // only the member list reports its refusal
}

TEST(TICCallbackHolderTest, PassesANullTextOnAsEmptyAndSkipsAnEmptyCallback) {
    std::string received = "unset";
    // The holder's callback writes into received, so the check below sees exactly what invokeIm
    // passed on.
    const TICCallbackHolder holder(nullptr, [&](TICModule, int, const char* desc) { received = desc; });
    // A null description is handed to the callback as an empty string, not as a null pointer.
    holder.invokeIm(5, nullptr);
    EXPECT_EQ(received, "");
    const TICCallbackHolder empty(nullptr, TICCallback());
    // A holder with an empty std::function must return without calling anything; the test passes
    // by reaching its end.
    empty.invokeJoined(0, "nothing to call");
}

// Creating the classroom's group: its type follows the class scene; id and name are the number.
TEST_F(TicTest, CreatingAClassroomSendsTheGroupOfItsScene) {
    signIn();
    // Pairs of class scene and expected group type: scene 1 gives type 4, scenes 0 and 2 give type
    // 0. The classroom number is 1000 plus the scene.
    const std::vector<std::pair<int, int>> scenes = {{1, 4}, {0, 0}, {2, 0}};
    // Stdout is captured only around the create calls and before any drain, so the printed text
    // comes from CreateClassroom itself, one line per call.
    CaptureStdout();
    for (const auto& scene : scenes) {
        core().CreateClassroom(1000 + scene.first, scene.first, recorder.callback());
    }
    const std::string printed = GetCapturedStdout();
    drain();
    EXPECT_EQ(printed, "IMSDK开始创建房间\nIMSDK开始创建房间\nIMSDK开始创建房间\n");

    const auto requests = journal.calls("ImSDK", "TIMGroupCreate");
    ASSERT_EQ(requests.size(), scenes.size());
    for (size_t i = 0; i < scenes.size(); ++i) {
        const std::string text = requests[i]["args"]["params"].asString();
        const Json::Value group = parsed(text);
        const std::string id = std::to_string(1000 + scenes[i].first);
        // The params text must be exactly styledJson of its own parse.
        EXPECT_EQ(styledJson(group), text);
        EXPECT_EQ(keysOf(group), (Lines{"create_group_param_add_option", "create_group_param_group_id",
                                        "create_group_param_group_member_array", "create_group_param_group_name",
                                        "create_group_param_group_type"}));
        EXPECT_EQ(group["create_group_param_group_id"], Json::Value(id));
        EXPECT_EQ(group["create_group_param_group_name"], Json::Value(id));
        EXPECT_EQ(group["create_group_param_group_type"], Json::Value(scenes[i].second));
        EXPECT_EQ(group["create_group_param_group_member_array"], Json::Value(Json::arrayValue));
        EXPECT_EQ(group["create_group_param_add_option"], Json::Value(2));
    }
    // One result line arrives for each create.
    EXPECT_EQ(recorder.lines("result").size(), 3u);
}
