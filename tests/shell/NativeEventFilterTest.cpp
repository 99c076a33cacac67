/*
 * Checks NativeEventFilter: how raw messages set the sleep and lock flags, log, and notify
 * listeners; how listeners are stored and called; how platform power events reach an installed
 * filter; and what waking does. The wake test runs this same binary again as a child process. A
 * gtest listener catches the start when TARN_TEST_ROLE names the wake role, runs a small
 * application with the filter, delivers a suspend and a resume, and exits before any test runs.
 * The restart that follows starts one more copy, which only writes its command line to a file the
 * parent reads.
 */
#include "shell/AppIdentity.h"
#include "shell/Arguments.h"
#include "shell/NativeEventFilter.h"
#include "shell/ProcessUtil.h"
#include "platform/PowerEvents.h"
#include "support/ChildProcess.h"
#include "support/GuiApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Flushes after every line: the roles end with _exit, which skips stdio flushing, and the parent
// reads this output from a file in order.
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Roles: this test program, started again with TARN_TEST_ROLE set, plays a client that sleeps and
// wakes, before any test runs. The restart it ends with starts this program once more, which
// then only writes down the arguments it was given.

void recordRestart()
{
    // /proc/self/cmdline holds the arguments, each ended by a NUL byte; they are copied raw to
    // restarted.txt in TARN_TEST_DIR for waitForRestart.
    QFile cmdline("/proc/self/cmdline");
    cmdline.open(QIODevice::ReadOnly);
    QFile out(qEnvironmentVariable("TARN_TEST_DIR") + "/restarted.txt");
    out.open(QIODevice::WriteOnly);
    out.write(cmdline.readAll());
}

int wakeRole()
{
    // A copy started with this process's environment sees the variable set below and only records
    // its arguments.
    if (qEnvironmentVariableIsSet("TARN_TEST_RESTARTED")) {
        recordRestart();
        return 0;
    }
    qputenv("TARN_TEST_RESTARTED", "1");
    // Static, like the vectors below, so the pointers given to saveArguments stay valid for the
    // rest of the process, whatever it keeps of them.
    static std::string program = QFile::encodeName(QFile::symLinkTarget("/proc/self/exe")).toStdString();
    // The arguments the restarted copy must repeat; the parent checks entries 1 and 2.
    static std::vector<std::string> storage = {program, "-app:math", "tarn://open?:app=math&type=2"};
    static std::vector<char*> pointers;
    for (std::string& argument : storage)
        pointers.push_back(argument.data());
    // A null entry ends the pointer list, as it ends argv.
    pointers.push_back(nullptr);
    saveArguments(int(storage.size()), pointers.data());

    // QApplication needs argc and argv to outlive it, hence static. It gets only the program name;
    // the shell's own arguments travel through saveArguments.
    static int argc = 1;
    static char* argv[] = {pointers[0], nullptr};
    QApplication application(argc, argv);
    setAppFilePath(QCoreApplication::applicationFilePath());
    // The package built by packageWithTitle; the parent expects the prompt text to end with its
    // first page's title.
    QResource::registerResource(qEnvironmentVariable("TARN_TEST_RCC"));

    QWidget home;
    // Without the lookup the filter has no home window, and for that row the parent expects no
    // prompt at all.
    if (qEnvironmentVariable("TARN_TEST_WINDOW") == "1") {
        home.resize(300, 200);
        home.show();
        // Captures home by reference; home lives until wakeRole returns, after the event loop has
        // ended.
        NativeEventFilter::setHomeWindowLookup([&home] { return &home; });
    }
    application.installNativeEventFilter(NativeEventFilter::instance());
    // Prints each event with the slept flag as it stands during notification, so the parent can
    // check the order of notifications and flag changes.
    NativeEventFilter::addListener("child", [](const QString& event) {
        say(QString("heard %1 slept=%2").arg(event).arg(isSystemSlept()));
    });

    // While the box is open a second resume arrives; then the user presses OK.
    QTimer boxWatch;
    if (qEnvironmentVariable("TARN_TEST_SECOND_RESUME") == "1") {
        // Polls every 20 ms until a message box is the active modal widget. It then reports the
        // box's title, text and button count, delivers the second resume, and presses the first
        // button.
        QObject::connect(&boxWatch, &QTimer::timeout, [&boxWatch] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxWatch.stop();
            say("box " + box->windowTitle() + "|" + box->text() + "|" + QString::number(box->buttons().size()));
            platform::deliverPowerEvent(platform::PowerEvent::Resume);
            box->buttons().first()->click();
        });
        boxWatch.start(20);
    }
    // Runs once the event loop starts: a suspend followed at once by a resume.
    QTimer::singleShot(0, [] {
        platform::deliverPowerEvent(platform::PowerEvent::Suspend);
        platform::deliverPowerEvent(platform::PowerEvent::Resume);
    });
    // Watchdog: if no restart ends the loop within 20 seconds, it says so and exits with 3, which
    // the parent's exit-code check rejects.
    QTimer::singleShot(20000, [] {
        say("no restart");
        std::fflush(nullptr);
        ::_exit(3);
    });
    // The parent expects 0, so the loop has to end before the watchdog fires.
    return application.exec();
}

