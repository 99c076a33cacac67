// Latency of the system volume calls: setSystemVolume and systemVolume against the default sink
// of a private PulseAudio server with one null sink, started here as the tests start theirs (the
// user's own server is never touched). Each call opens and closes its own connection, so each
// timing includes that.
//
//   bench_volume [calls]      (default 1000 of each, after 20 unmeasured of each)
//
// No peer: pactl would add a process start to every call, which is not what the shell pays.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/SystemVolume.h"
#include "support/PulseServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

void print(const char* name, const std::vector<double>& ms)
{
    std::printf("%-22s %6zu calls: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", name, ms.size(), percentile(ms, 0.50),
                percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    PulseServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "bench_volume: the private PulseAudio server did not start\n");
        return 1;
    }
    qputenv("PULSE_SERVER", server.address().toUtf8());

    std::vector<double> setMs;
    std::vector<double> getMs;
    int failures = 0;
    const int warmUp = 20;
    for (int i = 0; i < warmUp + calls; ++i) {
        const int level = (i * 37) % 101;
        const auto beforeSet = Clock::now();
        const bool set = platform::setSystemVolume(level);
        const auto afterSet = Clock::now();
        const std::optional<int> read = platform::systemVolume();
        const auto afterGet = Clock::now();
        if (!set || read != level)
            ++failures;
        if (i < warmUp)
            continue;
        setMs.push_back(std::chrono::duration<double, std::milli>(afterSet - beforeSet).count());
        getMs.push_back(std::chrono::duration<double, std::milli>(afterGet - afterSet).count());
    }

    std::printf("bench_volume: default sink of a private null-sink PulseAudio server, %d calls each\n", calls);
    print("setSystemVolume", setMs);
    print("systemVolume", getMs);
    std::printf("failed or wrong read-back: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
