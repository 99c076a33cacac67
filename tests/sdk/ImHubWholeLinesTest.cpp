#include "ImHubLines.h"
#include "ImTestSupport.h"

#include "WholeLines.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Eventually.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/JsonComments.h"
#include "support/SmallFileSystem.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Every hub line goes in whole or not at all: a writer whose line is cut short (a file-size
// limit, a full disk) or refused outright changes nothing, here or in the file, and no later line
// of anyone is lost to bytes before it.

namespace {

// The code a request completes with (its refusal code when refused, -1 when nothing came), and
// its echo.
template <typename Request>
int completion(Request request, std::string* json = nullptr)
{
    Completions done;
    const int code = done.call(request);
    tarnImDrain(kDrainMs);
    if (code != 0)
        return code;
    const auto entries = done.all();
    if (entries.size() != 1)
        return -1;
    if (json)
        *json = entries[0].json;
    return entries[0].code;
}

int sendText(const std::string& convId, int convType, const std::string& text, std::string* echo = nullptr)
{
    return completion([&](auto cb, auto u) {
        return TIMMsgSendNewMsg(convId.c_str(), convType, messageText(text).c_str(), cb, u);
    }, echo);
}

// The members of the group as the login sees them, or the failure code.
std::string membersOf(const std::string& group)
{
    const std::string params = "{\"group_get_members_info_list_param_group_id\":\"" + group + "\"}";
    std::string json;
    const int code = completion([&](auto cb, auto u) { return TIMGroupGetMemberInfoList(params.c_str(), cb, u); },
                                &json);
    if (code != 0)
        return std::to_string(code);
    const Json::Value list = parseJson(json)["group_get_memeber_info_list_result_info_array"];
    std::string members;
    for (const Json::Value& member : list)
        members += (members.empty() ? "" : ",") + member["group_member_info_identifier"].asString();
    return members;
}

// Makes the request again and again under a file-size limit one byte further past the end of the
// file at `path` each time, until its line fits (it completes 0): each cut completes 9006 and
// leaves the file as it was, and the line that fits is one whole hub line. The bytes it added;
// "" (with the failure reported) when a cut did otherwise or the line never fitted.
std::string addedAfterEveryCut(const std::string& path, const std::function<int()>& request)
{
    const std::string before = fileBytes(path);
    for (size_t room = 0; room < 4096; ++room) {
        int code = -1;
        {
            FileSizeLimit limit(before.size() + room);
            code = request();
        }
        const std::string after = fileBytes(path);
        if (code != 0) {
            if (code == 9006 && after == before)
                continue;
            ADD_FAILURE() << "cut after " << room << " bytes: completed " << code << ", file now " << after;
            return {};
        }
        const std::string added = after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : "";
        Json::Value line;
        // Lines differ by a few digits from request to request: this one fitted in the last cut's room.
        EXPECT_LE(added.size(), room);
        EXPECT_TRUE(!added.empty() && added.back() == '\n' && added.find('\n') == added.size() - 1 &&
                    strictlyParsed(added.substr(0, added.size() - 1), line) && line.size() == 1u)
            << "file before: " << before << ", after: " << after;
        return added;
    }
    ADD_FAILURE() << "the line never fitted";
    return {};
}

// bob joins the group through the hub and prints "joined: <code>", then "got: <text>" for each
// group text alice sends, until the group's dismissal reaches him ("reported: 1") or 30 s pass.
int listeningMemberRole()
{
    Notifications heard;
    heard.registerAll();
    if (TIMInit(1, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    const std::string group = std::getenv("TARN_TEST_GROUP");
    std::printf("joined: %d\n",
                completion([&](auto cb, auto u) { return TIMGroupJoin(group.c_str(), nullptr, cb, u); }));
    std::fflush(stdout);
    bool reported = false;
    for (int waited = 0; !reported && waited < 30000; waited += 50) {
        tarnImDrain(kDrainMs);
        for (const Json::Value& batch : heard.jsonOf("new")) {
            for (const Json::Value& message : batch) {
                if (message["message_conv_type"] == 3)
                    reported = true;
                else if (message["message_sender"] == "alice")
                    std::printf("got: %s\n", firstText(message).c_str());
            }
        }
        std::fflush(stdout);
        if (!reported)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("reported: %d\n", reported ? 1 : 0);
    return 0;
}

[[maybe_unused]] const bool listeningMemberRegistered =
    registerChildRole("im.listeningMember", listeningMemberRole);

} // namespace

class ImHubWholeLinesTest : public ImServiceTest {
protected:
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_IM_HUB");
    }

    // Signed in as alice with the hub in `folder`.
    void signInAt(const QString& folder)
    {
        hubFolder = folder;
        ::setenv("TARN_IM_HUB", folder.toUtf8().constData(), 1);
        loginAs("alice");
    }

    std::string groupFile(const std::string& group) const
    {
        return (hubFolder + "/group-").toStdString() + group + ".jsonl";
    }

    QProcessEnvironment peerEnvironment(const char* role, const std::string& group) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_TEST_GROUP", QString::fromStdString(group));
        environment.insert("TARN_IM_HUB", hubFolder);
        environment.remove("TARN_SDK_JOURNAL");
        return environment;
    }

    // Signed in at `folder`, alice makes the group; bob joins it in a process of his own and listens.
    std::unique_ptr<RunningChild> groupHeardByBob(const QString& folder, const std::string& group)
    {
        signInAt(folder);
        createGroup(group);
        return listeningBob(group);
    }

    // bob in a process of his own, joined to the group and listening.
    std::unique_ptr<RunningChild> listeningBob(const std::string& group) const
    {
        auto bob = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{},
                                                  peerEnvironment("im.listeningMember", group));
        EXPECT_EQ(bob->line("joined: ", 20000).value_or("none").toStdString(), "0");
        return bob;
    }

