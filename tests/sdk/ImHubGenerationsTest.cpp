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

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// A group deleted and created again under the same id: whoever was in it hears all of it up to its
// dismissal, however slowly it reads, and nothing of the group created again unless it joins that
// one; the file is never cut, and a join takes the group as its last creation left it.

namespace {

// What a member elsewhere hears, printed as it is told: "got: <text>" for a group text of the
// teacher's, "reported" for the group's dismissal. It ends once the teacher tells it "end" one to
// one and every line already written is heard.
struct Listener {
    explicit Listener(int slowMs) : slowMs(slowMs)
    {
        TIMAddRecvNewMsgCallback(
            [](const char* json, void* self) { static_cast<Listener*>(self)->heard(parseJson(json)); }, this);
    }

    void heard(const Json::Value& batch)
    {
        for (const Json::Value& message : batch) {
            if (message["message_conv_type"] == 3) {
                std::printf("reported\n");
            } else if (message["message_conv_type"] == 1 && firstText(message) == "end") {
                std::lock_guard<std::mutex> lock(mutex);
                ended = true;
                endedChanged.notify_all();
            } else {
                std::printf("got: %s\n", firstText(message).c_str());
            }
        }
        std::fflush(stdout);
        // An application that takes its time over what it is told.
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    }

    bool waitForEnd()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return endedChanged.wait_for(lock, std::chrono::seconds(60), [this] { return ended; });
    }

    const int slowMs;
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
};

// bob, in a process of his own, joins TARN_TEST_GROUP ("joined: <code>") and says what he hears,
// taking TARN_TEST_SLOW_MS over each notification, until the teacher's "end"; then "done".
int listeningMemberRole()
{
    const char* slow = std::getenv("TARN_TEST_SLOW_MS");
    Listener listener(slow ? std::atoi(slow) : 0);
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    std::printf("joined: %d\n", joinTimed(std::getenv("TARN_TEST_GROUP")).code);
    std::fflush(stdout);
    if (!listener.waitForEnd())
        return 3;
    // What was written before the end, heard to the last line.
    if (tarnImDrain(30000) != 0)
        return 4;
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

[[maybe_unused]] const bool listeningMemberRegistered =
    registerChildRole("im.generations.listener", listeningMemberRole);

// bob, in a process of his own, joins TARN_TEST_GROUP and says "before" in it; once he hears of its
// dismissal and the teacher's "end" one to one, he joins the group made again ("rejoined: <code>"),
// says "after" in it and waits for the teacher's "welcome" ("got: welcome").
int rejoiningMemberRole()
{
    Notifications heard;
    heard.registerAll();
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    std::printf("joined: %d\n", joinTimed(group).code);
    std::printf("said: %d\n", sendText(group, 2, "before").code);
    std::fflush(stdout);
    bool reported = false;
    bool ended = false;
    std::vector<std::string> texts;
    const auto listen = [&] {
        for (const Json::Value& batch : heard.jsonOf("new")) {
            for (const Json::Value& message : batch) {
                reported = reported || message["message_conv_type"] == 3;
                ended = ended || (message["message_conv_type"] == 1 && firstText(message) == "end");
                if (message["message_conv_type"] == 2)
                    texts.push_back(firstText(message));
            }
        }
        return reported && ended;
    };
    if (!eventually(listen, std::chrono::seconds(30)))
        return 3;
    std::printf("rejoined: %d\n", joinTimed(group).code);
    std::printf("said: %d\n", sendText(group, 2, "after").code);
    std::fflush(stdout);
    if (!eventually([&] { return listen(), std::find(texts.begin(), texts.end(), "welcome") != texts.end(); },
                    std::chrono::seconds(30)))
        return 4;
    for (const std::string& text : texts)
        std::printf("got: %s\n", text.c_str());
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

[[maybe_unused]] const bool rejoiningMemberRegistered =
    registerChildRole("im.generations.rejoining", rejoiningMemberRole);

// The teacher's creation of a group over its dismissed file, as its process writes it.
std::string creationLine(const std::string& group)
{
    Json::Value creation(Json::objectValue);
    creation["group_id"] = group;
    creation["group_owner"] = "teacher";
    return hubFileLine("creation", creation);
}

std::string tipLine(const std::string& user)
{
    Json::Value tip(Json::objectValue);
    tip["group_tips_elem_tip_type"] = 1;
    tip["group_tips_elem_op_user"] = user;
    return hubFileLine("tip", tip);
}

} // namespace

class ImHubGenerationsTest : public ImHubFolderTest {
protected:
    void SetUp() override
    {
        ImHubFolderTest::SetUp();
        loginAs("teacher");
    }

    std::unique_ptr<RunningChild> bob(const char* role, const std::string& group, int slowMs = 0) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_TEST_GROUP", QString::fromStdString(group));
        environment.insert("TARN_TEST_SLOW_MS", QString::number(slowMs));
        environment.insert("TARN_IM_HUB", hub.path());
        environment.remove("TARN_SDK_JOURNAL");
        auto child = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        EXPECT_EQ(child->line("joined: ", 20000).value_or("none").toStdString(), "0");
        return child;
    }

    // The last words in the group, its deletion, its creation again under the same id and a first
    // text in the new one, one right after the other; then "end" to bob.
    void endAndStartAgain(const std::string& group)
    {
        EXPECT_EQ(sendText(group, 2, "last-words").code, 0);
        EXPECT_EQ(timed([&](auto cb, auto u) { return TIMGroupDelete(group.c_str(), cb, u); }).code, 0);
        EXPECT_EQ(createGroupTimed(group).code, 0);
        EXPECT_EQ(sendText(group, 2, "new-class").code, 0);
        EXPECT_EQ(sendText("bob", 1, "end").code, 0);
    }

    // What bob said he heard, up to his "done".
    static std::vector<std::string> heardBy(RunningChild& bob)
    {
        std::vector<std::string> said;
        for (const QByteArray& line : bob.linesUntil("done", 60000))
            if (line.startsWith("got: ") || line == "reported" || line == "done")
                said.push_back(line.toStdString());
        return said;
    }

    std::vector<std::string> textsOfBob() { return textsFrom("bob"); }
};

