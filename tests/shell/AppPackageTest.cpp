/*
 * Tests how loadAppResource picks and registers a package, how appConfig reads config.json from
 * it, how images are copied out, and how updateRccFile replaces the package and its backup.
 * Packages are real resource-compiler output that buildPackage makes from in-memory files; some
 * are spoiled afterwards by damaged or by byte edits. Cases that depend on state kept for the
 * whole process go through EXPECT_IN_FRESH_PROCESS, which turns a scenario's returned text into a
 * child's exit code. The fixture tests share one private public root.
 */
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "support/ChildProcess.h"
#include "support/RccPackage.h"
#include "support/PrivatePublicRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The "<missing>" text makes a comparison fail visibly instead of matching an empty file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates missing parent folders, then succeeds only when the whole buffer was written. An empty
// buffer still gives an empty file.
bool write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The path is relative to the package root, so "shop/appImg/ok.png" is read back as
// ":shop/appImg/ok.png".
struct PackageFile {
    QString path; // inside the package
    QByteArray data;
};

// A real package made by Qt's resource compiler; "" when that fails.
QString buildPackage(const QString& folder, const QString& name, const std::vector<PackageFile>& files)
{
    // Sources go in "<name>.src/" beside the package, so several packages built in one folder keep
    // their inputs apart.
    const QString source = folder + "/" + name + ".src/";
    QStringList paths;
    for (const PackageFile& file : files) {
        if (!write(source + file.path, file.data)) {
            return QString();
        }
        paths << file.path;
    }
    const QString package = folder + "/" + name + ".rcc";
    return packWithRcc(source, paths, package) ? package : QString();
}

QString summary(const AppConfig& config)
{
    // Flattens a config into one comparable string. For example, version "2", image a.png and one
    // page "Other" titled "o" with no size or urls gives
    // "version=2;imgs=a.png;pages=[Other|o|0x0|framed|]".
    QString text = "version=" + config.version + ";imgs=" + config.extraImgs.join(',') + ";pages=";
    for (const WebPageConfig& page : config.webPages) {
        // Each arg call fills the lowest remaining placeholders. The two-string call takes %1 and
        // %2, and the last call takes %5 and %6.
        text += QString("[%1|%2|%3x%4|%5|%6]")
                    .arg(page.webName, page.title)
                    .arg(page.width)
                    .arg(page.height)
                    .arg(page.framelessWindow ? "frameless" : "framed", page.urls.join(','));
    }
    return text;
}

// The root's first child moved far outside the file: Qt's loader would read there on any lookup.
QByteArray damaged(QByteArray package)
{
    // Reads a big-endian offset from the header and writes a 32-bit big-endian value at a fixed
    // distance past it. The length of the bytes is unchanged, and the input must be a package
    // built by buildPackage.
    const int tree = int(qFromBigEndian<quint32>(package.constData() + 8));
    qToBigEndian<quint32>(0x7fff0000, package.data() + tree + 10);
    return package;
}