    // What bob printed up to the group's dismissal, without what the test program prints itself.
    static QList<QByteArray> heardBy(RunningChild& bob)
    {
        QList<QByteArray> said;
        for (const QByteArray& line : bob.linesUntil("reported: 1", 30000))
            if (line.startsWith("joined: ") || line.startsWith("got: ") || line.startsWith("reported: "))
                said << line;
        return said;
    }

    // What carol, in a process of her own, is told when she joins the group.
    std::string carolJoins(const std::string& group) const
    {
        QProcessEnvironment environment = peerEnvironment("im.joinPeer", group);
        environment.insert("TARN_TEST_USER", "carol");
        const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000, environment);
        return findLine(child.standardOutput, "join: ").value_or(QString("none")).toStdString();
    }

    // Every line of the group's file reads strictly, as one hub line.
    void expectEveryLineWhole(const std::string& group) const
    {
        std::istringstream lines(fileBytes(groupFile(group)));
        for (std::string line; std::getline(lines, line);) {
            Json::Value value;
            EXPECT_TRUE(strictlyParsed(line, value) && value.isObject() && value.size() == 1u) << line;
        }
    }

    QTemporaryDir hub;
    QString hubFolder;
};

TEST_F(ImHubWholeLinesTest, SendsCutShortLeaveNothingAndTheTextsAndDismissalAfterThemReachEveryone)
{
    const std::unique_ptr<RunningChild> bob = groupHeardByBob(hub.path(), "1001");
    const std::string file = groupFile("1001");

    const auto cutSend = [&](const char* text) {
        const std::string before = fileBytes(file);
        {
            FileSizeLimit limit(before.size() + 20);
            EXPECT_EQ(sendText("1001", 2, text), 9006);
        }
        EXPECT_EQ(fileBytes(file), before);
    };
    cutSend("hello");
    EXPECT_EQ(sendText("1001", 2, "class is over, close the app"), 0);
    EXPECT_EQ(sendText("1001", 2, "second text"), 0);
    cutSend("hello again");
    EXPECT_EQ(completion([](auto cb, auto u) { return TIMGroupDelete("1001", cb, u); }), 0);

    EXPECT_EQ(carolJoins("1001"), "10010");
    EXPECT_EQ(heardBy(*bob), (QList<QByteArray>{"joined: 0", "got: class is over, close the app", "got: second text",
                                        "reported: 1"}));
    EXPECT_TRUE(bob->waitForEnd());
    expectEveryLineWhole("1001");
}

