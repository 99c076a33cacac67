/*
 * Exercises messaging against the in-process service: each test starts logged in as alice with
 * every notification registered, moves other members through the tarnImPeer hooks or injects
 * notifications, and calls tarnImDrain before checking what alice heard. Requests go through
 * Completions, whose one completion onlyCompletion takes, and inbox reads what a peer received,
 * emptying it, so a second read comes back empty. Heard lines read as kind|number|json, so tests
 * cut a fixed prefix before parsing. Since heard.take() empties what was heard, each later check
 * sees only what came after the last take.
 */
#include "ImTestSupport.h"

#include <atomic>
#include <chrono>

namespace {

// The bound below which every integer survives a trip through a double, as many JSON readers hold
// numbers; the sent message's rand and unique id must stay under it.
constexpr uint64_t kTwoTo53 = uint64_t(1) << 53;

// Seconds on the service's own clock. time() reads a coarser clock, which may still show the
// second before for a few milliseconds.
Json::Int64 wallSeconds()
{
    using namespace std::chrono;
    // Truncated to whole seconds, so a server time in seconds taken between two of these readings
    // lies within them, e.g. 1700000000 <= t <= 1700000001.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

class ImMessagingTest : public ImServiceTest {
protected:
    // The base fixture's SetUp runs first, then the login, and only then the registrations, so
    // every test begins as alice with all notifications feeding heard.
    void SetUp() override
    {
        ImServiceTest::SetUp();
        loginAs("alice");
        heard.registerAll();
    }

    // Gathers alice's notification lines; take() hands them over and clears them, and jsonOf picks
    // one kind's JSON.
    Notifications heard;
};

TEST_F(ImMessagingTest, TheLoginAndAPeerExchangeGroupTextsBothWays)
{
    createGroup("class-7");
    ASSERT_EQ(tarnImPeerJoin("bob", "class-7"), 0);
    ASSERT_EQ(tarnImPeerSend("bob", "class-7", 2, messageText("hello alice").c_str()), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);

    // The join tip comes first and bob's message second: both are in by the drain above.
    std::vector<std::string> lines = heard.take();
    ASSERT_GE(lines.size(), 2u);
    const Json::Value tip = parseJson(lines[0].substr(std::string("tips|0|").size()));
    EXPECT_EQ(lines[0].rfind("tips|", 0), 0u);
    EXPECT_EQ(tip["group_tips_elem_tip_type"], 1);
    EXPECT_EQ(tip["group_tips_elem_group_id"], "class-7");
    EXPECT_EQ(tip["group_tips_elem_op_user"], "bob");
    ASSERT_EQ(lines[1].rfind("new|", 0), 0u);
    const Json::Value batch = parseJson(lines[1].substr(std::string("new|0|").size()));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(firstText(batch[0]), "hello alice");
    EXPECT_EQ(batch[0]["message_sender"], "bob");
    EXPECT_EQ(batch[0]["message_conv_id"], "class-7");
    EXPECT_EQ(batch[0]["message_conv_type"], 2);
    // Bob's message is the first in this conversation, so its sequence number is 1.
    EXPECT_EQ(batch[0]["message_seq"], 1);

    const Json::Int64 before = wallSeconds();
    Completions done;
    ASSERT_EQ(done.call([](auto cb, auto u) {
        return TIMMsgSendNewMsg("class-7", 2, messageText("hello bob").c_str(), cb, u);
    }), 0);
    const Completions::Entry entry = onlyCompletion(done);
    ASSERT_EQ(entry.code, 0);
    const Json::Value sent = parseJson(entry.json);
    EXPECT_EQ(firstText(sent), "hello bob");
    EXPECT_EQ(sent["message_seq"], 2); // per conversation, after bob's
    EXPECT_EQ(sent["message_status"], 2);
    EXPECT_EQ(sent["message_sender"], "alice");
    // The server time must fall between the readings taken before and after the send.
    EXPECT_GE(sent["message_server_time"].asInt64(), before);
    EXPECT_LE(sent["message_server_time"].asInt64(), wallSeconds());
    for (const char* key : {"message_rand", "message_unique_id"}) {
        EXPECT_TRUE(sent[key].isUInt64()) << key;
        EXPECT_LT(sent[key].asUInt64(), kTwoTo53) << key;
    }

    const std::vector<Json::Value> received = inbox("bob");
    ASSERT_EQ(received.size(), 1u);
    // Bob receives exactly the message alice's completion echoed.
    EXPECT_EQ(received[0], sent);
    EXPECT_TRUE(inbox("bob").empty());
}

TEST_F(ImMessagingTest, QuitsAndTheOwnersDeleteReachTheOtherMembers)
{
    createGroup("class-8");
    ASSERT_EQ(tarnImPeerJoin("bob", "class-8"), 0);
    ASSERT_EQ(tarnImPeerJoin("carol", "class-8"), 0);
    // A second join by a member is refused with 10013 and makes no tip, which is why only three
    // tips follow: bob's join, carol's join, bob's quit.
    EXPECT_EQ(tarnImPeerJoin("carol", "class-8"), 10013);
    ASSERT_EQ(tarnImPeerQuit("bob", "class-8"), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    const std::vector<Json::Value> tips = heard.jsonOf("tips");
    ASSERT_EQ(tips.size(), 3u);
    EXPECT_EQ(tips[2]["group_tips_elem_tip_type"], 2);
    EXPECT_EQ(tips[2]["group_tips_elem_op_user"], "bob");
    EXPECT_EQ(tips[2]["group_tips_elem_group_id"], "class-8");

    Completions done;
    ASSERT_EQ(done.call([](auto cb, auto u) { return TIMGroupDelete("class-8", cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(done).code, 0);
    // Only carol, still a member, gets the deletion report; it arrives as a conversation of type 3
    // with a report element.
    const std::vector<Json::Value> reports = inbox("carol");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["message_conv_type"], 3);
    const Json::Value& element = reports[0]["message_elem_array"][0];
    EXPECT_EQ(element["elem_type"], 8);
    EXPECT_EQ(element["group_report_elem_report_type"], 5);
    EXPECT_EQ(element["group_report_elem_group_id"], "class-8");
    EXPECT_TRUE(inbox("bob").empty());
    // Once deleted, the group refuses a join with 10010.
    EXPECT_EQ(tarnImPeerJoin("bob", "class-8"), 10010);
}

TEST_F(ImMessagingTest, AMemberCannotSendTheElementsOnlyTheServiceMakes)
{
    createGroup("class-9");
    ASSERT_EQ(tarnImPeerJoin("bob", "class-9"), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    heard.take();
    struct Row {
        const char* name;
        const char* element;
    };
    const Row rows[] = {
        {"join tip", R"({"elem_type":5,"group_tips_elem_tip_type":1,"group_tips_elem_user_array":["ghost"]})"},
        {"quit tip", R"({"elem_type":5,"group_tips_elem_tip_type":2,"group_tips_elem_op_user":"alice"})"},
        {"dismissal report", R"({"elem_type":8,"group_report_elem_report_type":5,"group_report_elem_group_id":"class-9"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A text element followed by the element only the service may make, so the message is
        // otherwise valid.
        const std::string message =
            std::string(R"({"message_elem_array":[{"elem_type":0,"text_elem_content":"hi"},)") + row.element + "]}";
        for (const int convType : {1, 2}) {
            const char* to = convType == 1 ? "bob" : "class-9";
            Completions done;
            // Alice's send and bob's peer send are both refused at the call with 9004, in a
            // one-to-one and a group conversation alike.
            EXPECT_EQ(done.call([&](auto cb, auto u) { return TIMMsgSendNewMsg(to, convType, message.c_str(), cb, u); }),
                      9004);
            EXPECT_EQ(tarnImPeerSend("bob", convType == 1 ? "alice" : "class-9", convType, message.c_str()), 9004);
            ASSERT_EQ(tarnImDrain(kDrainMs), 0);
            // A refused call leaves no completion behind.
            EXPECT_TRUE(done.all().empty());
        }
    }
    // Nothing was heard and bob received nothing, so no refused message got through.
    EXPECT_TRUE(heard.take().empty());
    EXPECT_TRUE(inbox("bob").empty());
}

TEST_F(ImMessagingTest, MemberListsAnswerWithTheMembersInJoinOrder)
{
    createGroup("class-9");
    ASSERT_EQ(tarnImPeerJoin("bob", "class-9"), 0);
    Completions done;
    ASSERT_EQ(done.call([](auto cb, auto u) {
        return TIMGroupGetMemberInfoList("{\"group_get_members_info_list_param_group_id\":\"class-9\","
                                         "\"group_get_members_info_list_param_identifier_array\":[]}",
                                         cb, u);
    }), 0);
    const Json::Value result = parseJson(onlyCompletion(done).json);
    const Json::Value& members = result["group_get_memeber_info_list_result_info_array"];
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["group_member_info_identifier"], "alice");
    // Bob joined second, so he comes second; his name card is present as a string even though none
    // was set.
    EXPECT_EQ(members[1]["group_member_info_identifier"], "bob");
    EXPECT_TRUE(members[1]["group_member_info_name_card"].isString());
}

TEST_F(ImMessagingTest, OneToOneHistoryConversationsReadReportAndRevoke)
{
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(tarnImPeerSend("bob", "alice", 1, messageText(text).c_str()), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    std::vector<std::string> lines = heard.take();
    ASSERT_EQ(lines.size(), 6u); // each message, then its conversation event
    // The first message opens the conversation (event 0); the later ones update it (event 2).
    EXPECT_EQ(lines[1].rfind("conv|0|", 0), 0u);
    EXPECT_EQ(lines[3].rfind("conv|2|", 0), 0u);
    // Six characters cut the "new|0|" prefix off the first batch line.
    const Json::Value firstBatch = parseJson(lines[0].substr(6));
    EXPECT_EQ(firstBatch[0]["message_conv_id"], "bob"); // the receiver's conversation is with the sender

    Completions list;
    ASSERT_EQ(list.call([](auto cb, auto u) { return TIMConvGetConvList(cb, u); }), 0);
    const Json::Value conversations = parseJson(onlyCompletion(list).json);
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0]["conv_id"], "bob");
    EXPECT_EQ(conversations[0]["conv_type"], 1);
    EXPECT_EQ(conversations[0]["conv_unread_num"], 3);
    EXPECT_EQ(conversations[0]["conv_is_has_lastmsg"], true);
    EXPECT_EQ(firstText(conversations[0]["conv_last_msg"]), "three");
    EXPECT_TRUE(conversations[0]["conv_active_time"].isIntegral());

    struct HistoryRow {
        const char* params;
        std::vector<std::string> texts;
    };
    // From the newest, the two latest backwards; from seq 2 backwards, only what is older; from
    // seq 1 forwards, what is newer; the starting message is never included.
    const std::vector<HistoryRow> rows = {
        {"{\"msg_getmsglist_param_last_msg\":{},\"msg_getmsglist_param_count\":2,"
         "\"msg_getmsglist_param_is_remble\":true,\"msg_getmsglist_param_is_forward\":false}",
         {"three", "two"}},
        {"{\"msg_getmsglist_param_last_msg\":{\"message_seq\":2},\"msg_getmsglist_param_count\":20}", {"one"}},
        {"{\"msg_getmsglist_param_last_msg\":{\"message_seq\":1},\"msg_getmsglist_param_count\":20,"
         "\"msg_getmsglist_param_is_forward\":true}",
         {"two", "three"}},
    };
    for (const HistoryRow& row : rows) {
        SCOPED_TRACE(row.params);
        Completions history;
        ASSERT_EQ(history.call([&row](auto cb, auto u) { return TIMMsgGetMsgList("bob", 1, row.params, cb, u); }), 0);
        const Json::Value messages = parseJson(onlyCompletion(history).json);
        std::vector<std::string> texts;
        for (const Json::Value& message : messages)
            texts.push_back(firstText(message));
        EXPECT_EQ(texts, row.texts);
    }

    Completions read;
    ASSERT_EQ(read.call([](auto cb, auto u) { return TIMMsgReportReaded("bob", 1, "{\"message_seq\":3}", cb, u); }),
              0);
    EXPECT_EQ(onlyCompletion(read).code, 0);
    // Reporting seq 3 read sends a single conversation update, with the unread count back to 0.
    const std::vector<Json::Value> updates = heard.jsonOf("conv");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0][0]["conv_unread_num"], 0);

    Completions sent;
    ASSERT_EQ(sent.call([](auto cb, auto u) { return TIMMsgSendNewMsg("bob", 1, messageText("oops").c_str(), cb, u); }),
              0);
    const Json::Value oops = parseJson(onlyCompletion(sent).json);
    // Takes the sent message out of bob's inbox, so the next read holds only the revoke notice.
    inbox("bob");
    Completions revoke;
    // The locator is the whole message JSON the send's completion returned.
    const std::string locator = Json::writeString(Json::StreamWriterBuilder(), oops);
    ASSERT_EQ(revoke.call([&](auto cb, auto u) { return TIMMsgRevoke("bob", 1, locator.c_str(), cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(revoke).code, 0);
    const std::vector<Json::Value> told = inbox("bob");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["message_locator_conv_id"], "alice");
    EXPECT_EQ(told[0]["message_locator_is_revoked"], true);
    EXPECT_EQ(told[0]["message_locator_unique_id"], oops["message_unique_id"]);
    Completions after;
    ASSERT_EQ(after.call([](auto cb, auto u) {
        return TIMMsgGetMsgList("bob", 1, "{\"msg_getmsglist_param_count\":1}", cb, u);
    }), 0);
    // The latest message in the history now has status 6 after the revoke.
    EXPECT_EQ(parseJson(onlyCompletion(after).json)[0]["message_status"], 6);
}

TEST_F(ImMessagingTest, ConversationsAreCreatedAndDeletedWithTheirEvents)
{
    Completions created;
    ASSERT_EQ(created.call([](auto cb, auto u) { return TIMConvCreate("carol", 1, cb, u); }), 0);
    const Json::Value conversation = parseJson(onlyCompletion(created).json);
    EXPECT_EQ(conversation["conv_id"], "carol");
    EXPECT_EQ(conversation["conv_is_has_lastmsg"], false);
    Completions deleted;
    ASSERT_EQ(deleted.call([](auto cb, auto u) { return TIMConvDelete("carol", 1, cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(deleted).code, 0);
    const std::vector<std::string> lines = heard.take();
    ASSERT_EQ(lines.size(), 2u);
    // Creation is heard as event 0 and deletion as event 1; seven characters cut the "conv|1|"
    // prefix.
    EXPECT_EQ(lines[0].rfind("conv|0|", 0), 0u);
    EXPECT_EQ(lines[1].rfind("conv|1|", 0), 0u);
    EXPECT_EQ(parseJson(lines[1].substr(7))[0]["conv_id"], "carol");
}

TEST_F(ImMessagingTest, InjectedNotificationsReachTheirRegistrations)
{
    struct Row {
        const char* kind;
        int number;
        const char* json;
        const char* heard;
    };
    const std::vector<Row> rows = {
        {"newMessages", 0, "[{\"message_conv_type\":1}]", "new|0|[{\"message_conv_type\":1}]"},
        {"kickedOffline", 0, nullptr, "kicked|0|"},
        {"userSigExpired", 0, nullptr, "expired|0|"},
        {"networkStatus", 3, "lost", "network|3|0 lost"},
        {"groupTips", 0, "{\"group_tips_elem_tip_type\":1}", "tips|0|{\"group_tips_elem_tip_type\":1}"},
        {"msgRevoke", 0, "[{}]", "revoke|0|[{}]"},
        {"convEvent", 2, "[{\"conv_id\":\"x\"}]", "conv|2|[{\"conv_id\":\"x\"}]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        ASSERT_EQ(tarnImInject(row.kind, row.number, row.json), 0);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
        EXPECT_EQ(heard.take(), std::vector<std::string>{row.heard});
    }
    // An unknown kind is refused with -1.
    EXPECT_EQ(tarnImInject("somethingElse", 0, "{}"), -1);
}

namespace {

void countCall(const char*, void* userData)
{
    // The user data is the counter; each delivery adds one.
    ++*static_cast<std::atomic<int>*>(userData);
}

} // namespace

TEST_F(ImMessagingTest, APairRegisteredAgainStaysOneAndRemovalEndsEveryPairOfTheFunction)
{
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    // The same function with the same user data twice counts once, while other user data counts
    // apart.
    TIMAddRecvNewMsgCallback(&countCall, &first);
    TIMAddRecvNewMsgCallback(&countCall, &first);
    TIMAddRecvNewMsgCallback(&countCall, &second);
    ASSERT_EQ(tarnImInject("newMessages", 0, "[]"), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // Removal goes by function alone, so both pairs end and the next batch reaches neither
    // counter.
    TIMRemoveRecvNewMsgCallback(&countCall);
    ASSERT_EQ(tarnImInject("newMessages", 0, "[]"), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

namespace {

// A notification that takes its time; it says when it started and when it ended.
struct SlowListener {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

    // The 300 ms sleep keeps a delivery running long enough for the test to unregister during it.
    void run()
    {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++finished;
    }
};

void slowNewMessages(const char*, void* userData)
{
    static_cast<SlowListener*>(userData)->run();
}

void slowKickedOffline(void* userData)
{
    static_cast<SlowListener*>(userData)->run();
}

} // namespace

TEST_F(ImMessagingTest, AnUnregistrationReturnsOnlyAfterARunningDeliveryToIt)
{
    struct Row {
        const char* kind;
        void (*registerIt)(SlowListener*);
        void (*unregisterIt)();
    };
    const std::vector<Row> rows = {
        {"newMessages", [](SlowListener* l) { TIMAddRecvNewMsgCallback(&slowNewMessages, l); },
         [] { TIMRemoveRecvNewMsgCallback(&slowNewMessages); }},
        {"kickedOffline", [](SlowListener* l) { TIMSetKickedOfflineCallback(&slowKickedOffline, l); },
         [] { TIMSetKickedOfflineCallback(nullptr, nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // A fresh service for each row, so nothing from the previous row is registered.
        tarnImReset();
        SlowListener listener;
        row.registerIt(&listener);
        ASSERT_EQ(tarnImInject(row.kind, 0, "[]"), 0);
        // Waits up to five seconds (500 times 10 ms) for the delivery to start.
        for (int i = 0; i < 500 && listener.started == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(listener.started, 1);
        // Called while the delivery sleeps; the next check needs it to return only once that
        // delivery has finished.
        row.unregisterIt();
        EXPECT_EQ(listener.finished, 1);
        ASSERT_EQ(tarnImInject(row.kind, 0, "[]"), 0);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
        // After unregistering, a new notification no longer reaches the listener.
        EXPECT_EQ(listener.started, 1);
    }
}

TEST_F(ImMessagingTest, AMessageIsTakenOnlyAsDeepAsEveryTextCarryingItStaysReadable)
{
    int deepestTaken = 0;
    // Each depth begins from a reset service, a fresh login and fresh registrations, so earlier
    // messages leave nothing behind.
    for (int depth = 990; depth <= 1001; ++depth) {
        SCOPED_TRACE(depth);
        tarnImReset();
        heard.take();
        heard.registerAll();
        loginAs("alice");
        // The object and depth - 1 arrays around the text.
        const std::string message = "{\"a\":" + std::string(size_t(depth - 1), '[') +
                                    std::string(size_t(depth - 1), ']') + "," + messageText("deep").substr(1);
        Completions sent;
        const int code = sent.call([&](auto cb, auto u) { return TIMMsgSendNewMsg("bob", 1, message.c_str(), cb, u); });
        // A message too deep is refused with 9004 at the call and skipped.
        if (code != 0) {
            EXPECT_EQ(code, 9004);
            continue;
        }
        // Depths rise, so this ends up as the last depth accepted.
        deepestTaken = depth;
        EXPECT_EQ(onlyCompletion(sent).code, 0);
        // The echo, the receiver's batch, the conversation events and the conversation list read.
        EXPECT_FALSE(parseJson(sent.all()[0].json).isNull());
        const std::vector<Json::Value> received = inbox("bob");
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(firstText(received[0]), "deep");
        Completions list;
        ASSERT_EQ(list.call([](auto cb, auto u) { return TIMConvGetConvList(cb, u); }), 0);
        // The conversation list wraps the message in more levels, yet its text must still read
        // back.
        EXPECT_EQ(parseJson(onlyCompletion(list).json)[0]["conv_last_msg"]["message_elem_array"][0]["text_elem_content"],
                  "deep");
        for (const Json::Value& event : heard.jsonOf("conv"))
            EXPECT_FALSE(event.isNull());
    }
    // Depth 998 is the last accepted in the range checked; 999 through 1001 are refused.
    EXPECT_EQ(deepestTaken, 998);
}