// Names in a folder that start with `prefix`: a leftover temporary file shows up here.
QStringList entriesStartingWith(const QString& folder, const QString& prefix)
{
    // Hidden entries and folders are included, so every entry with the prefix is reported.
    return QDir(folder).entryList({prefix + "*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The configuration and the registration are kept for the life of a process, so these cases run
// in a re-executed copy of this test program. "" means success.
[[noreturn]] void finish(const std::string& failure)
{
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    // Flushes all streams before exit, so the child's failure text reaches stderr where the
    // parent's EXPECT_EXIT shows it. Exit code 0 is the only pass.
    std::fflush(nullptr);
    std::exit(failure.empty() ? 0 : 1);
}

// The threadsafe style re-executes the test binary and runs only the matching use of EXPECT_EXIT,
// so each use, even inside a loop, gets its own child. The empty pattern accepts any stderr,
// leaving the exit code as the only check.
#define EXPECT_IN_FRESH_PROCESS(statement, what)                                                   \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT(finish(statement), testing::ExitedWithCode(0), "") << what;                    \
    } while (false)

std::string expectEqual(const char* what, const QString& actual, const QString& expected)
{
    // Returns "" on a match, so results of several checks can be concatenated into one message
    // with one line per mismatch.
    return actual == expected ? std::string()
                              : std::string(what) + ": got \"" + str(actual) + "\", want \"" + str(expected) + "\"\n";
}

// A fresh process with its own public root, running app `app` from a package built of `files`.
struct FreshApp {
    // Lives as long as the object, so the package and the public root below it vanish with it.
    QTemporaryDir folder;
    QString package;

    FreshApp(const QString& app, const std::vector<PackageFile>& files)
    {
        // Set before anything reads the public root in this child, so the root lands inside the
        // temporary folder.
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(folder.path() + "/public"));
        package = buildPackage(folder.path(), "package", files);
        setAppName(app);
        // Makes the built package the command-line package. If the build failed, an empty path is
        // passed, and callers check for that first.
        setRccPath(package);
    }
};

struct ConfigCase {
    const char* what;
    std::vector<PackageFile> files;
    // The summary string appConfig must produce.
    const char* expected;
};

std::string configScenario(const ConfigCase& c)
{
    // Every case runs as app "math", so files under "physics/" belong to another app.
    FreshApp app("math", c.files);
    if (app.package.isEmpty()) {
        return "no package built";
    }
    loadAppResource();
    const AppConfig config = appConfig();
    // resourceVersion must report the same version that appConfig parsed.
    return expectEqual("config", summary(config), c.expected) +
           expectEqual("resourceVersion", resourceVersion(), config.version);
}

// Three packages are registered one after another in the same process. A config with only images
// gives way to the next, but once version "2" is read, the later "3" is ignored.
std::string configIsKeptOnceItHasAVersionOrAPage()
{
    QTemporaryDir folder;
    qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(folder.path() + "/public"));
    setAppName("math");
    std::string failure;
    const char* configs[] = {R"({"extraImgs":["x.png"]})", R"({"version":"2"})", R"({"version":"3"})"};
    const char* expected[] = {"version=;imgs=x.png;pages=", "version=2;imgs=;pages=", "version=2;imgs=;pages="};
    for (int i = 0; i < 3; ++i) {
        const QString package = buildPackage(folder.path(), QString::number(i), {{"config.json", configs[i]}});
        // Registering directly, without loadAppResource, leaves appConfig's keeping of the first
        // usable config as the only thing under test.
        if (!QResource::registerResource(package)) {
            return "package not registered";
        }
        failure += expectEqual("config", summary(appConfig()), expected[i]);
        // Unregistering leaves the next package's root config.json as the only one visible.
        QResource::unregisterResource(package);
    }
    return failure;
}

// Listed names with a slash or backslash, a parent reference, an empty name or no file in the
// package are skipped. The icon and splash image are copied though config lists neither.
std::string imagesAreCopiedByPlainNameOnly()
{
    FreshApp app("shop", {
        {"shop/config.json",
         R"({"version":"1","extraImgs":["ok.png","../escape.png","sub/x.png","..\\y.png","missing.png",""]})"},
        {"shop/appImg/ok.png", "new ok"},
        {"shop/appImg/shop.ico", "icon"},
        {"shop/appImg/splashScreen.png", "splash"},
        {"shop/appImg/sub/x.png", "nested"},
        {"shop/escape.png", "escaped"},
    });
    if (app.package.isEmpty()) {
        return "no package built";
    }
    const QString images = appPath(AppImageDir);
    // A stale ok.png shows that the copy overwrites an existing file.
    write(images + "ok.png", "old ok");
    loadAppResource();
    std::string failure;
    failure += expectEqual("copied", QDir(images).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(','),
                           "ok.png,shop.ico,splashScreen.png");
    failure += expectEqual("ok.png", contents(images + "ok.png"), "new ok");
    failure += expectEqual("icon", contents(appPath(AppIconFile)), "icon");
    failure += expectEqual("splash", contents(appPath(SplashImageFile)), "splash");
    // escape.png must not reach the Img folder, which holds the app's image folder.
    failure += expectEqual("outside", QDir(publicRoot() + "Img").entryList(QDir::Files).join(','), "");
    // The next start replaces the copies.
    copyAppImages();
    failure += expectEqual("again", contents(images + "ok.png"), "new ok");
    return failure;
}

