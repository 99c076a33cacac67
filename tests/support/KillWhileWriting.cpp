/*
 * Runs both sides of a kill-while-writing test from one executable. The parent, in
 * killWhileWriting, spawns this same program per kill through WriterChild with TARN_TEST_ROLE set,
 * waits for its ready line on a pipe, sleeps a seeded random delay, SIGKILLs it and calls the
 * kind's check. In the child, the role machinery calls writerRole, which finds the writer
 * registered for TARN_KILL_KIND in the writers table (filled by registerKillWriter in both
 * processes) and writes until killed.
 */
#include "support/KillWhileWriting.h"

#include "support/ChildRoles.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const RoleName = "kill-while-writing";
const char* const ReadyLine = "kill-writer-ready\n";
// Each child starts its rounds at its index times this, so rounds stay distinct while a child
// makes fewer writes than this.
constexpr std::uint64_t RoundsPerChild = 1000000;
constexpr int ReadyTimeoutMs = 30000;

std::map<std::string, KillWriter>& writers()
{
    static std::map<std::string, KillWriter> table;
    return table;
}

// Exit code 2 means no writer of the requested kind is registered in this program; otherwise this
// never returns and ends only by the kill.
int writerRole()
{
    const auto found = writers().find(qEnvironmentVariable("TARN_KILL_KIND").toStdString());
    if (found == writers().end()) {
        std::fprintf(stderr, "no writer for kind %s\n", qPrintable(qEnvironmentVariable("TARN_KILL_KIND")));
        return 2;
    }
    const QString folder = qEnvironmentVariable("TARN_KILL_FOLDER");
    std::uint64_t round = qEnvironmentVariable("TARN_KILL_FIRST_ROUND").toULongLong();
    // A writer must not outlive a test run that was stopped.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (found->second.setUp)
        found->second.setUp(folder);
    // Standard output is a pipe here, so the ready line is flushed or it could sit in the buffer
    // while the parent waits for it.
    std::fputs(ReadyLine, stdout);
    std::fflush(stdout);
    for (;;)
        found->second.write(folder, round++);
}

std::string ownExecutable()
{
    char buffer[4096];
    // readlink adds no terminator, so the returned length sets the string's size; a failure gives
    // an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// One child: started, killed after `delay` once it reports it is writing, reaped.
class WriterChild {
public:
    WriterChild(const std::vector<std::string>& environment, const QString& errorFile)
    {
        int pipeFds[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action then gives it a fresh
        // standard output from the write end.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            problem_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        readEnd_ = pipeFds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        const QByteArray errorPath = QFile::encodeName(errorFile);
        // The file is truncated for each child, so after a failure it holds only the last child's
        // standard error.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = ownExecutable();
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // The parent's copy of the write end was closed above, so read sees end of file once the
        // child no longer holds the pipe.
        if (spawned != 0) {
            pid_ = -1;
            problem_ = std::string("spawn: ") + std::strerror(spawned);
        }
    }

    ~WriterChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (readEnd_ >= 0)
            ::close(readEnd_);
    }

    WriterChild(const WriterChild&) = delete;
    WriterChild& operator=(const WriterChild&) = delete;

    // "" once the child has said it is about to write, else why not.
    std::string waitUntilWriting()
    {
        if (!problem_.empty())
            return problem_;
        std::string output;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadyTimeoutMs);
        while (output.find(ReadyLine) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "the writer did not start within the time limit";
            pollfd waitFor{readEnd_, POLLIN, 0};
            // poll waits at most the time left; a wake by EINTR just goes round again.
            if (::poll(&waitFor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return std::string("poll: ") + std::strerror(errno);
            char buffer[512];
            const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
            // A read of zero is end of file: no writer holds the pipe any more, so the child is
            // gone.
            if (got == 0)
                return "the writer ended before writing";
            if (got > 0)
                output.append(buffer, static_cast<std::size_t>(got));
        }
        return std::string();
    }

    // "" when the child was still writing and has been killed, else what happened instead.
    std::string killAfter(std::chrono::microseconds delay)
    {
        std::this_thread::sleep_for(delay);
        int status = 0;
        // WNOHANG first separates a child that ended during the delay from one ended by the kill.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "the writer ended by itself with status " + std::to_string(status);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
            return "the writer ended with status " + std::to_string(status) + " instead of the kill";
        return std::string();
    }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
    std::string problem_;
};

std::uint32_t chooseSeed()
{
    bool ok = false;
    // ok is set only for a parsable number, so an unset or bad TARN_KILL_SEED gives a random seed,
    // while 0 is a valid fixed seed.
    const std::uint32_t fixed = qEnvironmentVariable("TARN_KILL_SEED").toUInt(&ok);
    return ok ? fixed : std::random_device{}();
}

std::vector<std::string> baseEnvironment(const KillWriteKind& kind, const QString& folder)
{
    std::map<std::string, std::string> variables;
    // Inherited variables go into a map first so the role's settings and the kind's environment
    // replace them instead of repeating them; entries without '=' are dropped.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            variables[text.substr(0, eq)] = text.substr(eq + 1);
    }
    variables["TARN_TEST_ROLE"] = RoleName;
    variables["TARN_KILL_KIND"] = kind.name;
    variables["TARN_KILL_FOLDER"] = QFile::encodeName(folder).toStdString();
    for (const auto& [name, value] : kind.environment)
        variables[name.toStdString()] = value.toStdString();
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    return environment;
}

} // namespace

