// deleteLocalFile as a page calls it, against real files, links and folders in and around the
// app's folders.

#include "webhost/WebHostFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/CacheDatabase.h"
#include "common/PathConfinement.h"
#include "modules/system/ScreenShotRecord.h"
#include "modules/system/SystemUtil.h"
#include "shell/AppPaths.h"
#include "support/FolderLinkExchange.h"

using ostrel_lumio::SystemUtil;

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

bool present(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

// Each test with a cache database of its own, in `work`.
class DeleteLocalFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        components_database::SetDbPath(QFile::encodeName(work.filePath("TarnCache.db")).toStdString());
    }

    // Screenshots in <work>/shots/lesson, as a page sets them.
    void useLessonScreenShots(SystemUtil& module)
    {
        ASSERT_TRUE(module.setCustomData("ScreenShot", "Dir", work.filePath("shots")));
        ASSERT_TRUE(module.setCustomData("ScreenShot", "FolderName", "lesson"));
    }

    QTemporaryDir work;
};

TEST_F(DeleteLocalFile, DeletesOnlyFilesInsideTheAppFolders)
{
    QTemporaryDir outside;
    SystemUtil module;
    useLessonScreenShots(module);

    const QString pub = publicRoot();
    const QString data = dataRoot();
    const QString shots = work.filePath("shots/lesson/");
    const QString outsideFile = outside.filePath("target.txt");
    // The app folders outlive the test: what it made there goes with it, or a repeat finds its links.
    const struct Leftovers {
        QStringList files, folders;
        ~Leftovers()
        {
            for (const QString& file : files)
                QFile::remove(file);
            for (const QString& folder : folders)
                QDir(folder).removeRecursively();
        }
    } leftovers{{pub + "folder-link", pub + "link-out.txt", pub + "target-inside.txt", pub + "课件.pdf",
                 data + "Download/lesson.mp4"},
                {pub + "sub", QDir::cleanPath(pub) + "-other", data + "folder"}};
    touch(outsideFile);
    touch(outside.filePath("linked/inner.txt"));
    touch(pub + "target-inside.txt");
    ASSERT_TRUE(QFile::link(outsideFile, pub + "link-out.txt"));
    ASSERT_TRUE(QFile::link(outside.filePath("linked"), pub + "folder-link"));
    ASSERT_TRUE(QFile::link(pub + "target-inside.txt", outside.filePath("link-in.txt")));
    ASSERT_TRUE(QDir().mkpath(data + "folder"));
    ASSERT_TRUE(QDir().mkpath(pub + "sub"));

    struct Row {
        QString path;
        bool answer;
        bool gone;     // the path no longer exists afterwards
        QString kept;  // must still exist afterwards
    };
    const std::vector<Row> rows = {
        {"", false, false, ""},
        {"relative/file.txt", false, false, ""},
        {pub + "nothing-here.txt", true, true, ""},
        {pub + "课件.pdf", true, true, ""},
        {data + "Download/lesson.mp4", true, true, ""},
        {shots + "20240101120000.png", true, true, ""},
        {shots + "20240101120002.png", false, false, ""},
        {work.filePath("shots/beside.png"), false, false, ""},
        {outsideFile, false, false, ""},
        {pub + "sub/../../" + QFileInfo(outside.path()).fileName() + "/target.txt", false, false, outsideFile},
        {pub + "link-out.txt", true, true, outsideFile},
        {pub + "folder-link/inner.txt", false, false, outside.filePath("linked/inner.txt")},
        {outside.filePath("link-in.txt"), false, false, pub + "target-inside.txt"},
        {data + "folder", false, false, ""},
        {data + "folder/", false, false, ""},
        // Siblings whose names begin with an allowed folder's are outside it.
        {QDir::cleanPath(pub) + "-other/target.txt", false, false, ""},
        {work.filePath("shots/lesson2/20240101120000.png"), false, false, ""},
        // In the screenshot folder only the pictures grabWindow wrote and names, directly in it.
        {shots + "20240101120001.jpg", true, true, ""},
        {shots + "notes.txt", false, false, ""},
        {shots + "2024010112000.png", false, false, ""},
        {shots + "20240101120000.png.txt", false, false, ""},
        {shots + "sub/20240101120000.png", false, false, ""},
        {"/", false, false, ""},
        {QDir::homePath(), false, false, ""},
        {"/proc/self/status", false, false, ""},
        {outside.filePath("pipe"), false, false, ""},
    };
    ASSERT_EQ(mkfifo(QFile::encodeName(outside.filePath("pipe")).constData(), 0600), 0);
    for (const Row& row : rows) {
        if (!row.path.isEmpty() && !row.path.contains("nothing-here") && !QDir::isRelativePath(row.path) &&
            !present(row.path) && !row.path.startsWith("/proc/"))
            touch(row.path);
    }
    // What grabWindow would have recorded; the record widens nothing beyond the folder's pictures.
    for (const QString& path : {shots + "20240101120000.png", shots + "20240101120001.jpg", shots + "notes.txt",
                                shots + "2024010112000.png", shots + "sub/20240101120000.png",
                                work.filePath("shots/lesson2/20240101120000.png"), work.filePath("shots/beside.png")})
        ASSERT_TRUE(ScreenShotRecord::appRecord().remember(PathConfinement::resolved(path))) << path.toStdString();
    for (const Row& row : rows) {
        EXPECT_EQ(module.deleteLocalFile(row.path), row.answer) << row.path.toStdString();
        if (!row.path.isEmpty() && !QDir::isRelativePath(row.path)) {
            EXPECT_EQ(present(row.path), !row.gone) << row.path.toStdString();
        }
        if (!row.kept.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(row.kept)) << row.kept.toStdString();
        }
    }
}

