// The SystemUtil slots that answer from the shell's services, called as QWebChannel calls them
// (on the GUI thread), against real files, a real SQLite file, real child processes and real
// resource packages. The page-facing paths (page messages, the crashed process) are in
// SystemUtilTest.

#include "webhost/WebHostFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaMethod>
#include <QPointer>
#include <QResource>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "database/CacheDatabase.h"
#include "modules/system/SystemUtil.h"
#include "platform/Processes.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/CrashRecord.h"
#include "shell/SystemInfo.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Digests.h"
#include "support/RccPackage.h"

using ostrel_lumio::SystemUtil;
using ostrel_lumio::SystemUtilInterface;

namespace {

// An empty array stands for both a missing file and an empty one, so the tests that compare
// installed packages treat the two alike.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first, so callers can name nested paths such as "bin/xdg-open" or
    // "source/pages/config.json" without preparing them.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A fatal assertion here returns only from this helper: the calling test is marked failed but
    // goes on running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A shell script that appends one line per call to `record`: its arguments joined by "|".
void writeRecorder(const QString& path, const QString& record)
{
    // IFS='|' makes "$*" join the arguments with '|', so arguments one and "two words" append the
    // line "one|two words"; each call adds one line with >>, which lets several children share one
    // record.
    writeFile(path, QStringLiteral("#!/bin/sh\nIFS='|'\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(record).toUtf8());
    // The execute bits are what let executeExe and PATH lookup run the script;
    // "bin/not-executable" is written without them to be refused.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

QStringList recordedLines(const QString& record)
{
    // SkipEmptyParts drops the piece after the final newline. Sorting makes the result independent
    // of which child appended first, so the expected lists are written in sorted order.
    QStringList lines = QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// A home process in miniature: data root, cache database and crash service, then a crash asked
// for by the page. Prints where the database and the dumps are before it crashes.
int manualCrashRole()
{
    // The name set here comes back as clientName in the crash record that the parent test reads.
    setAppName(QStringLiteral("crashapp"));
    if (!initDataRoot())
        return 3;
    // Exit codes 3 and 4 tell the parent which setup step failed; 5 is reached only if manualCrash
    // returns instead of crashing.
    components_database::SetDbPath(appPath(CacheDbFile).toUtf8().toStdString());
    initCrashService();
    SystemUtil module;
    if (!module.setInfoForCrash(QStringLiteral("手动崩溃")))
        return 4;
    std::printf("db\t%s\ndumps\t%s\n", appPath(CacheDbFile).toUtf8().constData(),
                ensuredAppPath(DumpDir).toUtf8().constData());
    // The flush matters: the process dies on a signal next, and buffered output would be lost,
    // leaving the parent without the "db" and "dumps" lines it parses.
    std::fflush(stdout);
    module.manualCrash();
    return 5;
}

// The name must match the TARN_TEST_ROLE value that
// ManualCrashLeavesADumpAndARecordForTheNextStart puts in the child's environment.
[[maybe_unused]] const bool manualCrashRoleRegistered = registerChildRole("systemutil.manualCrash", manualCrashRole);

class SystemServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        ASSERT_TRUE(folder.isValid());
        // PATH and the working folder are saved here because tests change both, and TearDown
        // restores them.
        savedPath = qgetenv("PATH");
        savedCurrent = QDir::currentPath();
    }

    // A test may enter the folder, which goes with it: later tests and their children need a
    // working folder that exists.
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        QDir::setCurrent(savedCurrent);
    }

    // Puts `dir` first on PATH for the rest of the test.
    void putFirstOnPath(const QString& dir) { qputenv("PATH", QFile::encodeName(dir) + ':' + savedPath); }

    // Each test gets its own temporary folder, removed after the test, and its own SystemUtil.
    QTemporaryDir folder;
    QByteArray savedPath;
    QString savedCurrent;
    SystemUtil module;
};

} // namespace

// The slots are published in the page API's order (later groups go in between, not at the end).
TEST_F(SystemServicesTest, SlotsKeepThePageApiOrder)
{
    const QStringList pageApi = {
        "setBMove", "minWindow", "maxNormalWindow", "closeWindow", "restart", "changeSize", "getResourceVersion",
        "getShellVersion", "getDeviceId", "getDeviceType", "logError", "logWarn", "logInfo", "logDebug",
        "downloadFile", "executeExe", "executeDmg", "uploadLog", "uploadLogFile", "uploadFile", "getClipboard",
        "getMd5", "updateRcc", "setWindowTitle", "setCustomData", "getCustomData", "getOsType", "getAppName",
        "getMac", "getDeviceName", "manualCrash", "setInfoForCrash", "getCrashInfo", "clearCrashInfo",
        "simulateDevice", "isVideoDriverInstalled", "setVolumeLevel", "getVolumeLevel", "getDpiScale",
        "getWindowInfo", "addWindowActiveListener", "addWindowCloseListener", "removeWindowCloseListener",
        "addSystemEventListener", "setDesktopMultiClickType", "setDesktopMultiClickDialog", "lockScreen",
        "getPluginInfo", "showMax", "showMin", "showNormal", "showTopmost", "showFull", "show", "showMessageBox",
        "showInTaskManager", "grabWindow", "selectScreenShotDir", "getScreenShotDir", "deleteLocalFile",
        "setTimeout", "setInterval", "clearTimerTask", "getTimerSecond", "clearCache", "getCacheSize",
        "getSystemType", "showWindowButton", "hideWindowButton", "enableWindowButton", "disableWindowButton",
        "switchDpiScaling", "getAvailableGeometry", "loadRcc", "sendPageMessage", "onRecvPageMessage", "getAppBit",
        "openUrl"};
    // The count guards the list itself: dropping or duplicating a name by accident fails here
    // before the order check.
    ASSERT_EQ(pageApi.size(), 78);
    const QMetaObject& meta = SystemUtilInterface::staticMetaObject;
    QStringList published;
    // Starting at methodOffset skips QObject's inherited methods; keeping only slots leaves
    // signals out.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            published << QString::fromLatin1(meta.method(i).name());
    }
    // `expected` is the page API filtered to what is published. It equals `published` only if the
    // slots come in the API's relative order and none is outside the list, since an extra slot
    // would be missing from `expected`.
    QStringList expected;
    for (const QString& slot : pageApi) {
        if (published.contains(slot))
            expected << slot;
    }
    EXPECT_EQ(published, expected);
    // The filter alone would pass if a slot vanished, so these slots are required to be present.
    for (const char* slot : {"getMd5", "updateRcc", "sendPageMessage", "onRecvPageMessage", "openUrl", "manualCrash",
                             "uploadLog", "uploadLogFile", "uploadFile",
                             "getClipboard", "setVolumeLevel", "getVolumeLevel", "setTimeout", "setInterval",
                             "clearTimerTask", "getTimerSecond",
                             "downloadFile", "deleteLocalFile", "clearCache", "getCacheSize",
                             "grabWindow", "selectScreenShotDir", "getScreenShotDir"})
        EXPECT_TRUE(published.contains(QLatin1String(slot))) << slot;
}

