#include "WholeLines.h"

#include "support/Eventually.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A line appended to a file others share goes in whole while a second party holds the file's lock,
// writes around it, or signals the writer; the file is opened only as a regular file; and a reader
// holds only bounded pieces of any file.

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Short of a writer's wait for a lock: an open or append that waits for nothing answers within it,
// on a busy machine too.
constexpr auto kAtOnce = WholeLines::kLockWait - std::chrono::milliseconds(500);

// How many descriptors of this process are open on the file at `path`.
int openCount(const std::string& path)
{
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0)
        return 0;
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (dirent* entry = fds ? ::readdir(fds) : nullptr) {
        struct stat info {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && ::stat(link.c_str(), &info) == 0 && info.st_dev == wanted.st_dev &&
            info.st_ino == wanted.st_ino)
            ++count;
    }
    if (fds)
        ::closedir(fds);
    return count;
}

// Another process's or thread's hold on the file's lock, as a second open of the file.
class SecondParty {
public:
    SecondParty(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, operation), 0);
    }
    ~SecondParty() { release(); }
    SecondParty(const SecondParty&) = delete;
    SecondParty& operator=(const SecondParty&) = delete;

    void write(const std::string& bytes) { EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// WholeLines::append on a thread of its own, with its answer and when it came.
class Appender {
public:
    Appender(std::string path, std::string line)
        : path_(std::move(path)), thread_([this, line] {
              whole_ = WholeLines::append(path_.c_str(), line);
              ended_ = Clock::now();
              done_ = true;
          })
    {
    }
    ~Appender()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Once it has the file open (and so waits for the lock, when another holds it).
    bool waiting() { return eventually([this] { return openCount(path_) >= 2 || done_; }) && !done_; }
    bool done() const { return done_; }
    pthread_t thread() { return thread_.native_handle(); }
    bool answer()
    {
        thread_.join();
        return whole_;
    }
    Clock::time_point ended() const { return ended_; }

private:
    const std::string path_;
    std::atomic<bool> done_{false};
    bool whole_ = false;
    Clock::time_point ended_;
    std::thread thread_;
};

class WholeLinesTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return QFile::encodeName(folder.filePath(name)).toStdString(); }
    QTemporaryDir folder;
};

} // namespace

TEST_F(WholeLinesTest, AWriterWritesNothingWhileAnotherHoldsTheLockAndGivesUpAfterItsBound)
{
    const std::string file = path("shared.jsonl");
    writeBytes(file, "first\n");
    {
        // A reader's hold: the line goes in once it is let go, not before.
        SecondParty reader(file, LOCK_SH);
        Appender appender(file, "line\n");
        ASSERT_TRUE(appender.waiting());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(fileBytes(file), "first\n");
        EXPECT_FALSE(appender.done());
        const Clock::time_point released = Clock::now();
        reader.release();
        EXPECT_TRUE(appender.answer());
        EXPECT_GE(appender.ended(), released);
        EXPECT_EQ(fileBytes(file), "first\nline\n");
    }
    // A writer's hold that outlasts the bound: given up, the file as it was.
    SecondParty writer(file, LOCK_EX);
    const Clock::time_point start = Clock::now();
    Appender appender(file, "late\n");
    const bool gaveUp =
        eventually([&appender] { return appender.done(); }, WholeLines::kLockWait + std::chrono::seconds(20));
    writer.release();
    EXPECT_TRUE(gaveUp);
    EXPECT_FALSE(appender.answer());
    EXPECT_GE(appender.ended() - start, WholeLines::kLockWait);
    EXPECT_EQ(fileBytes(file), "first\nline\n");
}

TEST_F(WholeLinesTest, ATornEndLeftWhileTheWriterWaitedIsMended)
{
    const std::string file = path("shared.jsonl");
    writeBytes(file, "first\n");
    SecondParty killed(file, LOCK_EX);
    Appender appender(file, "line\n");
    ASSERT_TRUE(appender.waiting());
    // Give the writer time to look at the file, if it looked before it had the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    killed.write("torn");
    killed.release();
    EXPECT_TRUE(appender.answer());
    EXPECT_EQ(fileBytes(file), "first\ntorn\nline\n");
}