std::string failedImageCopyKeepsTheOldImage()
{
    // Large enough that the resource compiler compresses it (zlib); the stream's header is then
    // spoiled, so the image is listed but cannot be read.
    FreshApp app("shop", {
        {"shop/config.json", R"({"version":"1","extraImgs":["ok.png"]})"},
        {"shop/appImg/ok.png", QByteArray(8000, 'n')},
        {"shop/appImg/splashScreen.png", "splash"},
    });
    if (app.package.isEmpty()) {
        return "no package built";
    }
    QByteArray bytes = contents(app.package);
    // The first zlib stream in the package belongs to the large image. Zeroing its two header
    // bytes keeps the entry listed but makes its data unreadable.
    const int frame = bytes.indexOf(QByteArray::fromHex("789c"));
    if (frame < 0) {
        return "the image was not compressed";
    }
    bytes.replace(frame, 2, QByteArray(2, '\0'));
    write(app.package, bytes);
    const QString images = appPath(AppImageDir);
    write(images + "ok.png", "old ok");
    loadAppResource();
    // The tree is intact, so the entry still exists even though its data cannot be read.
    if (!QFile::exists(":shop/appImg/ok.png")) {
        return "the package was not registered";
    }
    // The old ok.png survives, the splash image still copies, and no hidden partial file stays in
    // the image folder.
    return expectEqual("ok.png", contents(images + "ok.png"), "old ok") +
           expectEqual("splash", contents(appPath(SplashImageFile)), "splash") +
           expectEqual("left", QDir(images).entryList(QDir::Files | QDir::Hidden).join(','), "ok.png,splashScreen.png");
}

// Each test gets the shared private public root and its own folder for built packages. package()
// builds one holding only pkg/marker, whose text tells which package got registered.
class AppPackageTest : public testing::Test {
protected:
    void SetUp() override { root_ = privatePublicRoot(); }

    QString package(const QString& name, const QByteArray& marker)
    {
        return buildPackage(folder_.path(), name, {{"pkg/marker", marker}});
    }

    QString root_;
    QTemporaryDir folder_;
};

