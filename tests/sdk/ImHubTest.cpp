/*
 * Tests the hub, a folder of one-line-per-record JSONL files (group-<id>.jsonl, c2c-<id>.jsonl)
 * through which separate processes of the IM service exchange messages, tips and reports. The
 * fixture points TARN_IM_HUB at a temporary folder before the base SetUp and logs in as alice.
 * Tests then either append lines to hub files directly or start this same test binary again as a
 * child, whose TARN_TEST_ROLE names one of the role functions registered below, running bob, carol
 * or dave. Everything alice hears is read back through the Notifications object, usually after
 * tarnImDrain has let the service run its callbacks.
 */
#include "ImHubLines.h"
#include "ImTestSupport.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/CommentCarriedMessages.h"
#include "support/TipDressedMessages.h"

#include <QDir>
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
#include <functional>

namespace {

// The group id has a space, a slash and non-ASCII bytes, so every test using it also goes through
// the id-to-file-name encoding. Tests open kGroupFile by name, so a change to kGroup needs the
// matching change here.
const char* kGroup = "class 1/\xC3\xBC";           // stored as group-class%201%2F%C3%BC.jsonl
const char* kGroupFile = "group-class%201%2F%C3%BC.jsonl";

std::string compactJson(const Json::Value& value)
{
    // Empty indentation makes jsoncpp write the whole value on one line, which a hub record needs
    // because the reader splits the file on newlines.
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, value);
}

// A hub line of the given kind ("message", "tip" or "report") holding content.
std::string hubLine(const char* kind, const Json::Value& content)
{
    // The line object has exactly one key, the kind; ALineOfAKindAndAnotherKey shows that a line
    // with any further key is skipped whole.
    Json::Value line(Json::objectValue);
    line[kind] = content;
    return compactJson(line);
}

// A text message bob's process wrote to kGroup.
Json::Value fromBob(const std::string& text)
{
    // Starts from messageText's JSON and overrides only the sender, conversation id and type 2, so
    // the reader takes it as another member's group message for kGroup rather than alice's own.
    Json::Value message = parseJson(messageText(text));
    message["message_sender"] = "bob";
    message["message_conv_id"] = kGroup;
    message["message_conv_type"] = 2;
    return message;
}

// Drains and collects until a text from sender arrives, for at most about timeoutMs.
std::vector<std::string> waitForTexts(Notifications& heard, const std::string& sender, int timeoutMs)
{
    // Each round first drains for kDrainMs so delivery callbacks run, then collects. The loop
    // stops at the first non-empty result. Only the 50 ms sleeps count toward timeoutMs, so 20000
    // means up to 400 rounds and the real wait is longer by the drains.
    std::vector<std::string> texts;
    for (int waited = 0; texts.empty() && waited < timeoutMs; waited += 50) {
        tarnImDrain(kDrainMs);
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
    // Handlers are registered before init and login; the role then exits 2, 3 or 4 to tell the
    // parent which step failed.
    Notifications heard;
    heard.registerAll();
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    Completions joined;
    const char* group = std::getenv("TARN_TEST_GROUP");
    // The join completes through its callback, so the drain after it is what fills `joined`;
    // exactly one completion with code 0 counts as joined.
    joined.call([group](auto cb, auto u) { return TIMGroupJoin(group, nullptr, cb, u); });
    tarnImDrain(kDrainMs);
    if (joined.all().size() != 1 || joined.all()[0].code != 0) {
        std::printf("join failed\n");
        return 3;
    }
    // Sent without a callback: only the synchronous return is checked here, and delivery is proven
    // by alice's test hearing it.
    if (TIMMsgSendNewMsg(group, 2, messageText("hello from bob").c_str(), nullptr, nullptr) != 0)
        return 4;
    // Each text alice sends is printed on its own "got: " line; the parent checks for exactly one
    // such line.
    for (const std::string& text : waitForTexts(heard, "alice", 20000))
        std::printf("got: %s\n", text.c_str());
    return 0;
}

// The bool exists only so that registration runs during static initialisation, before main chooses
// a role.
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
    // A failing drain also ends the role with 3, as does anything but one successful join
    // completion.
    if (tarnImDrain(kDrainMs) != 0 || joined.all().size() != 1 || joined.all()[0].code != 0)
        return 3;
    for (const TipDressedRow& row : tipDressedRows) {
        Completions sent;
        // The synchronous return is kept when it is non-zero; otherwise it is replaced by the
        // single completion's code, or -1 when the count is not one. The parent compares the
        // printed code with row.refusal.
        int code = sent.call([&](auto cb, auto u) { return TIMMsgSendNewMsg(group, 2, tipDressed(row).c_str(), cb, u); });
        tarnImDrain(kDrainMs);
        if (code == 0)
            code = sent.all().size() == 1 ? sent.all()[0].code : -1;
        std::printf("%s: %d\n", row.name, code);
    }
    // "done" is the last text alice should hear, and the quit writes bob's second tip; exit code 4
    // means the final drain failed.
    TIMMsgSendNewMsg(group, 2, messageText("done").c_str(), nullptr, nullptr);
    TIMGroupQuit(group, nullptr, nullptr);
    return tarnImDrain(kDrainMs) == 0 ? 0 : 4;
}

