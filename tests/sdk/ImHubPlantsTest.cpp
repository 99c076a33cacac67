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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// What another process may put in the hub folder outside the interface: a FIFO, a link to a file
// elsewhere, a lock held for good, a sparse file of a tebibyte; and a hub folder that is not the
// user's own. Every member's call is answered within the writers' bound, and nothing outside the
// folder changes.

namespace {

std::string bobsLine(const std::string& group, const std::string& text)
{
    Json::Value message = parseJson(messageText(text));
    message["message_sender"] = "bob";
    message["message_conv_id"] = group;
    message["message_conv_type"] = group.empty() ? 1 : 2;
    Json::Value line(Json::objectValue);
    line["message"] = message;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, line) + "\n";
}

std::vector<std::string> textsFrom(Notifications& heard, const std::string& sender, int timeoutMs)
{
    std::vector<std::string> texts;
    for (int waited = 0; texts.empty() && waited < timeoutMs; waited += 20) {
        for (const Json::Value& batch : heard.jsonOf("new"))
            for (const Json::Value& message : batch)
                if (message["message_sender"] == sender)
                    texts.push_back(firstText(message));
        if (texts.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return texts;
}

// Holds the lock of TARN_TEST_FILE until it is ended (60 s at most), having said "held": the
// shared one, as a reading member does, when TARN_TEST_LOCK is "shared", else the exclusive one.
int lockHolderRole()
{
    const char* kind = std::getenv("TARN_TEST_LOCK");
    const int operation = kind && std::string(kind) == "shared" ? LOCK_SH : LOCK_EX;
    const int fd = ::open(std::getenv("TARN_TEST_FILE"), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, operation) != 0)
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

[[maybe_unused]] const bool lockHolderRegistered = registerChildRole("im.lockHolder", lockHolderRole);

// carol, in a process of her own, joins TARN_TEST_GROUP, sends alice a text and lists her
// conversations, printing each answer's code and time: "join: <code> <ms>".
int timedMemberRole()
{
    if (TIMInit(1, "{}") != 0)
        return 2;
    const Timed login = timed([](auto cb, auto u) { return TIMLogin("carol", "sig", cb, u); });
    std::printf("login: %d %lld\n", login.code, millis(login.took));
    const Timed join = joinTimed(std::getenv("TARN_TEST_GROUP"));
    std::printf("join: %d %lld\n", join.code, millis(join.took));
    const Timed sent = sendText("alice", 1, "from carol");
    std::printf("c2c send: %d %lld\n", sent.code, millis(sent.took));
    const Timed listed = convListTimed();
    std::printf("conv list: %d %lld\n", listed.code, millis(listed.took));
    return 0;
}

[[maybe_unused]] const bool timedMemberRegistered = registerChildRole("im.timedMember", timedMemberRole);

// The opens of a file, by any process, as the kernel reports them.
class OpenCount {
public:
    explicit OpenCount(const std::string& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        // Closes too: the kernel folds an event into the same one still unread before it.
        EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE), 0);
    }
    ~OpenCount() { ::close(fd_); }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

    // How many came since the last call.
    int take()
    {
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return opens;
    }

private:
    int fd_;
};

} // namespace

class ImHubPlantsTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.isValid());
        ASSERT_TRUE(elsewhere.isValid());
        ::setenv("TARN_IM_HUB", QFile::encodeName(hub.path()).constData(), 1);
        ImServiceTest::SetUp();
        heard.registerAll();
        loginAs("alice");
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_IM_HUB");
    }

    std::string hubFile(const std::string& name) const
    {
        return QFile::encodeName(hub.filePath(QString::fromStdString(name))).toStdString();
    }
    std::string outside(const char* name) const { return QFile::encodeName(elsewhere.filePath(name)).toStdString(); }

    // Puts a FIFO, or a link to `target`, in the place of the hub file `name`.
    void plantFifo(const std::string& name)
    {
        ::unlink(hubFile(name).c_str());
        ASSERT_EQ(::mkfifo(hubFile(name).c_str(), 0600), 0);
    }
    void plantLink(const std::string& name, const std::string& target)
    {
        ::unlink(hubFile(name).c_str());
        ASSERT_EQ(::symlink(target.c_str(), hubFile(name).c_str()), 0);
    }

    // What carol's process answers while the hub is as it is: "<call>: <code> <ms>" lines. `more` is
    // added to its environment.
    ChildResult carolCalls(const char* group, const QProcessEnvironment& more = QProcessEnvironment()) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(more);
        environment.insert("TARN_TEST_ROLE", "im.timedMember");
        environment.insert("TARN_TEST_GROUP", group);
        environment.insert("TARN_IM_HUB", hub.path());
        environment.remove("TARN_SDK_JOURNAL");
        return runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 60000, environment);
    }

    // The code and time of carol's call `name`, checked against the bound.
    static int carolsAnswer(const ChildResult& carol, const char* name, Clock::duration within)
    {
        const std::string answer =
            findLine(carol.standardOutput, (std::string(name) + ": ").c_str()).value_or("-1 -1").toStdString();
        int code = -1;
        long long ms = -1;
        std::istringstream(answer) >> code >> ms;
        EXPECT_GE(ms, 0) << name;
        EXPECT_LT(ms, millis(within)) << name;
        return code;
    }

    QTemporaryDir hub;
    QTemporaryDir elsewhere;
    Notifications heard;
};

