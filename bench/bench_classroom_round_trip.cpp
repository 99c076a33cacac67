// Round trip of a classroom group text over the IM hub: sent by the classroom core (libtic's
// TICManager, driven directly here in place of a page), read by tarn-classmate in a process of
// its own, answered with its echo and read back. Each text waits for its echo before the next
// goes out. No peer: the figures are absolute.
//
//   bench_classroom_round_trip [texts]      (default 200, after 20 unmeasured)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreClassroom.h"
#include "FiguresOutput.h"
#include "Percentiles.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoom = 1002;

// The classmate's echoes, as they arrive on the IM thread.
class Echoes : public TICMessageListener {
public:
    void onTICRecvGroupTextMessage(const std::string& from, const std::string& text, const std::string&) override
    {
        if (from != "classmate")
            return;
        const std::lock_guard<std::mutex> guard(lock_);
        last_ = text;
        arrived_.notify_all();
    }

    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return last_ == text; });
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::string last_;
};

bool fileHolds(const std::string& path, const std::string& text)
{
    std::ifstream file(path);
    std::stringstream whole;
    whole << file.rdbuf();
    return whole.str().find(text) != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    // The core prints its steps to standard output: the figures go to a copy of it.
    FILE* out = bench::figuresOutput();
    if (!out)
        return 1;
    const int texts = bench::countArgument(argc, argv, 1, 200);
    char folder[] = "/tmp/bench-round-trip-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string hub = std::string(folder) + "/hub";
    const std::string classmateOutput = std::string(folder) + "/classmate.out";
    setenv("TARN_IM_HUB", hub.c_str(), 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, classmateOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::string room = "-room:" + std::to_string(kRoom);
    char* classmateArgs[] = {const_cast<char*>(TARN_CLASSMATE), const_cast<char*>(room.c_str()),
                             const_cast<char*>("-user:classmate"), nullptr};
    pid_t classmate = 0;
    if (posix_spawn(&classmate, TARN_CLASSMATE, &actions, nullptr, classmateArgs, environ) != 0) {
        std::fprintf(stderr, "bench_classroom_round_trip: tarn-classmate did not start\n");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const Clock::time_point started = Clock::now();
    while (!fileHolds(classmateOutput, "classmate: joined room")) {
        if (Clock::now() - started > std::chrono::seconds(30)) {
            std::fprintf(stderr, "bench_classroom_round_trip: the classmate did not join\n");
            kill(classmate, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    int status = 1;
    if (bench::enterCoreClassroom("teacher", kRoom)) {
        Echoes echoes;
        TICManager& core = TICManager::GetInstance();
        core.AddMessageListener(&echoes);
        std::vector<double> times;
        int lost = 0;
        for (int i = -20; i < texts; ++i) {
            const std::string text = "text " + std::to_string(i);
            const Clock::time_point sent = Clock::now();
            core.SendGroupTextMessage(text, TICCallback());
            if (!echoes.waitFor("echo: " + text)) {
                ++lost;
                continue;
            }
            if (i >= 0)
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        core.RemoveMessageListener(&echoes);
        std::sort(times.begin(), times.end());
        std::fprintf(out, "bench_classroom_round_trip: %d group texts, core -> tarn-classmate -> core over the hub\n",
                     texts);
        if (!times.empty())
            std::fprintf(out, "  round trip  median %7.3f  p99 %7.3f  min %7.3f  max %7.3f  ms\n", bench::median(times),
                         bench::percentile(times, 99), times.front(), times.back());
        std::fprintf(out, "echoes lost: %d\n", lost);
        status = lost == 0 ? 0 : 1;
    }
    kill(classmate, SIGTERM);
    waitpid(classmate, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