[[maybe_unused]] const bool tipDressedPeerRegistered = registerChildRole("im.tipDressedPeer", tipDressedPeerRole);

// JSON as this system must write it: no comment, nothing after the value.
bool parsesStrictly(const std::string& text, Json::Value* out = nullptr)
{
    // Strict mode rejects comments and any content after the value. `out` receives whatever was
    // parsed even when parsing fails, so callers must check the result first.
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    const bool parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    if (out)
        *out = value;
    return parsed;
}

// bob joins the group, sends every comment-carrying message to the group or to alice (printing
// each completion code) and quits.
int commentMemberRole()
{
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    if (completionCode([&](auto cb, auto u) { return TIMGroupJoin(group.c_str(), nullptr, cb, u); }) != 0)
        return 3;
    for (const CommentCarriedRow& row : commentCarriedRows(group, "alice")) {
        // Rows of type 2 go to the group and any other type to alice, so one-to-one messages land
        // in c2c-alice.jsonl.
        const std::string convId = row.convType == 2 ? group : "alice";
        std::printf("%s: %d\n", row.name.c_str(), completionCode([&](auto cb, auto u) {
                        return TIMMsgSendNewMsg(convId.c_str(), row.convType, row.json.c_str(), cb, u);
                    }));
    }
    // Exit code 4 means the quit failed; the parent test expects 0.
    return completionCode([&](auto cb, auto u) { return TIMGroupQuit(group.c_str(), cb, u); }) == 0 ? 0 : 4;
}

[[maybe_unused]] const bool commentMemberRegistered = registerChildRole("im.commentMember", commentMemberRole);

// TARN_TEST_USER joins the group through the hub and prints the join's completion code.
int joinPeerRole()
{
    // The user comes from TARN_TEST_USER so that one role serves bob and carol; the printed "join:
    // <code>" line is what joinFromAnotherProcess returns.
    if (TIMInit(1, "{}") != 0 || TIMLogin(std::getenv("TARN_TEST_USER"), "sig", nullptr, nullptr) != 0)
        return 2;
    const char* group = std::getenv("TARN_TEST_GROUP");
    std::printf("join: %d\n", completionCode([group](auto cb, auto u) { return TIMGroupJoin(group, nullptr, cb, u); }));
    return 0;
}

[[maybe_unused]] const bool joinPeerRegistered = registerChildRole("im.joinPeer", joinPeerRole);

