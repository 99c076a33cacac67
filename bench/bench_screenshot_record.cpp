// Reading the shell's screenshot record (ScreenShotRecord::contains, which every deleteLocalFile
// and uploadFile of a picture asks) from a file of many short distinct lines, against the least
// any reader of its lines does: the same bytes read with QFile and split into lines. Both read
// the same file, interleaved, alternating which goes first, several rounds, after one unmeasured
// pass.
//
//   bench_screenshot_record [rounds] [lines ...]      (defaults 5, and 16000 128000 500000)
//
// Lines are "/" and five hex digits (7 bytes with the line break); 500,000 of them (3.5 MB) stay
// inside the record's read bound. The file lives in /dev/shm. Prints per size the median, minimum
// and maximum time per read of each side and of the per-round ratio record / peer, then the
// record's time per line at the largest size against the smallest (about 1 when reading is linear).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FiguresOutput.h"
#include "PairedRuns.h"
#include "modules/system/ScreenShotRecord.h"

namespace {

struct Size {
    int lines;
    bench::PairedTimes times; // milliseconds per read
};

int peerRead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int lines = 0;
    for (const QByteArray& line : file.read(ScreenShotRecord::MaxFileBytes).split('\n'))
        lines += line.isEmpty() ? 0 : 1;
    return lines;
}

template <typename Work>
double milliseconds(Work work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = bench::countArgument(argc, argv, 1, 5);
    std::vector<Size> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back({std::max(1, std::atoi(argv[i])), {}});
    if (sizes.empty())
        sizes = {{16000, {}}, {128000, {}}, {500000, {}}};
    QTemporaryDir work(QStringLiteral("/dev/shm/bench-screenshot-record-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder in /dev/shm\n");
        return 1;
    }

    int wrong = 0;
    for (Size& size : sizes) {
        const QString path = work.filePath(QStringLiteral("record-%1").arg(size.lines));
        QByteArray bytes;
        char line[16];
        for (int i = 0; i < size.lines; ++i)
            bytes.append(line, std::snprintf(line, sizeof line, "/%05x\n", i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || bytes.size() > ScreenShotRecord::MaxFileBytes) {
            std::fprintf(stderr, "cannot write a record of %d lines\n", size.lines);
            return 1;
        }
        file.close();
        const ScreenShotRecord record(path);
        const QString newest = QString::asprintf("/%05x", size.lines - 1);
        for (int round = -1; round < rounds; ++round) { // round -1: unmeasured
            bool found = false;
            int count = 0;
            double ours = 0, peer = 0;
            const auto runOurs = [&] { ours = milliseconds([&] { found = record.contains(newest); }); };
            const auto runPeer = [&] { peer = milliseconds([&] { count = peerRead(path); }); };
            bench::runInTurn(round, runOurs, runPeer);
            if (!found || count != size.lines)
                ++wrong;
            if (round >= 0)
                size.times.add(ours, peer);
        }
    }

    std::printf("bench_screenshot_record: %d rounds, file in /dev/shm, 7 bytes per line\n", rounds);
    for (const Size& size : sizes) {
        std::printf("%d lines\n", size.lines);
        size.times.print(stdout, 7, 3, "record", "peer", "ms/read", "record/peer");
    }
    if (sizes.size() > 1) {
        const Size& first = sizes.front();
        const Size& last = sizes.back();
        std::printf("growth, record: time per line at %d / at %d lines (medians): %.2f\n", last.lines, first.lines,
                    (bench::median(last.times.ours) / last.lines) / (bench::median(first.times.ours) / first.lines));
    }
    std::printf("wrong answers: %d\n", wrong);
    return wrong == 0 ? 0 : 1;
}
