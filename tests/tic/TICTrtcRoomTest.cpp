/*
 * Checks how the TIC core drives the TRTC room, whose calls are journaled under liteav: what the
 * room entry carries, which device calls follow it, how quits and connection losses leave the
 * room, and the SEI sync timer. Tests run in a fixture that is signed in with TRTC enabled and has
 * classroom 1001 open. They use join() and drain() to run the work, then read the journal in call
 * order. The timer runs on its own thread, so timer tests poll with eventually() and shorten the
 * period rather than expect fixed counts. The never-joined case runs in a child process because
 * the core is a single process-wide instance.
 */
#include <gtest/gtest.h>

#include "support/Eventually.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TicFixture.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// Signed in as "teacher" with TRTC enabled; classroom 1001 exists.
class TrtcRoomTest : public TicTest {
protected:
    void SetUp() override {
        TicTest::SetUp();
        openTrtcClassroom();
    }

    void TearDown() override {
        // Quitting here stops any timer and leaves any room the test entered, before the base
        // fixture tears down.
        core().QuitClassroom(false, TICCallback());
        TicTest::TearDown();
    }

    // The journal's liteav calls, from the first one named from on.
    Lines trtcCalls(const std::string& from = std::string()) const {
        Lines names;
        for (const Json::Value& call : journal.calls("liteav")) {
            const std::string name = call["fn"].asString();
            // Once from has matched, every later call is kept, and an empty from keeps all calls.
            // For example, from enterRoom over A, enterRoom, B gives enterRoom, B.
            if (!names.empty() || from.empty() || name == from) {
                names.push_back(name);
            }
        }
        return names;
    }

    size_t seiCount() const { return journal.calls("liteav", "sendSEIMsg").size(); }
};

// The role defaults to 20, the role that the SwitchRole tests below show starting the SEI timer.
TICClassroomOption option(int scene, int role = 20) {
    TICClassroomOption option;
    option.scene = scene;
    option.role = role;
    return option;
}

}  // namespace

TEST_F(TrtcRoomTest, TheRoomEntryCarriesTheLoginAndTheJoinOptions) {
    // Logs in again with a stream id before the join, which must then carry it as both streamId
    // and userDefineRecordId.
    core().Login("teacher", "signature-of-teacher", "stream-7", TICCallback());
    drain();
    join(1001, option(0, 21));
    const auto entries = journal.calls("liteav", "enterRoom");
    ASSERT_EQ(entries.size(), 1u);
    const Json::Value& args = entries[0]["args"];
    EXPECT_EQ(args["scene"], Json::Value(0));
    const Json::Value& params = args["params"];
    EXPECT_EQ(params["sdkAppId"].asUInt(), 1400000001u);
    EXPECT_EQ(params["roomId"].asUInt(), 1001u);
    EXPECT_EQ(params["userId"], Json::Value("teacher"));
    // Only the signature's length is journaled, so it is compared with the length of the text
    // passed to Login.
    EXPECT_EQ(params["userSig"]["length"].asUInt(), std::string("signature-of-teacher").size());
    EXPECT_EQ(params["role"], Json::Value(21));
    EXPECT_EQ(params["streamId"], Json::Value("stream-7"));
    EXPECT_EQ(params["userDefineRecordId"], Json::Value("stream-7"));
}

TEST_F(TrtcRoomTest, AnEmptyStreamIdLeavesStreamAndRecordIdsNull) {
    // The fixture's login has an empty stream id, so both fields must stay null rather than become
    // empty strings.
    join(1001, option(0));
    const auto entries = journal.calls("liteav", "enterRoom");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0]["args"]["params"]["streamId"].isNull());
    EXPECT_TRUE(entries[0]["args"]["params"]["userDefineRecordId"].isNull());
}

// What follows the entry request, before the room is entered, for the camera and microphone
// options of the join.
struct Media {
    const char* name;
    bool openCamera;
    std::string cameraId;
    bool openMic;
    std::string micId;
    Lines expected;
};

void PrintTo(const Media& media, std::ostream* out) { *out << media.name; }

class MediaTest : public TrtcRoomTest, public testing::WithParamInterface<Media> {};

