/*
 * Starts the built executable in its tool modes and checks its behaviour from outside: which
 * browser arguments it launches, how it downloads and verifies an installer, which switches its
 * PDF tool passes to Chromium, and how it ends when its window is closed. ToolRun gives each start
 * a temporary folder with the public root, registry folder, configuration file and a browser
 * script that records its arguments; environment() points the child at them and, given a display,
 * at a private X server. startAndClose waits for a window by title, runs an optional check, then
 * closes it and collects exit status and merged output.
 */
#include "platform/ChromeProgram.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/LoopbackServer.h"
#include "support/TestFiles.h"
#include "support/WindowManagerClose.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

// The ini section name under which the browser is registered. chromeRegistryFile writes it with
// the script's folder as InstallLocation.
const char* const ChromeKey = "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Google Chrome";

// One start of the real executable in a folder of its own: public root, registry, deployment
// settings, and a stand-in Chrome that writes the arguments it got into a file, one per line.
class ToolRun {
public:
    // The script prints each argument on its own line into args.tmp and only then renames it to
    // chrome-arguments. Because of this, chromeArguments, which waits for that file to exist,
    // never reads it half written. Paths sit in single quotes after QFile::encodeName so spaces in
    // the temporary path cannot split them.
    ToolRun()
    {
        writeTextFile(chromeFolder() + "/chrome",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + QFile::encodeName(path("args.tmp"))
                      + "' && mv '" + QFile::encodeName(path("args.tmp")) + "' '" + QFile::encodeName(argumentsFile())
                      + "'\n",
                  true);
        // The registry folder exists from the start. A test that writes no registry file therefore
        // begins with no browser registered, though the folder is there.
        QDir().mkpath(path("registry"));
    }

    QString path(const QString& relative) const { return folder.filePath(relative); }
    QString publicRoot() const { return path("public"); }
    QString chromeFolder() const { return path("chrome-install"); }
    QString argumentsFile() const { return path("chrome-arguments"); }

    // What the registry file says when Chrome is installed for this user.
    QByteArray chromeRegistryFile() const
    {
        // Example: with the folder at /tmp/x, the text is a section named by ChromeKey holding
        // DisplayName and InstallLocation=/tmp/x/chrome-install, encoded as UTF-8.
        return QString("[%1]\nDisplayName=Google Chrome\nInstallLocation=%2\n").arg(ChromeKey, chromeFolder()).toUtf8();
    }
    QString registryFile() const { return path("registry/HKEY_CURRENT_USER.64.ini"); }

