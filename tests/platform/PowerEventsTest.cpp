/*
 * Runs this test program again as a child process on two private dbus-daemon buses, in a role
 * chosen by TARN_TEST_ROLE, and checks what the child prints. The watch role serves a fake login
 * manager, subscribes through watchPowerEvents, sends screen saver, sleep and lock signals from
 * both genuine and spoofing connections, and prints the native messages its filter recorded. The
 * inhibit role calls keepDisplayAwake twice, with or without a fake screen saver, and prints each
 * answer. ChildRoles catches program start, so a child runs its role and exits before any test;
 * DesktopBuses starts the buses and builds the child's environment.
 */
#include "platform/DisplayKeepAwake.h"
#include "platform/PowerEvents.h"
#include "support/ChildProcess.h"
#include "support/GuiApplication.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// Each line is flushed at once, so the parent gets it even though the child leaves through _exit.
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Roles: this test program, started again with TARN_TEST_ROLE set, plays the client on two
// private buses (the "system" and the "session" bus), together with stand-ins of the login
// manager and the screen saver, and prints what happened.

// A bus object that writes down every call and answers it through `answer`.
class FakeObject : public QDBusVirtualObject {
public:
    explicit FakeObject(std::function<QDBusMessage(const QDBusMessage&)> answer) : answer_(std::move(answer)) {}

    // An empty introspection is enough; callers only need handleMessage.
    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QStringList arguments;
        for (const QVariant& argument : message.arguments())
            arguments << argument.toString();
        // Prints lines like "call GetSession c7", with arguments joined by '|'; the parent test
        // matches this text.
        say("call " + message.member() + " " + arguments.join('|'));
        // The answer goes back on the connection the call came in on; returning true marks the
        // message as handled.
        connection.send(answer_(message));
        return true;
    }

private:
    std::function<QDBusMessage(const QDBusMessage&)> answer_;
};

QDBusConnection connectTo(const char* variable, const QString& name)
{
    // Qt hands back an existing connection when a name is reused, so each distinct name here is a
    // separate client of the bus, which lets the spoof connections act as strangers.
    return QDBusConnection::connectToBus(qEnvironmentVariable(variable), name);
}

// Sends a signal and returns once the bus has passed it on: the bus answers a connection's
// messages in order, so a reply to a later call means the signal is on its way.
void emitSignal(QDBusConnection& bus, const QString& path, const QString& interface, const QString& name,
                const QVariantList& arguments = {})
{
    // The GetId round trip that follows is the barrier described above.
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    bus.send(signal);
    bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "GetId"));
}

class MessageRecorder : public QAbstractNativeEventFilter {
public:
    QStringList messages;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        // Only the platform's native messages are recorded, as hex "message:wParam"; returning
        // false lets every event carry on.
        if (eventType == platform::NativeMessageEventType) {
            const auto* m = static_cast<const platform::NativeMessage*>(message);
            messages << QString::number(m->message, 16) + ":" + QString::number(qulonglong(m->wParam), 16);
        }
        return false;
    }
};

// OwnSession is the answer to the lookup by process, ByIdSession the answer to GetSession for
// "c7".
const QString OwnSession = "/org/freedesktop/login1/session/_3";
const QString ByIdSession = "/org/freedesktop/login1/session/c7";