// bob joins the group, says so, and waits for the group's dismissal report; then tries to join
// again and to send to the group, printing both codes.
int dismissedMemberRole()
{
    Notifications heard;
    heard.registerAll();
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    std::printf("joined: %d\n", completionCode([&](auto cb, auto u) {
                    return TIMGroupJoin(group.c_str(), nullptr, cb, u);
                }));
    // stdout to a pipe is fully buffered; without this flush the parent's RunningChild would not
    // see "joined:" until the child ended, and the owner's deletion waits for that line.
    std::fflush(stdout);
    bool reported = false;
    // A dismissal counts only when a conversation-type-3 message for this very group has report
    // type 5 in its first element; the wait is at most 15000 ms of 50 ms sleeps plus the drains.
    for (int waited = 0; !reported && waited < 15000; waited += 50) {
        tarnImDrain(kDrainMs);
        for (const Json::Value& batch : heard.jsonOf("new"))
            for (const Json::Value& message : batch)
                reported = reported || (message["message_conv_type"] == 3 && message["message_conv_id"] == group &&
                                        message["message_elem_array"][0]["group_report_elem_report_type"] == 5);
        if (!reported)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("reported: %d\n", reported ? 1 : 0);
    // Both later calls run whether or not the report came. The parent expects 10010 for each once
    // the report has been seen.
    std::printf("rejoin: %d\n", completionCode([&](auto cb, auto u) {
                    return TIMGroupJoin(group.c_str(), nullptr, cb, u);
                }));
    std::printf("send: %d\n", completionCode([&](auto cb, auto u) {
                    return TIMMsgSendNewMsg(group.c_str(), 2, messageText("after").c_str(), cb, u);
                }));
    return 0;
}

[[maybe_unused]] const bool dismissedMemberRegistered = registerChildRole("im.dismissedMember", dismissedMemberRole);

} // namespace

// Each test has its own temporary hub. SetUp also registers all notifications before alice's login
// so that nothing delivered from then on is lost.
class ImHubTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.isValid());
        ::setenv("TARN_IM_HUB", hub.path().toUtf8().constData(), 1);
        // Runs after TARN_IM_HUB is set so that the service set up here uses the temporary folder;
        // TearDown unsets it only after the base teardown.
        ImServiceTest::SetUp();
        heard.registerAll();
        loginAs("alice");
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_IM_HUB");
    }

    // Paths are built from the name as given; callers pass the already encoded file name, such as
    // kGroupFile.
    std::string hubFile(const char* name) const { return hub.filePath(name).toStdString(); }

    // This test program again, as a peer of the given role in the group, through the hub.
    QProcessEnvironment peerEnvironment(const char* role, const char* group) const
    {
        // Starts from the full system environment so the child gets the same settings, then adds
        // the role, group and this test's hub path.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_TEST_GROUP", group);
        environment.insert("TARN_IM_HUB", hub.path());
        return environment;
    }

    // What a process of its own, signed in as user, is told when it joins the group.
    std::string joinFromAnotherProcess(const char* user, const char* group) const
    {
        // TARN_SDK_JOURNAL is removed so the child runs without it. The result is the text after
        // "join: ", or "none" when the child printed no such line within the 30 s given to
        // runChild.
        QProcessEnvironment environment = peerEnvironment("im.joinPeer", group);
        environment.insert("TARN_TEST_USER", user);
        environment.remove("TARN_SDK_JOURNAL");
        const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000, environment);
        return findLine(child.standardOutput, "join: ").value_or(QString("none")).toStdString();
    }

    std::vector<std::string> fileLines(const char* name) const
    {
        // getline drops each newline; a missing file reads as no lines rather than an error.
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
    // createGroup must already make the group's file under the encoded name, before any message is
    // sent.
    createGroup(kGroup);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(hubFile(kGroupFile))));
    struct Row {
        const char* convId;
        int convType;
        const char* file;
    };
    // The one-to-one id "bob/x y" shows the same encoding for c2c files: the slash becomes %2F and
    // the space %20.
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
        // The stored line is exactly {"message": <what the send completion reported>}, so the hub
        // holds the same message the sender was told about.
        EXPECT_EQ(parseJson(lines[0]), expected);
    }
}

