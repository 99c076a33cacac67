/*
 * Checks how TicManager turns SDK events into listener calls, with no SDK involved. Each Route row
 * calls one event handler on a fresh manager and compares the lines a ListenerRecorder collects; a
 * manager with no listeners must take the same event without throwing. The command table covers
 * custom messages. Those carrying the member-state ext become member join or quit events when well
 * formed and are dropped otherwise, while other JSON passes through as a custom message. Further
 * tests cover trusted senders (read from an ini through DeploymentSettings), logging without
 * listeners, replacing listeners while events fire, and SetSdkType. SetSdkType runs in a child
 * process because it changes process-wide state.
 */
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "classroom/ClassroomJson.h"
#include "classroom/TicManager.h"
#include "common/DeploymentSettings.h"
#include "platform/Processes.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "classroom/ClassroomRecorders.h"

namespace {

// Never destroyed, so the capture outlives every test; each test that reads the log calls it
// first.
LogCapture& logs() {
    static LogCapture& capture = *new LogCapture;
    return capture;
}

// Its message_seq of 42 is the number the group-text rows expect before the sender.
const std::string GroupText = R"({"message_seq":42,"message_sender":"alice","message_conv_id":"1001",
    "message_elem_array":[{"elem_type":0,"text_elem_content":"hi"}]})";
// GroupText's length, another sequence number and text.
const std::string SameLength = R"({"message_seq":43,"message_sender":"alice","message_conv_id":"1001",
    "message_elem_array":[{"elem_type":0,"text_elem_content":"yo"}]})";
// Has no sender or conversation, and its negative sequence number must reach the listener with its
// sign.
const std::string NegativeSeq = R"({"message_seq":-7,"message_elem_array":[{"text_elem_content":"x"}]})";
const std::string Conversation = R"({"conv_id":"1001","conv_type":2,"conv_active_time":5})";

// Expected texts go through the same reader and writer the manager is expected to use, so the rows
// test routing rather than conversion.
std::string page(const std::string& imMessage) { return writePageMessage(readImMessage(imMessage)); }
std::string pageConv(const std::string& imConversation) {
    return writePageConversation(readImConversation(imConversation));
}

struct Route {
    const char* name;
    std::function<void(TicManager&)> event;
    std::vector<std::string> expected;
};

// gtest prints a failing row by its name rather than by the bytes of its std::function.
void PrintTo(const Route& row, std::ostream* out) { *out << row.name; }

// The row passes a length of 3, and its expected "yuv" shows only the given bytes are forwarded,
// without the terminator.
char frameBytes[] = "yuv";

// The ini of the deployment settings with the given trusted senders, in use until the guard goes.
class TrustedSenders {
public:
    // Writes a one-key ini, points TARN_CONFIG at it and reloads the settings; the destructor
    // unsets it and reloads, so later code sees settings without the file.
    explicit TrustedSenders(const std::string& senders) {
        const std::string path = folder_.filePath("tarn.ini").toStdString();
        FILE* file = std::fopen(path.c_str(), "w");
        std::fprintf(file, "[Classroom]\nTrustedCommandSenders = %s\n", senders.c_str());
        std::fclose(file);
        setenv("TARN_CONFIG", path.c_str(), 1);
        DeploymentSettings::reload();
    }
    ~TrustedSenders() {
        unsetenv("TARN_CONFIG");
        DeploymentSettings::reload();
    }

private:
    QTemporaryDir folder_;
};

std::string command(const std::string& actionData) { return R"({"actionData":)" + actionData + "}"; }

// The ext value that marks a custom message as a member-state command.
const std::string Ext = R"("ext":"CMD$V1$RECORD_USER_STATE_CHANGE")";