TEST_F(ImHubPlantsTest, AFifoInPlaceOfAHubFileMakesItsRequestsAnswer9006AtOnce)
{
    createGroup("owned");
    plantFifo("c2c-dave.jsonl");
    plantFifo("c2c-bob.jsonl");
    plantFifo("group-fifo.jsonl");
    plantFifo("group-owned.jsonl");
    struct Row {
        const char* name;
        std::function<Timed()> request;
    };
    const Row rows[] = {
        {"one-to-one send", [] { return sendText("bob", 1, "into a fifo"); }},
        {"creation", [] { return createGroupTimed("fifo"); }},
        {"join", [] { return joinTimed("fifo"); }},
        {"group send", [] { return sendText("owned", 2, "into a fifo"); }},
        {"deletion", [] { return timed([](auto cb, auto u) { return TIMGroupDelete("owned", cb, u); }); }},
        // Last: a refused login ends alice's.
        {"login with the own file a fifo",
         [] { return timed([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); }); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Timed answer = row.request();
        EXPECT_EQ(answer.code, 9006);
        EXPECT_LT(answer.took, kPrompt);
        // The readers pass the FIFOs over.
        const Timed listed = convListTimed();
        EXPECT_LT(listed.took, kPrompt);
    }
    EXPECT_EQ(tarnImDrain(kDrainMs), 0);
}

TEST_F(ImHubPlantsTest, ALockHeldForGoodOnAGroupFileHoldsUpNoOtherCallAndItsWritersGiveUpAtTheBound)
{
    createGroup("held");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "im.lockHolder");
    environment.insert("TARN_TEST_FILE", hub.filePath("group-held.jsonl"));
    auto holder = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
    ASSERT_TRUE(holder->line("held", 20000).has_value());

    // One caller waits for the held file; every other call, and every delivery, goes on.
    Timed groupSend;
    std::thread waiting([&groupSend] { groupSend = sendText("held", 2, "to the held file"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Timed oneToOne = sendText("bob", 1, "to another file");
    EXPECT_EQ(oneToOne.code, 0);
    EXPECT_LT(oneToOne.took, kPrompt);
    const Timed listed = convListTimed();
    EXPECT_EQ(listed.code, 0);
    EXPECT_LT(listed.took, kPrompt);
    std::ofstream(hubFile("c2c-alice.jsonl"), std::ios::app) << bobsLine("", "while the group file is held");
    EXPECT_EQ(textsFrom(heard, "bob", 20000), std::vector<std::string>{"while the group file is held"});
    waiting.join();
    EXPECT_EQ(groupSend.code, 9006);
    EXPECT_GE(groupSend.took, WholeLines::kLockWait);
    EXPECT_LT(groupSend.took, kBound);

    // A member in another process: the join waits out the bound, nothing else waits.
    const ChildResult carol = carolCalls("held");
    EXPECT_TRUE(carol.finished);
    EXPECT_EQ(carolsAnswer(carol, "login", kPrompt), 0);
    EXPECT_EQ(carolsAnswer(carol, "join", kBound), 9006);
    EXPECT_EQ(carolsAnswer(carol, "c2c send", kPrompt), 0);
    EXPECT_EQ(carolsAnswer(carol, "conv list", kPrompt), 0);

    holder.reset();
    EXPECT_EQ(sendText("held", 2, "once let go").code, 0);
}

TEST_F(ImHubPlantsTest, AReadersSharedLockHeldElsewhereMakesASendWaitItsBoundAndLeavesTheFileAsItWas)
{
    createGroup("read");
    ASSERT_EQ(sendText("read", 2, "before the hold").code, 0);
    const std::string file = hubFile("group-read.jsonl");
    const std::string before = fileBytes(file);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "im.lockHolder");
    environment.insert("TARN_TEST_LOCK", "shared");
    environment.insert("TARN_TEST_FILE", QString::fromStdString(file));
    auto holder = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
    ASSERT_TRUE(holder->line("held", 20000).has_value());

    const Timed sent = sendText("read", 2, "while another reads");
    EXPECT_EQ(sent.code, 9006);
    EXPECT_GE(sent.took, WholeLines::kLockWait);
    EXPECT_LT(sent.took, kBound);
    EXPECT_EQ(fileBytes(file), before);

    holder.reset();
    EXPECT_EQ(sendText("read", 2, "once it is read").code, 0);
}

// A reader takes no lock: a file another process holds when its change is reported is read all the
// same, also where nothing but the watch's reports makes the hub be read.
TEST_F(ImHubPlantsTest, AFileAnotherProcessHoldsIsReadWhileItIsHeld)
{
    for (const bool onlyOnWake : {false, true}) {
        SCOPED_TRACE(onlyOnWake ? "read only on wake" : "read now and then too");
        const std::string group = onlyOnWake ? "held-woken" : "held";
        createGroup(group);
        tarnImHubReadOnlyOnWake(onlyOnWake ? 1 : 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", "im.lockHolder");
        environment.insert("TARN_TEST_FILE", QString::fromStdString(hubFile("group-" + group + ".jsonl")));
        auto holder =
            std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        ASSERT_TRUE(holder->line("held", 20000).has_value());
        std::ofstream(hubFile("group-" + group + ".jsonl"), std::ios::app) << bobsLine(group, "while it is held");
        EXPECT_EQ(textsFrom(heard, "bob", 20000), std::vector<std::string>{"while it is held"});
        holder.reset();
        tarnImHubReadOnlyOnWake(0);
    }
}

TEST_F(ImHubPlantsTest, ASparseTebibyteGroupFileIsReadInPiecesAndTheLineAfterItArrives)
{
    createGroup("huge");
    const std::string file = hubFile("group-huge.jsonl");
    {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
        ::close(fd);
    }
    std::ofstream(file, std::ios::app) << "\n" << bobsLine("huge", "after a tebibyte");
    EXPECT_EQ(textsFrom(heard, "bob", 20000), std::vector<std::string>{"after a tebibyte"});
    const Timed listed = convListTimed();
    EXPECT_EQ(listed.code, 0);
    EXPECT_LT(listed.took, kPrompt);
    EXPECT_EQ(sendText("huge", 2, "still here").code, 0);

    // A member elsewhere looks through the whole file for the group's dismissal.
    const ChildResult carol = carolCalls("huge");
    EXPECT_TRUE(carol.finished);
    EXPECT_FALSE(carol.crashed);
    EXPECT_EQ(carolsAnswer(carol, "join", std::chrono::seconds(10)), 0);
    EXPECT_EQ(carolsAnswer(carol, "conv list", kPrompt), 0);
}

TEST_F(ImHubPlantsTest, HubFilesPlantedAsLinksLeadNowhereAndTheFilesOutsideStayAsTheyWere)
{
    createGroup("owned");
    writeBytes(hubFile("group-member.jsonl"), "");
    ASSERT_EQ(joinTimed("member").code, 0);
    const std::string precious = outside("precious.jsonl");
    // A live group's file: joinable, if it were taken.
    writeBytes(precious, bobsLine("linked", "outside"));
    const std::string before = fileBytes(precious);
    // A dismissed group's file: started over, if it were taken.
    const std::string dismissed = outside("dismissed.jsonl");
    writeBytes(dismissed, R"({"report":{"message_conv_id":"restarted","message_conv_type":3,"message_sender":"bob",)"
                          R"("message_elem_array":[{"elem_type":8,"group_report_elem_report_type":5,)"
                          R"("group_report_elem_group_id":"restarted"}]}})" "\n");
    const std::string dismissedBefore = fileBytes(dismissed);
    plantLink("c2c-bob.jsonl", precious);
    plantLink("group-linked.jsonl", precious);
    plantLink("group-made.jsonl", outside("made.jsonl"));
    plantLink("group-restarted.jsonl", dismissed);
    plantLink("group-owned.jsonl", precious);
    plantLink("group-member.jsonl", precious);
    plantLink("c2c-dave.jsonl", precious);
    struct Row {
        const char* name;
        std::function<Timed()> request;
    };
    const Row rows[] = {
        {"one-to-one send", [] { return sendText("bob", 1, "out"); }},
        {"join", [] { return joinTimed("linked"); }},
        {"creation through a dangling link", [] { return createGroupTimed("made"); }},
        {"creation over a file", [] { return createGroupTimed("restarted"); }},
        {"group send", [] { return sendText("owned", 2, "out"); }},
        {"deletion", [] { return timed([](auto cb, auto u) { return TIMGroupDelete("owned", cb, u); }); }},
        {"quit", [] { return timed([](auto cb, auto u) { return TIMGroupQuit("member", cb, u); }); }},
        {"login with the own file a link",
         [] { return timed([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); }); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Timed answer = row.request();
        EXPECT_EQ(answer.code, 9006);
        EXPECT_LT(answer.took, kPrompt);
        EXPECT_EQ(fileBytes(precious), before);
        EXPECT_EQ(fileBytes(dismissed), dismissedBefore);
    }
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("made.jsonl")));
    EXPECT_TRUE(heard.jsonOf("new").empty());
}

// Another process moves the file away (to a name of its own) between a member's open by name and
// the member's look at the name, and puts another file there: the member holds a file the hub no
// longer names, and writes to neither.
TEST_F(ImHubPlantsTest, AHubFileMovedAwayOnceOpenedAndAnotherPutAtItsNameAnswers9006AndBothStayAsTheyWere)
{
    createGroup("moved");
    const std::string file = hubFile("c2c-alice.jsonl");
    writeBytes(file, bobsLine("", "before the move"));
    EXPECT_EQ(textsFrom(heard, "bob", 20000), std::vector<std::string>{"before the move"});
    const std::string before = fileBytes(file);
    const std::string movedTo = outside("moved.jsonl");
    QProcessEnvironment moving;
    moving.insert("LD_PRELOAD", TARN_MOVE_ON_OPEN);
    moving.insert("TARN_TEST_MOVE_NAME", "c2c-alice.jsonl");
    moving.insert("TARN_TEST_MOVE_TO", QFile::decodeName(movedTo.c_str()));
    // The sanitizers' runtime would otherwise refuse a library loaded before it.
    moving.insert("ASAN_OPTIONS", QProcessEnvironment::systemEnvironment().value("ASAN_OPTIONS") +
                                      ":verify_asan_link_order=0");
    const ChildResult carol = carolCalls("moved", moving);
    EXPECT_TRUE(carol.finished);
    EXPECT_EQ(carolsAnswer(carol, "c2c send", kPrompt), 9006);
    // Moved and put there, once the send opened the file by its name.
    EXPECT_EQ(fileBytes(movedTo), before);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(file.c_str())));
    EXPECT_EQ(fileBytes(file), "");
    EXPECT_EQ(carolsAnswer(carol, "join", kPrompt), 0);
}

