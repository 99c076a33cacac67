/*
 * Tests the shell's process helpers against real processes: copies of a sleeper helper, and copies
 * of this test program that run one registered role function instead of the tests. Running wraps a
 * QProcess and kills whatever is still alive when it goes out of scope, while runChild waits for a
 * role to end and reports its exit and output. Roles report progress to the test through lines on
 * standard output or files in the folder named by TARN_TEST_DIR, which the tests poll. The
 * SeveralInstances suite shares one copy of the program renamed with the test's pid, so lookups by
 * name see only the instances it starts.
 */
#include "shell/AppIdentity.h"
#include "shell/AppLocks.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"
#include "shell/ProcessUtil.h"
#include "Log/log_helper.h"
#include "platform/Processes.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Roles: this test program, started again by a test with TARN_TEST_ROLE set, plays one of the
// processes below before any test runs and exits with the role's code.

QString roleFolder()
{
    // Each role writes its logs and marker files under this folder, which the parent test set and
    // later reads back.
    return qEnvironmentVariable("TARN_TEST_DIR");
}

// Flushes after every line so the parent's waitForOutput sees it at once, not when the pipe buffer
// fills.
void say(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// The command line as this process received it, kept alive for the argument store.
void saveOwnArguments()
{
    // Static so the byte arrays and the pointer array outlive this call for as long as the
    // argument store may read them.
    static std::vector<QByteArray> storage;
    static std::vector<char*> pointers;
    QFile file("/proc/self/cmdline");
    file.open(QIODevice::ReadOnly);
    const QByteArray all = file.readAll();
    // /proc/self/cmdline ends each argument with a NUL, so the last byte is dropped first; for
    // "prog\0-a\0\0" this leaves "prog\0-a\0", which splits into "prog", "-a" and "", so an empty
    // last argument survives.
    for (const QByteArray& argument : all.left(all.size() - 1).split('\0'))
        storage.push_back(argument);
    for (QByteArray& argument : storage)
        pointers.push_back(argument.data());
    // A trailing null, as argv has.
    pointers.push_back(nullptr);
    saveArguments(int(storage.size()), pointers.data());
}

int idleRole()
{
    // "ready" tells the test the process is up; the minute of sleep gives it time to find and end
    // this process.
    say("ready");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

int killSelfRole()
{
    InitLog(QFile::encodeName(roleFolder() + "/logs/").toStdString());
    // The first line reaches the file at once; later ones wait in memory for a flush.
    LogInfo("%s", "first line");
    LogInfo("%s", "before the end");
    // Standard output into a pipe is block-buffered: this text is lost unless the end flushes it.
    std::printf("%s", "unterminated output");
    // The test expects the process to end here with code 0, with both the unterminated text and
    // the second log line written out.
    killSelf();
}

int closeProgramRole()
{
    InitLog(QFile::encodeName(roleFolder() + "/logs/").toStdString());
    setAppName("proc");
    // Code 3 makes a failed setup visible to the parent as a nonzero exit.
    if (!initDataRoot() || !lockApplication())
        return 3;
    // The parent reads this path to check that closeProgram removed the lock file.
    say("lock " + appPath(AppLockFile).toUtf8());
    closeProgram();
}

int restartRole()
{
    // The store is filled from /proc before QCoreApplication is built, so both read the command
    // line exactly as the kernel passed it.
    saveOwnArguments();
    QCoreApplication application(argumentCount(), argumentVector());
    setAppFilePath(QCoreApplication::applicationFilePath());
    QFile starts(roleFolder() + "/starts.txt");
    starts.open(QIODevice::Append);
    // One line per start: pid, a tab, then the arguments joined by the 0x1F character, which none
    // of the test's arguments contain, so the parent can compare the lists exactly, empty last
    // argument included.
    starts.write(QByteArray::number(QCoreApplication::applicationPid()) + '\t' +
                 arguments().join(QChar('\x1f')).toUtf8() + '\n');
    starts.close();
    // The restarted copy finds the variable set and stops; without it each new process would
    // restart again and the test would never see exactly two lines.
    if (qEnvironmentVariableIsSet("TARN_TEST_RESTARTED"))
        return 0;
    qputenv("TARN_TEST_RESTARTED", "1");
    restartApplication();
}

int killOthersRole()
{
    killOtherInstances();
    say("done");
    return 0;
}

// Waits for the test's go-ahead, so that instances started meanwhile come after it by id.
int killByOwnNameRole()
{
    say("waiting");
    for (int i = 0; i < 500 && !QFileInfo::exists(roleFolder() + "/go"); ++i)
        QThread::msleep(20);
    // Asks to end every process whose executable has this file name, this one included.
    killProcessesByName(QFileInfo(platform::ownExecutablePath()).fileName());
    say("survived");
    // Reached only if the caller survived its own call; the test expects code 0 and no "survived"
    // line instead.
    return 7;
}

// Registration runs during static initialisation; the bool values exist only to make that happen.
[[maybe_unused]] const bool idleRoleRegistered = registerChildRole("proc.idle", idleRole);
[[maybe_unused]] const bool killSelfRoleRegistered = registerChildRole("proc.killSelf", killSelfRole);
[[maybe_unused]] const bool closeProgramRoleRegistered = registerChildRole("proc.closeProgram", closeProgramRole);
[[maybe_unused]] const bool restartRoleRegistered = registerChildRole("proc.restart", restartRole);
[[maybe_unused]] const bool killOthersRoleRegistered = registerChildRole("proc.killOthers", killOthersRole);
[[maybe_unused]] const bool killByOwnNameRoleRegistered = registerChildRole("proc.killByOwnName", killByOwnNameRole);

QString ownProgram()
{
    return platform::ownExecutablePath();
}

QString helper(const char* name)
{
    return QString(TEST_HELPERS_DIR) + "/" + name;
}

QString copyExecutable(const QString& source, const QString& target)
{
    // QFile::copy does not overwrite, so any old copy goes first; the permissions are copied so
    // the new file stays executable.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target)) << target.toStdString();
    QFile::setPermissions(target, QFile::permissions(source));
    return target;
}

QProcessEnvironment roleEnvironment(const QString& role, const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", role);
    environment.insert("TARN_TEST_DIR", folder);
    // Keeps any shared files a role writes inside the test's temporary folder.
    environment.insert("TARN_PUBLIC_ROOT", folder + "/public");
    // A test process that inherited this variable would otherwise make a restart role stop at once
    // as if already restarted.
    environment.remove("TARN_TEST_RESTARTED");
    return environment;
}

// A child process that runs until it ends by itself or the test ends it; never outlives the test.
class Running {
public:
    Running(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
        // Failure is not checked here; a process that never started reports pid 0 and fails the
        // test's later checks.
        process_.waitForStarted(10000);
    }

    ~Running()
    {
        if (process_.state() != QProcess::NotRunning) {
            // Kills and waits, so no child is left running after the test.
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    qint64 pid() const { return process_.processId(); }

    // Output accumulates across calls, so text read by an earlier wait still matches; a timeout of
    // 0 reads once and never waits.
    bool waitForOutput(const QByteArray& text, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            output_ += process_.readAllStandardOutput();
            if (output_.contains(text) || clock.elapsed() >= timeoutMs)
                return output_.contains(text);
            process_.waitForReadyRead(100);
        }
    }

    bool waitForEnd(int timeoutMs = 10000)
    {
        // True at once when the process has already ended.
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    }

    // False while the process is still starting, unlike the destructor's check, which counts that
    // state as alive.
    bool isRunning() const { return process_.state() == QProcess::Running; }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }

private:
    QProcess process_;
    QByteArray output_;
};

QByteArray allFilesUnder(const QString& folder)
{
    QByteArray text;
    // Recursive, so log files in subfolders are found too; files that cannot be opened are
    // skipped.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

QList<qint64> sorted(QList<qint64> ids)
{
    // The comparison with processIdsByName is order-sensitive, and its result is expected in
    // ascending id order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST(ProcessLookup, FindsRunningProcessesByExactExecutableNameAndEndsOnlyThoseAsked)
{
    QTemporaryDir folder;
    // Longer than the kernel's 15-byte command names.
    const QString name = QString("tarn_sleeper_%1_long").arg(::getpid());
    const QString otherName = QString("other_sleeper_%1").arg(::getpid());
    copyExecutable(helper("proc_sleeper"), folder.filePath(name));
    copyExecutable(helper("proc_sleeper"), folder.filePath(otherName));
    Running first(folder.filePath(name), {});
    Running second(folder.filePath(name), {});
    Running other(folder.filePath(otherName), {});
    ASSERT_TRUE(first.waitForOutput("ready") && second.waitForOutput("ready") && other.waitForOutput("ready"));

    EXPECT_EQ(processIdsByName(name), sorted({first.pid(), second.pid()}));
    EXPECT_EQ(processIdsByName(otherName), QList<qint64>{other.pid()});
    // Each miss differs from the real name in one way: the first 15 bytes, one extra character,
    // other case, first character dropped, or empty; none may match.
    for (const QString& miss : {name.left(15), name + "x", name.toUpper(), name.mid(1), QString()})
        EXPECT_TRUE(processIdsByName(miss).isEmpty()) << miss.toStdString();

    EXPECT_TRUE(killProcess(first.pid()));
    ASSERT_TRUE(first.waitForEnd());
    // killProcess ends the process by a signal, which QProcess reports as CrashExit.
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(processIdsByName(name), QList<qint64>{second.pid()});

    EXPECT_TRUE(killProcessesByName(name));
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_TRUE(processIdsByName(name).isEmpty());

    EXPECT_TRUE(other.isRunning());
    EXPECT_EQ(processIdsByName(otherName), QList<qint64>{other.pid()});
    EXPECT_EQ(currentProcessId(), ::getpid());
}

TEST(ProcessLookup, LeavesOutProcessesThatEndedButAreNotReaped)
{
    // The child exits at once; the parent waits for its end without reaping it, so it stays listed
    // in /proc as an ended process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(platform::waitForProcessEnd(child, 10000));
    ASSERT_TRUE(QFileInfo::exists(QString("/proc/%1").arg(child))) << "the ended child is still listed by the system";

    // The forked child ran this same executable, so it shares the name being looked up and has to
    // be left out for having ended.
    const QList<qint64> ids = processIdsByName(QFileInfo(ownProgram()).fileName());
    EXPECT_TRUE(ids.contains(::getpid()));
    EXPECT_FALSE(ids.contains(child));
    ::waitpid(child, nullptr, 0);
}

TEST(ProcessUtil, KillInstanceEndsOnlyAProcessOfThisVeryExecutable)
{
    QTemporaryDir folder;
    Running stranger(helper("proc_sleeper"), {});
    Running instance(ownProgram(), {}, roleEnvironment("proc.idle", folder.path()));
    ASSERT_TRUE(stranger.waitForOutput("ready") && instance.waitForOutput("ready"));

    // A different executable, the test itself and pid 0 are all refused.
    EXPECT_FALSE(killInstance(stranger.pid()));
    EXPECT_FALSE(killInstance(currentProcessId()));
    EXPECT_FALSE(killInstance(0));
    EXPECT_TRUE(stranger.isRunning());

    EXPECT_TRUE(killInstance(instance.pid()));
    EXPECT_TRUE(instance.waitForEnd());
    EXPECT_EQ(instance.exitStatus(), QProcess::CrashExit);
}

TEST(ProcessUtil, KillSelfFlushesLogsAndOutputThenExitsWithZero)
{
    QTemporaryDir folder;
    const ChildResult result = runChild(ownProgram(), {}, 30000, roleEnvironment("proc.killSelf", folder.path()));
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardOutput.endsWith("unterminated output")) << result.standardOutput.toStdString();
    EXPECT_TRUE(allFilesUnder(folder.path() + "/logs").contains("before the end"));
}

TEST(ProcessUtil, CloseProgramLogsReleasesTheAppLockAndExitsWithZero)
{
    QTemporaryDir folder;
    const ChildResult result =
        runChild(ownProgram(), {}, 30000, roleEnvironment("proc.closeProgram", folder.path()));
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0);
    const QByteArray output = result.standardOutput;
    const int at = output.indexOf("lock ");
    ASSERT_GE(at, 0) << output.toStdString();
    // Takes the text after "lock " up to the newline: for "lock /t/proc.app.lock\n" at 0 the
    // newline is at 21, so mid(5, 16) gives "/t/proc.app.lock".
    const QString lockFile = QString::fromUtf8(output.mid(at + 5, output.indexOf('\n', at) - at - 5));
    // The name follows from the role's setAppName("proc").
    EXPECT_TRUE(lockFile.endsWith("proc.app.lock")) << lockFile.toStdString();
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    EXPECT_TRUE(allFilesUnder(folder.path() + "/logs").contains("关闭程序"));
}

TEST(ProcessUtil, RestartStartsANewProcessWithTheSameArgumentsAndEndsTheOldOne)
{
    QTemporaryDir folder;
    // Spaces, non-ASCII text, a URL with '?', '&' and '=' and an empty last argument must all
    // survive the restart unchanged.
    const QStringList arguments = {"-module:home", "-app:math", "tarn://open?:app=math&userId=7&role=1",
                                   "two words", "中文", ""};
    const ChildResult result = runChild(ownProgram(), arguments, 30000, roleEnvironment("proc.restart", folder.path()));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);

    QList<QByteArray> starts;
    QElapsedTimer clock;
    clock.start();
    // The new process is not a child of runChild, so its line is polled for, up to 15 seconds.
    while (starts.size() < 2 && clock.elapsed() < 15000) {
        QThread::msleep(20);
        QFile file(folder.filePath("starts.txt"));
        if (file.open(QIODevice::ReadOnly))
            starts = file.readAll().split('\n');
        // The final newline leaves an empty piece after the split.
        starts.removeAll(QByteArray());
    }
    ASSERT_EQ(starts.size(), 2);
    const QList<QByteArray> old = starts[0].split('\t');
    const QList<QByteArray> fresh = starts[1].split('\t');
    ASSERT_EQ(old.size(), 2);
    ASSERT_EQ(fresh.size(), 2);
    EXPECT_NE(old[0], fresh[0]);
    // The argument list begins with the program path, as set by setAppFilePath in the role.
    const QStringList expected = QStringList{ownProgram()} + arguments;
    EXPECT_EQ(QString::fromUtf8(old[1]), expected.join(QChar('\x1f')));
    EXPECT_EQ(fresh[1], old[1]);
    // Waits for the restarted process to exit so it does not outlive the test.
    EXPECT_TRUE(platform::waitForProcessEnd(fresh[0].toLongLong(), 15000));
}

class SeveralInstances : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new QTemporaryDir;
        // A copy named with the test's pid, so no unrelated process shares its name; created once
        // per suite and deleted in TearDownTestSuite.
        program_ = new QString(copyExecutable(ownProgram(), folder_->filePath(QString("tarn_inst_%1").arg(::getpid()))));
    }
    static void TearDownTestSuite()
    {
        delete program_;
        delete folder_;
    }

    std::unique_ptr<Running> startIdle() const
    {
        auto instance = std::make_unique<Running>(*program_, QStringList{}, roleEnvironment("proc.idle", folder_->path()));
        EXPECT_TRUE(instance->waitForOutput("ready"));
        return instance;
    }

    ChildResult run(const char* role) const { return runChild(*program_, {}, 30000, roleEnvironment(role, folder_->path())); }

    static QTemporaryDir* folder_;
    static QString* program_;
};