// Makes a folder unwritable even for root (read-only mode, else the immutable attribute).
class UnwritableFolder {
public:
    // The original mode is saved first so the destructor can restore it. The immutable attribute
    // is tried only when the read-only mode still lets a file be created.
    explicit UnwritableFolder(const QString& path) : path_(QFile::encodeName(path))
    {
        mode_ = QFile::permissions(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (writable()) {
            const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            // The flags are read and written through a descriptor on the folder. immutable_ is
            // true only if setting the flag succeeded, so the destructor clears only what this
            // object added.
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~UnwritableFolder()
    {
        // The flag is cleared before the mode is restored, because an immutable folder refuses a
        // permission change.
        if (immutable_) {
            const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        QFile::setPermissions(QFile::decodeName(path_), mode_);
    }
    bool writable() const
    {
        // Creates and then removes a file named "probe". A failed open leaves nothing behind to
        // remove.
        QFile probe(QFile::decodeName(path_) + "/probe");
        const bool created = probe.open(QIODevice::WriteOnly);
        probe.remove();
        return created;
    }

private:
    QByteArray path_;
    QFileDevice::Permissions mode_;
    bool immutable_ = false;
};

} // namespace

TEST(AppPackage, ConfigurationComesFromTheRegisteredPackage)
{
    // Type mismatches fall back to defaults member by member: a numeric version, a string
    // extraImgs, a numeric webName, a string width. The package key "url" fills urls.
    const ConfigCase cases[] = {
        {"root config wins over the app folder's",
         {{"config.json", R"({"version":"root"})"}, {"math/config.json", R"({"version":"folder"})"}},
         "version=root;imgs=;pages="},
        {"the app folder's config when the root has none",
         {{"math/config.json",
           R"({"version":"2.1","extraImgs":["a.png","b.png"],"webPages":[{"webName":"HomePage","title":"主页",
               "width":1280,"height":720,"framelessWindow":true,"url":["http://a/","http://b/"]},
               {"webName":"Other","title":"o"}]})"}},
         "version=2.1;imgs=a.png,b.png;pages=[HomePage|主页|1280x720|frameless|http://a/,http://b/][Other|o|0x0|framed|]"},
        {"webPages as an object gives no pages", {{"config.json", R"({"version":"3","webPages":{"webName":"x"}})"}},
         "version=3;imgs=;pages="},
        {"mistyped members read as defaults",
         {{"config.json", R"({"version":3,"extraImgs":"a.png","webPages":[{"webName":1,"width":"800",
               "url":"http://a/","framelessWindow":"true"}]})"}},
         "version=;imgs=;pages=[||0x0|framed|]"},
        {"an unparsable config gives none", {{"config.json", "{version"}}, "version=;imgs=;pages="},
        {"another app's config is not read", {{"physics/config.json", R"({"version":"p"})"}},
         "version=;imgs=;pages="},
        {"no config at all", {{"math/appImg/math.ico", "icon"}}, "version=;imgs=;pages="},
    };
    // Each case runs in its own child, so no config read by an earlier case is kept.
    for (const ConfigCase& c : cases) {
        EXPECT_IN_FRESH_PROCESS(configScenario(c), c.what);
    }
}

TEST(AppPackage, ConfigurationIsKeptOnceItHasAVersionOrAPage)
{
    EXPECT_IN_FRESH_PROCESS(configIsKeptOnceItHasAVersionOrAPage(), "");
}

TEST(AppPackage, ImagesAreCopiedOutByPlainFileNameOnly)
{
    EXPECT_IN_FRESH_PROCESS(imagesAreCopiedByPlainNameOnly(), "");
}

TEST(AppPackage, AFailedImageCopyKeepsTheOldImage)
{
    EXPECT_IN_FRESH_PROCESS(failedImageCopyKeepsTheOldImage(), "");
}

