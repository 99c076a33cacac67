#include "ImHubFixture.h"
#include "ImHubLines.h"
#include "ImTestSupport.h"
#include "ImTimedCalls.h"

#include "WholeLines.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Eventually.h"

#include <QFile>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

// A member of a group that has not read the group's dismissal yet (busy in its application, or
// stopped) and speaks in it afterwards: the group created again under the same id is another
// group, whose members never had it among them.

namespace {

std::atomic<bool> busy{false};

// bob, in a process of his own, joins TARN_TEST_GROUP ("joined: <code>"); a group text "hold-on"
// keeps his application busy TARN_TEST_SLOW_MS. Once TARN_TEST_GO exists he sends "stale" (or,
// with TARN_TEST_QUIT, quits) in the group ("sent: <code>"), then "done" once he is idle.
int laggingMemberRole()
{
    const char* slow = std::getenv("TARN_TEST_SLOW_MS");
    static int slowMs = slow ? std::atoi(slow) : 0;
    TIMAddRecvNewMsgCallback(
        [](const char* json, void*) {
            const Json::Value batch = parseJson(json);
            for (const Json::Value& message : batch) {
                if (message["message_conv_type"] == 2 && firstText(message) == "hold-on") {
                    std::printf("busy\n");
                    std::fflush(stdout);
                    busy = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
                    busy = false;
                }
            }
        },
        nullptr);
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    std::printf("joined: %d\n", joinTimed(group).code);
    std::fflush(stdout);
    const std::string go = std::getenv("TARN_TEST_GO");
    if (!eventually([&] { return ::access(go.c_str(), F_OK) == 0; }, std::chrono::seconds(60)))
        return 3;
    int sent;
    if (std::getenv("TARN_TEST_QUIT"))
        sent = TIMGroupQuit(group.c_str(), nullptr, nullptr);
    else
        sent = TIMMsgSendNewMsg(group.c_str(), 2, messageText("stale").c_str(), nullptr, nullptr);
    std::printf("sent: %d\n", sent);
    std::fflush(stdout);
    if (tarnImDrain(60000) != 0)
        return 4;
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

[[maybe_unused]] const bool laggingMemberRegistered = registerChildRole("im.lagging.member", laggingMemberRole);

} // namespace

class ImHubLaggingMemberTest : public ImHubFolderTest {
protected:
    void SetUp() override
    {
        ImHubFolderTest::SetUp();
        loginAs("teacher");
        go = QFile::encodeName(hub.filePath("go")).toStdString();
    }

    std::unique_ptr<RunningChild> laggingBob(const std::string& group, int slowMs, bool quit = false,
                                            const char* joins = "0") const
    {
        QProcessEnvironment environment = memberEnvironment("im.lagging.member", "bob", group);
        environment.insert("TARN_TEST_SLOW_MS", QString::number(slowMs));
        environment.insert("TARN_TEST_GO", QString::fromStdString(go));
        if (quit)
            environment.insert("TARN_TEST_QUIT", "1");
        auto child = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        EXPECT_EQ(child->line("joined: ", 20000).value_or("none").toStdString(), joins);
        return child;
    }

    void deleteAndCreateAgain(const std::string& group)
    {
        EXPECT_EQ(timed([&](auto cb, auto u) { return TIMGroupDelete(group.c_str(), cb, u); }).code, 0);
        EXPECT_EQ(createGroupTimed(group).code, 0);
    }

