// The folder check of a path someone else chose (PathConfinement::isInside, what uploadFile,
// deleteLocalFile and the other file slots ask) on long paths that do not resolve whole, against
// one realpath of the whole path (which fails). Both
// sides run on the same paths, interleaved, alternating which goes first, several rounds.
//
//   bench_path_confinement [rounds] [folder]      (defaults 7 and /dev/shm)
//
// Shapes, the first two at several lengths below the system's path limit (PATH_MAX bytes):
//   dots:    <root> + "/." x n + "/missing/file"
//   folders: <root> + "/d" x n (real nested folders) + "/missing/file"
//   chain:   <root> + "/L0/missing/file", L0 .. L39 links each leading to the next the long way
//            (down 800 of the nested folders and back up with ".."), the last to a folder
//   planted: <root> + "/M0/file", the same with 46 links, the last dangling (outside: past the
//            40 links the system follows)
// and the dots shape beyond the limit (8 KB and 80 KB), which ours refuses without resolving.
// Prints per case the median, minimum and maximum time per check of each side and of the
// per-round ratio ours / realpath, then ours' time per byte at the longest against the shortest
// length of each shape (about 1 when the cost grows with the path's length, not its square).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FiguresOutput.h"
#include "PairedRuns.h"
#include "common/PathConfinement.h"

namespace {

struct Case {
    std::string name;
    QString path;
    int calls; // at most, per timing
    bool inside;
    bench::PairedTimes times; // microseconds per check
};

// The mean over up to `calls` checks, stopping after 50 ms (a slow check is timed alone).
double microsecondsPerCall(int calls, const std::function<bool()>& check, bool& answer)
{
    const auto started = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::micro> spent{};
    int made = 0;
    while (made < calls && spent < std::chrono::milliseconds(50)) {
        answer = check();
        ++made;
        spent = std::chrono::steady_clock::now() - started;
    }
    return spent.count() / made;
}

bool systemResolves(const QString& path)
{
    char* const result = ::realpath(QFile::encodeName(path).constData(), nullptr);
    ::free(result);
    return result != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = bench::countArgument(argc, argv, 1, 7);
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/dev/shm");
    QTemporaryDir work(folder + "/bench-path-confinement-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder in %s\n", qPrintable(folder));
        return 1;
    }
    const QString root = QFileInfo(work.path()).canonicalFilePath();
    const QString tail = QStringLiteral("/missing/file");
    const auto fill = [&](const QString& step, int bytes) {
        return root + step.repeated(std::max(0, (bytes - int(root.size() + tail.size())) / int(step.size()))) + tail;
    };
    const QString deepest = fill("/d", PATH_MAX - 1).chopped(tail.size());
    if (!QDir().mkpath(deepest)) {
        std::fprintf(stderr, "cannot make %d nested folders\n", int(deepest.size() / 2));
        return 1;
    }

    const QString longWay = QStringLiteral("d/").repeated(800) + QStringLiteral("../").repeated(800);
    const auto plantChain = [&](const QString& name, int links, const QString& end) {
        bool planted = true;
        for (int link = 0; link < links; ++link) {
            const QString next = link + 1 < links ? name + QString::number(link + 1) : end;
            planted = QFile::link(longWay + next, root + "/" + name + QString::number(link)) && planted;
        }
        return planted;
    };
    if (!QDir().mkpath(root + "/end") || !plantChain("L", 40, "end") || !plantChain("M", 46, "missing")) {
        std::fprintf(stderr, "cannot plant the chains of links\n");
        return 1;
    }

    std::vector<Case> cases;
    for (const int bytes : {512, 1024, 2048, PATH_MAX - 1})
        cases.push_back({"dots " + std::to_string(bytes) + " B", fill("/.", bytes), 200, true, {}});
    for (const int bytes : {512, 1024, 2048, PATH_MAX - 1})
        cases.push_back({"folders " + std::to_string(bytes) + " B", fill("/d", bytes), 20, true, {}});
    for (const int bytes : {8 * 1024, 80 * 1024})
        cases.push_back({"dots " + std::to_string(bytes) + " B (beyond)", fill("/.", bytes), 200, false, {}});
    cases.push_back({"chain of 40 long links", root + "/L0/missing/file", 20, true, {}});
    cases.push_back({"planted chain of 46 long links", root + "/M0/file", 20, false, {}});

    int wrong = 0;
    for (int round = -1; round < rounds; ++round) { // round -1: unmeasured warm-up
        for (Case& c : cases) {
            bool inside = false, resolves = true;
            double ours = 0, peer = 0;
            const auto runOurs = [&] {
                ours = microsecondsPerCall(c.calls, [&] { return PathConfinement::isInside(c.path, root); }, inside);
            };
            const auto runPeer = [&] { peer = microsecondsPerCall(c.calls, [&] { return systemResolves(c.path); }, resolves); };
            bench::runInTurn(round, runOurs, runPeer);
            if (inside != c.inside || resolves)
                ++wrong;
            if (round >= 0)
                c.times.add(ours, peer);
        }
    }

    std::printf("bench_path_confinement: %d rounds, folders in %s\n", rounds, qPrintable(folder));
    for (const Case& c : cases) {
        std::printf("%s\n", c.name.c_str());
        c.times.print(stdout, 8, 2, "ours", "realpath", "us/check", "ours/realpath");
    }
    for (const char* shape : {"dots", "folders"}) {
        const auto perByte = [&](int bytes) {
            for (const Case& c : cases)
                if (c.name == std::string(shape) + " " + std::to_string(bytes) + " B")
                    return bench::median(c.times.ours) / bytes;
            return 0.0;
        };
        std::printf("growth, %s: time per byte at %d B / at 512 B (medians): %.2f\n", shape, PATH_MAX - 1,
                    perByte(PATH_MAX - 1) / perByte(512));
    }
    std::printf("wrong answers: %d\n", wrong);
    return wrong == 0 ? 0 : 1;
}