// Runs in a child process; each failed check is printed and counted, and the count is returned.
// The checks are: an empty type keeps the current choice; lower-case "tic" and "OTHER" give no
// manager; "TIC" gives back the very pointer seen at start.
int sdkTypeRole() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("failed: %s\n", what);
            ++failures;
        }
    };
    SdkManager* const first = GetSdkManager();
    check(first != nullptr, "TIC at start");
    SetSdkType("");
    check(GetSdkManager() == first, "empty type keeps TIC");
    SetSdkType("tic");
    check(GetSdkManager() == nullptr, "tic is not TIC");
    SetSdkType("");
    check(GetSdkManager() == nullptr, "empty type keeps tic");
    SetSdkType("OTHER");
    check(GetSdkManager() == nullptr, "OTHER");
    SetSdkType("TIC");
    check(GetSdkManager() == first, "the same manager again");
    return failures;
}

// Registered during static initialisation under the name the parent test puts in TARN_TEST_ROLE.
[[maybe_unused]] const bool sdkTypeRoleRegistered = registerChildRole("classroom.sdkType", sdkTypeRole);

} // namespace

class TicManagerRouteTest : public testing::TestWithParam<Route> {};

TEST_P(TicManagerRouteTest, HandsEachEventToItsListener) {
    TicManager manager;
    ListenerRecorder recorder;
    recorder.install(manager);
    GetParam().event(manager);
    EXPECT_EQ(recorder.lines(), GetParam().expected);

    // Without listeners nothing happens at all.
    TicManager bare;
    // A manager with no listeners installed must take the same event without throwing.
    EXPECT_NO_THROW(GetParam().event(bare));
}