TEST_P(MediaTest, StartsTheChosenDevicesRightAfterTheEntryRequest) {
    TICClassroomOption chosen = option(0);
    chosen.openCamera = GetParam().openCamera;
    chosen.cameraId = GetParam().cameraId;
    chosen.openMic = GetParam().openMic;
    chosen.micId = GetParam().micId;
    chosen.previewWindow = 77;
    join(1001, chosen);

    Lines calls = trtcCalls("enterRoom");
    // Calls from enterRoom onward are cut to the expected length so that later calls are ignored;
    // if fewer were made, the resize pads with empty names and the comparison fails.
    calls.resize(GetParam().expected.size());
    EXPECT_EQ(calls, GetParam().expected);
    // These loops check arguments only on the calls actually made; a row that expects no such call
    // runs them zero times.
    for (const Json::Value& preview : journal.calls("liteav", "startLocalPreview")) {
        EXPECT_EQ(preview["args"]["window"].asInt64(), 77);
    }
    for (const Json::Value& camera : journal.calls("liteav", "setCurrentCameraDevice")) {
        EXPECT_EQ(camera["args"]["deviceId"].asString(), GetParam().cameraId);
    }
    for (const Json::Value& mic : journal.calls("liteav", "setCurrentMicDevice")) {
        EXPECT_EQ(mic["args"]["micId"].asString(), GetParam().micId);
    }
}

// An empty device id skips the set call for that device, so the start call follows at once. A
// named device is set before its start call, as in ChosenMic and Both's camera.
INSTANTIATE_TEST_SUITE_P(
    Options, MediaTest,
    testing::Values(Media{"Nothing", false, "", false, "", {"enterRoom"}},
                    Media{"CameraAsItIs", true, "", false, "", {"enterRoom", "startLocalPreview"}},
                    Media{"ChosenMic", false, "", true, "mic-2", {"enterRoom", "setCurrentMicDevice", "startLocalAudio"}},
                    Media{"Both", true, "cam-1", true, "",
                          {"enterRoom", "setCurrentCameraDevice", "startLocalPreview", "startLocalAudio"}}));

// The core is the process's one instance and keeps the last join's group and options after a quit,
// so a core that never joined is only found in a process of its own.
int quitWithoutJoinRole() {
    TicListenerRecorder recorder;
    TICManagerImpl& core = static_cast<TICManagerImpl&>(TICManager::GetInstance());
    // Init, login and create, but no join, so QuitClassroom meets a core that has never entered a
    // room.
    core.Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());
    core.Login("teacher", "signature-of-teacher", std::string(), TICCallback());
    core.CreateClassroom(1001, 1, TICCallback());
    // Drains both SDK queues for three rounds and gives up with exit code 2 if either drain
    // returns nonzero.
    const auto drained = [] {
        for (int round = 0; round < 3; ++round) {
            if (tarnImDrain(10000) != 0 || tarnTrtcDrain(10000) != 0) {
                return false;
            }
        }
        return true;
    };
    if (!drained()) {
        return 2;
    }
    // Turns TRTC on directly so that the quit takes the room path even without an entry.
    core.trtcEnabled = true;
    core.QuitClassroom(false, recorder.callback());
    if (!drained()) {
        return 2;
    }
    // The result lines go to stdout, where the parent test reads them.
    for (const std::string& line : recorder.lines("result")) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
// The parent starts this same binary with TARN_TEST_ROLE naming this role, which selects
// quitWithoutJoinRole.
[[maybe_unused]] const bool quitWithoutJoinRegistered = registerChildRole("tic.quitWithoutJoin", quitWithoutJoinRole);

TEST(TrtcRoomFreshTest, QuitWithoutAJoinStopsTheDefaultMediaLeavesTheRoomAndQuitsTheEmptyGroup) {
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "tic.quitWithoutJoin");
    environment.insert("TARN_SDK_JOURNAL", folder.filePath("journal.jsonl"));
    // Runs the test binary itself, found through /proc/self/exe, with a 30000 timeout and a
    // journal file in the temporary folder.
    const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.toStdString();
    // Exactly one result, with code 0 and an empty description.
    EXPECT_TRUE(child.standardOutput.endsWith("result(0, 0, )\n")) << child.standardOutput.toStdString();
    EXPECT_EQ(child.standardOutput.count("result("), 1) << child.standardOutput.toStdString();

    const SdkJournalReader journal(folder.filePath("journal.jsonl").toStdString());
    Lines order;
    for (const Json::Value& line : journal.lines()) {
        const std::string name = line["fn"].asString();
        if (name == "stopLocalPreview" || name == "stopLocalAudio" || name == "exitRoom" || name == "TIMGroupQuit") {
            order.push_back(name);
        }
    }
    EXPECT_EQ(order, (Lines{"stopLocalPreview", "stopLocalAudio", "exitRoom", "TIMGroupQuit"}));
    ASSERT_FALSE(journal.calls("ImSDK", "TIMGroupQuit").empty());
    // No group was joined, so the group quit goes out with an empty id.
    EXPECT_EQ(journal.calls("ImSDK", "TIMGroupQuit").at(0)["args"]["groupId"], Json::Value(""));
}