TEST_F(ImHubTest, NewLinesOfOtherSendersArriveAndTheRestIsSkipped)
{
    createGroup(kGroup);
    Json::Value ofBob = fromBob("from bob");
    // Sequence 40 is set so the later own send can show that numbering continues from the hub,
    // with 41.
    ofBob["message_seq"] = 40;
    Json::Value fromSelf = ofBob;
    fromSelf["message_sender"] = "alice";
    Json::Value ofAnotherGroup = ofBob;
    ofAnotherGroup["message_conv_id"] = "another";
    Json::Value oneToOne = ofBob;
    oneToOne["message_conv_type"] = 1;
    {
        std::ofstream file(hubFile(kGroupFile), std::ios::app);
        // In order: not JSON, a JSON array, a bare message without the kind wrapper, alice's own
        // line, another group's id, a one-to-one type in a group file, and finally the one valid
        // line from bob.
        file << "not json\n[1,2]\n" << compactJson(ofBob) << "\n" << hubLine("message", fromSelf) << "\n"
             << hubLine("message", ofAnotherGroup) << "\n" << hubLine("message", oneToOne) << "\n"
             << hubLine("message", ofBob) << "\n";
    }
    EXPECT_EQ(waitForTexts(heard, "bob", 5000), std::vector<std::string>{"from bob"});
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    // A further drain after the first text adds nothing, so the six earlier lines were dropped
    // rather than delayed; the next line shows that alice's own line was not delivered either.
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
    // QProcess is used directly because alice must answer while the child is still running;
    // runChild would only return after it ends.
    QProcess child;
    child.setProcessEnvironment(peerEnvironment("im.hubPeer", "class-hub"));
    child.start(QFile::symLinkTarget("/proc/self/exe"), QStringList());
    ASSERT_TRUE(child.waitForStarted(10000));

    EXPECT_EQ(waitForTexts(heard, "bob", 20000), std::vector<std::string>{"hello from bob"});
    ASSERT_EQ(TIMMsgSendNewMsg("class-hub", 2, messageText("hello from alice").c_str(), nullptr, nullptr), 0);

    const bool finished = child.waitForFinished(30000);
    // The child is killed if it does not end in 30 s, so a hung peer does not outlive the test.
    if (!finished)
        child.kill();
    ASSERT_TRUE(finished);
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray output = child.readAllStandardOutput();
    // The leading newline makes the match a whole line, and the count of one rules out a duplicate
    // delivery.
    EXPECT_TRUE(output.contains("\ngot: hello from alice\n")) << output.toStdString();
    EXPECT_EQ(output.count("got: "), 1);
}

