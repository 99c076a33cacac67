// The home mode as a black box: the real executable in a child process, with a public root, a
// deployment settings file and an app package of its own, on a private X server, message boxes
// answered at once. Every wait is bounded; a shell that keeps running is killed.

#include "database/CacheDatabase.h"
#include "http/SyncRequests.h"
#include "support/ChildProcess.h"
#include "support/RccPackage.h"
#include "support/LoopbackServer.h"
#include "support/WindowManagerClose.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <QDir>
#include <QElapsedTimer>
#include <QtEndian>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpSocket>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The tests treat this log text as the sign that start-up is complete; waitForLog blocks on it.
const QByteArray HomePageLoaded = "首页首次加载完成：成功";
// Passed as -app:lesson. It also names the package file, the data folder under the public root,
// the .app.lock file and the qrc prefix.
const char* const App = "lesson";

// name serves as webName, title, file name and qrc path in buildPackage.
struct Page {
    QString name;
    QString body; // HTML inside <body>
};

// ASSERT_TRUE inside a helper returns only from the helper, so after a failed open the caller goes
// on with the file unwritten.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // Gives empty bytes for a missing or unreadable file, the same as for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString html(const QString& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>page</title></head><body>" + body
        + "</body></html>";
}

// A page body that, once the shell's SDK is up, runs `script` with `context` ({ bridge, channel }).
QString pageRunning(const QString& script)
{
    // script is pasted into the listener's function body as it stands, so it must be valid
    // statements there.
    return "<p>page</p><script>window.addEventListener('tarnready', function (event) {"
           " var context = event.detail; "
        + script + " });</script>";
}

