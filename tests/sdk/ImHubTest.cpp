#include "ImTestSupport.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/TipDressedMessages.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

const char* kGroup = "class 1/\xC3\xBC";           // stored as group-class%201%2F%C3%BC.jsonl
const char* kGroupFile = "group-class%201%2F%C3%BC.jsonl";

std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, value);
}

// A hub line of the given kind ("message", "tip" or "report") holding content.
std::string hubLine(const char* kind, const Json::Value& content)
{
    Json::Value line(Json::objectValue);
    line[kind] = content;
    return compactJson(line);
}

std::vector<std::string> textsFrom(Notifications& heard, const std::string& sender)
{
    std::vector<std::string> texts;
    for (const Json::Value& batch : heard.jsonOf("new"))
        for (const Json::Value& message : batch)
            if (message["message_sender"] == sender)
                texts.push_back(firstText(message));
    return texts;
}

// Drains and collects until a text from sender arrives, for at most about timeoutMs.
std::vector<std::string> waitForTexts(Notifications& heard, const std::string& sender, int timeoutMs)
{
    std::vector<std::string> texts;
    for (int waited = 0; texts.empty() && waited < timeoutMs; waited += 50) {
        tarnImDrain(5000);
        texts = textsFrom(heard, sender);
        if (texts.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return texts;
}

// The other side of the two-process exchange: bob joins the group through the hub, says hello,
// and waits for alice's answer.
int hubPeerRole()
{
    Notifications heard;
    heard.registerAll();
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    Completions joined;
    const char* group = std::getenv("TARN_TEST_GROUP");
    joined.call([group](auto cb, auto u) { return TIMGroupJoin(group, nullptr, cb, u); });
    tarnImDrain(5000);
    if (joined.all().size() != 1 || joined.all()[0].code != 0) {
        std::printf("join failed\n");
        return 3;
    }
    if (TIMMsgSendNewMsg(group, 2, messageText("hello from bob").c_str(), nullptr, nullptr) != 0)
        return 4;
    for (const std::string& text : waitForTexts(heard, "alice", 20000))
        std::printf("got: %s\n", text.c_str());
    return 0;
}

[[maybe_unused]] const bool hubPeerRegistered = registerChildRole("im.hubPeer", hubPeerRole);

// bob joins the group through the hub, sends every dressed message (printing each answer), says
// "done" and quits.
int tipDressedPeerRole()
{
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const char* group = std::getenv("TARN_TEST_GROUP");
    Completions joined;
    joined.call([group](auto cb, auto u) { return TIMGroupJoin(group, nullptr, cb, u); });
    if (tarnImDrain(5000) != 0 || joined.all().size() != 1 || joined.all()[0].code != 0)
        return 3;
    for (const TipDressedRow& row : tipDressedRows) {
        Completions sent;
        int code = sent.call([&](auto cb, auto u) { return TIMMsgSendNewMsg(group, 2, tipDressed(row).c_str(), cb, u); });
        tarnImDrain(5000);
        if (code == 0)
            code = sent.all().size() == 1 ? sent.all()[0].code : -1;
        std::printf("%s: %d\n", row.name, code);
    }
    TIMMsgSendNewMsg(group, 2, messageText("done").c_str(), nullptr, nullptr);
    TIMGroupQuit(group, nullptr, nullptr);
    return tarnImDrain(5000) == 0 ? 0 : 4;
}

[[maybe_unused]] const bool tipDressedPeerRegistered = registerChildRole("im.tipDressedPeer", tipDressedPeerRole);

} // namespace

class ImHubTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.isValid());
        ::setenv("TARN_IM_HUB", hub.path().toUtf8().constData(), 1);
        ImServiceTest::SetUp();
        heard.registerAll();
        loginAs("alice");
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_IM_HUB");
    }

    std::string hubFile(const char* name) const { return hub.filePath(name).toStdString(); }

    // This test program again, as a peer of the given role in the group, through the hub.
    QProcessEnvironment peerEnvironment(const char* role, const char* group) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_TEST_GROUP", group);
        environment.insert("TARN_IM_HUB", hub.path());
        return environment;
    }

    std::vector<std::string> fileLines(const char* name) const
    {
        std::ifstream file(hubFile(name));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    QTemporaryDir hub;
    Notifications heard;
};