int watchRole()
{
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const bool byPid = qEnvironmentVariable("TARN_TEST_LOOKUP") == "pid";

    QDBusConnection login1 = connectTo("DBUS_SYSTEM_BUS_ADDRESS", "fake-login1");
    FakeObject manager([byPid](const QDBusMessage& call) {
        if (call.member() == "GetSessionByPID") {
            // The lookup must be for this process; the parent fails if "asked for another process"
            // is printed.
            if (call.arguments().value(0).toUInt() != uint(::getpid()))
                say("asked for another process");
            if (byPid)
                return call.createReply(QVariant::fromValue(QDBusObjectPath(OwnSession)));
            // In the xdg mode the lookup by process fails, so the client must fall back to
            // GetSession with XDG_SESSION_ID.
            return call.createErrorReply("org.freedesktop.login1.NoSessionForPID", "not in a session");
        }
        if (call.member() == "GetSession" && call.arguments().value(0).toString() == "c7")
            return call.createReply(QVariant::fromValue(QDBusObjectPath(ByIdSession)));
        return call.createErrorReply("org.freedesktop.login1.NoSuchSession", "no such session");
    });
    login1.registerVirtualObject("/org/freedesktop/login1", &manager);
    // The object is registered before the name is claimed, so calls are answered as soon as the
    // name is owned.
    login1.registerService("org.freedesktop.login1");

    MessageRecorder recorder;
    // The filter is installed before watching starts, so no message is missed.
    application.installNativeEventFilter(&recorder);
    platform::watchPowerEvents();

    // The screen saver appears after the subscription, so its owner arrives as a change.
    QDBusConnection saver = connectTo("DBUS_SESSION_BUS_ADDRESS", "fake-saver");
    saver.registerService("org.freedesktop.ScreenSaver");

    // Waits until all three sources are watched; the parent looks for "ready 1".
    const bool ready = processEventsUntil([] {
        const platform::PowerEventSources s = platform::watchedPowerEventSources();
        return s.sleep && s.sessionLock && s.screenSaver;
    });
    say(QString("ready %1").arg(ready));
    if (!ready)
        return 2;

    // Lock signals count only when they come from the session path that the client looked up.
    const QString session = byPid ? OwnSession : ByIdSession;
    const QString login1Manager = "org.freedesktop.login1.Manager";
    const QString login1Session = "org.freedesktop.login1.Session";
    const QString saverPath = "/org/freedesktop/ScreenSaver";
    const QString saverInterface = "org.freedesktop.ScreenSaver";

    // Other clients of the buses cannot fake an event.
    QDBusConnection spoofSession = connectTo("DBUS_SESSION_BUS_ADDRESS", "spoof-session");
    // The spoofed signal goes first and the genuine one second; the expected list holds one
    // message at this point, so only the genuine one counts.
    emitSignal(spoofSession, saverPath, saverInterface, "ActiveChanged", {true});
    emitSignal(saver, saverPath, saverInterface, "ActiveChanged", {true});
    processEventsUntil([&] { return recorder.messages.size() >= 1; });
    // Off produces nothing and on produces a second message, which brings the total to two.
    emitSignal(saver, saverPath, saverInterface, "ActiveChanged", {false});
    emitSignal(saver, saverPath, saverInterface, "ActiveChanged", {true});
    processEventsUntil([&] { return recorder.messages.size() >= 2; });

    QDBusConnection spoofSystem = connectTo("DBUS_SYSTEM_BUS_ADDRESS", "spoof-system");
    // Spoofed sleep and lock signals and a lock on another session come before the genuine ones,
    // so none of them may add a message.
    emitSignal(spoofSystem, "/org/freedesktop/login1", login1Manager, "PrepareForSleep", {true});
    emitSignal(spoofSystem, session, login1Session, "Lock");
    // Another user's session is locked: not ours.
    emitSignal(login1, "/org/freedesktop/login1/session/_99", login1Session, "Lock");
    emitSignal(login1, "/org/freedesktop/login1", login1Manager, "PrepareForSleep", {true});
    emitSignal(login1, session, login1Session, "Lock");
    emitSignal(login1, session, login1Session, "Unlock");
    emitSignal(login1, "/org/freedesktop/login1", login1Manager, "PrepareForSleep", {false});
    // 2 screen saver messages + sleep + lock + unlock + 2 for resume = 7.
    processEventsUntil([&] { return recorder.messages.size() >= 7; });
    // Anything that should not have come would have come by now: it was sent earlier.
    QCoreApplication::processEvents();

    // The parent compares this comma-joined list exactly.
    say("messages " + recorder.messages.join(','));
    return 0;
}