// One start of the real shell: its own public root, deployment settings and package.
class Shell {
public:
    // The runtime folder becomes XDG_RUNTIME_DIR in start, so it gets owner-only rights (rwx for
    // the owner). The empty tarn.ini gives every start a deployment file.
    Shell()
    {
        QDir().mkpath(publicRoot());
        QDir().mkpath(folder.filePath("runtime"));
        QFile::setPermissions(folder.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setDeployment("");
    }
    // A shell still running when the test ends is killed here. folder is destroyed after process,
    // so the temporary folder is removed only once the child is gone.
    ~Shell() { kill(); }

    QString publicRoot() const { return folder.filePath("public"); }
    QString dataRoot() const { return publicRoot() + "/" + App; }
    QString path(const QString& relative) const { return folder.filePath(relative); }

    void setDeployment(const QByteArray& ini) { writeFile(path("tarn.ini"), ini); }
    void setSharedConfig(const QByteArray& ini) { writeFile(publicRoot() + "/TarnConfig.ini", ini); }

    // Packs config.json and the pages (qrc:/<app>/<name>.html) into <public root>/<app>.rcc.
    bool buildPackage(const std::vector<Page>& pages)
    {
        // For each page, buildPackage appends one JSON entry and writes its HTML; for example,
        // HomePage gives the url qrc:/lesson/HomePage.html. With no pages, webPages stays empty,
        // which the "no page configured" case relies on.
        const QString source = path("package");
        QString webPages;
        QStringList files{"config.json"};
        for (const Page& page : pages) {
            if (!webPages.isEmpty())
                webPages += ",";
            webPages += QString(R"({"webName": "%1", "title": "%1", "width": 640, "height": 480,)"
                                R"( "url": ["qrc:/%2/%1.html"]})")
                            .arg(page.name, App);
            files << page.name + ".html";
            writeFile(source + "/" + page.name + ".html", html(page.body).toUtf8());
        }
        // The version 2.4.6 is the resourceVersion the crash test expects in the record.
        writeFile(source + "/config.json", QString(R"({"version": "2.4.6", "webPages": [%1]})").arg(webPages).toUtf8());
        return packWithRcc(source, files, publicRoot() + "/" + App + ".rcc", QStringLiteral("/") + App);
    }

    bool start(const QStringList& arguments, const QString& display)
    {
        // The caller's scaling, WebEngine debug and flag variables and Wayland display are
        // dropped, so each child runs on the given X display the same way.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINE_CHROMIUM_FLAGS", "WAYLAND_DISPLAY"})
            environment.remove(name);
        environment.insert("DISPLAY", display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        // Chromium refuses to run as root with its sandbox, so the sandbox is turned off only for
        // root.
        if (geteuid() == 0)
            environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        environment.insert("TARN_PUBLIC_ROOT", publicRoot());
        environment.insert("TARN_CONFIG", path("tarn.ini"));
        environment.insert("TARN_NONINTERACTIVE", "1");
        // The XDG folders live inside the temporary folder; path("data") is the fallback location
        // that the data-root case blocks with a file.
        environment.insert("XDG_DATA_HOME", path("data"));
        environment.insert("XDG_CACHE_HOME", path("cache"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
        environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        // No session bus: the display keep-awake request fails at once instead of starting one.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus"));
        // Applied last, so these entries override the values set above, e.g. TARN_PUBLIC_ROOT or
        // TARN_NONINTERACTIVE.
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
            environment.insert(it.key(), it.value());
        // Each start clears the log and uses a new QProcess, so a second start on the same Shell
        // reads only its own output.
        output.clear();
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // The log's echo on standard output; glog copies nothing to standard error, the same pipe.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(TARN_EXECUTABLE, arguments);
        return process->waitForStarted(10000);
    }

    // Reads the log until `text` appears, the process ends or timeoutMs pass.
    bool waitForLog(const QByteArray& text, int timeoutMs = 60000)
    {
        // Checks before each read, so a text already read in an earlier wait matches at once;
        // otherwise it reads in 200 ms steps.
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text)) {
            if (process->state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return false;
            process->waitForReadyRead(200);
            output += process->readAll();
        }
        return true;
    }

    // Reads the log until it has been quiet for quietMs (at most timeoutMs).
    void waitForQuiet(int quietMs, int timeoutMs = 5000)
    {
        // Returns after the first quietMs window with no new output, or after timeoutMs in all.
        // With 300, for example, it returns 300 ms after the last output.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && process->state() != QProcess::NotRunning) {
            if (!process->waitForReadyRead(quietMs))
                return;
            output += process->readAll();
        }
    }

    // The exit code once the process ended by itself within timeoutMs; nothing otherwise.
    std::optional<int> finish(int timeoutMs = 60000)
    {
        // Reads whatever is left even on a timeout; a crash or kill (CrashExit) gives no code, the
        // same as a timeout.
        const bool ended = process->waitForFinished(timeoutMs);
        output += process->readAll();
        if (!ended || process->exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process->exitCode();
    }

    // True only if the process ended within 30 s and Qt saw it end abnormally.
    bool crashed()
    {
        process->waitForFinished(30000);
        output += process->readAll();
        return process->state() == QProcess::NotRunning && process->exitStatus() == QProcess::CrashExit;
    }

    void kill()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    // 0 when no process was started.
    qint64 pid() const { return process ? process->processId() : 0; }
    const QByteArray& log() const { return output; }

    // Kept across starts of the same Shell until it is cleared.
    QMap<QString, QString> extraEnvironment;

private:
    QTemporaryDir folder;
    std::unique_ptr<QProcess> process;
    QByteArray output;
};

// Where each text first appears in the log, -1 for none.
std::vector<int> positions(const QByteArray& log, const std::vector<QByteArray>& texts)
{
    // Each entry is the byte offset of that text's first occurrence in the log.
    std::vector<int> found;
    for (const QByteArray& text : texts)
        found.push_back(log.indexOf(text));
    return found;
}

std::string crashRecord(const QString& dataRoot)
{
    // SetDbPath is process-wide, so this also redirects any later database call in the test. An
    // empty string means no Crash/CrashInfo row; the error text is ignored.
    components_database::SetDbPath((dataRoot + "/TarnCache.db").toStdString());
    std::string error;
    const auto rows = components_database::QueryCustomData("Crash", "CrashInfo", &error);
    return rows.empty() ? std::string() : rows.front().value;
}

// The id of the process's first thread with that name, 0 for none.
pid_t threadNamed(pid_t pid, const QString& name)
{
    // Reads /proc/<pid>/task/<tid>/comm for each thread. Linux cuts thread names to 15 bytes, so
    // name must fit; "QXcbEventQueue" has 14.
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readFile(tasks + "/" + task + "/comm").trimmed() == name.toUtf8())
            return static_cast<pid_t>(task.toInt());
    }
    return 0;
}

bool portAnswers(int port)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    return socket.waitForConnected(10000);
}

