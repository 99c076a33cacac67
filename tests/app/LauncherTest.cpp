/*
 * Tests the launcher's restart and render downgrade by starting this same test program again in
 * the role named by TARN_TEST_ROLE: a client that records each start and the render settings it
 * found, a client that keeps printing, or a launcher that starts that printing client. The tests
 * write the shared config, run runLauncher directly or in a child process, then check the recorded
 * starts, the final RenderMode and, for a client that outlives its launcher, that its output keeps
 * growing. Environment variables carry the role, the record folder and whether the client reports
 * a loaded page.
 */
#include "app/Launcher.h"
#include "shell/AppPaths.h"
#include "common/Settings.h"
#include "platform/Processes.h"
#include "support/ChildRoles.h"
#include "support/Eventually.h"
#include "support/PrivatePublicRoot.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Roles: this test program, started again with TARN_TEST_ROLE set, plays the client that the
// launcher starts, or the launcher itself.

QString roleFolder()
{
    // Set by the parent test for each child, and every role writes its records under it.
    return qEnvironmentVariable("TARN_TEST_DIR");
}

QString sharedConfig()
{
    return appPath(SharedConfigFile);
}

// Records one start: its arguments and the render settings it found, then ends at once.
int clientRole()
{
    // Opened for append, so each restart adds one line, and the test compares the whole file with
    // one line per expected start.
    QFile record(roleFolder() + "/starts.txt");
    record.open(QIODevice::Append);
    Settings config(sharedConfig());
    QFile commandLine("/proc/self/cmdline");
    commandLine.open(QIODevice::ReadOnly);
    const QByteArray all = commandLine.readAll();
    // The arguments after the program's own name, with blanks for the separators.
    const QByteArray arguments = all.mid(all.indexOf('\0') + 1).replace('\0', ' ').trimmed();
    // The line holds the arguments, a tab, RenderMode, a tab and HardwareAcc, so a config with
    // RenderMode=DX and no HardwareAcc records "DX\t" after the arguments, which is how the test's
    // case lists spell each start.
    record.write(arguments + '\t' + config.value("Config", "RenderMode").toUtf8() + '\t' +
                 config.value("Config", "HardwareAcc").toUtf8() + '\n');
    record.close();
    // Writing LaunchDetectFlag=1 is how this client reports a loaded page, and with it the "loads
    // a page now" case expects one start and RenderMode left at DX.
    if (qEnvironmentVariableIsSet("TARN_TEST_LOADS_PAGE"))
        config.setValue("Config", "LaunchDetectFlag", "1");
    return 0;
}

// A client that comes up: it keeps writing to its output for a while.
int talkingClientRole()
{
    // Renamed into place, so the test never reads half a number.
    QFile pid(roleFolder() + "/client.pid.part");
    pid.open(QIODevice::WriteOnly);
    pid.write(QByteArray::number(platform::ownProcessId()));
    pid.close();
    pid.rename(roleFolder() + "/client.pid");
    // 600 lines, 50 ms apart, keep the client running for about 30 seconds, long after the
    // launcher's 300 ms wait, so the test can watch its output grow.
    for (int i = 0; i < 600; ++i) {
        std::printf("client line %d\n", i);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

int launcherRole()
{
    int argc = 1;
    char name[] = "launcher";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Set before runLauncher, so the copy it starts plays the talking client and not the launcher
    // again.
    qputenv("TARN_TEST_ROLE", "launcher.talkingClient");
    runLauncher(platform::ownExecutablePath(), {}, 10000, 300);
    std::printf("launcher ended\n");
    return 0;
}

// These run during static initialization, so each role is registered before main starts.
[[maybe_unused]] const bool clientRoleRegistered = registerChildRole("launcher.client", clientRole);
[[maybe_unused]] const bool talkingClientRoleRegistered = registerChildRole("launcher.talkingClient", talkingClientRole);
[[maybe_unused]] const bool launcherRoleRegistered = registerChildRole("launcher.launcher", launcherRole);

void writeConfig(const QByteArray& text)
{
    writeTextFile(sharedConfig(), text);
}

QString configValue(const char* key)
{
    return Settings(sharedConfig()).value("Config", key);
}

class Launcher : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // argc and argv are static because QCoreApplication keeps a reference to argc for its
        // whole life, and the instance check keeps one application per process.
        usePrivatePublicRoot();
        static int argc = 1;
        static char name[] = "launcher_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    void TearDown() override
    {
        // Cleared after each test so later tests, and the children they start, do not inherit a
        // role or a page-load flag.
        qunsetenv("TARN_TEST_ROLE");
        qunsetenv("TARN_TEST_DIR");
        qunsetenv("TARN_TEST_LOADS_PAGE");
    }
};

} // namespace