QTemporaryDir* SeveralInstances::folder_ = nullptr;
QString* SeveralInstances::program_ = nullptr;

TEST_F(SeveralInstances, KillOtherInstancesEndsExactlyOneOfTheOthersTheFirstById)
{
    std::unique_ptr<Running> a = startIdle();
    std::unique_ptr<Running> b = startIdle();
    // Orders the two instances by pid to know which one killOtherInstances is expected to end.
    Running* first = a->pid() < b->pid() ? a.get() : b.get();
    Running* second = first == a.get() ? b.get() : a.get();

    const ChildResult result = run("proc.killOthers");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardOutput.contains("done"));
    // Only the lower-id instance ends; the higher one and the caller keep running.
    EXPECT_TRUE(first->waitForEnd());
    EXPECT_TRUE(second->isRunning());
}

TEST_F(SeveralInstances, KillProcessesByNameEndsEveryInstanceTheCallerLast)
{
    // The folder is shared by the suite, so a go file left by an earlier run is removed before the
    // caller starts polling.
    QFile::remove(folder_->filePath("go"));
    Running caller(*program_, {}, roleEnvironment("proc.killByOwnName", folder_->path()));
    ASSERT_TRUE(caller.waitForOutput("waiting"));
    std::unique_ptr<Running> a = startIdle();
    std::unique_ptr<Running> b = startIdle();
    // Opening a temporary QFile for writing creates the empty go file, which is closed at the end
    // of the statement.
    QFile(folder_->filePath("go")).open(QIODevice::WriteOnly);

    ASSERT_TRUE(caller.waitForEnd());
    // A normal exit with code 0 rather than 7, and no "survived" line, show that the caller ended
    // itself only after its call.
    EXPECT_EQ(caller.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(caller.exitCode(), 0);
    EXPECT_FALSE(caller.waitForOutput("survived", 0));
    EXPECT_TRUE(a->waitForEnd());
    EXPECT_TRUE(b->waitForEnd());
}
