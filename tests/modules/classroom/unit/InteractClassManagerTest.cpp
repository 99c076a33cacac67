#include "modules/classroom/unit/ClassroomModuleFixture.h"

#include <functional>
#include <memory>
#include <vector>

#include "modules/classroom/InteractClassManager.h"

using ostrel_lumio::InteractClassInterface;
using ostrel_lumio::InteractClassManager;

namespace {

// These credential values are distinctive so that the secrecy test can search the journal and the
// log for them.
const char* const Secret = "SIG-0123456789abcdef";
const char* const Token = "TOKEN-fedcba9876543210";

// The app id, the user "teacher" and the microphone-off flag are fixed; only the room id and the
// SDK name vary.
QString joinParam(const QString& roomId, const QString& sdkName = QStringLiteral("TIC"))
{
    return QStringLiteral("{\"sdkAppId\":1400000001,\"userId\":\"teacher\",\"userSig\":\"%1\",\"token\":\"%2\","
                          "\"roomId\":\"%3\",\"isOpenMic\":false,\"sdkName\":\"%4\"}")
        .arg(QLatin1String(Secret), QLatin1String(Token), roomId, sdkName);
}

// Each page signal becomes one line. The audio flag goes through arg and prints as 1 or 0, as in
// "onUserAudioAvailableCallback(bob,1)".
void record(InteractClassManager& module, SignalLog& log)
{
    SignalLog* out = &log;
    QObject::connect(&module, &InteractClassInterface::onJoinClassroom,
                     [out](bool ok) { out->add(QStringLiteral("onJoinClassroom(%1)").arg(ok ? "true" : "false")); });
    QObject::connect(&module, &InteractClassInterface::onQuitClassroom,
                     [out] { out->add(QStringLiteral("onQuitClassroom()")); });
    QObject::connect(&module, &InteractClassInterface::onRecvTextMessage, [out](QString from, QString body) {
        out->add(QStringLiteral("onRecvTextMessage(%1,%2)").arg(from, body));
    });
    QObject::connect(&module, &InteractClassInterface::onRecvGroupTextMessage,
                     [out](QString id, QString from, QString body) {
                         out->add(QStringLiteral("onRecvGroupTextMessage(%1,%2,%3)").arg(id, from, body));
                     });
    QObject::connect(&module, &InteractClassInterface::onClassRoomCallback, [out](QString type, QString ids) {
        out->add(QStringLiteral("onClassRoomCallback(%1,%2)").arg(type, ids));
    });
    QObject::connect(&module, &InteractClassInterface::onUserAudioAvailableCallback, [out](QString user, bool on) {
        out->add(QStringLiteral("onUserAudioAvailableCallback(%1,%2)").arg(user).arg(on));
    });
    QObject::connect(&module, &InteractClassInterface::onNetworkQualityCallback,
                     [out](QString json) { out->add(QStringLiteral("onNetworkQualityCallback(%1)").arg(json)); });
}

// The IM calls of the join chain, in order.
std::vector<std::string> chainCalls(const SdkJournalReader& journal)
{
    // Only the four chain steps are kept, so other IM calls in the journal do not affect the
    // comparison.
    std::vector<std::string> calls;
    for (const Json::Value& call : journal.calls("ImSDK")) {
        const std::string name = call["fn"].asString();
        if (name == "TIMInit" || name == "TIMLogin" || name == "TIMGroupCreate" || name == "TIMGroupJoin")
            calls.push_back(name);
    }
    return calls;
}

} // namespace

class InteractClassManagerTest : public ClassroomModuleTest {
protected:
    // A join answered: true once it ended with one onJoinClassroom.
    bool joinAndWait(InteractClassManager& module, SignalLog& log, int status, const QString& param)
    {
        // Counting before the call lets the helper be used several times on the same log.
        const int before = log.count("onJoinClassroom(");
        module.joinClassroom(status, param);
        // The helper waits for a new answer, then settles and counts again, so a second, late
        // answer makes the result false.
        const bool answered = processEventsUntil([&] { return log.count("onJoinClassroom(") > before; });
        settle();
        return answered && log.count("onJoinClassroom(") == before + 1;
    }
};

