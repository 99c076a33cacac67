// The app package update, downloads and the cache database on a small file system that is full:
// each write fails with a clear error, the old file stays whole, and the next write succeeds once
// there is room again.
#include "modules/system/Downloads.h"
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "database/CacheDatabase.h"
#include "database/Sqlite.h"
#include "http/SyncRequests.h"
#include "support/LoopbackServer.h"
#include "support/RccPackage.h"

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

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char* const AppName = "fullapp";

// One folder per process, so that the public root computed once stays valid across the tests;
// each test mounts its own small file system over it.
QString mountPoint()
{
    static QTemporaryDir folder;
    static const bool chosen = qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(folder.path() + "/"));
    (void)chosen;
    return folder.path();
}

// A tmpfs of `bytes` over mountPoint(), in a mount namespace of this thread's own (private, so the
// mount never shows outside and goes with the process at the latest). Writes made on this thread
// see it; unavailable() says why there is none.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::int64_t bytes)
    {
        if (unshare(CLONE_NEWNS) != 0) {
            why = std::string("cannot make a mount namespace (needs CAP_SYS_ADMIN): ") + std::strerror(errno);
            return;
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tarn-test", native(mountPoint()).c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }

    ~SmallFileSystem()
    {
        if (mounted)
            umount2(native(mountPoint()).c_str(), MNT_DETACH);
    }

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& unavailable() const { return why; }
    QString path() const { return mountPoint(); }

    // Writes a filler file until no more than `leaveFree` bytes are free. False when it could not.
    bool fill(std::int64_t leaveFree = 0)
    {
        const int fd = open(native(fillerPath()).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(64 * 1024, 'f');
        for (size_t size = block.size(); size >= 512;) {
            const std::int64_t room = freeBytes() - leaveFree;
            if (room <= 0)
                break;
            const ssize_t written = write(fd, block.data(), static_cast<size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(size))));
            if (written <= 0)
                size /= 2;
        }
        close(fd);
        return freeBytes() <= leaveFree;
    }

    void release() { QFile::remove(fillerPath()); }

private:
    static std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }
    QString fillerPath() const { return mountPoint() + "/filler"; }

    std::int64_t freeBytes() const
    {
        struct statvfs info {};
        if (statvfs(native(mountPoint()).c_str(), &info) != 0)
            return 0;
        return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
    }

    bool mounted = false;
    std::string why;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray filler(char seed, int size)
{
    QByteArray data(size, '\0');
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
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(DiskFull, AppPackageUpdateFailsAndKeepsThePackageAndItsBackup)
{
    SmallFileSystem disk(8 << 20);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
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
        std::int64_t leaveFree;
    };
    // The new package is written first, then the backup is refreshed: each can be the one that fails.
    const std::vector<Row> rows = {{"no room for the new package", 0}, {"room for the package, not for its backup", 3 << 19}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(disk.fill(row.leaveFree));
        EXPECT_FALSE(updateRccFile(packages[1]));
        EXPECT_EQ(readAll(package), readAll(packages[0]));
        EXPECT_EQ(readAll(backup), readAll(packages[0]));
        EXPECT_EQ(entries(disk.path()), (QStringList{"Backup", "filler", QString(AppName) + ".rcc"}));
        EXPECT_EQ(entries(disk.path() + "/Backup"), QStringList{QString(AppName) + ".rcc"});
        disk.release();
    }

    EXPECT_TRUE(updateRccFile(packages[1]));
    EXPECT_EQ(readAll(package), readAll(packages[1]));
    EXPECT_EQ(readAll(backup), readAll(packages[0]));
}

TEST(DiskFull, DownloadFailsNamingTheFullDiskAndKeepsTheEarlierFile)
{
    SmallFileSystem disk(4 << 20);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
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
    ASSERT_TRUE(disk.fill());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string url = server.baseUrl() + "/" + row.name;
        const HttpClient::HttpResult result = HttpClient::downloadSync(url, QFile::encodeName(target).toStdString(), nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.curlCode, CURLE_WRITE_ERROR);
        EXPECT_NE(result.curlMessage.find(std::strerror(ENOSPC)), std::string::npos) << result.curlMessage;
        EXPECT_FALSE(downloadFileSync(QString::fromStdString(url), "file.bin", nullptr));
        EXPECT_EQ(readAll(target), "earlier");
        EXPECT_EQ(entries(disk.path()), (QStringList{"file.bin", "filler"}));
    }

    disk.release();
    EXPECT_TRUE(downloadFileSync(QString::fromStdString(server.baseUrl() + "/large"), "file.bin", nullptr));
    EXPECT_EQ(readAll(target).toStdString(), rows[0].body);
}

TEST(DiskFull, CacheDatabaseWriteFailsAndKeepsItsRows)
{
    SmallFileSystem disk(4 << 20);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    const std::string path = QFile::encodeName(disk.path() + "/cache.db").toStdString();
    components_database::SetDbPath(path);
    const std::vector<std::string> ids = {"m0", "m1", "m2"};
    for (const std::string& id : ids) {
        std::string error;
        ASSERT_NE(components_database::InsertOrUpdateMessage({0, id, "old " + id}, &error), 0) << error;
    }
    ASSERT_TRUE(disk.fill());

    struct Row {
        const char* name;
        std::string uniqueId;
    };
    const std::vector<Row> rows = {{"update", "m1"}, {"insert", "m9"}};
    const std::string large = filler('D', 1 << 20).toBase64().toStdString();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(components_database::InsertOrUpdateMessage({0, row.uniqueId, large}, &error), 0);
        EXPECT_EQ(error, "database or disk is full");
        components_database::sqlite::Connection db;
        ASSERT_TRUE(db.open(path, 5000)) << db.lastError();
        components_database::sqlite::Statement check(db, "PRAGMA integrity_check");
        ASSERT_EQ(check.step(), components_database::sqlite::Statement::Step::Row) << db.lastError();
        EXPECT_EQ(check.columnText(0), "ok");
        std::vector<std::string> values;
        for (const components_database::DbMessage& message : components_database::QueryMessages({"m0", "m1", "m2", "m9"}, &error))
            values.push_back(message.uniqueId + "=" + message.customData);
        EXPECT_EQ(values, (std::vector<std::string>{"m0=old m0", "m1=old m1", "m2=old m2"}));
    }

    disk.release();
    std::string error;
    EXPECT_NE(components_database::InsertOrUpdateMessage({0, "m1", large}, &error), 0) << error;
}
