/*
 * Tests cache-folder sizing and clearing and file downloads, both through the blocking
 * downloadFileSync and through the SystemUtil slot whose progress and success signals the page
 * sees. A global environment sets up one data root under a temporary public root before any test
 * runs, and every test shares it. The download fixture records each signal in order as a
 * DownloadEvent, and tests poll those events with waitUntil. The clearing tests keep files open
 * from other processes: a second copy of this program, chosen through TARN_TEST_ROLE and the
 * registered child role, and a shell.
 */
#include "webhost/WebHostFixture.h"

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "modules/system/CacheFolders.h"
#include "modules/system/Downloads.h"
#include "modules/system/SystemUtil.h"
#include "platform/Processes.h"
#include "support/ChildRoles.h"
#include "support/LoopbackServer.h"
#include "support/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using ostrel_lumio::SystemUtil;
using ostrel_lumio::SystemUtilInterface;

namespace {

// The data root lives in a private public root for the whole test program.
class DataRootEnvironment : public testing::Environment {
public:
    // The public root variable and the app name are set before initDataRoot, so every appPath the
    // tests use resolves under this temporary folder.
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(root_.path()));
        setAppName("cachetest");
        ASSERT_TRUE(initDataRoot());
    }
    // The WebEngine tests of this program end it with _Exit, so the folder goes here.
    void TearDown() override { root_.remove(); }

private:
    QTemporaryDir root_;
};

// Google Test takes ownership and runs SetUp once before the first test; the pointer is kept only
// so that registration happens during static initialisation.
const auto* const environment = testing::AddGlobalTestEnvironment(new DataRootEnvironment);

// Parent folders are made first, so nested names such as "sub/big.bin" work; the file holds size
// bytes of 'x'. A failed ASSERT here leaves only this helper, not the calling test.
void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// The folder kinds the clearing tests fill and then expect clearCache to leave in place but empty.
const std::vector<int> cacheFolders = {PublicLogDir, DownloadDir, DumpDir, ImageDir, LogDir, RecordDir, ScreenShotDir, TempDir};

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The "<missing>" marker keeps an absent file apart from an empty one in failure messages.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Another instance of this program: opens the file TARN_HOLD_FILE names, says "ready", and keeps
// it open until its standard input closes.
int holdFileOpenRole()
{
    // Exit code 3 without printing "ready" makes startHolder time out and answer null.
    QFile file(qEnvironmentVariable("TARN_HOLD_FILE"));
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    // Reads until end of input, which endHolder causes by closing the write channel; the file
    // stays open until then.
    while (std::fread(&byte, 1, 1, stdin) == 1) {
    }
    return 0;
}

// Runs at static initialisation, so a child started with TARN_TEST_ROLE set to this name can find
// the role.
[[maybe_unused]] const bool holdFileOpenRoleRegistered = registerChildRole("cache.holdFileOpen", holdFileOpenRole);

// Starts a process holding `path` open and waits until it says so (other lines may come first);
// null when it did not get there.
std::unique_ptr<QProcess> startHolder(const QString& program, const QStringList& arguments, const QString& path)
{
    auto process = std::make_unique<QProcess>();
    // Copied from the current environment, so the child inherits TARN_PUBLIC_ROOT and the app's
    // setup and shares this program's data root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "cache.holdFileOpen");
    environment.insert("TARN_HOLD_FILE", path);
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    QByteArray output;
    // Output is accumulated and split into whole lines, so "ready" is found even when it arrives
    // in pieces or after other lines. Each wait allows 20 s with no new output.
    while (!output.split('\n').contains("ready")) {
        if (!process->waitForReadyRead(20000))
            return nullptr;
        output += process->readAllStandardOutput();
    }
    return process;
}