class HomeStart : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One 1280 by 800 Xvfb server serves every test in the suite.
        if (!server)
            server = new XvfbServer(1280, 800);
    }

    // The server must not outlive the program: it holds the program's standard error open.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // A test whose server did not start stops here instead of waiting for a window that never
    // appears.
    void SetUp() override { ASSERT_TRUE(server->isRunning()); }

    static QString display() { return server->display(); }

    static XvfbServer* server;
};

XvfbServer* HomeStart::server = nullptr;

} // namespace

TEST_F(HomeStart, StartsInOrderEmptiesTheDownloadFolderAndHoldsOnlyTheAppLock)
{
    Shell shell;
    ASSERT_TRUE(shell.buildPackage({{"HomePage", "<p>home</p>"}}));
    // One stale file sits in a subfolder, to check that emptying the Download folder reaches files
    // below folders but keeps the folders.
    writeFile(shell.dataRoot() + "/Download/left-over.bin", "old");
    writeFile(shell.dataRoot() + "/Download/sub/also.bin", "old");

    ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
    ASSERT_TRUE(shell.waitForLog(HomePageLoaded)) << shell.log().toStdString();

    // Each text's first occurrence must come after the one before it. The success text is matched
    // with its newlines so that it cannot match inside a longer line.
    const std::vector<QByteArray> order = {
        "日志初始化成功",          "未配置在线渲染配置地址", "App名称：lesson", "初始化Windows崩溃服务成功",
        "当前App未打开，正常启动", "加载资源成功",           "\n初始化成功\n",  HomePageLoaded,
    };
    const std::vector<int> at = positions(shell.log(), order);
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_GE(at[i], 0) << order[i].toStdString() << "\n" << shell.log().toStdString();
        if (i > 0) {
            EXPECT_GT(at[i], at[i - 1]) << order[i].toStdString();
        }
    }
    EXPECT_FALSE(shell.log().contains("开启开发者工具服务"));
    // Standard output and standard error are one pipe here: the echo alone shows each message,
    // errors too, without glog's copy.
    EXPECT_EQ(shell.log().count("初始化成功\n"), 2) << shell.log().toStdString();
    // glog's line prefix ends in "] ", so this pattern would show glog's copy of the message.
    EXPECT_FALSE(shell.log().contains("] 初始化成功"));

    for (const char* folder : {"Log", "Dumps", "Download", "Images", "ScreenShot"})
        EXPECT_TRUE(QFileInfo(shell.dataRoot() + "/" + folder).isDir()) << folder;
    EXPECT_TRUE(QFileInfo(shell.publicRoot() + "/Log").isDir());
    EXPECT_FALSE(QFileInfo::exists(shell.dataRoot() + "/Download/left-over.bin"));
    EXPECT_FALSE(QFileInfo::exists(shell.dataRoot() + "/Download/sub/also.bin"));
    EXPECT_TRUE(QFileInfo(shell.dataRoot() + "/Download/sub").isDir());

    // The global lock was given back at the per-app lock step; the per-app lock names this process.
    EXPECT_FALSE(QFileInfo::exists(shell.publicRoot() + "/tarn.lock"));
    // QLockFile writes the owner's process id on the lock file's first line.
    const QByteArray appLock = readFile(shell.dataRoot() + "/" + App + ".app.lock");
    EXPECT_EQ(appLock.split('\n').value(0).toLongLong(), shell.pid());
}