TEST_F(ImHubPlantsTest, HubFilesPlantedAsHardLinksAnswer9006AndTheFilesOutsideStayAsTheyWere)
{
    createGroup("owned");
    writeBytes(hubFile("group-member.jsonl"), "");
    ASSERT_EQ(joinTimed("member").code, 0);
    const std::string precious = outside("precious.jsonl");
    writeBytes(precious, bobsLine("linked", "outside"));
    const std::string before = fileBytes(precious);
    for (const char* name : {"c2c-bob.jsonl", "group-linked.jsonl", "group-owned.jsonl", "group-member.jsonl",
                             "c2c-dave.jsonl"}) {
        ::unlink(hubFile(name).c_str());
        ASSERT_EQ(::link(precious.c_str(), hubFile(name).c_str()), 0) << name;
    }
    struct Row {
        const char* name;
        std::function<Timed()> request;
    };
    const Row rows[] = {
        {"one-to-one send", [] { return sendText("bob", 1, "out"); }},
        {"join", [] { return joinTimed("linked"); }},
        {"group send", [] { return sendText("owned", 2, "out"); }},
        {"quit", [] { return timed([](auto cb, auto u) { return TIMGroupQuit("member", cb, u); }); }},
        {"login with the own file a hard link",
         [] { return timed([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); }); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Timed answer = row.request();
        EXPECT_EQ(answer.code, 9006);
        EXPECT_LT(answer.took, kPrompt);
        EXPECT_EQ(fileBytes(precious), before);
    }
    EXPECT_TRUE(heard.jsonOf("new").empty());
}

TEST_F(ImHubPlantsTest, AHubFolderThatIsALinkAnotherUsersOrWritableByOthersRefusesTheLogin)
{
    const QString own = hub.filePath("own");
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    const auto folder = [this](const char* name, mode_t mode) {
        const QString path = hub.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    ASSERT_EQ(::symlink(QFile::encodeName(own).constData(), QFile::encodeName(hub.filePath("link")).constData()), 0);
    struct Row {
        QString folder;
        const char* fault;
    };
    std::vector<Row> rows = {
        {hub.filePath("link"), "not a folder (a link or a file)"},
        {hub.filePath("link/"), "not a folder (a link or a file)"},
        {folder("group-writable", 0770), "other users may write to it"},
        {folder("others-writable", 0707), "other users may write to it"},
        {folder("sticky", 01777), "other users may write to it"},
    };
    // Another user's folder: one made here and given away, or (without the rights to) the root.
    const QString given = folder("given", 0700);
    if (::chown(QFile::encodeName(given).constData(), 65534, 65534) == 0)
        rows.push_back({given, "not a folder of this user's own"});
    else
        rows.push_back({"/", "not a folder of this user's own"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder.toStdString());
        ::setenv("TARN_IM_HUB", QFile::encodeName(row.folder).constData(), 1);
        const Timed login = timed([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); });
        EXPECT_EQ(login.code, 9006);
        EXPECT_NE(login.desc.find(row.fault), std::string::npos) << login.desc;
        QString named = row.folder;
        while (named.size() > 1 && named.endsWith('/'))
            named.chop(1);
        EXPECT_NE(login.desc.find(QFile::encodeName(named).toStdString()), std::string::npos) << login.desc;
        EXPECT_EQ(TIMConvGetConvList(nullptr, nullptr), 9002);
    }
    EXPECT_TRUE(QDir(own).isEmpty());

    // One of the user's own, made when missing, 0700.
    const QString missing = hub.filePath("missing/hub");
    ::setenv("TARN_IM_HUB", QFile::encodeName(missing).constData(), 1);
    EXPECT_EQ(timed([](auto cb, auto u) { return TIMLogin("dave", "sig", cb, u); }).code, 0);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(missing).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// A writer that makes a file only tries its lock once, under the service's lock: a member reading
// the hub must not hold a file that holds nothing yet, however often the hub wakes it.
TEST_F(ImHubPlantsTest, AReaderNeverLocksAFileThatHoldsNothingYet)
{
    const std::string mine = hubFile("c2c-alice.jsonl");
    const int made = ::open(mine.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    // Wakes alice's reader again and again.
    std::atomic<bool> stirring{true};
    std::thread stir([this, &stirring] {
        for (int i = 0; stirring; ++i) {
            const std::string noise = hubFile("c2c-noise" + std::to_string(i % 4) + ".jsonl");
            std::ofstream(noise) << "";
            ::unlink(noise.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int writer = ::open(mine.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    int refused = 0;
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
        if (::flock(writer, LOCK_EX | LOCK_NB) != 0)
            ++refused;
        else
            ::flock(writer, LOCK_UN);
    }
    stirring = false;
    stir.join();
    ::close(writer);
    EXPECT_EQ(refused, 0);
    // A first line then reaches alice as ever.
    std::ofstream(mine, std::ios::app) << bobsLine("", "into the file made empty");
    EXPECT_EQ(textsFrom(heard, "bob", 20000), std::vector<std::string>{"into the file made empty"});
}