TEST_F(ImHubTest, AClaimedSequenceNeverTakesTheOwnPastTwoTo53OrBack)
{
    struct Row {
        const char* claim;
        uint64_t nextOwn;
    };
    // 2^53 - 1 = 9007199254740991, the highest own sequence number the service is expected to hand
    // out.
    constexpr uint64_t kLast = (uint64_t(1) << 53) - 1;
    const Row rows[] = {
        {"9007199254740991", kLast},      // 2^53 - 1: taken over, and the own numbers stop there
        {"1152921504606846976", 3},       // 2^60: not taken over
        {"18446744073709551615", 3},      // 2^64 - 1: not taken over, no wrap to 0
        {"1", 3},                         // lower than the own: no step back
    };
    // Each row gets a fresh group, seq-1 to seq-4, so one claim cannot affect the next row.
    int room = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.claim);
        const std::string group = "seq-" + std::to_string(++room);
        createGroup(group);
        // Two own sends use sequences 1 and 2, so without a taken-over claim the next own number
        // is 3.
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(TIMMsgSendNewMsg(group.c_str(), 2, messageText("own").c_str(), nullptr, nullptr), 0);
        {
            std::ofstream file(hubFile(("group-" + group + ".jsonl").c_str()), std::ios::app);
            // The claim is written as raw digits, so values beyond 2^53 and up to 2^64 - 1 reach
            // the service's JSON reader unrounded.
            file << R"({"message":{"message_conv_id":")" << group
                 << R"(","message_conv_type":2,"message_sender":"bob","message_seq":)" << row.claim
                 << R"(,"message_elem_array":[{"elem_type":0,"text_elem_content":"claim"}]}})" << "\n";
        }
        ASSERT_EQ(waitForTexts(heard, "bob", 5000), std::vector<std::string>{"claim"});
        // Two sends after the claim. For the 2^53 - 1 row, min(kLast + 1, kLast) keeps the second
        // at kLast; for the other rows it is 3 and then 4.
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
    // Two missing levels: the login must create both "not" and "yet".
    const QString missing = hub.filePath("not/yet");
    ::setenv("TARN_IM_HUB", QFile::encodeName(missing).constData(), 1);
    Completions made;
    ASSERT_EQ(made.call([](auto cb, auto u) { return TIMLogin("carol", "sig", cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(made).code, 0);
    EXPECT_TRUE(QFileInfo(missing).isDir());
    createGroup("made");
    EXPECT_TRUE(QFile::exists(missing + "/group-made.jsonl"));

    const QString file = hub.filePath("a-file");
    // Makes an empty regular file; it is then used both as the hub path itself and as the parent
    // of a hub path.
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    for (const QString& unusable : {file, file + "/below"}) {
        SCOPED_TRACE(unusable.toStdString());
        ::setenv("TARN_IM_HUB", QFile::encodeName(unusable).constData(), 1);
        Completions refused;
        ASSERT_EQ(refused.call([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); }), 0);
        const Completions::Entry entry = onlyCompletion(refused);
        EXPECT_EQ(entry.code, 9006);
        // The refusal's description must name the unusable path. Afterwards the conversation-list
        // call answers 9002 synchronously, with no callback needed.
        EXPECT_NE(entry.desc.find(unusable.toStdString()), std::string::npos) << entry.desc;
        EXPECT_EQ(TIMConvGetConvList(nullptr, nullptr), 9002);
    }
}

TEST_F(ImHubTest, ABadLineBetweenTwoGoodOnesDropsOnlyItself)
{
    createGroup(kGroup);
    const auto lineFromBob = [](const std::string& text) { return hubLine("message", fromBob(text)); };
    std::string tooDeep = lineFromBob("deep");
    // A message of 1000 levels: it would read, but not the batch that carries it.
    tooDeep.insert(tooDeep.size() - 2, ",\"deep\":" + std::string(999, '[') + std::string(999, ']'));
    for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), tooDeep}) {
        SCOPED_TRACE(bad.substr(0, 40));
        {
            std::ofstream file(hubFile(kGroupFile), std::ios::app);
            file << lineFromBob("before") << "\n" << bad << "\n" << lineFromBob("after") << "\n";
        }
        std::vector<Json::Value> batches;
        // Polls in 10 ms steps, for up to 5000 ms, until two batches are heard.
        for (int waited = 0; batches.size() < 2 && waited < 5000; waited += 10) {
            ASSERT_EQ(tarnImDrain(kDrainMs), 0);
            for (const Json::Value& batch : heard.jsonOf("new"))
                batches.push_back(batch);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more drain after two batches arrive catches any third batch, so the size check
        // proves that exactly two came.
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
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
    // runChild allows the child 30 s; if it has not finished, nothing below is meaningful.
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0);
    const std::string output = child.standardOutput.toStdString();

    // The child wrote everything before it ended; one read takes it all, in order.
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    std::vector<std::string> texts;
    std::vector<std::string> tips;
    for (const std::string& line : heard.take()) {
        // Each notification line has two '|'-separated fields before the JSON; the text after the
        // second '|' is parsed, whatever the first two fields hold.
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
        // The child's line for each row must show the refusal code the row expects; only rows
        // refused with 0 should reach alice as texts.
        EXPECT_NE(output.find(std::string(row.name) + ": " + std::to_string(row.refusal) + "\n"), std::string::npos)
            << output;
        if (row.refusal == 0)
            expectedTexts.push_back(std::string("bob: ") + row.name);
    }
    expectedTexts.push_back("bob: done");
    EXPECT_EQ(texts, expectedTexts);
    // Tip types 1 and 2 by bob, each listing bob alone: his own join and quit. Nothing that bob's
    // messages dressed as tips carry appears here.
    EXPECT_EQ(tips, (std::vector<std::string>{"1 bob [\"bob\"]", "2 bob [\"bob\"]"}));

    // The file holds messages as messages, and tips only of bob's own join and quit.
    int tipLines = 0;
    for (const std::string& text : fileLines("group-class-tips.jsonl")) {
        const Json::Value line = parseJson(text);
        // Every file line must be an object with one key; tips are counted and everything else
        // must be a message.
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
    {
        std::ofstream file(hubFile("group-room-a.jsonl"), std::ios::app);
        // None of these three report lines may end room-a or be delivered: the drain hears nothing
        // new, and the member list of room-a still answers 0.
        file << reportLine("room-a", "room-b") << reportLine("room-b", "room-a") << reportLine("room-b", "room-b");
    }
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_TRUE(heard.jsonOf("new").empty());
    Completions members;
    ASSERT_EQ(members.call([](auto cb, auto u) {
        return TIMGroupGetMemberInfoList(R"({"group_get_members_info_list_param_group_id":"room-a"})", cb, u);
    }), 0);
    EXPECT_EQ(onlyCompletion(members).code, 0);

    // Another process finds the group alive and joins it; the group's own dismissal does end it.
    tarnImReset();
    // After the reset, notifications are registered again before carol logs in, so her service
    // sees the hub file afresh.
    heard.registerAll();
    loginAs("carol");
    Completions joined;
    ASSERT_EQ(joined.call([](auto cb, auto u) { return TIMGroupJoin("room-a", nullptr, cb, u); }), 0);
    ASSERT_EQ(onlyCompletion(joined).code, 0);
    {
        std::ofstream file(hubFile("group-room-a.jsonl"), std::ios::app);
        // Only a dismissal naming room-a itself, appended to room-a's own file, ends the group for
        // carol.
        file << dismissalLine("room-a");
    }
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(heard.jsonOf("new").size(), 1u);
    Completions sent;
    ASSERT_EQ(sent.call([](auto cb, auto u) {
        return TIMMsgSendNewMsg("room-a", 2, messageText("after").c_str(), cb, u);
    }), 0);
    // 10010 is the answer to a send into a group that is dismissed, the same code
    // dismissedMemberRole expects.
    EXPECT_EQ(onlyCompletion(sent).code, 10010);
}

TEST_F(ImHubTest, AnAppendToAHubFileWakesTheReader)
{
    createGroup(kGroup);
    // Nothing but the folder watch's wake-up reads the hub now: no read now and then, none by
    // draining. The bound is for a watch that never wakes.
    tarnImHubReadOnlyOnWake(1);
    {
        std::ofstream file(hubFile(kGroupFile), std::ios::app);
        // Appended after read-only-on-wake is set, so only the folder watch can bring this line
        // in.
        file << hubLine("message", fromBob("woken")) << "\n";
    }
    std::vector<std::string> texts;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop sleeps and reads notifications without draining, since draining no longer reads the
    // hub; the 20 s bound only stops a test whose watch never fires.
    while (texts.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        texts = textsFrom(heard, "bob");
    }
    EXPECT_EQ(texts, std::vector<std::string>{"woken"});
}

TEST_F(ImHubTest, AMembersCommentsForgeNoHubLineAndItsMessagesArriveWhole)
{
    createGroup("1001");
    QProcessEnvironment environment = peerEnvironment("im.commentMember", "1001");
    environment.remove("TARN_SDK_JOURNAL");
    // The child gets 60 s, since it sends every comment-carrying row with a completion wait each.
    const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 60000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();

    // The child wrote everything before it ended; one read takes it all.
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    // By conversation type (0: any other); each as "sender elem_type content element-count".
    std::vector<std::string> arrived[3];
    std::vector<std::string> tips;
    for (const std::string& line : heard.take()) {
        const std::string text = line.substr(line.find('|', line.find('|') + 1) + 1);
        Json::Value json;
        // Both delivered messages and tips must be strict JSON, with no comments and nothing after
        // the value, whatever comments bob's messages carried.
        if ((line.rfind("new|", 0) == 0 || line.rfind("tips|", 0) == 0) && !parsesStrictly(text, &json))
            ADD_FAILURE() << "not strict JSON: " << text;
        if (line.rfind("tips|", 0) == 0)
            tips.push_back(json["group_tips_elem_tip_type"].asString() + " " + json["group_tips_elem_op_user"].asString());
        if (line.rfind("new|", 0) != 0)
            continue;
        for (const Json::Value& message : json) {
            const int convType = message["message_conv_type"].asInt();
            const Json::Value& element = message["message_elem_array"][0];
            // Custom elements (type 3) carry their content in custom_elem_data, all others in
            // text_elem_content.
            const char* content = element["elem_type"] == 3 ? "custom_elem_data" : "text_elem_content";
            // Indexes 1 and 2 are one-to-one and group; any other type is collected under 0, which
            // no row expects. The final number is the element count, and 1 shows each message
            // arrived whole.
            arrived[convType == 1 || convType == 2 ? convType : 0].push_back(
                message["message_sender"].asString() + " " + element["elem_type"].asString() + " " +
                element[content].asString() + " " + std::to_string(message["message_elem_array"].size()));
        }
    }
    std::vector<std::string> expected[3];
    for (const CommentCarriedRow& row : commentCarriedRows("1001", "alice")) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(findLine(child.standardOutput, (row.name + ": ").c_str()).value_or("none").toStdString(), "0");
        // Each row expects its content to arrive once, from bob, with element type 3 when custom
        // and 0 otherwise, under the conversation type it was sent to.
        expected[row.convType].push_back("bob " + std::string(row.custom ? "3 " : "0 ") + row.content + " 1");
    }
    EXPECT_EQ(arrived[2], expected[2]);
    EXPECT_EQ(arrived[1], expected[1]);
    EXPECT_EQ(arrived[0], expected[0]);
    EXPECT_EQ(tips, (std::vector<std::string>{"1 bob", "2 bob"}));

    // Every line in the hub is one object of one kind, strict JSON; only bob wrote, only his own.
    for (const char* name : {"group-1001.jsonl", "c2c-alice.jsonl"}) {
        // Each file line must be strict JSON with a single key. Tips must name bob as operator and
        // messages must have bob as sender, so no comment can have forged a line in another user's
        // name.
        for (const std::string& text : fileLines(name)) {
            Json::Value line;
            EXPECT_TRUE(parsesStrictly(text, &line)) << text;
            EXPECT_EQ(line.size(), 1u) << text;
            if (line.isMember("tip"))
                EXPECT_EQ(line["tip"]["group_tips_elem_op_user"], "bob") << text;
            else
                EXPECT_EQ(line["message"]["message_sender"], "bob") << text;
        }
    }
    // The group lives on for its owner.
    EXPECT_EQ(completionCode([](auto cb, auto u) {
        // The owner can still send, so nothing bob sent ended the group.
        return TIMMsgSendNewMsg("1001", 2, messageText("still here").c_str(), cb, u);
    }), 0);
}