// Kicked offline or the signature expired: inside the room the core leaves it before the status
// listeners hear of it; the timer keeps running.
class LeaveProbe : public TICIMStatusListener {
public:
    explicit LeaveProbe(const SdkJournalReader& journal) : journal_(journal) {}
    // Records how many exitRoom calls the journal holds at the moment the listener is told; the 99
    // start value shows that no notification arrived.
    void onTICForceOffline() override { exitsSeen = journal_.calls("liteav", "exitRoom").size(); }
    void onTICUserSigExpired() override { exitsSeen = journal_.calls("liteav", "exitRoom").size(); }
    size_t exitsSeen = 99;

private:
    const SdkJournalReader& journal_;
};

struct Loss {
    const char* kind;
    bool inRoom;
};

void PrintTo(const Loss& loss, std::ostream* out) { *out << loss.kind << (loss.inRoom ? " in room" : " outside"); }

class LossTest : public TrtcRoomTest, public testing::WithParamInterface<Loss> {};

// In the room, the probe sees one exit, so leaving comes before the notice; outside, it sees none,
// yet it is still notified.
TEST_P(LossTest, LeavesTheRoomFirstOnlyWhenInIt) {
    if (GetParam().inRoom) {
        TICClassroomOption chosen = option(1);
        chosen.openCamera = true;
        chosen.openMic = true;
        join(1001, chosen);
        ASSERT_TRUE(core().isInTrtcRoom());
        ASSERT_TRUE(core().isSyncTimerRunning());
    }
    LeaveProbe probe(journal);
    core().AddStatusListener(&probe);
    // Injects the loss event named by the row into the IM side, with no data.
    ASSERT_EQ(tarnImInject(GetParam().kind, 0, nullptr), 0);
    drain();
    core().RemoveStatusListener(&probe);

    if (GetParam().inRoom) {
        EXPECT_EQ(probe.exitsSeen, 1u);
        Lines calls = trtcCalls("stopLocalPreview");
        calls.resize(3);
        EXPECT_EQ(calls, (Lines{"stopLocalPreview", "stopLocalAudio", "exitRoom"}));
        EXPECT_FALSE(core().isInTrtcRoom());
        // The loss leaves the room but does not stop the sync timer.
        EXPECT_TRUE(core().isSyncTimerRunning());
    } else {
        EXPECT_EQ(probe.exitsSeen, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, LossTest,
                         testing::Values(Loss{"kickedOffline", true}, Loss{"kickedOffline", false},
                                         Loss{"userSigExpired", true}, Loss{"userSigExpired", false}));

TEST_F(TrtcRoomTest, TheTimerSendsTheFourBytesNullOnItsOwnThread) {
    join(1001, option(1));
    ASSERT_TRUE(core().isSyncTimerRunning());
    // At least three sends are awaited, so repeated ticks are covered; each carries the
    // four-character text null, once.
    ASSERT_TRUE(eventually([&] { return seiCount() >= 3; }));
    for (const Json::Value& sei : journal.calls("liteav", "sendSEIMsg")) {
        EXPECT_EQ(sei["args"]["data"], Json::Value("null"));
        EXPECT_EQ(sei["args"]["length"], Json::Value(4));
        EXPECT_EQ(sei["args"]["repeatCount"], Json::Value(1));
    }
}

TEST_F(TrtcRoomTest, ARoomOutsideTheLiveSceneHasNoTimerUntilTheAnchorRoleIsTaken) {
    // Scene 0 enters the room without starting the timer; SwitchRole(20) then starts it and a send
    // follows.
    join(1001, option(0));
    ASSERT_TRUE(core().isInTrtcRoom());
    EXPECT_FALSE(core().isSyncTimerRunning());

    core().SwitchRole(20);
    EXPECT_TRUE(core().isSyncTimerRunning());
    EXPECT_TRUE(eventually([&] { return seiCount() >= 1; }));
    const auto switches = journal.calls("liteav", "switchRole");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0]["args"]["role"], Json::Value(20));
}