TEST_F(HomeStart, EndsWithTheExitCodeOfEachWay)
{
    // Asks the page's SystemUtil module to close the window, which ends the whole program.
    const QString closeProgram = pageRunning("tarn.module('SystemUtil').then(function (s) { s.closeWindow(); });");
    struct Case {
        const char* name;
        QString homePage;
        bool served; // the page comes from a loopback server named by -serve:
        const char* expected;
        const char* absent;
    };
    // expected and absent tell the two endings apart by the log line that only each of them
    // writes.
    const Case cases[] = {
        // Closing the last window ends the event loop: the orderly end.
        {"orderly", pageRunning("context.bridge.ClosePage('HomePage');"), false, "崩溃服务释放成功", "关闭程序"},
        // The page's own close call ends the process at once, without the orderly end.
        {"immediate", closeProgram, false, "关闭程序", "崩溃服务释放成功"},
        // A page of the -serve: origin is the app's own: it gets its module too.
        {"immediate, served page", closeProgram, true, "关闭程序", "崩溃服务释放成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        Route page = Route::reply(200, html(c.homePage).toStdString());
        page.contentType = "text/html; charset=utf-8";
        server.route("GET", "/home.html", page);
        Shell shell;
        // The served case packages a different page, so the close can come only from the page
        // fetched through -serve:.
        ASSERT_TRUE(shell.buildPackage({{"HomePage", c.served ? QString("<p>packaged</p>") : c.homePage}}));
        QStringList arguments{QString("-app:%1").arg(App)};
        if (c.served)
            arguments << QString("-serve:%1/home.html").arg(QString::fromStdString(server.baseUrl()));
        ASSERT_TRUE(shell.start(arguments, display()));
        const std::optional<int> code = shell.finish();
        ASSERT_TRUE(code.has_value()) << shell.log().toStdString();
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(shell.log().contains(c.expected)) << shell.log().toStdString();
        EXPECT_FALSE(shell.log().contains(c.absent));
        // A module registered on request is no news on the terminal.
        EXPECT_FALSE(shell.log().contains("Registered new object after initialization")) << shell.log().toStdString();
        // Both ends give the per-app lock back.
        EXPECT_FALSE(QFileInfo::exists(shell.dataRoot() + "/" + App + ".app.lock"));
    }
}

TEST_F(HomeStart, FailedStartsEndWithTheirExitCodes)
{
    struct Case {
        const char* name;
        std::function<void(Shell&, std::vector<std::unique_ptr<QLockFile>>&)> prepare;
        QStringList arguments;
        int exitCode;
        const char* logged; // "" when nothing is logged
        const char* said;   // the start-up's line on standard error
    };
    const QString app = QString("-app:%1").arg(App);
    // tryLock(0) fails at once on a busy lock. Each lock stays in held until the case ends, so the
    // shell finds it taken throughout its run.
    const auto holdLock = [](const QString& path, std::vector<std::unique_ptr<QLockFile>>& held) {
        QDir().mkpath(QFileInfo(path).path());
        held.push_back(std::make_unique<QLockFile>(path));
        ASSERT_TRUE(held.back()->tryLock(0));
    };
    // An empty logged field means the log never started; the check then looks for the absence of
    // the log's own start line instead.
    const Case cases[] = {
        {"global lock busy",
         [&](Shell& shell, auto& held) { holdLock(shell.publicRoot() + "/tarn.lock", held); },
         {app}, 254, "", "tarn: cannot start: the start-up lock "},
        {"no app name", [](Shell&, auto&) {}, {}, 0, "请从桌面或者菜单栏中启动！", "tarn: cannot start: no app name"},
        {"data root cannot be prepared",
         [](Shell& shell, auto&) {
             // The app's folder and the fallback location are files.
             writeFile(shell.dataRoot(), "not a folder");
             // Both the app's data folder and the fallback location are plain files, so no data
             // folder can be created.
             writeFile(shell.path("data"), "not a folder");
         },
         {app}, 255, "创建缓存文件夹失败，当前系统路径中包含特殊字符或没有创建文件夹权限！请联系技术支持",
         "tarn: cannot start: no data folder for app lesson: neither "},
        {"another instance runs",
         [&](Shell& shell, auto& held) { holdLock(shell.dataRoot() + "/" + App + ".app.lock", held); },
         {app}, 0, "已有App启动中，执行激活流程", "tarn: not starting: app lesson already runs (its lock "},
        {"no page configured", [](Shell& shell, auto&) { ASSERT_TRUE(shell.buildPackage({})); }, {app}, 0,
         "初始化失败！", "tarn: cannot start: the app package "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        std::vector<std::unique_ptr<QLockFile>> held;
        // Locks and files must exist before the start, since the shell checks them during
        // start-up.
        c.prepare(shell, held);
        ASSERT_TRUE(shell.start(c.arguments, display()));
        const std::optional<int> code = shell.finish();
        ASSERT_TRUE(code.has_value()) << shell.log().toStdString();
        EXPECT_EQ(*code, c.exitCode) << shell.log().toStdString();
        if (*c.logged) {
            EXPECT_TRUE(shell.log().contains(c.logged)) << shell.log().toStdString();
        } else {
            EXPECT_FALSE(shell.log().contains("日志初始化成功"));
        }
        // No failed start may write glog's copy of the success line.
        EXPECT_FALSE(shell.log().contains("] 初始化成功\n"));
        EXPECT_TRUE(shell.log().contains(c.said)) << shell.log().toStdString();
    }
}

TEST_F(HomeStart, DamagedOrCutPackageTakesTheBackupElseFailsTheStart)
{
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        bool backup;
    };
    // The root's first child far outside the file: Qt's loader would read there on every lookup.
    const auto damageTree = [](QByteArray& package) {
        // Reads a big-endian 32-bit offset at byte 8 of the package and overwrites the 32-bit
        // value 10 bytes past that offset.
        const int tree = int(qFromBigEndian<quint32>(package.constData() + 8));
        qToBigEndian<quint32>(0x7fff0000, package.data() + tree + 10);
    };
    // Halves the file, e.g. 2000 bytes become 1000.
    const auto cut = [](QByteArray& package) { package.truncate(package.size() / 2); };
    const Case cases[] = {
        {"damaged, with a backup", damageTree, true},
        {"cut short, with a backup", cut, true},
        {"damaged, no backup", damageTree, false},
        {"cut short, no backup", cut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        ASSERT_TRUE(shell.buildPackage({{"HomePage", "<p>home</p>"}}));
        const QString package = shell.publicRoot() + "/" + App + ".rcc";
        QByteArray bytes = readFile(package);
        // The backup holds the intact bytes, because it is written before the damage is applied.
        if (c.backup)
            writeFile(shell.publicRoot() + "/Backup/" + App + ".rcc", bytes);
        c.damage(bytes);
        writeFile(package, bytes);

        ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
        // With a backup, the start must reach the home page; the Shell destructor then kills it.
        if (c.backup) {
            ASSERT_TRUE(shell.waitForLog(HomePageLoaded)) << shell.log().toStdString();
            EXPECT_TRUE(shell.log().contains("加载程序资源失败,试图加载备份资源..."));
            EXPECT_FALSE(shell.log().contains("加载程序备份资源失败 "));
            continue;
        }
        const std::optional<int> code = shell.finish();
        ASSERT_TRUE(code.has_value()) << "crashed or hung\n" << shell.log().toStdString();
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(shell.log().contains("初始化失败！")) << shell.log().toStdString();
        EXPECT_FALSE(shell.log().contains("] 初始化成功\n"));
        // The no-backup line must name the damaged file's full path.
        EXPECT_TRUE(shell.log().contains(("tarn: cannot start: no usable app package: " + package).toUtf8()))
            << shell.log().toStdString();
    }
}

TEST_F(HomeStart, UnusablePublicRootEndsTheStartWithALineNamingIt)
{
    struct Case {
        const char* name;
        bool belowAFile; // else an existing folder made read-only
        const char* said;
    };
    // Root ignores a folder's mode: a public root below a file fails for every user.
    const Case cases[] = {
        {"below a file", true, "is not a folder"},
        {"read-only folder", false, "tarn: cannot start: the start-up lock "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        QString root = shell.publicRoot();
        if (c.belowAFile) {
            writeFile(shell.path("a-file"), "not a folder");
            root = shell.path("a-file/public");
            // start sets TARN_PUBLIC_ROOT from publicRoot(), so only extraEnvironment can point it
            // below the file.
            shell.extraEnvironment.insert("TARN_PUBLIC_ROOT", root);
        } else {
            // A write probe tells whether this user ignores the read-only mode; in that case the
            // rights are restored and the case is skipped.
            QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            QFile probe(root + "/probe");
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                continue; // this user writes into read-only folders (root)
            }
        }
        ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
        const std::optional<int> code = shell.finish();
        // Rights are restored before any assertion, so the temporary folder can still be removed.
        QFile::setPermissions(shell.publicRoot(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(code.has_value()) << shell.log().toStdString();
        EXPECT_EQ(*code, 254);
        const QList<QByteArray> lines = shell.log().split('\n');
        // The first line that starts with "tarn: " must give the reason and the path of the
        // unusable root.
        const auto line = std::find_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("tarn: "); });
        ASSERT_NE(line, lines.end()) << shell.log().toStdString();
        EXPECT_TRUE(line->contains(c.said)) << line->toStdString();
        EXPECT_TRUE(line->contains(root.toUtf8())) << line->toStdString();
        // Nothing was taken in the folder the program started from.
        EXPECT_FALSE(QFileInfo::exists("tarn.lock"));
    }
}

TEST_F(HomeStart, RenderRulesReplaceSettingIniOnlyWhenFetchedInTime)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    server.route("GET", "/rules/Setting.ini", Route::reply(200, "[Rules]\nfresh=1\n"));
    Route stalled = Route::reply(200, "[Rules]\nlate=1\n");
    // The 60 s delay far exceeds the 1 s timeouts in tarn.ini, so this fetch counts as late.
    stalled.delayMs = 60000;
    server.route("GET", "/stalled/Setting.ini", stalled);

    struct Case {
        const char* path;
        const char* logged;
        QByteArray settingIni;
    };
    const Case cases[] = {
        {"/rules/Setting.ini", "在线配置下载成功", "[Rules]\nfresh=1\n"},
        {"/stalled/Setting.ini", "在线配置下载失败", "[Rules]\nearlier=1\n"},
        {"/missing/Setting.ini", "在线配置下载失败", "[Rules]\nearlier=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Shell shell;
        // This earlier copy must survive a late or missing fetch unchanged.
        writeFile(shell.publicRoot() + "/Setting.ini", "[Rules]\nearlier=1\n");
        shell.setDeployment(QString("[Render]\nRulesUrl=%1%2\nConnectTimeoutSeconds=1\nTimeoutSeconds=1\n")
                                .arg(QString::fromStdString(server.baseUrl()), c.path)
                                .toUtf8());
        // Without an app name the start ends right after the fetch.
        ASSERT_TRUE(shell.start({}, display()));
        const std::optional<int> code = shell.finish();
        ASSERT_TRUE(code.has_value()) << shell.log().toStdString();
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(shell.log().contains(c.logged)) << shell.log().toStdString();
        EXPECT_EQ(readFile(shell.publicRoot() + "/Setting.ini"), c.settingIni);
        // A failed download must leave no .part file behind.
        EXPECT_EQ(QDir(shell.publicRoot()).entryList({"*.part"}, QDir::Files).size(), 0);
    }
}

TEST_F(HomeStart, DevToolsAreServedOnlyWhenEnableDevtoolsIsExactlyOne)
{
    // The per-app lock held elsewhere ends these starts right after the developer-tools step.
    for (const char* value : {"0", "true"}) {
        SCOPED_TRACE(value);
        Shell shell;
        shell.setSharedConfig(QByteArray("[Config]\nEnableDevtools=") + value + "\n");
        QDir().mkpath(shell.dataRoot());
        // The lock belongs to the test process, so the shell, a separate process, finds it busy.
        QLockFile running(shell.dataRoot() + "/" + App + ".app.lock");
        ASSERT_TRUE(running.tryLock(0));
        ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
        ASSERT_TRUE(shell.finish().has_value()) << shell.log().toStdString();
        EXPECT_TRUE(shell.log().contains("已有App启动中"));
        EXPECT_FALSE(shell.log().contains("开启开发者工具服务"));
    }

    // A listener already on 5566 would answer the check below whether or not the shell enabled
    // anything.
    if (portAnswers(5566))
        GTEST_SKIP() << "port 5566 is in use by another program";
    Shell shell;
    shell.setSharedConfig("[Config]\nEnableDevtools=1\n");
    ASSERT_TRUE(shell.buildPackage({{"HomePage", "<p>home</p>"}}));
    ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
    ASSERT_TRUE(shell.waitForLog(HomePageLoaded)) << shell.log().toStdString();
    EXPECT_TRUE(shell.log().contains("开启开发者工具服务，端口：5566"));
    std::string answer;
    // The tools' HTTP endpoint must answer /json/version with a body that mentions Browser.
    const HttpClient::HttpResult result = HttpClient::getSync("http://127.0.0.1:5566/json/version", {}, {}, answer);
    EXPECT_TRUE(result.ok) << result.curlMessage;
    EXPECT_NE(answer.find("Browser"), std::string::npos) << answer;
}

TEST_F(HomeStart, CrashLeavesTheDumpAndTheRecordAndNeverHangs)
{
    struct Case {
        const char* name;
        bool interactive;
        const char* thread; // the faulting thread's name; "" for the GUI thread
        const char* logged;
        bool noticeOnScreen;
    };
    // Each case states whether the shell is interactive, which thread gets the fault, and what
    // must be logged.
    const Case cases[] = {
        {"GUI thread, non-interactive", false, "", "消息框[程序退出]：客户端异常退出，请重新启动", false},
        {"worker thread, interactive", true, "QXcbEventQueue", "崩溃发生在非界面线程，不显示提示框", false},
        // The notice waits for an answer that never comes: the crash service's time limit ends it.
        {"GUI thread, interactive", true, "", "App发生崩溃", true},
    };
    bool restartChecked = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        ASSERT_TRUE(shell.buildPackage({{"HomePage", "<p>home</p>"}}));
        QDir().mkpath(shell.dataRoot());
        // The custom row is stored before the start, so the crash record must carry it as
        // customInfo.
        components_database::SetDbPath((shell.dataRoot() + "/TarnCache.db").toStdString());
        components_database::DbCustomData custom;
        custom.section = "Crash";
        custom.key = "CustomInfo";
        custom.value = "第7课";
        std::string error;
        ASSERT_NE(components_database::InsertOrUpdateCustomData(custom, &error), 0) << error;
        if (c.interactive)
            shell.extraEnvironment.insert("TARN_NONINTERACTIVE", "0");

        ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
        ASSERT_TRUE(shell.waitForLog(HomePageLoaded)) << shell.log().toStdString();
        // A fault while the thread is inside the logger ends the process before the callback runs
        // (the crash service logs first): fault an idle shell.
        shell.waitForQuiet(300);
        const pid_t pid = static_cast<pid_t>(shell.pid());
        // The GUI thread's id equals the process id; a named thread is looked up in /proc.
        const pid_t thread = *c.thread ? threadNamed(pid, c.thread) : pid;
        ASSERT_GT(thread, 0);
        // tgkill sends SIGSEGV to that one thread rather than to the whole process.
        ASSERT_EQ(syscall(SYS_tgkill, pid, thread, SIGSEGV), 0);
        if (c.noticeOnScreen) {
            // Waits up to 8 s for a window with the notice's title on the test's display.
            EXPECT_NE(findWindowByTitle(display(), "程序退出", 8000), 0u);
        }
        ASSERT_TRUE(shell.crashed()) << shell.log().toStdString();
        EXPECT_TRUE(shell.log().contains(c.logged)) << shell.log().toStdString();

        // Exactly one dump file per crash.
        EXPECT_EQ(QDir(shell.dataRoot() + "/Dumps").entryList({"*.dmp"}, QDir::Files).size(), 1);
        const std::string text = crashRecord(shell.dataRoot());
        Json::Value record;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(text, record)) << text;
        EXPECT_EQ(record["clientName"].asString(), App);
        EXPECT_EQ(record["clientVersion"].asString(), TARN_FILE_VERSION);
        EXPECT_EQ(record["resourceVersion"].asString(), "2.4.6");
        EXPECT_EQ(record["customInfo"].asString(), "第7课");
        // A four-digit year, then two digits each for month, day, hour, minute and second, and a
        // three-digit millisecond part.
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}$)")
                        .match(QString::fromStdString(record["crashTime"].asString()))
                        .hasMatch())
            << record["crashTime"].asString();

        if (restartChecked)
            continue;
        // The restart is checked once, after the first case only.
        restartChecked = true;
        // The crashed instance's lock is stale: the next start takes it over; the record waits there.
        shell.extraEnvironment.clear();
        ASSERT_TRUE(shell.start({QString("-app:%1").arg(App)}, display()));
        ASSERT_TRUE(shell.waitForLog(HomePageLoaded)) << shell.log().toStdString();
        EXPECT_TRUE(shell.log().contains("当前App未打开，正常启动"));
        // The new start leaves the stored crash record exactly as the crash wrote it.
        EXPECT_EQ(crashRecord(shell.dataRoot()), text);
        shell.kill();
    }
}