// Page text is an argument of the log line, never its format, and stays in its line (control
// characters escaped); logDebug writes at ERROR.
TEST_F(SystemServicesTest, PageLogLinesKeepTheirTextAndSeverity)
{
    const QString logFolder = folder.filePath("Log/");
    // Log files go under the test's folder; ShutdownLog below flushes them before they are read.
    InitLog(QFile::encodeName(logFolder).toStdString());
    // The expected line is cut to MaxLogMessageBytes further down, so overlong text must be
    // truncated in its line rather than dropped.
    const std::string longText = "long:" + std::string(20000, 'x');
    // This mimics a complete log header. If a newline in page text were written raw, it would
    // start a line with "E2099", which the scan below rejects.
    const std::string forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] OSS upload of /x done";
    struct Case {
        void (SystemUtil::*slot)(QString);
        std::string text;
        char severity;
        // Case::written holds the escaped form when control characters are expected to change.
        std::string written; // "": the text as it is
    };
    const std::vector<Case> cases = {
        {&SystemUtil::logError, "error 100%", 'E', ""},
        {&SystemUtil::logWarn, "warn %s%d%n%%", 'W', ""},
        {&SystemUtil::logInfo, "info 课堂 %x", 'I', ""},
        {&SystemUtil::logDebug, "debug %s", 'E', ""},
        {&SystemUtil::logInfo, longText, 'I', ""},
        {&SystemUtil::logError, "text\n" + forged, 'E', "text\\n" + forged},
        {&SystemUtil::logInfo, "crlf\r\n" + forged, 'I', "crlf\\r\\n" + forged},
    };
    for (const Case& c : cases)
        (module.*c.slot)(QString::fromStdString(c.text));
    ShutdownLog();

    QByteArray text;
    // Lines are collected from every file in today's dated subfolder, in whatever order the folder
    // lists them.
    for (const QFileInfo& file : QDir(logFolder + QString::fromStdString(TimeUtil::dateString())).entryInfoList(QDir::Files))
        text += readFile(file.filePath());
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines)
        EXPECT_FALSE(line.startsWith("E2099")) << line.constData();
    for (const Case& c : cases) {
        const QByteArray expected =
            QByteArray::fromStdString(c.written.empty() ? c.text : c.written).left(int(MaxLogMessageBytes));
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const QByteArray& line) {
            // The message is expected right after the header's closing "] ", so any text added
            // after it also fails the match.
            return line.endsWith("] " + expected);
        });
        ASSERT_NE(found, lines.end()) << c.text.substr(0, 20) << "\n" << text.left(2000).constData();
        // The first character of a line is its severity letter; logDebug's case expects 'E'.
        EXPECT_EQ(found->at(0), c.severity) << c.text.substr(0, 20);
    }
}