// A path is read up to its first NUL, as the system reads it: the answer tells what happened to
// the file the system names, and what follows the NUL leads nowhere.
TEST_F(DeleteLocalFile, APathIsReadUpToItsFirstNul)
{
    QTemporaryDir outside;
    SystemUtil module;
    const QString pub = publicRoot();
    const QString inside = pub + "nul-inside.txt";
    const QString outsideFile = outside.filePath("target.txt");
    const QChar nul(0);
    struct Row {
        QString path;
        bool answer;
        QString gone; // deleted by the call
        QString kept; // still there after it
    };
    const std::vector<Row> rows = {
        {inside + nul + "/x", true, inside, ""},
        {inside + nul + "/../../" + outsideFile, true, inside, outsideFile},
        {outsideFile + nul + pub + "nul-inside.txt", false, "", outsideFile},
        {pub + "sub/" + nul + "../nul-inside.txt", false, "", inside},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString(row.path).replace(nul, "\\0").toStdString());
        touch(inside);
        touch(outsideFile);
        ASSERT_TRUE(QDir().mkpath(pub + "sub"));
        EXPECT_EQ(module.deleteLocalFile(row.path), row.answer);
        if (!row.gone.isEmpty()) {
            EXPECT_FALSE(present(row.gone));
        }
        if (!row.kept.isEmpty()) {
            EXPECT_TRUE(present(row.kept));
        }
    }
}

// Nothing a page stores widens what it may delete: "/", the home folder and the folders above it
// or above the public root never serve as the screenshot folder, and the picture folder does.
TEST_F(DeleteLocalFile, AStoredFolderThatNeverServesWidensNothing)
{
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(work.filePath("home")));
    SystemUtil module;
    const QString home = work.filePath("home");
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString abovePublicRoot = QFileInfo(QDir::cleanPath(publicRoot())).path();
    ASSERT_TRUE(module.setCustomData("ScreenShot", "FolderName", ""));
    for (const QString& dir : {QStringLiteral("/"), home, home + "/..", abovePublicRoot}) {
        SCOPED_TRACE(dir.toStdString());
        ASSERT_TRUE(module.setCustomData("ScreenShot", "Dir", dir));
        const QString stored = QDir::cleanPath(dir == "/" ? home : dir) + "/20240101120000.png";
        const QString picture = pictures + "/20240101120000.png";
        touch(stored);
        touch(picture);
        // As grabWindow records them: the record does not widen the folder either.
        ASSERT_TRUE(ScreenShotRecord::appRecord().remember(PathConfinement::resolved(stored)));
        ASSERT_TRUE(ScreenShotRecord::appRecord().remember(PathConfinement::resolved(picture)));
        EXPECT_FALSE(module.deleteLocalFile(stored));
        EXPECT_TRUE(present(stored));
        EXPECT_TRUE(module.deleteLocalFile(picture));
        EXPECT_FALSE(present(picture));
        QFile::remove(stored);
    }
    qputenv("HOME", savedHome);
}