int inhibitRole()
{
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    // The fake object is created and its name claimed only when TARN_TEST_SCREENSAVER is 1;
    // otherwise no one owns the name.
    std::unique_ptr<FakeObject> screenSaver;
    QDBusConnection saver = connectTo("DBUS_SESSION_BUS_ADDRESS", "fake-saver");
    if (qEnvironmentVariable("TARN_TEST_SCREENSAVER") == "1") {
        screenSaver = std::make_unique<FakeObject>(
            [](const QDBusMessage& call) { return call.createReply(QVariant::fromValue(uint(77))); });
        saver.registerVirtualObject("/org/freedesktop/ScreenSaver", screenSaver.get());
        saver.registerService("org.freedesktop.ScreenSaver");
    }

    int answers = 0;
    // Counts the callbacks and prints the result, the detail and whether the display is held at
    // that moment.
    auto done = [&answers](bool ok, const std::string& detail) {
        ++answers;
        say(QString("done %1 %2 held=%3").arg(ok).arg(QString::fromStdString(detail)).arg(platform::displayKeptAwake()));
    };
    platform::keepDisplayAwake("tarn", "在线课堂进行中", done);
    if (!processEventsUntil([&] { return answers == 1; }))
        return 2;
    // A second request: with a held inhibition it must answer the same without a second Inhibit
    // call.
    platform::keepDisplayAwake("tarn", "在线课堂进行中", done);
    if (!processEventsUntil([&] { return answers == 2; }))
        return 3;
    // One more pass over events, so any extra call or callback would show up in the output.
    QCoreApplication::processEvents();
    return 0;
}

class ChildRoles : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        const QString role = qEnvironmentVariable("TARN_TEST_ROLE");
        // Without a role the program runs its tests as usual.
        if (role != "events.watch" && role != "events.inhibit")
            return;
        const int code = role == "events.watch" ? watchRole() : inhibitRole();
        // Flushed by hand because _exit skips stdio flushing and static destructors, and no tests
        // run in the child.
        std::fflush(nullptr);
        ::_exit(code);
    }
};

// Appended during static initialization, before the tests run; googletest takes ownership of the
// listener.
[[maybe_unused]] const bool rolesInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new ChildRoles), true);

// A private message bus that lets everyone own any name and activates nothing.
class PrivateBus {
public:
    explicit PrivateBus(const QString& folder)
    {
        const QString config = folder + "/bus.conf";
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        // A session-type bus listening in the given folder with EXTERNAL authentication, whose
        // default policy allows every send, receive and name ownership.
        file.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                    "<busconfig><type>session</type><listen>unix:dir=" +
                    folder +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                    "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                       .toUtf8());
        file.close();
        // --nofork keeps the daemon as QProcess's own child, and --print-address=1 writes the bus
        // address to standard output.
        process_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        QElapsedTimer clock;
        clock.start();
        // Reads the first output line, giving up after 10 seconds or when the daemon exits; the
        // address then stays empty, which SetUp rejects.
        while (address_.isEmpty() && clock.elapsed() < 10000 && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            if (process_.canReadLine())
                address_ = QString::fromUtf8(process_.readLine()).trimmed();
        }
    }

    ~PrivateBus()
    {
        process_.terminate();
        // Asks the daemon to stop, then kills it if it has not finished within 5 seconds.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QString address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

class DesktopBuses : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        QDir(folder_.path()).mkpath("system");
        QDir(folder_.path()).mkpath("session");
        system_ = std::make_unique<PrivateBus>(folder_.path() + "/system");
        session_ = std::make_unique<PrivateBus>(folder_.path() + "/session");
        ASSERT_FALSE(system_->address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_FALSE(session_->address().isEmpty()) << "dbus-daemon did not start";
    }

    QProcessEnvironment environment(const QString& role) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", system_->address());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", session_->address());
        // Removed so that the session id is present only in rows that set it.
        environment.remove("XDG_SESSION_ID");
        return environment;
    }

    static ChildResult run(const QProcessEnvironment& environment)
    {
        // Starts this very executable through /proc/self/exe, with a 30 second limit.
        return runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000, environment);
    }

    QTemporaryDir folder_;
    std::unique_ptr<PrivateBus> system_;
    std::unique_ptr<PrivateBus> session_;
};

} // namespace