TEST_F(ImHubGenerationsTest, ASlowMemberHearsAllOfTheGroupToItsDismissalAndNothingOfTheOneMadeAgain)
{
    createGroup("1001");
    const std::unique_ptr<RunningChild> slowBob = bob("im.generations.listener", "1001", 1000);
    EXPECT_EQ(sendText("1001", 2, "hello").code, 0);
    // bob is in his application, over "hello", while the teacher goes on without a gap.
    ASSERT_EQ(slowBob->line("got: ", 20000).value_or("none").toStdString(), "hello");
    endAndStartAgain("1001");
    EXPECT_EQ(heardBy(*slowBob), (std::vector<std::string>{"got: hello", "got: last-words", "reported", "done"}));
    EXPECT_TRUE(slowBob->waitForEnd());
}

TEST_F(ImHubGenerationsTest, AMemberStoppedAcrossADeletionAndACreationReadsOnToTheDismissal)
{
    createGroup("1001");
    const std::unique_ptr<RunningChild> stoppedBob = bob("im.generations.listener", "1001");
    ASSERT_EQ(::kill(pid_t(stoppedBob->pid()), SIGSTOP), 0);
    EXPECT_EQ(sendText("1001", 2, "hello").code, 0);
    endAndStartAgain("1001");
    ASSERT_EQ(::kill(pid_t(stoppedBob->pid()), SIGCONT), 0);
    EXPECT_EQ(heardBy(*stoppedBob), (std::vector<std::string>{"got: hello", "got: last-words", "reported", "done"}));
    EXPECT_TRUE(stoppedBob->waitForEnd());
}

TEST_F(ImHubGenerationsTest, TheMembersOfTheGroupMadeAgainHearEachOtherAndNothingOfTheOneBefore)
{
    createGroup("1001");
    const std::unique_ptr<RunningChild> rejoining = bob("im.generations.rejoining", "1001");
    ASSERT_EQ(rejoining->line("said: ", 20000).value_or("none").toStdString(), "0");
    std::vector<std::string> texts;
    const auto heardFromBob = [&](size_t count) {
        return eventually(
            [&] {
                for (const std::string& text : textsOfBob())
                    texts.push_back(text);
                return texts.size() >= count;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(heardFromBob(1));
    EXPECT_EQ(timed([](auto cb, auto u) { return TIMGroupDelete("1001", cb, u); }).code, 0);
    EXPECT_EQ(createGroupTimed("1001").code, 0);
    EXPECT_EQ(sendText("bob", 1, "end").code, 0);
    ASSERT_EQ(rejoining->line("rejoined: ", 20000).value_or("none").toStdString(), "0");
    ASSERT_TRUE(heardFromBob(2));
    EXPECT_EQ(sendText("1001", 2, "welcome").code, 0);
    EXPECT_TRUE(rejoining->line("got: welcome", 30000).has_value());
    EXPECT_TRUE(rejoining->waitForEnd(30000));
    // Read to the end: the teacher heard bob once in each group.
    ASSERT_EQ(tarnImDrain(5000), 0);
    for (const std::string& text : textsOfBob())
        texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "after"}));
}