void endHolder(QProcess& process)
{
    // Closing stdin ends both kinds of holder: the role's read loop and the shell's cat. Killing
    // is the fallback after 10 s, and the second wait reaps the process.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

// What the page sees of downloads: every signal, in arrival order.
struct DownloadEvent {
    QString userData;
    // Progress events carry 0 to 100; onDownloadSucc events use -1 and carry the path.
    int percent = -1; // -1 for the result
    QString path;
};

class DownloadSlotTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        ASSERT_TRUE(server.isRunning());
        // The lambdas capture this, and module is a member, so the connections end with the
        // fixture; events are appended in emission order.
        QObject::connect(&module, &SystemUtilInterface::onDownloadProgress, [this](QString userData, int percent) {
            events.push_back({userData, percent, QString()});
        });
        QObject::connect(&module, &SystemUtilInterface::onDownloadSucc, [this](QString userData, QString path) {
            events.push_back({userData, -1, path});
        });
    }

    QString url(const QString& path) const { return QString::fromStdString(server.baseUrl()) + path; }

    // Waits for the result of a download; "<none>" when none came.
    QString resultOf(const QString& userData)
    {
        QString path = QStringLiteral("<none>");
        waitUntil([&] {
            for (const DownloadEvent& event : events) {
                if (event.userData == userData && event.percent < 0) {
                    path = event.path;
                    return true;
                }
            }
            return false;
        });
        return path;
    }

    // Only progress events for userData, in arrival order; result events are left out by percent
    // >= 0.
    std::vector<int> percentsOf(const QString& userData) const
    {
        std::vector<int> percents;
        for (const DownloadEvent& event : events) {
            if (event.userData == userData && event.percent >= 0)
                percents.push_back(event.percent);
        }
        return percents;
    }

    // server is declared first, so it is built before module and destroyed after it.
    LoopbackServer server;
    SystemUtil module;
    std::vector<DownloadEvent> events;
};

} // namespace

TEST(CacheFolders, SizeIsRoundedUpToWholeMebibytes)
{
    // The data root is shared by all tests, so the cache is emptied first.
    FileUtil::clearCache();
    EXPECT_EQ(FileUtil::getCacheSizeMb(), 0);
    writeFile(ensuredAppPath(RecordDir) + "one.bin", 1);
    // A 1-byte file already counts as a whole MiB.
    EXPECT_EQ(FileUtil::getCacheSizeMb(), 1);
    writeFile(ensuredAppPath(TempDir) + "sub/big.bin", 1024 * 1024);
    // 1 + 1048576 bytes across two folders is just over 1 MiB, so the size rounds up to 2.
    EXPECT_EQ(FileUtil::getCacheSizeMb(), 2);
    // The archives are not counted.
    writeFile(appPath(GlobalZipFile), 3 * 1024 * 1024);
    EXPECT_EQ(FileUtil::getCacheSizeMb(), 2);
}

TEST(CacheFolders, ClearingKeepsTheFoldersAndDeletesTheirContentsAndTheArchives)
{
    for (int kind : cacheFolders)
        writeFile(ensuredAppPath(kind) + "nested/课程.txt", 10);
    writeFile(appPath(GlobalZipFile), 5);
    writeFile(appPath(LogZipFile), 5);
    // AppConfig.ini sits in the data root outside every cache folder, so it must survive.
    const QString keep = dataRoot() + "AppConfig.ini";
    writeFile(keep, 5);

    EXPECT_TRUE(FileUtil::clearCache());

    for (int kind : cacheFolders) {
        const QDir folder(appPath(kind));
        EXPECT_TRUE(folder.exists()) << appPath(kind).toStdString();
        EXPECT_TRUE(folder.isEmpty()) << appPath(kind).toStdString();
    }
    EXPECT_FALSE(QFile::exists(appPath(GlobalZipFile)));
    EXPECT_FALSE(QFile::exists(appPath(LogZipFile)));
    EXPECT_TRUE(QFile::exists(keep));
}

TEST(Downloads, SyncDownloadLandsInTheDownloadFolderOnlyWhenComplete)
{
    LoopbackServer server;
    server.route("GET", "/rules.ini", Route::reply(200, "[gpu]\nA=1\n"));
    server.route("GET", "/missing.ini", Route::reply(404, "not here"));
    const QString base = QString::fromStdString(server.baseUrl());

    std::vector<int> percents;
    // The callback collects each reported percentage; the last one must be 100.
    EXPECT_TRUE(downloadFileSync(base + "/rules.ini", "Setting.ini", [&](int p) { percents.push_back(p); }));
    QFile saved(appPath(DownloadDir) + "Setting.ini");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("[gpu]\nA=1\n"));
    saved.close();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);

    // A failed download answers false and keeps the earlier file.
    EXPECT_FALSE(downloadFileSync(base + "/missing.ini", "Setting.ini", nullptr));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("[gpu]\nA=1\n"));
}

