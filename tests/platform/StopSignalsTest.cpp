/*
 * Tests watchStopSignals by running this same test binary as a child in one of three registered
 * roles, chosen through TARN_TEST_ROLE. Each role prints status lines on standard output.
 * RoleChild starts the child, collects those lines and sends it signals. Each test waits for the
 * line that proves a step happened before taking the next one. In particular, no signal is sent
 * before the child prints "watching", because until then the watcher is not installed.
 */
#include "platform/StopSignals.h"
#include "support/ChildRoles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <sys/types.h>

namespace {

void say(const std::string& line)
{
    // The flush matters because standard output to a pipe is fully buffered: without it the parent
    // would not see the line until the child exits.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Reports each stop request and the thread it arrived on; ends after three.
int watchRole()
{
    // QCoreApplication keeps references to argc and argv, so both are locals that live as long as
    // the application object.
    int argc = 1;
    char name[] = "stop-watch";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    int received = 0;
    const bool watching = platform::watchStopSignals([&](int signalNumber) {
        const bool onGuiThread = QThread::currentThread() == application.thread();
        say(std::string("stop ") + platform::stopSignalName(signalNumber) + (onGuiThread ? " gui" : " other"));
        // The third request ends the event loop, so exec returns 0 and the test sees a normal
        // exit.
        if (++received == 3)
            application.quit();
    });
    if (!watching)
        return 3;
    say("watching");
    return application.exec();
}

// Watches, but never returns to the event loop: it only answers lines on standard input.
int hungRole()
{
    int argc = 1;
    char name[] = "stop-hung";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (!platform::watchStopSignals([](int) { say("handled"); }))
        return 3;
    say("watching");
    std::string line;
    // Input lines are answered while the event loop never runs, so the test can prove the process
    // is still alive after a first signal that was never handled.
    while (std::getline(std::cin, line))
        say("alive");
    return 0;
}

// Started the way nohup starts a program: SIGHUP ignored. Ends after one stop request.
int ignoredRole()
{
    // Setting the ignore before watchStopSignals reproduces an inherited ignore, which the watcher
    // must leave in place.
    std::signal(SIGHUP, SIG_IGN);
    int argc = 1;
    char name[] = "stop-ignored";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (!platform::watchStopSignals([&](int signalNumber) {
            say(std::string("stop ") + platform::stopSignalName(signalNumber));
            application.quit();
        }))
        return 3;
    say("watching");
    return application.exec();
}

[[maybe_unused]] const bool ignoredRoleRegistered = registerChildRole("stop.ignored", ignoredRole);
[[maybe_unused]] const bool watchRoleRegistered = registerChildRole("stop.watch", watchRole);
[[maybe_unused]] const bool hungRoleRegistered = registerChildRole("stop.hung", hungRole);

class RoleChild {
public:
    explicit RoleChild(const char* role)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        process.setProcessEnvironment(environment);
        // Resolving /proc/self/exe starts the running test binary again, and the role variable
        // makes it run that role instead of the tests.
        process.start(QFile::symLinkTarget("/proc/self/exe"), QStringList());
    }
    ~RoleChild()
    {
        // A child still running when a test ends early is killed here, so no child outlives its
        // test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool waitForOutput(const QByteArray& text, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        // output accumulates over calls, so a later wait also finds text read earlier. The loop
        // stops on a match, after timeoutMs, or once the child has exited, and the final read
        // picks up what the child wrote just before exiting.
        while (!output.contains(text) && clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        output += process.readAllStandardOutput();
        return output.contains(text);
    }

    void signal(int signalNumber) { ::kill(static_cast<pid_t>(process.processId()), signalNumber); }

    QProcess process;
    QByteArray output;
};

} // namespace

TEST(StopSignals, EachStopSignalReachesTheFunctionOnTheGuiThread)
{
    RoleChild child("stop.watch");
    ASSERT_TRUE(child.waitForOutput("watching")) << child.output.constData();
    // Each signal must produce its own line with " gui", so all three reach the function on the
    // application's thread, one after another.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        const QByteArray expected = QByteArray("stop ") + platform::stopSignalName(signalNumber) + " gui";
        child.signal(signalNumber);
        EXPECT_TRUE(child.waitForOutput(expected)) << child.output.constData();
    }
    ASSERT_TRUE(child.process.waitForFinished(10000));
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process.exitCode(), 0);
}

TEST(StopSignals, ASecondSignalBeforeTheFirstWasHandledEndsTheProcess)
{
    RoleChild child("stop.hung");
    ASSERT_TRUE(child.waitForOutput("watching")) << child.output.constData();
    child.signal(SIGTERM);
    // The first one only went into the pipe: the process lives on.
    child.process.write("ping\n");
    ASSERT_TRUE(child.waitForOutput("alive")) << child.output.constData();
    child.signal(SIGTERM);
    ASSERT_TRUE(child.process.waitForFinished(10000));
    // CrashExit means the second SIGTERM ended the process through the signal itself. The missing
    // "handled" shows the function never ran, because the event loop never ran.
    EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(child.output.contains("handled"));
}

TEST(StopSignals, ASignalIgnoredAtStartStaysIgnored)
{
    RoleChild child("stop.ignored");
    ASSERT_TRUE(child.waitForOutput("watching")) << child.output.constData();
    // SIGHUP goes first: had it reached the function, the role would have printed stop SIGHUP and
    // quit before SIGTERM could be reported.
    child.signal(SIGHUP);
    child.signal(SIGTERM);
    EXPECT_TRUE(child.waitForOutput("stop SIGTERM")) << child.output.constData();
    ASSERT_TRUE(child.process.waitForFinished(10000));
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(child.output.contains("stop SIGHUP")) << child.output.constData();
}

TEST(StopSignals, NamesTheStopSignals)
{
    EXPECT_STREQ(platform::stopSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(platform::stopSignalName(SIGINT), "SIGINT");
    EXPECT_STREQ(platform::stopSignalName(SIGHUP), "SIGHUP");
    // A signal other than the three gets an empty name.
    EXPECT_STREQ(platform::stopSignalName(SIGUSR1), "");
}
