/*
 * Tests the path module. It covers how publicRoot and dataRoot come from TARN_PUBLIC_ROOT and
 * XDG_DATA_HOME, what appPath returns for each numbered kind, and which folders initDataRoot and
 * ensuredAppPath create. It also checks how ensureDirectory and directoryExists treat empty paths
 * and plain files. The roots are computed once per process, so scenarios needing a first
 * computation run in a re-executed child and return failures as text. The other tests share one
 * private public root.
 */
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "support/PrivatePublicRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The public root, in a private folder unless something already chose one.
QString privatePublicRoot()
{
    usePrivatePublicRoot();
    return publicRoot();
}

std::string str(const QString& text)
{
    return text.toStdString();
}

// The roots are kept for the life of a process, so the scenarios below run in a re-executed copy
// of this test program, where no root has been computed yet. A scenario answers "" on success.
[[noreturn]] void finish(const std::string& failure)
{
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    std::fflush(nullptr);
    std::exit(failure.empty() ? 0 : 1);
}

// #scenario puts the failing scenario's name into the message.
#define EXPECT_IN_FRESH_PROCESS(scenario)                                                          \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT(finish(scenario()), testing::ExitedWithCode(0), "") << #scenario;              \
    } while (false)

std::string expectEqual(const char* what, const QString& actual, const QString& expected)
{
    return actual == expected ? std::string()
                              : std::string(what) + ": got \"" + str(actual) + "\", want \"" + str(expected) + "\"\n";
}

struct Environment {
    // The folder and the variables pointing into it live only in the child process that sets them.
    QTemporaryDir folder;
    QString path() const { return folder.path() + '/'; }
    void set(const char* name, const QString& value) const { qputenv(name, QFile::encodeName(value)); }
    // A regular file: nothing can be created below it, not even by root.
    QString blocker() const
    {
        QFile file(path() + "file");
        file.open(QIODevice::WriteOnly);
        return file.fileName();
    }
};

// With the public root blocked, the first publicRoot call answers "" while a later call returns
// the configured path. initDataRoot then falls back to "<XDG_DATA_HOME>/<application
// name>/tarn_client/", and the shared config moves there too.
std::string unwritablePublicRootFallsBackBelowAppData()
{
    Environment env;
    env.set("TARN_PUBLIC_ROOT", env.blocker() + "/public");
    env.set("XDG_DATA_HOME", env.path() + "data");
    QCoreApplication::setApplicationName("tarn");
    setAppName("math");
    const QString fallback = env.path() + "data/tarn/tarn_client/";
    std::string failure;
    failure += expectEqual("first publicRoot", publicRoot(), "");
    failure += expectEqual("later publicRoot", publicRoot(), env.path() + "file/public/");
    if (!initDataRoot()) {
        failure += "initDataRoot failed\n";
    }
    failure += expectEqual("dataRoot", dataRoot(), fallback + "math/");
    failure += expectEqual("SharedConfigFile", appPath(SharedConfigFile), fallback + "TarnConfig.ini");
    failure += expectEqual("LogDir", appPath(LogDir), fallback + "math/Log/");
    if (!QFileInfo(fallback + "math/ScreenShot").isDir()) {
        failure += "standard folders missing\n";
    }
    return failure;
}

// When the application name already is tarn_client, the fallback is "data/tarn_client/" rather
// than "data/tarn_client/tarn_client/".
std::string appDataEndingInTheRootNameIsNotExtended()
{
    Environment env;
    env.set("TARN_PUBLIC_ROOT", env.blocker() + "/public");
    env.set("XDG_DATA_HOME", env.path() + "data");
    QCoreApplication::setApplicationName("tarn_client");
    setAppName("math");
    std::string failure;
    if (!initDataRoot()) {
        failure += "initDataRoot failed\n";
    }
    return failure + expectEqual("dataRoot", dataRoot(), env.path() + "data/tarn_client/math/");
}

