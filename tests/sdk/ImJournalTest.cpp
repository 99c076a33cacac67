#include "ImTestSupport.h"

#include "SdkJournal.h"
#include "WholeLines.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Eventually.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/SdkJournalReader.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Short of the writer's own wait for the lock (and well past a call's cut, or a call's and its
// completion's): a call that waited for its cut, not for the writer, answers within it, on a busy
// machine too.
constexpr auto kShortOfTheWriter = WholeLines::kLockWait - std::chrono::milliseconds(500);

// How long a request took from its call to its completion.
template <typename Request>
Clock::duration answeredWithin(Request request)
{
    const Clock::time_point start = Clock::now();
    Completions done;
    EXPECT_EQ(done.call(request), 0);
    EXPECT_TRUE(eventually([&done] { return !done.all().empty(); }, std::chrono::seconds(30)));
    return Clock::now() - start;
}

// Where a line of `name` stands in the journal's ImSDK lines: its call's, then its completion's.
std::pair<size_t, size_t> callAndCompletion(const std::vector<std::string>& names, const std::string& name)
{
    const auto call = std::find(names.begin(), names.end(), name);
    const auto completion = call == names.end() ? names.end() : std::find(call + 1, names.end(), name);
    return {size_t(call - names.begin()), size_t(completion - names.begin())};
}

// A journalled call that names itself in the journal: TIMSetConfig with {"mark":name}.
void mark(const std::string& name)
{
    EXPECT_EQ(TIMSetConfig(("{\"mark\":\"" + name + "\"}").c_str(), nullptr, nullptr), 0);
}

// A forked child of this process that makes kForkedCalls journalled calls of its own (TIMGetSDKVersion,
// which nothing else here calls) once let go, then ends.
class ForkedCaller {
public:
    static constexpr size_t kForkedCalls = 3;