    std::string go;
};

// bob is busy in his application over "hold-on" while the teacher deletes the group and creates
// it again; bob, not having read the dismissal, then speaks in it.
TEST_F(ImHubLaggingMemberTest, ABusyMemberOfTheGroupDismissedIsNotHeardInTheGroupMadeAgain)
{
    createGroup("2001");
    const std::unique_ptr<RunningChild> bob = laggingBob("2001", 8000);
    EXPECT_EQ(sendText("2001", 2, "hold-on").code, 0);
    ASSERT_TRUE(bob->line("busy", 20000).has_value());
    deleteAndCreateAgain("2001");
    std::ofstream(go) << "go";
    ASSERT_EQ(bob->line("sent: ", 20000).value_or("none").toStdString(), "0");
    // bob's line is in the file once he said so: read to the end.
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(textsFrom("bob"), std::vector<std::string>{});
    EXPECT_TRUE(bob->line("done", 60000).has_value());
}

// The same with bob stopped across the deletion and the creation, and let go as the teacher
// tells him to speak.
TEST_F(ImHubLaggingMemberTest, AStoppedMemberOfTheGroupDismissedIsNotHeardInTheGroupMadeAgain)
{
    createGroup("2002");
    const std::unique_ptr<RunningChild> bob = laggingBob("2002", 0);
    ASSERT_EQ(::kill(pid_t(bob->pid()), SIGSTOP), 0);
    deleteAndCreateAgain("2002");
    std::ofstream(go) << "go";
    ASSERT_EQ(::kill(pid_t(bob->pid()), SIGCONT), 0);
    const std::string sent = bob->line("sent: ", 20000).value_or("none").toStdString();
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_EQ(textsFrom("bob"), std::vector<std::string>{}) << "bob's send answered " << sent;
    EXPECT_TRUE(bob->line("done", 60000).has_value());
}

// A busy member's quit of the group dismissed is no quit of the group made again, where he never was.
TEST_F(ImHubLaggingMemberTest, ABusyMemberQuittingTheGroupDismissedIsNoTipOfTheGroupMadeAgain)
{
    createGroup("2003");
    const std::unique_ptr<RunningChild> bob = laggingBob("2003", 8000, true);
    EXPECT_EQ(sendText("2003", 2, "hold-on").code, 0);
    ASSERT_TRUE(bob->line("busy", 20000).has_value());
    deleteAndCreateAgain("2003");
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    heard.take();
    std::ofstream(go) << "go";
    ASSERT_EQ(bob->line("sent: ", 20000).value_or("none").toStdString(), "0");
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    for (const std::string& note : heard.take())
        EXPECT_EQ(note.rfind("tips|", 0), std::string::npos) << note;
    EXPECT_TRUE(bob->line("done", 60000).has_value());
}

namespace {

// carol, in a process of her own, joins TARN_TEST_GROUP and sends texts near the message bound in
// it without end, saying "sending" once the first is in.
int floodingMemberRole()
{
    if (TIMInit(1, "{}") != 0 || TIMLogin("carol", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    if (joinTimed(group).code != 0)
        return 3;
    const std::string text = messageText(std::string(60000, 'x'));
    for (int i = 0;; ++i) {
        TIMMsgSendNewMsg(group.c_str(), 2, text.c_str(), nullptr, nullptr);
        if (i == 0) {
            std::printf("sending\n");
            std::fflush(stdout);
        }
    }
}

[[maybe_unused]] const bool floodingMemberRegistered = registerChildRole("im.lagging.flooder", floodingMemberRole);

} // namespace

// A member killed while it sends long texts: the owner still speaks in the group and deletes it,
// a join then finds it dismissed, and made again it can be joined.
TEST_F(ImHubLaggingMemberTest, AMemberKilledWhileSendingLeavesTheGroupToBeDismissedAndMadeAgain)
{
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        const std::string group = "torn-" + std::to_string(round);
        createGroup(group);
        {
            RunningChild carol(QFile::symLinkTarget("/proc/self/exe"), QStringList{},
                               memberEnvironment("im.lagging.flooder", "carol", group));
            ASSERT_TRUE(carol.line("sending", 20000).has_value());
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 7 % 50));
            ASSERT_EQ(::kill(pid_t(carol.pid()), SIGKILL), 0);
            carol.waitForEnd(10000);
        }
        EXPECT_EQ(sendText(group, 2, "after").code, 0);
        EXPECT_EQ(timed([&](auto cb, auto u) { return TIMGroupDelete(group.c_str(), cb, u); }).code, 0);
        // A fresh process's join sees the dismissal.
        laggingBob(group, 0, false, "10010");
        EXPECT_EQ(createGroupTimed(group).code, 0);
        laggingBob(group, 0, false, "0");
    }
}