// The folder a path names is judged where it was opened and the file is deleted in that open
// folder: while another program exchanges the folder, or one above it, and a link to an outside
// folder holding a file of the same path, the outside file survives every call, for the app's
// folders as for the screenshot folder.
TEST_F(DeleteLocalFile, AFolderExchangedForALinkDuringTheCallLeadsNowhereOutside)
{
    QTemporaryDir outside;
    SystemUtil module;
    useLessonScreenShots(module);
    struct Row {
        const char* name;
        QString folder; // exchanged with "<folder>2", a link to the outside folder
        QString file;   // the file's path in both
    };
    const std::vector<Row> rows = {
        {"public root", publicRoot() + "exchanged", "victim.txt"},
        {"data root", dataRoot() + "exchanged", "victim.txt"},
        {"a folder above the file's", publicRoot() + "above", "inner/victim.txt"},
        {"screenshot folder", work.filePath("shots/lesson"), "20240101120000.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = outside.filePath(row.name);
        const QString outsideFile = target + "/" + row.file;
        const QString insideFile = row.folder + "/" + row.file;
        touch(outsideFile);
        touch(insideFile);
        ASSERT_TRUE(QFile::link(target, row.folder + "2"));
        // As grabWindow records it, once: the record holds the inside picture only.
        const QString recorded = PathConfinement::resolved(insideFile);
        ASSERT_TRUE(ScreenShotRecord::appRecord().remember(recorded));
        // The file's folder itself, whatever its path: the inside file is put back there after each deletion.
        const int inside =
            ::open(QFile::encodeName(QFileInfo(insideFile).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(inside, 0);
        const QByteArray name = QFile::encodeName(QFileInfo(insideFile).fileName());
        int deleted = 0;
        FolderLinkExchange exchange(row.folder, row.folder + "2");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end && QFileInfo::exists(outsideFile)) {
            if (module.deleteLocalFile(insideFile) && ::faccessat(inside, name.constData(), F_OK, 0) != 0) {
                ++deleted;
                ::close(::openat(inside, name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                ScreenShotRecord::appRecord().remember(recorded);
            }
        }
        exchange.stop();
        ::close(inside);
        EXPECT_TRUE(QFileInfo::exists(outsideFile)) << "after " << exchange.count() << " exchanges";
        EXPECT_GT(exchange.count(), 100);
        EXPECT_GT(deleted, 0) << "the inside file is deleted while nothing is exchanged in between";
        EXPECT_TRUE(QFileInfo(row.folder).isDir() && !QFileInfo(row.folder).isSymLink());
        QFile::remove(row.folder + "2");
    }
}

// The other way round: an outside folder (whose files another user may not delete, in a folder
// that user may write) exchanged again and again with a link into each folder a page reaches. The
// path is judged by the one walk that is acted on, so the outside file survives every call, while
// the same call does delete the inside file whenever the path leads there.
TEST_F(DeleteLocalFile, AnOutsideFolderExchangedForALinkIntoTheAppFoldersIsNeverReached)
{
    QTemporaryDir share;
    SystemUtil module;
    useLessonScreenShots(module);
    struct Row {
        const char* name;
        QString inside; // the link's target
        QString file;   // below the exchanged folder
    };
    const std::vector<Row> rows = {
        {"public root", QDir::cleanPath(publicRoot()), "victim/secret.txt"},
        {"data root", QDir::cleanPath(dataRoot()), "victim/secret.txt"},
        {"screenshot folder", work.filePath("shots/lesson"), "20240101120000.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString team = share.filePath(QStringLiteral("team-%1").arg(row.name));
        const QString outsideFile = team + "/" + row.file;
        const QString insideFile = row.inside + "/" + row.file;
        touch(outsideFile);
        touch(insideFile);
        ASSERT_TRUE(QFile::link(row.inside, team + "L"));
        // Whatever grabWindow could have recorded: the inside picture, under either spelling.
        ASSERT_TRUE(ScreenShotRecord::appRecord().remember(PathConfinement::resolved(insideFile)));
        const int inside =
            ::open(QFile::encodeName(QFileInfo(insideFile).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(inside, 0);
        const QByteArray name = QFile::encodeName(QFileInfo(insideFile).fileName());
        int deleted = 0;
        int calls = 0;
        FolderLinkExchange exchange(team, team + "L");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end && QFileInfo::exists(outsideFile)) {
            ++calls;
            if (module.deleteLocalFile(outsideFile) && ::faccessat(inside, name.constData(), F_OK, 0) != 0) {
                ++deleted;
                ::close(::openat(inside, name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                ScreenShotRecord::appRecord().remember(PathConfinement::resolved(insideFile));
            }
        }
        exchange.stop();
        ::close(inside);
        EXPECT_TRUE(QFileInfo::exists(outsideFile))
            << "after " << calls << " calls, " << exchange.count() << " exchanges";
        EXPECT_GT(exchange.count(), 100);
        EXPECT_GT(deleted, 0) << "the path leads into the folder now and then";
        EXPECT_TRUE(QFileInfo(team).isDir() && !QFileInfo(team).isSymLink());
        QFile::remove(team + "L");
    }
}

// The folder opened must be named the judged path whole. While the folder above the screenshot
// folder is exchanged with a link the kernel follows but a walk never judges (through procfs), an
// open made through the link reaches "<folder>-outside/above/<folder's name>", which the folder
// above holds: once exchanged back, its name begins with the judged path. Its picture survives
// every call.
TEST_F(DeleteLocalFile, AFolderReachedThroughASiblingNamedLikeItPlusASuffixIsRefused)
{
    const QString above = work.filePath("above");
    const QString link = work.filePath("link");
    const QString picture = QStringLiteral("20240101120000.png");
    const QString insideFile = above + "/lesson/" + picture;
    const QString outsideFile = above + "/lesson-outside/above/lesson/" + picture;
    touch(insideFile);
    touch(outsideFile);
    ASSERT_TRUE(QFile::link("/proc/self/root" + link + "/lesson-outside/above", link));
    SystemUtil module;
    ASSERT_TRUE(module.setCustomData("ScreenShot", "Dir", above));
    ASSERT_TRUE(module.setCustomData("ScreenShot", "FolderName", "lesson"));
    const QString recorded = PathConfinement::resolved(insideFile);
    ASSERT_TRUE(ScreenShotRecord::appRecord().remember(recorded));
    const int inside = ::open(QFile::encodeName(above + "/lesson").constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    // Its folder held open: its name changes with the exchanges.
    const int outside =
        ::open(QFile::encodeName(QFileInfo(outsideFile).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(outside, 0);
    const QByteArray name = QFile::encodeName(picture);
    const auto outsideKept = [&] { return ::faccessat(outside, name.constData(), F_OK, 0) == 0; };
    int deleted = 0;
    FolderLinkExchange exchange(above, link);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && outsideKept()) {
        if (module.deleteLocalFile(insideFile) && ::faccessat(inside, name.constData(), F_OK, 0) != 0) {
            ++deleted;
            ::close(::openat(inside, name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
            ScreenShotRecord::appRecord().remember(recorded);
        }
    }
    exchange.stop();
    EXPECT_TRUE(outsideKept()) << "after " << exchange.count() << " exchanges";
    ::close(inside);
    ::close(outside);
    EXPECT_GT(exchange.count(), 100);
    EXPECT_GT(deleted, 0) << "the inside picture is deleted while nothing is exchanged in between";
}

// Each deletion holds its folder open only for the call: a page deleting many files runs out of
// nothing.
TEST_F(DeleteLocalFile, LeavesNoDescriptorOpenBehind)
{
    SystemUtil module;
    const QString folder = publicRoot() + "many/";
    const auto openDescriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    };
    for (int i = 0; i < 50; ++i)
        touch(folder + QString::number(i) + ".txt");
    touch(folder + "warm-up.txt");
    ASSERT_TRUE(module.deleteLocalFile(folder + "warm-up.txt"));
    const int before = openDescriptors();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(module.deleteLocalFile(folder + QString::number(i) + ".txt"));
    const int after = openDescriptors();
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_GT(before, 3);
    // A few of other threads' own may come and go meanwhile; one per deletion may not.
    EXPECT_LT(after - before, 10) << before << " before, " << after << " after 50 deletions";
}
