#include "modules/classroom/unit/ClassroomModuleFixture.h"

#include <memory>
#include <vector>

#include "modules/classroom/ImManager.h"
#include "modules/classroom/InteractClassManager.h"

using ostrel_lumio::ImInterface;
using ostrel_lumio::ImManager;
using ostrel_lumio::InteractClassManager;

namespace {

void record(ImManager& module, SignalLog& log)
{
    // The lambdas capture this pointer by value, so they keep working after record returns; the
    // log must stay alive as long as the module can emit.
    SignalLog* out = &log;
    // send builds one slot per signal name: the outer lambda fixes the name and the inner one
    // formats the three answer values. For example, module 0, code -1 and text T give
    // "onSendGroupTextMessage(0,-1,T)".
    const auto send = [out](const char* name) {
        return [out, name](int module, int code, QString text) {
            out->add(QStringLiteral("%1(%2,%3,%4)").arg(QLatin1String(name)).arg(module).arg(code).arg(text));
        };
    };
    // query does the same for two-value answers and writes the flag as true or false, so a
    // successful delete with empty text gives "onDeleteConv(true,)".
    const auto query = [out](const char* name) {
        return [out, name](bool ok, QString text) {
            out->add(QStringLiteral("%1(%2,%3)").arg(QLatin1String(name), ok ? "true" : "false", text));
        };
    };
    QObject::connect(&module, &ImInterface::onSendingGroupCustomMsg, send("onSendingGroupCustomMsg"));
    QObject::connect(&module, &ImInterface::onSendingC2CCustomMsg, send("onSendingC2CCustomMsg"));
    QObject::connect(&module, &ImInterface::onSendingBoardMsg, send("onSendingBoardMsg"));
    QObject::connect(&module, &ImInterface::onSendTextMessage, send("onSendTextMessage"));
    QObject::connect(&module, &ImInterface::onSendGroupTextMessage, send("onSendGroupTextMessage"));
    QObject::connect(&module, &ImInterface::onGetGroupUserList, query("onGetGroupUserList"));
    QObject::connect(&module, &ImInterface::onGetConvList, query("onGetConvList"));
    QObject::connect(&module, &ImInterface::onGetHistoryList, query("onGetHistoryList"));
    QObject::connect(&module, &ImInterface::onCreateConv, query("onCreateConv"));
    QObject::connect(&module, &ImInterface::onDeleteConv, query("onDeleteConv"));
    QObject::connect(&module, &ImInterface::onReportMessageReaded, query("onReportMessageReaded"));
    QObject::connect(&module, &ImInterface::onRevokeMessage, query("onRevokeMessage"));
}

// Calls every messaging slot once.
void callEveryMessagingSlot(ImManager& module)
{
    // The slots are called in the same order as the expected list of the no-adapter test, which
    // compares lines position by position.
    module.sendingGroupCustomMsg(QStringLiteral("{\"a\":1}"));
    module.sendingC2CCustomMsg(QStringLiteral("bob"), QStringLiteral("{\"a\":1}"));
    module.sendingBoardMsg(QStringLiteral("board"));
    module.sendTextMessage(QStringLiteral("bob"), QStringLiteral("hello"));
    module.sendGroupTextMessage(QStringLiteral("hello"));
    module.getGroupUserList();
    module.getConvList();
    module.getHistoryList(QStringLiteral("1001"), 2, QString());
    module.createConv(QStringLiteral("bob"), 1);
    module.deleteConv(QStringLiteral("bob"), 1);
    module.reportMessageReaded(QStringLiteral("bob"), 1, QString());
    module.revokeMessage(QStringLiteral("{}"));
}

} // namespace

class ImManagerTest : public ClassroomModuleTest {
protected:
    // Signs in and enters classroom 1001 as "teacher" through the classroom module.
    void joinClassroom()
    {
        // The classroom module is held in a member so the session it opens lasts for the rest of
        // the test, not only for this helper.
        classroom = std::make_unique<InteractClassManager>();
        bool joined = false;
        // joined lives on this helper's stack, so the wait below must end before the helper
        // returns.
        QObject::connect(classroom.get(), &InteractClassManager::onJoinClassroom, [&joined](bool ok) { joined = ok; });
        classroom->joinClassroom(0, QStringLiteral("{\"sdkAppId\":1400000001,\"userId\":\"teacher\",\"userSig\":\"s\","
                                                   "\"roomId\":\"1001\",\"sdkName\":\"TIC\"}"));
        ASSERT_TRUE(processEventsUntil([&] { return joined; }));
        settle();
    }

    std::unique_ptr<InteractClassManager> classroom;
};