TEST_F(SystemServicesTest, ExecuteExeStartsAnExistingProgramWithItsArgumentsAndNoShell)
{
    const QString record = folder.filePath("argv.txt");
    const QString spaced = folder.filePath("dir with space/record me");
    writeRecorder(spaced, record);
    writeRecorder(folder.filePath("bin/tarn-recorder"), record);
    writeFile(folder.filePath("bin/not-executable"), "#!/bin/sh\necho no >> argv.txt\n");
    putFirstOnPath(folder.filePath("bin"));
    ASSERT_TRUE(QDir::setCurrent(folder.filePath("dir with space")));

    // Refused: nothing may start, so none of these writes a line.
    for (const QString& refused : {QString(), QStringLiteral("   "), QStringLiteral("\"unterminated"),
                                   folder.filePath("missing") + " refused", folder.filePath("bin/not-executable"),
                                   QStringLiteral("./record\\ me refused"), QStringLiteral("not-executable refused"),
                                   folder.filePath("dir with space")}) {
        module.executeExe(refused);
    }
    // The quoted program path keeps its space. "two words" stays one argument, while $HOME;x, `id`
    // and '|' reach the program literally, with no expansion or command run.
    module.executeExe(QStringLiteral("\"%1\" one \"two words\" $HOME;x `id` '|'").arg(spaced));
    module.executeExe(QStringLiteral("tarn-recorder on-path"));

    // Starting is asynchronous, so the test polls until both expected lines have appeared.
    ASSERT_TRUE(waitUntil([&] { return recordedLines(record).size() >= 2; }));
    // Sorted, "on-path" comes first because '-' sorts before 'e'.
    EXPECT_EQ(recordedLines(record), QStringList({"on-path", "one|two words|$HOME;x|`id`|'|'"}));
}