TEST_F(ImHubTest, ADismissedGroupStaysDismissedForLaterJoinersWhateverLinesFollow)
{
    struct Row {
        const char* group;
        const char* following;
    };
    const Row rows[] = {
        {"after-quit", R"({"tip":{"group_tips_elem_tip_type":2,"group_tips_elem_op_user":"bob"}})"},
        {"after-message",
         R"({"message":{"message_conv_id":"after-message","message_conv_type":2,"message_sender":"bob",)"
         R"("message_elem_array":[{"elem_type":0,"text_elem_content":"late"}]}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group);
        createGroup(row.group);
        // bob joins from a separate process so that the hub file holds his membership when the
        // owner deletes the group.
        EXPECT_EQ(joinFromAnotherProcess("bob", row.group), "0");
        EXPECT_EQ(completionCode([&row](auto cb, auto u) { return TIMGroupDelete(row.group, cb, u); }), 0);
        // bob's process had not read the report yet when it wrote.
        {
            std::ofstream file(hubFile(("group-" + std::string(row.group) + ".jsonl").c_str()), std::ios::app);
            // The following line, a quit tip or a message, comes after the dismissal report in the
            // file, as if bob had written before reading the report.
            file << row.following << "\n";
        }
        // Despite that later line, a new joiner is refused with 10010.
        EXPECT_EQ(joinFromAnotherProcess("carol", row.group), "10010");

        // Made again, the group takes joiners again.
        createGroup(row.group);
        EXPECT_EQ(joinFromAnotherProcess("carol", row.group), "0");
    }
}

TEST_F(ImHubTest, ALineOfAKindAndAnotherKeyIsSkippedAndTheNextLineArrivesAlone)
{
    createGroup(kGroup);
    Json::Value tip(Json::objectValue);
    tip["group_tips_elem_tip_type"] = 1;
    tip["group_tips_elem_op_user"] = "ghost";
    // jsoncpp writes object members in key order, so "a" and "extra" end up before "message" or
    // "tip" in the line, and "tip" after "message".
    const auto withExtra = [](const char* kind, const Json::Value& content, const char* key, const Json::Value& extra) {
        Json::Value line(Json::objectValue);
        line[kind] = content;
        line[key] = extra;
        return compactJson(line);
    };
    const std::string rows[] = {
        withExtra("message", fromBob("extra number"), "extra", 1),
        withExtra("message", fromBob("extra before"), "a", "x"),
        withExtra("message", fromBob("with a tip"), "tip", tip),
        withExtra("tip", tip, "extra", 1),
    };
    for (const std::string& bad : rows) {
        SCOPED_TRACE(bad);
        {
            std::ofstream file(hubFile(kGroupFile), std::ios::app);
            file << bad << "\n" << hubLine("message", fromBob("after")) << "\n";
        }
        std::vector<Json::Value> batches;
        for (int waited = 0; batches.empty() && waited < 5000; waited += 10) {
            ASSERT_EQ(tarnImDrain(kDrainMs), 0);
            batches = heard.jsonOf("new");
            if (batches.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
        for (const std::string& line : heard.take()) {
            // No line of these, not even the "ghost" tip wrapped as content, may be delivered as a
            // tip.
            EXPECT_NE(line.rfind("tips|", 0), 0u) << line;
            if (line.rfind("new|", 0) == 0)
                batches.push_back(parseJson(line.substr(6)));
        }
        // Exactly one batch of one message, the "after" line: the bad line is dropped and does not
        // swallow its neighbour.
        ASSERT_EQ(batches.size(), 1u);
        ASSERT_EQ(batches[0].size(), 1u);
        EXPECT_EQ(firstText(batches[0][0]), "after");
    }
}

TEST_F(ImHubTest, TheOwnersDeletionReachesAMemberElsewhereAsAReportAndEndsItsMembership)
{
    createGroup("room-r");
    QProcessEnvironment environment = peerEnvironment("im.dismissedMember", "room-r");
    environment.remove("TARN_SDK_JOURNAL");
    // RunningChild lets the test read bob's lines while he is still running, which the deletion
    // needs.
    RunningChild bob(QFile::symLinkTarget("/proc/self/exe"), {}, environment);
    // bob must be a member before the owner deletes the group; the wait allows 20 s.
    ASSERT_EQ(bob.line("joined: ", 20000).value_or("none").toStdString(), "0");
    Completions deleted;
    ASSERT_EQ(deleted.call([](auto cb, auto u) { return TIMGroupDelete("room-r", cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(deleted).code, 0);

    // The report must reach bob's process through the hub within 30 s; after it, his rejoin and
    // his send are both refused with 10010.
    EXPECT_EQ(bob.line("reported: ", 30000).value_or("none").toStdString(), "1");
    EXPECT_EQ(bob.line("rejoin: ").value_or("none").toStdString(), "10010");
    EXPECT_EQ(bob.line("send: ").value_or("none").toStdString(), "10010");
    EXPECT_TRUE(bob.waitForEnd());
}

// The groups a service knows are those of its login's hub: after a logout and uninit, a login in
// another hub folder, or in one made anew under the same name (the former still there elsewhere),
// makes the group there as its first creator, as the members of that hub need.
TEST_F(ImHubTest, AGroupOfAFormerHubIsMadeAnewInTheNextOne)
{
    // A second temporary folder holds both the moved old hub and the other hub folder of the
    // second row.
    QTemporaryDir another;
    ASSERT_TRUE(another.isValid());
    const QString moved = another.filePath("moved");
    struct Row {
        const char* name;
        QString next;
        std::function<bool()> prepare;
    };
    const std::vector<Row> rows = {
        {"the same name made anew", hub.path(),
         [&] { return QDir().rename(hub.path(), moved) && QDir().mkdir(hub.path()); }},
        {"another folder", another.filePath("hub"), [] { return true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row first makes room-h in the current hub: the fixture's folder for the first row,
        // and the remade one for the second.
        createGroup("room-h");
        // Logging out and uninitialising before TARN_IM_HUB changes ensures that the next login
        // takes the new folder.
        ASSERT_EQ(completionCode([](auto cb, auto u) { return TIMLogout(cb, u); }), 0);
        ASSERT_EQ(TIMUninit(), 0);
        ASSERT_TRUE(row.prepare());
        ::setenv("TARN_IM_HUB", QFile::encodeName(row.next).constData(), 1);
        loginAs("alice");
        Completions made;
        ASSERT_EQ(made.call([](auto cb, auto u) {
            return TIMGroupCreate("{\"create_group_param_group_id\":\"room-h\"}", cb, u);
        }), 0);
        // Creating room-h again succeeds because the new hub has no file for it, even though the
        // service made that group in the former hub.
        EXPECT_EQ(onlyCompletion(made).code, 0);
        EXPECT_TRUE(QFile::exists(row.next + "/group-room-h.jsonl"));
    }
}