TEST_F(ImHubTest, SentMessagesAreAppendedUnderPercentEncodedIds)
{
    createGroup(kGroup);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(hubFile(kGroupFile))));
    struct Row {
        const char* convId;
        int convType;
        const char* file;
    };
    for (const Row& row : {Row{kGroup, 2, kGroupFile}, Row{"bob/x y", 1, "c2c-bob%2Fx%20y.jsonl"}}) {
        SCOPED_TRACE(row.file);
        Completions sent;
        ASSERT_EQ(sent.call([&row](auto cb, auto u) {
            return TIMMsgSendNewMsg(row.convId, row.convType, messageText("to the hub").c_str(), cb, u);
        }), 0);
        const Completions::Entry entry = onlyCompletion(sent);
        const std::vector<std::string> lines = fileLines(row.file);
        ASSERT_EQ(lines.size(), 1u);
        Json::Value expected(Json::objectValue);
        expected["message"] = parseJson(entry.json);
        EXPECT_EQ(parseJson(lines[0]), expected);
    }
}

TEST_F(ImHubTest, NewLinesOfOtherSendersArriveAndTheRestIsSkipped)
{
    createGroup(kGroup);
    Json::Value fromBob = parseJson(messageText("from bob"));
    fromBob["message_sender"] = "bob";
    fromBob["message_conv_id"] = kGroup;
    fromBob["message_conv_type"] = 2;
    fromBob["message_seq"] = 40;
    Json::Value fromSelf = fromBob;
    fromSelf["message_sender"] = "alice";
    Json::Value ofAnotherGroup = fromBob;
    ofAnotherGroup["message_conv_id"] = "another";
    Json::Value oneToOne = fromBob;
    oneToOne["message_conv_type"] = 1;
    {
        std::ofstream file(hubFile(kGroupFile), std::ios::app);
        file << "not json\n[1,2]\n" << compactJson(fromBob) << "\n" << hubLine("message", fromSelf) << "\n"
             << hubLine("message", ofAnotherGroup) << "\n" << hubLine("message", oneToOne) << "\n"
             << hubLine("message", fromBob) << "\n";
    }
    EXPECT_EQ(waitForTexts(heard, "bob", 5000), std::vector<std::string>{"from bob"});
    ASSERT_EQ(tarnImDrain(5000), 0);
    EXPECT_TRUE(textsFrom(heard, "bob").empty());
    EXPECT_TRUE(textsFrom(heard, "alice").empty());

    // A later message of its own goes on from the sequence seen in the hub.
    Completions sent;
    ASSERT_EQ(sent.call([](auto cb, auto u) {
        return TIMMsgSendNewMsg(kGroup, 2, messageText("after").c_str(), cb, u);
    }), 0);
    EXPECT_EQ(parseJson(onlyCompletion(sent).json)["message_seq"], 41);
}

TEST_F(ImHubTest, TwoProcessesExchangeGroupTextsBothWays)
{
    createGroup("class-hub");
    QProcess child;
    child.setProcessEnvironment(peerEnvironment("im.hubPeer", "class-hub"));
    child.start(QFile::symLinkTarget("/proc/self/exe"), QStringList());
    ASSERT_TRUE(child.waitForStarted(10000));

    EXPECT_EQ(waitForTexts(heard, "bob", 20000), std::vector<std::string>{"hello from bob"});
    ASSERT_EQ(TIMMsgSendNewMsg("class-hub", 2, messageText("hello from alice").c_str(), nullptr, nullptr), 0);

    const bool finished = child.waitForFinished(30000);
    if (!finished)
        child.kill();
    ASSERT_TRUE(finished);
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_TRUE(output.contains("\ngot: hello from alice\n")) << output.toStdString();
    EXPECT_EQ(output.count("got: "), 1);
}

TEST_F(ImHubTest, AClaimedSequenceNeverTakesTheOwnPastTwoTo53OrBack)
{
    struct Row {
        const char* claim;
        uint64_t nextOwn;
    };
    constexpr uint64_t kLast = (uint64_t(1) << 53) - 1;
    const Row rows[] = {
        {"9007199254740991", kLast},      // 2^53 - 1: taken over, and the own numbers stop there
        {"1152921504606846976", 3},       // 2^60: not taken over
        {"18446744073709551615", 3},      // 2^64 - 1: not taken over, no wrap to 0
        {"1", 3},                         // lower than the own: no step back
    };
    int room = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.claim);
        const std::string group = "seq-" + std::to_string(++room);
        createGroup(group);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(TIMMsgSendNewMsg(group.c_str(), 2, messageText("own").c_str(), nullptr, nullptr), 0);
        {
            std::ofstream file(hubFile(("group-" + group + ".jsonl").c_str()), std::ios::app);
            file << R"({"message":{"message_conv_id":")" << group
                 << R"(","message_conv_type":2,"message_sender":"bob","message_seq":)" << row.claim
                 << R"(,"message_elem_array":[{"elem_type":0,"text_elem_content":"claim"}]}})" << "\n";
        }
        ASSERT_EQ(waitForTexts(heard, "bob", 5000), std::vector<std::string>{"claim"});
        for (const uint64_t expected : {row.nextOwn, std::min(row.nextOwn + 1, kLast)}) {
            Completions sent;
            ASSERT_EQ(sent.call([&group](auto cb, auto u) {
                return TIMMsgSendNewMsg(group.c_str(), 2, messageText("after").c_str(), cb, u);
            }), 0);
            EXPECT_EQ(parseJson(onlyCompletion(sent).json)["message_seq"].asUInt64(), expected);
        }
    }
}

