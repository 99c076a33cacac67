/*
 * Checks the TICManager lifecycle through the IM and TRTC injection hooks. It covers what Init,
 * Uninit, Login and Logout print and report, which callbacks Init registers and in what order, and
 * how refused requests report and release their callback holders. It also covers how listener
 * lists handle duplicates and null, and how joins on another thread run alongside IM events. Tests
 * read listener and result calls from the fixture's recorder and the IM functions called from the
 * journal. tarnImNextReturn sets the code a named IM function returns, and
 * TICCallbackHolder::liveCount() shows that no holder outlives its request.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TicFixture.h"
#include "common/StyledJson.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Lines = std::vector<std::string>;

// A one-to-one text batch from student. Its delivery shows whether the new-message callback is
// registered.
const char* const kC2CBatch =
    R"([{"message_conv_id":"student","message_conv_type":1,"message_sender":"student",)"
    R"("message_elem_array":[{"elem_type":0,"text_elem_content":"hi"}]}])";

}  // namespace

// Init reports success through its callback on the calling thread, as the thread id check shows,
// and prints two progress lines.
TEST_F(TicTest, InitReportsSuccessBeforeReturningAndPrintsItsProgress) {
    CaptureStdout();
    core().Init(1400000001, L"/tmp/tarn-tic-log", recorder.callback());
    const std::string printed = GetCapturedStdout();

    EXPECT_EQ(recorder.lines("result"), Lines{"result(0, 0, IMSDK init succeed)"});
    EXPECT_EQ(recorder.calls("result").at(0).thread, std::this_thread::get_id());
    EXPECT_EQ(printed, "TICManagerImpl初始化\nIMSDK初始化成功\n");
}

// When TIMInit returns 7001, the failure is reported at once with that code. Messages,
// kick-offline and TRTC audio events still reach the listeners, so registration happens even when
// init fails.
TEST_F(TicTest, RefusedInitReportsAtOnceAndStillRegistersEveryCallback) {
    tarnImNextReturn("TIMInit", 7001);
    CaptureStdout();
    core().Init(1400000001, L"/tmp/tarn-tic-log", recorder.callback());
    const std::string printed = GetCapturedStdout();

    EXPECT_EQ(recorder.lines("result"), Lines{"result(0, 7001, IMSDK init failed)"});
    EXPECT_EQ(printed, "TICManagerImpl初始化\nIMSDK 初始化完毕\n");

    ASSERT_EQ(tarnImInject("newMessages", 0, kC2CBatch), 0);
    ASSERT_EQ(tarnImInject("kickedOffline", 0, nullptr), 0);
    ASSERT_EQ(tarnTrtcInject("onUserAudioAvailable", R"({"userId":"student","available":true})"), 0);
    drain();
    EXPECT_EQ(recorder.calls("RecvTextMessage").size(), 1u);
    EXPECT_EQ(recorder.calls("ForceOffline").size(), 1u);
    EXPECT_EQ(recorder.lines("UserAudioAvailable"), Lines{"UserAudioAvailable(student, true)"});
}

// A second Init adds no second registration, so each injected event is seen exactly once.
TEST_F(TicTest, InitTwiceKeepsOneRegistrationOfEachCallback) {
    core().Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());
    core().Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());

    ASSERT_EQ(tarnImInject("newMessages", 0, kC2CBatch), 0);
    ASSERT_EQ(tarnTrtcInject("onUserVideoAvailable", R"({"userId":"student","available":true})"), 0);
    drain();
    EXPECT_EQ(recorder.calls("RecvMessage").size(), 1u);
    EXPECT_EQ(recorder.calls("UserVideoAvailable").size(), 1u);
}

// After Uninit, the new-message, kicked-offline, user-sig-expired and TRTC events no longer reach
// listeners. The network status event still does, and it is the only recorded line.
TEST_F(TicTest, UninitReportsAnEmptyDescriptionAndKeepsOnlyTheRegistrationsItLeaves) {
    signIn();
    core().Uninit(recorder.callback());
    EXPECT_EQ(recorder.lines("result"), Lines{"result(0, 0, )"});

    ASSERT_EQ(tarnImInject("newMessages", 0, kC2CBatch), 0);
    ASSERT_EQ(tarnImInject("kickedOffline", 0, nullptr), 0);
    ASSERT_EQ(tarnImInject("userSigExpired", 0, nullptr), 0);
    ASSERT_EQ(tarnTrtcInject("onUserVideoAvailable", R"({"userId":"student","available":true})"), 0);
    ASSERT_EQ(tarnImInject("networkStatus", 1, ""), 0);
    drain();
    EXPECT_EQ(recorder.lines(), Lines{"NetworkStatus(ConnectLost)"});
}

// Uninit before any Init reports a nonzero code with its failure text; the exact code is left
// open.
TEST_F(TicTest, UninitOfAServiceNeverInitialisedReportsItsFailureText) {
    core().Uninit(recorder.callback());
    const auto results = recorder.calls("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].args.at(0), "0");
    EXPECT_NE(results[0].args.at(1), "0");
    EXPECT_EQ(results[0].args.at(2), "IMSDK unInit failed");
}

// Login prints its two messages without newlines and reports completion on a thread other than the
// caller's. drain() therefore runs before the result is read.
TEST_F(TicTest, LoginPrintsItsOutcomeAndReportsTheCompletionOnAnotherThread) {
    core().Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());
    CaptureStdout();
    core().Login("teacher", "signature", std::string(), recorder.callback());
    const std::string printed = GetCapturedStdout();
    drain();

    EXPECT_EQ(printed, "IMSDK开始登录IMSDK登录成功");
    const auto results = recorder.calls("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].args.at(0), "0");
    EXPECT_EQ(results[0].args.at(1), "0");
    EXPECT_NE(results[0].thread, std::this_thread::get_id());
}

// A refused TIMLogin prints the failure and reports synchronously, so no drain() is needed.
TEST_F(TicTest, RefusedLoginPrintsTheFailureAndReportsAtOnce) {
    core().Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());
    tarnImNextReturn("TIMLogin", 7002);
    CaptureStdout();
    core().Login("teacher", "signature", std::string(), recorder.callback());
    const std::string printed = GetCapturedStdout();

    EXPECT_EQ(printed, "IMSDK开始登录IMSDK登录失败");
    EXPECT_EQ(recorder.lines("result"), Lines{"result(0, 7002, IMSDK login failed)"});
}

// Each operation refused by the IM service: with a failure text it reports (0, code, text) on
// the caller's thread before returning; without one it only returns the code. Either way its
// holder is gone.
struct Refusal {
    const char* name;
    const char* function;
    const char* text; // null: the code is only returned
    // Performs the operation. Lambdas for operations that return nothing use the comma operator to
    // return 0.
    std::function<int(TICManager&, TICCallback)> call;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusalTest : public TicTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, ReportsTheFailureTextAtOnceOrOnlyReturnsTheCode) {
    const Refusal& refusal = GetParam();
    signIn();
    // Holder count after sign-in. The refusal must leave it unchanged, so the holder made for this
    // request is freed on the refusal path.
    const int holders = TICCallbackHolder::liveCount();
    tarnImNextReturn(refusal.function, 7777);

    const int returned = refusal.call(core(), recorder.callback());
    const auto results = recorder.calls("result");

    if (refusal.text != nullptr) {
        ASSERT_EQ(results.size(), 1u);
        // Reported on the test thread with code 7777 before the call returns.
        EXPECT_EQ(results[0].args, (Lines{"0", "7777", refusal.text}));
        EXPECT_EQ(results[0].thread, std::this_thread::get_id());
    } else {
        EXPECT_EQ(returned, 7777);
        EXPECT_TRUE(results.empty());
    }
    EXPECT_EQ(TICCallbackHolder::liveCount(), holders);
    // Draining afterwards must not deliver a second, late result.
    drain();
    EXPECT_EQ(recorder.calls("result").size(), results.size());
}

// Entries with a null text (conversation list, history, create, delete, revoke and read report)
// are expected only to return the code. The others report through the callback. The empty-callback
// test below replays the same table.
const Refusal kRefusals[] = {
    {"Login", "TIMLogin", "IMSDK login failed",
     [](TICManager& m, TICCallback cb) { return m.Login("teacher", "sig", "", cb), 0; }},
    {"Logout", "TIMLogout", "IMSDK logout failed", [](TICManager& m, TICCallback cb) { return m.Logout(cb), 0; }},
    {"CreateClassroom", "TIMGroupCreate", "IMSDK create group failed",
     [](TICManager& m, TICCallback cb) { return m.CreateClassroom(1001, 1, cb), 0; }},
    {"DestroyClassroom", "TIMGroupDelete", "IMSDK destroy group failed",
     [](TICManager& m, TICCallback cb) { return m.DestroyClassroom(1001, cb), 0; }},
    {"JoinClassroom", "TIMGroupJoin", "IMSDK join group failed",
     [](TICManager& m, TICCallback cb) {
         TICClassroomOption option;
         option.roomId = 1001;
         return m.JoinClassroom(option, cb), 0;
     }},
    {"QuitClassroom", "TIMGroupQuit", "IMSDK quit group failed",
     [](TICManager& m, TICCallback cb) { return m.QuitClassroom(false, cb), 0; }},
    {"SendTextMessage", "TIMMsgSendNewMsg", "IMSDK send c2c text message failed",
     [](TICManager& m, TICCallback cb) { return m.SendTextMessage("student", "hi", cb), 0; }},
    {"SendCustomMessage", "TIMMsgSendNewMsg", "IMSDK send c2c custom message failed",
     [](TICManager& m, TICCallback cb) { return m.SendCustomMessage("student", "data", cb), 0; }},
    {"SendRawC2CMessage", "TIMMsgSendNewMsg", "IMSDK send c2c message failed",
     [](TICManager& m, TICCallback cb) { return m.SendRawC2CMessage("student", "{}", cb), 0; }},
    {"SendGroupTextMessage", "TIMMsgSendNewMsg", "IMSDK send group text message failed",
     [](TICManager& m, TICCallback cb) { return m.SendGroupTextMessage("hi", cb), 0; }},
    {"SendRawGroupMessage", "TIMMsgSendNewMsg", "IMSDK send group text message failed",
     [](TICManager& m, TICCallback cb) { return m.SendRawGroupMessage("{}", cb), 0; }},
    {"SendBoardMessage", "TIMMsgSendNewMsg", "IMSDK send group custom message failed",
     [](TICManager& m, TICCallback cb) { return m.SendBoardMessage("board", cb), 0; }},
    {"SendGroupCustomMessage", "TIMMsgSendNewMsg", "IMSDK send group custom message failed",
     [](TICManager& m, TICCallback cb) { return m.SendGroupCustomMessage("data", cb), 0; }},
    {"GetGroupMemberList", "TIMGroupGetMemberInfoList", "IMSDK TIMGroupGetMemberInfoList failed",
     [](TICManager& m, TICCallback cb) { return m.GetGroupMemberList(0, "{}", cb); }},
    {"GetConvList", "TIMConvGetConvList", nullptr, [](TICManager& m, TICCallback cb) { return m.GetConvList(cb); }},
    {"GetHistoryMsgList", "TIMMsgGetMsgList", nullptr,
     [](TICManager& m, TICCallback cb) { return m.GetHistoryMsgList("student", 1, 20, nullptr, cb); }},
    {"CreateConv", "TIMConvCreate", nullptr,
     [](TICManager& m, TICCallback cb) { return m.CreateConv("student", 1, cb); }},
    {"DeleteConv", "TIMConvDelete", nullptr,
     [](TICManager& m, TICCallback cb) { return m.DeleteConv("student", 1, cb); }},
    {"RevokeMessage", "TIMMsgRevoke", nullptr,
     [](TICManager& m, TICCallback cb) { return m.RevokeMessage("student", 1, "{}", cb); }},
    {"ReportMessageReaded", "TIMMsgReportReaded", nullptr,
     [](TICManager& m, TICCallback cb) { return m.ReportMessageReaded("student", 1, "{}", cb); }},
};

// Uses each operation's name as the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(EveryRequest, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Every operation accepts an empty callback, and every holder is freed once its request ended.
TEST_F(TicTest, EmptyCallbacksAreAcceptedAndEveryHolderIsFreed) {
    signIn();
    // Creates classroom 1001 before the table runs.
    core().CreateClassroom(1001, 1, TICCallback());
    drain();
    // Backwards, so that the logout comes late and the login last.
    for (auto operation = std::rbegin(kRefusals); operation != std::rend(kRefusals); ++operation) {
        operation->call(core(), TICCallback());
        drain();
    }
    // A refused send with an empty callback must also free its holder.
    tarnImNextReturn("TIMMsgSendNewMsg", 7777);
    core().SendGroupTextMessage("refused", TICCallback());
    core().Logout(TICCallback());
    drain();
    // Every holder is gone once drained, including those of the refused send and the final logout.
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}

TEST_F(TicTest, ListenerListsKeepOneEntryPerListenerAndIgnoreNull) {
    TicListenerRecorder second;
    TicListenerRecorder neverAdded;
    core().Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());
    // recorder is added here on top of any earlier registration, yet it receives the status only
    // once. Adding null and removing a never-added listener cause no calls and no failure.
    core().AddStatusListener(&recorder);
    core().AddStatusListener(&second);
    core().AddStatusListener(nullptr);
    core().RemoveStatusListener(&neverAdded);

    ASSERT_EQ(tarnImInject("networkStatus", 0, ""), 0);
    drain();
    EXPECT_EQ(recorder.lines(), Lines{"NetworkStatus(Connected)"});
    EXPECT_EQ(second.lines(), Lines{"NetworkStatus(Connected)"});

    // Removing recorder stops only its calls; second keeps receiving.
    core().RemoveStatusListener(&recorder);
    ASSERT_EQ(tarnImInject("networkStatus", 2, ""), 0);
    drain();
    EXPECT_EQ(recorder.lines(), Lines{"NetworkStatus(Connected)"});
    EXPECT_EQ(second.lines(), (Lines{"NetworkStatus(Connected)", "NetworkStatus(Connecting)"}));
    // second is removed before it is destroyed at the end of the test.
    core().RemoveStatusListener(&second);
}

// The journal lists IM calls in order, and lines without a string fn member are skipped. The
// new-message callback is removed before it is added, and removeCallback then addCallback close
// the sequence after TIMInit.
TEST_F(TicTest, InitRegistersInItsOrderWithTheNewMessageCallbackRemovedFirst) {
    core().Init(1400000001, L"/tmp/日志", TICCallback());
    Lines order;
    for (const Json::Value& line : journal.lines()) {
        if (line["fn"].isString()) {
            order.push_back(line["fn"].asString());
        }
    }
    EXPECT_EQ(order, (Lines{"TIMRemoveRecvNewMsgCallback", "TIMAddRecvNewMsgCallback", "TIMSetKickedOfflineCallback",
                            "TIMSetConvEventCallback", "TIMSetMsgRevokeCallback", "TIMSetUserSigExpiredCallback",
                            "TIMSetGroupTipsEventCallback", "TIMSetNetworkStatusListenerCallback", "TIMSetConfig",
                            "TIMInit", "removeCallback", "addCallback"}));

    const auto config = journal.calls("ImSDK", "TIMSetConfig");
    ASSERT_EQ(config.size(), 1u);
    Json::Value expected(Json::objectValue);
    // The config is compared as styledJson text, so every member name and value must match
    // exactly, including user_config_is_is_disable_storage as written.
    expected["set_config_user_config"]["user_config_is_sync_report"] = true;
    expected["set_config_user_config"]["user_config_is_is_disable_storage"] = false;
    expected["set_config_log_level"] = 4;
    expected["set_config_callback_log_level"] = 4;
    expected["set_config_is_log_output_console"] = false;
    EXPECT_EQ(config[0]["args"]["config"].asString(), styledJson(expected));

    const auto init = journal.calls("ImSDK", "TIMInit");
    ASSERT_EQ(init.size(), 1u);
    Json::Value paths(Json::objectValue);
    // The path given to Init as a wide string arrives unchanged as both the log file path and the
    // config file path.
    paths["sdk_config_log_file_path"] = "/tmp/日志";
    paths["sdk_config_config_file_path"] = "/tmp/日志";
    EXPECT_EQ(init[0]["args"]["config"].asString(), styledJson(paths));
}

// The classroom fields written by a join on one thread are read by the IM thread's handlers.
TEST_F(TicTest, JoinsOnOneThreadWhileTheImThreadReadsTheClassroom) {
    signIn();
    std::thread joiner([] {
        for (int round = 0; round < 100; ++round) {
            TICClassroomOption option;
            // Alternates between rooms 1001 and 1002, so the classroom changes while the IM thread
            // handles tips.
            option.roomId = 1001 + round % 2;
            core().JoinClassroom(option, TICCallback());
            // Each round also logs in again, with the round number as the third argument.
            core().Login("teacher", "signature", std::to_string(round), TICCallback());
        }
    });
    for (int round = 0; round < 100; ++round) {
        // The return value is not checked here. The test only requires that no holder outlives the
        // run.
        tarnImInject("groupTips",
                     0, R"({"group_tips_elem_group_id":"1001","group_tips_elem_tip_type":1,)"
                        R"("group_tips_elem_user_array":["alice"]})");
    }
    joiner.join();
    drain();
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}
