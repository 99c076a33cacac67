#include "ImHubFixture.h"
#include "ImHubLines.h"
#include "ImTimedCalls.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/FileBytes.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// Joining and creating a group whose file another process made and wrote to: a long file holds
// up no other member's send while a joiner looks for the group's dismissal, the dismissal is found
// wherever it is, a joiner hears only what comes after its join, and a living group's file is
// never started over.

namespace {

constexpr int64_t kMegabyte = int64_t(1) << 20;

// A member's join, as the service writes it to a group's file.
std::string tipLine(const std::string& user)
{
    Json::Value tip(Json::objectValue);
    tip["group_tips_elem_tip_type"] = 1;
    tip["group_tips_elem_op_user"] = user;
    return hubFileLine("tip", tip);
}

// Appends tip lines of many members to the file at `path` until it holds at least `bytes` more.
void appendTips(const std::string& path, int64_t bytes)
{
    std::string piece;
    for (int i = 0; piece.size() < size_t(kMegabyte); ++i)
        piece += tipLine("student-" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    for (int64_t written = 0; written < bytes; written += int64_t(piece.size()))
        ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
    ::close(fd);
}

// TARN_TEST_USER, in a process of its own, says "joining", joins TARN_TEST_GROUP and prints the
// join's code: "join: <code>".
int joinerRole()
{
    if (TIMInit(1, "{}") != 0 || TIMLogin(std::getenv("TARN_TEST_USER"), "sig", nullptr, nullptr) != 0 ||
        tarnImDrain(kDrainMs) != 0)
        return 2;
    std::printf("joining\n");
    std::fflush(stdout);
    std::printf("join: %d\n", joinTimed(std::getenv("TARN_TEST_GROUP")).code);
    std::fflush(stdout);
    return 0;
}

[[maybe_unused]] const bool joinerRegistered = registerChildRole("im.joiner", joinerRole);

// bob, in a process of his own, makes TARN_TEST_GROUP and says two things in it, the second the
// word a dismissal is written with: "made: <code> <code> <code>".
int groupMakerRole()
{
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    const int made = createGroupTimed(group).code;
    const int first = sendText(group, 2, "before").code;
    const int second = sendText(group, 2, "report").code;
    std::printf("made: %d %d %d\n", made, first, second);
    return tarnImDrain(kDrainMs) == 0 ? 0 : 3;
}

[[maybe_unused]] const bool groupMakerRegistered = registerChildRole("im.groupMaker", groupMakerRole);

} // namespace

class ImHubJoinTest : public ImHubServiceTest {
protected:
    void SetUp() override
    {
        ImHubServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        heard.registerAll();
        loginAs("teacher");
    }

    QProcessEnvironment roleEnvironment(const char* role, const std::string& group) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_TEST_GROUP", QString::fromStdString(group));
        environment.insert("TARN_IM_HUB", hub.path());
        environment.remove("TARN_SDK_JOURNAL");
        return environment;
    }

    // The teacher's group, grown by `bytes` of other members' joins while the teacher was away (so
    // that the teacher's own process never reads them).
    void longClass(const std::string& group, int64_t bytes)
    {
        createGroup(group);
        ASSERT_EQ(TIMLogout(nullptr, nullptr), 0);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
        appendTips(groupFile(group), bytes);
        ASSERT_EQ(TIMLogin("teacher", "sig", nullptr, nullptr), 0);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    }

    // carol, in a process of her own, joining the group; once she says she is joining.
    std::unique_ptr<RunningChild> carolJoining(const std::string& group) const
    {
        QProcessEnvironment environment = roleEnvironment("im.joiner", group);
        environment.insert("TARN_TEST_USER", "carol");
        auto carol = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        EXPECT_TRUE(carol->line("joining", 20000).has_value());
        return carol;
    }

    // bob's group, made and written to by his own process.
    void madeByBob(const std::string& group) const
    {
        const ChildResult bob = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000,
                                         roleEnvironment("im.groupMaker", group));
        ASSERT_TRUE(bob.finished);
        ASSERT_EQ(findLine(bob.standardOutput, "made: ").value_or("none").toStdString(), "0 0 0");
    }

    Notifications heard;
};

TEST_F(ImHubJoinTest, AJoinOverTwoHundredMegabytesHoldsUpNoSendOfTheTeacher)
{
    longClass("1001", 200 * kMegabyte);
    const std::unique_ptr<RunningChild> carol = carolJoining("1001");
    // As the teacher would, half a second into carol's join.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Timed sent = sendText("1001", 2, "while carol joins");
    EXPECT_EQ(sent.code, 0);
    EXPECT_LT(millis(sent.took), millis(kPrompt));
    EXPECT_EQ(carol->line("join: ", 120000).value_or("none").toStdString(), "0");
}

TEST_F(ImHubJoinTest, EverySendWhileAJoinLooksThroughTheFileIsAnsweredWhateverItsSize)
{
    for (const int64_t megabytes : {1, 20, 100}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string group = "race-" + std::to_string(megabytes);
        longClass(group, megabytes * kMegabyte);
        const std::unique_ptr<RunningChild> carol = carolJoining(group);
        std::optional<QString> joined;
        int sends = 0;
        do {
            const Timed sent = sendText(group, 2, "send " + std::to_string(++sends));
            EXPECT_EQ(sent.code, 0);
            EXPECT_LT(millis(sent.took), millis(kPrompt));
            joined = carol->line("join: ", 0);
        } while (!joined && sends < 1000);
        EXPECT_EQ(joined.value_or("none").toStdString(), "0");
        // Only one long file on disk at a time; the teacher reads the emptied file from its start.
        ASSERT_EQ(::truncate(groupFile(group).c_str(), 0), 0);
    }
}