    // With an empty display the child gets no DISPLAY at all, which is how the first browser test
    // runs the mode without one. The TARN_ and XDG_ variables keep every file the program writes
    // inside the run's folder. The disabled D-Bus address keeps it off the host's session bus.
    QProcessEnvironment environment(const QString& display) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QTWEBENGINE_CHROMIUM_FLAGS"})
            environment.remove(name);
        if (!display.isEmpty()) {
            environment.insert("DISPLAY", display);
            environment.insert("QT_QPA_PLATFORM", "xcb");
        }
        environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        // Qt WebEngine's Chromium sandbox does not start for the root user, so it is turned off
        // only when the tests run as root.
        if (geteuid() == 0)
            environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        environment.insert("TARN_PUBLIC_ROOT", publicRoot());
        environment.insert("TARN_REGISTRY_DIR", path("registry"));
        environment.insert("TARN_CONFIG", path("tarn.ini"));
        environment.insert("TARN_NONINTERACTIVE", "1");
        environment.insert("XDG_DATA_HOME", path("data"));
        environment.insert("XDG_CACHE_HOME", path("cache"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return environment;
    }

    // The arguments the stand-in Chrome got, once it ran (within a bounded wait).
    QStringList chromeArguments() const
    {
        // Polls every 20 ms for at most 10 seconds before reading, since the browser is started by
        // the child and may write its file after the child ends.
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(argumentsFile()) && clock.elapsed() < 10000)
            QThread::msleep(20);
        QStringList lines = QString::fromUtf8(readTextFile(argumentsFile())).split('\n');
        // Every argument ends with a newline, so the split leaves one empty item at the end.
        // Example: "", "--args", "--user-data-dir=D" are written as
        // "\n--args\n--user-data-dir=D\n" and split into four items. Only the last, empty one is
        // dropped; the leading empty argument stays.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    QTemporaryDir folder;
};

bool chromeOnThisMachine()
{
    // True when platform::systemChromeProgram finds a browser on the host; the install tests then
    // skip.
    return !platform::systemChromeProgram().isEmpty();
}

enum class Close { WindowManager, Sigterm };

const char* nameOf(Close way)
{
    return way == Close::WindowManager ? "window manager close" : "SIGTERM";
}

// A tool mode started with its window on `display`, closed the given way once the window shows.
struct ClosedTool {
    bool windowShown = false;
    bool ended = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray output; // standard output and standard error, as the terminal shows them
};

// beforeClose runs only after the window is found and while the tool is still running, so it can
// inspect the tool's files at that moment.
ClosedTool startAndClose(const ToolRun& run, const XvfbServer& display, const QStringList& arguments,
                         const QString& title, Close way, const std::function<void()>& beforeClose = {})
{
    ClosedTool outcome;
    QProcess tool;
    tool.setProcessEnvironment(run.environment(display.display()));
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(TARN_EXECUTABLE, arguments);
    // If the process does not start within 10 seconds, the outcome keeps its defaults, and the
    // callers' windowShown assertion reports it.
    if (!tool.waitForStarted(10000))
        return outcome;
    // findWindowByTitle gives 0 when no window with the title shows. A tool without its window is
    // killed rather than left running.
    const unsigned long window = findWindowByTitle(display.display(), title);
    outcome.windowShown = window != 0;
    if (outcome.windowShown && beforeClose)
        beforeClose();
    if (!outcome.windowShown)
        tool.kill();
    else if (way == Close::WindowManager)
        sendWindowManagerClose(display.display().toUtf8().constData(), window);
    else
        ::kill(static_cast<pid_t>(tool.processId()), SIGTERM);
    // ended records whether the tool stopped by itself within 30 seconds of the close. Only after
    // that is it killed, so a hang shows as ended false rather than as some exit code.
    outcome.ended = tool.waitForFinished(30000);
    if (!outcome.ended) {
        tool.kill();
        tool.waitForFinished(10000);
    }
    outcome.status = tool.exitStatus();
    outcome.exitCode = tool.exitCode();
    // Read after the process has finished, so this holds everything the tool wrote to either
    // channel.
    outcome.output = tool.readAll();
    return outcome;
}

QByteArray dayLogOf(const QString& publicRoot)
{
    // Log files sit in a folder per day named yyyyMMdd under Log. A missing folder or no LOG_
    // files yields an empty text.
    const QString folder = publicRoot + "/Log/" + QDate::currentDate().toString("yyyyMMdd");
    QByteArray text;
    for (const QString& name : QDir(folder).entryList({"LOG_*"}, QDir::Files)) {
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

} // namespace

TEST(ChromeMode, StartsTheRegisteredChromeWithTheAddressAndItsProfileWithoutADisplay)
{
    struct Case {
        const char* option;
        const char* first;
    };
    // Each case starts the mode without a display and with the browser registered. The browser
    // must get the address first, then --args, then a profile folder under the public root. A
    // webUrl value starting with -- is not passed on: the browser gets an empty first argument,
    // the same as with no webUrl at all.
    const Case cases[] = {
        {"-webUrl:https://class.example/room?id=7&t=1", "https://class.example/room?id=7&t=1"},
        {"-webUrl:--disable-web-security", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        ToolRun run;
        writeTextFile(run.registryFile(), run.chromeRegistryFile());
        QStringList arguments{"-module:openChromeUrl"};
        if (c.option)
            arguments << c.option;

        // No display: the mode must not create an application object when Chrome is there.
        const ChildResult result = runChild(TARN_EXECUTABLE, arguments, 30000, run.environment(QString()));

        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        EXPECT_EQ(run.chromeArguments(),
                  QStringList({c.first, "--args", "--user-data-dir=" + run.publicRoot() + "/ChromeUserData"}))
            << (c.option ? c.option : "no webUrl");
    }
}

TEST(ChromeMode, InstallsAMissingChromeFromAVerifiedDownloadThenStartsIt)
{
    if (chromeOnThisMachine())
        GTEST_SKIP() << "a Chrome of this machine would be started without the installer";
    XvfbServer display({"1280x800"}, false);
    ASSERT_FALSE(display.display().isEmpty());
    ToolRun run;
    std::string certificate;
    std::string key;
    QDir().mkpath(run.path("tls"));
    ASSERT_TRUE(makeSelfSignedCertificate(run.path("tls"), certificate, key));
    LoopbackServer server(certificate, key);
    // The installer registers Chrome, as Google's does in the registry.
    const QByteArray installer = "#!/bin/sh\n[ $# -eq 0 ] || exit 3\nprintf '%s' '" + run.chromeRegistryFile()
        + "' > '" + QFile::encodeName(run.registryFile()) + "'\n";
    // The served script exits 3 when given any argument, so the program must run it with none. Run
    // that way, it writes the registry file, which is how the program then finds the browser it
    // installed.
    server.route("GET", "/chrome_installer", Route::reply(200, installer.toStdString()));
    // The expected digest is the SHA-256 of the exact bytes served. InstallerSha256 lists "0123"
    // before it, so the test passes only if a match on a later entry of the list is enough.
    const QByteArray digest = QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex();
    // CaFile names the self-signed certificate, so the program's TLS check accepts the loopback
    // server's certificate.
    writeTextFile(run.path("tarn.ini"), "[Chrome]\nInstallerUrl=" + QByteArray::fromStdString(server.baseUrl())
                                        + "/chrome_installer\nInstallerSha256=0123, " + digest + "\n[Tls]\nCaFile="
                                        + QByteArray::fromStdString(certificate) + "\n");

    const ChildResult result =
        runChild(TARN_EXECUTABLE, {"-module:openChromeUrl", "-webUrl:https://class.example/", "-webName:数学"}, 60000,
                 run.environment(display.display()));

    // The -webName argument must not show up among the browser's arguments below.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(run.chromeArguments(), QStringList({"https://class.example/", "--args",
                                                  "--user-data-dir=" + run.publicRoot() + "/ChromeUserData"}));
    // The Download folder, hidden entries included, must be empty once the browser is started; the
    // downloaded installer does not stay behind.
    EXPECT_EQ(QDir(run.publicRoot() + "/Download").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST(PdfToolMode, LogsInThePublicRootAndKeepsWebSecurityOn)
{
    XvfbServer display({"1280x800"}, false);
    ASSERT_FALSE(display.display().isEmpty());
    ToolRun run;
    QProcess tool;
    QProcessEnvironment environment = run.environment(display.display());
    // The window's size is told by a Qt debug line, shown only when asked for.
    environment.insert("TARN_QT_DEBUG", "1");
    tool.setProcessEnvironment(environment);
    // The log's echo on standard output and Qt's debug lines on standard error, each line whole.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(TARN_EXECUTABLE, {"-module:htmToPdfViewer"});
    ASSERT_TRUE(tool.waitForStarted(10000));
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    // Reads merged output until the size line shows, the tool exits, or 30 seconds pass. It is
    // then killed, because only the output up to this point is checked.
    while (!log.contains("设置大小") && tool.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        tool.waitForReadyRead(200);
        log += tool.readAll();
    }
    tool.kill();
    tool.waitForFinished(10000);

    const int at = log.indexOf("设置chromium参数：");
    ASSERT_GE(at, 0) << log.toStdString();
    // switches holds the marker and the rest of its line, so each check below looks at the one
    // line of Chromium switches.
    const QByteArray switches = log.mid(at, log.indexOf('\n', at) - at);
    EXPECT_TRUE(switches.contains("--enable-local-file-accesses")) << switches.toStdString();
    // Asked for, Chromium's own log is on here too.
    EXPECT_TRUE(switches.endsWith(" --enable-logging=stderr")) << switches.toStdString();
    // Each of these switches turns a Chromium web security check off, so none may appear in the
    // line.
    for (const char* left : {"--disable-web-security", "--disable-site-isolation-trials", "--allow-running-insecure-content"})
        EXPECT_FALSE(switches.contains(left)) << left;
    EXPECT_TRUE(log.contains("设置大小")) << "no window was sized";
    const QString logFolder = run.publicRoot() + "/Log/" + QDate::currentDate().toString("yyyyMMdd");
    // The log files must land under the run's public root, in today's folder.
    EXPECT_FALSE(QDir(logFolder).entryList({"LOG_*"}, QDir::Files).isEmpty()) << logFolder.toStdString();
}

TEST(PdfToolMode, EndsWithZeroAndItsWholeLogHoweverItsWindowIsClosed)
{
    // Each way of closing gets its own X server and ToolRun, so a log or window of one round
    // cannot satisfy the other.
    for (const Close way : {Close::WindowManager, Close::Sigterm}) {
        SCOPED_TRACE(nameOf(way));
        XvfbServer display({"1280x800"}, false);
        ASSERT_FALSE(display.display().isEmpty());
        ToolRun run;

        const ClosedTool tool = startAndClose(run, display, {"-module:htmToPdfViewer"}, "网页转PDF", way);

        ASSERT_TRUE(tool.windowShown) << tool.output.toStdString();
        ASSERT_TRUE(tool.ended) << tool.output.toStdString();
        EXPECT_EQ(tool.status, QProcess::NormalExit) << tool.output.toStdString();
        EXPECT_EQ(tool.exitCode, 0) << tool.output.toStdString();
        // INFO lines reach the file only when the log is written out at the end.
        const QByteArray log = dayLogOf(run.publicRoot());
        EXPECT_TRUE(log.contains("设置chromium参数：")) << log.toStdString();
        // A window manager close must not log the signal line, and a SIGTERM close must, so the
        // log shows which path ended the tool.
        EXPECT_EQ(log.contains("收到结束信号：SIGTERM"), way == Close::Sigterm) << log.toStdString();
        // The terminal shows each message once and no Qt debug line.
        EXPECT_EQ(tool.output.count("设置chromium参数："), 1) << tool.output.toStdString();
        EXPECT_FALSE(tool.output.contains("设置大小")) << tool.output.toStdString();
        // Qt WebEngine prints a line containing this text when a profile is released while one of
        // its pages still exists. Its absence shows the pages went first.
        EXPECT_FALSE(tool.output.contains("still not deleted")) << tool.output.toStdString();
    }
}

TEST(ChromeMode, TheInstallerWindowClosedByTheSystemStopsTheDownloadAndEndsWithZero)
{
    if (chromeOnThisMachine())
        GTEST_SKIP() << "a Chrome of this machine would be started without the installer";
    XvfbServer display({"1280x800"}, false);
    ASSERT_FALSE(display.display().isEmpty());
    ToolRun run;
    LoopbackServer server;
    // The reply waits 60 seconds, longer than the 50 second bound checked below. The tool can only
    // end in time if closing the window abandons the download.
    Route slow = Route::reply(200, "installer");
    slow.delayMs = 60000;
    server.route("GET", "/chrome_installer", slow);
    // A plain loopback server and a digest that matches nothing are enough here, since the
    // download never completes in this test.
    writeTextFile(run.path("tarn.ini"), "[Chrome]\nInstallerUrl=" + QByteArray::fromStdString(server.baseUrl())
                                        + "/chrome_installer\nInstallerSha256=0123\n");
    const QString downloads = run.publicRoot() + "/Download";
    // Lists every entry, hidden ones included, so a leftover dot file also counts.
    const auto downloadFolder = [&downloads] {
        return QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    QElapsedTimer clock;
    clock.start();
    const ClosedTool tool = startAndClose(
        run, display, {"-module:openChromeUrl", "-webUrl:https://class.example/"}, "InstallChromeWidget",
        Close::WindowManager, [&] {
            // The download has begun: its private folder is there.
            eventually([&] { return !downloadFolder().isEmpty(); });
            // Exactly one private folder for the one download is expected while the window is
            // open.
            EXPECT_EQ(downloadFolder().size(), 1);
        });

    ASSERT_TRUE(tool.windowShown) << tool.output.toStdString();
    ASSERT_TRUE(tool.ended) << tool.output.toStdString();
    EXPECT_LT(clock.elapsed(), 50000) << "the process waited for the download's reply";
    EXPECT_EQ(tool.status, QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode, 0) << tool.output.toStdString();
    // After the close, the download's folder is gone and the browser script never ran.
    EXPECT_EQ(downloadFolder(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(run.argumentsFile())) << "Chrome was started";
}
