/*
 * Drives the process-wide SdkManager through sign-in, classroom entry and IM and TRTC operations,
 * with the IM and TRTC layers controlled by the tarnIm and tarnTrtc hooks. Each test then checks
 * three things: the answers its callbacks received, the journal of SDK calls, and the captured
 * log. SetUp empties the journal, resets both layers and installs a ListenerRecorder on the
 * manager. Tests call drain after each asynchronous request so its callbacks have landed before
 * anything is compared. tarnImNextResult and tarnImNextReturn preset the reply of one named IM
 * function and must come before the call that triggers it.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "ImControl.h"
#include "TrtcControl.h"
#include "classroom/ClassroomRecorders.h"
#include "classroom/SdkManager.h"
#include "support/SdkJournalReader.h"

namespace {

// Passed as the login signature so a later test can search the journal and the log for it; its
// value carries no meaning of its own.
const char* const Signature = "sig-secret-0123456789abcdef";

LogCapture& logs() {
    // Built on the first call and never destroyed, so it outlives every fixture and static
    // destruction; SetUp calls logs() so the capture exists before any test operation runs.
    static LogCapture& capture = *new LogCapture;
    return capture;
}

// The parse result is ignored, so text that does not parse yields a null value whose size() is 0,
// which the size assertions then report.
Json::Value parsed(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Answers of TICResultCallbacks and SdkResultCallbacks as "name(a|b|c)", in order.
class Answers {
public:
    // The callback captures this, so the Answers object must outlive every call of it; a null
    // description is recorded as "<null>".
    TICResultCallback result(const std::string& name) {
        return [this, name](int module, int code, const char* desc) {
            add(ListenerRecorder::line(name, {std::to_string(module), std::to_string(code), desc ? desc : "<null>"}));
        };
    }
    SdkResultCallback flag(const std::string& name) {
        return [this, name](bool success, const char* text) {
            add(ListenerRecorder::line(name, {success ? "true" : "false", text ? text : "<null>"}));
        };
    }
    // Returns a copy taken under the lock, so callbacks arriving on other threads cannot change a
    // list that is being compared.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> guard(lock_);
        return answers_;
    }
    size_t count() const { return all().size(); }

private:
    void add(std::string answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_.push_back(std::move(answer));
    }

    mutable std::mutex lock_;
    std::vector<std::string> answers_;
};

} // namespace

// The process's manager over libtic and the IM and TRTC stand-ins, signed in as "teacher".
class TicManagerOperationsTest : public testing::Test {
protected:
    // The folder is leaked so the path stays valid for the whole process, and TARN_SDK_JOURNAL is
    // set once, on the first call. That first call happens while the first fixture initialises its
    // journal member, which is before SetUp.
    static std::string journalPath() {
        static const QTemporaryDir& folder = *new QTemporaryDir;
        static const std::string path = folder.filePath("journal.jsonl").toStdString();
        static const bool set = setenv("TARN_SDK_JOURNAL", path.c_str(), 1) == 0;
        EXPECT_TRUE(set);
        return path;
    }

    void SetUp() override {
        logs();
        // Opening with "w" truncates the journal, so each test's journal holds only the calls made
        // during that test.
        std::fclose(std::fopen(journalPath().c_str(), "w"));
        tarnImReset();
        tarnTrtcReset();
        ASSERT_NE(GetSdkManager(), nullptr);
        recorder.install(manager());
    }

    // Draining before the fixture is destroyed lets pending callbacks, which capture this
    // fixture's Answers, run while it still exists.
    void TearDown() override { drain(); }

    static SdkManager& manager() { return *GetSdkManager(); }

    // Three rounds are used because a callback drained from one layer may queue work on the other;
    // any nonzero drain result fails the test.
    static void drain() {
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(tarnImDrain(10000), 0);
            ASSERT_EQ(tarnTrtcDrain(10000), 0);
        }
    }

    // Adds two answers, init and login, so the first answer a test itself causes after signIn is
    // number 3.
    void signIn() {
        manager().init(1400000001, logFolder.path().toStdWString().c_str(), answers.result("init"));
        drain();
        manager().login("teacher", Signature, "1001", answers.result("login"));
        drain();
    }

    // Adds the create and join answers, so after signIn and enter there are 4 answers and the next
    // one is number 5.
    void enter(int roomId = 1001) {
        manager().createClassroom(roomId, 1, answers.result("create"));
        drain();
        manager().joinClassroom(roomId, 1, false, answers.result("join"));
        drain();
    }

    // The last answer, once it came.
    std::string lastAnswer(size_t count) {
        // count is 1-based; a short list gives "<missing>" instead of indexing past the end.
        drain();
        const std::vector<std::string> all = answers.all();
        return all.size() >= count ? all[count - 1] : std::string("<missing>");
    }

    QTemporaryDir logFolder;
    Answers answers;
    ListenerRecorder recorder;
    SdkJournalReader journal{journalPath()};
};

TEST_F(TicManagerOperationsTest, ConversationsComeNewestFirstAndNoneIsFalse) {
    signIn();
    manager().getConvList(answers.flag("convs"));
    // With no preset reply the listing fails, and the answer carries an empty array.
    EXPECT_EQ(lastAnswer(3), "convs(false|[])");

    // Active times 5, 9 and 7 are deliberately unordered so the answer's order shows the sort:
    // newest first gives c9, c7, c5.
    tarnImNextResult("TIMConvGetConvList", 0, "", R"([{"conv_id":"c5","conv_active_time":5},
        {"conv_id":"c9","conv_active_time":9},{"conv_id":"c7","conv_active_time":7}])", 0);
    manager().getConvList(answers.flag("convs"));
    const std::string answer = lastAnswer(4);
    ASSERT_EQ(answer.rfind("convs(true|", 0), 0u) << answer;
    // "convs(true|" is 11 characters; the substring drops it and the closing ")" to leave the JSON
    // list.
    const Json::Value list = parsed(answer.substr(11, answer.size() - 12));
    ASSERT_EQ(list.size(), 3u) << answer;
    EXPECT_EQ(list[0]["ConvId"].asString() + list[1]["ConvId"].asString() + list[2]["ConvId"].asString(), "c9c7c5");
    EXPECT_TRUE(logs().contains("Get Converted ConvList，Count:3"));
    EXPECT_TRUE(logs().contains("GetConvList:Succ"));
}

// Each row makes its IM function return a refusal code, so the answer must arrive synchronously,
// before the request returns.
TEST_F(TicManagerOperationsTest, RefusedRequestsAnswerBeforeTheCallReturns) {
    signIn();
    const std::vector<std::string> once = {"r(false|请求失败)"};
    const struct {
        const char* imFunction;
        std::function<void(SdkResultCallback)> request;
        std::vector<std::string> expected;
    } rows[] = {
        {"TIMConvGetConvList", [](SdkResultCallback cb) { manager().getConvList(cb); }, once},
        {"TIMMsgGetMsgList", [](SdkResultCallback cb) { manager().getHistoryList("1001", 2, "", cb); }, once},
        {"TIMConvCreate", [](SdkResultCallback cb) { manager().createConv("u2", 1, cb); }, once},
        {"TIMConvDelete", [](SdkResultCallback cb) { manager().deleteConv("u2", 1, cb); }, once},
        {"TIMMsgReportReaded", [](SdkResultCallback cb) { manager().reportMessageReaded("u2", 1, "{}", cb); }, once},
        {"TIMMsgRevoke", [](SdkResultCallback cb) { manager().revokeMessage("{}", cb); }, once},
        // The core reports its own refusal of a member list first.
        {"TIMGroupGetMemberInfoList", [](SdkResultCallback cb) { manager().getGroupUserList("1001", cb); },
         {"r(false|IMSDK TIMGroupGetMemberInfoList failed)", "r(false|请求失败)"}},
    };
    for (const auto& row : rows) {
        Answers refused;
        tarnImNextReturn(row.imFunction, 6017);
        row.request(refused.flag("r"));
        // Checked once before draining, to show the answer was synchronous, and again after, to
        // show draining adds no second answer.
        EXPECT_EQ(refused.all(), row.expected) << row.imFunction;
        drain();
        EXPECT_EQ(refused.all(), row.expected) << row.imFunction;
    }
}

TEST_F(TicManagerOperationsTest, HistoryIsNewestFirstAndAsksForTwentyBeforeTheLastMessage) {
    signIn();
    enter();
    // The first request sends an empty last message; with no preset reply it answers true with an
    // empty list.
    manager().getHistoryList("1001", 2, "", answers.flag("history"));
    drain();
    EXPECT_EQ(answers.all().back(), "history(true|[])");
    const size_t answered = answers.count();

    tarnImNextResult("TIMMsgGetMsgList", 0, "", R"([{"message_seq":1,"message_server_time":1},
        {"message_seq":3,"message_server_time":3},{"message_seq":2,"message_server_time":2}])", 0);
    const std::string last = R"({"Seq":77,"Sender":"alice","ConvId":"1001","ConvType":2,"Content":"earlier"})";
    manager().getHistoryList("1001", 2, last, answers.flag("history"));
    const std::string answer = lastAnswer(answered + 1);
    // Takes the text between the first "|" and the closing ")".
    const Json::Value list = parsed(answer.substr(answer.find('|') + 1, answer.size() - answer.find('|') - 2));
    ASSERT_EQ(list.size(), 3u) << answer;
    EXPECT_EQ(list[0]["Seq"].asInt() * 100 + list[1]["Seq"].asInt() * 10 + list[2]["Seq"].asInt(), 321);

    const std::vector<Json::Value> calls = journal.calls("ImSDK", "TIMMsgGetMsgList");
    ASSERT_EQ(calls.size(), 2u);
    const Json::Value first = parsed(calls[0]["args"]["params"].asString());
    const Json::Value second = parsed(calls[1]["args"]["params"].asString());
    // The journal shows the page's last message converted to IM form: its Seq becomes message_seq
    // and its Content becomes the first element's text_elem_content.
    EXPECT_EQ(first["msg_getmsglist_param_count"].asInt(), 20) << calls[0];
    EXPECT_EQ(first["msg_getmsglist_param_last_msg"], Json::Value(Json::objectValue)) << calls[0];
    EXPECT_EQ(second["msg_getmsglist_param_last_msg"]["message_seq"].asInt(), 77) << calls[1];
    EXPECT_EQ(second["msg_getmsglist_param_last_msg"]["message_elem_array"][0]["text_elem_content"].asString(),
              "earlier")
        << calls[1];
}

TEST_F(TicManagerOperationsTest, MemberListGivesIdsAndNameCards) {
    signIn();
    enter();
    // Puts a second member in the group, so the listing should hold the teacher, who joined first,
    // and then the student.
    ASSERT_EQ(tarnImPeerJoin("student", "1001"), 0);
    drain();
    const size_t before = answers.count();
    manager().getGroupUserList("1001", answers.flag("members"));
    const std::string answer = lastAnswer(before + 1);
    ASSERT_EQ(answer.rfind("members(true|", 0), 0u) << answer;
    // "members(true|" is 13 characters; the substring drops it and the closing ")".
    const Json::Value members = parsed(answer.substr(13, answer.size() - 14));
    ASSERT_EQ(members.size(), 2u) << answer;
    EXPECT_EQ(members[0]["UserId"].asString() + "," + members[1]["UserId"].asString(), "teacher,student");
    EXPECT_TRUE(members[0]["NickName"].isString());

    const Json::Value request = parsed(journal.calls("ImSDK", "TIMGroupGetMemberInfoList").back()["args"]["params"].asString());
    EXPECT_EQ(request["group_get_members_info_list_param_group_id"].asString(), "1001");
    EXPECT_EQ(request["group_get_members_info_list_param_option"]["group_member_get_info_option_info_flag"].asInt(), 255);

    // A reply body that is not JSON turns the listing into a false answer with an empty array.
    tarnImNextResult("TIMGroupGetMemberInfoList", 0, "", "not json", 0);
    manager().getGroupUserList("1001", answers.flag("members"));
    EXPECT_EQ(lastAnswer(before + 2), "members(false|[])");
}

TEST_F(TicManagerOperationsTest, SentTextAnswersWithTheSentMessageInPageForm) {
    signIn();
    enter();
    // The wide text holds a character outside the Basic Multilingual Plane, so the UTF-8 Content
    // check also covers surrogate-pair conversion.
    manager().sendGroupTextMessage(L"\u4F60\u597D \U0001F642", answers.result("sent"));
    drain();
    ASSERT_EQ(answers.all().size(), 5u);
    const std::string answer = answers.all().back();
    ASSERT_EQ(answer.rfind("sent(", 0), 0u) << answer;
    EXPECT_NE(answer.find("|0|"), std::string::npos) << answer;
    // The answer has the form sent(module|code|description); the text after "|0|" is the page-form
    // message.
    const Json::Value page = parsed(answer.substr(answer.find("|0|") + 3, answer.size() - answer.find("|0|") - 4));
    EXPECT_EQ(page["Content"].asString(), "你好 🙂") << answer;
    EXPECT_EQ(page["Sender"].asString(), "teacher");
    EXPECT_EQ(page["ConvId"].asString(), "1001");
    EXPECT_EQ(page["Seq"].asInt64(), 1) << answer; // the first message of the group after the reset

    // A result whose message does not parse still answers once, with an empty message.
    tarnImNextResult("TIMMsgSendNewMsg", 0, "", "not json", 0);
    manager().sendTextMessage("student", L"hi", answers.result("sent"));
    drain();
    ASSERT_EQ(answers.all().size(), 6u);
    // The unparsable reply still answers with module 0, code 0 and a default ImMessage in page
    // form.
    EXPECT_EQ(answers.all().back(), "sent(0|0|" + writePageMessage(ImMessage()) + ")");
}

TEST_F(TicManagerOperationsTest, AFailingQuitStillLogsOutAndAnswersWithTheLogout) {
    signIn();
    enter();
    // TIMGroupQuit is made to fail, yet the quit answer still carries code 0, and the journal must
    // show TIMLogout after TIMGroupQuit.
    tarnImNextResult("TIMGroupQuit", 10007, "not a member", "", 0);
    manager().quitClassroom(answers.result("quit"));
    drain();
    const std::vector<std::string> all = answers.all();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back().rfind("quit(", 0), 0u);
    EXPECT_NE(all.back().find("|0|"), std::string::npos) << all.back();
    const std::vector<std::string> names = journal.names("ImSDK");
    const auto quit = std::find(names.begin(), names.end(), "TIMGroupQuit");
    ASSERT_NE(quit, names.end());
    EXPECT_NE(std::find(quit, names.end(), "TIMLogout"), names.end());
}

TEST_F(TicManagerOperationsTest, RepeatedInitDeliversEachEventOnceEndToEnd) {
    // init runs here and again inside signIn; each expected list below holds a single line, so a
    // listener registered twice would show as a duplicate.
    manager().init(1400000001, logFolder.path().toStdWString().c_str(), answers.result("init"));
    manager().enableTrtc();
    signIn();
    enter();
    // Clears the lines recorded during sign-in and entry, so only the injected events below are
    // compared.
    recorder.clear();
    ASSERT_EQ(tarnTrtcInject("onUserAudioAvailable", R"({"userId":"student","available":true})"), 0);
    ASSERT_EQ(tarnImPeerJoin("student", "1001"), 0);
    ASSERT_EQ(tarnImPeerSend("student", "1001", 2,
                             R"({"message_elem_array":[{"elem_type":0,"text_elem_content":"早上好"}]})"),
              0);
    ASSERT_EQ(tarnImPeerSend("student", "teacher", 1,
                             R"({"message_elem_array":[{"elem_type":0,"text_elem_content":"c2c"}]})"),
              0);
    ASSERT_EQ(tarnImPeerSend("student", "1001", 2,
                             R"({"message_elem_array":[{"elem_type":3,"custom_elem_data":"{\"k\":1}"}]})"),
              0);
    drain();
    // Waits for the last injected message, the custom one, before the other lines are read.
    EXPECT_TRUE(recorder.waitFor("groupCustom", 1));
    EXPECT_EQ(recorder.lines("classRoom"), std::vector<std::string>{"classRoom(MemberJoin|[ \"student\" ]\n)"});
    const std::vector<std::string> group = recorder.lines("groupText");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_NE(group[0].find("|student|"), std::string::npos) << group[0];
    EXPECT_NE(group[0].find("\"Content\" : \"早上好\""), std::string::npos) << group[0];
    const std::vector<std::string> text = recorder.lines("text");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0].find("\"Content\" : \"c2c\""), std::string::npos) << text[0];
    EXPECT_EQ(recorder.lines("groupCustom"), std::vector<std::string>{"groupCustom(student|{\"k\":1})"});
    EXPECT_EQ(recorder.lines("audio"), std::vector<std::string>{"audio(student|1)"});
}

TEST_F(TicManagerOperationsTest, NoSignatureInTheJournalOrTheLog) {
    signIn();
    enter();
    manager().quitClassroom(answers.result("quit"));
    drain();
    // Covers a full session, including login and quit, for both outputs.
    EXPECT_EQ(journal.text().find(Signature), std::string::npos);
    EXPECT_EQ(logs().text().find(Signature), std::string::npos);
}

TEST_F(TicManagerOperationsTest, DeviceTextsAreCopiedAndTheIdleOperationsAnswerNothing) {
    // The microphone list read back is the one set here with device kind 0; no sign-in is needed
    // for device calls.
    ASSERT_EQ(tarnTrtcSetDevices(0, R"([{"id":"m1","name":"Built-in"},{"id":"m2","name":"USB 麦克风"}])"), 0);
    const std::string mics = manager().getMicList();
    EXPECT_NE(mics.find("m2"), std::string::npos) << mics;
    EXPECT_NE(mics.find("USB 麦克风"), std::string::npos) << mics;
    manager().setCurrentMic("m2");
    EXPECT_NE(manager().getCurrentMic().find("m2"), std::string::npos) << manager().getCurrentMic();
    const char* cameras = manager().updateCameraList();
    // The camera list is returned as a malloc-style buffer that the caller must free.
    std::free(const_cast<char*>(cameras));
    EXPECT_FALSE(manager().setCustomParam(7, "x"));
    EXPECT_EQ(manager().getDeviceInfo("camera"), "");
}
