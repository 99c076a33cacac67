/*
 * Checks the completion contract of the IM requests. An accepted request returns 0 and then
 * completes exactly once, on a thread other than the caller's, after the call has returned. A
 * refused request returns its code at once and never completes. Most tests are tables of a request
 * lambda and its expected code, each row run against a service reset by tarnImReset and set up
 * with the fixture's loginAs and createGroup. Scripted results from tarnImNextReturn and
 * tarnImNextResult, init and uninit, and a request made from inside a completion are covered too.
 */
#include "ImTestSupport.h"

#include <functional>

namespace {

using Request = std::function<int(TIMCommCallback, void*)>;

// One request to run through Completions::call, with the completion code it must end with.
struct RequestRow {
    const char* name;
    Request request;
    int code; // the completion's code
};

// Uses "room-2" so the create does not collide with "room-1", which each row has already created,
// and completes with 0.
const char* kGroup = "{\"create_group_param_group_id\":\"room-2\"}";

// Expected codes assume alice is logged in and owns "room-1". Joining it completes with 10013, as
// an existing member does in the group test. Quitting it completes with 10009, as an owner's quit
// does there.
std::vector<RequestRow> everyRequest()
{
    // Captured by value in the send lambda, so the c_str() it passes stays valid for as long as
    // the row lives.
    const std::string text = messageText("hi");
    return {
        {"TIMSetConfig", [](auto cb, auto u) { return TIMSetConfig("{\"set_config_log_level\":4}", cb, u); }, 0},
        {"TIMLogin", [](auto cb, auto u) { return TIMLogin("alice", "sig", cb, u); }, 0},
        {"TIMGroupCreate", [](auto cb, auto u) { return TIMGroupCreate(kGroup, cb, u); }, 0},
        {"TIMGroupJoin", [](auto cb, auto u) { return TIMGroupJoin("room-1", nullptr, cb, u); }, 10013},
        {"TIMGroupQuit", [](auto cb, auto u) { return TIMGroupQuit("room-1", cb, u); }, 10009},
        {"TIMGroupDelete", [](auto cb, auto u) { return TIMGroupDelete("room-1", cb, u); }, 0},
        {"TIMGroupGetMemberInfoList",
         [](auto cb, auto u) {
             return TIMGroupGetMemberInfoList("{\"group_get_members_info_list_param_group_id\":\"room-1\"}", cb, u);
         },
         0},
        {"TIMGroupModifyMemberInfo", [](auto cb, auto u) { return TIMGroupModifyMemberInfo("{}", cb, u); }, 0},
        {"TIMMsgSendNewMsg", [text](auto cb, auto u) { return TIMMsgSendNewMsg("room-1", 2, text.c_str(), cb, u); },
         0},
        {"TIMMsgGetMsgList",
         [](auto cb, auto u) { return TIMMsgGetMsgList("room-1", 2, "{\"msg_getmsglist_param_count\":5}", cb, u); },
         0},
        {"TIMMsgRevoke",
         [](auto cb, auto u) { return TIMMsgRevoke("room-1", 2, "{\"message_unique_id\":77}", cb, u); }, 9005},
        {"TIMMsgReportReaded", [](auto cb, auto u) { return TIMMsgReportReaded("room-1", 2, "{}", cb, u); }, 0},
        {"TIMConvGetConvList", [](auto cb, auto u) { return TIMConvGetConvList(cb, u); }, 0},
        {"TIMConvCreate", [](auto cb, auto u) { return TIMConvCreate("bob", 1, cb, u); }, 0},
        {"TIMConvDelete", [](auto cb, auto u) { return TIMConvDelete("bob", 1, cb, u); }, 0},
        {"TIMLogout", [](auto cb, auto u) { return TIMLogout(cb, u); }, 0},
    };
}

} // namespace

// Adds nothing to ImServiceTest, whose SetUp resets the service and whose TearDown requires it to
// drain.
class ImRequestsTest : public ImServiceTest {};

TEST_F(ImRequestsTest, EveryRequestCompletesOnceOnTheDeliveryThreadAfterItReturned)
{
    for (const RequestRow& row : everyRequest()) {
        SCOPED_TRACE(row.name);
        // Resets before every row, so a row that logs out or deletes "room-1" leaves nothing
        // behind for the next.
        tarnImReset();
        loginAs("alice");
        createGroup("room-1");
        Completions done;
        // A return of 0 means accepted; the completion is then collected by onlyCompletion, which
        // drains first.
        ASSERT_EQ(done.call(row.request), 0);
        const Completions::Entry entry = onlyCompletion(done);
        EXPECT_EQ(entry.code, row.code) << entry.desc;
        EXPECT_NE(entry.thread, std::this_thread::get_id());
        // record waits up to 5 s on another thread for calling to clear, so false means the
        // completion arrived while the call was still running or the wait ran out.
        EXPECT_TRUE(entry.afterReturn);
    }
}

