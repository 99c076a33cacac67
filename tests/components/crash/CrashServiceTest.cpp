/*
 * Runs a helper program, crash_child, in a chosen time zone, makes it crash in a named way, and
 * checks what its crash handler leaves behind. CrashFolders gives each run a temporary root
 * holding the dump folder and log folder, and records stamps of the child's local time before and
 * after the run. expectOneDump then uses those stamps to bound the single dump's file name. The
 * tests check the signal that ended the child, the dump's heading, thread, backtrace and
 * memory-map sections, and the order of the handler's messages on standard output and in the logs.
 * Further cases cover nested faults, a callback that hangs, reinstalling the handler, dump folders
 * that cannot be written, same-second name clashes and a change of UTC offset while the child
 * runs.
 */
#include "support/ChildProcess.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Children run in a zone far from UTC, so a dump named in UTC would be caught.
const char* const ChildZone = "Asia/Shanghai";
// The dump file name must end in this build's file version.
const QString DumpVersion = QStringLiteral(TARN_FILE_VERSION);
// A child that has not ended within 20 seconds is reported as not finished.
constexpr int ChildWaitMs = 20000;

const char* const InstalledLine = "初始化Windows崩溃服务成功";
const char* const CrashedLine = "App发生崩溃";
const char* const RecordedLine = "崩溃信息已记录到dmp中";

// A fixed 14-digit stamp, so comparing stamps as strings also compares them in time order.
QString zoneStamp(const QDateTime& when = QDateTime::currentDateTimeUtc())
{
    return when.toTimeZone(QTimeZone(ChildZone)).toString("yyyyMMddhhmmss");
}

struct Crash {
    ChildResult child;
    QString stampBefore;
    QString stampAfter;
    QString out;

    // Reads a "name=value" line that the child printed, such as the id of the thread that faults.
    // It returns an empty string when there is no such line.
    QString marker(const char* name) const
    {
        const QRegularExpressionMatch match =
            QRegularExpression(QString("^%1=(.*)$").arg(name), QRegularExpression::MultilineOption).match(out);
        return match.hasMatch() ? match.captured(1) : QString();
    }
};

class CrashFolders {
public:
    CrashFolders()
    {
        EXPECT_TRUE(root.isValid());
        QDir(root.path()).mkpath("dumps");
    }

    QString dumps() const { return root.filePath("dumps/"); }
    QString logs() const { return root.filePath("logs/"); }
    QString path(const QString& name) const { return root.filePath(name); }