class ChildRoles : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        // Every run without the wake role goes on to the tests unchanged.
        if (qEnvironmentVariable("TARN_TEST_ROLE") != "events.wake")
            return;
        const int code = wakeRole();
        // _exit skips gtest's test run and static destructors, so the child never runs the tests;
        // stdio is flushed first because _exit does not flush it.
        std::fflush(nullptr);
        ::_exit(code);
    }
};

// Appended during static initialization, before main starts the tests, so OnTestProgramStart sees
// the role; gtest owns the listener from here on. The comma expression only gives the append a
// bool to initialize.
[[maybe_unused]] const bool rolesInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new ChildRoles), true);


// Records what a listener hears; the map keeps listeners for the whole process, so each test
// has its own record.
struct Heard {
    // Shared, so the listener stays valid in the process-wide map after this Heard is gone, while
    // the test still reads the same list.
    std::shared_ptr<QStringList> events = std::make_shared<QStringList>();

    std::function<void(QString)> listener(const QString& tag = QString()) const
    {
        auto record = events;
        // A non-empty tag prefixes each event: tag "b" hearing "first" records "b:first".
        return [record, tag](const QString& event) { record->append(tag.isEmpty() ? event : tag + ":" + event); };
    }
};

class NativeEvents : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The filter subscribes to the buses: none of this machine's sleeps may reach a test.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarn-test-bus");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarn-test-bus");
        ASSERT_NE(guiApplication(), nullptr) << "no QApplication";
    }
};

} // namespace