TEST_F(WholeLinesTest, ALineCutShortIsTakenBackToTheLengthUnderTheLockKeepingWhatAnotherWroteMeanwhile)
{
    const std::string file = path("shared.jsonl");
    writeBytes(file, "first\n");
    SecondParty other(file, LOCK_EX);
    Appender appender(file, "a line longer than the room left\n");
    ASSERT_TRUE(appender.waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.write("second\n");
    {
        FileSizeLimit limit(fileBytes(file).size() + 5);
        other.release();
        EXPECT_FALSE(appender.answer());
    }
    EXPECT_EQ(fileBytes(file), "first\nsecond\n");
}

TEST_F(WholeLinesTest, AProgramStartedWhileTheWriterWaitsKeepsNeitherTheFileNorItsLock)
{
    const std::string file = path("shared.jsonl");
    writeBytes(file, "first\n");
    SecondParty other(file, LOCK_EX);
    Appender appender(file, "line\n");
    ASSERT_TRUE(appender.waiting());
    pid_t program = -1;
    char sleepName[] = "sleep";
    char seconds[] = "120";
    char* arguments[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&program, "sleep", nullptr, nullptr, arguments, environ), 0);
    other.release();
    EXPECT_TRUE(appender.answer());

    // The program may still be on its way into exec, where its descriptors close: a while, not for
    // the program's life.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_TRUE(eventually([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, std::chrono::seconds(20)))
        << "the started program keeps the writer's lock";
    ::close(fd);
    EXPECT_EQ(::kill(program, 0), 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    EXPECT_EQ(fileBytes(file), "first\nline\n");
}

TEST_F(WholeLinesTest, SignalsToTheWaitingWriterLoseNoLine)
{
    // A handler without SA_RESTART: every call it cuts into ends with EINTR.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    const std::string file = path("shared.jsonl");
    writeBytes(file, "first\n");
    SecondParty other(file, LOCK_EX);
    Appender appender(file, "line\n");
    ASSERT_TRUE(appender.waiting());
    for (int i = 0; i < 100 && !appender.done(); ++i) {
        ::pthread_kill(appender.thread(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(appender.done());
    other.release();
    EXPECT_TRUE(appender.answer());
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(fileBytes(file), "first\nline\n");
}

TEST_F(WholeLinesTest, ATornEndOfAnyLengthGetsALineBreakBeforeTheLine)
{
    struct Row {
        const char* before;
        const char* after;
    };
    const Row rows[] = {
        {"", "line\n"},
        {"a\n", "a\nline\n"},
        {"x", "x\nline\n"},
        {"a\nx", "a\nx\nline\n"},
        {"a\nxyz", "a\nxyz\nline\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before);
        const std::string file = path("shared.jsonl");
        writeBytes(file, row.before);
        EXPECT_TRUE(WholeLines::append(file.c_str(), "line\n"));
        EXPECT_EQ(fileBytes(file), row.after);
    }
}

TEST_F(WholeLinesTest, OnlyARegularFileIsOpenedNeverThroughALinkOrAFifo)
{
    const std::string outside = path("outside.txt");
    writeBytes(outside, "precious\n");
    ASSERT_EQ(::mkfifo(path("fifo.jsonl").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path("link.jsonl").c_str()), 0);
    ASSERT_EQ(::symlink(path("missing.txt").c_str(), path("dangling.jsonl").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder.jsonl").c_str(), 0700), 0);
    for (const char* name : {"fifo.jsonl", "link.jsonl", "dangling.jsonl", "folder.jsonl"}) {
        SCOPED_TRACE(name);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(WholeLines::append(path(name).c_str(), "line\n"));
        EXPECT_LT(Clock::now() - start, kAtOnce);
        for (const int flags : {O_RDONLY, O_RDWR | O_APPEND | O_CREAT})
            EXPECT_EQ(WholeLines::openRegular(AT_FDCWD, path(name).c_str(), flags), -1);
    }
    EXPECT_EQ(fileBytes(outside), "precious\n");
    EXPECT_FALSE(QFile::exists(folder.filePath("missing.txt")));
    EXPECT_EQ(WholeLines::openRegular(AT_FDCWD, path("none.jsonl").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The kernel shows a removed name with " (deleted)" after it: a name that ends so of itself is
// still a name that stands, in a folder given as open or in a path.
TEST_F(WholeLinesTest, AFileWhoseNameEndsInDeletedIsOpenedAndTakesItsLines)
{
    for (const char* name : {"journal (deleted)", "x (deleted) (deleted)"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(WholeLines::append(path(name).c_str(), "line\n"));
        EXPECT_EQ(fileBytes(path(name)), "line\n");
        const int dir = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        const int fd = WholeLines::openRegular(dir, name, O_RDONLY);
        EXPECT_GE(fd, 0);
        ::close(fd);
        ::close(dir);
    }
}

TEST_F(WholeLinesTest, ALineLongerThanTheLimitIsSkippedAndTheLinesAroundItRead)
{
    const std::string file = path("long.jsonl");
    {
        std::ofstream out(file, std::ios::binary);
        out << "a\n" << std::string(WholeLines::kMaxLine + 1, 'x') << "\nb\n"
            << std::string(WholeLines::kMaxLine, 'y') << "\nc\n";
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    WholeLines::ReadPosition at;
    std::vector<std::string> lines;
    EXPECT_TRUE(WholeLines::readLines(fd, info.st_size, &at, INT64_MAX, [&lines](const std::string& line) {
        lines.push_back(line.size() > 10 ? std::to_string(line.size()) + " bytes" : line);
    }));
    ::close(fd);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", std::to_string(WholeLines::kMaxLine) + " bytes", "c"}));
    EXPECT_EQ(at.offset, info.st_size);
}

TEST_F(WholeLinesTest, ASparseTebibyteIsReadInBoundedPiecesUpToTheLineAfterIt)
{
    const std::string file = path("sparse.jsonl");
    writeBytes(file, "a\n");
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ASSERT_EQ(::write(fd, "\nb\n", 3), 3);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    WholeLines::ReadPosition at;
    std::vector<std::string> lines;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(WholeLines::readLines(fd, info.st_size, &at, INT64_MAX,
                                      [&lines](const std::string& line) { lines.push_back(line); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    ::close(fd);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(at.offset, info.st_size);
}

TEST_F(WholeLinesTest, AReadStopsAtTheEndOfTheLineItsBudgetRanOutInAndGoesOnWhereItStopped)
{
    // Four lines of 32 KiB: two fill the first 64 KiB piece.
    const std::string file = path("lines.jsonl");
    std::string bytes;
    for (const char letter : {'a', 'b', 'c', 'd'})
        bytes += std::string(32767, letter) + "\n";
    writeBytes(file, bytes + "unfinished");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int64_t end = int64_t(bytes.size() + 10);
    WholeLines::ReadPosition at;
    std::string letters;
    const auto take = [&letters](const std::string& line) { letters += line.substr(0, 1); };
    EXPECT_FALSE(WholeLines::readLines(fd, end, &at, 1, take));
    EXPECT_EQ(letters, "a");
    EXPECT_EQ(at.offset, 32768);
    EXPECT_TRUE(WholeLines::readLines(fd, end, &at, INT64_MAX, take));
    ::close(fd);
    EXPECT_EQ(letters, "abcd");
    // The unfinished line waits for its end.
    EXPECT_EQ(at.offset, int64_t(bytes.size()));
}

namespace {

// A line as the tests below keep it: a long one by its start and length.
std::string shown(const std::string& line)
{
    return line.size() <= 16 ? line : line.substr(0, 8) + "/" + std::to_string(line.size());
}

// What one call of a read handed over, and how far it moved the read on.
struct CallRead {
    int64_t handed = 0;
    int64_t advanced = 0;
};

// Every line of the file (as shown) read by successive calls with `budget` (at most `calls` of them): the
// lines in order, each call's hand-over checked against the budget: all but its last line came
// before the budget was read, so a call hands over at most the budget and one line.
std::vector<std::string> readInCalls(const std::string& file, int64_t budget, size_t maxLine, int calls,
                                     std::vector<CallRead>* perCall = nullptr)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    WholeLines::ReadPosition at;
    std::vector<std::string> lines;
    bool all = false;
    for (int call = 0; !all && call < calls; ++call) {
        int64_t handed = 0;
        int64_t last = 0;
        const int64_t before = at.offset;
        all = WholeLines::readLines(
            fd, info.st_size, &at, budget,
            [&](const std::string& line) {
                lines.push_back(shown(line));
                handed += int64_t(line.size()) + 1;
                last = int64_t(line.size()) + 1;
            },
            maxLine);
        EXPECT_LT(handed - last, budget) << "call " << call;
        EXPECT_TRUE(all || at.offset > before || at.skipping) << "call " << call << " went nowhere";
        if (perCall)
            perCall->push_back({handed, at.offset - before});
    }
    ::close(fd);
    EXPECT_TRUE(all) << "not read through in " << calls << " calls";
    return lines;
}

} // namespace

TEST_F(WholeLinesTest, SixtyFourMebibytesOfShortLinesAreHandedOverAboutABudgetPerCall)
{
    const std::string file = path("lines.jsonl");
    const std::string line(1000, 'x');
    const int64_t budget = int64_t(4) << 20;
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < (64 << 20) / 1001; ++i)
            out << line << '\n';
    }
    std::vector<CallRead> calls;
    const std::vector<std::string> lines = readInCalls(file, budget, WholeLines::kMaxLine, 100, &calls);
    EXPECT_EQ(lines.size(), size_t((64 << 20) / 1001));
    ASSERT_GE(calls.size(), 16u);
    for (size_t call = 0; call + 1 < calls.size(); ++call) {
        EXPECT_LE(calls[call].handed, budget + 1001) << "call " << call;
        EXPECT_GE(calls[call].handed, budget - (64 << 10)) << "call " << call;
    }
}

TEST_F(WholeLinesTest, TheBudgetHoldsOverGeneratedLineLengthsAndPieceBoundaries)
{
    const size_t maxLine = 70000;
    // Lengths around the piece (64 KiB), the limit and the budgets, and lines that cannot be kept:
    // past the limit, or holding a NUL.
    const size_t lengths[] = {0, 1, 2, 999, 1000, 65534, 65535, 65536, 65537, 69999, 70000, 70001, 131072, 200000};
    std::mt19937 random(1234);
    for (const int64_t budget : {int64_t(1), int64_t(1000), int64_t(65535), int64_t(65536), int64_t(100000),
                                 int64_t(1) << 20}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", round " + std::to_string(round));
            std::string bytes;
            std::vector<std::string> kept;
            for (int i = 0; i < 60; ++i) {
                const size_t length = lengths[random() % (sizeof lengths / sizeof lengths[0])];
                std::string line(length, char('a' + i % 26));
                if (length > 2 && random() % 5 == 0)
                    line[random() % length] = '\0';
                else if (length <= maxLine)
                    kept.push_back(shown(line));
                bytes += line + "\n";
            }
            const std::string file = path("generated.jsonl");
            writeBytes(file, bytes);
            EXPECT_EQ(readInCalls(file, budget, maxLine, 10000), kept);
        }
    }
}

TEST_F(WholeLinesTest, ALineOverTheLimitIsSkippedAcrossCallsWithTheHubsBudget)
{
    const std::string file = path("long.jsonl");
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(WholeLines::kMaxLine + (1 << 20), 'x') << "\nafter\n";
    }
    EXPECT_EQ(readInCalls(file, int64_t(4) << 20, WholeLines::kMaxLine, 40), std::vector<std::string>{"after"});
}

// The IM hub reads with a line limit of a message's bound and a budget of 4 MiB a call: a line far
// past the limit, of real bytes, is skipped a budget's worth (and a piece) at a time, not in one call.
TEST_F(WholeLinesTest, ALineFarPastASmallLimitIsSkippedABudgetAndAPieceAtATime)
{
    const size_t hubLimit = (size_t(64) << 10) + 16;
    const int64_t budget = int64_t(4) << 20;
    const int64_t piece = int64_t(64) << 10;
    const int64_t lineBytes = int64_t(200) << 20;
    const std::string file = path("long.jsonl");
    {
        std::ofstream out(file, std::ios::binary);
        const std::string mebibyte(size_t(1) << 20, 'x');
        for (int64_t written = 0; written < lineBytes; written += int64_t(mebibyte.size()))
            out << mebibyte;
        out << "\nafter\n";
    }
    std::vector<CallRead> calls;
    EXPECT_EQ(readInCalls(file, budget, hubLimit, 1000, &calls), std::vector<std::string>{"after"});
    ::unlink(file.c_str());
    EXPECT_GE(calls.size(), size_t(lineBytes / (budget + piece)));
    for (size_t call = 0; call < calls.size(); ++call)
        EXPECT_LE(calls[call].advanced, budget + piece) << "call " << call;
}

TEST_F(WholeLinesTest, AFileMadeGibibytesLongerWithALineBreakEveryFewMebibytesHandsOverOnlyItsRealLines)
{
    const std::string file = path("holes.jsonl");
    writeBytes(file, "before\n");
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    const off_t grown = off_t(8) << 30;
    ASSERT_EQ(::ftruncate(fd, grown), 0);
    // Lines of zeros just under the limit, each a few bytes of disk.
    for (off_t at = off_t(63) << 20; at < grown; at += off_t(63) << 20)
        ASSERT_EQ(::pwrite(fd, "\n", 1, at), 1);
    ASSERT_EQ(::pwrite(fd, "\nafter\n", 7, grown), 7);
    ::close(fd);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(readInCalls(file, int64_t(4) << 20, WholeLines::kMaxLine, 1000),
              (std::vector<std::string>{"before", "after"}));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}