TEST_F(Launcher, DowngradeLowersTheRenderModeOneStep)
{
    struct Case {
        const char* config;
        const char* renderMode;
        const char* hardwareAcc;
    };
    // DX drops to OpenGL only with OpenGlVersion 4.6 or higher (4.6, 10.7), keeping HardwareAcc. A
    // missing RenderMode counts as DX. Lower, bare, partly numeric or unreadable versions, or no
    // version, drop to CPU with HardwareAcc 0. OpenGL drops to CPU, and CPU and lowercase dx stay
    // unchanged.
    const Case cases[] = {
        {"RenderMode=DX\nHardwareAcc=1\nOpenGlVersion=4.6\n", "OpenGL", "1"},
        {"OpenGlVersion=2.6\n", "OpenGL", ""},
        {"RenderMode=DX\nOpenGlVersion=10.7\n", "OpenGL", ""},
        {"RenderMode=DX\nHardwareAcc=1\n", "CPU", "0"},
        {"RenderMode=DX\nOpenGlVersion=4.5\n", "CPU", "0"},
        {"RenderMode=DX\nOpenGlVersion=3.3\n", "CPU", "0"},
        {"RenderMode=DX\nOpenGlVersion=1.9\n", "CPU", "0"},
        {"RenderMode=DX\nOpenGlVersion=4\n", "CPU", "0"},
        {"RenderMode=DX\nOpenGlVersion=4.x\n", "CPU", "0"},
        {"RenderMode=DX\nOpenGlVersion=garbage\n", "CPU", "0"},
        {"RenderMode=OpenGL\nHardwareAcc=1\nOpenGlVersion=4.6\n", "CPU", "0"},
        {"RenderMode=CPU\nHardwareAcc=1\n", "CPU", "1"},
        {"RenderMode=dx\nHardwareAcc=1\nOpenGlVersion=4.6\n", "dx", "1"},
    };
    for (const Case& c : cases) {
        writeConfig(QByteArray("[Config]\n") + c.config + "WindowMode=UniversalMode\n");

        downgradeRenderMode();

        EXPECT_EQ(configValue("RenderMode"), c.renderMode) << c.config;
        EXPECT_EQ(configValue("HardwareAcc"), c.hardwareAcc) << c.config;
        // WindowMode is checked so the downgrade is seen to change only the render keys.
        EXPECT_EQ(configValue("WindowMode"), "UniversalMode") << c.config;
    }
}