TEST_F(NativeEvents, MessagesSetTheFlagsLogAndNotifyByTheTableAndAreNeverConsumed)
{
    struct Row {
        const char* type;
        unsigned message;
        std::uintptr_t wParam;
        bool sleptBefore, lockedBefore;
        const char* log;
        const char* heard;
        bool sleptAfter, lockedAfter;
    };
    // The filter acts only on these type names; the last row shows that the lower-case spelling is
    // ignored.
    const char* generic = "windows_generic_MSG";
    const char* dispatcher = "windows_dispatcher_MSG";
    // Each row gives a message and wParam plus the flags set beforehand, then the log line, the
    // event heard and the flags expected afterwards. For example, 0x218 with wParam 4 sets slept
    // and is heard as sleep, 0x2B1 with 8 while locked clears locked, and 0x112 with 0xF140 logs
    // and notifies but touches no flag.
    const Row rows[] = {
        {generic, 0x218, 4, false, false, "进入睡眠", "sleep", true, false},
        {dispatcher, 0x2B1, 7, false, false, "进入锁屏", "screenLock", false, true},
        {generic, 0x2B1, 8, false, true, "解锁屏幕", "screenUnlock", false, false},
        {dispatcher, 0x112, 0xF140, false, false, "进入屏保", "screenSave", false, false},
        // Ignored: other commands (the close command belongs to the windows), other parameters,
        // other messages, other event types even with a matching message.
        {generic, 0x112, 0xF060, false, false, "", "", false, false},
        {generic, 0x112, 0xF142, false, false, "", "", false, false},
        {generic, 0x218, 7, true, false, "", "", true, false},
        {generic, 0x218, 10, true, true, "", "", true, true},
        {generic, 0x2B1, 1, false, true, "", "", false, true},
        {generic, 0x10, 4, false, false, "", "", false, false},
        {"xcb_generic_event_t", 0x218, 4, false, false, "", "", false, false},
        {"windows_generic_msg", 0x2B1, 7, false, false, "", "", false, false},
    };
    Heard heard;
    NativeEventFilter::addListener("table", heard.listener());
    for (const Row& row : rows) {
        const std::string name = std::string(row.type) + " " + std::to_string(row.message) + " " +
                                 std::to_string(row.wParam);
        // The flags are process-wide and several rows depend on the state before, so each row sets
        // both first.
        setSystemSlept(row.sleptBefore);
        setSystemLocked(row.lockedBefore);
        heard.events->clear();
        platform::NativeMessage message;
        message.message = row.message;
        message.wParam = row.wParam;
        // Preset to 77 so that any write to result shows up; the filter must leave it alone.
        long result = 77;

        // gtest's internal capture catches the log echo printed to stdout.
        testing::internal::CaptureStdout();
        const bool consumed = NativeEventFilter::instance()->nativeEventFilter(row.type, &message, &result);
        const std::string logged = testing::internal::GetCapturedStdout();

        // Never consumed, so every message still reaches the rest of the application.
        EXPECT_FALSE(consumed) << name;
        EXPECT_EQ(result, 77) << name;
        // The log's echo ends each message with a line end.
        EXPECT_EQ(logged, *row.log ? std::string(row.log) + "\n" : std::string()) << name;
        EXPECT_EQ(heard.events->join(",").toStdString(), row.heard) << name;
        EXPECT_EQ(isSystemSlept(), row.sleptAfter) << name;
        EXPECT_EQ(isSystemLocked(), row.lockedAfter) << name;
    }
    // Clears the shared flags for the tests that follow.
    setSystemSlept(false);
    setSystemLocked(false);
}

TEST_F(NativeEvents, ListenersHearACopyOfTheMapInAscendingKeyOrderAndTheLatestPerKey)
{
    Heard heard;
    NativeEventFilter::addListener("order.b", heard.listener("b"));
    NativeEventFilter::addListener("order.c", heard.listener("c-first"));
    // Same key, so this listener replaces c-first, which never hears anything.
    NativeEventFilter::addListener("order.c", heard.listener("c"));
    // A null listener is kept under its key but skipped when notifying.
    NativeEventFilter::addListener("order.d", nullptr);
    // A listener added during a notification hears only the next one.
    auto addedLater = std::make_shared<bool>(false);
    // heard is captured by value, but the copy shares the same events list.
    NativeEventFilter::addListener("order.a", [heard, addedLater](const QString& event) {
        heard.events->append("a:" + event);
        if (!*addedLater) {
            *addedLater = true;
            NativeEventFilter::addListener("order.aa", heard.listener("aa"));
        }
    });

    NativeEventFilter::notifyListeners("first");
    NativeEventFilter::notifyListeners("second");

    // First round: a, b and c in key order, d skipped, and aa, added during a's call, not yet
    // present. The second round includes aa, which sorts between a and b. Listeners left by other
    // tests write to their own records.
    EXPECT_EQ(heard.events->join(",").toStdString(),
              "a:first,b:first,c:first,a:second,aa:second,b:second,c:second");
}