TEST_F(ImManagerTest, BlankGroupTextsAreRefusedBeforeTheSlotReturnsAndNeverSent)
{
    ImManager module;
    SignalLog log;
    record(module, log);
    // The blank forms are null, empty, spaces, tab plus newline and U+3000 (ideographic space);
    // every one must count as blank.
    for (const QString& blank : {QString(), QStringLiteral(""), QStringLiteral("   "), QStringLiteral("\t\n"),
                                 QString(QChar(0x3000))}) {
        // Clearing the log for each case makes each case expect exactly one line.
        log.lines.clear();
        module.sendGroupTextMessage(blank);
        // The line is already there when the slot returns, with no event processing, so the
        // refusal is emitted synchronously.
        EXPECT_EQ(log.lines, QStringList{"onSendGroupTextMessage(0,-1,消息为空)"}) << blank.toStdString();
    }
    // settle runs anything still queued before the journal is checked, so a late send would still
    // be seen.
    settle();
    EXPECT_TRUE(journal.calls("ImSDK", "TIMMsgSendNewMsg").empty());
    // The refusal is also logged at INFO as module, code and text.
    EXPECT_TRUE(logged('I', "sendGroupTextMessage:0 -1 消息为空"));
}

TEST_F(ImManagerTest, AGroupTextIsSentUntrimmedAndAnsweredWithThePageMessage)
{
    // The send below runs against the session opened here.
    joinClassroom();
    ImManager module;
    SignalLog log;
    record(module, log);
    module.sendGroupTextMessage(QStringLiteral(" hi "));
    // A real send is answered later through the event loop, so the test waits for the line.
    ASSERT_TRUE(processEventsUntil([&] { return log.lines.size() == 1; }));
    settle();
    // After settle there is still exactly one line, so the send is answered only once.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().startsWith(QStringLiteral("onSendGroupTextMessage(0,0,"))) << log.lines.first().toStdString();
    // The leading and trailing spaces survive in the answer, so the text is not trimmed before
    // sending.
    EXPECT_TRUE(log.lines.first().contains(QStringLiteral("\" hi \""))) << log.lines.first().toStdString();
    const auto sent = journal.calls("ImSDK", "TIMMsgSendNewMsg");
    ASSERT_EQ(sent.size(), 1u);
    // The message argument recorded in the journal also holds the untrimmed text in quotes.
    EXPECT_NE(sent.front()["args"]["message"].asString().find("\" hi \""), std::string::npos);
    EXPECT_FALSE(log.offGuiThread);
    // Success is logged with module 0, code 0 and then the JSON answer.
    EXPECT_TRUE(logText().contains("] sendGroupTextMessage:0 0 {"));
}

TEST_F(ImManagerTest, RequestsArePassedOnAndAnswersRelayedAndLoggedWithTheirOutcome)
{
    joinClassroom();
    ImManager module;
    SignalLog log;
    record(module, log);
    module.createConv(QStringLiteral("bob"), 1);
    module.deleteConv(QStringLiteral("bob"), 1);
    // Both answers are awaited; the checks below expect them in call order.
    ASSERT_TRUE(processEventsUntil([&] { return log.lines.size() == 2; }));
    EXPECT_TRUE(log.lines.at(0).startsWith(QStringLiteral("onCreateConv(true,{"))) << log.lines.at(0).toStdString();
    EXPECT_TRUE(log.lines.at(0).contains(QStringLiteral("bob")));
    // A successful delete answers with empty text.
    EXPECT_EQ(log.lines.at(1), QStringLiteral("onDeleteConv(true,)"));
    EXPECT_TRUE(logText().contains("] createConv:成功 {"));
    // deleteConv's empty answer leaves its log line ending in a space after the outcome word.
    EXPECT_TRUE(logged('I', "deleteConv:成功 "));

    // The member list is the classroom's, and only the group text is checked for blankness.
    module.getGroupUserList();
    // An empty direct text is not refused the way an empty group text is; it goes to the SDK.
    module.sendTextMessage(QStringLiteral("bob"), QString());
    // Four lines: the two earlier answers, plus one for the member list and one for the text.
    ASSERT_TRUE(processEventsUntil([&] { return log.lines.size() == 4; }));
    const auto members = journal.calls("ImSDK", "TIMGroupGetMemberInfoList");
    ASSERT_EQ(members.size(), 1u);
    // The member-list request carries classroom 1001 from the join, although the slot takes no id.
    EXPECT_NE(members.front()["args"]["params"].asString().find("\"1001\""), std::string::npos);
    const auto sent = journal.calls("ImSDK", "TIMMsgSendNewMsg");
    ASSERT_EQ(sent.size(), 1u);
    // The direct text goes to the conversation named by the first argument.
    EXPECT_EQ(sent.front()["args"]["convId"].asString(), "bob");
    EXPECT_FALSE(log.offGuiThread);
}

