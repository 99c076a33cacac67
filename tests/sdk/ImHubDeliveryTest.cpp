#include "ImHubFixture.h"
#include "ImHubLines.h"
#include "ImTestSupport.h"
#include "ImTimedCalls.h"

#include "WholeLines.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Eventually.h"
#include "support/FileBytes.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

// How what other processes write reaches a member: a long backlog holds up no completion past a
// piece of reading, lines are handed over in parts, a line read for a watch that ended meanwhile
// reaches no later watch, and no member's reading ever refuses another member's send.

namespace {

std::string messageLine(const std::string& sender, const std::string& group, const std::string& text)
{
    Json::Value message = parseJson(messageText(text));
    message["message_sender"] = sender;
    message["message_conv_id"] = group;
    message["message_conv_type"] = 2;
    return hubFileLine("message", message);
}

// The values a reader makes of a compact JSON text without brackets or commas in its strings.
size_t valuesOf(const std::string& text)
{
    return 1 + size_t(std::count_if(text.begin(), text.end(), [](char c) { return c == ',' || c == '[' || c == '{'; }));
}

// A message line that takes a reader a few milliseconds to parse: 4096 values, each a number
// written with an exponent.
std::string slowLine(const std::string& sender, const std::string& group, const std::string& text)
{
    Json::Value message = parseJson(messageText(text));
    message["message_sender"] = sender;
    message["message_conv_id"] = group;
    message["message_conv_type"] = 2;
    std::string line = hubFileLine("message", message);
    // The comma and the bracket before the first number add two values, every other number one.
    std::string values = ",\"values\":[1.5e300";
    for (size_t count = valuesOf(line) + 2; count < 4096; ++count)
        values += ",1.5e300";
    // Before the closing braces of the message and of the line.
    return line.insert(line.size() - 3, values + "]");
}

// A message of bob's line at the message bound: 4096 values, about 60 KB.
std::string lineAtTheBound(const std::string& group, int seq)
{
    Json::Value message = parseJson(messageText(std::string(50000, 'x')));
    message["message_sender"] = "bob";
    message["message_conv_id"] = group;
    message["message_conv_type"] = 2;
    message["message_seq"] = seq;
    message["values"] = Json::Value(Json::arrayValue);
    const size_t without = valuesOf(hubFileLine("message", message));
    // The first zero adds no comma; every other one adds one value.
    for (size_t i = 0; i < 4096 - without + 1; ++i)
        message["values"].append(0);
    return hubFileLine("message", message);
}

void appendBytes(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// The unread count of the group's conversation in a conversation list.
int unreadOf(const std::string& list, const std::string& group)
{
    for (const Json::Value& conversation : parseJson(list))
        if (conversation["conv_id"] == group && conversation["conv_type"] == 2)
            return conversation["conv_unread_num"].asInt();
    return 0;
}

// TARN_TEST_USER, in a process of its own, joins TARN_TEST_GROUP ("joined: <code>"), waits for the
// teacher's "go", sends TARN_TEST_SENDS messages one right after the other, texts of 60 KB and
// messages at the bound in turn ("sent: <code>" each), and stays to hear what the others send:
// "heard: <count>" and "done" once it heard TARN_TEST_HEARD messages of others (or after 60 s).
int busyMemberRole()
{
    Notifications heard;
    heard.registerAll();
    const std::string user = std::getenv("TARN_TEST_USER");
    const std::string group = std::getenv("TARN_TEST_GROUP");
    const int sends = std::atoi(std::getenv("TARN_TEST_SENDS"));
    const size_t expected = size_t(std::atoi(std::getenv("TARN_TEST_HEARD")));
    if (TIMInit(1, "{}") != 0 || TIMLogin(user.c_str(), "sig", nullptr, nullptr) != 0)
        return 2;
    std::printf("joined: %d\n", joinTimed(group).code);
    std::fflush(stdout);
    bool go = false;
    size_t others = 0;
    const auto listen = [&] {
        for (const Json::Value& batch : heard.jsonOf("new")) {
            for (const Json::Value& message : batch) {
                if (message["message_sender"] == "teacher")
                    go = true;
                else if (message["message_conv_type"] == 2)
                    ++others;
            }
        }
    };
    if (!eventually([&] { return listen(), go; }, std::chrono::seconds(60)))
        return 3;
    // Texts of 60 KB and messages at the bound, one right after the other.
    const std::string atTheBound = [&] {
        Json::Value message = parseJson(messageText(user));
        Json::Value values(Json::arrayValue);
        for (size_t count = valuesOf(hubFileLine("message", message)) + 2; count < 4000; ++count)
            values.append(0);
        message["values"] = values;
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        return Json::writeString(compact, message);
    }();
    std::vector<Completions> sent(static_cast<size_t>(sends));
    for (int i = 0; i < sends; ++i) {
        const std::string text = i % 2 ? atTheBound : messageText(user + std::to_string(i) + std::string(60000, '.'));
        sent[size_t(i)].call([&](auto cb, auto u) { return TIMMsgSendNewMsg(group.c_str(), 2, text.c_str(), cb, u); });
    }
    for (Completions& done : sent) {
        eventually([&done] { return !done.all().empty(); }, std::chrono::seconds(60));
        std::printf("sent: %d\n", done.all().empty() ? -1 : done.all()[0].code);
    }
    std::fflush(stdout);
    eventually([&] { return listen(), others >= expected; }, std::chrono::seconds(60));
    std::printf("heard: %zu\ndone\n", others);
    std::fflush(stdout);
    return 0;
}

[[maybe_unused]] const bool busyMemberRegistered = registerChildRole("im.delivery.busyMember", busyMemberRole);

// A new T for each run of a test, kept to the end of the program: the service may still call one
// whose test failed, and a test repeated in the same program starts afresh.
template <typename T>
T& keptToTheEnd()
{
    static std::mutex mutex;
    static std::vector<std::unique_ptr<T>> kept;
    std::lock_guard<std::mutex> lock(mutex);
    kept.push_back(std::make_unique<T>());
    return *kept.back();
}

// Holds the delivery thread in the first group tip it is told, until let go.
struct TipGate {
    static void told(const char*, void* self)
    {
        auto* gate = static_cast<TipGate*>(self);
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait_for(lock, std::chrono::seconds(60), [gate] { return gate->open; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

// What the conversation list said when a send completed: asked for in the send's completion.
struct ListAtCompletion {
    static void sent(int code, const char*, const char*, void* self)
    {
        auto* probe = static_cast<ListAtCompletion*>(self);
        probe->sentCode = code;
        TIMConvGetConvList(&ListAtCompletion::listed, self);
    }
    static void listed(int, const char*, const char* json, void* self)
    {
        auto* probe = static_cast<ListAtCompletion*>(self);
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->list = json;
        probe->answered = true;
    }
    bool hasAnswer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
    }

    std::atomic<int> sentCode{-1};
    std::mutex mutex;
    bool answered = false;
    std::string list;
};

// Conversation lists asked for one after the other, as a probe of how what is read is handed over.
// The lists hold the login's one conversation; its count is taken from the text as written, since
// parsing each list (its last message at the bound) would cost more than asking for it.
struct ListProbe {
    static void listed(int, const char*, const char* json, void* self)
    {
        static const char kKey[] = "\"conv_unread_num\":";
        const char* count = std::strstr(json, kKey);
        auto* probe = static_cast<ListProbe*>(self);
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->counts.push_back(count ? std::atoi(count + sizeof kKey - 1) : 0);
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }

    std::mutex mutex;
    std::vector<int> counts;
};

} // namespace

using ImHubDeliveryTest = ImHubFolderTest;

TEST_F(ImHubDeliveryTest, ASendCompletesBeforeTheRestOfALongBacklogIsRead)
{
    loginAs("teacher");
    createGroup("1001");
    TipGate& gate = keptToTheEnd<TipGate>();
    ListAtCompletion& probe = keptToTheEnd<ListAtCompletion>();
    TIMSetGroupTipsEventCallback(&TipGate::told, &gate);
    // Another process's backlog: a join, 16 MiB of empty lines, and bob's text.
    appendBytes(groupFile("1001"), hubFileLine("tip", parseJson(R"({"group_tips_elem_tip_type":1,)"
                                                                R"("group_tips_elem_op_user":"carol"})")) +
                                       std::string(size_t(16) << 20, '\n') + messageLine("bob", "1001", "last"));
    // The application is told of the join while the backlog is still being read, and sends.
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_EQ(TIMMsgSendNewMsg("1001", 2, messageText("while the backlog is read").c_str(), &ListAtCompletion::sent,
                               &probe),
              0);
    gate.letGo();
    ASSERT_TRUE(eventually([&probe] { return probe.hasAnswer(); }, std::chrono::seconds(30)));
    EXPECT_EQ(probe.sentCode, 0);
    EXPECT_EQ(unreadOf(probe.list, "1001"), 0) << "bob's text at the end of the backlog was read before the send "
                                                  "completed";
    // The backlog is read to its end all the same.
    std::vector<std::string> texts;
    EXPECT_TRUE(eventually([&] {
        for (const std::string& text : textsFrom("bob"))
            texts.push_back(text);
        return !texts.empty();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(texts, std::vector<std::string>{"last"});
}

TEST_F(ImHubDeliveryTest, TheUnreadCountRisesInSmallStepsWhileMessagesAtTheBoundArrive)
{
    loginAs("teacher");
    createGroup("bound");
    std::string lines;
    for (int seq = 1; seq <= 128; ++seq)
        lines += lineAtTheBound("bound", seq);
    ASSERT_LE(lines.size() / 128, size_t(64) << 10);
    ListProbe& probe = keptToTheEnd<ListProbe>();
    std::atomic<bool> probing{true};
    std::thread prober([&probing, &probe] {
        while (probing) {
            TIMConvGetConvList(&ListProbe::listed, &probe);
            // Room for the reader to take the lock between two lists.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    appendBytes(groupFile("bound"), lines);
    EXPECT_TRUE(eventually([&probe] {
        const std::vector<int> seen = probe.seen();
        return !seen.empty() && seen.back() == 128;
    }, std::chrono::seconds(60)));
    probing = false;
    prober.join();
    ASSERT_EQ(tarnImDrain(10000), 0);
    const std::vector<int> seen = probe.seen();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    const std::set<int> counts(seen.begin(), seen.end());
    // Handed over a whole read at a time, the 128 would show in a handful of steps.
    EXPECT_GE(counts.size(), 32u) << "counts seen: " << counts.size();
}

TEST_F(ImHubDeliveryTest, AQuitAndAJoinAgainWhileAPollParsesHandTheNewWatchNothingOfTheOldRead)
{
    loginAs("bob");
    const std::string file = groupFile("busy");
    // A group another process made.
    {
        const int made = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(made, 0);
        ::close(made);
    }
    ASSERT_EQ(joinTimed("busy").code, 0);
    for (int round = 0; round < 100; ++round) {
        // alice, elsewhere, says a few things that take a reader a while to parse; while bob's
        // reader parses them, he quits, she says one more thing, and he joins again.
        for (int n = 0; n < 4; ++n)
            ASSERT_TRUE(WholeLines::append(file.c_str(), slowLine("alice", "busy", std::to_string(round * 4 + n))));
        Completions quit;
        Completions join;
        ASSERT_EQ(quit.call([](auto cb, auto u) { return TIMGroupQuit("busy", cb, u); }), 0);
        ASSERT_TRUE(WholeLines::append(file.c_str(), messageLine("alice", "busy", "while out " + std::to_string(round))));
        ASSERT_EQ(join.call([](auto cb, auto u) { return TIMGroupJoin("busy", nullptr, cb, u); }), 0);
        ASSERT_TRUE(eventually([&] { return quit.all().size() == 1 && join.all().size() == 1; },
                               std::chrono::seconds(30)));
        EXPECT_EQ(quit.all()[0].code, 0);
        EXPECT_EQ(join.all()[0].code, 0);
    }
    // What comes after the last join is heard.
    ASSERT_TRUE(WholeLines::append(file.c_str(), messageLine("alice", "busy", "after the last join")));
    std::vector<std::string> texts;
    EXPECT_TRUE(eventually([&] {
        for (const std::string& text : textsFrom("alice"))
            texts.push_back(text);
        return std::find(texts.begin(), texts.end(), "after the last join") != texts.end();
    }, std::chrono::seconds(30)));
    ASSERT_EQ(tarnImDrain(30000), 0);
    for (const std::string& text : textsFrom("alice"))
        texts.push_back(text);

    // Which of alice's messages came while bob was in the group, by the file's order.
    std::set<std::string> whileIn;
    bool in = false;
    std::istringstream fileLines(fileBytes(file));
    for (std::string text; std::getline(fileLines, text);) {
        const Json::Value line = parseJson(text);
        if (line.isMember("tip") && line["tip"]["group_tips_elem_op_user"] == "bob")
            in = line["tip"]["group_tips_elem_tip_type"] == 1;
        else if (line.isMember("message") && in)
            whileIn.insert(firstText(line["message"]));
    }
    std::set<std::string> once;
    for (const std::string& text : texts) {
        EXPECT_TRUE(whileIn.count(text)) << "message " << text << " was written while bob was not in the group";
        EXPECT_TRUE(once.insert(text).second) << "message " << text << " was heard twice";
    }
}

TEST_F(ImHubDeliveryTest, NoMembersReadingRefusesAMembersSendWhileFortySendAtOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Forty instrumented members at once are many times the load this pins, on any machine; the
    // other delivery tests run the same code under the sanitizers.
    GTEST_SKIP() << "forty members are too many under a sanitizer";
#endif
    loginAs("teacher");
    createGroup("crowd");
    constexpr int kMembers = 40;
    constexpr int kSends = 10;
    std::vector<std::unique_ptr<RunningChild>> members;
    for (int i = 0; i < kMembers; ++i) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", "im.delivery.busyMember");
        environment.insert("TARN_TEST_USER", QString("member-%1").arg(i));
        environment.insert("TARN_TEST_GROUP", "crowd");
        environment.insert("TARN_TEST_SENDS", QString::number(kSends));
        environment.insert("TARN_TEST_HEARD", QString::number((kMembers - 1) * kSends));
        environment.insert("TARN_IM_HUB", hub.path());
        environment.remove("TARN_SDK_JOURNAL");
        members.push_back(
            std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment));
    }
    for (auto& member : members)
        ASSERT_EQ(member->line("joined: ", 30000).value_or("none").toStdString(), "0");
    ASSERT_EQ(sendText("crowd", 2, "go").code, 0);
    for (int i = 0; i < kMembers; ++i) {
        SCOPED_TRACE("member-" + std::to_string(i));
        std::vector<std::string> codes;
        for (const QByteArray& line : members[size_t(i)]->linesUntil("done", 120000))
            if (line.startsWith("sent: "))
                codes.push_back(line.mid(6).toStdString());
        EXPECT_EQ(codes, std::vector<std::string>(kSends, "0"));
    }
}