TEST_F(TrtcRoomTest, AnotherRoleStopsTheTimerAndIsKeptForTheNextEntry) {
    join(1001, option(1));
    ASSERT_TRUE(core().isSyncTimerRunning());
    core().SwitchRole(21);
    EXPECT_FALSE(core().isSyncTimerRunning());
    EXPECT_EQ(journal.calls("liteav", "switchRole").at(0)["args"]["role"], Json::Value(21));

    // A later room-entry callback does not restart the timer, because role 21 is still the kept
    // role.
    ASSERT_EQ(tarnTrtcInject("onEnterRoom", R"({"result":5})"), 0);
    drain();
    EXPECT_FALSE(core().isSyncTimerRunning());
}

TEST_F(TrtcRoomTest, StartingTheTimerTwiceLeavesOneTimer) {
    core().setSyncTimerPeriod(40ms);
    const auto started = std::chrono::steady_clock::now();
    join(1001, option(1));
    // Together with the join, the timer is asked to start three times.
    core().SwitchRole(20);
    core().SwitchRole(20);
    // A busy machine may hold the timer's thread back: the first send is waited for.
    ASSERT_TRUE(eventually([&] { return seiCount() >= 1; }));
    std::this_thread::sleep_for(300ms);
    core().SwitchRole(21);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // One timer of 40 ms sends at most one per period of the time it ran; three would send
    // about three times as many.
    EXPECT_LE(seiCount(), static_cast<size_t>(elapsed / 40ms) + 2) << (elapsed / 1ms) << " ms";
}

TEST_F(TrtcRoomTest, NoSeiFollowsAQuitFromAnotherThreadOnceItReturned) {
    core().setSyncTimerPeriod(1ms);
    join(1001, option(1));
    ASSERT_TRUE(eventually([&] { return seiCount() >= 5; }));

    // The quit runs on another thread; once it has joined, the send count must stay fixed through
    // the sleep and drain.
    std::thread quitter([] { core().QuitClassroom(false, TICCallback()); });
    quitter.join();
    const size_t afterQuit = seiCount();
    std::this_thread::sleep_for(50ms);
    drain();
    EXPECT_EQ(seiCount(), afterQuit);
    EXPECT_FALSE(core().isSyncTimerRunning());
    EXPECT_FALSE(core().isInTrtcRoom());
}

TEST_F(TrtcRoomTest, RemoteMediaAndDevicesReachTheEventListeners) {
    join(1001, option(0));
    recorder.clear();
    ASSERT_EQ(tarnTrtcInject("onUserVideoAvailable", R"({"userId":"alice","available":true})"), 0);
    ASSERT_EQ(tarnTrtcInject("onUserSubStreamAvailable", R"({"userId":"alice","available":true})"), 0);
    ASSERT_EQ(tarnTrtcInject("onUserAudioAvailable", R"({"userId":"alice","available":true})"), 0);
    ASSERT_EQ(tarnTrtcInject("onDeviceChange", R"({"deviceId":"cam-9","type":2,"state":1})"), 0);
    ASSERT_EQ(tarnTrtcInject("onUserExit", R"({"userId":"alice","reason":0})"), 0);
    ASSERT_EQ(tarnTrtcInject("onRecvSEIMsg", R"({"userId":"alice","message":"null"})"), 0);
    ASSERT_EQ(tarnTrtcInject("onWarning", R"({"code":1103,"message":"slow"})"), 0);
    drain();
    // onUserExit yields three unavailable events in the order audio, video, sub-stream;
    // onRecvSEIMsg and onWarning add no listener lines.
    EXPECT_EQ(recorder.lines(),
              (Lines{"UserVideoAvailable(alice, true)", "UserSubStreamAvailable(alice, true)",
                     "UserAudioAvailable(alice, true)", "Device(cam-9, 2, 1)", "UserAudioAvailable(alice, false)",
                     "UserVideoAvailable(alice, false)", "UserSubStreamAvailable(alice, false)"}));
}

TEST_F(TrtcRoomTest, TheCloudIsTheSharedInstance) { EXPECT_EQ(core().GetTRTCCloud(), getTRTCShareInstance()); }

TEST_F(TrtcRoomTest, TheTimerKeepsRunningAfterUninit) {
    join(1001, option(1));
    ASSERT_TRUE(core().isSyncTimerRunning());
    // Uninit does not stop the timer; the fixture's quit in TearDown is what ends it.
    core().Uninit(TICCallback());
    EXPECT_TRUE(core().isSyncTimerRunning());
}