    ForkedCaller()
    {
        EXPECT_EQ(::pipe2(go_, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go_[1]);
            char byte = 0;
            while (::read(go_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            for (size_t i = 0; i < kForkedCalls; ++i)
                TIMGetSDKVersion();
            ::_exit(0);
        }
        EXPECT_GT(pid_, 0);
        ::close(go_[0]);
    }
    ~ForkedCaller()
    {
        letGo();
        if (pid_ > 0 && !ended()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForkedCaller(const ForkedCaller&) = delete;
    ForkedCaller& operator=(const ForkedCaller&) = delete;

    void letGo()
    {
        if (go_[1] >= 0)
            ::close(go_[1]);
        go_[1] = -1;
    }
    // Whether it ended with 0, waited for (bounded).
    bool ended()
    {
        int status = -1;
        const bool reaped = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(30));
        if (reaped)
            pid_ = -1;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

} // namespace

class ImJournalTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        journalPath = dir.filePath("journal.jsonl").toStdString();
        ::setenv("TARN_SDK_JOURNAL", journalPath.c_str(), 1);
        ImServiceTest::SetUp();
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_SDK_JOURNAL");
    }

    // Another process holding the journal's lock (the exclusive one, or the shared one as a reader
    // does: several such holds overlap) once it holds it; ending it lets the lock go.
    enum class Hold { Exclusive, Shared };
    std::unique_ptr<RunningChild> holdJournal(Hold hold = Hold::Exclusive) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", "im.lockHolder");
        environment.insert("TARN_TEST_LOCK", hold == Hold::Shared ? "shared" : "exclusive");
        environment.insert("TARN_TEST_FILE", QFile::decodeName(journalPath.c_str()));
        environment.remove("TARN_SDK_JOURNAL");
        auto holder = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        EXPECT_TRUE(holder->line("held", 20000).has_value());
        return holder;
    }

    // The marks of the journal's mark() lines, in order.
    std::vector<std::string> marks() const
    {
        std::vector<std::string> names;
        for (const Json::Value& call : SdkJournalReader(journalPath).calls("ImSDK", "TIMSetConfig"))
            names.push_back(parseJson(call["args"]["config"].asString())["mark"].asString());
        return names;
    }

    QTemporaryDir dir;
    std::string journalPath;
};

TEST_F(ImJournalTest, EveryCallCompletionAndCallbackIsOneLineAndTheUserSigNeverAppears)
{
    const char* signature = "eJwtzM0KgkAUQOF3mbWF3jujNeAqWmRl2vQDbaRxxhiKNFL6I3r3RNue8-HP";
    Notifications heard;
    heard.registerAll();
    ASSERT_EQ(TIMInit(1400000001, "{\"sdk_config_log_file_path\":\"/tmp\"}"), 0);
    Completions done;
    ASSERT_EQ(done.call([signature](auto cb, auto u) { return TIMLogin("alice", signature, cb, u); }), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    ASSERT_EQ(done.call([](auto cb, auto u) { return TIMConvCreate("bob", 1, cb, u); }), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(TIMLogout(nullptr, nullptr), 0);
    EXPECT_EQ(TIMLogout(nullptr, nullptr), 9002);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);

    const SdkJournalReader journal(journalPath);
    EXPECT_EQ(journal.text().find(signature), std::string::npos);
    for (const Json::Value& line : journal.lines()) {
        ASSERT_TRUE(line.isObject());
        EXPECT_TRUE(line["t"].isIntegral());
        EXPECT_EQ(line["lib"], "ImSDK");
        EXPECT_TRUE(line["args"].isObject());
    }
    const std::vector<Json::Value> logins = journal.calls("ImSDK", "TIMLogin");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["args"]["userId"], "alice");
    EXPECT_EQ(logins[0]["args"]["userSig"]["length"].asUInt64(), std::strlen(signature));
    EXPECT_EQ(logins[0]["ret"], 0);
    const std::vector<std::string> order = {
        "TIMInit",       "TIMLogin",         "TIMLogin",  "TIMConvCreate", "TIMConvCreate",
        "TIMConvEventCallback", "TIMLogout", "TIMLogout",
    };
    std::vector<std::string> names = journal.names("ImSDK");
    names.erase(names.begin(), names.begin() + 7); // the seven registrations
    EXPECT_EQ(names, order);
    const std::vector<Json::Value> created = journal.callbacks("ImSDK", "TIMConvCreate");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["args"]["code"], 0);
    EXPECT_EQ(parseJson(created[0]["args"]["json"].asString())["conv_id"], "bob");
    const std::vector<Json::Value> convCreate = journal.calls("ImSDK", "TIMConvCreate");
    EXPECT_EQ(convCreate[0]["args"]["convId"], "bob");
    EXPECT_EQ(convCreate[0]["args"]["convType"], 1);
    EXPECT_EQ(journal.calls("ImSDK", "TIMLogout")[1]["ret"], 9002);
}