bool registerKillWriter(const char* kind, KillWriter writer)
{
    static const bool roleRegistered = registerChildRole(RoleName, writerRole);
    (void)roleRegistered;
    writers()[kind] = writer;
    return true;
}

int killCount(int defaultCount)
{
    bool ok = false;
    const int count = qEnvironmentVariable("TARN_KILL_COUNT").toInt(&ok);
    // An unset, unparsable, zero or negative TARN_KILL_COUNT falls back to the default.
    return ok && count > 0 ? count : defaultCount;
}

KillFigures killWhileWriting(const KillWriteKind& kind, const QString& folder, int kills)
{
    KillFigures figures;
    figures.seed = chooseSeed();
    std::printf("kill while writing %s: seed %u (TARN_KILL_SEED), %d kills (TARN_KILL_COUNT)\n", kind.name.c_str(),
                figures.seed, kills);
    std::fflush(stdout);
    std::mt19937 random(figures.seed);
    // Delays are uniform from 0 to the maximum inclusive, e.g. 0 to 30000 microseconds by default.
    std::uniform_int_distribution<int> delay(0, kind.maxDelayMicroseconds);
    QTemporaryDir scratch;
    const QString errorFile = scratch.filePath("writer-stderr");
    if (kind.prepare)
        kind.prepare(folder);
    const std::vector<std::string> environment = baseEnvironment(kind, folder);

    // The loop ends at the first problem, whether a child misbehaved or a check failed.
    for (int i = 0; i < kills && figures.firstProblem.empty(); ++i) {
        std::vector<std::string> childEnvironment = environment;
        // E.g. kill 3 gives TARN_KILL_FIRST_ROUND=3000000; the 64-bit product cannot overflow for
        // any int index.
        childEnvironment.push_back("TARN_KILL_FIRST_ROUND=" + std::to_string(static_cast<std::uint64_t>(i) * RoundsPerChild));
        if (kind.beforeChild)
            kind.beforeChild(i);
        WriterChild child(childEnvironment, errorFile);
        std::string problem = child.waitUntilWriting();
        if (problem.empty())
            problem = child.killAfter(std::chrono::microseconds(delay(random)));
        // A child problem ends the run before the kill is counted, and the message carries that
        // child's standard error.
        if (!problem.empty()) {
            figures.firstProblem = problem + "; its standard error: " + readAll(errorFile);
            break;
        }
        // The kill is counted before the check, so a failing check names the kill it followed,
        // e.g. after kill 5.
        ++figures.kills;
        problem = kind.check(folder);
        if (!problem.empty())
            figures.firstProblem = "after kill " + std::to_string(figures.kills) + ": " + problem;
    }
    std::printf("kill while writing %s: %d kills, %s\n", kind.name.c_str(), figures.kills,
                figures.firstProblem.empty() ? "every check passed" : figures.firstProblem.c_str());
    std::fflush(stdout);
    return figures;
}