// Refusal codes seen here: 9001 before TIMInit, 9002 before login, 9003 for an empty or null id,
// signature or group id, or a conversation type of 3, and 9004 for text that is not a usable JSON
// object.
TEST_F(ImRequestsTest, RefusedRequestsAnswerAtOnceAndNeverComplete)
{
    struct Row {
        const char* name;
        std::function<void()> state;
        Request request;
        int code;
    };
    const auto nothing = [] {};
    // An ASSERT inside a lambda only returns from the lambda, so a failed init is reported but the
    // row still runs.
    const auto initialised = [] { ASSERT_EQ(TIMInit(1, "{}"), 0); };
    const auto loggedIn = [this] { loginAs("alice"); };
    const std::string text = messageText("hi");
    // An unterminated object opened with 1100 brackets, enough to pass the parser's nesting limit.
    const std::string deep = "{\"a\":" + std::string(1100, '[');
    const std::vector<Row> rows = {
        {"login before init", nothing, [](auto cb, auto u) { return TIMLogin("alice", "sig", cb, u); }, 9001},
        {"history before init", nothing, [](auto cb, auto u) { return TIMConvGetConvList(cb, u); }, 9001},
        {"logout before login", initialised, [](auto cb, auto u) { return TIMLogout(cb, u); }, 9002},
        {"group before login", initialised, [](auto cb, auto u) { return TIMGroupJoin("1", nullptr, cb, u); }, 9002},
        {"empty user id", initialised, [](auto cb, auto u) { return TIMLogin("", "sig", cb, u); }, 9003},
        {"null userSig", initialised, [](auto cb, auto u) { return TIMLogin("alice", nullptr, cb, u); }, 9003},
        {"message to nobody", loggedIn,
         [text](auto cb, auto u) { return TIMMsgSendNewMsg("", 1, text.c_str(), cb, u); }, 9003},
        {"unknown conversation type", loggedIn, [](auto cb, auto u) { return TIMConvCreate("bob", 3, cb, u); },
         9003},
        {"group without id", loggedIn, [](auto cb, auto u) { return TIMGroupCreate("{}", cb, u); }, 9003},
        {"unparsable group", loggedIn, [](auto cb, auto u) { return TIMGroupCreate("{\"create_group", cb, u); },
         9004},
        {"message not an object", loggedIn, [](auto cb, auto u) { return TIMMsgSendNewMsg("bob", 1, "[]", cb, u); },
         9004},
        {"empty history request", loggedIn, [](auto cb, auto u) { return TIMMsgGetMsgList("bob", 1, "", cb, u); },
         9004},
        {"message nested too deep", loggedIn,
         [deep](auto cb, auto u) { return TIMMsgSendNewMsg("bob", 1, deep.c_str(), cb, u); }, 9004},
        {"nested past the parser's limit", loggedIn,
         [deep](auto cb, auto u) { return TIMMsgReportReaded("bob", 1, deep.c_str(), cb, u); }, 9004},
        {"scripted", loggedIn,
         [](auto cb, auto u) {
             // Scripting inside the request places it after the reset and the row's state, so only
             // this TIMConvGetConvList returns 6017 and gets no completion.
             tarnImNextReturn("TIMConvGetConvList", 6017);
             return TIMConvGetConvList(cb, u);
         },
         6017},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tarnImReset();
        row.state();
        Completions done;
        EXPECT_EQ(done.call(row.request), row.code);
        // Draining first makes the emptiness check mean no completion came at all, not just that
        // none had arrived yet.
        EXPECT_EQ(tarnImDrain(kDrainMs), 0);
        EXPECT_TRUE(done.all().empty());
    }
    // A scripted return is used once.
    Completions done;
    // The service still holds the last row's login because nothing resets after the loop, so the
    // same request, now unscripted, is accepted.
    EXPECT_EQ(done.call([](auto cb, auto u) { return TIMConvGetConvList(cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(done).code, 0);
}

TEST_F(ImRequestsTest, GroupRequestsCompleteWithTheServiceCodes)
{
    struct Row {
        const char* name;
        Request request;
        int code;
    };
    const std::string text = messageText("hi");
    const std::vector<Row> rows = {
        {"create own group again", [](auto cb, auto u) { return TIMGroupCreate(
             "{\"create_group_param_group_id\":\"mine\"}", cb, u); }, 10025},
        {"create another's group", [](auto cb, auto u) { return TIMGroupCreate(
             "{\"create_group_param_group_id\":\"theirs\"}", cb, u); }, 10021},
        {"join as a member", [](auto cb, auto u) { return TIMGroupJoin("mine", nullptr, cb, u); }, 10013},
        {"join no such group", [](auto cb, auto u) { return TIMGroupJoin("none", nullptr, cb, u); }, 10010},
        {"join the empty id", [](auto cb, auto u) { return TIMGroupJoin("", nullptr, cb, u); }, 10010},
        {"owner quits", [](auto cb, auto u) { return TIMGroupQuit("mine", cb, u); }, 10009},
        {"quit not a member", [](auto cb, auto u) { return TIMGroupQuit("theirs", cb, u); }, 10010},
        {"quit the empty id", [](auto cb, auto u) { return TIMGroupQuit("", cb, u); }, 10010},
        {"send to a group not joined", [text](auto cb, auto u) {
             return TIMMsgSendNewMsg("theirs", 2, text.c_str(), cb, u); }, 10010},
        {"send to the empty group id", [text](auto cb, auto u) {
             return TIMMsgSendNewMsg("", 2, text.c_str(), cb, u); }, 10010},
        {"members of a group not joined", [](auto cb, auto u) { return TIMGroupGetMemberInfoList(
             "{\"group_get_members_info_list_param_group_id\":\"theirs\"}", cb, u); }, 10010},
        {"join another's group", [](auto cb, auto u) { return TIMGroupJoin("theirs", nullptr, cb, u); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts with bob owning "theirs" and alice, logged in over bob without an
        // uninit, owning "mine".
        tarnImReset();
        loginAs("bob");
        createGroup("theirs");
        ASSERT_EQ(TIMLogin("alice", "sig", nullptr, nullptr), 0);
        createGroup("mine");
        Completions done;
        ASSERT_EQ(done.call(row.request), 0);
        const Completions::Entry entry = onlyCompletion(done);
        EXPECT_EQ(entry.code, row.code);
        // A description comes with every failure code and is empty on success.
        EXPECT_EQ(entry.desc.empty(), row.code == 0);
    }
}

TEST_F(ImRequestsTest, AScriptedResultCompletesLaterAlsoAcrossLogoutUninitAndReset)
{
    loginAs("alice");
    // The scripted completion is held back by the last argument, so it is still pending when the
    // logout, uninit and reset below run.
    tarnImNextResult("TIMConvGetConvList", 80001, "scripted failure", "{\"x\":1}", 300);
    Completions done;
    ASSERT_EQ(done.call([](auto cb, auto u) { return TIMConvGetConvList(cb, u); }), 0);
    ASSERT_EQ(TIMLogout(nullptr, nullptr), 0);
    ASSERT_EQ(TIMUninit(), 0);
    tarnImReset();
    // onlyCompletion drains after the reset, so this shows a pending scripted completion survives
    // all three calls.
    const Completions::Entry entry = onlyCompletion(done);
    EXPECT_EQ(entry.code, 80001);
    EXPECT_EQ(entry.desc, "scripted failure");
    EXPECT_EQ(entry.json, "{\"x\":1}");
}

TEST_F(ImRequestsTest, InitAgainIsFineAndUninitEndsTheLogin)
{
    loginAs("alice");
    // A second TIMInit while logged in returns 0 and keeps the login, as the accepted
    // TIMConvGetConvList shows.
    EXPECT_EQ(TIMInit(1400000001, "{}"), 0);
    EXPECT_EQ(TIMConvGetConvList(nullptr, nullptr), 0);
    EXPECT_EQ(TIMUninit(), 0);
    // Uninit ends the session, so a second uninit is refused as not initialised.
    EXPECT_EQ(TIMUninit(), 9001);
    EXPECT_EQ(TIMInit(1400000001, "{}"), 0);
    // Initialising again does not bring back the login that the uninit ended.
    EXPECT_EQ(TIMConvGetConvList(nullptr, nullptr), 9002);
    EXPECT_EQ(TIMInit(1400000001, "not json"), 9004);
    tarnImNextReturn("TIMInit", 6013);
    EXPECT_EQ(TIMInit(1400000001, "{}"), 6013);
    EXPECT_NE(std::string(TIMGetSDKVersion()), "");
}

namespace {

// Shared with startSecond through the login's userData.
struct Chain {
    Completions second;
    // Starts at -1 so a nested call that never ran is told apart from one that returned 0.
    int nestedReturn = -1;
    std::thread::id firstThread;
};

// The login's completion. It notes its own thread and makes a second request from inside the
// callback, recorded into chain.second.
void startSecond(int, const char*, const char*, void* userData)
{
    auto* chain = static_cast<Chain*>(userData);
    chain->firstThread = std::this_thread::get_id();
    chain->nestedReturn = TIMGroupCreate("{\"create_group_param_group_id\":\"chained\"}", &Completions::record,
                                         &chain->second);
}

} // namespace

TEST_F(ImRequestsTest, ARequestFromACompletionIsAcceptedAndCompletesOnItsOwn)
{
    ASSERT_EQ(TIMInit(1, "{}"), 0);
    Chain chain;
    ASSERT_EQ(TIMLogin("alice", "sig", &startSecond, &chain), 0);
    // chain.second never goes through call(), so its caller id is the default. record therefore
    // never waits, and afterReturn comes out true.
    const Completions::Entry entry = onlyCompletion(chain.second);
    EXPECT_EQ(chain.nestedReturn, 0);
    EXPECT_EQ(entry.code, 0);
    // The nested request completes on the same delivery thread as the completion that issued it.
    EXPECT_EQ(entry.thread, chain.firstThread);
}