TEST_F(ImJournalTest, ALineThatCannotGoInWholeIsLeftOutAndTheNextIsWhole)
{
    ASSERT_EQ(TIMInit(1400000001, "{}"), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    const std::string before = SdkJournalReader(journalPath).text();
    {
        // 20 bytes past the journal's end: the next line is cut short there.
        FileSizeLimit limit(before.size() + 20);
        EXPECT_EQ(TIMLogin("alice", "sig", nullptr, nullptr), 0);
        EXPECT_EQ(tarnImDrain(kDrainMs), 0);
    }
    EXPECT_EQ(SdkJournalReader(journalPath).text(), before);
    EXPECT_EQ(TIMLogout(nullptr, nullptr), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    for (const Json::Value& line : SdkJournalReader(journalPath).lines())
        EXPECT_TRUE(line.isObject());
    EXPECT_EQ(SdkJournalReader(journalPath).calls("ImSDK", "TIMLogout").size(), 1u);
}

TEST_F(ImJournalTest, AJournalAnotherProcessHoldsHoldsUpNoCallAndItsLinesGoInInOrderOnceLetGo)
{
    ASSERT_EQ(TIMInit(1400000001, "{}"), 0);
    auto holder = holdJournal();
    const std::string before = SdkJournalReader(journalPath).text();

    const auto prompt = kShortOfTheWriter;
    EXPECT_LT(answeredWithin([](auto cb, auto u) { return TIMLogin("alice", "sig", cb, u); }), prompt);
    Clock::duration sent{}, listed{};
    std::thread sending([&sent] {
        sent = answeredWithin([](auto cb, auto u) {
            return TIMMsgSendNewMsg("bob", 1, messageText("held").c_str(), cb, u);
        });
    });
    std::thread listing([&listed] {
        listed = answeredWithin([](auto cb, auto u) { return TIMConvGetConvList(cb, u); });
    });
    sending.join();
    listing.join();
    EXPECT_LT(sent, prompt);
    EXPECT_LT(listed, prompt);
    EXPECT_EQ(SdkJournalReader(journalPath).text(), before);

    holder.reset();
    const std::vector<std::string> held = {"TIMLogin", "TIMMsgSendNewMsg", "TIMConvGetConvList"};
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> names = SdkJournalReader(journalPath).names("ImSDK");
        return std::all_of(held.begin(), held.end(),
                           [&names](const std::string& name) { return std::count(names.begin(), names.end(), name) == 2; });
    }));
    const std::vector<std::string> names = SdkJournalReader(journalPath).names("ImSDK");
    for (const std::string& name : held) {
        SCOPED_TRACE(name);
        const auto at = callAndCompletion(names, name);
        EXPECT_LT(at.first, at.second);
        EXPECT_LT(at.second, names.size());
    }
    EXPECT_EQ(SdkJournalReader(journalPath).calls("ImSDK", "TIMLogin").at(0)["ret"], 0);
    // The login's completion came before the later calls.
    EXPECT_LT(callAndCompletion(names, "TIMLogin").second, callAndCompletion(names, "TIMMsgSendNewMsg").first);
}

TEST_F(ImJournalTest, AJournalThatIsAHardLinkIsNotWrittenThrough)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string outside = QFile::encodeName(elsewhere.filePath("rcfile")).toStdString();
    writeBytes(outside, "kept\n");
    ASSERT_EQ(::link(outside.c_str(), journalPath.c_str()), 0);
    ASSERT_EQ(TIMInit(1400000001, "{}"), 0);
    Completions done;
    ASSERT_EQ(done.call([](auto cb, auto u) { return TIMLogin("alice", "sig", cb, u); }), 0);
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(done.all().size(), 1u);
    EXPECT_EQ(fileBytes(outside), "kept\n");
}

