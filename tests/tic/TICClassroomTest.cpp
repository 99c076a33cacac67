/*
 * Tests how the classroom core joins and quits a classroom and reports each outcome exactly once.
 * Each test signs in through the TicTest fixture and often creates classroom 1001 first. It then
 * queues or injects IM and TRTC outcomes and runs join or quit. Finally it checks three things:
 * the captured stdout, the "result" lines the fixture's recorder saw, and the core's TRTC-room and
 * sync-timer state. drain() is called after injections so queued callbacks are delivered before
 * the checks. TICCallbackHolder::liveCount() of 0 confirms each pending callback holder was
 * released once its join ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TicFixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Lines = std::vector<std::string>;

// An option that does not start the SEI timer on entry.
TICClassroomOption videoCall() {
    TICClassroomOption option;
    option.scene = 0;
    return option;
}

}  // namespace

// Classroom 1001 is never created here, so the queued TIMGroupJoin result of 0 is what lets the
// join succeed. With trtcEnabled left off, the join reports as soon as the group is joined and
// never enters a TRTC room.
TEST_F(TicTest, JoinWithoutTrtcReportsTheClassroomOnceTheGroupIsJoined) {
    signIn();
    tarnImNextResult("TIMGroupJoin", 0, "joined", "", 0);

    CaptureStdout();
    join(1001);
    EXPECT_EQ(GetCapturedStdout(), "IMSDK开始进房\nIMSDK 进群成功\n");
    // Successful joins report 2 as the first argument. The TRTC failures below report 1, and the
    // IM failure and the quits report 0.
    EXPECT_EQ(recorder.lines("result"), Lines{"result(2, 0, Join classroom success)"});
    EXPECT_FALSE(core().isInTrtcRoom());
}

// CreateClassroom leaves this user already in group 1001. The join still succeeds, after printing
// the already-in-room line between the start and success lines.
TEST_F(TicTest, JoiningAGroupOneIsAlreadyInCountsAsSuccess) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    drain();

    CaptureStdout();
    join(1001);
    EXPECT_EQ(GetCapturedStdout(), "IMSDK开始进房\nIMSDK已在房间\nIMSDK 进群成功\n");
    EXPECT_EQ(recorder.lines("result"), Lines{"result(2, 0, Join classroom success)"});
}

// Group 4242 was never created, so the IM join fails. Even with trtcEnabled set, the core stops
// there: it prints only the start line and reports 0 with the IM code 10010.
TEST_F(TicTest, AGroupThatDoesNotExistEndsTheJoinWithTheImErrorAndNoTrtcEntry) {
    signIn();
    core().trtcEnabled = true;
    CaptureStdout();
    join(4242);
    EXPECT_EQ(GetCapturedStdout(), "IMSDK开始进房\n");
    const auto results = recorder.calls("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].args.at(0), "0");
    EXPECT_EQ(results[0].args.at(1), "10010");
    EXPECT_FALSE(core().isInTrtcRoom());
}

TEST_F(TicTest, JoinWithTrtcReportsOnceTheRoomIsEntered) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    core().trtcEnabled = true;
    drain();

    CaptureStdout();
    join(1001, videoCall());
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(recorder.lines("result"), Lines{"result(2, 0, Join classroom success)"});
    // Checking both lines as one substring proves that TRTC entry starts only after the group join
    // succeeded.
    EXPECT_NE(printed.find("IMSDK 进群成功\nTRTC 开始进房\n"), std::string::npos);
    EXPECT_NE(printed.find("TRTC 进房成功\n"), std::string::npos);
    EXPECT_TRUE(core().isInTrtcRoom());
    // videoCall() sets scene 0, so entering the room must leave the sync timer off.
    EXPECT_FALSE(core().isSyncTimerRunning());
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}

// A failed entry (TRTC's onError, then onEnterRoom with the code) ends the join once, outside
// the room and without the timer: by onError in the entry-error range, else by onEnterRoom.
struct FailedEntry {
    int code;
    std::string result;
};

// Lets gtest show the parameter's code when it names a failing case.
void PrintTo(const FailedEntry& entry, std::ostream* out) { *out << entry.code; }

class FailedEntryTest : public TicTest, public testing::WithParamInterface<FailedEntry> {};

TEST_P(FailedEntryTest, EndsThePendingJoinOnceOutsideTheRoom) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    core().trtcEnabled = true;
    drain();
    // Makes the next TRTC room entry fail with the parameter's code, so both onError and
    // onEnterRoom carry that code.
    ASSERT_EQ(tarnTrtcNextEnterRoom(1, GetParam().code, 0), 0);

    CaptureStdout();
    join(1001); // live scene, anchor: would start the timer on entry
    const std::string printed = GetCapturedStdout();
    const auto results = recorder.calls("result");
    ASSERT_EQ(results.size(), 1u);
    // An empty expected result means the join ended through onError, whose message text is not
    // fixed. So the third argument is dropped from the comparison rather than matched.
    EXPECT_EQ(results[0].args.at(0) + "|" + results[0].args.at(1) + "|" +
                  (GetParam().result.empty() ? std::string() : results[0].args.at(2)),
              "1|" + std::to_string(GetParam().code) + "|" + GetParam().result);
    EXPECT_EQ(printed.find("TRTC 进房成功"), std::string::npos);
    EXPECT_FALSE(core().isInTrtcRoom());
    EXPECT_FALSE(core().isSyncTimerRunning());
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}

// Codes -3301, -3310 and -3320 lie inside the entry-error range, and -3300 and -3321 are its
// tested outer neighbours. Outside the range the join ends through onEnterRoom with "TRTC enter
// room failed".
INSTANTIATE_TEST_SUITE_P(Codes, FailedEntryTest,
                         testing::Values(FailedEntry{-3310, ""}, FailedEntry{-3301, ""}, FailedEntry{-3320, ""},
                                         FailedEntry{-3300, "TRTC enter room failed"},
                                         FailedEntry{-3321, "TRTC enter room failed"},
                                         FailedEntry{-1, "TRTC enter room failed"}));

// A TRTC error alone ends a pending join only inside the entry-error range.
struct LoneError {
    int code;
    bool ends;
};

void PrintTo(const LoneError& error, std::ostream* out) { *out << error.code; }

class LoneErrorTest : public TicTest, public testing::WithParamInterface<LoneError> {};

TEST_P(LoneErrorTest, EndsThePendingJoinOnlyInsideTheEntryErrorRange) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    core().trtcEnabled = true;
    drain();
    ASSERT_EQ(tarnTrtcNextEnterRoom(2, 0, 0), 0);
    join(1001, videoCall());
    ASSERT_TRUE(recorder.calls("result").empty());

    // Builds the injected onError payload, e.g. code -3310 gives {"code":-3310,"message":"entry
    // refused"}.
    const std::string error = R"({"code":)" + std::to_string(GetParam().code) + R"(,"message":"entry refused"})";
    ASSERT_EQ(tarnTrtcInject("onError", error.c_str()), 0);
    drain();
    // A positive onEnterRoom result counts as entry success. So for codes outside the range, the
    // join, still pending after onError, reports success here.
    ASSERT_EQ(tarnTrtcInject("onEnterRoom", R"({"result":12})"), 0);
    drain();

    const std::string ended = "result(1, " + std::to_string(GetParam().code) + ", entry refused)";
    EXPECT_EQ(recorder.lines("result"), Lines{GetParam().ends ? ended : "result(2, 0, Join classroom success)"});
}

INSTANTIATE_TEST_SUITE_P(Codes, LoneErrorTest,
                         testing::Values(LoneError{-3301, true}, LoneError{-3310, true}, LoneError{-3320, true},
                                         LoneError{-3300, false}, LoneError{-3321, false}, LoneError{-1, false}));

// In each of the 40 rounds, onError and onEnterRoom reach the core at nearly the same moment. The
// join must produce one result whichever callback wins.
TEST_F(TicTest, AnErrorRacingTheRoomEntryReportsEachJoinOnce) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    core().trtcEnabled = true;
    drain();
    constexpr int kJoins = 40;
    for (int round = 0; round < kJoins; ++round) {
        ASSERT_EQ(tarnTrtcNextEnterRoom(2, 0, 0), 0);
        join(1001, videoCall());
        // Both outcomes at once, on two threads, as TRTC's threads could deliver them.
        std::atomic<bool> go{false};
        std::thread error([&] {
            // Both threads spin on the atomic flag so they start together once go is set, which
            // widens the race.
            while (!go) {
            }
            core().onError(-3310, "entry refused", nullptr);
        });
        std::thread entered([&] {
            while (!go) {
            }
            core().onEnterRoom(7);
        });
        go = true;
        error.join();
        entered.join();
        // A count of round + 1 means each join added exactly one result: not zero, and not two.
        ASSERT_EQ(recorder.calls("result").size(), static_cast<size_t>(round + 1));
    }
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}

// A second JoinClassroom replaces a first one that is still pending.
TEST_F(TicTest, AReplacedPendingJoinStaysSilentAndIsFreed) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    core().trtcEnabled = true;
    drain();
    TicListenerRecorder first;
    ASSERT_EQ(tarnTrtcNextEnterRoom(2, 0, 0), 0);
    TICClassroomOption option = videoCall();
    option.roomId = 1001;
    core().JoinClassroom(option, first.callback());
    drain();
    ASSERT_EQ(tarnTrtcNextEnterRoom(2, 0, 0), 0);
    join(1001, videoCall());
    // Only the second join's holder remains alive, so the replaced one was freed when it was
    // replaced.
    EXPECT_EQ(TICCallbackHolder::liveCount(), 1);

    ASSERT_EQ(tarnTrtcInject("onEnterRoom", R"({"result":9})"), 0);
    drain();
    // The replaced join's listener gets nothing, not even a failure.
    EXPECT_TRUE(first.calls().empty());
    EXPECT_EQ(recorder.lines("result"), Lines{"result(2, 0, Join classroom success)"});
    EXPECT_EQ(TICCallbackHolder::liveCount(), 0);
}

// Without trtcEnabled the join finishes once the group is joined. A later room entry changes the
// core's room state but adds no second report.
TEST_F(TicTest, ALaterRoomEntryReportsNothingToAFinishedJoin) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    drain();
    join(1001);
    ASSERT_EQ(recorder.calls("result").size(), 1u);

    ASSERT_EQ(tarnTrtcInject("onEnterRoom", R"({"result":9})"), 0);
    drain();
    EXPECT_EQ(recorder.calls("result").size(), 1u);
    EXPECT_TRUE(core().isInTrtcRoom());
}

// Quitting: the owner (10009) and a non-member (10010) quit successfully, without a text.
TEST_F(TicTest, QuitAsOwnerOrNonMemberReportsSuccessWithoutText) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    drain();
    join(1001);
    core().QuitClassroom(false, recorder.callback());
    drain();
    join(5555); // no such group: the stored group is now one the user is not in
    core().QuitClassroom(false, recorder.callback());
    drain();

    const Lines results = recorder.lines("result");
    // The four results come in order: join, quit, failed join of 5555, quit. Indices 1 and 3 are
    // the two quits.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1], "result(0, 0, )");
    EXPECT_EQ(results[3], "result(0, 0, )");
}

// The check right after quitter.join() requires QuitClassroom to stop the timer synchronously on
// the calling thread. Leaving the TRTC room shows only after drain().
TEST_F(TicTest, QuitFromAnotherThreadStopsTheTimerBeforeItReturns) {
    signIn();
    core().CreateClassroom(1001, 1, TICCallback());
    core().trtcEnabled = true;
    drain();
    join(1001); // live scene, anchor
    ASSERT_TRUE(core().isSyncTimerRunning());

    std::thread quitter([] { core().QuitClassroom(false, TICCallback()); });
    quitter.join();
    EXPECT_FALSE(core().isSyncTimerRunning());
    drain();
    EXPECT_FALSE(core().isInTrtcRoom());
}