// The name, given or taken from the URL, keeps only its last component; nothing usable left
// answers "" at once, with no request.
TEST_F(DownloadSlotTest, SavesUnderTheLastComponentOfTheNameOnly)
{
    server.route("GET", "/files/lesson.txt", Route::reply(200, "lesson"));
    server.route("GET", "/files/a*b.txt", Route::reply(200, "star"));
    struct Row {
        QString path;
        QString fileName;
        QString saved; // "" for a refusal
    };
    // An empty saved value means the slot refuses with an empty path and sends no request.
    const std::vector<Row> rows = {
        {"/files/lesson.txt", "", "lesson.txt"},
        {"/files/lesson.txt?v=2", "", "lesson.txt?v=2"},
        {"/files/a*b.txt", "", "b.txt"},
        {"/files/lesson.txt", "课件.txt", "课件.txt"},
        {"/files/lesson.txt", "../../escape.txt", "escape.txt"},
        {"/files/lesson.txt", "..\\..\\windows.txt", "windows.txt"},
        {"/files/lesson.txt", "/etc/hostile.txt", "hostile.txt"},
        {"/files/", "", ""},
        {"/files/lesson.txt", "sub/", ""},
        {"/files/lesson.txt", ".", ""},
        {"/files/lesson.txt", "..", ""},
        {"/files/lesson.txt", "x/..", ""},
    };
    // Counts only the rows that reach the server; it is compared with the server's request log
    // afterwards.
    size_t transfers = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QString userData = QString::number(i);
        // false here means no folder chooser, so files land in the download folder.
        module.downloadFile(url(row.path), row.fileName, false, userData);
        if (row.saved.isEmpty()) {
            EXPECT_EQ(resultOf(userData), QString()) << row.fileName.toStdString();
            continue;
        }
        ++transfers;
        const QString expected = appPath(DownloadDir) + row.saved;
        EXPECT_EQ(resultOf(userData), expected) << row.path.toStdString();
        EXPECT_EQ(contents(expected), row.path.contains('*') ? "star" : "lesson") << row.path.toStdString();
    }
    // Equal counts show that none of the refused rows sent a request.
    EXPECT_EQ(server.requests().size(), transfers);
    // Names with ".." or absolute parts must not place a file above the download folder.
    EXPECT_FALSE(QFile::exists(dataRoot() + "escape.txt"));
    EXPECT_FALSE(QFile::exists(publicRoot() + "escape.txt"));
}

// One shared last percentage: repeats are dropped, and each completion starts it over, so every
// download reports up to 100 before its result (a small file reports 100 alone).
TEST_F(DownloadSlotTest, ProgressRisesStrictlyThenStartsOverForTheNextDownload)
{
    std::string body(3 * 1024 * 1024, 'x');
    // The byte pattern repeats every 251 bytes, which does not line up with power-of-two buffer
    // sizes, so a misplaced or repeated chunk shows up in the final comparison.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 % 251);
    server.route("GET", "/big.bin", Route::reply(200, body));
    server.route("GET", "/small.txt", Route::reply(200, "small"));

    for (const QString& name : {QStringLiteral("big.bin"), QStringLiteral("small.txt"), QStringLiteral("small.txt")}) {
        // The events.size() prefix gives the two small.txt downloads different keys, so the second
        // does not match the first's result.
        const QString userData = QString::number(events.size()) + name;
        module.downloadFile(url("/" + name), "", false, userData);
        ASSERT_EQ(resultOf(userData), appPath(DownloadDir) + name);
        const std::vector<int> percents = percentsOf(userData);
        ASSERT_FALSE(percents.empty()) << userData.toStdString();
        EXPECT_GT(percents.front(), 0);
        EXPECT_EQ(percents.back(), 100) << userData.toStdString();
        for (size_t i = 1; i < percents.size(); ++i)
            EXPECT_LT(percents[i - 1], percents[i]) << userData.toStdString();
        // The result must come after every progress event for that download.
        EXPECT_EQ(events.back().percent, -1) << "the result comes after the progress";
    }
    EXPECT_EQ(contents(appPath(DownloadDir) + "big.bin").toStdString(), body);
}