TEST_F(AppPackageTest, RegistrationFallsBackToThePublicPackageThenItsBackup)
{
    // The cases run in order in one process, each under a new app name so their paths differ.
    // loadAppResource is expected to return true even when nothing gets registered.
    enum class Loaded { None, CommandLine, Main, Backup };
    const QString good = package("cmd", "cmd");
    const QString corrupt = folder_.path() + "/corrupt.rcc";
    ASSERT_FALSE(good.isEmpty());
    ASSERT_TRUE(write(corrupt, "not a package"));

    struct Case {
        const char* app;
        QString commandLine;
        const char* main;   // nullptr: absent; "corrupt"; "damaged" (a real package, its tree spoiled); else a marker
        const char* backup; // likewise
        const char* registered;
        bool mainFails;
        bool backupFails;
        Loaded loaded; // the package the success line names; none: no success line
    };
    // reg2 shows that a missing command-line file falls through to the main package. In reg4, a
    // command-line file that exists but is corrupt registers nothing and prints both failure
    // lines, although main and backup are valid.
    const Case cases[] = {
        {"reg1", good, "main", "backup", "cmd", false, false, Loaded::CommandLine},
        {"reg2", folder_.path() + "/missing.rcc", "main", "backup", "main", false, false, Loaded::Main},
        {"reg3", "", "corrupt", "backup", "backup", true, false, Loaded::Backup},
        {"reg4", corrupt, "main", "backup", nullptr, true, true, Loaded::None},
        {"reg5", "", nullptr, nullptr, nullptr, true, true, Loaded::None},
        {"reg6", "", "damaged", "backup", "backup", true, false, Loaded::Backup},
        {"reg7", "", "damaged", "damaged", nullptr, true, true, Loaded::None},
    };
    for (const Case& c : cases) {
        setAppName(c.app);
        setRccPath(c.commandLine);
        const QString main = appPath(AppRccFile);
        const QString backup = appPath(BackupRccFile);
        // Each package is built afresh and its bytes are copied to the app's path, so its marker
        // text names the file that got registered.
        for (const auto& [path, marker] : {std::pair{main, c.main}, std::pair{backup, c.backup}}) {
            if (!marker) {
                continue;
            }
            if (std::string(marker) == "corrupt") {
                ASSERT_TRUE(write(path, "not a package"));
            } else if (std::string(marker) == "damaged") {
                ASSERT_TRUE(write(path, damaged(contents(package(c.app, "damaged")))));
            } else {
                ASSERT_TRUE(write(path, contents(package(marker, marker))));
            }
        }
        testing::internal::CaptureStdout();
        EXPECT_TRUE(loadAppResource()) << c.app;
        const std::string said = testing::internal::GetCapturedStdout();
        QFile marker(":pkg/marker");
        // With nothing registered, the open fails and the read compares as "".
        EXPECT_EQ(marker.open(QIODevice::ReadOnly) ? marker.readAll().toStdString() : "",
                  c.registered ? c.registered : "")
            << c.app;
        const QString loaded = c.loaded == Loaded::CommandLine ? c.commandLine
            : c.loaded == Loaded::Main                         ? main
            : c.loaded == Loaded::Backup                       ? backup
                                                               : QString();
        // The success line must name exactly the loaded path. The next check makes sure no success
        // line appears when nothing loaded.
        const std::string loadLine = "加载资源成功：" + str(loaded) + "\n";
        EXPECT_EQ(said.find(loadLine) != std::string::npos, !loaded.isEmpty()) << said;
        EXPECT_EQ(said.find("加载资源成功") != std::string::npos, !loaded.isEmpty()) << said;
        EXPECT_EQ(said.find("加载程序资源失败,试图加载备份资源...") != std::string::npos, c.mainFails) << said;
        EXPECT_EQ(said.find("加载程序备份资源失败 ") != std::string::npos, c.backupFails) << said;
        // Unregistering all three paths keeps the next case's ":pkg/marker" from reaching this
        // case's package. For a path never registered, the call just returns false.
        for (const QString& path : {c.commandLine, main, backup}) {
            QResource::unregisterResource(path);
        }
    }
}

// The marker still reads "current" after the update. The registered file keeps its old contents
// because the new package takes its place under the same name.
TEST_F(AppPackageTest, UpdateRenamesTheNewPackageIntoPlaceAndRefreshesTheBackup)
{
    const QString current = package("current", "current");
    const QString next = package("next", "next");
    ASSERT_FALSE(current.isEmpty());
    ASSERT_FALSE(next.isEmpty());
    setAppName("upd");
    const QString target = appPath(AppRccFile);
    const QString backup = appPath(BackupRccFile);
    // Removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(current, target));
    // An older backup must be replaced by the current package.
    ASSERT_TRUE(write(backup, "an older backup"));
    // The running process has the current package registered (memory-mapped).
    ASSERT_TRUE(QResource::registerResource(target));

    EXPECT_TRUE(updateRccFile(next));
    EXPECT_EQ(contents(target), contents(next));
    EXPECT_EQ(contents(backup), contents(current));
    QFile marker(":pkg/marker");
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), "current");
    // Only the package itself remains in the root and in Backup, so no temporary copy is left.
    EXPECT_EQ(entriesStartingWith(root_, "upd.rcc"), QStringList{"upd.rcc"});
    EXPECT_EQ(entriesStartingWith(root_ + "Backup", "upd.rcc"), QStringList{"upd.rcc"});
    QResource::unregisterResource(target);
}

