// Start-up of the real shell on the bundled demo app, on a private X server: wall time from
// starting the process to the HomePage's first finished load (the log line the shell writes then),
// and the peak memory of the whole process tree (tarn and its Qt WebEngine processes).
//
//   bench_startup [runs]      (default 9; one more run first warms the app's data and caches)
//
// Every run uses the same public root, as a user's second and later starts do. Memory is the sum
// of each process's VmHWM (its own peak resident size) read one second after the load; the
// processes peak at different moments, so the sum is an upper bound of the tree's peak.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "support/Xvfb.h"

namespace {

const QByteArray HomePageLoaded = "首页首次加载完成";
constexpr int StartLimitMs = 60000;

struct Run {
    bool loaded = false;
    double milliseconds = 0;
    long peakKiB = 0;    // sum of VmHWM over the tree
    int processes = 0;
};

std::map<pid_t, pid_t> parents()
{
    std::map<pid_t, pid_t> table;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold blanks, the last ')' ends it.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            table[pid] = static_cast<pid_t>(fields.at(1).toInt());
    }
    return table;
}

std::vector<pid_t> processTree(pid_t root)
{
    const std::map<pid_t, pid_t> table = parents();
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : table) {
            if (parent == tree[i])
                tree.push_back(pid);
        }
    }
    return tree;
}

long statusKiB(pid_t pid, const QByteArray& field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

Run startOnce(const QString& publicRoot, const QString& display, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    if (geteuid() == 0)
        environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    environment.insert("TARN_PUBLIC_ROOT", publicRoot);
    environment.insert("TARN_NONINTERACTIVE", "1");
    environment.insert("TARN_CONFIG", home + "/tarn.ini");
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CACHE_HOME", home + "/cache");
    environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(TARN_EXECUTABLE, {"-app:demo"});
    Run run;
    QByteArray log;
    if (!process.waitForStarted(10000))
        return run;
    while (clock.elapsed() < StartLimitMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(5);
        log += process.readAllStandardError();
        if (log.contains(HomePageLoaded)) {
            run.loaded = true;
            run.milliseconds = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    if (run.loaded) {
        QThread::msleep(1000);
        const std::vector<pid_t> tree = processTree(static_cast<pid_t>(process.processId()));
        for (pid_t pid : tree)
            run.peakKiB += statusKiB(pid, "VmHWM");
        run.processes = static_cast<int>(tree.size());
        // The web engine's processes first, then the shell itself (all started by this run).
        for (auto it = tree.rbegin(); it != tree.rend(); ++it)
            kill(*it, SIGKILL);
    }
    process.kill();
    process.waitForFinished(10000);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir folder;
    const QString home = folder.path();
    const QString publicRoot = home + "/public";
    QDir().mkpath(publicRoot);
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile(home + "/tarn.ini").open(QIODevice::WriteOnly);
    if (!QFile::copy(DEMO_PACKAGE, publicRoot + "/demo.rcc")) {
        std::fprintf(stderr, "bench_startup: cannot copy %s\n", DEMO_PACKAGE);
        return 1;
    }
    XvfbServer server(1600, 1000);
    if (!server.isRunning()) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
        return 1;
    }

    startOnce(publicRoot, server.display(), home);
    std::vector<double> times;
    std::vector<double> peaks;
    int processes = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = startOnce(publicRoot, server.display(), home);
        if (!run.loaded) {
            std::fprintf(stderr, "bench_startup: run %d did not reach the HomePage\n", i + 1);
            return 1;
        }
        times.push_back(run.milliseconds);
        peaks.push_back(run.peakKiB / 1024.0);
        processes = run.processes;
        std::printf("run %2d: %7.1f ms to the HomePage, %6.1f MiB peak over %d processes\n", i + 1, run.milliseconds,
                    run.peakKiB / 1024.0, run.processes);
    }
    std::printf("\nstart-up to HomePage loadFinished: median %.1f ms (min %.1f, max %.1f) over %d runs\n", median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), runs);
    std::printf("peak memory of the process tree (sum of VmHWM, %d processes): median %.1f MiB\n", processes,
                median(peaks));
    std::printf("reproduce: cmake --build <build> --target bench_startup && <build>/bench/bench_startup %d\n", runs);
    return 0;
}