TEST_F(DownloadSlotTest, FailedDownloadsAnswerAnEmptyPathAndLeaveNoFile)
{
    // A 404: the earlier file was deleted before the transfer and nothing replaces it.
    const QString missing = appPath(DownloadDir) + "missing.txt";
    writeFile(missing, 5);
    // The file written just before is gone afterwards, so the old copy is removed even though the
    // transfer fails.
    module.downloadFile(url("/missing.txt"), "", false, "404");
    EXPECT_EQ(resultOf("404"), QString());
    EXPECT_FALSE(QFile::exists(missing));

    // Cut after the status line and half the body.
    auto cutting = std::make_unique<LoopbackServer>();
    Route route = Route::reply(200, std::string(2000, 'c'));
    // The server sends 1000 of the 2000 bytes and then stalls for 60 s, long enough that the cut
    // comes from the reset below.
    route.stallAfterBytes = 1000;
    route.stallMs = 60000;
    cutting->route("GET", "/cut.bin", route);
    module.downloadFile(QString::fromStdString(cutting->baseUrl()) + "/cut.bin", "", false, "cut");
    // Waiting for the first progress makes sure the transfer is under way before the server is
    // destroyed and its connection closed.
    ASSERT_TRUE(waitUntil([&] { return !percentsOf("cut").empty(); }));
    cutting.reset();
    EXPECT_EQ(resultOf("cut"), QString());
    // The pattern also catches any partial or temporary file that starts with the name.
    EXPECT_EQ(QDir(appPath(DownloadDir)).entryList({"cut.bin*"}, QDir::Files), QStringList());
}

