// The app package update, downloads and the cache database on a small file system that is full:
// each write fails with a clear error, the old file stays whole, and the next write succeeds once
// there is room again.
#include "modules/system/Downloads.h"
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "database/CacheDatabase.h"
#include "database/Sqlite.h"
#include "http/SyncRequests.h"
#include "support/LoopbackServer.h"
#include "support/RccPackage.h"
#include "support/SmallFileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const AppName = "fullapp";

// The public root is fixed at its first use in a process: tests that need it on the small file
// system run in a process of their own, as ctest runs every test.
bool usePublicRootOn(const SmallFileSystem& disk)
{
    // The trailing slash is part of the comparison with publicRoot(). A false answer means an
    // earlier call already fixed the root somewhere else.
    const QString root = disk.path() + "/";
    qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(root));
    return publicRoot() == root;
}

// Frees `bytes` of a full file system again by shortening its filler.
bool leaveFree(const SmallFileSystem& disk, qint64 bytes)
{
    QFile filler(disk.path() + "/filler");
    // This works only after fillUp has created the filler. With bytes 0 the size does not change
    // and the disk stays full.
    return filler.resize(filler.size() - bytes);
}

void release(const SmallFileSystem& disk)
{
    // Removing the filler gives back all the room it took, so the next write can succeed.
    QFile::remove(disk.path() + "/filler");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as <missing>, which no expected content equals, so a
    // vanished file fails the comparison instead of matching empty data.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The result is true only when the file opened and every byte was written. Parent folders such
    // as Backup are created first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray filler(char seed, int size)
{
    QByteArray data(size, '\0');
    // The state is built from the seed and forced odd so it is never zero, because the
    // shift-and-xor steps below would keep a zero state at zero. The same seed always gives the
    // same bytes, so old and new differ.
    std::uint32_t state = static_cast<unsigned char>(seed) * 2654435761u | 1u;
    for (char& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return data;
}

QStringList entries(const QString& folder)
{
    // Hidden entries are listed too, so a leftover temporary file with a dot name would make the
    // comparison fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(DiskFullReplacing, AppPackageUpdateFailsAndKeepsThePackageAndItsBackup)
{
    // 8 << 20 is an 8 MiB file system. Each package carries 1 MiB of data, stored without
    // compression so the package keeps that size.
    SmallFileSystem disk(8 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    if (!usePublicRootOn(disk))
        GTEST_SKIP() << "the public root was fixed earlier in this process; run this test on its own";
    setAppName(AppName);
    QTemporaryDir sources;
    std::vector<QString> packages;
    for (const char* name : {"old", "new"}) {
        const QString source = sources.filePath(QString(name) + ".src/");
        ASSERT_TRUE(writeAll(source + "config.json", QByteArray("{\"version\":\"") + name + "\",\"webPages\":[]}"));
        ASSERT_TRUE(writeAll(source + "data.bin", filler(name[0], 1 << 20)));
        packages.push_back(sources.filePath(QString(name) + ".rcc"));
        ASSERT_TRUE(packWithRcc(source, {"config.json", "data.bin"}, packages.back(), "/", {"-no-compress"}));
    }
    const QString package = disk.path() + "/" + AppName + ".rcc";
    const QString backup = disk.path() + "/Backup/" + AppName + ".rcc";
    ASSERT_TRUE(writeAll(package, readAll(packages[0])));
    ASSERT_TRUE(writeAll(backup, readAll(packages[0])));

    struct Row {
        const char* name;
        qint64 roomLeft;
    };
    // The new package is written first, then the backup is refreshed: each can be the one that fails.
    const std::vector<Row> rows = {{"no room for the new package", 0}, {"room for the package, not for its backup", 3 << 19}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(disk.fillUp());
        ASSERT_TRUE(leaveFree(disk, row.roomLeft));
        EXPECT_FALSE(updateRccFile(packages[1]));
        EXPECT_EQ(readAll(package), readAll(packages[0]));
        EXPECT_EQ(readAll(backup), readAll(packages[0]));
        // Listing the whole folder proves that the failed update left no temporary file behind.
        EXPECT_EQ(entries(disk.path()), (QStringList{"Backup", "filler", QString(AppName) + ".rcc"}));
        EXPECT_EQ(entries(disk.path() + "/Backup"), QStringList{QString(AppName) + ".rcc"});
        release(disk);
    }

    // Once the filler is gone the update succeeds, and the backup holds the package that was
    // replaced, which here is still the old one.
    EXPECT_TRUE(updateRccFile(packages[1]));
    EXPECT_EQ(readAll(package), readAll(packages[1]));
    EXPECT_EQ(readAll(backup), readAll(packages[0]));
}

TEST(DiskFullReplacing, DownloadFailsNamingTheFullDiskAndKeepsTheEarlierFile)
{
    SmallFileSystem disk(4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    if (!usePublicRootOn(disk))
        GTEST_SKIP() << "the public root was fixed earlier in this process; run this test on its own";
    setAppName(AppName);
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    struct Row {
        const char* name;
        std::string body;
    };
    // A large body fails while it streams in; a small one only when the file is flushed at the end.
    const std::vector<Row> rows = {{"large", filler('L', 1 << 20).toStdString()}, {"small", "a few bytes"}};
    for (const Row& row : rows)
        server.route("GET", std::string("/") + row.name, Route::reply(200, row.body));
    const QString target = disk.path() + "/file.bin";
    ASSERT_TRUE(writeAll(target, "earlier"));
    // The disk is filled once for both rows, and the entries check after each row shows that a
    // failed download left no file behind.
    ASSERT_TRUE(disk.fillUp());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string url = server.baseUrl() + "/" + row.name;
        const HttpClient::HttpResult result = HttpClient::downloadSync(url, QFile::encodeName(target).toStdString(), nullptr);
        EXPECT_FALSE(result.ok);
        // The low-level call must report curl's write error with the system's text for ENOSPC in
        // its message.
        EXPECT_EQ(result.curlCode, CURLE_WRITE_ERROR);
        EXPECT_NE(result.curlMessage.find(std::strerror(ENOSPC)), std::string::npos) << result.curlMessage;
        // downloadFileSync gets only the name file.bin, which lands at target because the public
        // root is this disk, as the final download after release shows.
        EXPECT_FALSE(downloadFileSync(QString::fromStdString(url), "file.bin", nullptr));
        EXPECT_EQ(readAll(target), "earlier");
        EXPECT_EQ(entries(disk.path()), (QStringList{"file.bin", "filler"}));
    }

    release(disk);
    EXPECT_TRUE(downloadFileSync(QString::fromStdString(server.baseUrl() + "/large"), "file.bin", nullptr));
    EXPECT_EQ(readAll(target).toStdString(), rows[0].body);
}

TEST(DiskFullReplacing, CacheDatabaseWriteFailsAndKeepsItsRows)
{
    SmallFileSystem disk(4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    // No public root is needed here, because the database path is set straight onto the small
    // disk.
    const std::string path = QFile::encodeName(disk.path() + "/cache.db").toStdString();
    components_database::SetDbPath(path);
    const std::vector<std::string> ids = {"m0", "m1", "m2"};
    for (const std::string& id : ids) {
        std::string error;
        // InsertOrUpdateMessage answers nonzero on success, and 0 with error filled on failure.
        ASSERT_NE(components_database::InsertOrUpdateMessage({0, id, "old " + id}, &error), 0) << error;
    }
    ASSERT_TRUE(disk.fillUp());

    struct Row {
        const char* name;
        std::string uniqueId;
    };
    const std::vector<Row> rows = {{"update", "m1"}, {"insert", "m9"}};
    // Base64 of 1 MiB is about 1.33 MiB of text, far more than the full disk has left.
    const std::string large = filler('D', 1 << 20).toBase64().toStdString();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(components_database::InsertOrUpdateMessage({0, row.uniqueId, large}, &error), 0);
        // This is SQLite's own message for a full database or disk.
        EXPECT_EQ(error, "database or disk is full");
        components_database::sqlite::Connection db;
        // A second connection runs the integrity check after each failed write.
        ASSERT_TRUE(db.open(path, 5000)) << db.lastError();
        components_database::sqlite::Statement check(db, "PRAGMA integrity_check");
        ASSERT_EQ(check.step(), components_database::sqlite::Statement::Step::Row) << db.lastError();
        EXPECT_EQ(check.columnText(0), "ok");
        std::vector<std::string> values;
        // m9 is queried as well, so a failed insert that left a row behind would show up, and m1
        // must still hold its old value after the failed update.
        for (const components_database::DbMessage& message : components_database::QueryMessages({"m0", "m1", "m2", "m9"}, &error))
            values.push_back(message.uniqueId + "=" + message.customData);
        EXPECT_EQ(values, (std::vector<std::string>{"m0=old m0", "m1=old m1", "m2=old m2"}));
    }

    release(disk);
    std::string error;
    // With room again, the same large update of m1 succeeds.
    EXPECT_NE(components_database::InsertOrUpdateMessage({0, "m1", large}, &error), 0) << error;
}
