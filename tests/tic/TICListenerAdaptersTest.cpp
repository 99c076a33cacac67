/*
 * Tests the listener adapters that turn classroom, messaging, status and TRTC notifications into
 * either JSON events on the process-wide JsonEventLog or calls on a RecordingUniversalCallback.
 * The fixture opens the log, registers a TRTC adapter with the cloud so that injected callbacks
 * reach it, and builds the classroom, message and status adapters, which the tests call directly.
 * Table rows pair each injected TRTC callback with the one JSON event it must yield. The
 * offline-record test starts this executable again as a child process because the adapter keeps a
 * drop counter for the whole process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "TICListenerAdapters.h"
#include "TicEventRecorders.h"
#include "TicFixture.h"
#include "TrtcControl.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"

namespace {

// readlink does not NUL-terminate, so the length n builds the string; one byte is kept spare, and
// a failure (n of -1) or an empty link gives an empty path.
std::string ownExecutable() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The adapters over a recording UniversalCallback and the recorded JSON channel: the TRTC adapter
// registered with the stand-in, the classroom ones called as the core calls them.
class TicAdapterTest : public TicTest {
protected:
    // Clears and opens the log before each test so a later size check counts only this test's
    // events. It also turns board-message suppression off and registers the TRTC adapter so
    // injected callbacks reach it.
    void SetUp() override {
        TicTest::SetUp();
        events().clear();
        events().open();
        core().boardMessagesSuppressed = false;
        core().GetTRTCCloud()->addCallback(&trtc);
    }
    // Unregisters the same adapter before the base TearDown runs; tests that swap in another
    // adapter must restore this one first.
    void TearDown() override {
        core().GetTRTCCloud()->removeCallback(&trtc);
        events().close();
        TicTest::TearDown();
    }

    // The log is a singleton, so events from one test stay in it unless SetUp clears them.
    static JsonEventLog& events() { return JsonEventLog::instance(); }

    // Injects one TRTC callback and waits until it was delivered.
    static void inject(const char* callback, const char* json) {
        // Injection returns 0 on success; the drain then waits up to 10000 for delivery, so the
        // checks that follow see the callback as already handled.
        ASSERT_EQ(tarnTrtcInject(callback, json), 0) << callback;
        ASSERT_EQ(tarnTrtcDrain(10000), 0);
    }

    // The universal callback is declared before the adapters, so it exists before any adapter that
    // keeps its address is built.
    RecordingUniversalCallback universal;
    TICMessageListenerImpl messages{&universal};
    TICEventListenerImpl classroom{&universal};
    TICIMStatusListenerImpl status{&universal};
    ITRTCCloudCallbackImpl trtc{&universal};
};

// One table row: the injected TRTC callback, its JSON arguments, and the single JSON event it must
// produce.
struct JsonRow {
    const char* callback;  // TRTC callback injected, or "" for a classroom event called directly
    const char* args;
    const char* event;  // the one JSON event expected, as JSON text
};

// Each notification that becomes a JSON event, with the event it must become (names, members and
// their JSON types).
const JsonRow kJsonRows[] = {
    {"onEnterRoom", R"({"result":42})", R"({"Action":"OnEnterRoom","result":42})"},
    {"onEnterRoom", R"({"result":-3301})", R"({"Action":"OnEnterRoom","result":-3301})"},
    {"onConnectionRecovery", "{}", R"({"Action":"OnConnectionRecovery"})"},
    {"onCameraDidReady", "{}", R"({"Action":"OnOpenCamera","retCode":"0"})"},
    {"onTestMicVolume", R"({"volume":77})", R"({"Action":"OnTestMicVolume","volume":77})"},
    {"onScreenCaptureStoped", R"({"reason":1})", R"({"Action":"OnScreenCaptureStoped","reason":1})"},
    {"onPlayBGMProgress", R"({"progressMS":1500,"durationMS":9000})",
     R"({"Action":"OnPlayBGMProgress","progressMS":1500,"durationMS":9000})"},
    {"onPlayBGMComplete", R"({"code":-1})", R"({"Action":"OnPlayBGMComplete","errCode":-1})"},
    {"onSpeedTest", R"({"currentResult":{"ip":"10.0.0.7","upLostRate":0.25,"downLostRate":0.5,"rtt":31},
                       "finishedCount":1,"totalCount":3})",
     R"({"Action":"onSpeedTest","ip":"10.0.0.7","upLostRate":0.25,"downLostRate":0.5,"rtt":31})"},
    {"onRecvCustomCmdMsg", R"({"userId":"老师","cmdId":1,"seq":9,"message":"举手 ✋"})",
     R"({"Action":"OnTICRecvGroupCustomMessage","identifier":"老师","msg":"举手 ✋","type":"trtc"})"},
    {"onUserVoiceVolume", R"({"userVolumes":[{"userId":"a","volume":60},{"userId":"b","volume":5}],"totalVolume":65})",
     R"({"Action":"onUserVoiceVolume","voiceQuality":60,
         "voiceList":"[\n   {\n      \"Key\" : \"a\",\n      \"Value\" : 60\n   },\n   {\n      \"Key\" : \"b\",\n      \"Value\" : 5\n   }\n]\n"})"},
    {"onUserVoiceVolume", R"({"userVolumes":[],"totalVolume":0})",
     R"({"Action":"onUserVoiceVolume","voiceQuality":0,"voiceList":"[]\n"})"},
    {"onStatistics", R"({"statistics":{"upLoss":3,"downLoss":4,"systemCpu":50,"sentBytes":5000000000,"receivedBytes":7,
                       "localStatisticsArray":[{"frameRate":24},{"frameRate":5}],
                       "remoteStatisticsArray":[{"userId":"s1","point2PointDelay":88,"jitterBufferDelay":1}]}})",
     R"({"Action":"OnGetRuntimeQuality","recvLossRate":4,"sendLossRate":3,"sendRate":5000000000,"recvRate":7,
         "inteFps":24,"systemCpu":50,"remoteQualityList":"[\n   {\n      \"Key\" : \"s1\",\n      \"Value\" : 88\n   }\n]\n"})"},
    {"onStatistics", R"({"statistics":{"upLoss":1}})",
     R"({"Action":"OnGetRuntimeQuality","recvLossRate":0,"sendLossRate":1,"sendRate":0,"recvRate":0,"systemCpu":0,
         "remoteQualityList":"[]\n"})"},
};

// Each row must produce exactly one event, equal as parsed JSON so that key order and spacing do
// not matter. Every row in the table becomes a JSON event only, so the universal callback must
// stay empty.
TEST_F(TicAdapterTest, EachNotificationBecomesItsJsonEvent) {
    for (const JsonRow& row : kJsonRows) {
        // The trace names the failing row, since every row runs in the same test.
        SCOPED_TRACE(std::string(row.callback) + " " + row.args);
        // Clearing per row lets waitFor(1) and the size check count only this row's event.
        events().clear();
        inject(row.callback, row.args);
        ASSERT_TRUE(events().waitFor(1));
        const std::vector<Json::Value> sent = events().events();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], JsonEventLog::parse(row.event)) << events().texts()[0];
    }
    EXPECT_EQ(universal.calls(), std::vector<std::string>());
}

// Five classroom notifications become JSON events in call order, while member join and quit go
// only to the universal callback. Joined members are recorded as one comma-separated call, for
// example a and b becoming "onMemberJoin(a, b)".
TEST_F(TicAdapterTest, ClassroomEventsBecomeJsonEventsAndMembersGoToTheUniversalCallback) {
    classroom.onTICUserVideoAvailable("学生1", true);
    classroom.onTICUserSubStreamAvailable("s2", false);
    classroom.onTICUserAudioAvailable("s3", true);
    classroom.onTICClassroomDestroy();
    classroom.onTICDevice("cam-0", 2, 1);
    classroom.onTICMemberJoin({"a", "b"});
    classroom.onTICMemberQuit({"c"});
    const std::vector<const char*> expected = {
        R"({"Action":"OnTICUserVideoAvailable","userId":"学生1","available":true})",
        R"({"Action":"OnTICUserSubStreamAvailable","userId":"s2","available":false})",
        R"({"Action":"OnTICUserAudioAvailable","userId":"s3","available":true})",
        R"({"Action":"OnTICClassroomDestroy"})",
        R"({"Action":"OnDevicePluginInOut","deviceId":"cam-0","type":2,"state":1})",
    };
    const std::vector<Json::Value> sent = events().events();
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i], JsonEventLog::parse(expected[i])) << events().texts()[i];
    }
    EXPECT_EQ(universal.calls(), (std::vector<std::string>{"onMemberJoin(a, b)", "onMemberQuit(c)"}));
}

TEST_F(TicAdapterTest, TheEventTextIsStyledJsonWithRawUtf8) {
    classroom.onTICUserVideoAvailable("学生1", true);
    ASSERT_EQ(events().texts().size(), 1u);
    EXPECT_EQ(events().texts()[0],
              "{\n   \"Action\" : \"OnTICUserVideoAvailable\",\n   \"available\" : true,\n"
              "   \"userId\" : \"学生1\"\n}\n");
}

// Message, status and several TRTC notifications are passed to the universal callback unchanged,
// and no JSON event is written. A null network status is recorded as an empty argument. The
// sub-stream callback arrives as onUserVideoAvailable(u1, false, false), and the error keeps its
// Chinese message.
TEST_F(TicAdapterTest, ForwardedNotificationsReachTheUniversalCallbackUnchanged) {
    messages.onTICRecvTextMessage("alice", "你好", "{\"m\":1}");
    messages.onTICRecvCustomMessage("alice", "custom");
    messages.onTICRecvGroupTextMessage("bob", "hi", "{}");
    messages.onTICRecvGroupCustomMessage("bob", "g");
    messages.onTICRecvBoardMessage("bob", "board");
    messages.onTICRecvMessage("[batch]");
    messages.onTICRevokeMessage("[locator]");
    messages.onTICConvEvent(7, "{conv}");
    status.onTICForceOffline();
    status.onTICUserSigExpired();
    status.onTICNetworkStatus("ConnectLost");
    status.onTICNetworkStatus(nullptr);
    inject("onError", R"({"code":-1308,"message":"采集失败"})");
    inject("onUserVideoAvailable", R"({"userId":"u1","available":true})");
    inject("onUserSubStreamAvailable", R"({"userId":"u1","available":false})");
    inject("onUserAudioAvailable", R"({"userId":"u2","available":true})");
    inject("onMicDidReady", "{}");
    EXPECT_EQ(universal.calls(),
              (std::vector<std::string>{
                  "onRecvTextMessage(alice, 你好, {\"m\":1})", "onRecvCustomMessage(alice, custom)",
                  "onRecvGroupTextMessage(bob, hi, {})", "onRecvGroupCustomMessage(bob, g)",
                  "onRecvBoardMessage(bob, board)", "onRecvMessage([batch])", "onRevokeMessage([locator])",
                  "onConvEvent(7, {conv})", "onForceOffline()", "onUserSigExpired()", "onNetworkStatus(ConnectLost)",
                  "onNetworkStatus()", "onTrtcError(-1308, 采集失败)", "onUserVideoAvailable(u1, true, true)",
                  "onUserVideoAvailable(u1, false, false)", "onUserAudioAvailable(u2, true)", "onMicDidReady()"}));
    EXPECT_TRUE(events().texts().empty());
}

// The flush empties the stdio buffer before the capture ends, so the printed "TRTC onWarning
// camera busy" line is present in the captured text.
TEST_F(TicAdapterTest, AWarningIsPrintedAndForwarded) {
    testing::internal::CaptureStdout();
    inject("onWarning", R"({"code":1103,"message":"camera busy"})");
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TRTC onWarning camera busy\n"), std::string::npos);
    EXPECT_EQ(universal.calls(), std::vector<std::string>{"onTrtcWarning(1103, camera busy)"});
}

// The suppression flag is read at the moment each board message arrives, so only the message
// received after it is cleared reaches the callback.
TEST_F(TicAdapterTest, BoardMessagesAreDroppedWhileSuppressed) {
    core().boardMessagesSuppressed = true;
    messages.onTICRecvBoardMessage("bob", "stroke-1");
    core().boardMessagesSuppressed = false;
    messages.onTICRecvBoardMessage("bob", "stroke-2");
    EXPECT_EQ(universal.calls(), std::vector<std::string>{"onRecvBoardMessage(bob, stroke-2)"});
}

// With no remote entries, the list holds only the local pair. In the second call the local entry
// comes first, followed by the remote ones in order, and none of it is written to the JSON log.
TEST_F(TicAdapterTest, NetworkQualityListsTheLocalEntryThenEachRemoteOne) {
    inject("onNetworkQuality", R"({"localQuality":{"userId":"me","quality":1},"remoteQuality":[]})");
    inject("onNetworkQuality", R"({"localQuality":{"userId":"me","quality":2},
                                   "remoteQuality":[{"userId":"r1","quality":3},{"userId":"r2","quality":6}]})");
    ASSERT_EQ(universal.calls().size(), 2u);
    EXPECT_EQ(universal.calls()[0],
              "onNetworkQuality([\n   {\n      \"Key\" : \"me\",\n      \"Value\" : 1\n   }\n]\n)");
    const std::string second = universal.calls()[1];
    // "onNetworkQuality(" is 17 characters, so substr(17, size - 18) keeps what lies between that
    // prefix and the closing ")", and that text is then parsed as the list.
    const Json::Value list = JsonEventLog::parse(second.substr(17, second.size() - 18));
    EXPECT_EQ(list, JsonEventLog::parse(R"([{"Key":"me","Value":2},{"Key":"r1","Value":3},{"Key":"r2","Value":6}])"));
    EXPECT_TRUE(events().texts().empty());
}

// Once the log is closed, every JSON-only notification is silently skipped. Only the two forwards
// still reach the universal callback, the audio-availability one first and then network quality.
TEST_F(TicAdapterTest, WithoutTheJsonChannelOnlyTheForwardsHappen) {
    events().close();
    for (const JsonRow& row : kJsonRows) {
        inject(row.callback, row.args);
    }
    classroom.onTICUserVideoAvailable("u", true);
    classroom.onTICClassroomDestroy();
    classroom.onTICDevice("d", 0, 0);
    inject("onUserAudioAvailable", R"({"userId":"u2","available":false})");
    inject("onNetworkQuality", R"({"localQuality":{"userId":"me","quality":1}})");
    EXPECT_TRUE(events().texts().empty());
    ASSERT_EQ(universal.calls().size(), 2u);
    EXPECT_EQ(universal.calls()[0], "onUserAudioAvailable(u2, false)");
}

// A default-built TRTC adapter has no universal callback. Forwarding notifications, including a
// rendered frame, must then do nothing and must not fail, and only onEnterRoom, which is a JSON
// event, is still recorded.
TEST_F(TicAdapterTest, AnAdapterWithoutUniversalCallbackOnlySendsJsonEvents) {
    ITRTCCloudCallbackImpl bare;
    // The recording adapter is removed first so the injections reach only the bare one. It is
    // added back at the end because TearDown removes it by address.
    core().GetTRTCCloud()->removeCallback(&trtc);
    core().GetTRTCCloud()->addCallback(&bare);
    inject("onError", R"({"code":-1,"message":"x"})");
    inject("onWarning", R"({"code":1,"message":"y"})");
    inject("onUserVideoAvailable", R"({"userId":"u1","available":true})");
    inject("onMicDidReady", "{}");
    inject("onNetworkQuality", R"({"localQuality":{"userId":"me","quality":1}})");
    inject("onEnterRoom", R"({"result":5})");
    liteav::TRTCVideoFrame frame;
    bare.onRenderVideoFrame("u1", liteav::TRTCVideoStreamTypeBig, &frame);
    core().GetTRTCCloud()->removeCallback(&bare);
    core().GetTRTCCloud()->addCallback(&trtc);
    EXPECT_TRUE(universal.calls().empty());
    ASSERT_EQ(events().texts().size(), 1u);
    EXPECT_EQ(events().events()[0], JsonEventLog::parse(R"({"Action":"OnEnterRoom","result":5})"));
}

// The sub stream is recorded as type 2, and the pixels are reported as "data". The timestamp 2^40
// = 1099511627776 must survive, so it cannot pass through a 32-bit value. Rotation is not passed
// on, and a null frame produces no call.
TEST_F(TicAdapterTest, RenderedFramesGoOnWithoutFormatOrRotation) {
    char pixels[6] = {};
    liteav::TRTCVideoFrame frame;
    frame.data = pixels;
    frame.length = 6;
    frame.width = 2;
    frame.height = 1;
    frame.timestamp = 1ull << 40;
    frame.rotation = liteav::TRTCVideoRotation90;
    trtc.onRenderVideoFrame("u9", liteav::TRTCVideoStreamTypeSub, &frame);
    trtc.onRenderVideoFrame("u9", liteav::TRTCVideoStreamTypeSub, nullptr);
    EXPECT_EQ(universal.calls(),
              std::vector<std::string>{"onRenderVideoFrame(u9, 2, data, 6, 2, 1, " + std::to_string(1ull << 40) + ")"});
}

// The music observer writes JSON events with its own names. The progress event carries no id,
// while the start and completion events carry the id and errCode.
TEST_F(TicAdapterTest, MusicObserverEventsCarryTheirMembers) {
    TXAudioEffectManagerImpl observer;
    observer.onStart(3, 0);
    observer.onPlayProgress(3, 250, 1000);
    observer.onComplete(3, -2);
    const std::vector<const char*> expected = {
        R"({"Action":"OnStartPlayAudio","id":3,"errCode":0})",
        R"({"Action":"OnPlayAudioProgress","progressMS":250,"durationMS":1000})",
        R"({"Action":"OnPlayAudioComplete","id":3,"errCode":-2})",
    };
    const std::vector<Json::Value> sent = events().events();
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i], JsonEventLog::parse(expected[i]));
    }
}

// Peer bytes that are not text, carry no terminator or are absent, and records with null texts
// and null arrays: events still go out, nothing reads past what it was given.
TEST_F(TicAdapterTest, MalformedInputsAreReadWithinTheirBounds) {
    // The 0xFF byte is not valid UTF-8, so it is replaced by U+FFFD (bytes EF BF BD). The text is
    // read only for the given length of 3, because it has no terminator.
    const uint8_t unterminated[3] = {'a', 0xFF, 'b'};
    trtc.onRecvCustomCmdMsg("u", 1, 1, unterminated, sizeof unterminated);
    const uint8_t withNul[4] = {'x', 0, 'y', 'z'};
    // The text stops at the embedded NUL, so only "x" is sent, and a null user id becomes an empty
    // identifier.
    trtc.onRecvCustomCmdMsg(nullptr, 1, 1, withNul, sizeof withNul);
    // Null data with a length of 12 still yields an event, with an empty message.
    trtc.onRecvCustomCmdMsg("u", 1, 1, nullptr, 12);
    // A null volume array with a count of 4 gives an empty list ("[]\n") and is not read.
    trtc.onUserVoiceVolume(nullptr, 4, 0);
    liteav::TRTCVolumeInfo nullUser;
    nullUser.volume = 9;
    // A volume entry with a null user id is listed under an empty Key while keeping its volume of
    // 9.
    trtc.onUserVoiceVolume(&nullUser, 1, 9);
    liteav::TRTCStatistics statistics;
    // The array sizes are set but the arrays themselves are left null. The event is still sent,
    // but without the inteFps member that would come from the first local entry.
    statistics.localStatisticsArraySize = 3;
    statistics.remoteStatisticsArraySize = 2;
    trtc.onStatistics(statistics);
    liteav::TRTCSpeedTestResult result;
    trtc.onSpeedTest(result, 0, 0);
    // A null remote list with a count of 5 is ignored, so the forward lists only the default local
    // entry, with an empty key and a value of 0.
    trtc.onNetworkQuality(liteav::TRTCQualityInfo(), nullptr, 5);
    classroom.onTICSendOfflineRecordInfo(0, nullptr);

    const std::vector<Json::Value> sent = events().events();
    // Seven events: three custom commands, two voice-volume lists, the statistics and the speed
    // test. The network-quality call and the offline record add nothing to the log.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0]["msg"].asString(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(sent[1]["msg"].asString(), "x");
    EXPECT_EQ(sent[1]["identifier"].asString(), "");
    EXPECT_EQ(sent[2]["msg"].asString(), "");
    EXPECT_EQ(sent[3]["voiceList"].asString(), "[]\n");
    EXPECT_EQ(sent[4]["voiceList"].asString(), "[\n   {\n      \"Key\" : \"\",\n      \"Value\" : 9\n   }\n]\n");
    EXPECT_FALSE(sent[5].isMember("inteFps"));
    EXPECT_EQ(sent[6]["ip"].asString(), "");
    EXPECT_EQ(universal.calls(),
              std::vector<std::string>{"onNetworkQuality([\n   {\n      \"Key\" : \"\",\n      \"Value\" : 0\n   }\n]\n)"});
}

// In a fresh process: the first three offline-record notifications are dropped, from the fourth
// on each is sent. Prints the events' texts, one "desc" per line.
int offlineRecordsRole() {
    JsonEventLog::instance().open();
    // Two separate adapters are used on purpose. The drop count is kept for the whole process, not
    // per adapter, so the third record is dropped even though it goes through the first adapter
    // again.
    TICEventListenerImpl first(nullptr);
    TICEventListenerImpl second(nullptr);
    first.onTICSendOfflineRecordInfo(1, "one");
    second.onTICSendOfflineRecordInfo(2, "two");
    first.onTICSendOfflineRecordInfo(3, "three");
    second.onTICSendOfflineRecordInfo(4, "录制 four");
    first.onTICSendOfflineRecordInfo(5, "five");
    for (const Json::Value& event : JsonEventLog::instance().events()) {
        std::printf("%s %d %s\n", event["Action"].asCString(), event["code"].asInt(), event["desc"].asCString());
    }
    // This becomes the child's exit code. The test expects 0, meaning the counter has run out
    // after three drops.
    return TICEventListenerImpl::offlineRecordsToDrop();
}

// Registration happens during static initialization, so the role name is known before the child's
// test main checks TARN_TEST_ROLE.
[[maybe_unused]] const bool offlineRecordsRoleRegistered = registerChildRole("tic.offlineRecords", offlineRecordsRole);

// Runs this executable again with the role selected, so the drop counter starts fresh.
// TARN_SDK_JOURNAL is removed from the child's environment, and the child gets up to 30000 to
// finish.
TEST(TicOfflineRecordTest, TheFirstThreeOfTheProcessAreDroppedOverEveryAdapter) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "tic.offlineRecords");
    environment.remove("TARN_SDK_JOURNAL");
    const ChildResult child = runChild(QString::fromStdString(ownExecutable()), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.standardError.toStdString();
    const std::string printed = child.standardOutput.toStdString();
    // Exactly the two events, after whatever the test program prints before its role.
    const std::string events = "\nOnTICSendOfflineRecordInfo 4 录制 four\nOnTICSendOfflineRecordInfo 5 five\n";
    ASSERT_GE(printed.size(), events.size());
    EXPECT_EQ(printed.substr(printed.size() - events.size()), events) << printed;
    // The first occurrence of the action name must sit just after the leading newline of the
    // expected tail. This proves that no dropped record was printed earlier in the output.
    EXPECT_EQ(printed.find("OnTICSendOfflineRecordInfo"), printed.size() - events.size() + 1) << printed;
}

}  // namespace
