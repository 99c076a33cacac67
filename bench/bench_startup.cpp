// Start-up of the real shell on the bundled demo app, on a private X server: wall time from
// starting the process to the HomePage's first finished load (the log line the shell writes then),
// and the memory of the whole process tree: tarn, its Qt WebEngine processes and the detached
// getSystemInfo probe that the home start-up starts.
//
//   bench_startup [rounds] [shell]      (default 9 and the built tarn; one more start of each first
//                                       warms data and caches)
//
// The peer (bench_startup_peer) is a bare Qt WebEngine program that loads the same pages from the
// same package with the same engine settings (the Chromium switches and OpenGL mode the shell's
// warm-up start logged, the shell's default application attributes) and writes the same log text
// at the HomePage's first finished load. Its tree is it and its Qt WebEngine processes.
//
// Every start uses the same public root, as a user's second and later starts do. Each round starts
// the shell and the peer twice each, interleaved, the order alternating between rounds:
//   - a plain start: wall time; one second after the load, the sum of each process's Pss
//     (smaps_rollup; pages shared by several processes are divided among them) and the sum of
//     each process's VmHWM (its own peak resident size; shared pages count once per process and
//     the peaks fall at different moments, so this is an upper bound). The probe has ended by
//     then: its VmHWM is the peak its rusage reports.
//   - a sampled start: the tree's Pss sum every 50 ms from the start until one second after the
//     load; the largest sample is printed (sampled, so it can miss a short peak). Reading
//     smaps_rollup holds the process's memory map lock for milliseconds and slows the start,
//     which is why the wall time comes from the plain starts only.
// The probe is detached (its first parent ends at once), so this process is a child subreaper:
// the probe is re-parented here, where the samples find it and its rusage is collected.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Xvfb.h"

namespace {

const QByteArray HomePageLoaded = "首页首次加载完成";
constexpr int StartLimitMs = 60000;
constexpr int SampleIntervalMs = 50; // from the end of one sample to the next
constexpr int SettleMs = 1000;

struct Run {
    bool loaded = false;
    double milliseconds = 0;
    long pssLastKiB = 0; // at the last sample, one second after the load
    long pssPeakKiB = 0; // largest sample
    long hwmKiB = 0;
    long probePssPeakKiB = 0;
    long probeHwmKiB = 0;
    int processes = 0;  // every process seen
    int reparented = 0; // of which re-parented here (the probe)
};

struct ProcessEntry {
    pid_t parent = 0;
    QByteArray name; // comm, at most 15 bytes
};

std::map<pid_t, ProcessEntry> processTable()
{
    std::map<pid_t, ProcessEntry> table;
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
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1)
            table[pid] = {static_cast<pid_t>(fields.at(1).toInt()), text.mid(open + 1, close - open - 1)};
    }
    return table;
}

struct Tree {
    std::vector<pid_t> pids;
    std::set<pid_t> reparented;
};

// tarn and its descendants, and the processes of the same executable re-parented to this one
// (the detached probe) with theirs.
Tree processTree(pid_t root, const QByteArray& name)
{
    const std::map<pid_t, ProcessEntry> table = processTable();
    Tree tree;
    tree.pids.push_back(root);
    for (const auto& [pid, entry] : table) {
        if (entry.parent == getpid() && pid != root && entry.name == name) {
            tree.pids.push_back(pid);
            tree.reparented.insert(pid);
        }
    }
    for (size_t i = 0; i < tree.pids.size(); ++i) {
        for (const auto& [pid, entry] : table) {
            if (entry.parent == tree.pids[i])
                tree.pids.push_back(pid);
        }
    }
    return tree;
}