TEST_F(Launcher, RestartsAClientThatEndsBeforeLoadingAPageAtMostThreeTimes)
{
    struct Case {
        const char* name;
        QByteArray config;
        bool clientLoadsPage;
        QStringList starts; // render mode and hardware acceleration each start found
        const char* finalRenderMode;
    };
    // Traced for "OpenGL capable": the first start finds DX, then OpenGL, then CPU with 0 twice,
    // so one start plus three restarts gives four lines.
    const QList<Case> cases = {
        {"OpenGL capable", "[Config]\nRenderMode=DX\nOpenGlVersion=4.6\n", false,
         {"DX\t", "OpenGL\t", "CPU\t0", "CPU\t0"}, "CPU"},
        {"no OpenGL version", "[Config]\nRenderMode=DX\n", false, {"DX\t", "CPU\t0", "CPU\t0", "CPU\t0"}, "CPU"},
        {"loaded a page before", "[Config]\nRenderMode=DX\nLaunchDetectFlag=1\n", false, {"DX\t"}, "DX"},
        {"loads a page now", "[Config]\nRenderMode=DX\n", true, {"DX\t"}, "DX"},
    };
    // The list begins with the program path, and the record line includes that path, so
    // arguments.join(' ') gives the expected text.
    const QStringList arguments = {platform::ownExecutablePath(), "-app:math", "tarn:app=math&role=1"};
    for (const Case& c : cases) {
        // A fresh folder per case, so starts.txt holds only this case's starts.
        QTemporaryDir folder;
        writeConfig(c.config);
        qputenv("TARN_TEST_ROLE", "launcher.client");
        qputenv("TARN_TEST_DIR", QFile::encodeName(folder.path()));
        if (c.clientLoadsPage)
            qputenv("TARN_TEST_LOADS_PAGE", "1");
        else
            qunsetenv("TARN_TEST_LOADS_PAGE");

        runLauncher(platform::ownExecutablePath(), arguments, 10000, 10000);

        QString expected;
        for (const QString& start : c.starts)
            expected += arguments.join(' ') + '\t' + start + '\n';
        EXPECT_EQ(readTextFile(folder.filePath("starts.txt")).toStdString(), expected.toStdString()) << c.name;
        EXPECT_EQ(configValue("RenderMode"), c.finalRenderMode) << c.name;
    }
}

TEST_F(Launcher, AProgramThatCannotStartIsNotRetried)
{
    writeConfig("[Config]\nRenderMode=DX\n");
    QTemporaryDir folder;

    // RenderMode staying at DX shows a start that fails is not treated as a client that ended
    // early.
    runLauncher(folder.filePath("missing-program"), {}, 10000, 10000);

    EXPECT_EQ(configValue("RenderMode"), "DX");
}

TEST_F(Launcher, AClientStillRunningAfterTheWaitOutlivesTheLauncherAndKeepsWritingToItsOutput)
{
    QTemporaryDir folder;
    writeConfig("[Config]\nRenderMode=DX\n");
    const QString output = folder.filePath("launcher.out");
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "launcher.launcher");
    environment.insert("TARN_TEST_DIR", folder.path());
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(output);
    launcher.start(platform::ownExecutablePath(), QStringList());
    ASSERT_TRUE(launcher.waitForFinished(20000));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);

    // The launcher's wait ends after 300 ms whether or not the client got as far as its pid on a
    // busy machine: the client may still be starting.
    qint64 client = 0;
    // Polled because the launcher can end before the client writes its pid, and the rename in
    // talkingClientRole means a read sees the whole number or nothing.
    ASSERT_TRUE(eventually([&] { return (client = readTextFile(folder.filePath("client.pid")).toLongLong()) > 0; },
                           std::chrono::seconds(30)))
        << "the client never wrote its pid";
    const int linesAtEnd = readTextFile(output).count("client line");
    QElapsedTimer clock;
    clock.start();
    // Waits up to 10 seconds for more than three lines beyond the count seen when the launcher
    // ended.
    while (readTextFile(output).count("client line") <= linesAtEnd + 3 && clock.elapsed() < 10000)
        QThread::msleep(50);
    const QByteArray written = readTextFile(output);
    // With a zero wait this returns at once, and false means the client still runs. It is then
    // ended so it does not outlive the test.
    const bool alive = !platform::waitForProcessEnd(client, 0);
    platform::terminateProcess(client);

    EXPECT_TRUE(alive) << "the client ended with the launcher";
    EXPECT_GT(written.count("client line"), linesAtEnd + 3) << written.toStdString();
    EXPECT_TRUE(written.contains("launcher ended"));
    EXPECT_EQ(configValue("RenderMode"), "DX") << "a client that came up is not taken for a failed start";
}