TEST_F(NativeEvents, DesktopEventsDeliveredByThePlatformReachTheInstalledFilter)
{
    Heard heard;
    NativeEventFilter::addListener("platform", heard.listener());
    // Installed on the application so the events the platform delivers pass through it.
    qApp->installNativeEventFilter(NativeEventFilter::instance());
    setSystemSlept(false);
    setSystemLocked(false);

    platform::deliverPowerEvent(platform::PowerEvent::SessionLock);
    EXPECT_TRUE(isSystemLocked());
    platform::deliverPowerEvent(platform::PowerEvent::SessionUnlock);
    // ScreenSaverStop is delivered but adds nothing to the record, which holds four events for
    // five deliveries.
    platform::deliverPowerEvent(platform::PowerEvent::ScreenSaverStart);
    platform::deliverPowerEvent(platform::PowerEvent::ScreenSaverStop);
    platform::deliverPowerEvent(platform::PowerEvent::Suspend);

    // Removed before checking, so the filter does not stay installed for later tests.
    qApp->removeNativeEventFilter(NativeEventFilter::instance());
    EXPECT_EQ(heard.events->join(",").toStdString(), "screenLock,screenUnlock,screenSave,sleep");
    // The unlock cleared the lock set by SessionLock, and the suspend left slept set.
    EXPECT_FALSE(isSystemLocked());
    EXPECT_TRUE(isSystemSlept());
    setSystemSlept(false);
}

namespace {

// An app package whose first page has the given title.
QString packageWithTitle(const QString& folder, const QString& title)
{
    // Writes a config.json with two pages, the first titled title, and compiles it with Qt's rcc
    // into a binary math.rcc that the child registers through TARN_TEST_RCC.
    QFile config(folder + "/config.json");
    config.open(QIODevice::WriteOnly);
    config.write(("{\"version\":\"1.0\",\"webPages\":[{\"webName\":\"HomePage\",\"title\":\"" + title +
                  "\",\"urls\":[\"https://a.example/\"]},{\"webName\":\"Other\",\"title\":\"其他\"}]}")
                     .toUtf8());
    config.close();
    QFile qrc(folder + "/package.qrc");
    qrc.open(QIODevice::WriteOnly);
    qrc.write("<RCC><qresource prefix=\"/\"><file>config.json</file></qresource></RCC>");
    qrc.close();
    // rcc ships in Qt's binaries folder.
    const QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/rcc";
    const ChildResult built =
        runChild(rcc, {"-binary", folder + "/package.qrc", "-o", folder + "/math.rcc"}, 30000);
    // EXPECT, not ASSERT, since this helper returns a value.
    EXPECT_TRUE(built.finished && built.exitCode == 0) << built.standardError.toStdString();
    return folder + "/math.rcc";
}

// Runs this program in a role. Its output goes to files, not pipes: the copy it restarts inherits
// them, and would die writing to a pipe whose reader is gone.
ChildResult runToFiles(const QProcessEnvironment& environment, const QString& dir)
{
    // Starts this binary with no arguments, since the environment chooses the role. It waits up to
    // 10 s for the start and 30 s for the finish and kills the child otherwise, leaving finished
    // false. The output files are read in both cases.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(dir + "/out.txt");
    process.setStandardErrorFile(dir + "/err.txt");
    process.start(QFile::symLinkTarget("/proc/self/exe"), QStringList());
    ChildResult result;
    if (process.waitForStarted(10000) && process.waitForFinished(30000)) {
        result.finished = true;
        result.exitCode = process.exitCode();
        result.crashed = process.exitStatus() == QProcess::CrashExit;
    } else {
        process.kill();
        process.waitForFinished(5000);
    }
    QFile out(dir + "/out.txt");
    if (out.open(QIODevice::ReadOnly))
        result.standardOutput = out.readAll();
    QFile err(dir + "/err.txt");
    if (err.open(QIODevice::ReadOnly))
        result.standardError = err.readAll();
    return result;
}

// The arguments a restarted copy wrote down (its /proc/self/cmdline).
QList<QByteArray> waitForRestart(const QString& path)
{
    // Polls every 20 ms for up to 15 s, since the restarted copy writes its file on its own
    // schedule; an empty list after that fails the size check.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        QFile file(path);
        if (file.size() > 0 && file.open(QIODevice::ReadOnly)) {
            QByteArray all = file.readAll();
            // Drops the last NUL so split yields no empty final entry: program, -app:math and the
            // URL give three parts.
            all.chop(1);
            return all.split('\0');
        }
        QThread::msleep(20);
    }
    return {};
}

} // namespace