TEST_F(ImHubJoinTest, ADismissalIsFoundWhereverItStandsInALongFile)
{
    const std::string wordInAMessage =
        R"({"message":{"message_conv_type":2,"message_sender":"bob","message_elem_array":)"
        R"([{"elem_type":0,"text_elem_content":"report"}]}})" "\n";
    struct Row {
        const char* name;
        int64_t megabytesBefore; // of joins before the dismissal
        int64_t megabytesAfter;  // and after it
        bool ofTheGroup;         // or of another group
        std::string lead;        // just before the dismissal
        std::string end;         // the file's last bytes
        bool escaped = false;    // its key written in \u escapes
    };
    const Row rows[] = {
        {"first", 0, 4, true, "", ""},
        {"in the middle", 2, 2, true, "", ""},
        {"last", 4, 0, true, "", ""},
        {"last before a partial line", 4, 0, true, "", R"({"tip":{"group_tips_)"},
        {"after a message holding its word", 4, 0, true, wordInAMessage, ""},
        {"of another group", 4, 0, false, wordInAMessage, ""},
        {"its key escaped", 4, 0, true, "", "", true},
    };
    int room = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string group = "room-" + std::to_string(++room);
        const std::string file = groupFile(group);
        appendTips(file, row.megabytesBefore * kMegabyte);
        std::string dismissal = dismissalLine(row.ofTheGroup ? group : group + "-other");
        if (row.escaped)
            dismissal.replace(dismissal.find("\"report\""), 8, "\"\\u0072\\u0065port\"");
        std::ofstream(file, std::ios::app | std::ios::binary) << row.lead << dismissal;
        appendTips(file, row.megabytesAfter * kMegabyte);
        std::ofstream(file, std::ios::app | std::ios::binary) << row.end;
        EXPECT_EQ(joinTimed(group).code, row.ofTheGroup ? 10010 : 0);
        ::unlink(file.c_str());
    }
}

TEST_F(ImHubJoinTest, AJoinerHearsOnlyWhatIsWrittenAfterItsJoin)
{
    madeByBob("made-elsewhere");
    ASSERT_EQ(joinTimed("made-elsewhere").code, 0);
    Json::Value message = parseJson(messageText("after"));
    message["message_sender"] = "bob";
    message["message_conv_id"] = "made-elsewhere";
    message["message_conv_type"] = 2;
    std::ofstream(groupFile("made-elsewhere"), std::ios::app) << hubFileLine("message", message);

    std::vector<std::string> texts;
    for (int waited = 0; texts.empty() && waited < 10000; waited += 20) {
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
        for (const Json::Value& batch : heard.jsonOf("new"))
            for (const Json::Value& heardMessage : batch)
                texts.push_back(firstText(heardMessage));
        if (texts.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    for (const Json::Value& batch : heard.jsonOf("new"))
        for (const Json::Value& heardMessage : batch)
            texts.push_back(firstText(heardMessage));
    EXPECT_EQ(texts, std::vector<std::string>{"after"});
}

TEST_F(ImHubJoinTest, CreatingAGroupAnotherProcessKeepsAliveAnswers10021AndLeavesItsFileWhole)
{
    madeByBob("alive-elsewhere");
    const std::string before = fileBytes(groupFile("alive-elsewhere"));
    ASSERT_NE(before, "");
    EXPECT_EQ(createGroupTimed("alive-elsewhere").code, 10021);
    EXPECT_EQ(fileBytes(groupFile("alive-elsewhere")), before);
}

TEST_F(ImHubJoinTest, WhatIsWrittenWhileAJoinWaitsForTheFileIsTakenIntoAccount)
{
    struct Row {
        const char* name;
        bool dismissedBefore;
        std::function<void(int fd, const std::string& group)> meanwhile;
        int join;
    };
    const Row rows[] = {
        {"the dismissal", false,
         [](int fd, const std::string& group) {
             const std::string line = dismissalLine(group);
             EXPECT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
         },
         10010},
        {"a creation that starts the dismissed group over", true,
         [](int fd, const std::string&) {
             EXPECT_EQ(::ftruncate(fd, 0), 0);
             const std::string line = tipLine("bob");
             EXPECT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
         },
         0},
    };
    int room = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string group = "waited-" + std::to_string(++room);
        const std::string file = groupFile(group);
        appendTips(file, 20 * kMegabyte);
        if (row.dismissedBefore)
            std::ofstream(file, std::ios::app | std::ios::binary) << dismissalLine(group);
        // Held as another member's writer holds it, while the join looks through the file.
        const int held = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        Timed joined;
        std::thread joining([&] { joined = joinTimed(group); });
        // Written once the join has looked, most likely; it must be seen whenever it comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        row.meanwhile(held, group);
        ::close(held);
        joining.join();
        EXPECT_EQ(joined.code, row.join);
        ::unlink(file.c_str());
    }
}