// Both candidates lie below a plain file, so initDataRoot fails and dataRoot stays "".
std::string noCreatableRootLeavesTheDataRootEmpty()
{
    Environment env;
    const QString blocker = env.blocker();
    env.set("TARN_PUBLIC_ROOT", blocker + "/public");
    env.set("XDG_DATA_HOME", blocker + "/data");
    setAppName("math");
    std::string failure;
    if (initDataRoot()) {
        failure += "initDataRoot succeeded\n";
    }
    if (dataRootExists()) {
        failure += "dataRootExists\n";
    }
    failure += expectEqual("dataRoot", dataRoot(), "");
    // Kinds in the data root are relative until a root exists.
    return failure + expectEqual("CacheDbFile", appPath(CacheDbFile), "TarnCache.db");
}

std::string publicRootIsMadeAbsoluteWithAClosingSlash()
{
    Environment env;
    // The relative root is resolved against this folder and cleaned, so "relative/../root" becomes
    // "<folder>/root/".
    QDir::setCurrent(env.path());
    env.set("TARN_PUBLIC_ROOT", "relative/../root");
    return expectEqual("publicRoot", publicRoot(), env.path() + "root/");
}

std::string publicRootDefaultsToXdgDataHome()
{
    Environment env;
    // With TARN_PUBLIC_ROOT unset, the root becomes "<XDG_DATA_HOME>/tarn_client/" and is created
    // on first use.
    qunsetenv("TARN_PUBLIC_ROOT");
    env.set("XDG_DATA_HOME", env.path() + "xdg");
    std::string failure = expectEqual("publicRoot", publicRoot(), env.path() + "xdg/tarn_client/");
    if (!QFileInfo(env.path() + "xdg/tarn_client").isDir()) {
        failure += "public root not created\n";
    }
    return failure;
}

} // namespace

TEST(AppPaths, AppPathNamesEveryKindBelowTheRoots)
{
    const QString P = privatePublicRoot();
    ASSERT_FALSE(P.isEmpty());
    setAppName("math");
    ASSERT_TRUE(initDataRoot());
    // The data root is the public root plus the app name and a slash.
    const QString D = P + "math/";
    ASSERT_EQ(str(dataRoot()), str(D));

    struct Case {
        int kind;
        QString path;
    };
    // Kinds -1, 22 and 1000 lie outside the table and give "". With LogZipFile fixed at 21, 22 is
    // the first unknown kind.
    const Case cases[] = {
        {LogDir, D + "Log/"},
        {PublicLogDir, P + "Log/"},
        {AppImageDir, P + "Img/math/"},
        {DumpDir, D + "Dumps/"},
        {DownloadDir, D + "Download/"},
        {ImageDir, D + "Images/"},
        {ScreenShotDir, D + "ScreenShot/"},
        {RecordDir, D + "Record/"},
        {TicLogDir, D + "Log/TIC/"},
        {TempDir, D + "Temp/"},
        {CacheDbFile, D + "TarnCache.db"},
        {AppConfigFile, D + "AppConfig.ini"},
        {SharedConfigFile, P + "TarnConfig.ini"},
        {OnlineSettingFile, P + "Setting.ini"},
        {AppRccFile, P + "math.rcc"},
        {BackupRccFile, P + "Backup/math.rcc"},
        {SplashImageFile, P + "Img/math/splashScreen.png"},
        {AppIconFile, P + "Img/math/math.ico"},
        {GlobalLockFile, P + "tarn.lock"},
        {AppLockFile, D + "math.app.lock"},
        {GlobalZipFile, D + "global.zip"},
        {LogZipFile, D + "log.zip"},
        {-1, ""},
        {22, ""},
        {1000, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(appPath(c.kind)), str(c.path)) << "kind " << c.kind;
    }
    // The kinds' numbers are fixed.
    EXPECT_EQ(LogZipFile, 21);
}