TEST_F(NativeEvents, WakingUpPromptsWhenTheHomeWindowExistsThenRestartsWithTheSameArguments)
{
    struct Row {
        const char* name;
        bool window;
        bool secondResume; // interactive: a second resume arrives while the box is open
        const char* box;   // what the box showed, "" for none
    };
    // The prompt text; the package's first page title forms its end.
    const QString text = "检测到您的电脑进入睡眠模式，为了保证学习数据的同步，需要刷新数学课堂";
    // No window: no prompt. Window in non-interactive mode: the prompt is only logged, after
    // 消息框[提示]：. Second resume: interactive, and the child's timer reports and dismisses the box.
    const Row rows[] = {
        {"no window", false, false, ""},
        {"window", true, false, "消息框[提示]："},
        {"second resume", true, true, "box 提示|"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString rcc = packageWithTitle(folder.path(), "数学课堂");

    for (const Row& row : rows) {
        const QString dir = folder.path() + "/" + row.name;
        ASSERT_TRUE(QDir().mkpath(dir));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", "events.wake");
        environment.insert("TARN_TEST_DIR", dir);
        environment.insert("TARN_TEST_RCC", rcc);
        // Each row gets a public root of its own, so no two rows share one.
        environment.insert("TARN_PUBLIC_ROOT", dir + "/public");
        environment.insert("TARN_TEST_WINDOW", row.window ? "1" : "0");
        environment.insert("TARN_TEST_SECOND_RESUME", row.secondResume ? "1" : "0");
        // Only the second-resume row runs interactive, so a real box opens for the child's timer
        // to find.
        if (row.secondResume)
            environment.remove("TARN_NONINTERACTIVE");
        else
            environment.insert("TARN_NONINTERACTIVE", "1");
        // Removed so the child takes wakeRole's first branch even if this process has the variable
        // set.
        environment.remove("TARN_TEST_RESTARTED");

        const ChildResult child = runToFiles(environment, dir);
        const QString out = QString::fromUtf8(child.standardOutput);
        // Failures print the row name and the child's full output.
        SCOPED_TRACE(std::string(row.name) + "\n" + out.toStdString() + child.standardError.toStdString());

        EXPECT_TRUE(child.finished && !child.crashed);
        EXPECT_EQ(child.exitCode, 0);
        // Expected order: sleep heard, awake heard while slept is still 1, then the wake log line,
        // then the restart log line.
        const int sleep = out.indexOf("heard sleep slept=1");
        // The listeners hear "awake" before the flag is cleared.
        const int awake = out.indexOf("heard awake slept=1");
        const int woke = out.indexOf("从睡眠中唤醒");
        const int restart = out.indexOf("重启程序");
        EXPECT_GE(sleep, 0);
        EXPECT_GT(awake, sleep);
        EXPECT_GT(woke, awake);
        EXPECT_GT(restart, woke);
        // Each resume is heard, but the wake and restart steps happen only once.
        EXPECT_EQ(out.count("heard awake"), row.secondResume ? 2 : 1);
        EXPECT_EQ(out.count("从睡眠中唤醒"), 1);
        EXPECT_EQ(out.count("重启程序"), 1);
        if (*row.box) {
            // The prompt falls between the wake line and the restart line.
            const int box = out.indexOf(row.box + text);
            EXPECT_GT(box, woke);
            EXPECT_LT(box, restart);
        } else {
            EXPECT_FALSE(out.contains(text));
        }
        if (row.secondResume) {
            // The second resume only notifies and clears the flag.
            EXPECT_EQ(out.count("heard awake slept=1"), 1);
            EXPECT_EQ(out.count("heard awake slept=0"), 1);
            // The box title, the prompt text and a single button.
            EXPECT_TRUE(out.contains("box 提示|" + text + "|1"));
        }

        // Index 0 is the program path, which is not compared.
        const QList<QByteArray> restarted = waitForRestart(dir + "/restarted.txt");
        ASSERT_EQ(restarted.size(), 3);
        EXPECT_EQ(restarted[1].toStdString(), "-app:math");
        EXPECT_EQ(restarted[2].toStdString(), "tarn://open?:app=math&type=2");
    }
}