TEST_F(ImHubGenerationsTest, ACreationAgainKeepsEveryByteOfTheFileBeforeIt)
{
    createGroup("kept");
    EXPECT_EQ(sendText("kept", 2, "first").code, 0);
    EXPECT_EQ(timed([](auto cb, auto u) { return TIMGroupDelete("kept", cb, u); }).code, 0);
    const std::string before = fileBytes(groupFile("kept"));
    EXPECT_EQ(createGroupTimed("kept").code, 0);
    EXPECT_EQ(sendText("kept", 2, "second").code, 0);
    const std::string after = fileBytes(groupFile("kept"));
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
}

TEST_F(ImHubGenerationsTest, AJoinTakesTheGroupAsItsLastCreationLeftIt)
{
    const auto escapedCreation = [](const std::string& group) {
        std::string line = creationLine(group);
        line.replace(line.find("\"creation\""), 10, "\"\\u0063reation\"");
        return line;
    };
    const auto dressedAsCreation = [](const std::string& group) {
        Json::Value message = parseJson(messageText("made again"));
        message["message_conv_id"] = group;
        message["message_conv_type"] = 2;
        message["message_sender"] = "bob";
        message["creation"]["group_id"] = group;
        return hubFileLine("message", message);
    };
    const auto long4 = [] {
        std::string tips;
        while (tips.size() < (size_t(4) << 20))
            tips += tipLine("student");
        return tips;
    };
    struct Row {
        const char* name;
        std::function<std::string(const std::string& group)> lines;
        int join;
    };
    const Row rows[] = {
        {"dismissed", [](const std::string& g) { return tipLine("bob") + dismissalLine(g); }, 10010},
        {"made again",
         [](const std::string& g) { return tipLine("bob") + dismissalLine(g) + creationLine(g) + tipLine("carol"); },
         0},
        {"made again and dismissed",
         [](const std::string& g) { return dismissalLine(g) + creationLine(g) + dismissalLine(g); }, 10010},
        {"another group made", [](const std::string& g) { return dismissalLine(g) + creationLine(g + "-other"); },
         10010},
        {"made again by a message's words",
         [&](const std::string& g) { return dismissalLine(g) + dressedAsCreation(g); }, 10010},
        {"made again, its key escaped", [&](const std::string& g) { return dismissalLine(g) + escapedCreation(g); },
         0},
        {"made again as an older hub did: started over", [](const std::string&) { return tipLine("carol"); }, 0},
        {"made again within a long file",
         [&](const std::string& g) {
             const std::string tips = long4();
             return tips + dismissalLine(g) + tips + creationLine(g) + tips;
         },
         0},
    };
    int room = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string group = "room-" + std::to_string(++room);
        const std::string file = groupFile(group);
        std::ofstream(file, std::ios::binary) << row.lines(group);
        EXPECT_EQ(joinTimed(group).code, row.join);
        ::unlink(file.c_str());
    }
}

TEST_F(ImHubGenerationsTest, ACreationWrittenWhileAJoinWaitsForTheFileIsTakenIntoAccount)
{
    const std::string file = groupFile("waited");
    std::string tips;
    while (tips.size() < (size_t(8) << 20))
        tips += tipLine("student");
    std::ofstream(file, std::ios::binary) << tips << dismissalLine("waited");
    // Held as another member's writer holds it, while the join looks through the file.
    const int held = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Timed joined;
    std::thread joining([&] { joined = joinTimed("waited"); });
    // Written once the join has looked, most likely; it must be seen whenever it comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string line = creationLine("waited");
    EXPECT_EQ(::write(held, line.data(), line.size()), ssize_t(line.size()));
    ::close(held);
    joining.join();
    EXPECT_EQ(joined.code, 0);
}