// The server said 200 and sent everything, but the file never reached its name: that is no
// download either.
TEST_F(DownloadSlotTest, AFileThatCannotBePutInPlaceAnswersAnEmptyPath)
{
    server.route("GET", "/taken.txt", Route::reply(200, "taken"));
    const QString taken = appPath(DownloadDir) + "taken.txt";
    // A folder at the target name keeps the finished file from being moved into place.
    ASSERT_TRUE(QDir().mkpath(taken));
    module.downloadFile(url("/taken.txt"), "", false, "taken");
    EXPECT_EQ(resultOf("taken").toStdString(), "");
    EXPECT_TRUE(QFileInfo(taken).isDir());
    // No temporary file with that name as its prefix may be left behind.
    EXPECT_EQ(QDir(appPath(DownloadDir)).entryList({"taken.txt.*"}, QDir::AllEntries), QStringList());
    QDir(taken).removeRecursively();

    // A body smaller than the write buffer reaches the disk only as the file is closed.
    SmallFileSystem disk(1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    ASSERT_TRUE(disk.fillUp());
    server.route("GET", "/full.txt", Route::reply(200, std::string(100, 'f')));
    qputenv("TARN_NONINTERACTIVE", "1");
    // The folder variable is unset right after the call, so the test relies on the chooser being
    // read while downloadFile runs. TARN_NONINTERACTIVE is left set.
    qputenv("TARN_NONINTERACTIVE_FOLDER", QFile::encodeName(disk.path()));
    module.downloadFile(url("/full.txt"), "", true, "full");
    qunsetenv("TARN_NONINTERACTIVE_FOLDER");
    EXPECT_EQ(resultOf("full").toStdString(), "");
    // The 100-byte body only fails when the file is closed, and no partial file may remain.
    EXPECT_EQ(QDir(disk.path()).entryList({"full.txt*"}, QDir::AllEntries), QStringList());
}

// The folder comes from the chooser; a cancelled choice transfers nothing.
TEST_F(DownloadSlotTest, ChosenFolderReceivesTheFileAndACancelTransfersNothing)
{
    server.route("GET", "/notes.txt", Route::reply(200, "notes"));
    QTemporaryDir chosen;
    qputenv("TARN_NONINTERACTIVE", "1");
    qputenv("TARN_NONINTERACTIVE_FOLDER", QFile::encodeName(chosen.path()));
    module.downloadFile(url("/notes.txt"), "", true, "chosen");
    EXPECT_EQ(resultOf("chosen"), chosen.path() + "/notes.txt");
    EXPECT_EQ(contents(chosen.filePath("notes.txt")), "notes");

    qunsetenv("TARN_NONINTERACTIVE_FOLDER");
    // With no folder variable, the chooser counts as cancelled.
    module.downloadFile(url("/notes.txt"), "cancelled.txt", true, "cancelled");
    EXPECT_EQ(resultOf("cancelled"), QString());
    // Only the first download reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
    // A cancelled choice must not leave the empty folder resolving to the file system root.
    EXPECT_FALSE(QFile::exists("/cancelled.txt"));
}

// Files that a running instance of this program holds open stay, with their folders; a file
// another program holds open goes like the rest.
TEST(CacheFolders, ClearingKeepsFilesHeldOpenByThisProgram)
{
    const QString ownLog = ensuredAppPath(PublicLogDir) + "20240101/own.log";
    const QString otherLog = ensuredAppPath(TempDir) + "other/instance.log";
    const QString foreign = ensuredAppPath(LogDir) + "foreign.log";
    const QString plain = ensuredAppPath(TempDir) + "other/plain.txt";
    for (const QString& path : {ownLog, otherLog, foreign, plain})
        writeFile(path, 10);

    // Held open by this test process itself.
    QFile own(ownLog);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    const std::unique_ptr<QProcess> instance = startHolder(platform::ownExecutablePath(), {}, otherLog);
    ASSERT_NE(instance, nullptr);
    const std::unique_ptr<QProcess> other =
        startHolder("/bin/sh", {"-c", "exec 3<\"$TARN_HOLD_FILE\"; echo ready; exec cat"}, foreign);
    ASSERT_NE(other, nullptr);

    EXPECT_TRUE(FileUtil::clearCache());

    EXPECT_TRUE(QFile::exists(ownLog));
    EXPECT_TRUE(QFile::exists(otherLog));
    EXPECT_FALSE(QFile::exists(foreign));
    EXPECT_FALSE(QFile::exists(plain));
    endHolder(*instance);
    endHolder(*other);
    own.close();

    // Once every holder is gone, a second clear empties both folders, including the date folder
    // that had been kept.
    FileUtil::clearCache();
    EXPECT_TRUE(QDir(appPath(PublicLogDir)).isEmpty());
    EXPECT_TRUE(QDir(appPath(TempDir)).isEmpty());
}

// A held path keeps what lies on its way inside a cache folder by PathConfinement's rule: a
// folder held open stays, emptied; "<folder>-other" beside a folder does not keep that folder; a
// link out goes, and what it points to stays.
TEST(CacheFolders, ClearingKeepsHeldPathsByWhereTheyResolve)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString temp = ensuredAppPath(TempDir);
    const QString heldFolder = temp + "kept";
    const QString inHeldFolder = heldFolder + "/plain.txt";
    const QString nestedHeld = temp + "a/b/c/held.txt";
    const QString nestedPlain = temp + "a/b/plain.txt";
    const QString beside = temp + "lesson";
    const QString besideHeld = temp + "lesson-other/held.txt";
    const QString outsideHeld = outside.filePath("held.txt");
    const QString linkOut = temp + "link-out";
    for (const QString& path : {inHeldFolder, nestedHeld, nestedPlain, beside + "/plain.txt", besideHeld, outsideHeld})
        writeFile(path, 10);
    ASSERT_TRUE(QFile::link(outside.path(), linkOut));
    std::vector<std::unique_ptr<QFile>> files;
    for (const QString& path : {nestedHeld, besideHeld, outsideHeld}) {
        files.push_back(std::make_unique<QFile>(path));
        ASSERT_TRUE(files.back()->open(QIODevice::ReadOnly));
    }
    std::vector<int> folders;
    for (const QString& path : {heldFolder, temp}) {
        // Both folders are held as directory descriptors, including the temp cache folder itself.
        folders.push_back(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(folders.back(), 0);
    }

    EXPECT_TRUE(FileUtil::clearCache());

    struct Row {
        QString path;
        bool stays;
    };
    const std::vector<Row> rows = {
        {temp, true},         {heldFolder, true},  {inHeldFolder, false}, {nestedHeld, true},
        {nestedPlain, false}, {beside, false},     {besideHeld, true},    {linkOut, false},
        {outsideHeld, true},
    };
    for (const Row& row : rows) {
        const QFileInfo info(row.path);
        // A dangling symlink still counts as present through isSymLink, so linkOut has to be
        // really removed.
        EXPECT_EQ(info.exists() || info.isSymLink(), row.stays) << row.path.toStdString();
    }
    // All open files and descriptors are released, so the last clear must leave temp empty.
    files.clear();
    for (int folder : folders)
        ::close(folder);
    FileUtil::clearCache();
    EXPECT_TRUE(QDir(temp).isEmpty());
}