TEST_F(ImHubTest, AMissingHubFolderIsMadeAndOneThatCannotBeUsedRefusesTheLogin)
{
    const QString missing = hub.filePath("not/yet");
    ::setenv("TARN_IM_HUB", QFile::encodeName(missing).constData(), 1);
    Completions made;
    ASSERT_EQ(made.call([](auto cb, auto u) { return TIMLogin("carol", "sig", cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(made).code, 0);
    EXPECT_TRUE(QFileInfo(missing).isDir());
    createGroup("made");
    EXPECT_TRUE(QFile::exists(missing + "/group-made.jsonl"));

    const QString file = hub.filePath("a-file");
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    for (const QString& unusable : {file, file + "/below"}) {
        SCOPED_TRACE(unusable.toStdString());
        ::setenv("TARN_IM_HUB", QFile::encodeName(unusable).constData(), 1);
        Completions refused;
        ASSERT_EQ(refused.call([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); }), 0);
        const Completions::Entry entry = onlyCompletion(refused);
        EXPECT_EQ(entry.code, 9006);
        EXPECT_NE(entry.desc.find(unusable.toStdString()), std::string::npos) << entry.desc;
        EXPECT_EQ(TIMConvGetConvList(nullptr, nullptr), 9002);
    }
}

TEST_F(ImHubTest, ABadLineBetweenTwoGoodOnesDropsOnlyItself)
{
    createGroup(kGroup);
    const auto fromBob = [](const std::string& text) {
        Json::Value message = parseJson(messageText(text));
        message["message_sender"] = "bob";
        message["message_conv_id"] = kGroup;
        message["message_conv_type"] = 2;
        return hubLine("message", message);
    };
    std::string tooDeep = fromBob("deep");
    // A message of 1000 levels: it would read, but not the batch that carries it.
    tooDeep.insert(tooDeep.size() - 2, ",\"deep\":" + std::string(999, '[') + std::string(999, ']'));
    for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), tooDeep}) {
        SCOPED_TRACE(bad.substr(0, 40));
        {
            std::ofstream file(hubFile(kGroupFile), std::ios::app);
            file << fromBob("before") << "\n" << bad << "\n" << fromBob("after") << "\n";
        }
        std::vector<Json::Value> batches;
        for (int waited = 0; batches.size() < 2 && waited < 5000; waited += 10) {
            ASSERT_EQ(tarnImDrain(5000), 0);
            for (const Json::Value& batch : heard.jsonOf("new"))
                batches.push_back(batch);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(tarnImDrain(5000), 0);
        for (const Json::Value& batch : heard.jsonOf("new"))
            batches.push_back(batch);
        ASSERT_EQ(batches.size(), 2u);
        for (const Json::Value& batch : batches)
            EXPECT_EQ(batch.size(), 1u);
        EXPECT_EQ(firstText(batches[0][0]), "before");
        EXPECT_EQ(firstText(batches[1][0]), "after");
    }
}

