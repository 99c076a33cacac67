// The app package update, downloads and the cache database, each killed at random moments in a
// child: afterwards the file under its final name is the old or the new one whole (or, for a
// download that first removes its target, absent), and the database passes its integrity check
// holding either the old or the new row of the killed transaction.
#include "support/KillWhileWriting.h"

#include "modules/system/Downloads.h"
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/RccCheck.h"
#include "database/CacheDatabase.h"
#include "database/Sqlite.h"
#include "http/SyncRequests.h"
#include "support/LoopbackServer.h"
#include "support/RccPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const AppName = "killapp";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Bytes that differ from one tag to another and do not compress away.
QByteArray filler(const QByteArray& tag, int size)
{
    QByteArray data;
    data.reserve(size);
    std::uint32_t state = static_cast<std::uint32_t>(qHash(tag)) | 1u;
    while (data.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data.append(static_cast<char>(state & 0xff));
    }
    return data;
}

// "" when every entry of `folder` matching `family` is either a final name or matches
// `temporary`; a name in `finals` may be missing.
std::string nothingElse(const QString& folder, const QRegularExpression& family, const QStringList& finals,
                        const QRegularExpression& temporary)
{
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : present) {
        if (family.match(name).hasMatch() && !finals.contains(name) && !temporary.match(name).hasMatch())
            return "unexpected entry " + name.toStdString() + " in " + folder.toStdString();
    }
    return std::string();
}

// --- The app package update: the page hands a downloaded package to updateRccFile. ---

const char* const PackageNames[] = {"start", "a", "b"};

QString packageSource(const QString& folder, const char* name)
{
    return QDir(folder).filePath(QString("packages/%1.rcc").arg(name));
}

void setUpPackage(const QString&)
{
    setAppName(AppName);
}

void writePackage(const QString& folder, std::uint64_t round)
{
    if (!updateRccFile(packageSource(folder, round % 2 ? "a" : "b")))
        std::_Exit(3);
}

[[maybe_unused]] const bool packageWriter = registerKillWriter("AppPackage", KillWriter{setUpPackage, writePackage});

void preparePackages(const QString& folder)
{
    for (const char* name : PackageNames) {
        const QString source = QDir(folder).filePath(QString("packages/%1.src/").arg(name));
        // Large enough that a kill often lands inside the copy.
        ASSERT_TRUE(writeAll(source + "config.json", QByteArray("{\"version\":\"") + name + "\",\"webPages\":[]}"));
        ASSERT_TRUE(writeAll(source + "data.bin", filler(name, 3 << 20)));
        ASSERT_TRUE(packWithRcc(source, {"config.json", "data.bin"}, packageSource(folder, name), "/",
                                {"-no-compress"}));
    }
    ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath("public")));
    ASSERT_TRUE(QFile::copy(packageSource(folder, "start"), QDir(folder).filePath(QString("public/%1.rcc").arg(AppName))));
}

// "" when `path` holds one of the packages whole (or is missing and may be), else what is wrong.
std::string knownPackage(const QString& folder, const QString& path, bool mayBeMissing)
{
    if (!QFileInfo::exists(path))
        return mayBeMissing ? std::string() : path.toStdString() + " is missing";
    const QByteArray data = readAll(path);
    for (const char* name : PackageNames) {
        if (data == readAll(packageSource(folder, name)))
            return rccFileProblem(path).toStdString();
    }
    return path.toStdString() + " is none of the packages (" + std::to_string(data.size()) + " bytes)";
}

std::string checkPackage(const QString& folder)
{
    const QString root = QDir(folder).filePath("public");
    const QString package = QString("%1.rcc").arg(AppName);
    std::string problem = knownPackage(folder, QDir(root).filePath(package), false);
    if (problem.empty())
        problem = knownPackage(folder, QDir(root).filePath("Backup/" + package), true);
    // A temporary copy may only sit under a name the loader never opens.
    const QRegularExpression family("^" + QRegularExpression::escape(package));
    const QRegularExpression temporary("^" + QRegularExpression::escape(package) + "\\.[A-Za-z]{6}$");
    for (const QString& at : {root, QDir(root).filePath("Backup")}) {
        if (problem.empty())
            problem = nothingElse(at, family, {package}, temporary);
        // The next update removes them: they never pile up. (Two in a row can be left when a
        // child is killed before it reaches its first write.)
        const int left = QDir(at).entryList({package + ".*"}, QDir::Files | QDir::Hidden).size();
        if (problem.empty() && left > 3)
            problem = std::to_string(left) + " abandoned copies in " + at.toStdString();
    }
    return problem;
}