TEST_F(ImJournalTest, WhileAnotherProcessHoldsTheJournalPastTheBoundNoCallWaitsLongerThanItsOwnCut)
{
    mark("before");
    auto holder = holdJournal();
    // Held past the writer's bound, so that queued lines are left out one after another while the
    // calls go on.
    const Clock::time_point end = Clock::now() + 2 * WholeLines::kLockWait;
    std::vector<Clock::duration> longest(8);
    std::vector<std::thread> callers;
    for (Clock::duration& own : longest)
        callers.emplace_back([&own, end] {
            for (int n = 0; Clock::now() < end; ++n) {
                const Clock::time_point start = Clock::now();
                mark(std::to_string(n));
                own = std::max(own, Clock::now() - start);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    holder.reset();
    // Generous for a busy machine; a cut that moves with the lines settled meanwhile lasts until the
    // writer gives the line up.
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(ms(*std::max_element(longest.begin(), longest.end())), ms(kShortOfTheWriter));
}

TEST_F(ImJournalTest, ALineHeldUpPastTheBoundIsLeftOutThoughTheHoldsChangeAndTheLinesAfterItGoInOnceLetGo)
{
    mark("before");
    auto first = holdJournal(Hold::Shared);
    mark("first");
    // Another hold takes over before the first ends: the file stays held throughout.
    auto second = holdJournal(Hold::Shared);
    first.reset();
    const Clock::time_point queued = Clock::now();
    mark("held up");
    std::this_thread::sleep_until(queued + WholeLines::kLockWait);
    mark("in time");
    std::this_thread::sleep_until(queued + WholeLines::kLockWait + std::chrono::seconds(1));
    second.reset();
    mark("after");
    EXPECT_TRUE(eventually([this] { return marks().size() >= 3; }));
    EXPECT_EQ(marks(), (std::vector<std::string>{"before", "in time", "after"}));
}

// A call made while another process holds the journal for less than the cut returns with its line
// in, or (on a machine too busy to end the hold in time) no sooner than the cut.
TEST_F(ImJournalTest, UnderAShortHoldACallWaitsForItsLine)
{
    QTemporaryDir hub;
    ASSERT_TRUE(hub.isValid());
    const auto marked = [] { mark("under the hold"); };
    const auto sent = [] { EXPECT_EQ(TIMMsgSendNewMsg("bob", 1, messageText("held").c_str(), nullptr, nullptr), 0); };
    const struct {
        const char* name;
        bool firstHold; // a hold that ended before, after cutting a call short
        bool hubRequest;
        std::function<void()> call;
        const char* fn;
    } cases[] = {
        {"a lone call", false, false, marked, "TIMSetConfig"},
        {"a call after a first hold ended", true, false, marked, "TIMSetConfig"},
        {"a hub request", false, true, sent, "TIMMsgSendNewMsg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hubRequest) {
            ::setenv("TARN_IM_HUB", QFile::encodeName(hub.path()).constData(), 1);
            loginAs("alice");
            ::unsetenv("TARN_IM_HUB");
        }
        mark("before");
        if (c.firstHold) {
            auto first = holdJournal();
            mark("first");
            first.reset();
            EXPECT_TRUE(eventually([this] { return marks().back() == "first"; }));
        }
        const size_t before = SdkJournalReader(journalPath).calls("ImSDK", c.fn).size();
        auto holder = holdJournal();
        Clock::duration took{};
        bool lineIn = false;
        std::thread caller([&] {
            const Clock::time_point start = Clock::now();
            c.call();
            took = Clock::now() - start;
            lineIn = SdkJournalReader(journalPath).calls("ImSDK", c.fn).size() > before;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder.reset();
        caller.join();
        EXPECT_TRUE(lineIn || took >= SdkJournal::kCallerWait)
            << "returned without its line after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms";
    }
}

// A child forked by a process that journals has none of its parent's threads: it journals through a
// writer of its own, and keeps no descriptor of its parent's, so no lock its parent's writer takes.
TEST_F(ImJournalTest, AForkedChildJournalsItsOwnCallsAndItsParentGoesOnJournalling)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer ends a child of a multi-threaded fork that starts a thread";
#endif
    for (const bool forkedWhileTheWriterWaits : {false, true}) {
        SCOPED_TRACE(forkedWhileTheWriterWaits ? "forked while the writer waited for a hold" : "forked at rest");
        const std::string prefix = forkedWhileTheWriterWaits ? "held " : "rest ";
        mark(prefix + "before");
        std::unique_ptr<RunningChild> holder;
        if (forkedWhileTheWriterWaits) {
            holder = holdJournal();
            // Returns at its cut; the writer goes on waiting, the journal open.
            mark(prefix + "held");
        }
        const size_t before = SdkJournalReader(journalPath).calls("ImSDK", "TIMGetSDKVersion").size();
        ForkedCaller child;
        if (holder) {
            holder.reset();
            EXPECT_TRUE(eventually([&] { return marks().back() == prefix + "held"; }, std::chrono::seconds(20)));
        }
        child.letGo();
        EXPECT_TRUE(child.ended());
        EXPECT_TRUE(eventually(
            [&] {
                return SdkJournalReader(journalPath).calls("ImSDK", "TIMGetSDKVersion").size() ==
                       before + ForkedCaller::kForkedCalls;
            },
            std::chrono::seconds(20)));
        mark(prefix + "after");
        EXPECT_TRUE(eventually([&] { return marks().back() == prefix + "after"; }, std::chrono::seconds(20)));
    }
}