TEST_F(ImHubTest, AMembersMessageDressedAsTipsStaysAMessageInTheOtherProcess)
{
    createGroup("class-tips");
    QProcessEnvironment environment = peerEnvironment("im.tipDressedPeer", "class-tips");
    environment.remove("TARN_SDK_JOURNAL");
    const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0);
    const std::string output = child.standardOutput.toStdString();

    // The child wrote everything before it ended; one read takes it all, in order.
    ASSERT_EQ(tarnImDrain(5000), 0);
    std::vector<std::string> texts;
    std::vector<std::string> tips;
    for (const std::string& line : heard.take()) {
        const Json::Value json = parseJson(line.substr(line.find('|', line.find('|') + 1) + 1));
        if (line.rfind("new|", 0) == 0)
            for (const Json::Value& message : json)
                texts.push_back(message["message_sender"].asString() + ": " + firstText(message));
        if (line.rfind("tips|", 0) == 0)
            tips.push_back(json["group_tips_elem_tip_type"].asString() + " " +
                           json["group_tips_elem_op_user"].asString() + " " +
                           compactJson(json["group_tips_elem_user_array"]));
    }
    std::vector<std::string> expectedTexts;
    for (const TipDressedRow& row : tipDressedRows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(output.find(std::string(row.name) + ": " + std::to_string(row.refusal) + "\n"), std::string::npos)
            << output;
        if (row.refusal == 0)
            expectedTexts.push_back(std::string("bob: ") + row.name);
    }
    expectedTexts.push_back("bob: done");
    EXPECT_EQ(texts, expectedTexts);
    EXPECT_EQ(tips, (std::vector<std::string>{"1 bob [\"bob\"]", "2 bob [\"bob\"]"}));

    // The file holds messages as messages, and tips only of bob's own join and quit.
    int tipLines = 0;
    for (const std::string& text : fileLines("group-class-tips.jsonl")) {
        const Json::Value line = parseJson(text);
        ASSERT_EQ(line.size(), 1u) << text;
        if (line.isMember("tip"))
            ++tipLines;
        else
            EXPECT_TRUE(line.isMember("message")) << text;
    }
    EXPECT_EQ(tipLines, 2);
}

TEST_F(ImHubTest, ADismissalOfAnotherGroupInAGroupsFileEndsNothing)
{
    createGroup("room-a");
    const auto report = [](const char* convId, const char* reportedGroup) {
        Json::Value element(Json::objectValue);
        element["elem_type"] = 8;
        element["group_report_elem_report_type"] = 5;
        element["group_report_elem_group_id"] = reportedGroup;
        element["group_report_elem_op_user"] = "bob";
        Json::Value message(Json::objectValue);
        message["message_conv_id"] = convId;
        message["message_conv_type"] = 3;
        message["message_sender"] = "bob";
        message["message_elem_array"].append(element);
        return hubLine("report", message);
    };
    {
        std::ofstream file(hubFile("group-room-a.jsonl"), std::ios::app);
        file << report("room-a", "room-b") << "\n" << report("room-b", "room-a") << "\n"
             << report("room-b", "room-b") << "\n";
    }
    ASSERT_EQ(tarnImDrain(5000), 0);
    EXPECT_TRUE(heard.jsonOf("new").empty());
    Completions members;
    ASSERT_EQ(members.call([](auto cb, auto u) {
        return TIMGroupGetMemberInfoList(R"({"group_get_members_info_list_param_group_id":"room-a"})", cb, u);
    }), 0);
    EXPECT_EQ(onlyCompletion(members).code, 0);

    // Another process finds the group alive and joins it; the group's own dismissal does end it.
    tarnImReset();
    heard.registerAll();
    loginAs("carol");
    Completions joined;
    ASSERT_EQ(joined.call([](auto cb, auto u) { return TIMGroupJoin("room-a", nullptr, cb, u); }), 0);
    ASSERT_EQ(onlyCompletion(joined).code, 0);
    {
        std::ofstream file(hubFile("group-room-a.jsonl"), std::ios::app);
        file << report("room-a", "room-a") << "\n";
    }
    ASSERT_EQ(tarnImDrain(5000), 0);
    EXPECT_EQ(heard.jsonOf("new").size(), 1u);
    Completions sent;
    ASSERT_EQ(sent.call([](auto cb, auto u) {
        return TIMMsgSendNewMsg("room-a", 2, messageText("after").c_str(), cb, u);
    }), 0);
    EXPECT_EQ(onlyCompletion(sent).code, 10010);
}

TEST_F(ImHubTest, AnAppendToAHubFileWakesTheReader)
{
    createGroup(kGroup);
    // Nothing but the folder watch's wake-up reads the hub now: no read now and then, none by
    // draining. The bound is for a watch that never wakes.
    tarnImHubReadOnlyOnWake(1);
    Json::Value fromBob = parseJson(messageText("woken"));
    fromBob["message_sender"] = "bob";
    fromBob["message_conv_id"] = kGroup;
    fromBob["message_conv_type"] = 2;
    {
        std::ofstream file(hubFile(kGroupFile), std::ios::app);
        file << hubLine("message", fromBob) << "\n";
    }
    std::vector<std::string> texts;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (texts.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        texts = textsFrom(heard, "bob");
    }
    EXPECT_EQ(texts, std::vector<std::string>{"woken"});
}