long fieldKiB(const QString& path, const QByteArray& field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Samples one run's process tree and ends it. Used by one thread at a time.
class TreeSampler {
public:
    TreeSampler(pid_t root, QByteArray name) : root_(root), name_(std::move(name)) {}

    void sample()
    {
        const Tree tree = processTree(root_, name_);
        reparented_.insert(tree.reparented.begin(), tree.reparented.end());
        long pss = 0;
        for (pid_t pid : tree.pids) {
            seen_.insert(pid);
            const QString folder = QString("/proc/%1/").arg(pid);
            const long own = std::max(0L, fieldKiB(folder + "smaps_rollup", "Pss"));
            pss += own;
            if (reparented_.count(pid))
                probePssPeak_ = std::max(probePssPeak_, own);
            // VmHWM rises only, until an exec starts it again: keep the last value read.
            const long hwm = fieldKiB(folder + "status", "VmHWM");
            if (hwm > 0)
                hwm_[pid] = hwm;
        }
        // A re-parented process that has ended stays a zombie until collected here.
        for (pid_t pid : tree.reparented)
            collect(pid);
        pssLast_ = pss;
        pssPeak_ = std::max(pssPeak_, pss);
    }

    void killTree()
    {
        const Tree tree = processTree(root_, name_);
        reparented_.insert(tree.reparented.begin(), tree.reparented.end());
        // The web engine's processes first, then the shell itself.
        for (auto it = tree.pids.rbegin(); it != tree.pids.rend(); ++it)
            kill(*it, SIGKILL);
        seen_.insert(tree.pids.begin(), tree.pids.end());
    }

    // After killTree and once the shell has been collected by its QProcess: the processes it
    // left are re-parented here as they end; collect them all (bounded) and give the figures.
    Run finish()
    {
        std::set<pid_t> pending(seen_);
        pending.erase(root_);
        QElapsedTimer clock;
        clock.start();
        while (!pending.empty() && clock.elapsed() < 5000) {
            for (auto it = pending.begin(); it != pending.end();) {
                const bool gone = collect(*it) || !QFileInfo::exists(QString("/proc/%1").arg(*it));
                it = gone ? pending.erase(it) : std::next(it);
            }
            if (!pending.empty())
                QThread::msleep(5);
        }
        Run run;
        for (const auto& [pid, hwm] : hwm_) {
            run.hwmKiB += hwm;
            if (reparented_.count(pid))
                run.probeHwmKiB += hwm;
        }
        run.pssLastKiB = pssLast_;
        run.pssPeakKiB = pssPeak_;
        run.probePssPeakKiB = probePssPeak_;
        run.processes = static_cast<int>(seen_.size());
        run.reparented = static_cast<int>(reparented_.size());
        return run;
    }

private:
    // True when the process was collected here; false while it runs or is not a child of ours.
    bool collect(pid_t pid)
    {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, WNOHANG, &usage) != pid)
            return false;
        // ru_maxrss (KiB) is the ended process's peak, as its last VmHWM would have been.
        if (reparented_.count(pid))
            hwm_[pid] = std::max(hwm_[pid], usage.ru_maxrss);
        return true;
    }

    pid_t root_;
    QByteArray name_;
    std::set<pid_t> seen_;
    std::set<pid_t> reparented_;
    std::map<pid_t, long> hwm_;
    long pssLast_ = 0;
    long pssPeak_ = 0;
    long probePssPeak_ = 0;
};

// Samples on its own thread, so that a sample never delays reading the shell's log.
class PeriodicSampling {
public:
    explicit PeriodicSampling(TreeSampler* sampler) : thread_([this, sampler] { loop(sampler); }) {}
    ~PeriodicSampling()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void loop(TreeSampler* sampler)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            lock.unlock();
            sampler->sample();
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(SampleIntervalMs), [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

struct Program {
    QString path;
    QStringList arguments;
    QProcessEnvironment extra; // added to the environment
};

Run startOnce(const Program& program, const QString& publicRoot, const QString& display, const QString& home,
              bool sampled, QByteArray* logOut = nullptr)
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
    for (const QString& name : program.extra.keys())
        environment.insert(name, program.extra.value(name));

    QProcess process;
    process.setProcessEnvironment(environment);
    // The shell echoes every log message on standard output (standard error gets only warnings).
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardOutput);
    QElapsedTimer clock;
    clock.start();
    process.start(program.path, program.arguments);
    if (!process.waitForStarted(10000))
        return {};
    TreeSampler sampler(static_cast<pid_t>(process.processId()), QFileInfo(program.path).fileName().toLocal8Bit().left(15));
    bool loaded = false;
    double milliseconds = 0;
    {
        std::unique_ptr<PeriodicSampling> sampling(sampled ? new PeriodicSampling(&sampler) : nullptr);
        QByteArray log;
        while (clock.elapsed() < StartLimitMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(5);
            log += process.readAllStandardOutput();
            if (log.contains(HomePageLoaded)) {
                loaded = true;
                milliseconds = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
        if (loaded)
            QThread::msleep(SettleMs);
        if (logOut)
            *logOut = log;
    }
    if (loaded)
        sampler.sample();
    sampler.killTree();
    process.kill();
    process.waitForFinished(10000);
    Run run = sampler.finish();
    run.loaded = loaded;
    run.milliseconds = milliseconds;
    return run;
}

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(), values.back()};
}

void printSpread(const char* label, const std::vector<double>& values, const char* unit)
{
    const Spread s = spread(values);
    std::printf("%-48s median %7.1f %s (min %7.1f, max %7.1f)\n", label, s.median, unit, s.min, s.max);
}

void printRatio(const char* label, const std::vector<double>& values)
{
    const Spread s = spread(values);
    std::printf("%-48s median %7.2f x   (min %7.2f, max %7.2f)\n", label, s.median, s.min, s.max);
}

double mib(long kib)
{
    return kib / 1024.0;
}

// The text after `marker` on its line of the log, or "".
QByteArray loggedValue(const QByteArray& log, const QByteArray& marker)
{
    const int at = log.indexOf(marker);
    if (at < 0)
        return QByteArray();
    const int begin = at + marker.size();
    const int end = log.indexOf('\n', begin);
    return log.mid(begin, end < 0 ? -1 : end - begin).trimmed();
}