TEST_F(ImManagerTest, WithoutAnAdapterEverySlotIsRefusedAtOnce)
{
    // An SDK type without an adapter makes every slot answer at once with code -1, or false, and
    // the same text.
    SetSdkType("OTHER");
    ImManager module;
    SignalLog log;
    record(module, log);
    callEveryMessagingSlot(module);
    const QStringList expected = {
        "onSendingGroupCustomMsg(0,-1,请求失败)", "onSendingC2CCustomMsg(0,-1,请求失败)",
        "onSendingBoardMsg(0,-1,请求失败)",       "onSendTextMessage(0,-1,请求失败)",
        "onSendGroupTextMessage(0,-1,请求失败)",  "onGetGroupUserList(false,请求失败)",
        "onGetConvList(false,请求失败)",          "onGetHistoryList(false,请求失败)",
        "onCreateConv(false,请求失败)",           "onDeleteConv(false,请求失败)",
        "onReportMessageReaded(false,请求失败)",  "onRevokeMessage(false,请求失败)",
    };
    // The lines are compared straight after the calls, with no event processing, so each refusal
    // is synchronous.
    EXPECT_EQ(log.lines, expected);
    settle();
    EXPECT_TRUE(journal.calls("ImSDK").empty());
    // Each refusal also logs an error that names the slot; getConvList is checked as one example.
    EXPECT_TRUE(logged('E', "ImManager.getConvList: no classroom adapter for the current SDK type"));
    EXPECT_TRUE(logged('I', "revokeMessage:失败 请求失败"));
}

TEST_F(ImManagerTest, CustomDataIsKeptPerUniqueIdAndReadByTheStringsOfAnArray)
{
    ImManager module;
    EXPECT_TRUE(module.setCustomData(QStringLiteral("m1"), QStringLiteral("first")));
    // Writing m1 a second time replaces the first value; the expected answer for m1 holds only the
    // second one.
    EXPECT_TRUE(module.setCustomData(QStringLiteral("m1"), QStringLiteral("第二")));
    // An id full of quotes is stored and found like any other id.
    EXPECT_TRUE(module.setCustomData(QStringLiteral("x' OR '1'='1"), QStringLiteral("quoted")));
    EXPECT_TRUE(module.setCustomData(QStringLiteral("m2"), QStringLiteral("other")));

    // Answers are styled JSON: an array of objects with customData and uniqueId, indented by three
    // spaces and ending in a newline.
    const QString m1 = QStringLiteral("[\n   {\n      \"customData\" : \"第二\",\n      \"uniqueId\" : \"m1\"\n   }\n]\n");
    const QString quoted =
        QStringLiteral("[\n   {\n      \"customData\" : \"quoted\",\n      \"uniqueId\" : \"x' OR '1'='1\"\n   }\n]\n");
    struct Case {
        QString ids;
        QString answer;
    };
    // Only the string elements of an array count as ids, and nested arrays are not searched. When
    // nothing matches, or the JSON is null, an object or a plain string, the answer is "null" and
    // a newline. Text that does not parse, including an empty string and 100000 opening brackets,
    // gives "[]".
    const std::vector<Case> cases = {
        {"[\"m1\"]", m1},
        {"[\"m1\", 7, {}, null, [\"m2\"]]", m1},
        {"[\"x' OR '1'='1\"]", quoted},
        {"[\"' OR 1=1 --\"]", "null\n"},
        {"[\"x\\\" OR \\\"1\\\"=\\\"1\"]", "null\n"},
        {"[]", "null\n"},
        {"[{}]", "null\n"},
        {"null\n", "null\n"},
        {"{\"id\":\"m1\"}", "null\n"},
        {"\"m1\"", "null\n"},
        {"not json", "[]"},
        {"", "[]"},
        {QString(100000, '['), "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(module.getCustomData(c.ids), c.answer) << c.ids.left(40).toStdString();

    // With two ids the order of entries is not pinned down, so the test only checks that both
    // values appear.
    const QString both = module.getCustomData(QStringLiteral("[\"m2\", \"m1\"]"));
    EXPECT_TRUE(both.contains(QStringLiteral("\"other\"")) && both.contains(QStringLiteral("\"第二\"")))
        << both.toStdString();
}

TEST_F(ImManagerTest, AFailedCustomDataWriteIsLoggedAndAnsweredFalse)
{
    // A database path inside folders that do not exist makes the write fail.
    components_database::SetDbPath(QFile::encodeName(work().filePath("no/such/folder/TarnCache.db")).toStdString());
    ImManager module;
    EXPECT_FALSE(module.setCustomData(QStringLiteral("m1"), QStringLiteral("data")));
    // The working path is restored at once so the later checks and tests use the real database.
    components_database::SetDbPath(QFile::encodeName(work().filePath("TarnCache.db")).toStdString());
    EXPECT_TRUE(logText().contains("] 设置消息自定义信息失败："));
}

// Run under the address sanitizer: answers for a deleted module are dropped.
TEST_F(ImManagerTest, ADeletedModuleIsNotReachedByItsPendingAnswers)
{
    // Scripts answers for the list and the send before the calls, so both are still outstanding
    // when the module is deleted.
    joinClassroom();
    tarnImNextResult("TIMConvGetConvList", 0, "", "[]", 200);
    tarnImNextResult("TIMMsgSendNewMsg", 0, "", "{}", 200);
    auto* module = new ImManager();
    module->getConvList();
    module->sendGroupTextMessage(QStringLiteral("later"));
    module->getGroupUserList();
    // Deleting the module straight after the calls leaves their answers pending; settle then
    // delivers them to a module that no longer exists.
    delete module;
    settle();
    // The request itself still reached the SDK once.
    EXPECT_EQ(journal.calls("ImSDK", "TIMConvGetConvList").size(), 1u);
}
