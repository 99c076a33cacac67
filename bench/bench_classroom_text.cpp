// Group texts sent one after another through the classroom IM module, as a page's
// ImManager.sendGroupTextMessage does, each awaited through its answer signal before the next
// goes out. In process, over the IM stand-in (no hub), in a joined classroom.
//
//   bench_classroom_text [texts] [rounds]      (defaults 1000 and 5)

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "ClassroomJoin.h"
#include "Percentiles.h"
#include "Log/log_helper.h"
#include "modules/classroom/ImManager.h"

using bench::median;
using bench::percentile;

int main(int argc, char** argv)
{
    // The stand-ins and the log echo write to standard output: the figures go to a copy of it.
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !std::freopen("/dev/null", "w", stdout))
        return 1;
    const int texts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // The module's log lines are written as in the shell: into a day folder, not the output.
    InitLog(QFile::encodeName(work.filePath("Log/")).toStdString());
    if (!bench::joinClassroom(work.filePath("tic").toStdWString(), "bench", 1001))
        return 1;

    ostrel_lumio::ImManager module;
    int answered = 0;
    int failed = 0;
    QObject::connect(&module, &ostrel_lumio::ImInterface::onSendGroupTextMessage, [&](int, int code, QString) {
        ++answered;
        failed += code == 0 ? 0 : 1;
    });
    // One text: its time in milliseconds, or a negative value when no answer came.
    const auto sendOne = [&](int index) {
        const int before = answered;
        const auto started = std::chrono::steady_clock::now();
        module.sendGroupTextMessage(QStringLiteral("message %1 of the benchmark").arg(index));
        if (!bench::runUntil([&] { return answered > before; }))
            return -1.0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    for (int i = 0; i < 50; ++i) {
        if (sendOne(i) < 0) {
            std::fprintf(stderr, "bench_classroom_text: no answer in the warm-up\n");
            return 1;
        }
    }

    std::fprintf(out, "bench_classroom_text: %d group texts per round, one after another, %d rounds\n", texts, rounds);
    std::vector<double> p50s, p99s, mins, maxs;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> times;
        for (int i = 0; i < texts; ++i) {
            const double time = sendOne(i);
            if (time < 0) {
                std::fprintf(stderr, "bench_classroom_text: text %d got no answer\n", i);
                return 1;
            }
            times.push_back(time);
        }
        std::sort(times.begin(), times.end());
        p50s.push_back(percentile(times, 50));
        p99s.push_back(percentile(times, 99));
        mins.push_back(times.front());
        maxs.push_back(times.back());
        std::fprintf(out, "  round %d: p50 %.3f ms, p99 %.3f ms, min %.3f ms, max %.3f ms per text\n", round + 1,
                    p50s.back(), p99s.back(), mins.back(), maxs.back());
    }
    const auto line = [out](const char* label, const std::vector<double>& values) {
        std::fprintf(out, "  %-14s median %8.3f  min %8.3f  max %8.3f  ms\n", label, median(values),
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    };
    std::fprintf(out, "over the rounds:\n");
    line("p50 per text", p50s);
    line("p99 per text", p99s);
    line("min per text", mins);
    line("max per text", maxs);
    std::fprintf(out, "failed answers: %d\n", failed);
    return failed == 0 ? 0 : 1;
}