TEST(AppPaths, InitDataRootCreatesTheStandardFoldersOnly)
{
    // Removing earlier runs' folders makes the existence checks meaningful.
    QDir(privatePublicRoot() + "folders").removeRecursively();
    setAppName("folders");
    ASSERT_TRUE(initDataRoot());
    for (int kind : {LogDir, DumpDir, DownloadDir, ImageDir, ScreenShotDir, RecordDir}) {
        EXPECT_TRUE(directoryExists(appPath(kind))) << kind;
    }
    // TicLogDir and TempDir appear only once ensuredAppPath asks for them.
    for (int kind : {TicLogDir, TempDir}) {
        EXPECT_FALSE(directoryExists(appPath(kind))) << kind;
        EXPECT_TRUE(directoryExists(ensuredAppPath(kind))) << kind;
    }
}

TEST(AppPaths, AppLockFileWithoutAppNameIsTarnAppLock)
{
    const QString root = privatePublicRoot();
    setAppName("math");
    ASSERT_TRUE(initDataRoot());
    setAppName("");
    // The lock file's name follows the current, empty app name, while its folder stays the data
    // root fixed by initDataRoot. The name is restored for later tests.
    EXPECT_EQ(str(appPath(AppLockFile)), str(root + "math/Tarn.app.lock"));
    setAppName("math");
}

TEST(AppPaths, ArchivesRecreateAVanishedDataRoot)
{
    privatePublicRoot();
    setAppName("vanishing");
    ASSERT_TRUE(initDataRoot());
    const QString root = dataRoot();
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_FALSE(dataRootExists());
    // Plain kinds read the stored root without checking it.
    EXPECT_EQ(str(appPath(LogDir)), str(root + "Log/"));
    EXPECT_FALSE(directoryExists(root));

    // Asking for an archive kind recreates the data root together with its standard folders, as
    // DownloadDir shows.
    EXPECT_EQ(str(appPath(LogZipFile)), str(root + "log.zip"));
    EXPECT_TRUE(dataRootExists());
    EXPECT_TRUE(directoryExists(appPath(DownloadDir)));
    EXPECT_EQ(str(appPath(GlobalZipFile)), str(root + "global.zip"));
}

TEST(AppPaths, EnsureDirectoryCreatesParentsAndRefusesWhatCannotBeAFolder)
{
    const QTemporaryDir folder;
    const QString base = folder.path() + "/";
    QFile file(base + "plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    testing::internal::CaptureStdout();
    // An empty path fails without printing anything.
    EXPECT_FALSE(ensureDirectory(""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE(ensureDirectory(base + "a/b/c/"));
    EXPECT_TRUE(directoryExists(base + "a/b/c"));
    // Ensuring an existing folder again still succeeds.
    EXPECT_TRUE(ensureDirectory(base + "a/b/c/"));

    testing::internal::CaptureStdout();
    // A path below a plain file fails and prints a message naming that path.
    EXPECT_FALSE(ensureDirectory(base + "plain/sub/"));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("创建文件夹失败" + str(base) + "plain/sub/"), std::string::npos) << said;
    // An existing plain file is not accepted as a folder.
    EXPECT_FALSE(ensureDirectory(base + "plain"));

    EXPECT_FALSE(directoryExists(""));
    EXPECT_FALSE(directoryExists(base + "plain"));
    EXPECT_FALSE(documentsLocation().isEmpty());
}

TEST(AppPaths, RootsInAFreshProcess)
{
    // Each scenario runs in its own child, so none sees roots computed by another.
    EXPECT_IN_FRESH_PROCESS(unwritablePublicRootFallsBackBelowAppData);
    EXPECT_IN_FRESH_PROCESS(appDataEndingInTheRootNameIsNotExtended);
    EXPECT_IN_FRESH_PROCESS(noCreatableRootLeavesTheDataRootEmpty);
    EXPECT_IN_FRESH_PROCESS(publicRootIsMadeAbsoluteWithAClosingSlash);
    EXPECT_IN_FRESH_PROCESS(publicRootDefaultsToXdgDataHome);
}