// Other routing rules shown in the rows: a null network status gives an empty type; conversation
// events 6, 7 and 8 become 0, 1 and 2, while any other type is dropped; batch messages and TRTC
// errors reach no listener.
INSTANTIATE_TEST_SUITE_P(
    Table, TicManagerRouteTest,
    testing::Values(
        Route{"MemberJoin", [](TicManager& m) { m.onMemberJoin({"a", "学生"}); },
              {"classRoom(MemberJoin|[ \"a\", \"学生\" ]\n)"}},
        Route{"MemberJoinOfNobody", [](TicManager& m) { m.onMemberJoin({}); }, {}},
        Route{"MemberQuit", [](TicManager& m) { m.onMemberQuit({"b"}); }, {"classRoom(MemberQuit|[ \"b\" ]\n)"}},
        Route{"MemberQuitOfNobody", [](TicManager& m) { m.onMemberQuit({}); }, {}},
        Route{"ForceOffline", [](TicManager& m) { m.onForceOffline(); }, {"classRoom(ForceOffline|)"}},
        Route{"UserSigExpired", [](TicManager& m) { m.onUserSigExpired(); }, {"classRoom(UserSigExpired|)"}},
        Route{"NetworkStatus", [](TicManager& m) { m.onNetworkStatus("Connecting"); }, {"classRoom(Connecting|)"}},
        Route{"NetworkStatusNull", [](TicManager& m) { m.onNetworkStatus(nullptr); }, {"classRoom(|)"}},
        Route{"TextMessage", [](TicManager& m) { m.onRecvTextMessage("alice", "ignored", GroupText); },
              {"text(alice|" + page(GroupText) + ")"}},
        Route{"GroupTextMessage", [](TicManager& m) { m.onRecvGroupTextMessage("alice", "ignored", GroupText); },
              {"groupText(42|alice|" + page(GroupText) + ")"}},
        Route{"GroupTextNegativeSeq", [](TicManager& m) { m.onRecvGroupTextMessage("bob", "", NegativeSeq); },
              {"groupText(-7|bob|" + page(NegativeSeq) + ")"}},
        // A message of several text elements comes once per element; each call gets its own message.
        Route{"GroupTextsRepeatedAndAlternating",
              [](TicManager& m) {
                  for (const std::string* json : {&GroupText, &GroupText, &NegativeSeq, &GroupText})
                      m.onRecvGroupTextMessage("bob", "", *json);
                  // An empty message reads as a default ImMessage, so its sequence number is 0.
                  m.onRecvGroupTextMessage("bob", "", "");
                  m.onRecvTextMessage("bob", "", GroupText);
              },
              {"groupText(42|bob|" + page(GroupText) + ")", "groupText(42|bob|" + page(GroupText) + ")",
               "groupText(-7|bob|" + page(NegativeSeq) + ")", "groupText(42|bob|" + page(GroupText) + ")",
               "groupText(0|bob|" + writePageMessage(ImMessage()) + ")", "text(bob|" + page(GroupText) + ")"}},
        Route{"GroupTextsOfTheSameLength",
              [](TicManager& m) {
                  // Equal lengths make sure distinct messages of the same size still give distinct
                  // lines; ASSERT_EQ in this void lambda returns only from the lambda.
                  ASSERT_EQ(GroupText.size(), SameLength.size());
                  m.onRecvGroupTextMessage("bob", "", GroupText);
                  m.onRecvGroupTextMessage("bob", "", SameLength);
                  m.onRecvTextMessage("bob", "", GroupText);
              },
              {"groupText(42|bob|" + page(GroupText) + ")", "groupText(43|bob|" + page(SameLength) + ")",
               "text(bob|" + page(GroupText) + ")"}},
        Route{"GroupTextNotJson", [](TicManager& m) { m.onRecvGroupTextMessage("bob", "", "{oops"); },
              {"groupText(0|bob|" + writePageMessage(ImMessage()) + ")"}},
        Route{"GroupCustom", [](TicManager& m) { m.onRecvGroupCustomMessage("t", "{not json"); },
              {"groupCustom(t|{not json)"}},
        Route{"Board", [](TicManager& m) { m.onRecvBoardMessage("t", "板书"); }, {"board(t|板书)"}},
        Route{"Revoke", [](TicManager& m) { m.onRevokeMessage(GroupText); }, {"revoke(|" + page(GroupText) + ")"}},
        Route{"ConvCreate", [](TicManager& m) { m.onConvEvent(6, Conversation); }, {"conv(0|" + pageConv(Conversation) + ")"}},
        Route{"ConvDelete", [](TicManager& m) { m.onConvEvent(7, Conversation); }, {"conv(1|" + pageConv(Conversation) + ")"}},
        Route{"ConvUpdate", [](TicManager& m) { m.onConvEvent(8, Conversation); }, {"conv(2|" + pageConv(Conversation) + ")"}},
        Route{"ConvOtherType", [](TicManager& m) { m.onConvEvent(5, Conversation); }, {}},
        Route{"UserAudio", [](TicManager& m) { m.onUserAudioAvailable("u1", true); }, {"audio(u1|1)"}},
        Route{"NetworkQuality", [](TicManager& m) { m.onNetworkQuality("{\"q\":1}"); }, {"quality({\"q\":1})"}},
        Route{"MicDidReady", [](TicManager& m) { m.onMicDidReady(); }, {"micReady()"}},
        Route{"RenderedFrame", [](TicManager& m) { m.onRenderVideoFrame("u1", 2, frameBytes, 3, 1280, 720, 99); },
              {"frame(u1|2|3|1280x720|99|yuv)"}},
        Route{"UserVideo", [](TicManager& m) { m.onUserVideoAvailable("u2", true, false); }, {"video(u2|1|0)"}},
        Route{"BatchMessageIsIgnored", [](TicManager& m) { m.onRecvMessage("[]"); }, {}},
        Route{"TrtcErrorOnlyLogs", [](TicManager& m) { m.onTrtcError(-1, "bad", nullptr); }, {}}),
    [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

class TicManagerCommandTest : public testing::TestWithParam<Route> {};

// Unlike the routing table, this one has no bare-manager check.
TEST_P(TicManagerCommandTest, AcceptsOnlyWellFormedMemberStateCommands) {
    TicManager manager;
    ListenerRecorder recorder;
    recorder.install(manager);
    GetParam().event(manager);
    EXPECT_EQ(recorder.lines(), GetParam().expected);
}

// Rules shown in the rows. Text that is not JSON is dropped, and JSON without the marking ext
// string passes through as custom. "out" needs an array of strings. "in" needs an array of
// strings, each a JSON object with a string userId; an empty or missing "in" list gives a null
// payload. Any other string type gives an empty event type, while a non-string type, or any
// malformed user, drops the whole command.
INSTANTIATE_TEST_SUITE_P(
    Table, TicManagerCommandTest,
    testing::Values(
        Route{"PlainWords", [](TicManager& m) { m.onRecvCustomMessage("s", "hello there"); }, {}},
        Route{"OtherExt", [](TicManager& m) { m.onRecvCustomMessage("s", command(R"({"ext":"other"})")); },
              {"custom(s|" + command(R"({"ext":"other"})") + ")"}},
        Route{"ArrayRoot", [](TicManager& m) { m.onRecvCustomMessage("s", "[1,2]"); }, {"custom(s|[1,2])"}},
        Route{"NumericExt", [](TicManager& m) { m.onRecvCustomMessage("s", command(R"({"ext":5})")); },
              {"custom(s|" + command(R"({"ext":5})") + ")"}},
        Route{"Out", [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"out","outUsers":["u1"]})")); },
              {"classRoom(MemberQuit|[ \"u1\" ]\n)"}},
        Route{"In",
              [](TicManager& m) {
                  m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in","inUsers":["{\"userId\":\"u2\"}","{\"userId\":\"u3\"}"]})"));
              },
              {"classRoom(MemberJoin|[ \"u2\", \"u3\" ]\n)"}},
        // Comments in a command are read past: the page's payload holds the ids alone.
        Route{"OutWithComments",
              [](TicManager& m) {
                  // The commented-out block and the trailing comment must not add entries; only
                  // "u1" reaches the payload.
                  m.onRecvCustomMessage("s", command("{" + Ext + ",\"type\":\"out\",\"outUsers\":[/*\n{\"tip\":{\"group_tips_elem_"
                                                             "tip_type\":2}}\n*/ \"u1\" // spoofed\n]}"));
              },
              {"classRoom(MemberQuit|[ \"u1\" ]\n)"}},
        Route{"InWithComments",
              [](TicManager& m) {
                  m.onRecvCustomMessage("s", command("{" + Ext + ",\"type\":\"in\",\"inUsers\":[\"{\\\"userId\\\":/*\\n"
                                                             "x\\n*/\\\"u2\\\"}\"]}"));
              },
              {"classRoom(MemberJoin|[ \"u2\" ]\n)"}},
        Route{"InEmpty", [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in","inUsers":[]})")); },
              {"classRoom(MemberJoin|null\n)"}},
        Route{"InMissing", [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in"})")); },
              {"classRoom(MemberJoin|null\n)"}},
        Route{"OtherType", [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"sleep"})")); },
              {"classRoom(|)"}},
        Route{"NumericType", [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":1})")); }, {}},
        Route{"OutUsersNotAnArray",
              [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"out","outUsers":"u1"})")); }, {}},
        Route{"OutUserNotAText",
              [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"out","outUsers":["u1",2]})")); }, {}},
        Route{"InUserNotJson",
              [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in","inUsers":["{\"userId\":\"a\"}","x"]})")); },
              {}},
        Route{"InUserAnObject",
              [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in","inUsers":[{"userId":"a"}]})")); }, {}},
        Route{"InUserIdNotAText",
              [](TicManager& m) { m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in","inUsers":["{\"userId\":5}"]})")); }, {}},
        Route{"InUserDeeplyNested",
              [](TicManager& m) {
                  // A user string opening 5000 nested arrays must be refused, and the command
                  // dropped, rather than parsed to the end.
                  m.onRecvCustomMessage("s", command("{" + Ext + R"(,"type":"in","inUsers":[")" + std::string(5000, '[') + "\"]}"));
              },
              {}}),
    [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

TEST(TicManagerTrustTest, OnlyTrustedSendersReportMembersAndEveryCommandIsLogged) {
    logs();
    const std::string quit = command("{" + Ext + R"(,"type":"out","outUsers":["teacher"]})");
    TicManager manager;
    ListenerRecorder recorder;
    recorder.install(manager);
    {
        // The padded list shows that names are trimmed: "admin" is accepted.
        const TrustedSenders trusted(" admin , teacher ");
        manager.onRecvCustomMessage("mallory", quit);
        // A non-command message from an untrusted sender is still delivered as custom; only
        // member-state commands are checked for trust.
        manager.onRecvCustomMessage("mallory", R"({"actionData":{"ext":"chat"}})");
        manager.onRecvCustomMessage("admin", quit);
    }
    // With the guard gone there is no trusted-sender setting, and the command from "anyone" is
    // accepted.
    manager.onRecvCustomMessage("anyone", quit);
    EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"custom(mallory|{\"actionData\":{\"ext\":\"chat\"}})",
                                                          "classRoom(MemberQuit|[ \"teacher\" ]\n)",
                                                          "classRoom(MemberQuit|[ \"teacher\" ]\n)"}));
    const std::string text = logs().text();
    EXPECT_NE(text.find("Member-state command dropped: sender mallory is not trusted"), std::string::npos) << text;
    EXPECT_NE(text.find("Member-state command accepted from admin: MemberQuit"), std::string::npos) << text;
    EXPECT_NE(text.find("Member-state command accepted from anyone: MemberQuit"), std::string::npos) << text;
}

