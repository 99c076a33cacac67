#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "modules/system/CacheFolders.h"
#include "modules/system/Downloads.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The data root lives in a private public root for the whole test program.
class DataRootEnvironment : public testing::Environment {
public:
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

const auto* const environment = testing::AddGlobalTestEnvironment(new DataRootEnvironment);

void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

const std::vector<int> cacheFolders = {PublicLogDir, DownloadDir, DumpDir, ImageDir, LogDir, RecordDir, ScreenShotDir, TempDir};

} // namespace

TEST(CacheFolders, SizeIsRoundedUpToWholeMebibytes)
{
    FileUtil::clearCache();
    EXPECT_EQ(FileUtil::getCacheSizeMb(), 0);
    writeFile(ensuredAppPath(RecordDir) + "one.bin", 1);
    EXPECT_EQ(FileUtil::getCacheSizeMb(), 1);
    writeFile(ensuredAppPath(TempDir) + "sub/big.bin", 1024 * 1024);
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