TEST_F(ImHubWholeLinesTest, ASendCutAtAnyByteOfItsLineLeavesTheFileAndTheSequenceAsTheyWere)
{
    const std::unique_ptr<RunningChild> bob = groupHeardByBob(hub.path(), "sweep");
    const std::string file = groupFile("sweep");

    std::string echo;
    const std::string added =
        addedAfterEveryCut(file, [&echo] { return sendText("sweep", 2, "the line that fits", &echo); });
    EXPECT_GT(added.size(), 100u);
    // None of the refused sends took a sequence number.
    EXPECT_EQ(parseJson(echo)["message_seq"], 1);

    EXPECT_EQ(sendText("sweep", 2, "after the cuts"), 0);
    EXPECT_EQ(completion([](auto cb, auto u) { return TIMGroupDelete("sweep", cb, u); }), 0);
    EXPECT_EQ(heardBy(*bob),
              (QList<QByteArray>{"joined: 0", "got: the line that fits", "got: after the cuts", "reported: 1"}));
    EXPECT_TRUE(bob->waitForEnd());
    expectEveryLineWhole("sweep");
}

// Each writer of the hub, with its line refused outright (its file a link to /dev/full) and with
// its line cut short: the request completes 9006, and nothing of it happened here either.
TEST_F(ImHubWholeLinesTest, EveryHubWriterThatCannotWriteItsWholeLineDoesNothing)
{
    signInAt(hub.path());
    struct Row {
        const char* name;
        // Makes the state before the write; returns the file written to.
        std::function<std::string(const std::string& id)> arrange;
        std::function<int(const std::string& id)> act;
        // With the file back as it was: what shows that the request did nothing.
        std::function<void(const std::string& id)> check;
    };
    const auto groupElsewhere = [this](const std::string& id) {
        writeBytes(groupFile(id), ""); // made by a process of its own
        return groupFile(id);
    };
    const Row rows[] = {
        {"group send",
         [this](const std::string& id) {
             createGroup(id);
             return groupFile(id);
         },
         [](const std::string& id) { return sendText(id, 2, "lost"); },
         [](const std::string& id) {
             std::string echo;
             EXPECT_EQ(sendText(id, 2, "kept", &echo), 0);
             EXPECT_EQ(parseJson(echo)["message_seq"], 1);
         }},
        {"one-to-one send",
         [this](const std::string& id) {
             const std::string path = (hubFolder + "/c2c-").toStdString() + id + ".jsonl";
             writeBytes(path, "");
             return path;
         },
         [](const std::string& id) { return sendText(id, 1, "lost"); },
         [](const std::string& id) {
             std::string echo;
             EXPECT_EQ(sendText(id, 1, "kept", &echo), 0);
             EXPECT_EQ(parseJson(echo)["message_seq"], 1);
         }},
        {"join", groupElsewhere,
         [](const std::string& id) {
             return completion([&](auto cb, auto u) { return TIMGroupJoin(id.c_str(), nullptr, cb, u); });
         },
         [this](const std::string& id) {
             EXPECT_EQ(membersOf(id), "10010");
             // Not even an empty group is left here: once dismissed in its file, it cannot be joined.
             std::ofstream(groupFile(id), std::ios::app) << dismissalLine(id);
             EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupJoin(id.c_str(), nullptr, cb, u); }),
                       10010);
         }},
        {"quit",
         [&groupElsewhere](const std::string& id) {
             const std::string path = groupElsewhere(id);
             EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupJoin(id.c_str(), nullptr, cb, u); }), 0);
             return path;
         },
         [](const std::string& id) {
             return completion([&](auto cb, auto u) { return TIMGroupQuit(id.c_str(), cb, u); });
         },
         [](const std::string& id) {
             EXPECT_EQ(membersOf(id), "alice");
             EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupQuit(id.c_str(), cb, u); }), 0);
         }},
        {"deletion",
         [this](const std::string& id) {
             createGroup(id);
             return groupFile(id);
         },
         [](const std::string& id) {
             return completion([&](auto cb, auto u) { return TIMGroupDelete(id.c_str(), cb, u); });
         },
         [](const std::string& id) {
             EXPECT_EQ(sendText(id, 2, "still a group"), 0);
             EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupDelete(id.c_str(), cb, u); }), 0);
         }},
    };
    int made = 0;
    for (const Row& row : rows) {
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (refused ? ", refused" : ", cut short"));
            const std::string id = "w" + std::to_string(++made);
            const std::string path = row.arrange(id);
            ASSERT_EQ(tarnImDrain(kDrainMs), 0);
            const std::string before = fileBytes(path);
            if (refused) {
                ::unlink(path.c_str());
                ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
                EXPECT_EQ(row.act(id), 9006);
                ::unlink(path.c_str());
                writeBytes(path, before);
            } else {
                FileSizeLimit limit(before.size() + 20);
                EXPECT_EQ(row.act(id), 9006);
            }
            EXPECT_EQ(fileBytes(path), before);
            row.check(id);
        }
        // Cut at every byte of its line.
        SCOPED_TRACE(std::string(row.name) + ", cut at every byte");
        const std::string id = "w" + std::to_string(++made);
        const std::string path = row.arrange(id);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
        EXPECT_GT(addedAfterEveryCut(path, [&row, &id] { return row.act(id); }).size(), 40u);
    }
}