TEST(TicManagerLogTest, ConversationEventsAndTrtcProblemsAreLoggedWithOrWithoutAListener) {
    logs();
    TicManager manager;
    for (int type : {6, 7, 8, 5}) {
        // The conversation text holds printf directives; the expected log lines require them to
        // appear literally.
        manager.onConvEvent(type, "{\"conv_id\":\"%s%n\"}");
    }
    // The problem text also holds a directive, and the TRTC lines must appear even with no
    // listener installed.
    manager.onTrtcError(-1308, "screen %s", nullptr);
    manager.onTrtcWarning(1103, "encoder", nullptr);
    const std::string text = logs().text();
    for (const char* line :
         {"Conv Create：{\"conv_id\":\"%s%n\"}", "Conv Delete： {\"conv_id\":\"%s%n\"}", "Conv Update：{\"conv_id\":\"%s%n\"}",
          "Conv Updata Unknown Conv Type 5 {\"conv_id\":\"%s%n\"}", "TRTC 发生错误 -1308 screen %s",
          "TRTC 发生异常 1103 encoder"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST(TicManagerListenerTest, ListenersReplacedWhileEventsFireEachGetWholeCalls) {
    TicManager manager;
    std::atomic<int> first{0}, second{0};
    std::atomic<bool> done{false};
    // An event seen with any type other than "Connected" adds 1000, so first + second equals 20000
    // only when each event reaches exactly one listener with whole arguments.
    manager.addClassRoomListener([&](std::string type, std::string) { first += type == "Connected" ? 1 : 1000; });
    std::thread reporter([&] {
        for (int i = 0; i < 20000; ++i) {
            manager.onNetworkStatus("Connected");
        }
        done = true;
    });
    while (!done) {
        // Listeners are swapped continuously while the reporter thread fires events.
        manager.addClassRoomListener([&](std::string type, std::string) { second += type == "Connected" ? 1 : 1000; });
        manager.addClassRoomListener([&](std::string type, std::string) { first += type == "Connected" ? 1 : 1000; });
    }
    reporter.join();
    EXPECT_EQ(first + second, 20000);

    // A listener may replace listeners from inside its call.
    int inner = 0;
    // The outer listener replaces itself during the first ForceOffline, so only the second event
    // reaches the inner listener, and inner ends at 1.
    manager.addClassRoomListener([&](std::string, std::string) {
        manager.addClassRoomListener([&](std::string, std::string) { ++inner; });
    });
    manager.onForceOffline();
    manager.onForceOffline();
    EXPECT_EQ(inner, 1);
}

TEST(TicManagerSdkTypeTest, OnlyTheExactTypeTicGivesTheOneManager) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "classroom.sdkType");
    // Runs this executable again with the role set, waiting up to the given 30000; the child's
    // printed failures are shown if its exit code is not 0.
    const ChildResult child = runChild(platform::ownExecutablePath(), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.constData();
}
