// Installs the crash service into a dump folder, then really crashes in the way asked.
// Usage: crash_child <way> <dump folder/> <log folder/>
// Prints "main-thread=<id>" first, and "worker-thread=<id>" before a crash on a worker.
// The crash callback prints "crash-callback path=<dump> written=<0|1>" and shuts logging down,
// as the shell's callback does.
#include "Log/log_helper.h"
#include "crash/CrashService.h"

#include <glog/logging.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace {

// The sanitizers would report these faults themselves instead of letting them happen.
#define REAL_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

REAL_FAULT void writeThroughNull()
{
    // The pointer itself is volatile, so the compiler cannot see that the store goes through null,
    // and the store really runs.
    volatile int* volatile target = nullptr;
    *target = 42;
}

REAL_FAULT void divideByZero()
{
    // Volatile operands keep the compiler from folding the division, so the integer divide by zero
    // is done at run time.
    volatile int one = 1;
    volatile int zero = 0;
    volatile int quotient = one / zero;
    (void)quotient;
}

// recurse starts at depth 0 and counts up, so it never meets -1 before the stack runs out. Being
// volatile keeps the test in the code.
volatile int depthLimit = -1;

REAL_FAULT int recurse(int depth)
{
    // Each call takes a 4096-byte frame and writes into it. With an 8 MB stack, that runs out
    // after about 2048 calls.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == depthLimit)
        return frame[0];
    // frame[0] is added after the call returns, so the call is not a tail call and every level
    // keeps its frame.
    return recurse(depth + 1) + frame[0];
}

void overflowStack()
{
    // The result is printed so the recursion is used and cannot be dropped.
    std::printf("%d\n", recurse(0));
}

void onWorker(void (*crash)(), bool prepare)
{
    std::thread worker([crash, prepare] {
        // When preparing fails, the worker still crashes, and the printed line lets a test tell
        // that case apart.
        if (prepare && !CrashService::prepareCurrentThread())
            std::printf("no alternate stack\n");
        std::printf("\nworker-thread=%ld\n", static_cast<long>(syscall(SYS_gettid)));
        // Flushed now, because buffered output is lost when the process dies in the crash.
        std::fflush(stdout);
        crash();
    });
    // The crash ends the process, so join does not return and main never gets to print "still
    // running".
    worker.join();
}

void reportingCallback()
{
    std::printf("\ncrash-callback path=%s written=%d\n", CrashService::crashDumpPath(),
                CrashService::crashDumpWritten() ? 1 : 0);
    std::fflush(stdout);
    ShutdownLog();
}

void install(const char* folder, CrashService::Callback callback)
{
    CrashService::init(TARN_FILE_VERSION, folder, std::move(callback));
}

struct Way {
    const char* name;
    void (*run)(const char* folder);
};

// main looks up each entry by name. Every entry installs the service before it crashes.
const Way Ways[] = {
    {"null-write-on-worker",
     [](const char* folder) {
         install(folder, reportingCallback);
         onWorker(writeThroughNull, false);
     }},
    {"abort",
     [](const char* folder) {
         install(folder, reportingCallback);
         std::abort();
     }},
    {"abort-three-seconds-after-install",
     [](const char* folder) {
         install(folder, reportingCallback);
         std::this_thread::sleep_for(std::chrono::seconds(3));
         std::abort();
     }},
    {"divide-by-zero",
     [](const char* folder) {
         install(folder, reportingCallback);
         divideByZero();
     }},
    {"stack-overflow",
     [](const char* folder) {
         install(folder, reportingCallback);
         overflowStack();
     }},
    {"stack-overflow-on-prepared-worker",
     [](const char* folder) {
         install(folder, reportingCallback);
         onWorker(overflowStack, true);
     }},
    {"empty-callback",
     [](const char* folder) {
         install(folder, nullptr);
         writeThroughNull();
     }},
    {"install-twice",
     [](const char* folder) {
         // The first install has its own version and callback, so the output shows which of the
         // two installs the crash used.
         CrashService::init("0.0.0.0", folder, [] { std::printf("\nfirst-callback\n"); });
         install(folder, reportingCallback);
         writeThroughNull();
     }},
    {"fault-in-callback",
     [](const char* folder) {
         install(folder, [] {
             reportingCallback();
             // A second fault comes while the callback is still handling the first.
             divideByZero();
         });
         writeThroughNull();
     }},
    {"fault-on-other-thread-during-callback",
     [](const char* folder) {
         install(folder, [] {
             reportingCallback();
             // Another thread aborts while the crashing thread is still inside the callback.
             std::thread([] { std::abort(); }).join();
         });
         writeThroughNull();
     }},
    {"fault-inside-logging",
     [](const char* folder) {
         // The fault comes while glog holds its own lock for this thread's message.
         struct FaultingSink : google::LogSink {
             void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
                       size_t length) override
             {
                 if (std::string(message, length).find("crash-now") != std::string::npos)
                     writeThroughNull();
             }
         };
         // The sink is static so it outlives this lambda, because glog holds its address after
         // AddLogSink.
         static FaultingSink sink;
         google::AddLogSink(&sink);
         install(folder, reportingCallback);
         // This message reaches FaultingSink::send, which finds "crash-now" and writes through
         // null.
         LogInfo("crash-now");
     }},
    {"callback-never-returns",
     [](const char* folder) {
         // The limit is set before install. The callback below never returns, so only this limit
         // can end the process.
         CrashService::setTimeLimitSeconds(2);
         install(folder, [] {
             reportingCallback();
             for (;;)
                 pause();
         });
         writeThroughNull();
     }},
};

} // namespace

int main(int argc, char** argv)
{
    // Exit codes: 2 means too few arguments, and 3 means no way has that name.
    if (argc < 4)
        return 2;
    std::printf("main-thread=%ld\n", static_cast<long>(syscall(SYS_gettid)));
    InitLog(argv[3]);
    for (const Way& way : Ways) {
        if (std::strcmp(way.name, argv[1]) == 0) {
            way.run(argv[2]);
            // Printed only when the chosen way did not end the process.
            std::printf("\nstill running\n");
            return 0;
        }
    }
    return 3;
}