    // The stamps taken just before and after the child bracket the second in which the dump was
    // named. TZ sets the zone the child names it in.
    Crash run(const QString& way, const QString& dumpFolder, const QString& zone = ChildZone) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TZ", zone);
        Crash crash;
        crash.stampBefore = zoneStamp();
        crash.child = runChild(TEST_HELPERS_DIR "/crash_child", {way, dumpFolder, logs()}, ChildWaitMs, environment);
        crash.stampAfter = zoneStamp();
        crash.out = QString::fromUtf8(crash.child.standardOutput);
        return crash;
    }

    Crash run(const QString& way) const { return run(way, dumps()); }
    Crash runInZone(const QString& way, const QString& zone) const { return run(way, dumps(), zone); }

    // NoDotAndDotDot keeps "." and ".." out of the listing, so an empty folder lists nothing.
    QStringList dumpNames() const { return QDir(dumps()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // Every log file, whatever day folder the child's zone gave it.
    QByteArray logText() const
    {
        QByteArray all;
        QDirIterator files(logs(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            all += readFile(files.next());
        return all;
    }

    // An unreadable file gives an empty array, which fails the content checks rather than the test
    // itself.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // The QTemporaryDir removes the whole tree, dumps and logs included, when the CrashFolders
    // goes away.
    QTemporaryDir root;
};

// The part of a dump between a heading line and the next heading (or the end).
QByteArray dumpSection(const QByteArray& dump, const QByteArray& heading, const QByteArray& next)
{
    const int start = dump.indexOf("\n" + heading + "\n");
    if (start < 0)
        return {};
    const int from = start + heading.size() + 2;
    // The search starts one byte early so that a next heading directly after this one is still
    // found, because its leading '\n' is this heading's trailing one.
    const int end = next.isEmpty() ? dump.size() : dump.indexOf("\n" + next + "\n", from - 1);
    return dump.mid(from, (end < 0 ? dump.size() : end + 1) - from);
}

// Each part must appear after the end of the part before it. A missing part is reported and does
// not move the search point, so the later parts can still be checked.
void expectInOrder(const QString& text, const QStringList& parts)
{
    int at = 0;
    for (const QString& part : parts) {
        const int found = text.indexOf(part, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << part.toStdString() << "\nin:\n" << text.toStdString();
        if (found >= 0)
            at = found + part.size();
    }
}

void expectEndedBySignal(const Crash& crash, int signalNumber)
{
    // When the child is killed by a signal, ChildResult reports crashed, and exitCode holds the
    // signal number that is compared below.
    EXPECT_TRUE(crash.child.finished) << "the child did not end by itself";
    EXPECT_TRUE(crash.child.crashed) << crash.out.toStdString();
    EXPECT_EQ(crash.child.exitCode, signalNumber) << crash.child.standardError.constData();
    EXPECT_FALSE(crash.out.contains("still running"));
}

// The one dump in the folder, named by a local time within the bounds and the file version.
QString expectOneDump(const CrashFolders& folders, const QString& earliest, const QString& latest)
{
    // Exactly one entry is expected. With none or several, the name checks are skipped and an
    // empty path is returned, which callers that need a path stop on.
    const QStringList names = folders.dumpNames();
    EXPECT_EQ(names.size(), 1) << names.join(", ").toStdString();
    if (names.size() != 1)
        return {};
    const QRegularExpressionMatch match =
        QRegularExpression("^(\\d{14})_" + QRegularExpression::escape(DumpVersion) + "\\.dmp$").match(names[0]);
    EXPECT_TRUE(match.hasMatch()) << names[0].toStdString();
    // The 14-digit prefix must lie within the bounds taken as strings. Equal stamps pass, so a
    // crash within the same second as a bound still counts.
    EXPECT_GE(match.captured(1).toStdString(), earliest.toStdString());
    EXPECT_LE(match.captured(1).toStdString(), latest.toStdString());
    return folders.dumps() + names[0];
}

QString expectOneDump(const CrashFolders& folders, const Crash& crash)
{
    return expectOneDump(folders, crash.stampBefore, crash.stampAfter);
}

struct FatalCrash {
    const char* way;
    int signalNumber;
    const char* signalName;
    bool onWorker;
    bool nullAddress;
};

// gtest prints a parameter with this when a case fails.
std::ostream& operator<<(std::ostream& out, const FatalCrash& row)
{
    return out << row.way;
}

class CrashServiceFatal : public ::testing::TestWithParam<FatalCrash> {};

} // namespace

TEST_P(CrashServiceFatal, WritesOneDumpLogsCallsBackAndEndsBySignal)
{
    const FatalCrash& row = GetParam();
    CrashFolders folders;
    const Crash crash = folders.run(row.way);
    expectEndedBySignal(crash, row.signalNumber);

    const QString dumpPath = expectOneDump(folders, crash);
    ASSERT_FALSE(dumpPath.isEmpty());
    const QByteArray dump = CrashFolders::readFile(dumpPath);
    // The dump must begin with its heading and the signal number and name, for example "crash
    // dump\nsignal: 11 SIGSEGV\n".
    EXPECT_TRUE(dump.startsWith(QString("crash dump\nsignal: %1 %2\n").arg(row.signalNumber).arg(row.signalName).toUtf8()))
        << dump.left(200).constData();
    // The child prints the ids of its main and worker threads, and the dump must name the one that
    // faulted.
    const QString faultingThread = crash.marker(row.onWorker ? "worker-thread" : "main-thread");
    ASSERT_FALSE(faultingThread.isEmpty()) << crash.out.toStdString();
    EXPECT_TRUE(dump.contains(("\nthread: " + faultingThread + "\n").toUtf8()));
    if (row.nullAddress) {
        EXPECT_TRUE(dump.contains("\naddress: 0x0\n"));
    }

    // At least three lines of backtrace, one of them inside crash_child, and a memory map that
    // lists the program and its stack.
    const QByteArray backtrace = dumpSection(dump, "backtrace:", "memory map:");
    EXPECT_GE(backtrace.count('\n'), 3) << backtrace.constData();
    EXPECT_TRUE(backtrace.contains("crash_child")) << backtrace.constData();
    const QByteArray maps = dumpSection(dump, "memory map:", {});
    EXPECT_TRUE(maps.contains("crash_child"));
    EXPECT_TRUE(maps.contains("[stack]"));

    // The callback runs after the dump is written and gets its full path, with written=1 when the
    // write succeeded.
    expectInOrder(crash.out, {InstalledLine, CrashedLine, RecordedLine,
                              "\ncrash-callback path=" + dumpPath + " written=1\n"});
    const QByteArray log = folders.logText();
    for (const char* line : {InstalledLine, CrashedLine, RecordedLine})
        EXPECT_TRUE(log.contains(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashServiceFatal,
    ::testing::Values(FatalCrash{"null-write-on-worker", SIGSEGV, "SIGSEGV", true, true},
                      FatalCrash{"abort", SIGABRT, "SIGABRT", false, false},
                      FatalCrash{"divide-by-zero", SIGFPE, "SIGFPE", false, false},
                      FatalCrash{"stack-overflow", SIGSEGV, "SIGSEGV", false, false},
                      FatalCrash{"stack-overflow-on-prepared-worker", SIGSEGV, "SIGSEGV", true, false}),
    [](const ::testing::TestParamInfo<FatalCrash>& info) {
        std::string name;
        for (const char* c = info.param.way; *c; ++c) {
            if (*c != '-')
                name += *c;
        }
        return name;
    });

TEST(CrashService, FaultWhileACrashIsHandledEndsTheProcessAtOnceKeepingTheDump)
{
    const struct {
        const char* way;
        int endingSignal;
    } rows[] = {{"fault-in-callback", SIGFPE}, {"fault-on-other-thread-during-callback", SIGABRT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        CrashFolders folders;
        const Crash crash = folders.run(row.way);
        expectEndedBySignal(crash, row.endingSignal);
        const QString dumpPath = expectOneDump(folders, crash);
        // The dump holds the first fault, signal 11, not the one that ended the process. The crash
        // line and the callback each appear once.
        EXPECT_TRUE(CrashFolders::readFile(dumpPath).startsWith("crash dump\nsignal: 11 SIGSEGV\n"));
        EXPECT_EQ(crash.out.count(CrashedLine), 1);
        EXPECT_EQ(crash.out.count("crash-callback"), 1);
    }
}

TEST(CrashService, FaultInsideALogCallStillLogsToStandardOutputAndCallsBack)
{
    CrashFolders folders;
    const Crash crash = folders.run("fault-inside-logging");
    expectEndedBySignal(crash, SIGSEGV);
    const QString dumpPath = expectOneDump(folders, crash);
    ASSERT_FALSE(dumpPath.isEmpty());
    // Even with the fault inside a log call, the crash messages still reach standard output in
    // order, followed by the callback.
    expectInOrder(crash.out, {CrashedLine, RecordedLine, "\ncrash-callback path=" + dumpPath + " written=1\n"});
}

TEST(CrashService, CallbackThatNeverReturnsIsEndedByTheTimeLimit)
{
    CrashFolders folders;
    const Crash crash = folders.run("callback-never-returns");
    // SIGALRM ends a child whose callback never returns, and the dump written before the callback
    // is still there.
    expectEndedBySignal(crash, SIGALRM);
    expectOneDump(folders, crash);
    EXPECT_TRUE(crash.out.contains("crash-callback"));
}

TEST(CrashService, InstallingTwiceLeavesOneHandlerWithTheLatestValues)
{
    CrashFolders folders;
    const Crash crash = folders.run("install-twice");
    expectEndedBySignal(crash, SIGSEGV);
    expectOneDump(folders, crash);
    // Two install messages but one crash line and one callback, and the callback from the first
    // install is never run.
    EXPECT_EQ(crash.out.count(InstalledLine), 2);
    EXPECT_EQ(crash.out.count(CrashedLine), 1);
    EXPECT_EQ(crash.out.count("crash-callback"), 1);
    EXPECT_FALSE(crash.out.contains("first-callback"));
}

TEST(CrashService, EmptyCallbackStillWritesTheDumpAndEndsTheProcess)
{
    CrashFolders folders;
    const Crash crash = folders.run("empty-callback");
    expectEndedBySignal(crash, SIGSEGV);
    expectOneDump(folders, crash);
    expectInOrder(crash.out, {InstalledLine, CrashedLine, RecordedLine});
}

TEST(CrashService, DumpFolderThatCannotBeWrittenStillEndsTheProcessAndTellsTheCallback)
{
    CrashFolders folders;
    // An ordinary file, so a dump folder path under it cannot be created.
    QFile blocker(folders.path("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // One folder lies under a file and the other does not exist. The crash must still end the
    // child and report written=0 with that folder's path.
    for (const QString& folder : {folders.path("a-file/"), folders.path("missing/")}) {
        SCOPED_TRACE(folder.toStdString());
        const Crash crash = folders.run("abort", folder);
        expectEndedBySignal(crash, SIGABRT);
        expectInOrder(crash.out, {CrashedLine, RecordedLine, "\ncrash-callback path=" + folder});
        EXPECT_TRUE(crash.out.contains(" written=0\n")) << crash.out.toStdString();
    }
    // Nothing was created in place of either folder.
    EXPECT_EQ(QDir(folders.path("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"a-file", "dumps", "logs"}));
    EXPECT_TRUE(QFileInfo(folders.path("a-file")).isFile());
}

TEST(CrashService, DumpReplacesAnEarlierFileOfTheSameSecond)
{
    CrashFolders folders;
    // Stale files under every name the crash may get, each longer than a dump.
    const QByteArray stale(256 * 1024, 'x');
    const QDateTime start = QDateTime::currentDateTimeUtc();
    constexpr int WindowSeconds = 30;
    // One file for each second from one second before start to 30 seconds after, named in the
    // child's zone, so whatever second the crash falls in already has a file.
    for (int second = -1; second <= WindowSeconds; ++second) {
        QFile file(folders.dumps() + zoneStamp(start.addSecs(second)) + "_" + DumpVersion + ".dmp");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(stale), stale.size());
    }
    const int before = folders.dumpNames().size();

    const Crash crash = folders.run("abort");
    expectEndedBySignal(crash, SIGABRT);
    // If the crash came after the last prepared name, the checks below would not mean anything, so
    // the test stops here.
    ASSERT_LE(crash.stampAfter.toStdString(), zoneStamp(start.addSecs(WindowSeconds)).toStdString())
        << "the crash came after the prepared names";

    // The file count is unchanged: the dump reused an existing name instead of adding one.
    EXPECT_EQ(folders.dumpNames().size(), before);
    int replaced = 0;
    for (const QString& name : folders.dumpNames()) {
        const QByteArray content = CrashFolders::readFile(folders.dumps() + name);
        if (content == stale)
            continue;
        ++replaced;
        EXPECT_TRUE(content.startsWith("crash dump\n"));
        // The one replaced file is a dump throughout, with no stale bytes after it.
        EXPECT_FALSE(content.contains("xxxx"));
    }
    EXPECT_EQ(replaced, 1);
}

TEST(CrashService, DumpNameFollowsAChangeOfTheLocalOffsetAfterInstall)
{
    // A zone at UTC+8 that moves to UTC+9 two seconds from now, while the child waits.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QDateTime change = start.addSecs(2);
    const QDateTime standardLocal = change.addSecs(8 * 3600);
    const QDate day = standardLocal.date();
    // A Feb 29 date has no Jn day. A change after 23:59:50 local could move the child's run into
    // the next day, which the single-day rule does not cover.
    if ((day.month() == 2 && day.day() == 29) || standardLocal.time() > QTime(23, 59, 50))
        GTEST_SKIP() << "no rule day for leap days, and no wrap past midnight";
    // 2001 is not a leap year, so its day of the year equals the Jn number. Daylight time ends 180
    // days later, wrapped into 1 to 365: for day 365, (365 + 179) % 365 + 1 = 180.
    const int ruleDay = QDate(2001, day.month(), day.day()).dayOfYear();
    const QString zone = QString("XST-8XDT-9,J%1/%2,J%3/0")
                             .arg(ruleDay)
                             .arg(standardLocal.time().toString("hh:mm:ss"))
                             .arg((ruleDay + 180 - 1) % 365 + 1);

    CrashFolders folders;
    const Crash crash = folders.runInZone("abort-three-seconds-after-install", zone);
    expectEndedBySignal(crash, SIGABRT);
    const auto daylightStamp = [](const QDateTime& utc) {
        return utc.addSecs(9 * 3600).toString("yyyyMMddhhmmss");
    };
    // The offset must have changed before the bounds are checked, so the dump name is expected in
    // UTC+9, between the change and now.
    ASSERT_LT(change, QDateTime::currentDateTimeUtc());
    expectOneDump(folders, daylightStamp(change), daylightStamp(QDateTime::currentDateTimeUtc()));
}