struct Figures {
    std::vector<double> times, pss, hwm, pssPeak;
    void add(const Run& plain, const Run& sampled)
    {
        times.push_back(plain.milliseconds);
        pss.push_back(mib(plain.pssLastKiB));
        hwm.push_back(mib(plain.hwmKiB));
        pssPeak.push_back(mib(sampled.pssPeakKiB));
    }
};

std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& peer)
{
    std::vector<double> result;
    for (size_t i = 0; i < ours.size(); ++i)
        result.push_back(ours[i] / peer[i]);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "bench_startup: cannot become a child subreaper\n");
        return 1;
    }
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

    const Program shell{argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(TARN_EXECUTABLE), {"-app:demo"}, {}};
    QByteArray shellLog;
    if (!startOnce(shell, publicRoot, server.display(), home, false, &shellLog).loaded) {
        std::fprintf(stderr, "bench_startup: the warm-up start did not reach the HomePage\n");
        return 1;
    }
    // The peer gets the engine settings the shell decided on this machine.
    const QByteArray switches = loggedValue(shellLog, "设置chromium参数：");
    const QByteArray mode = loggedValue(shellLog, "渲染模式:");
    Program peer{PEER_EXECUTABLE, {publicRoot + "/demo.rcc", QString::fromUtf8(mode)}, {}};
    peer.extra.insert("QTWEBENGINE_CHROMIUM_FLAGS", QString::fromUtf8(switches));
    startOnce(peer, publicRoot, server.display(), home, false);

    Figures ours, theirs;
    std::vector<double> probeHwm, probePssPeak;
    for (int i = 0; i < rounds; ++i) {
        Run plain, sampled, peerPlain, peerSampled;
        struct Start {
            const Program* program;
            bool sampling;
            Run* run;
        };
        std::vector<Start> starts = {{&shell, false, &plain}, {&peer, false, &peerPlain}, {&shell, true, &sampled},
                                     {&peer, true, &peerSampled}};
        if (i % 2 == 1)
            std::reverse(starts.begin(), starts.end());
        for (const Start& start : starts) {
            *start.run = startOnce(*start.program, publicRoot, server.display(), home, start.sampling);
            if (!start.run->loaded) {
                std::fprintf(stderr, "bench_startup: round %d: %s did not reach the HomePage\n", i + 1,
                             start.program == &shell ? "the shell" : "the peer");
                return 1;
            }
        }
        ours.add(plain, sampled);
        theirs.add(peerPlain, peerSampled);
        probeHwm.push_back(mib(plain.probeHwmKiB));
        probePssPeak.push_back(mib(sampled.probePssPeakKiB));
        std::printf("round %2d: shell %6.1f ms, PSS %6.1f MiB, VmHWM sum %6.1f MiB (probe %5.1f), %d processes (%d "
                    "re-parented), PSS peak %6.1f MiB | peer %6.1f ms, PSS %6.1f MiB, VmHWM sum %6.1f MiB, %d "
                    "processes, PSS peak %6.1f MiB\n",
                    i + 1, plain.milliseconds, mib(plain.pssLastKiB), mib(plain.hwmKiB), mib(plain.probeHwmKiB),
                    plain.processes, plain.reparented, mib(sampled.pssPeakKiB), peerPlain.milliseconds,
                    mib(peerPlain.pssLastKiB), mib(peerPlain.hwmKiB), peerPlain.processes,
                    mib(peerSampled.pssPeakKiB));
        std::fflush(stdout);
    }
    std::printf("\n%d rounds; shell tree: tarn, its Qt WebEngine processes, the getSystemInfo probe; peer tree: the "
                "peer and its Qt WebEngine processes\npeer settings: %s; QTWEBENGINE_CHROMIUM_FLAGS=%s\n",
                rounds, mode.constData(), switches.constData());
    printSpread("start-up to HomePage loadFinished, shell:", ours.times, "ms ");
    printSpread("start-up to HomePage loadFinished, peer:", theirs.times, "ms ");
    printRatio("  shell / peer:", ratios(ours.times, theirs.times));
    printSpread("PSS sum, 1 s after the load, shell:", ours.pss, "MiB");
    printSpread("PSS sum, 1 s after the load, peer:", theirs.pss, "MiB");
    printRatio("  shell / peer:", ratios(ours.pss, theirs.pss));
    printSpread("VmHWM sum (each process's own peak), shell:", ours.hwm, "MiB");
    printSpread("VmHWM sum (each process's own peak), peer:", theirs.hwm, "MiB");
    printSpread("  of which the shell's probe:", probeHwm, "MiB");
    printSpread("PSS sum, largest 50 ms sample, shell:", ours.pssPeak, "MiB");
    printSpread("PSS sum, largest 50 ms sample, peer:", theirs.pssPeak, "MiB");
    printRatio("  shell / peer:", ratios(ours.pssPeak, theirs.pssPeak));
    printSpread("  the shell's probe's largest PSS sample:", probePssPeak, "MiB");
    std::printf("reproduce: cmake --build <build> --target bench_startup && <build>/bench/bench_startup %d\n", rounds);
    return 0;
}