TEST_F(ImHubWholeLinesTest, AGroupWhoseFileCannotBeStartedOverIsNotCreated)
{
    signInAt(hub.path());
    // The file's place leads nowhere a file can be made.
    const std::string path = groupFile("nowhere");
    ASSERT_EQ(::symlink((hub.path() + "/missing/folder/file").toUtf8().constData(), path.c_str()), 0);
    const std::string params = R"({"create_group_param_group_id":"nowhere"})";
    EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupCreate(params.c_str(), cb, u); }), 9006);
    EXPECT_EQ(membersOf("nowhere"), "10010");
    ::unlink(path.c_str());
    EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupCreate(params.c_str(), cb, u); }), 0);
}

TEST_F(ImHubWholeLinesTest, OnAFullDiskALineGoesInWholeOrNotAtAll)
{
    SmallFileSystem disk(1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    const std::unique_ptr<RunningChild> bob = groupHeardByBob(disk.path(), "1001");
    const std::string file = groupFile("1001");
    // Padding that no reader takes for a line of the hub, so that the file's last page has 20
    // bytes left: the next line is cut there when the disk is full.
    const size_t size = fileBytes(file).size();
    std::ofstream(file, std::ios::app) << std::string(2 * 4096 - 20 - size - 1, ' ') << "\n";
    const std::string before = fileBytes(file);
    ASSERT_EQ(before.size() % 4096, 4096u - 20);
    ASSERT_TRUE(disk.fillUp());

    EXPECT_EQ(sendText("1001", 2, "hello"), 9006);
    EXPECT_EQ(fileBytes(file), before);
    ASSERT_EQ(::unlink((disk.path() + "/filler").toUtf8().constData()), 0);
    EXPECT_EQ(sendText("1001", 2, "class is over, close the app"), 0);
    EXPECT_EQ(completion([](auto cb, auto u) { return TIMGroupDelete("1001", cb, u); }), 0);

    EXPECT_EQ(carolJoins("1001"), "10010");
    EXPECT_EQ(heardBy(*bob),
              (QList<QByteArray>{"joined: 0", "got: class is over, close the app", "reported: 1"}));
    EXPECT_TRUE(bob->waitForEnd());
}

TEST_F(ImHubWholeLinesTest, PartOfALineLeftByAKilledWriterTakesNoLaterLineWithIt)
{
    const std::unique_ptr<RunningChild> bob = groupHeardByBob(hub.path(), "torn");
    // What a writer killed in the middle of its line leaves; nothing can take it back.
    std::ofstream(groupFile("torn"), std::ios::app) << R"({"message":{"message_sender":"alice","mess)";
    EXPECT_EQ(sendText("torn", 2, "after the torn line"), 0);
    EXPECT_EQ(completion([](auto cb, auto u) { return TIMGroupDelete("torn", cb, u); }), 0);
    EXPECT_EQ(heardBy(*bob), (QList<QByteArray>{"joined: 0", "got: after the torn line", "reported: 1"}));
    EXPECT_TRUE(bob->waitForEnd());
    EXPECT_EQ(carolJoins("torn"), "10010");
}