TEST(KillWhileReplacing, AppPackageUpdateLeavesAWholePackageAndBackup)
{
    QTemporaryDir folder;
    KillWriteKind kind;
    kind.name = "AppPackage";
    kind.prepare = preparePackages;
    kind.check = checkPackage;
    kind.environment = {{"TARN_PUBLIC_ROOT", folder.path() + "/public/"}};
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

// --- Downloads: the page module's synchronous and asynchronous downloads of one file name. ---

const char* const DownloadName = "file.bin";

std::string downloadBody(const char* name)
{
    return filler(name, 1 << 20).toStdString();
}

void setUpDownload(const QString&)
{
    setAppName(AppName);
}

void writeDownload(const QString&, std::uint64_t round)
{
    const QString server = qEnvironmentVariable("TARN_KILL_SERVER");
    if (round % 2) {
        if (!downloadFileSync(server + "/a.bin", DownloadName, nullptr))
            std::_Exit(3);
        return;
    }
    auto done = std::make_shared<std::promise<QString>>();
    std::future<QString> path = done->get_future();
    downloadFileAsync(server + "/b.bin", DownloadName, false, QString(), nullptr,
                      [done](const QString&, const QString& localPath) { done->set_value(localPath); });
    if (path.wait_for(std::chrono::seconds(20)) != std::future_status::ready || path.get().isEmpty())
        std::_Exit(3);
}

[[maybe_unused]] const bool downloadWriter = registerKillWriter("Download", KillWriter{setUpDownload, writeDownload});

const QRegularExpression& downloadTemporary()
{
    static const QRegularExpression name("^file\\.bin\\.\\d+-\\d+\\.part$");
    return name;
}

std::string checkDownload(const QString& folder)
{
    const QString root = QDir(folder).filePath("public");
    const QString target = QDir(root).filePath(DownloadName);
    // The asynchronous download removes the earlier file first: absent is allowed.
    if (QFileInfo::exists(target)) {
        const std::string data = readAll(target).toStdString();
        if (data != downloadBody("start") && data != downloadBody("a") && data != downloadBody("b"))
            return "the download is torn (" + std::to_string(data.size()) + " bytes)";
    }
    return nothingElse(root, QRegularExpression("^file\\.bin"), {DownloadName}, downloadTemporary());
}

TEST(KillWhileReplacing, DownloadLeavesTheOldOrTheNewFileOrNone)
{
    QTemporaryDir folder;
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    for (const char* name : {"a", "b"}) {
        Route route = Route::reply(200, downloadBody(name));
        route.contentType = "application/octet-stream";
        server.route("GET", std::string("/") + name + ".bin", route);
    }
    KillWriteKind kind;
    kind.name = "Download";
    kind.prepare = [](const QString& at) {
        ASSERT_TRUE(writeAll(QDir(at).filePath("public/file.bin"), QByteArray::fromStdString(downloadBody("start"))));
    };
    kind.check = checkDownload;
    kind.environment = {{"TARN_PUBLIC_ROOT", folder.path() + "/public/"},
                        {"TARN_KILL_SERVER", QString::fromStdString(server.baseUrl())}};
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;

    // What the killed writers left under temporary names goes with the next download.
    const QString root = QDir(folder.path()).filePath("public");
    const std::string target = QFile::encodeName(QDir(root).filePath(DownloadName)).toStdString();
    ASSERT_TRUE(HttpClient::downloadSync(server.baseUrl() + "/a.bin", target, nullptr).ok);
    EXPECT_EQ(QDir(root).entryList({"file.bin*"}, QDir::Files | QDir::Hidden), QStringList{DownloadName});
}

// --- The cache database: each write is one upsert transaction of a large row. ---

constexpr int MessageSlots = 8;

// Row n lives under slot n % 8; the newest eight writes are always in the file.
std::string messagePayload(std::int64_t n)
{
    std::string text = "n=" + std::to_string(n) + ";";
    while (text.size() < 400000)
        text += std::to_string(n * 7919 + static_cast<std::int64_t>(text.size())) + ",";
    return text + ";end";
}

std::string slotId(std::int64_t n)
{
    return "m" + std::to_string(n % MessageSlots);
}

std::vector<std::string> slotIds()
{
    std::vector<std::string> ids;
    for (int i = 0; i < MessageSlots; ++i)
        ids.push_back(slotId(i));
    return ids;
}

std::int64_t payloadNumber(const std::string& payload)
{
    if (payload.compare(0, 2, "n=") != 0)
        return -1;
    return std::strtoll(payload.c_str() + 2, nullptr, 10);
}

std::string databasePath(const QString& folder)
{
    return QFile::encodeName(QDir(folder).filePath("cache.db")).toStdString();
}

// The child continues after the newest row the last one left.
std::int64_t lastWritten = 0;

void setUpDatabase(const QString& folder)
{
    components_database::SetDbPath(databasePath(folder));
    std::string error;
    for (const components_database::DbMessage& row : components_database::QueryMessages(slotIds(), &error))
        lastWritten = std::max(lastWritten, payloadNumber(row.customData));
}

void writeDatabase(const QString&, std::uint64_t)
{
    const std::int64_t n = lastWritten + 1;
    components_database::DbMessage message;
    message.uniqueId = slotId(n);
    message.customData = messagePayload(n);
    std::string error;
    if (components_database::InsertOrUpdateMessage(message, &error) == 0)
        std::_Exit(3);
    lastWritten = n;
}

[[maybe_unused]] const bool databaseWriter = registerKillWriter("CacheDatabase", KillWriter{setUpDatabase, writeDatabase});

std::string integrityOf(const std::string& path)
{
    // Opening read-write lets SQLite roll back what a killed writer left in its journal.
    components_database::sqlite::Connection db;
    if (!db.open(path, 5000))
        return "cannot open: " + db.lastError();
    components_database::sqlite::Statement check(db, "PRAGMA integrity_check");
    if (check.step() != components_database::sqlite::Statement::Step::Row)
        return "integrity_check failed: " + db.lastError();
    return check.columnText(0);
}

std::string checkDatabase(const QString& folder)
{
    const std::string integrity = integrityOf(databasePath(folder));
    if (integrity != "ok")
        return "integrity_check says " + integrity;
    std::string error;
    const std::vector<components_database::DbMessage> rows = components_database::QueryMessages(slotIds(), &error);
    if (!error.empty())
        return "query failed: " + error;
    std::set<std::int64_t> numbers;
    std::set<std::string> seen;
    for (const components_database::DbMessage& row : rows) {
        const std::int64_t n = payloadNumber(row.customData);
        if (row.customData != messagePayload(n) || row.uniqueId != slotId(n))
            return "torn row " + row.uniqueId + " (" + std::to_string(row.customData.size()) + " bytes)";
        if (!seen.insert(row.uniqueId).second)
            return "two rows for " + row.uniqueId;
        numbers.insert(n);
    }
    // Exactly the newest eight writes: the killed one is either all there or not at all.
    if (numbers.size() != MessageSlots || *numbers.rbegin() - *numbers.begin() != MessageSlots - 1)
        return "rows are not the newest writes: " + std::to_string(numbers.size()) + " rows";
    return nothingElse(folder, QRegularExpression("^cache\\.db"), {"cache.db"},
                       QRegularExpression("^cache\\.db-journal$"));
}

TEST(KillWhileReplacing, CacheDatabaseKeepsTheOldOrTheNewRowAndPassesItsIntegrityCheck)
{
    QTemporaryDir folder;
    KillWriteKind kind;
    kind.name = "CacheDatabase";
    kind.prepare = [](const QString& at) {
        components_database::SetDbPath(databasePath(at));
        for (std::int64_t n = 1; n <= MessageSlots; ++n) {
            std::string error;
            ASSERT_NE(components_database::InsertOrUpdateMessage({0, slotId(n), messagePayload(n)}, &error), 0) << error;
        }
    };
    kind.check = checkDatabase;
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

} // namespace