TEST_F(SystemServicesTest, OpenUrlHandsEachAbsoluteUrlToXdgOpenAsOneArgument)
{
    const QString record = folder.filePath("urls.txt");
    writeRecorder(folder.filePath("bin/xdg-open"), record);
    putFirstOnPath(folder.filePath("bin"));

    // These are dropped: an empty string, a URL with no scheme, an absolute file path, an
    // option-like "--help", and a relative reference.
    for (const QString& dropped : {QString(), QStringLiteral("www.example.com/lesson"), QStringLiteral("/etc/passwd"),
                                   QStringLiteral("--help"), QStringLiteral("lesson?x=1")})
        module.openUrl(dropped);
    module.openUrl(QStringLiteral("https://example.com/a b?x=1&y=课"));
    module.openUrl(QStringLiteral("mailto:teacher@example.com"));
    module.openUrl(QStringLiteral("file:///tmp/lesson notes.pdf"));

    ASSERT_TRUE(waitUntil([&] { return recordedLines(record).size() >= 3; }));
    // The space becomes %20 and 课 becomes its percent-encoded UTF-8; mailto passes unchanged, and
    // each URL arrives as one argument.
    EXPECT_EQ(recordedLines(record), QStringList({"file:///tmp/lesson%20notes.pdf", "https://example.com/a%20b?x=1&y=%E8%AF%BE",
                                                  "mailto:teacher@example.com"}));
}

TEST_F(SystemServicesTest, CustomDataRoundTripsThroughTheCacheDatabase)
{
    // The database file lives in the test's folder, so every run starts with no rows.
    components_database::SetDbPath(QFile::encodeName(folder.filePath("TarnCache.db")).toStdString());
    // A key that was never stored reads as "".
    EXPECT_EQ(module.getCustomData("lesson", "never"), "");

    EXPECT_TRUE(module.setCustomData("lesson", "state", "first"));
    EXPECT_TRUE(module.setCustomData("lesson", "state", "second"));
    std::string error;
    // The second set replaces the first: the section and key still hold exactly one row.
    EXPECT_EQ(components_database::QueryCustomData("lesson", "state", &error).size(), 1u) << error;
    EXPECT_EQ(module.getCustomData("lesson", "state"), "second");

    // The values cover SQL-like text, quotes and a newline, format specifiers, the empty string,
    // and NULs inside ASCII and between two three-byte UTF-8 characters (3+1+3 = 7 bytes). The
    // section and key are SQL-like too, so they must be bound, not spliced.
    const std::vector<QString> values = {"x'); DROP TABLE CustomData; --", "课堂 \"笔记\"\n第二行", "%s%n", "",
                                         QString::fromUtf8("a\0b", 3), QString::fromUtf8("课\0堂", 7)};
    for (const QString& value : values) {
        EXPECT_TRUE(module.setCustomData("节", "x' OR '1'='1", value));
        // The size is printed on failure because embedded NULs hide the difference in printed
        // text.
        EXPECT_EQ(module.getCustomData("节", "x' OR '1'='1"), value) << value.size();
    }
    // Bytes that are not UTF-8 are read in the ANSI code page, NULs and all.
    components_database::DbCustomData raw;
    raw.id = -1;
    raw.section = "lesson";
    raw.key = "raw";
    // The row is written directly, bypassing setCustomData, so its bytes are exactly 'x', 0xFF,
    // NUL, 'y'.
    raw.value = std::string("x\xff\0y", 4);
    ASSERT_NE(components_database::InsertOrUpdateCustomData(raw, &error), 0) << error;
    // The expected value keeps the NUL and the trailing 'y', so reading must not stop at the NUL;
    // the 0xFF byte becomes U+FFFD.
    EXPECT_EQ(module.getCustomData("lesson", "raw"), QString("x") + QChar(0xFFFD) + QChar(0) + "y");
    // Writing the raw row must leave the earlier "state" row untouched.
    EXPECT_EQ(module.getCustomData("lesson", "state"), "second");

    // The crash record's entries are custom data too; clearing answers false even when it worked.
    EXPECT_TRUE(module.setInfoForCrash("第三节"));
    // setInfoForCrash stores its text under section "Crash", key "CustomInfo", where getCustomData
    // sees it.
    EXPECT_EQ(module.getCustomData("Crash", "CustomInfo"), "第三节");
    EXPECT_TRUE(module.setCustomData("Crash", "CrashInfo", "{}"));
    // getCrashInfo reads section "Crash", key "CrashInfo".
    EXPECT_EQ(module.getCrashInfo(), "{}");
    EXPECT_FALSE(module.clearCrashInfo());
    EXPECT_EQ(module.getCrashInfo(), "");

    // A database that cannot be opened: false and "", no crash.
    components_database::SetDbPath(QFile::encodeName(folder.filePath("missing/folder/TarnCache.db")).toStdString());
    EXPECT_FALSE(module.setCustomData("lesson", "state", "third"));
    EXPECT_EQ(module.getCustomData("lesson", "state"), "");
}

