/*
 * Drives the IM notification entry point (tarnImInject) with hand-built JSON and checks which
 * message-listener calls come out after drain(). Builder helpers assemble messages and their
 * elements as Json::Value, and batch() renders a list of messages as the styled JSON array that
 * the injector receives. IncomingTest signs in and enters classroom 1001 before each test. Its
 * deliver() flattens the recorded calls into one-line strings, writing json for any argument that
 * starts with '{' or '[', and clears the recorder so each call sees only its own notification.
 * Parameterised suites cover batches, group tips events, odd JSON shapes, revocations,
 * conversation events and network states.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "TicFixture.h"
#include "common/StyledJson.h"

namespace {

using Lines = std::vector<std::string>;

// The service's own messages (tips) carry no sender.
const std::string kService;

// Builds one message object. The sender member is left out when sender is empty, so kService
// messages have no sender member at all. The element array is always present, even when there are
// no elements.
Json::Value message(int convType, const std::string& convId, const std::string& sender,
                    const std::vector<Json::Value>& elements) {
    Json::Value message(Json::objectValue);
    message["message_conv_type"] = convType;
    message["message_conv_id"] = convId;
    if (!sender.empty()) {
        message["message_sender"] = sender;
    }
    message["message_elem_array"] = Json::Value(Json::arrayValue);
    for (const Json::Value& element : elements) {
        message["message_elem_array"].append(element);
    }
    return message;
}

// Single-element shorthand for the overload above.
Json::Value message(int convType, const std::string& convId, const std::string& sender, const Json::Value& element) {
    return message(convType, convId, sender, std::vector<Json::Value>{element});
}

// Overwrites message_sender with any JSON value, so a test can give a sender of the wrong type,
// such as the number 5 in TipOfAMistypedSender.
Json::Value withSender(Json::Value message, const Json::Value& sender) {
    message["message_sender"] = sender;
    return message;
}

// An element with elem_type 0. The tests expect it to arrive as a text listener call with content
// as the second argument.
Json::Value text(const std::string& content) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = 0;
    element["text_elem_content"] = content;
    return element;
}

// An element with elem_type 3. custom_elem_ext is omitted when ext is empty, so the one-to-one
// custom case carries no ext member.
Json::Value custom(const std::string& data, const std::string& ext = std::string()) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = 3;
    element["custom_elem_data"] = data;
    if (!ext.empty()) {
        element["custom_elem_ext"] = ext;
    }
    return element;
}

// A group tip element with elem_type 5. The user array is always present, possibly empty, and the
// operator member is added only when opUser is non-empty. The batch cases expect type 1 to become
// MemberJoin from the user array and type 2 to become MemberQuit from the operator user.
Json::Value tip(int type, const Lines& users, const std::string& opUser = std::string()) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = 5;
    element["group_tips_elem_tip_type"] = type;
    element["group_tips_elem_user_array"] = Json::Value(Json::arrayValue);
    for (const std::string& user : users) {
        element["group_tips_elem_user_array"].append(user);
    }
    if (!opUser.empty()) {
        element["group_tips_elem_op_user"] = opUser;
    }
    return element;
}

// A group report element with elem_type 8 that names a group by id. Report type 5 for group 1001
// is expected to end the classroom.
Json::Value report(int type, const std::string& group) {
    Json::Value element(Json::objectValue);
    element["elem_type"] = 8;
    element["group_report_elem_report_type"] = type;
    element["group_report_elem_group_id"] = group;
    return element;
}

// Renders the messages as one styled JSON array. This is the exact text the newMessages
// notification carries, and RecvMessage is expected to echo it back unchanged.
std::string batch(const std::vector<Json::Value>& messages) {
    Json::Value array(Json::arrayValue);
    for (const Json::Value& one : messages) {
        array.append(one);
    }
    return styledJson(array);
}

// Signed in as "teacher" and in classroom 1001.
class IncomingTest : public TicTest {
protected:
    // The base setup runs first, so entering the classroom happens on a fixture that is already
    // prepared.
    void SetUp() override {
        TicTest::SetUp();
        enterClassroom();
    }

    // The listener calls that one notification caused, without their JSON arguments' text.
    Lines deliver(const char* kind, int number, const std::string& json) {
        // The injection must be accepted. drain() runs before the recorder is read, as every test
        // here does after injecting.
        EXPECT_EQ(tarnImInject(kind, number, json.c_str()), 0);
        drain();
        Lines names;
        // Each call becomes name(arg, arg, ...). For example, a group text from alice reads
        // RecvGroupTextMessage(alice, hi, json), and an empty argument stays empty, as in
        // RecvTextMessage(alice, , json).
        for (const auto& call : recorder.calls()) {
            std::string line = call.name + "(";
            for (size_t i = 0; i < call.args.size(); ++i) {
                // An argument counts as JSON only by its first character, so a plain text that
                // begins with a bracket would also read as json.
                const bool isJson = !call.args[i].empty() && (call.args[i][0] == '{' || call.args[i][0] == '[');
                line += (i == 0 ? "" : ", ") + (isJson ? std::string("json") : call.args[i]);
            }
            names.push_back(line + ")");
        }
        // Clearing keeps the calls of one deliver() out of the next one.
        // NetworkStatesBecomeTheirTexts relies on this when it delivers six times in one test.
        recorder.clear();
        return names;
    }
};

}  // namespace

// A classroom group text yields two calls in order. First comes the text call with that message
// re-styled on its own, then RecvMessage with the batch text exactly as injected.
TEST_F(IncomingTest, AClassroomTextGoesOutOnItsOwnAndThenWithTheWholeBatch) {
    const Json::Value sent = message(2, "1001", "alice", text("你好"));
    const std::string arrived = batch({sent});
    ASSERT_EQ(tarnImInject("newMessages", 0, arrived.c_str()), 0);
    drain();

    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "RecvGroupTextMessage");
    EXPECT_EQ(calls[0].args, (Lines{"alice", "你好", styledJson(sent)}));
    EXPECT_EQ(calls[1].name, "RecvMessage");
    EXPECT_EQ(calls[1].args, Lines{arrived});
}

// For conversation type 1, the third argument is the whole message rendered by styledJson, not the
// batch.
TEST_F(IncomingTest, AOneToOneTextCarriesTheWholeMessageAsStyledJson) {
    const Json::Value sent = message(1, "teacher", "alice", text("hi"));
    ASSERT_EQ(tarnImInject("newMessages", 0, batch({sent}).c_str()), 0);
    drain();
    const auto texts = recorder.calls("RecvTextMessage");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].args, (Lines{"alice", "hi", styledJson(sent)}));
}

// Batches of new messages: what each element becomes, and whether the whole batch follows (the
// last message of the classroom group decides).
struct BatchCase {
    const char* name;
    // Sent together as one batch.
    std::vector<Json::Value> messages;
    // The flattened calls that deliver() should return, in order.
    Lines expected;
};

// Lets gtest print only the case name instead of dumping the JSON values.
void PrintTo(const BatchCase& batchCase, std::ostream* out) { *out << batchCase.name; }

class BatchTest : public IncomingTest, public testing::WithParamInterface<BatchCase> {};

TEST_P(BatchTest, DeliversEachElementAndDecidesOnTheWholeBatch) {
    EXPECT_EQ(deliver("newMessages", 0, batch(GetParam().messages)), GetParam().expected);
}

// Expected outcomes by case. The whole batch is withheld only when its last message is a classroom
// conference custom, so ConferenceThenOtherGroup still goes out. Other groups and conversation
// type 4 get no per-element call, and an element without elem_type reads as an empty text. Join
// tips drop the signed-in user and comma-join the rest, while removal tips (type 3) keep that
// user. Tips count only when the sender member is absent. A type 5 report ends the classroom only
// for group 1001.
INSTANTIATE_TEST_SUITE_P(
    Batches, BatchTest,
    testing::Values(
        BatchCase{"Whiteboard", {message(2, "1001", "alice", custom("strokes", "TXWhiteBoardExt"))},
                  {"RecvBoardMessage(alice, strokes)", "RecvMessage(json)"}},
        BatchCase{"GroupCustom", {message(2, "1001", "alice", custom("data", "Other"))},
                  {"RecvGroupCustomMessage(alice, data)", "RecvMessage(json)"}},
        BatchCase{"OneToOneCustom", {message(1, "teacher", "alice", custom("data"))},
                  {"RecvCustomMessage(alice, data)", "RecvMessage(json)"}},
        BatchCase{"Conference", {message(2, "1001", "alice", custom("c", "TXConferenceExt"))}, {}},
        BatchCase{"ConferenceThenOtherGroup",
                  {message(2, "1001", "alice", custom("c", "TXConferenceExt")),
                   message(2, "2002", "bob", text("elsewhere"))},
                  {"RecvMessage(json)"}},
        BatchCase{"OtherGroupThenConference",
                  {message(2, "2002", "bob", text("elsewhere")),
                   message(2, "1001", "alice", custom("c", "TXConferenceExt"))},
                  {}},
        BatchCase{"OtherGroupOnly", {message(2, "2002", "bob", text("elsewhere"))}, {"RecvMessage(json)"}},
        BatchCase{"UnknownElementAndConversationTypes",
                  {message(1, "teacher", "alice", Json::Value(Json::objectValue)), message(4, "x", "y", text("z"))},
                  {"RecvTextMessage(alice, , json)", "RecvMessage(json)"}},
        BatchCase{"JoinTipListingOnlyOneself", {message(2, "1001", kService, tip(1, {"teacher"}))},
                  {"MemberJoin()", "RecvMessage(json)"}},
        BatchCase{"JoinTipWithOthers", {message(2, "1001", kService, tip(1, {"alice", "teacher", "bob"}))},
                  {"MemberJoin(alice,bob)", "RecvMessage(json)"}},
        BatchCase{"QuitTip", {message(2, "1001", kService, tip(2, {"ignored"}, "alice"))},
                  {"MemberQuit(alice)", "RecvMessage(json)"}},
        BatchCase{"RemovalTipKeepsOneself", {message(2, "1001", kService, tip(3, {"teacher", "alice"}))},
                  {"MemberQuit(teacher,alice)", "RecvMessage(json)"}},
        BatchCase{"OtherTip", {message(2, "1001", kService, tip(7, {"alice"}))}, {"RecvMessage(json)"}},
        BatchCase{"TipsOfAMember",
                  {message(2, "1001", "mallory", {tip(1, {"ghost"}), tip(2, {}, "teacher"), text("hi")})},
                  {"RecvGroupTextMessage(mallory, hi, json)", "RecvMessage(json)"}},
        BatchCase{"TipOfAMistypedSender", {withSender(message(2, "1001", kService, tip(1, {"ghost"})), 5)},
                  {"RecvMessage(json)"}},
        BatchCase{"Dismissal", {message(3, "", "admin", report(5, "1001"))},
                  {"ClassroomDestroy()", "RecvMessage(json)"}},
        BatchCase{"DismissalOfAnotherGroup", {message(3, "", "admin", report(5, "2002"))}, {"RecvMessage(json)"}},
        BatchCase{"OtherReport", {message(3, "", "admin", report(4, "1001"))}, {"RecvMessage(json)"}}));

// Group tips events: only those of the classroom's group reach the listeners.
struct TipsCase {
    const char* name;
    // The groupTips notification body, given as raw text rather than built with the helpers.
    std::string json;
    Lines expected;
};

// Prints only the case name.
void PrintTo(const TipsCase& tipsCase, std::ostream* out) { *out << tipsCase.name; }

class TipsEventTest : public IncomingTest, public testing::WithParamInterface<TipsCase> {};

TEST_P(TipsEventTest, ReachListenersOnlyForTheClassroomGroup) {
    EXPECT_EQ(deliver("groupTips", 0, GetParam().json), GetParam().expected);
}

// Only a group id given as the string 1001 passes. A missing id, or 1001 as a number, is dropped
// just like another group. Unlike the batch path, a tips event never produces RecvMessage, and
// Join still drops the signed-in teacher.
INSTANTIATE_TEST_SUITE_P(
    Tips, TipsEventTest,
    testing::Values(
        TipsCase{"Join", R"({"group_tips_elem_group_id":"1001","group_tips_elem_tip_type":1,)"
                         R"("group_tips_elem_user_array":["alice","teacher"]})",
                 {"MemberJoin(alice)"}},
        TipsCase{"Quit", R"({"group_tips_elem_group_id":"1001","group_tips_elem_tip_type":2,)"
                         R"("group_tips_elem_op_user":"alice"})",
                 {"MemberQuit(alice)"}},
        TipsCase{"OtherGroup", R"({"group_tips_elem_group_id":"2002","group_tips_elem_tip_type":1,)"
                               R"("group_tips_elem_user_array":["mallory"]})",
                 {}},
        TipsCase{"NoGroup", R"({"group_tips_elem_tip_type":1,"group_tips_elem_user_array":["mallory"]})", {}},
        TipsCase{"GroupAsNumber", R"({"group_tips_elem_group_id":1001,"group_tips_elem_tip_type":1,)"
                                  R"("group_tips_elem_user_array":["mallory"]})",
                 {}}));

// Two locators carry 64-bit values beyond 32 bits: 4294967301, and the unsigned maximum
// 18446744073709551615 as a unique id. These are checked with asUInt64 on the re-parsed output.
// The third locator has a string conv type and a string revoked flag, yet it still goes out.
TEST_F(IncomingTest, EachRevokedMessageGoesOutOnceWithItsSixtyFourBitFieldsIntact) {
    const std::string locators =
        R"([{"message_locator_conv_id":"1001","message_locator_conv_type":2,"message_locator_is_revoked":true,)"
        R"("message_locator_time":1700000000,"message_locator_rand":4294967301,"message_locator_is_self":false,)"
        R"("message_locator_unique_id":6755399441055745},)"
        R"({"message_locator_conv_id":"alice","message_locator_conv_type":1,"message_locator_is_revoked":false,)"
        R"("message_locator_time":1700000001,"message_locator_rand":7,"message_locator_is_self":true,)"
        R"("message_locator_unique_id":18446744073709551615},)"
        R"({"message_locator_conv_id":"1001","message_locator_conv_type":"2","message_locator_is_revoked":"yes"}])";
    ASSERT_EQ(tarnImInject("msgRevoke", 0, locators.c_str()), 0);
    drain();

    const auto revoked = recorder.calls("RevokeMessage");
    ASSERT_EQ(revoked.size(), 3u);
    const Json::Value first = parsed(revoked[0].args.at(0));
    EXPECT_EQ(first["message_conv_id"].asString(), "1001");
    EXPECT_EQ(first["message_conv_type"].asUInt(), 2u);
    // A revoked locator maps to message_status 6, while an unrevoked one (second) or an unreadable
    // flag (third) maps to 2.
    EXPECT_EQ(first["message_status"].asInt(), 6);
    EXPECT_EQ(first["message_server_time"].asUInt64(), 1700000000u);
    EXPECT_EQ(first["message_rand"].asUInt64(), 4294967301u);
    EXPECT_FALSE(first["message_is_from_self"].asBool());
    EXPECT_EQ(first["message_unique_id"].asUInt64(), 6755399441055745u);
    // Exactly seven members: each locator field is renamed to its message_ counterpart and nothing
    // else is added.
    EXPECT_EQ(first.size(), 7u);
    const Json::Value second = parsed(revoked[1].args.at(0));
    EXPECT_EQ(second["message_status"].asInt(), 2);
    EXPECT_TRUE(second["message_is_from_self"].asBool());
    EXPECT_EQ(second["message_unique_id"].asUInt64(), 18446744073709551615u);
    // Mistyped members read as missing.
    const Json::Value third = parsed(revoked[2].args.at(0));
    EXPECT_EQ(third["message_conv_type"].asUInt(), 0u);
    EXPECT_EQ(third["message_status"].asInt(), 2);
    // The emitted argument is the styledJson form byte for byte, so re-styling the parsed copy
    // reproduces it.
    EXPECT_EQ(styledJson(first), revoked[0].args.at(0));
}

// Pairs the event number handed to the injector with the code the listener should report.
struct ConvCase {
    int event;
    int code;
};

// Prints only the event number.
void PrintTo(const ConvCase& convCase, std::ostream* out) { *out << convCase.event; }

class ConvEventTest : public IncomingTest, public testing::WithParamInterface<ConvCase> {};

TEST_P(ConvEventTest, EachConversationGoesOutWithTheEventsCode) {
    // The scalar 7 between the two objects is skipped, so two of the three entries go out, each
    // one re-styled.
    const std::string conversations = R"([{"conv_id":"alice","conv_type":1},7,{"conv_id":"1001","conv_type":2}])";
    ASSERT_EQ(tarnImInject("convEvent", GetParam().event, conversations.c_str()), 0);
    drain();
    const auto events = recorder.calls("ConvEvent");
    ASSERT_EQ(events.size(), 2u);
    const std::string code = std::to_string(GetParam().code);
    EXPECT_EQ(events[0].args, (Lines{code, styledJson(parsed(R"({"conv_id":"alice","conv_type":1})"))}));
    EXPECT_EQ(events[1].args, (Lines{code, styledJson(parsed(R"({"conv_id":"1001","conv_type":2})"))}));
}

// Events 0, 1 and 2 map to codes 6, 7 and 8, and event 5 maps to 0.
INSTANTIATE_TEST_SUITE_P(Events, ConvEventTest,
                         testing::Values(ConvCase{0, 6}, ConvCase{1, 7}, ConvCase{2, 8}, ConvCase{5, 0}));

TEST_F(IncomingTest, NetworkStatesBecomeTheirTexts) {
    // States 1 and 3 both report ConnectLost, and 4 and -1 produce no call. The description text
    // passed in never appears in the output.
    const std::vector<std::pair<int, Lines>> rows = {
        {0, {"NetworkStatus(Connected)"}},  {1, {"NetworkStatus(ConnectLost)"}},
        {2, {"NetworkStatus(Connecting)"}}, {3, {"NetworkStatus(ConnectLost)"}},
        {4, {}},                            {-1, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(deliver("networkStatus", row.first, "desc"), row.second) << row.first;
    }
}

// JSON of the wrong shape never throws on the IM thread and reaches nobody, except that a batch
// that parses as an array always goes out whole.
struct OddJson {
    const char* name;
    // The notification name handed to tarnImInject.
    const char* kind;
    std::string json;
    // Flattened calls that deliver() should return.
    Lines expected;
};

void PrintTo(const OddJson& odd, std::ostream* out) { *out << odd.name; }

class OddJsonTest : public IncomingTest, public testing::WithParamInterface<OddJson> {};

TEST_P(OddJsonTest, IsSkippedWithoutThrowing) {
    EXPECT_EQ(deliver(GetParam().kind, 0, GetParam().json), GetParam().expected);
}

// MistypedMembers shows the rules member by member. The string conv type of the first message
// matches nothing. The second message's object element list is ignored. In the third, the scalar 3
// is skipped, a string elem_type reads as a text with no sender or content, and a string user list
// joins nobody. The 5000-deep nesting yields no calls. ScalarsInBatch parses as an array, so it
// still goes out whole.
INSTANTIATE_TEST_SUITE_P(
    Shapes, OddJsonTest,
    testing::Values(
        OddJson{"EmptyBatch", "newMessages", "", {}}, OddJson{"NotJson", "newMessages", "not json", {}},
        OddJson{"BatchAsObject", "newMessages", R"({"message_conv_type":2})", {}},
        OddJson{"TooDeep", "newMessages", std::string(5000, '[') + std::string(5000, ']'), {}},
        OddJson{"ScalarsInBatch", "newMessages", R"([1,"x",null,true])", {"RecvMessage(json)"}},
        OddJson{"MistypedMembers", "newMessages",
                R"([{"message_conv_type":"2","message_conv_id":1001},)"
                R"({"message_conv_type":1,"message_sender":5,"message_elem_array":{"elem_type":0}},)"
                R"({"message_conv_type":2,"message_conv_id":"1001","message_elem_array":[3,)"
                R"({"elem_type":"0"},{"elem_type":5,"group_tips_elem_tip_type":1,)"
                R"("group_tips_elem_user_array":"alice"}]}])",
                {"RecvGroupTextMessage(, , json)", "MemberJoin()", "RecvMessage(json)"}},
        OddJson{"TipsAsArray", "groupTips", R"([{"group_tips_elem_group_id":"1001"}])", {}},
        OddJson{"RevokeAsObject", "msgRevoke", R"({"message_locator_conv_id":"1001"})", {}},
        OddJson{"RevokeScalars", "msgRevoke", R"([1,null])", {}},
        OddJson{"ConversationsAsObject", "convEvent", R"({"conv_id":"alice"})", {}},
        OddJson{"ConversationScalars", "convEvent", R"(["alice"])", {}}));

// The same join arriving once inside a batch and once as a tips event is not deduplicated, so two
// MemberJoin calls are made.
TEST_F(IncomingTest, ATipArrivingBothWaysReachesTheListenersTwice) {
    ASSERT_EQ(tarnImInject("newMessages", 0, batch({message(2, "1001", kService, tip(1, {"alice"}))}).c_str()), 0);
    ASSERT_EQ(tarnImInject("groupTips", 0,
                           R"({"group_tips_elem_group_id":"1001","group_tips_elem_tip_type":1,)"
                           R"("group_tips_elem_user_array":["alice"]})"),
              0);
    drain();
    EXPECT_EQ(recorder.lines("MemberJoin"), (Lines{"MemberJoin(alice)", "MemberJoin(alice)"}));
}

// QuitClassroom(false, ...) leaves the classroom id in place. The ImSDK journal shows a later
// group send still addressed to 1001.
TEST_F(IncomingTest, AQuitKeepsTheClassroomForLaterGroupMessages) {
    core().QuitClassroom(false, TICCallback());
    drain();
    core().SendGroupCustomMessage("after quit", TICCallback());
    drain();
    const auto sent = journal.calls("ImSDK", "TIMMsgSendNewMsg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["args"]["convId"], Json::Value("1001"));
}

namespace {

// Counts texts instead of keeping them: ten thousand copies of a large message would not fit.
class TextCounter : public TICMessageListener {
public:
    // Both text callbacks go through note(), so the one-to-one and group runs share the same
    // checks.
    void onTICRecvTextMessage(const std::string&, const std::string& text, const std::string& json) override {
        note(text, json);
    }
    void onTICRecvGroupTextMessage(const std::string&, const std::string& text, const std::string& json) override {
        note(text, json);
    }
    // Counts batch deliveries; each injection is expected to give exactly one.
    void onTICRecvMessage(const std::string&) override { ++batches; }

    std::vector<std::string> texts;
    // Only the size of each call's JSON is kept. The first and last JSON are kept whole to compare
    // against the full message.
    std::vector<size_t> jsonSizes;
    std::string firstJson;
    std::string lastJson;
    int batches = 0;

private:
    // firstJson is taken while texts is still empty, that is, on the first text of a run. lastJson
    // is overwritten on every call.
    void note(const std::string& text, const std::string& json) {
        if (texts.empty()) {
            firstJson = json;
        }
        texts.push_back(text);
        jsonSizes.push_back(json.size());
        lastJson = json;
    }
};

}  // namespace

// Ten thousand text elements in one message must yield ten thousand text calls in order, each
// carrying the whole message. A single batch call follows, for both conversation types.
TEST_F(IncomingTest, AMessageOfTenThousandTextsArrivesWhole) {
    constexpr int kTexts = 10000;
    std::vector<Json::Value> elements;
    Lines contents;
    for (int i = 0; i < kTexts; ++i) {
        contents.push_back("t" + std::to_string(i));
        elements.push_back(text(contents.back()));
    }
    // The recorder is detached so it does not store ten thousand large copies. A fresh counter is
    // added and removed around each injection.
    core().RemoveMessageListener(&recorder);
    for (const int convType : {1, 2}) {
        SCOPED_TRACE(convType);
        // Type 1 is addressed to the signed-in teacher and type 2 to classroom group 1001, so both
        // reach a text callback.
        const Json::Value sent = message(convType, convType == 1 ? "teacher" : "1001", "alice", elements);
        TextCounter counter;
        core().AddMessageListener(&counter);
        ASSERT_EQ(tarnImInject("newMessages", 0, batch({sent}).c_str()), 0);
        drain();
        core().RemoveMessageListener(&counter);

        EXPECT_EQ(counter.texts, contents);
        const std::string whole = styledJson(sent);
        // Every call's JSON has the size of the whole styled message, so no call got a single
        // element or a shortened copy.
        EXPECT_EQ(counter.jsonSizes, std::vector<size_t>(kTexts, whole.size()));
        EXPECT_EQ(counter.firstJson, whole);
        EXPECT_EQ(counter.lastJson, whole);
        EXPECT_EQ(counter.batches, 1);
    }
}