namespace {

std::string bobsLine(const std::string& group, const std::string& text)
{
    Json::Value message = parseJson(messageText(text));
    message["message_sender"] = "bob";
    message["message_conv_id"] = group;
    message["message_conv_type"] = 2;
    Json::Value line(Json::objectValue);
    line["message"] = message;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, line) + "\n";
}

// The texts bob's lines brought, once some came (10 s at most) and nothing more is on its way.
std::vector<std::string> textsOfBob(Notifications& heard)
{
    std::vector<std::string> texts;
    for (int waited = 0; texts.empty() && waited < 10000; waited += 20) {
        tarnImDrain(kDrainMs);
        for (const Json::Value& batch : heard.jsonOf("new"))
            for (const Json::Value& message : batch)
                if (message["message_sender"] == "bob")
                    texts.push_back(firstText(message));
        if (texts.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return texts;
}

} // namespace

TEST_F(ImHubWholeLinesTest, AReaderNeverTakesBytesThatTheirWriterTakesBack)
{
    Notifications heard;
    heard.registerAll();
    signInAt(hub.path());
    createGroup("taken");
    const std::string file = groupFile("taken");
    std::ofstream(file, std::ios::app) << bobsLine("taken", "one") << bobsLine("taken", "two")
                                       << R"({"message":{"mess)";
    EXPECT_EQ(textsOfBob(heard), (std::vector<std::string>{"one", "two"}));

    // A writer mends the torn end, then finds its line cut short and takes it all back, under its
    // lock, while the readers look.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    std::atomic<bool> looked{false};
    std::thread reader([&looked] {
        tarnImDrain(kDrainMs);
        looked = true;
    });
    // A reader does not wait for the writer either.
    EXPECT_TRUE(eventually([&looked] { return looked.load(); }, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::ftruncate(fd, info.st_size), 0);
    ::close(fd);
    reader.join();
    ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    EXPECT_TRUE(heard.jsonOf("new").empty());

    ASSERT_TRUE(WholeLines::append(file.c_str(), bobsLine("taken", "three")));
    EXPECT_EQ(textsOfBob(heard), std::vector<std::string>{"three"});
}

TEST_F(ImHubWholeLinesTest, AGroupWhoseDeletionOrQuitWasRefusedIsStillHeard)
{
    Notifications heard;
    heard.registerAll();
    signInAt(hub.path());
    struct Row {
        const char* group;
        std::function<void(const std::string&)> arrange;
        std::function<int(const std::string&)> act;
    };
    const Row rows[] = {
        {"owned", [this](const std::string& id) { createGroup(id); },
         [](const std::string& id) {
             return completion([&](auto cb, auto u) { return TIMGroupDelete(id.c_str(), cb, u); });
         }},
        {"joined",
         [this](const std::string& id) {
             writeBytes(groupFile(id), ""); // made by a process of its own
             EXPECT_EQ(completion([&](auto cb, auto u) { return TIMGroupJoin(id.c_str(), nullptr, cb, u); }), 0);
         },
         [](const std::string& id) {
             return completion([&](auto cb, auto u) { return TIMGroupQuit(id.c_str(), cb, u); });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group);
        row.arrange(row.group);
        {
            FileSizeLimit limit(fileBytes(groupFile(row.group)).size() + 20);
            EXPECT_EQ(row.act(row.group), 9006);
        }
        std::ofstream(groupFile(row.group), std::ios::app) << bobsLine(row.group, "still heard");
        EXPECT_EQ(textsOfBob(heard), std::vector<std::string>{"still heard"});
        EXPECT_EQ(membersOf(row.group), "alice");
    }
}
