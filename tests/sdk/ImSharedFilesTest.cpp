#include "ImTestSupport.h"

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The files a member shares with the other processes of the user (the hub's files and the SDK
// journal): made the user's alone, and written only while the name they were opened by names them
// alone, whatever another process does to the names meanwhile.

namespace {

using Clock = std::chrono::steady_clock;

// Swaps the name TARN_TEST_FILE between a second name of TARN_TEST_SIDE (a file elsewhere, made
// a second name beside it and renamed over the name) and a new file of its own renamed over it,
// which takes that second name away again; says "swapping" after the first round, and goes on
// until it is ended (30 s at most).
int nameSwapperRole()
{
    const std::string target = std::getenv("TARN_TEST_FILE");
    const std::string side = std::getenv("TARN_TEST_SIDE");
    const std::string second = target + ".second";
    const std::string own = target + ".own";
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    for (bool said = false; Clock::now() < end;) {
        ::unlink(second.c_str());
        if (::link(side.c_str(), second.c_str()) != 0 || ::rename(second.c_str(), target.c_str()) != 0)
            return 2;
        const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::close(fd) != 0 || ::rename(own.c_str(), target.c_str()) != 0)
            return 2;
        if (!said) {
            std::printf("swapping\n");
            std::fflush(stdout);
            said = true;
        }
    }
    return 0;
}

[[maybe_unused]] const bool nameSwapperRegistered = registerChildRole("im.nameSwapper", nameSwapperRole);

// The process's file-mode mask, for as long as this lives.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

} // namespace

class ImSharedFilesTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(elsewhere.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("hub"));
        journalPath = path("journal.jsonl");
        ::setenv("TARN_SDK_JOURNAL", journalPath.c_str(), 1);
        ::setenv("TARN_IM_HUB", path("hub").c_str(), 1);
        ImServiceTest::SetUp();
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_IM_HUB");
        ::unsetenv("TARN_SDK_JOURNAL");
    }

    std::string path(const QString& name) const { return QFile::encodeName(dir.filePath(name)).toStdString(); }
    std::string hubFile(const QString& name) const { return path("hub/" + name); }

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    std::string journalPath;
};

TEST_F(ImSharedFilesTest, EveryFileAMemberMakesIsTheUsersAloneWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE(mask);
        {
            const Umask permissive(mask);
            loginAs("alice");
            createGroup("1001");
            EXPECT_EQ(TIMMsgSendNewMsg("1001", 2, messageText("to the group").c_str(), nullptr, nullptr), 0);
            EXPECT_EQ(TIMMsgSendNewMsg("bob", 1, messageText("to bob").c_str(), nullptr, nullptr), 0);
            EXPECT_EQ(tarnImDrain(kDrainMs), 0);
        }
        QStringList made = QDir(dir.path() + "/hub").entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(made, (QStringList{"c2c-bob.jsonl", "group-1001.jsonl"}));
        made.replaceInStrings(QRegExp("^"), "hub/");
        made << "journal.jsonl";
        for (const QString& name : made) {
            struct stat info {};
            ASSERT_EQ(::stat(path(name).c_str(), &info), 0) << name.toStdString();
            EXPECT_EQ(info.st_mode & 07777, 0600u) << name.toStdString();
            ::unlink(path(name).c_str());
        }
        tarnImReset();
    }
}

// The race of a name taken over between the open and the count of names: the outside file never
// takes a line, through the journal's name or a hub file's.
TEST_F(ImSharedFilesTest, ASecondNameOfAnOutsideFileSwappedInAndOutTakesNoLine)
{
    loginAs("alice");
    const struct {
        const char* name;
        std::string file;
        std::function<void()> call;
    } cases[] = {
        {"the journal", journalPath, [] { TIMGetSDKVersion(); }},
        {"a hub file", hubFile("c2c-bob.jsonl"),
         [] { TIMMsgSendNewMsg("bob", 1, messageText("to bob").c_str(), nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(); // the file is there
        // A side file of the case's own: one the last case left a second name of would show nothing.
        const std::string side = QFile::encodeName(elsewhere.filePath(c.name)).toStdString();
        writeBytes(side, "kept\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", "im.nameSwapper");
        environment.insert("TARN_TEST_FILE", QFile::decodeName(c.file.c_str()));
        environment.insert("TARN_TEST_SIDE", QFile::decodeName(side.c_str()));
        environment.remove("TARN_SDK_JOURNAL");
        environment.remove("TARN_IM_HUB");
        auto swapper = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        ASSERT_TRUE(swapper->line("swapping", 20000).has_value());
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&c] {
                for (int n = 0; n < 300; ++n)
                    c.call();
            });
        for (std::thread& caller : callers)
            caller.join();
        swapper.reset();
        EXPECT_EQ(tarnImDrain(kDrainMs), 0);
        EXPECT_EQ(fileBytes(side), "kept\n");
    }
}