TEST_F(AppPackageTest, UpdateWithoutACurrentPackageMakesNoBackup)
{
    const QString next = package("next", "next");
    ASSERT_FALSE(next.isEmpty());
    setAppName("fresh");
    QFile::remove(appPath(AppRccFile));
    EXPECT_TRUE(updateRccFile(next));
    EXPECT_EQ(contents(appPath(AppRccFile)), contents(next));
    // With no current package there is nothing to back up, so no backup file appears.
    EXPECT_FALSE(QFile::exists(appPath(BackupRccFile)));
    EXPECT_EQ(entriesStartingWith(root_, "fresh.rcc"), QStringList{"fresh.rcc"});
}

TEST_F(AppPackageTest, FailedUpdateKeepsTheCurrentPackageAndLeavesNoTemporaryFile)
{
    const QString next = package("next", "next");
    ASSERT_FALSE(next.isEmpty());
    setAppName("kept");
    const QString target = appPath(AppRccFile);
    const QString backup = appPath(BackupRccFile);
    const QString backupFolder = QFileInfo(backup).absolutePath();

    enum Obstacle { NoSource, SourceIsFolder, EmptyPath, DamagedSource, BackupFolderIsAFile, TargetFolderUnwritable };
    struct Case {
        const char* what;
        Obstacle obstacle;
    };
    const Case cases[] = {
        {"missing new package", NoSource},
        {"new package is a folder", SourceIsFolder},
        {"empty path", EmptyPath},
        {"new package is damaged", DamagedSource},
        {"backup folder cannot be made", BackupFolderIsAFile},
        {"target folder not writable", TargetFolderUnwritable},
    };
    // Cleared when neither the mode nor the immutable attribute stops writing, so the test ends up
    // reported as skipped rather than passing silently.
    bool unwritableCaseRun = true;
    for (const Case& c : cases) {
        // Each case starts with a current package and no backup, then adds one obstacle.
        QFile::remove(target);
        QFile::remove(backup);
        ASSERT_TRUE(write(target, "current package"));
        QString source = next;
        std::unique_ptr<UnwritableFolder> unwritable;
        switch (c.obstacle) {
        case NoSource:
            source = folder_.path() + "/missing.rcc";
            break;
        case SourceIsFolder:
            source = folder_.path();
            break;
        case EmptyPath:
            source.clear();
            break;
        case DamagedSource:
            source = folder_.path() + "/damaged.rcc";
            ASSERT_TRUE(write(source, damaged(contents(next))));
            break;
        case BackupFolderIsAFile:
            // A file in place of the Backup folder makes creating the backup folder fail.
            ASSERT_TRUE(QDir(backupFolder).removeRecursively());
            ASSERT_TRUE(write(backupFolder, "a file"));
            break;
        case TargetFolderUnwritable:
            unwritable = std::make_unique<UnwritableFolder>(root_);
            if (unwritable->writable()) {
                unwritableCaseRun = false;
                continue;
            }
            break;
        }
        EXPECT_FALSE(updateRccFile(source)) << c.what;
        // Restored right after the update, so the checks and the next case can write again.
        unwritable.reset();
        EXPECT_EQ(contents(target), "current package") << c.what;
        EXPECT_EQ(entriesStartingWith(root_, "kept.rcc"), QStringList{"kept.rcc"}) << c.what;
        // The file in the backup folder's place must be untouched. It is removed so later cases
        // get a real folder.
        if (c.obstacle == BackupFolderIsAFile) {
            EXPECT_EQ(contents(backupFolder), "a file") << c.what;
            QFile::remove(backupFolder);
        } else {
            EXPECT_TRUE(entriesStartingWith(backupFolder, "kept.rcc").isEmpty()) << c.what;
        }
    }
    if (!unwritableCaseRun) {
        // Skipping at the end keeps the results of the cases that did run.
        GTEST_SKIP() << "this file system lets the test user write to any folder; the unwritable case did not run";
    }
}
