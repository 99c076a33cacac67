/*
 * Drives the exported TIC functions against the core and the recorded IM and TRTC libraries. Each
 * test acts through TIC calls and calls drain() before reading what they caused: the journal of
 * library calls with their arguments, the JSON event log, recorded listener calls or result
 * callbacks. ClassroomFunctionsTest signs in as teacher before each test and unregisters every
 * listener afterwards. Tables cover the UTF-8 bytes of sent messages, the add and remove rules of
 * each listener kind, class scenes and the log folder limit. The race between threads runs in a
 * child process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ImControl.h"
#include "TIC.h"
#include "TicEventRecorders.h"
#include "TicFixture.h"
#include "TrtcControl.h"
#include "common/StyledJson.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Results of TICResultCallbacks with the thread each came on.
class ResultLog {
public:
    struct Result {
        int module;
        int code;
        std::string desc;
        std::thread::id thread;
    };

    // The lambda captures this, so the log must outlive every call the core can still make. A null
    // desc is kept as the text "<null>".
    TICResultCallback callback() {
        return [this](int module, int code, const char* desc) {
            const std::lock_guard<std::mutex> guard(lock_);
            results_.push_back({module, code, desc != nullptr ? desc : "<null>", std::this_thread::get_id()});
        };
    }
    // Returns a copy, so a test can inspect it while results may still arrive.
    std::vector<Result> results() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return results_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Result> results_;
};

// The exported functions over the core and the stand-ins, signed in through them as "teacher".
class ClassroomFunctionsTest : public TicTest {
protected:
    void SetUp() override {
        TicTest::SetUp();
        // A default-constructed TICResultCallback asks for no result. Setup needs none, and a test
        // registers its own callbacks.
        TIC::InitTIC(1400000001, L"/tmp/tarn-tic-log", TICResultCallback());
        TIC::Login("teacher", "signature-of-teacher", "", TICResultCallback());
        drain();
    }

    // The adapters a test registered stay in the process's one TRTC instance: a later test would
    // hear each event twice.
    void TearDown() override {
        TIC::RemoveStatusListener();
        TIC::RemoveTRTCCloudListener();
        TIC::RemoveMessageListener();
        TIC::RemoveEventListener();
        TicTest::TearDown();
    }

    void enterClassroom(int roomId) {
        // Class scene 1; the join then opens no microphone and does not suppress board messages.
        TIC::CreateClassroom(roomId, 1, TICResultCallback());
        drain();
        TIC::JoinClassroom(roomId, 1, false, false, TICResultCallback());
        drain();
    }

    size_t count(const char* lib, const char* fn) const { return journal.calls(lib, fn).size(); }

    // A null Json::Value when the function was never called, so chained lookups read as null
    // instead of failing.
    Json::Value lastArgs(const char* lib, const char* fn) const {
        const auto calls = journal.calls(lib, fn);
        return calls.empty() ? Json::Value() : calls.back()["args"];
    }

    static JsonEventLog& events() { return JsonEventLog::instance(); }

    // Keeps the logged events whose "Action" equals action, in log order.
    std::vector<Json::Value> eventsNamed(const std::string& action) const {
        std::vector<Json::Value> named;
        for (const Json::Value& event : events().events()) {
            if (event["Action"].asString() == action) {
                named.push_back(event);
            }
        }
        return named;
    }
};

// A message as the core handed it to the IM service.
struct Sent {
    std::string convId;
    std::string content;
};

// Reads the newest TIMMsgSendNewMsg call, parses its message JSON and takes the first element's
// text, or its custom data when it has no text. It returns an empty Sent when nothing was sent.
Sent lastSentMessage(const SdkJournalReader& journal) {
    const auto calls = journal.calls("ImSDK", "TIMMsgSendNewMsg");
    if (calls.empty()) {
        return {};
    }
    const Json::Value& args = calls.back()["args"];
    const Json::Value message = JsonEventLog::parse(args["message"].asString());
    const Json::Value& element = message["message_elem_array"][0];
    const std::string content = element.isMember("text_elem_content") ? element["text_elem_content"].asString()
                                                                       : element["custom_elem_data"].asString();
    return {args["convId"].asString(), content};
}

struct Sending {
    const char* name;
    std::function<void()> send;
    Sent expected;
};

// gtest names a failing row by this instead of dumping its bytes.
void PrintTo(const Sending& row, std::ostream* out) { *out << row.name; }

}  // namespace

class SendingTest : public ClassroomFunctionsTest, public testing::WithParamInterface<Sending> {};

// Each row sends through one TIC function and compares the conversation and the exact bytes that
// reached the IM service.
TEST_P(SendingTest, HandsTheIMServiceExactUtf8) {
    enterClassroom(1001);
    GetParam().send();
    drain();
    const Sent sent = lastSentMessage(journal);
    EXPECT_EQ(sent.convId, GetParam().expected.convId);
    EXPECT_EQ(sent.content, GetParam().expected.content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendingTest,
    testing::Values(
        Sending{"GroupTextCjkAndEmoji", [] { TIC::SendGroupTextMessage(L"\u4F60\u597D \U0001F600", {}); },
                {"1001", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"}},
        Sending{"GroupTextEmpty", [] { TIC::SendGroupTextMessage(L"", {}); }, {"1001", ""}},
        Sending{"GroupTextNull", [] { TIC::SendGroupTextMessage(nullptr, {}); }, {"1001", ""}},
        Sending{"TextToAnsiUser", [] { TIC::SendTextMessage("\xE5\xAD\xA6\xE7\x94\x9F", L"\u00E9", {}); },
                {"\xE5\xAD\xA6\xE7\x94\x9F", "\xC3\xA9"}},
        Sending{"C2CIsTheCustomMessage", [] { TIC::SendC2CMessage("student", L"{\"k\":\"\U0001F600\"}", {}); },
                {"student", "{\"k\":\"\xF0\x9F\x98\x80\"}"}},
        Sending{"BoardDataWithAnInvalidByte", [] { TIC::SendBoardMessage("b\xFF", {}); },
                {"1001", "b\xEF\xBF\xBD"}},
        Sending{"GroupMessageIsTheGroupCustomMessage", [] { TIC::SendGroupMessage("\xE7\xBB\x84", {}); },
                {"1001", "\xE7\xBB\x84"}}),
    [](const testing::TestParamInfo<Sending>& info) { return std::string(info.param.name); });

TEST_F(ClassroomFunctionsTest, ARefusalAnswersBeforeTheCallReturnsASuccessOnceFromAnotherThread) {
    enterClassroom(1001);
    ResultLog log;
    // Makes the next TIMMsgSendNewMsg return 6017. The send right after it is accepted.
    tarnImNextReturn("TIMMsgSendNewMsg", 6017);
    TIC::SendGroupTextMessage(L"refused", log.callback());
    // Read without drain(): the refusal must already be in the log when SendGroupTextMessage
    // returns.
    auto results = log.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].module, 0);
    EXPECT_EQ(results[0].code, 6017);
    EXPECT_EQ(results[0].thread, std::this_thread::get_id());

    TIC::SendGroupTextMessage(L"accepted", log.callback());
    drain();
    results = log.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].module, 0);
    EXPECT_EQ(results[1].code, 0);
    // An accepted send answers later, from the core's own thread rather than the caller's.
    EXPECT_NE(results[1].thread, std::this_thread::get_id());

    // No callback at all is allowed, refused or not.
    tarnImNextReturn("TIMMsgSendNewMsg", 6017);
    TIC::SendGroupTextMessage(L"refused", TICResultCallback());
    TIC::SendGroupTextMessage(L"accepted", TICResultCallback());
    drain();
    // Still two results: nothing from the callback-less sends, and no second answer to the earlier
    // sends.
    EXPECT_EQ(log.results().size(), 2u);
}

TEST_F(ClassroomFunctionsTest, CreateClassroomMapsTheClassSceneToTheGroupType) {
    const struct {
        int roomId;
        int classScene;
        int groupType;
    } rows[] = {{2001, 1, 4}, {2002, 2, 0}, {2003, 0, 0}};
    for (const auto& row : rows) {
        TIC::CreateClassroom(row.roomId, row.classScene, TICResultCallback());
        drain();
        // The group parameters travel as a JSON text, so they are parsed before being read.
        const Json::Value params = JsonEventLog::parse(lastArgs("ImSDK", "TIMGroupCreate")["params"].asString());
        EXPECT_EQ(params["create_group_param_group_type"].asInt(), row.groupType) << row.classScene;
    }
}

TEST_F(ClassroomFunctionsTest, EachJoinSaysItselfWhetherTheMicrophoneOpens) {
    TIC::EnableTrtc();
    // EnableTrtc must set the core's flag before any join, or no enterRoom would be journalled.
    EXPECT_TRUE(core().trtcEnabled.load());
    TIC::CreateClassroom(1001, 1, TICResultCallback());
    drain();
    const struct {
        int scene;
        bool openMic;
        int enteredScene;
        bool audioStarted;
    } rows[] = {{1, true, 1, true}, {2, false, 0, false}, {1, false, 1, false}, {0, true, 0, true}};
    for (const auto& row : rows) {
        // Counts from this point, so audio started by earlier rows is not counted.
        const size_t audioBefore = count("liteav", "startLocalAudio");
        ResultLog log;
        TIC::JoinClassroom(1001, row.scene, row.openMic, false, log.callback());
        drain();
        ASSERT_EQ(log.results().size(), 1u);
        EXPECT_EQ(log.results()[0].module, 2);
        EXPECT_EQ(log.results()[0].code, 0);
        const Json::Value entered = lastArgs("liteav", "enterRoom");
        EXPECT_EQ(entered["scene"].asInt(), row.enteredScene) << row.scene;
        EXPECT_EQ(entered["params"]["roomId"].asInt(), 1001);
        EXPECT_EQ(entered["params"]["role"].asInt(), 20);
        EXPECT_EQ(count("liteav", "startLocalAudio") - audioBefore, row.audioStarted ? 1u : 0u)
            << row.scene << " " << row.openMic;
        // Quitting between rows makes every join start from outside the room.
        TIC::QuitClassroom(false, TICResultCallback());
        drain();
    }
}

TEST_F(ClassroomFunctionsTest, BoardMessagesAreDroppedWhileTheJoinSuppressesThem) {
    RecordingUniversalCallback universal;
    TIC::AddMessageListener(&universal);
    TIC::CreateClassroom(1001, 1, TICResultCallback());
    drain();
    // The student joins the group first, so its sends below come from a member.
    ASSERT_EQ(tarnImPeerJoin("student", "1001"), 0);
    // Posts a custom element as the student. Its custom_elem_ext decides whether the core treats
    // it as board data.
    const auto peerSends = [](const char* ext, const char* data) {
        Json::Value element(Json::objectValue);
        element["elem_type"] = 3;
        element["custom_elem_ext"] = ext;
        element["custom_elem_data"] = data;
        Json::Value message(Json::objectValue);
        message["message_elem_array"].append(element);
        ASSERT_EQ(tarnImPeerSend("student", "1001", 2, styledJson(message).c_str()), 0);
        drain();
    };

    // Suppressed comes first, then a second join without leaving. This shows each join sets the
    // flag again instead of keeping it.
    for (const bool suppressed : {true, false}) {
        universal.clear();
        TIC::JoinClassroom(1001, 1, false, suppressed, TICResultCallback());
        drain();
        EXPECT_EQ(core().boardMessagesSuppressed.load(), suppressed);
        peerSends("TXWhiteBoardExt", "board");
        peerSends("other", "custom");
        const std::vector<std::string> expected =
            suppressed ? std::vector<std::string>{"onRecvGroupCustomMessage(student, custom)"}
                       : std::vector<std::string>{"onRecvBoardMessage(student, board)",
                                                  "onRecvGroupCustomMessage(student, custom)"};
        std::vector<std::string> received;
        for (const std::string& call : universal.calls()) {
            // Only board and group custom calls count; other calls the join causes are ignored.
            if (call.rfind("onRecvBoard", 0) == 0 || call.rfind("onRecvGroupCustom", 0) == 0) {
                received.push_back(call);
            }
        }
        EXPECT_EQ(received, expected) << suppressed;
    }
    TIC::RemoveMessageListener();
}

namespace {

// One listener kind: its add and remove functions, a way to cause exactly one event for it, and
// the prefix of the call that event produces.
struct Lifecycle {
    const char* name;
    void (*add)(UniversalCallback*);
    void (*remove)();
    // Causes one notification that the listener's adapter hands to the UniversalCallback.
    std::function<void(int round)> notify;
    std::string call;  // the start of the call it causes
};

void PrintTo(const Lifecycle& row, std::ostream* out) { *out << row.name; }

}  // namespace

class ListenerLifecycleTest : public ClassroomFunctionsTest, public testing::WithParamInterface<Lifecycle> {};

// A second add must replace the first rather than double delivery. Removing twice must be
// harmless, and adding after a removal must work again.
TEST_P(ListenerLifecycleTest, AddReplacesRemoveUnregistersEveryEventArrivesOnce) {
    const Lifecycle& row = GetParam();
    enterClassroom(1001);
    RecordingUniversalCallback universal;
    int round = 0;
    // Counts only the calls recorded after this notification that start with row.call, so earlier
    // calls and other kinds are ignored.
    const auto delivered = [&]() {
        const size_t before = universal.calls().size();
        row.notify(round++);
        drain();
        size_t matching = 0;
        const auto calls = universal.calls();
        for (size_t i = before; i < calls.size(); ++i) {
            matching += calls[i].rfind(row.call, 0) == 0 ? 1 : 0;
        }
        return matching;
    };

    row.add(&universal);
    EXPECT_EQ(delivered(), 1u) << "added";
    row.add(&universal);
    EXPECT_EQ(delivered(), 1u) << "added again";
    row.remove();
    EXPECT_EQ(delivered(), 0u) << "removed";
    row.remove();
    EXPECT_EQ(delivered(), 0u) << "removed twice";
    row.add(&universal);
    EXPECT_EQ(delivered(), 1u) << "added after removal";
    row.remove();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListenerLifecycleTest,
    testing::Values(
        Lifecycle{"Status", &TIC::AddStatusListener, &TIC::RemoveStatusListener,
                  [](int) { ASSERT_EQ(tarnImInject("networkStatus", 0, "{}"), 0); }, "onNetworkStatus(Connected)"},
        Lifecycle{"Message", &TIC::AddMessageListener, &TIC::RemoveMessageListener,
                  [](int) { ASSERT_EQ(tarnImInject("convEvent", 0, "[{\"conv_id\":\"c\",\"conv_type\":1}]"), 0); },
                  "onConvEvent(6"},
        Lifecycle{"Event", &TIC::AddEventListener, &TIC::RemoveEventListener,
                  [](int round) {
                      // A peer name not used before in each round, so every round adds a new
                      // member.
                      ASSERT_EQ(tarnImPeerJoin(("peer" + std::to_string(round)).c_str(), "1001"), 0);
                  },
                  "onMemberJoin(peer"},
        Lifecycle{"Trtc", &TIC::AddTRTCCloudListener, &TIC::RemoveTRTCCloudListener,
                  [](int) { ASSERT_EQ(tarnTrtcInject("onMicDidReady", "{}"), 0); }, "onMicDidReady()"}),
    [](const testing::TestParamInfo<Lifecycle>& info) { return std::string(info.param.name); });

namespace {

// Two threads replace listeners and enter the TRTC room while a third removes them; then the
// listener added last serves, once. 0 when it did.
int replaceAndRemoveFromThreeThreads() {
    // Never destroyed: crossed replacements may leave adapters registered that still hold it.
    static auto* const shared = new RecordingUniversalCallback;
    // 100 steps per thread, all three threads starting together.
    constexpr int kRounds = 100;
    std::atomic<bool> go{false};
    // Each thread spins until go, so the three begin as close together as possible and their steps
    // interleave.
    const auto repeat = [&go](void (*step)()) {
        return std::thread([&go, step] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                step();
            }
        });
    };
    std::thread replacing = repeat([] {
        TIC::AddStatusListener(shared);
        TIC::AddTRTCCloudListener(shared);
        TIC::AddMessageListener(shared);
        TIC::AddEventListener(shared);
    });
    // Entering the room replaces the TRTC adapter while the other threads add and remove listeners
    // around it.
    std::thread entering = repeat([] {
        TIC::TRTCEnterRoom(1400000001, "teacher", "signature-of-teacher", 4321);
        TIC::AddStatusListener(shared);
    });
    std::thread removing = repeat([] {
        TIC::RemoveStatusListener();
        TIC::RemoveTRTCCloudListener();
        TIC::RemoveMessageListener();
        TIC::RemoveEventListener();
    });
    go = true;
    replacing.join();
    entering.join();
    removing.join();

    // Added after all threads have ended, this listener must be the only one, and the status
    // injected next must reach it exactly once.
    auto* const last = new RecordingUniversalCallback;
    TIC::AddStatusListener(last);
    // Returns 2 when a drain or the injection fails, 1 when the last listener heard anything but
    // exactly one status, and 0 otherwise.
    if (tarnImDrain(10000) != 0 || tarnTrtcDrain(10000) != 0 || tarnImInject("networkStatus", 0, "{}") != 0 ||
        tarnImDrain(10000) != 0) {
        return 2;
    }
    const std::vector<std::string> calls = last->calls();
    std::fprintf(stderr, "the last listener heard: %s\n", testing::PrintToString(calls).c_str());
    return calls == std::vector<std::string>{"onNetworkStatus(Connected)"} ? 0 : 1;
}

}  // namespace

// In a child of its own: crossed replacements may leave adapters registered beyond their slots,
// which must not reach the other tests. The slots' exchange is locked; ThreadSanitizer checks it.
TEST_F(ClassroomFunctionsTest, ListenersReplacedAndRemovedFromSeveralThreadsAtOnce) {
    // The threadsafe style re-runs the test program in the child, running only this test. This
    // avoids forking a process that already runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit turns the function's result into the child's exit code, and EXPECT_EXIT requires
    // 0.
    EXPECT_EXIT(std::exit(replaceAndRemoveFromThreeThreads()), testing::ExitedWithCode(0), "");
}

TEST_F(ClassroomFunctionsTest, TrtcEnterRoomEntersDirectlyAndReportsOnTheJsonChannelOnce) {
    events().clear();
    events().open();
    CaptureStdout();
    // A UTF-8 user id; the journal must keep its bytes unchanged.
    TIC::TRTCEnterRoom(1400000001, "\xE8\x80\x81\xE5\xB8\x88", "user-signature-7Hq", 4321);
    drain();
    TIC::TRTCEnterRoom(1400000001, "\xE8\x80\x81\xE5\xB8\x88", "user-signature-7Hq", 4322);
    drain();
    const std::string printed = GetCapturedStdout();
    events().close();

    const auto entries = journal.calls("liteav", "enterRoom");
    ASSERT_EQ(entries.size(), 2u);
    const Json::Value& args = entries[0]["args"];
    // Direct entry uses scene 1 and role 20, as a scene-1 join does above.
    EXPECT_EQ(args["scene"].asInt(), 1);
    EXPECT_EQ(args["params"]["sdkAppId"].asInt(), 1400000001);
    EXPECT_EQ(args["params"]["roomId"].asInt(), 4321);
    EXPECT_EQ(args["params"]["userId"].asString(), "\xE8\x80\x81\xE5\xB8\x88");
    EXPECT_EQ(args["params"]["role"].asInt(), 20);
    // The second entry really entered the new room rather than being skipped.
    EXPECT_EQ(entries[1]["args"]["params"]["roomId"].asInt(), 4322);

    // The second entry's adapter replaced the first: each entry reports once.
    EXPECT_EQ(eventsNamed("OnEnterRoom").size(), 2u) << testing::PrintToString(events().texts());
    // The signature reaches neither the journal nor stdout, though the call received it.
    EXPECT_EQ(journal.text().find("user-signature-7Hq"), std::string::npos);
    EXPECT_EQ(printed.find("user-signature-7Hq"), std::string::npos);
}

TEST_F(ClassroomFunctionsTest, SignaturesAreNeverPrintedOrJournalledInTheClear) {
    CaptureStdout();
    TIC::Login("teacher", "user-signature-7Hq", "stream", TICResultCallback());
    drain();
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.find("user-signature-7Hq"), std::string::npos) << printed;
    EXPECT_EQ(journal.text().find("user-signature-7Hq"), std::string::npos);
    // The user id is still journalled, so only the signature is kept out.
    EXPECT_EQ(lastArgs("ImSDK", "TIMLogin")["userId"].asString(), "teacher");
}

TEST_F(ClassroomFunctionsTest, ModifyMemberInfoAnswersAtOnceAndReportsTheResultAsAJsonEvent) {
    events().clear();
    events().open();
    const char* param = "{\"group_modify_member_info_group_id\":\"\xE7\xBB\x84\"}";
    // Sets what the next TIMGroupModifyMemberInfo reports back: code 10007, its description and a
    // JSON text.
    tarnImNextResult("TIMGroupModifyMemberInfo", 10007, "no permission", "{\"\xE6\x88\x90\":1}", 0);
    // 0 is the IM call's own return value, given at once. The result comes later as an event.
    EXPECT_EQ(TIC::ModifyMemberInfo(param), 0);
    drain();
    // The parameter text reaches the IM service byte for byte.
    EXPECT_EQ(lastArgs("ImSDK", "TIMGroupModifyMemberInfo")["params"].asString(), param);
    ASSERT_TRUE(events().waitFor(1));
    const auto reported = eventsNamed("OnGetMemberInfo");
    ASSERT_EQ(reported.size(), 1u);
    // jsoncpp lists object members in sorted order, so this also proves no other key is present.
    EXPECT_EQ(reported[0].getMemberNames(), (std::vector<std::string>{"Action", "code", "desc", "json_params"}));
    // The code must be a JSON number, not a text.
    EXPECT_TRUE(reported[0]["code"].isInt());
    EXPECT_EQ(reported[0]["code"].asInt(), 10007);
    EXPECT_EQ(reported[0]["desc"].asString(), "no permission");
    EXPECT_EQ(reported[0]["json_params"].asString(), "{\"\xE6\x88\x90\":1}");

    // A refusal is only returned.
    tarnImNextReturn("TIMGroupModifyMemberInfo", 6014);
    EXPECT_EQ(TIC::ModifyMemberInfo(param), 6014);
    drain();
    // Still one event: a refused call only returns its code and reports nothing.
    EXPECT_EQ(eventsNamed("OnGetMemberInfo").size(), 1u);
    events().close();
}

TEST_F(ClassroomFunctionsTest, TheSdkVersionIsTheIMServicesOwnText) {
    EXPECT_EQ(TIC::GetSDKVersion(), TIMGetSDKVersion());
}

// The folder is kept in at most 259 bytes, cut back to a whole UTF-8 character, with every byte
// after it set to zero. For example, 257 'a' plus a three-byte character is 260 bytes, so the
// character would cross the limit and all of it goes, leaving 257. With 256 'a' the character ends
// at byte 259 and stays, and the trailing 'b' goes.
TEST(TicLogFolderTest, KeepsAtMost259BytesCutAtACharacterBoundary) {
    const std::string cjk = "\xE4\xBD\xA0";
    const struct {
        const char* name;
        std::string folder;
        std::string kept;
    } rows[] = {
        {"empty", "", ""},
        {"fits", std::string(259, 'a'), std::string(259, 'a')},
        {"one byte over", std::string(260, 'a'), std::string(259, 'a')},
        {"character across the end", std::string(257, 'a') + cjk, std::string(257, 'a')},
        {"character ending at the limit", std::string(256, 'a') + cjk + "b", std::string(256, 'a') + cjk},
        {"far too long", std::string(100, 'a') + std::string(600, 'b'), std::string(100, 'a') + std::string(159, 'b')},
    };
    // Both setters must follow the same rule.
    const std::vector<std::function<void(const char*)>> setters = {&TIC::ChangeLogFilePath,
                                                                   &LogFilePath::StrcpyLogPath};
    for (const auto& row : rows) {
        for (const auto& set : setters) {
            // Fills the buffer with 'x', so any byte a setter leaves unwritten shows up as
            // non-zero below.
            std::memset(LogFilePath::logFileLocation, 'x', sizeof LogFilePath::logFileLocation);
            CaptureStdout();
            set(row.folder.c_str());
            const std::string printed = GetCapturedStdout();
            EXPECT_EQ(std::string(LogFilePath::logFileLocation), row.kept) << row.name;
            for (size_t i = row.kept.size(); i < sizeof LogFilePath::logFileLocation; ++i) {
                ASSERT_EQ(LogFilePath::logFileLocation[i], '\0') << row.name << " at " << i;
            }
            // The warning is printed exactly when the folder is longer than 259 bytes.
            EXPECT_EQ(printed.find("log folder longer than 259 bytes") != std::string::npos,
                      row.folder.size() > 259)
                << row.name << ": " << printed;
        }
    }
    // Null clears the folder to an empty text.
    TIC::ChangeLogFilePath(nullptr);
    EXPECT_STREQ(LogFilePath::logFileLocation, "");
}