TEST_F(SystemServicesTest, Md5DigestsArriveInCallOrderAndNeverReachAModuleThatWent)
{
    // Over 3 MiB with an odd tail, filled with a position-dependent pattern, so hashing takes long
    // enough for later, smaller files to finish first.
    QByteArray large(3 * 1024 * 1024 + 7, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 % 251);
    writeFile(folder.filePath("empty"), "");
    writeFile(folder.filePath("abc"), "abc");
    writeFile(folder.filePath("large.bin"), large);
    // The reference digest is uppercase hex, while the slot is expected to answer in lowercase.
    const QString largeMd5 = QString::fromStdString(referenceMd5UpperHex(large.toStdString())).toLower();

    QList<QStringList> received;
    QObject::connect(&module, &SystemUtil::onGetMd5,
                     [&](const QString& path, const QString& md5) { received << QStringList({path, md5}); });

    // `gone` is deleted right after its call, while its digest is still being worked out; its
    // signal must never fire.
    auto* gone = new SystemUtil;
    int reachedGone = 0;
    QObject::connect(gone, &SystemUtil::onGetMd5, [&] { ++reachedGone; });
    gone->getMd5(folder.filePath("large.bin"));
    delete gone;

    // The large file is asked for first; answers must still arrive in call order even though the
    // small files finish sooner.
    const QList<QStringList> expected = {
        {folder.filePath("large.bin"), largeMd5},
        {folder.filePath("empty"), "d41d8cd98f00b204e9800998ecf8427e"},
        {folder.filePath("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {folder.filePath("missing"), ""},
        {folder.path(), ""},
        {"", ""},
        // Files that read on without end, or never, answer "" at once and leave the pool free.
        {"/proc/self/pagemap", ""},
        {"/dev/zero", ""},
        {folder.filePath("pipe"), ""},
        {folder.filePath("abc"), "900150983cd24fb0d6963f7d28e17f72"},
    };
    // A FIFO with no writer would block a plain open for reading. The final "abc" call after it
    // shows the pool still answers.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder.filePath("pipe")).constData(), 0600), 0);
    for (const QStringList& call : expected)
        module.getMd5(call.at(0));
    // Hashing runs off the GUI thread, so the test waits up to 5000 ms for every answer.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= expected.size(); }, 5000));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(reachedGone, 0);
}

TEST_F(SystemServicesTest, UpdateRccTakesOnlyAPackageThatRegistersAndConfiguresAPage)
{
    const QString source = folder.filePath("source");
    // Only "pages" has a valid configuration with at least one page. "empty" has no pages,
    // "broken" is not JSON, and "none" has no config.json.
    writeFile(source + "/pages/config.json", R"({"version": "2.0", "webPages": [{"webName": "HomePage"}]})");
    writeFile(source + "/empty/config.json", R"({"version": "2.1", "webPages": []})");
    writeFile(source + "/broken/config.json", "{ not json");
    writeFile(source + "/none/readme.txt", "no configuration");
    // Packages come from the data root, where the app's downloads land.
    const QString packages = ensuredAppPath(DownloadDir) + "packages/";
    for (const char* name : {"pages", "empty", "broken", "none"})
        ASSERT_TRUE(packWithRcc(source + "/" + name, QDir(source + "/" + name).entryList(QDir::Files),
                                packages + name + ".rcc"));
    // The configuration in the folder named after the app counts as well.
    ASSERT_TRUE(packWithRcc(source + "/pages", {"config.json"}, packages + "inAppFolder.rcc", "/" + appName()));
    QByteArray damaged = readFile(packages + "pages.rcc");
    // Cutting the last 10 bytes of a valid package makes a damaged one with the right header.
    damaged.truncate(damaged.size() - 10);
    writeFile(packages + "damaged.rcc", damaged);
    writeFile(packages + "text.rcc", "qres but not really");

    const QString installed = appPath(AppRccFile);
    // A known placeholder makes any replacement of the installed package visible.
    writeFile(installed, "the current package");
    struct Case {
        QString path;
        bool replaced;
    };
    // Order matters: `current` tracks what the installed file should hold, and the two accepted
    // packages replace it one after the other.
    const std::vector<Case> cases = {
        {packages + "empty.rcc", false},  {packages + "broken.rcc", false},   {packages + "none.rcc", false},
        {packages + "damaged.rcc", false}, {packages + "text.rcc", false},    {packages + "missing.rcc", false},
        {folder.path(), false},            {"", false},                       {packages + "pages.rcc", true},
        {packages + "inAppFolder.rcc", true},
    };
    QByteArray current = readFile(installed);
    for (const Case& c : cases) {
        EXPECT_EQ(module.updateRcc(c.path), c.replaced) << c.path.toStdString();
        if (c.replaced)
            current = readFile(c.path);
        EXPECT_EQ(readFile(installed), current) << c.path.toStdString();
    }
    // The look inside left nothing registered.
    EXPECT_FALSE(QFile::exists(":/config.json"));

    // loadRcc rejects the damaged and missing packages, accepts a good one twice, and leaves it
    // registered.
    EXPECT_FALSE(module.loadRcc(packages + "damaged.rcc"));
    EXPECT_FALSE(module.loadRcc(packages + "missing.rcc"));
    EXPECT_TRUE(module.loadRcc(packages + "pages.rcc"));
    EXPECT_TRUE(module.loadRcc(packages + "pages.rcc"));
    EXPECT_TRUE(QFile::exists(":/config.json"));
    // Unregistering matters because PackagesComeOnlyFromTheAppsFolders expects ":/config.json" to
    // be absent.
    QResource::unregisterResource(packages + "pages.rcc");
}

// A sound package from anywhere but the public root or the data root is refused by both slots,
// with nothing registered or replaced.
TEST_F(SystemServicesTest, PackagesComeOnlyFromTheAppsFolders)
{
    const QString source = folder.filePath("source");
    writeFile(source + "/config.json", R"({"version": "3.0", "webPages": [{"webName": "HomePage"}]})");
    const QString outside = folder.filePath("outside.rcc");
    ASSERT_TRUE(packWithRcc(source, {"config.json"}, outside));
    const QString pub = publicRoot();
    // A folder whose path starts with the public root's own path text; a plain prefix comparison
    // would accept it.
    const QString sibling = QDir::cleanPath(pub) + "-other/sibling.rcc";
    writeFile(sibling, readFile(outside));
    // The public root outlives the test, so a link left by an earlier run is removed first, or
    // QFile::link would fail.
    QFile::remove(pub + "outside-link.rcc");
    ASSERT_TRUE(QFile::link(outside, pub + "outside-link.rcc"));
    // The FIFO sits inside an allowed folder, so its refusal must come from its file type, not its
    // place.
    const QString pipe = ensuredAppPath(DownloadDir) + "pipe.rcc";
    QFile::remove(pipe);
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString installed = appPath(AppRccFile);
    writeFile(installed, "the current package");

    const QStringList refused = {
        outside, pub + "outside-link.rcc", pub + "Log/../../" + QFileInfo(folder.path()).fileName() + "/outside.rcc",
        sibling, "/", QDir::homePath(), "/proc/self/status", pipe, "outside.rcc",
    };
    // The Log folder is made so the ".." path runs through a real folder.
    ASSERT_TRUE(QDir().mkpath(pub + "Log"));
    for (const QString& path : refused) {
        EXPECT_FALSE(module.loadRcc(path)) << path.toStdString();
        EXPECT_FALSE(module.updateRcc(path)) << path.toStdString();
        EXPECT_FALSE(QFile::exists(":/config.json")) << path.toStdString();
        EXPECT_EQ(readFile(installed), "the current package") << path.toStdString();
    }
    const QString inside = ensuredAppPath(DownloadDir) + "inside.rcc";
    // The same bytes, copied into the download folder, are accepted by both slots.
    writeFile(inside, readFile(outside));
    EXPECT_TRUE(module.loadRcc(inside));
    QResource::unregisterResource(inside);
    EXPECT_TRUE(module.updateRcc(inside));
    EXPECT_EQ(readFile(installed), readFile(outside));
    // The FIFO is in the lasting data root, so it is removed here.
    QFile::remove(pipe);
}

TEST_F(SystemServicesTest, FixedAnswersAndExecuteDmgStartNothing)
{
    // These answers are fixed, whatever the platform running the test.
    EXPECT_EQ(module.getSystemType(), "Windows");
    EXPECT_EQ(module.getAppBit(), 32);
    EXPECT_EQ(module.getAppName(), appName());
    EXPECT_EQ(module.simulateDevice(""), "false");
    EXPECT_EQ(module.simulateDevice("Android"), "false") << "no page";

    const QString record = folder.filePath("open.txt");
    writeRecorder(folder.filePath("bin/open"), record);
    putFirstOnPath(folder.filePath("bin"));
    // executeDmg answers "" and starts nothing, so the stub named open records no line from it.
    EXPECT_EQ(module.executeDmg("/tmp//lesson.dmg"), "");
    // Running the same stub through executeExe shows the stub works; the record then holds only
    // "marker".
    module.executeExe(QStringLiteral("open marker")); // the same stub, started the supported way
    ASSERT_TRUE(waitUntil([&] { return !recordedLines(record).isEmpty(); }));
    EXPECT_EQ(recordedLines(record), QStringList({"marker"}));

    // plugin_info.json is read beside the executable. It is removed before and after the checks so
    // no other run sees it.
    const QString pluginInfo = QCoreApplication::applicationDirPath() + "/plugin_info.json";
    QFile::remove(pluginInfo);
    EXPECT_EQ(module.getPluginInfo(), "");
    writeFile(pluginInfo, "not json, 插件");
    // The file's text comes back as it is, even when it is not JSON.
    EXPECT_EQ(module.getPluginInfo(), "not json, 插件");
    QFile::remove(pluginInfo);
}

TEST_F(SystemServicesTest, ManualCrashLeavesADumpAndARecordForTheNextStart)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "systemutil.manualCrash");
    // The child's data root is placed inside this test's folder, so its database and dumps are
    // cleaned up with it.
    environment.insert("TARN_PUBLIC_ROOT", folder.filePath("public"));
    environment.insert("TARN_NONINTERACTIVE", "1");
    // The test binary is run again as a child, selected by TARN_TEST_ROLE, with a 30000 ms limit.
    const ChildResult child = runChild(platform::ownExecutablePath(), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_TRUE(child.crashed) << child.exitCode << child.standardError.constData();
    // Each "name<TAB>path" line the child printed before crashing becomes a map entry.
    QMap<QString, QString> paths;
    for (const QByteArray& line : child.standardOutput.split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2)
            paths.insert(QString::fromUtf8(parts.at(0)), QString::fromUtf8(parts.at(1)));
    }
    ASSERT_TRUE(paths.contains("db") && paths.contains("dumps")) << child.standardOutput.constData();
    // The dump is expected to be named with the suffix "_" + shellVersion() + ".dmp", and there
    // must be exactly one.
    const QStringList dumps = QDir(paths["dumps"]).entryList({"*_" + shellVersion() + ".dmp"}, QDir::Files);
    EXPECT_EQ(dumps.size(), 1) << dumps.join(' ').toStdString();
    EXPECT_TRUE(readFile(paths["dumps"] + dumps.value(0)).contains("SIGFPE"));

    // The next start's page.
    components_database::SetDbPath(paths["db"].toUtf8().toStdString());
    const QJsonObject record = QJsonDocument::fromJson(module.getCrashInfo().toUtf8()).object();
    // customInfo comes from the child's setInfoForCrash and clientName from its setAppName.
    EXPECT_EQ(record["customInfo"].toString(), "手动崩溃");
    EXPECT_EQ(record["clientName"].toString(), "crashapp");
    EXPECT_FALSE(module.clearCrashInfo());
    EXPECT_EQ(module.getCrashInfo(), "");
}