TEST_F(InteractClassManagerTest, EveryJoinEndsWithOneAnswerAndStopsAtTheStepThatFailed)
{
    // Status 1 skips group creation; the other accepted statuses create the group first.
    const std::vector<std::string> all = {"TIMInit", "TIMLogin", "TIMGroupCreate", "TIMGroupJoin"};
    const std::vector<std::string> noCreation = {"TIMInit", "TIMLogin", "TIMGroupJoin"};
    struct Row {
        const char* name;
        int status;
        std::function<void()> script;
        bool joined;
        std::vector<std::string> calls;
        char severity;
        QByteArray line;
    };
    const auto joinAnswers = [] { tarnImNextResult("TIMGroupJoin", 0, "", "", 0); };
    const std::vector<Row> rows = {
        {"status 1 enters an existing classroom", 1, joinAnswers, true, noCreation, 'I', "登录流程：开始加入教室中"},
        {"status 0 creates, then enters", 0, [] {}, true, all, 'I', "登录流程：创建教室成功!"},
        {"status 3 goes on when the classroom exists", 3,
         [&] { tarnImNextResult("TIMGroupCreate", 10021, "group 1001 is taken", "", 0); joinAnswers(); }, true, all,
         'I', "group 1001 is taken"},
        {"status 0 goes on when the classroom is already ours", 0,
         [&] { tarnImNextResult("TIMGroupCreate", 10025, "group 1001 is yours %s", "", 0); joinAnswers(); }, true,
         all, 'I', "group 1001 is yours %s"},
        {"creation refused", 0, [] { tarnImNextResult("TIMGroupCreate", 10007, "not allowed", "", 0); }, false,
         {"TIMInit", "TIMLogin", "TIMGroupCreate"}, 'E', "登录流程：教室创建失败：10007 not allowed"},
        {"entry refused", 1, [] {}, false, noCreation, 'I', "登录流程：加入教室失败:10010 no such group"},
        {"login refused", 0, [] { tarnImNextResult("TIMLogin", 6208, "kicked elsewhere", "", 0); }, false,
         {"TIMInit", "TIMLogin"}, 'E', "登录流程：SDK登录失败：6208 kicked elsewhere"},
        {"initialisation refused", 1, [] { tarnImNextReturn("TIMInit", 6013); }, false, {"TIMInit"}, 'E',
         "登录流程：SDK初始化失败：6013 IMSDK init failed"},
        {"unknown room status", 4, [] {}, false, {"TIMInit"}, 'E', "join: room status 4 is not one of 0 to 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tarnImReset();
        std::fclose(std::fopen(journalPath().c_str(), "w"));
        row.script();
        InteractClassManager module;
        SignalLog log;
        record(module, log);
        // joinAndWait also fails the row if a second answer arrives.
        ASSERT_TRUE(joinAndWait(module, log, row.status, joinParam("1001")));
        EXPECT_EQ(log.lines.first(), QStringLiteral("onJoinClassroom(%1)").arg(row.joined ? "true" : "false"));
        EXPECT_EQ(chainCalls(journal), row.calls);
        EXPECT_TRUE(logged(row.severity, row.line));
        EXPECT_FALSE(log.offGuiThread);
        // Wherever creation or joining happened, it used room 1001 from the parameters.
        for (const Json::Value& created : journal.calls("ImSDK", "TIMGroupCreate"))
            EXPECT_NE(created["args"]["params"].asString().find("\"1001\""), std::string::npos);
        for (const Json::Value& entered : journal.calls("ImSDK", "TIMGroupJoin"))
            EXPECT_EQ(entered["args"]["groupId"].asString(), "1001");
    }
}

TEST_F(InteractClassManagerTest, ParametersAreReusedRefusedOrReadAsTheyStand)
{
    InteractClassManager module;
    SignalLog log;
    record(module, log);

    // Not JSON: one refusal, nothing called.
    module.joinClassroom(0, QStringLiteral("{not json"));
    // The refusal arrives before the call returns.
    EXPECT_EQ(log.lines, QStringList{"onJoinClassroom(false)"});
    EXPECT_TRUE(logged('I', "进房参数解析失败"));
    settle();
    EXPECT_TRUE(journal.calls("ImSDK").empty());

    // A room id without leading digits is the classroom 0.
    ASSERT_TRUE(joinAndWait(module, log, 0, joinParam("abc")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("onJoinClassroom(true)"));
    // The last join in the journal used group "0", read from "abc".
    EXPECT_EQ(journal.calls("ImSDK", "TIMGroupJoin").back()["args"]["groupId"].asString(), "0");

    // Joined: answered at once, nothing started.
    const size_t callsBefore = journal.calls("ImSDK").size();
    // While joined, an empty parameter is not parsed at all; the module answers true straight
    // away.
    module.joinClassroom(0, QString());
    EXPECT_EQ(log.lines.last(), QStringLiteral("onJoinClassroom(true)"));
    // Three answers so far: the failed parse, the join, and this one.
    EXPECT_EQ(log.count("onJoinClassroom("), 3);
    EXPECT_TRUE(logged('I', "已经初始化"));
    settle();
    EXPECT_EQ(journal.calls("ImSDK").size(), callsBefore);

    // After a quit, "{}" joins again with the parameters of the last request.
    module.quitClassroom();
    // The quit answer comes through the event loop, so the loop is pumped until it arrives.
    ASSERT_TRUE(processEventsUntil([&] { return log.count("onQuitClassroom()") == 1; }));
    tarnImNextResult("TIMGroupJoin", 0, "", "", 0);
    ASSERT_TRUE(joinAndWait(module, log, 1, QStringLiteral("{}")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("onJoinClassroom(true)"));
    // The user and the group come from the previous request: "teacher" and the "0" that "abc"
    // gave.
    EXPECT_EQ(journal.calls("ImSDK", "TIMLogin").back()["args"]["userId"].asString(), "teacher");
    EXPECT_EQ(journal.calls("ImSDK", "TIMGroupJoin").back()["args"]["groupId"].asString(), "0");
}

TEST_F(InteractClassManagerTest, QuitAnswersOnlyAfterAJoinAndTheNextJoinRunsTheWholeChain)
{
    InteractClassManager module;
    SignalLog log;
    record(module, log);
    // A quit before any join emits nothing and calls nothing.
    module.quitClassroom();
    settle();
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_TRUE(journal.calls("ImSDK").empty());

    ASSERT_TRUE(joinAndWait(module, log, 0, joinParam("1001")));
    module.quitClassroom();
    ASSERT_TRUE(processEventsUntil([&] { return log.count("onQuitClassroom()") == 1; }));
    settle();
    EXPECT_EQ(log.count("onQuitClassroom()"), 1);
    // One quit makes exactly one logout.
    EXPECT_EQ(journal.calls("ImSDK", "TIMLogout").size(), 1u);
    // The quit is logged as module 0, code 0, with empty text.
    EXPECT_TRUE(logged('I', "quitClassroom:0 0 "));

    // Emptying the journal lets the chain check see only the second join.
    std::fclose(std::fopen(journalPath().c_str(), "w"));
    ASSERT_TRUE(joinAndWait(module, log, 0, joinParam("1001")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("onJoinClassroom(true)"));
    // The rejoin runs the full chain again, init and creation included.
    EXPECT_EQ(chainCalls(journal), (std::vector<std::string>{"TIMInit", "TIMLogin", "TIMGroupCreate", "TIMGroupJoin"}));
    EXPECT_FALSE(log.offGuiThread);
}

TEST_F(InteractClassManagerTest, ClassroomEventsReachThePageSignalsOnTheGuiThread)
{
    InteractClassManager module;
    SignalLog log;
    record(module, log);
    ASSERT_TRUE(joinAndWait(module, log, 0, joinParam("1001")));
    // Clearing after the join leaves only the lines caused by the events below.
    log.lines.clear();

    // A peer joining the group is relayed as a MemberJoin classroom callback with the member ids.
    ASSERT_EQ(tarnImPeerJoin("bob", "1001"), 0);
    const char* text = "{\"message_elem_array\":[{\"elem_type\":0,\"text_elem_content\":\"你好 bob\"}]}";
    // The same text, sent once to the group id and once to the user id, must come out once as a
    // group message and once as a direct message.
    ASSERT_EQ(tarnImPeerSend("bob", "1001", 2, text), 0);
    ASSERT_EQ(tarnImPeerSend("bob", "teacher", 1, text), 0);
    ASSERT_EQ(tarnTrtcInject("onUserAudioAvailable", "{\"userId\":\"bob\",\"available\":true}"), 0);
    ASSERT_TRUE(processEventsUntil([&] {
        return log.count("onClassRoomCallback(MemberJoin") == 1 && log.count("onRecvGroupTextMessage(") == 1 &&
               log.count("onRecvTextMessage(bob,") == 1 && log.count("onUserAudioAvailableCallback(bob,1)") == 1;
    })) << log.lines.join('\n').toStdString();
    // The member ids arrive as styled JSON, with a trailing newline.
    EXPECT_TRUE(log.lines.contains(QStringLiteral("onClassRoomCallback(MemberJoin,[ \"bob\" ]\n)")));
    for (const QString& line : log.lines) {
        if (line.startsWith("onRecvGroupTextMessage(") || line.startsWith("onRecvTextMessage(")) {
            EXPECT_TRUE(line.contains(QStringLiteral("你好 bob"))) << line.toStdString();
        }
    }
    EXPECT_FALSE(log.offGuiThread);
}

TEST_F(InteractClassManagerTest, NeitherTheSignatureNorTheTokenReachesTheJournalOrTheLog)
{
    InteractClassManager module;
    SignalLog log;
    record(module, log);
    ASSERT_TRUE(joinAndWait(module, log, 0, joinParam("1001")));
    module.quitClassroom();
    ASSERT_TRUE(processEventsUntil([&] { return log.count("onQuitClassroom()") == 1; }));
    settle();
    // Login must have happened, or the checks for missing credentials below would prove nothing.
    ASSERT_FALSE(journal.calls("ImSDK", "TIMLogin").empty());
    for (const char* secret : {Secret, Token}) {
        // Both the raw journal text and the log files are searched for each credential.
        EXPECT_EQ(journal.text().find(secret), std::string::npos) << secret;
        EXPECT_FALSE(logText().contains(secret)) << secret;
    }
}

TEST_F(InteractClassManagerTest, AnotherSdkNameFailsTheJoinAndTheQuitDoesNothing)
{
    InteractClassManager module;
    SignalLog log;
    record(module, log);
    // Only the SDK name in the parameters differs; the fixture's SDK type stays TIC.
    module.joinClassroom(0, joinParam("1001", QStringLiteral("OTHER")));
    EXPECT_EQ(log.lines, QStringList{"onJoinClassroom(false)"});
    // The error refers to the SDK type of the join, not to the current type.
    EXPECT_TRUE(logged('E', "IcManager.joinClassroom: no classroom adapter for the SDK type of the join"));
    module.quitClassroom();
    settle();
    // With no join in progress, the quit emits nothing further.
    EXPECT_EQ(log.lines, QStringList{"onJoinClassroom(false)"});
    EXPECT_TRUE(journal.calls("ImSDK").empty());
}

// Run under the address sanitizer: nothing may reach a module once it is deleted.
TEST_F(InteractClassManagerTest, ADeletedModuleIsReachedNeitherByItsJoinNorByLaterEvents)
{
    // Scripts the login answer so the chain is still pending when the module is deleted.
    tarnImNextResult("TIMLogin", 0, "", "", 200);
    auto* module = new InteractClassManager();
    module->joinClassroom(0, joinParam("1001"));
    delete module;
    settle();
    // Creation comes after login; its absence shows the chain stopped along with the module.
    EXPECT_TRUE(journal.calls("ImSDK", "TIMGroupCreate").empty());

    ASSERT_EQ(tarnImInject("kickedOffline", 0, nullptr), 0);
    ASSERT_EQ(tarnTrtcInject("onUserAudioAvailable", "{\"userId\":\"bob\",\"available\":true}"), 0);
    ASSERT_EQ(tarnTrtcInject("onMicDidReady", "{}"), 0);
    settle();
}