TEST_F(DesktopBuses, SleepLockAndScreenSaverSignalsOfTheRealSourcesArriveAsWindowsMessages)
{
    struct Row {
        const char* lookup;
        const char* sessionId;
        const char* calls;
    };
    const Row rows[] = {
        {"pid", "", "call GetSessionByPID"},
        // Not found by process: the session named by XDG_SESSION_ID is asked for.
        {"xdg", "c7", "call GetSession c7"},
    };
    for (const Row& row : rows) {
        QProcessEnvironment env = environment("events.watch");
        env.insert("TARN_TEST_LOOKUP", row.lookup);
        // Only the xdg row sets a session id, for the fallback lookup.
        if (*row.sessionId)
            env.insert("XDG_SESSION_ID", row.sessionId);
        const ChildResult child = run(env);
        const QString out = QString::fromUtf8(child.standardOutput);
        SCOPED_TRACE(std::string(row.lookup) + "\n" + out.toStdString() + child.standardError.toStdString());

        EXPECT_TRUE(child.finished);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_TRUE(out.contains("ready 1"));
        EXPECT_TRUE(out.contains(row.calls));
        EXPECT_FALSE(out.contains("asked for another process"));
        // Screen saver on, off (nothing), on; sleep; lock; unlock; resume (automatic, then by the user).
        EXPECT_TRUE(out.contains("messages 112:f140,112:f140,218:4,2b1:7,2b1:8,218:12,218:7\n"));
    }
}

TEST_F(DesktopBuses, KeepingTheDisplayOnTakesOneInhibitionOrReportsWhyNot)
{
    struct Row {
        const char* name;
        bool screenSaver;
        bool sessionBus;
        const char* firstAnswer;
        int inhibitCalls;
    };
    const Row rows[] = {
        {"service", true, true, "done 1 77 held=1", 1},
        {"no service", false, true, "done 0 org.freedesktop.DBus.Error.ServiceUnknown: ", 0},
        {"no session bus", false, false, "done 0 no session bus: ", 0},
    };
    for (const Row& row : rows) {
        QProcessEnvironment env = environment("events.inhibit");
        env.insert("TARN_TEST_SCREENSAVER", row.screenSaver ? "1" : "0");
        // Points the session bus at a path with no socket, so connecting fails.
        if (!row.sessionBus)
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_.path() + "/none");
        const ChildResult child = run(env);
        const QString out = QString::fromUtf8(child.standardOutput);
        SCOPED_TRACE(std::string(row.name) + "\n" + out.toStdString() + child.standardError.toStdString());

        EXPECT_TRUE(child.finished && !child.crashed);
        EXPECT_EQ(child.exitCode, 0);
        // The child prints one "done" line per callback, and there must be two.
        const QStringList answers = out.split('\n').filter(QRegularExpression("^done "));
        ASSERT_EQ(answers.size(), 2);
        EXPECT_TRUE(answers[0].startsWith(row.firstAnswer)) << answers[0].toStdString();
        // The Inhibit call reaches the fake screen saver once when the service exists and never
        // otherwise.
        EXPECT_EQ(out.count("call Inhibit tarn|在线课堂进行中"), row.inhibitCalls);
        // A held inhibition is reported again without a second one; a failure is reported again.
        if (row.screenSaver)
            EXPECT_EQ(answers[1], answers[0]);
        else
            EXPECT_TRUE(answers[1].startsWith(row.firstAnswer)) << answers[1].toStdString();
    }
}
