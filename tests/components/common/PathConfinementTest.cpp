// Path confinement and the opening of files others name, against real folders, links, a named
// pipe, devices and the kernel's own file systems.

#include "common/FileMd5.h"
#include "common/OrdinaryFile.h"
#include "common/PathConfinement.h"

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

void touch(const QString& path)
{
    writeTextFile(path, "x");
}

QString systemResolved(const QString& path)
{
    char* const result = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!result)
        return QString();
    const QString text = QFile::decodeName(result);
    ::free(result);
    return text;
}

QString joinedParts(const QStringList& parts)
{
    return "/" + parts.join('/');
}

// What resolved() answers, the slow way: the system asked for every beginning of the path, one
// component longer each time, until one does not resolve.
QString referenceResolved(const QString& path, int linksLeft = 40)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    const QString whole = systemResolved(path);
    if (!whole.isEmpty())
        return whole;
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    QString existing = "/";
    int used = 0;
    for (; used < parts.size(); ++used) {
        const QString next = systemResolved(joinedParts(parts.mid(0, used + 1)));
        if (next.isEmpty())
            break;
        existing = next;
    }
    const bool trailingSlash = path.endsWith('/');
    if ((used < parts.size() || trailingSlash) && !QFileInfo(existing).isDir())
        return QString();
    QStringList result = existing.split('/', Qt::SkipEmptyParts);
    if (used < parts.size()) {
        char text[PATH_MAX];
        const ssize_t length =
            ::readlink(QFile::encodeName(joinedParts(QStringList(result) << parts[used])).constData(), text, sizeof text);
        if (length > 0) {
            if (linksLeft == 0)
                return QString();
            const QString linkText = QFile::decodeName(QByteArray(text, static_cast<int>(length)));
            const QString base = QDir::isAbsolutePath(linkText) ? linkText : existing + "/" + linkText;
            const QString rest = used + 1 < parts.size() ? joinedParts(parts.mid(used + 1)) : QString();
            return referenceResolved(base + rest + (trailingSlash ? "/" : ""), linksLeft - 1);
        }
    }
    for (const QString& part : parts.mid(used)) {
        if (part == "..")
            return QString();
        if (part != ".")
            result << part;
    }
    return joinedParts(result);
}

// A path below `root` of one to seven names drawn from `names`, sometimes with a doubled or a
// trailing slash.
QString generatedPath(const QString& root, const QStringList& names, std::mt19937& random)
{
    QString path = root;
    const int length = 1 + static_cast<int>(random() % 7);
    for (int part = 0; part < length; ++part)
        path += (random() % 10 == 0 ? "//" : "/") + names[static_cast<int>(random() % static_cast<unsigned>(names.size()))];
    if (random() % 4 == 0)
        path += "/";
    return path;
}

// Folders, files and links of every kind the sweeps below walk through.
struct LinkedTree {
    QTemporaryDir base;
    QString root;
    QStringList names = {"lesson", "a.png", "missing", "out", "in", "file-link", "dangling", "dangling-up",
                         "chain", "loop-a", "self", "climbs", "dangling-file", "secret.txt", ".", ".."};

    LinkedTree()
    {
        root = base.filePath("root");
        touch(root + "/lesson/a.png");
        touch(base.filePath("outside/secret.txt"));
        const auto link = [](const QString& target, const QString& at) { EXPECT_TRUE(QFile::link(target, at)); };
        link(base.filePath("outside"), root + "/out");
        link("lesson", root + "/in");
        link("lesson/a.png", root + "/file-link");
        link(base.filePath("outside/missing"), root + "/dangling");
        link("../lesson/missing/deeper", root + "/lesson/dangling-up");
        link(root + "/dangling", root + "/chain");
        link(root + "/loop-b", root + "/loop-a");
        link(root + "/loop-a", root + "/loop-b");
        link(".", root + "/self");
        link("missing/../lesson", root + "/climbs");
        link("lesson/a.png/missing", root + "/dangling-file");
    }
};

// Links <folder>/L0 .. L<count - 1>, each leading to the next the long way: down `depth` real
// folders and back up with "..". The last leads to `end`.
void plantChain(const QString& folder, int count, int depth, const QString& end)
{
    ASSERT_TRUE(QDir().mkpath(folder + QString("/d").repeated(depth)));
    const QString longWay = QString("d/").repeated(depth) + QString("../").repeated(depth);
    for (int link = 0; link < count; ++link) {
        const QString next = link + 1 < count ? "L" + QString::number(link + 1) : end;
        ASSERT_TRUE(QFile::link(longWay + next, folder + "/L" + QString::number(link)));
    }
}

} // namespace

// A sibling whose name begins with the folder's is outside it, whatever the path's spelling.
TEST(PathConfinement, ComparesResolvedPathsByComponents)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.filePath("root");
    touch(root + "/lesson/a.png");
    touch(root + "/lesson2/a.png");
    touch(root + "-other/a.txt");
    touch(base.filePath("outside/secret.txt"));
    ASSERT_TRUE(QFile::link(base.filePath("outside"), root + "/out-link"));
    ASSERT_TRUE(QFile::link(root + "/lesson", base.filePath("in-link")));

    struct Row {
        QString path;
        QString folder;
        bool inside;
    };
    const std::vector<Row> rows = {
        {root + "/lesson/a.png", root, true},
        {root + "/lesson/a.png", root + "/lesson", true},
        {root + "/lesson", root + "/lesson/", true},
        {root + "/lesson/not-yet/b.png", root + "/lesson", true},
        {base.filePath("in-link/a.png"), root + "/lesson", true},
        {root + "/lesson2/a.png", root + "/lesson", false},
        {root + "-other/a.txt", root, false},
        {root + "/out-link/secret.txt", root, false},
        {root + "/lesson/../../outside/secret.txt", root, false},
        {root + "/not-yet/../../outside/secret.txt", root, false},
        {root, root + "/lesson", false},
        {"/", root, false},
        {"relative/a.png", root, false},
        {"", root, false},
        {root + "/lesson/a.png", "", false},
        {root + "/lesson/a.png", "/", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PathConfinement::isInside(row.path, row.folder), row.inside)
            << row.path.toStdString() << " in " << row.folder.toStdString();
    const auto insideAny = [](const QString& path, const QStringList& folders) {
        return PathConfinement::liesInsideAny(PathConfinement::resolved(path), folders);
    };
    const auto belowAny = [](const QString& path, const QStringList& folders) {
        return PathConfinement::liesBelowAny(PathConfinement::resolved(path), folders);
    };
    EXPECT_TRUE(insideAny(root + "-other/a.txt", {root + "/lesson", root + "-other"}));
    EXPECT_FALSE(insideAny(root + "-other/a.txt", {root, root + "/lesson2"}));
    // Below: inside and not the folder itself, however the folder is written.
    EXPECT_TRUE(belowAny(base.filePath("in-link/a.png"), {root + "-other", root + "/lesson"}));
    EXPECT_FALSE(belowAny(base.filePath("in-link"), {root + "/lesson/"}));
    EXPECT_FALSE(belowAny(root + "/out-link/secret.txt", {root}));
    // A path already judged is compared as it is: its links are not walked a second time, and a
    // text that no walk answers ("..", ".", relative) is outside.
    const QString real = QFileInfo(root).canonicalFilePath();
    struct Judged {
        QString path;
        bool inside;
        bool below;
    };
    const std::vector<Judged> judged = {
        {real + "/lesson/a.png", true, true},
        {real + "/lesson/not-yet/b.png", true, true},
        {real + "/lesson", true, false},
        {QFileInfo(base.path()).canonicalFilePath() + "/in-link/a.png", false, false},
        {real + "/out-link/../lesson/a.png", false, false},
        // Begins inside, climbs out: "/R/x/../../etc" is not inside "/R".
        {real + "/lesson/x/../../../etc", false, false},
        {real + "/lesson/./a.png", false, false},
        {"lesson/a.png", false, false},
        {"", false, false},
    };
    for (const Judged& row : judged) {
        EXPECT_EQ(PathConfinement::liesInsideAny(row.path, {root + "-other", root + "/lesson"}), row.inside)
            << row.path.toStdString();
        EXPECT_EQ(PathConfinement::liesBelowAny(row.path, {root + "/lesson/"}), row.below) << row.path.toStdString();
    }
}

// A link whose target does not exist is followed: a file created through it lands where its
// target text points, so that is where the path is.
TEST(PathConfinement, FollowsALinkWhoseTargetDoesNotExist)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    const QString root = base.filePath("root");
    touch(root + "/lesson/a.png");
    ASSERT_TRUE(QDir().mkpath(base.filePath("outside")));
    ASSERT_TRUE(QFile::link(base.filePath("outside/missing"), root + "/dangling-out"));
    ASSERT_TRUE(QFile::link("../../outside/missing", root + "/lesson/relative-out"));
    ASSERT_TRUE(QFile::link(root + "/lesson/missing", root + "/dangling-in"));
    ASSERT_TRUE(QFile::link(root + "/dangling-out", root + "/chain-out"));
    ASSERT_TRUE(QFile::link(root + "/lesson/missing", base.filePath("dangling-to-root")));
    ASSERT_TRUE(QFile::link(base.filePath("missing/../outside/x"), root + "/climbs-missing"));
    ASSERT_TRUE(QFile::link(root + "/loop-b", root + "/loop-a"));
    ASSERT_TRUE(QFile::link(root + "/loop-a", root + "/loop-b"));

    struct Row {
        QString path;
        QString resolved;
        bool insideRoot;
    };
    const std::vector<Row> rows = {
        {root + "/dangling-out", real + "/outside/missing", false},
        {root + "/dangling-out/new.txt", real + "/outside/missing/new.txt", false},
        {root + "/lesson/relative-out", real + "/outside/missing", false},
        {root + "/chain-out/new.txt", real + "/outside/missing/new.txt", false},
        {root + "/dangling-in/new.txt", real + "/root/lesson/missing/new.txt", true},
        {base.filePath("dangling-to-root"), real + "/root/lesson/missing", true},
        {root + "/climbs-missing", "", false},
        {root + "/loop-a/new.txt", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PathConfinement::resolved(row.path).toStdString(), row.resolved.toStdString());
        EXPECT_EQ(PathConfinement::isInside(row.path, root), row.insideRoot) << row.path.toStdString();
    }
    EXPECT_FALSE(PathConfinement::isInside(root + "/lesson/a.png", root + "/dangling-in"));
    EXPECT_TRUE(PathConfinement::isInside(root + "/dangling-in/b.png", root + "/lesson"));
}

// Any path, however spelt through links (dangling, chained, looping), files, ".", "..", slashes
// and names that do not exist, resolves to what asking the system for each of its beginnings in
// turn finds.
TEST(PathConfinement, ResolvesEveryPathAsItsBeginningsResolveOneByOne)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.base.isValid());
    std::mt19937 random(29);
    int differing = 0, tried = 0, missingTails = 0;
    for (int i = 0; i < 1500; ++i) {
        const QString path = generatedPath(tree.root, tree.names, random);
        const QString expected = referenceResolved(path);
        ++tried;
        if (systemResolved(path).isEmpty())
            ++missingTails;
        if (PathConfinement::resolved(path) != expected && ++differing <= 10)
            ADD_FAILURE() << path.toStdString() << " resolved to " << PathConfinement::resolved(path).toStdString()
                          << ", expected " << expected.toStdString();
    }
    EXPECT_EQ(differing, 0) << "of " << tried;
    EXPECT_GT(missingTails, tried / 4) << "the sweep should mostly try paths that do not resolve whole";
}

// The answer never claims more than the system grants: a path the system resolves resolves to the
// same place; an answer naming something that exists is what the system resolves the path to; an
// answer naming nothing yet belongs to a path the system misses only for want of a name
// (ENOENT), never one it refuses outright (a name below a file, a loop).
TEST(PathConfinement, NeverAnswersWhatTheSystemWouldNotResolveThePathTo)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.base.isValid());
    std::mt19937 random(31);
    int wrong = 0, refusedBySystem = 0, belowAFile = 0;
    for (int i = 0; i < 3000; ++i) {
        const QString path = generatedPath(tree.root, tree.names, random);
        const QString system = systemResolved(path);
        const QString ours = PathConfinement::resolved(path);
        struct stat status {};
        const bool found = ::stat(QFile::encodeName(path).constData(), &status) == 0;
        const int error = found ? 0 : errno;
        if (error == ENOTDIR)
            ++belowAFile;
        if (error != 0 && error != ENOENT)
            ++refusedBySystem;
        QString fault;
        if (!system.isEmpty() && ours != system)
            fault = "the system resolves it to " + system;
        else if (!ours.isEmpty() && QFileInfo::exists(ours) && ours != system)
            fault = "it names something that exists, but the system resolves the path to \"" + system + "\"";
        else if (!ours.isEmpty() && !QFileInfo::exists(ours) && error != ENOENT)
            fault = "it names nothing yet, but the system refuses the path: " + QString(std::strerror(error));
        if (!fault.isEmpty() && ++wrong <= 10)
            ADD_FAILURE() << path.toStdString() << " resolved to \"" << ours.toStdString() << "\": "
                          << fault.toStdString();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(belowAFile, 100) << "the sweep should try names below files";
    EXPECT_GT(refusedBySystem, belowAFile) << "and loops";
}

// Nothing the system can open has a name of PATH_MAX bytes or more, whatever the name resolves
// to: such a path is outside every folder, and the answer comes without resolving it.
TEST(PathConfinement, APathBeyondThePathLimitIsOutside)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = QFileInfo(base.path()).canonicalFilePath();
    touch(root + "/lesson/a.png");
    const QString tail = "/missing/file";
    const auto dotted = [&](int bytes) {
        const int rest = bytes - static_cast<int>(root.size() + tail.size());
        return root + QString("/.").repeated(rest / 2) + (rest % 2 ? "/" : "") + tail;
    };
    struct Row {
        QString path;
        bool inside;
    };
    const std::vector<Row> rows = {
        {dotted(PATH_MAX - 1), true},
        {dotted(PATH_MAX), false},
        {dotted(80000), false},
        {root + "/lesson/" + QString(PATH_MAX, 'n'), false},
    };
    for (const Row& row : rows) {
        const qsizetype bytes = QFile::encodeName(row.path).size();
        EXPECT_EQ(PathConfinement::isInside(row.path, root), row.inside) << bytes << " bytes";
        EXPECT_EQ(PathConfinement::resolved(row.path).isEmpty(), !row.inside) << bytes << " bytes";
    }
    EXPECT_EQ(QFile::encodeName(dotted(PATH_MAX - 1)).size(), PATH_MAX - 1);
    EXPECT_EQ(QFile::encodeName(dotted(PATH_MAX)).size(), PATH_MAX);
    EXPECT_EQ(PathConfinement::resolved(dotted(PATH_MAX - 1)), root + tail);
}

// The system follows at most 40 links in one lookup, and so does the judgement, counting every
// link it meets, those it follows to their missing target included: the answer is where the
// system creates a file through the path, and "" where it refuses to.
TEST(PathConfinement, FollowsAsManyLinksAsTheSystemInOneJudgement)
{
    struct Row {
        int resolving; // links in a chain to the real folder
        int dangling; // links in a chain, inside it, to a file not there yet
    };
    const std::vector<Row> rows = {{0, 40}, {0, 41}, {20, 20}, {20, 21}, {39, 1}, {40, 1}, {40, 0}, {41, 0}};
    for (const Row& row : rows) {
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QDir().mkpath(base.filePath("real")));
        QString path = base.filePath("real");
        for (int link = 1; link <= row.resolving; ++link) {
            ASSERT_TRUE(QFile::link(path, base.filePath("R" + QString::number(link))));
            path = base.filePath("R" + QString::number(link));
        }
        QString last = "new";
        for (int link = 1; link <= row.dangling; ++link) {
            ASSERT_TRUE(QFile::link(last, base.filePath("real/D" + QString::number(link))));
            last = "D" + QString::number(link);
        }
        path += "/" + last;
        const QString ours = PathConfinement::resolved(path);
        const int created = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int error = errno;
        if (created >= 0)
            ::close(created);
        const QString expected = created >= 0 ? QFileInfo(base.filePath("real/new")).canonicalFilePath() : QString();
        EXPECT_EQ(ours.toStdString(), expected.toStdString())
            << row.resolving << " + " << row.dangling << " links; the system: " << std::strerror(created >= 0 ? 0 : error);
    }
}

// A local user may plant links that each cost the system a long walk: the judgement still ends
// at once, the 41st link refused as the system refuses it.
TEST(PathConfinement, JudgesAPlantedChainOfLongLinksAtOnce)
{
    struct Row {
        int links;
        QString end;
        QString resolved; // below the folder; null: ""
    };
    const std::vector<Row> rows = {{46, "missing", QString()}, {40, "end", "end/x"}};
    for (const Row& row : rows) {
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString folder = QFileInfo(base.path()).canonicalFilePath();
        ASSERT_TRUE(QDir().mkpath(folder + "/end"));
        plantChain(folder, row.links, 600, row.end);
        ASSERT_FALSE(HasFatalFailure());
        QElapsedTimer timer;
        timer.start();
        const QString resolved = PathConfinement::resolved(folder + "/L0/x");
        EXPECT_LT(timer.elapsed(), 2000) << row.links << " links";
        EXPECT_EQ(resolved, row.resolved.isNull() ? QString() : folder + "/" + row.resolved);
        EXPECT_EQ(systemResolved(folder + "/L0").isEmpty(), row.resolved.isNull());
    }
}

// A name is read up to its first NUL, as the system reads it: what follows cannot take the
// judgement elsewhere than where the system acts.
TEST(PathConfinement, ReadsANameUpToItsFirstNul)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.base.isValid());
    const QString nul(QChar(0));
    const QString outside = tree.base.filePath("outside");
    struct Row {
        QString path;
        QString acted; // what the system acts on: the text before the NUL
    };
    const std::vector<Row> rows = {
        {outside + nul + "/../root/lesson/a.png", outside},
        {tree.root + "/out" + nul + "/../lesson/a.png", tree.root + "/out"},
        {outside + "/secret.txt" + nul + "/../../root/lesson/a.png", outside + "/secret.txt"},
        {tree.root + "/lesson" + nul + "x/a.png", tree.root + "/lesson"},
        {tree.root + "/lesson" + nul + QString(PATH_MAX, QLatin1Char('x')), tree.root + "/lesson"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.acted.toStdString());
        // The system itself: the whole text, NUL included, handed to it.
        const QByteArray native = QFile::encodeName(row.path);
        ASSERT_TRUE(native.contains('\0'));
        char* const acted = ::realpath(native.constData(), nullptr);
        ASSERT_NE(acted, nullptr);
        const QString system = QFile::decodeName(acted);
        ::free(acted);
        EXPECT_EQ(system, systemResolved(row.acted));
        EXPECT_EQ(PathConfinement::resolved(row.path).toStdString(), system.toStdString());
        EXPECT_EQ(PathConfinement::isInside(row.path, tree.root + "/lesson"),
                  PathConfinement::isInside(row.acted, tree.root + "/lesson"));
    }
    EXPECT_FALSE(PathConfinement::isInside(outside + nul + "/../root/lesson/a.png", tree.root));
}

// An answer of PATH_MAX bytes names nothing the system opens, even when the path that leads to it
// through a link is short; one byte less does.
TEST(PathConfinement, AnAnswerOfThePathLimitReachedThroughALinkIsOutside)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    // A folder whose own path leaves a few hundred bytes to PATH_MAX.
    QString deep = real;
    while (QFile::encodeName(deep).size() < PATH_MAX - 555)
        deep += "/" + QString(200, 'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QFile::link(deep, real + "/short"));
    const int left = PATH_MAX - static_cast<int>(QFile::encodeName(deep).size()) - 1; // after the slash
    // Names of at most 255 bytes, `bytes` in all.
    const auto named = [](int bytes) {
        QString tail;
        for (; bytes > 255; bytes -= 201)
            tail += QString(200, 'f') + "/";
        return tail + QString(bytes, 'n');
    };
    for (int bytes : {left - 1, left, left + 1}) {
        SCOPED_TRACE(bytes);
        const QString tail = named(bytes);
        const QString answer = deep + "/" + tail;
        const qsizetype answerBytes = QFile::encodeName(answer).size();
        ASSERT_EQ(answerBytes, PATH_MAX + (bytes - left));
        // What the system does with the answer as a name.
        QDir().mkpath(QFileInfo(answer).path());
        const int created = ::open(QFile::encodeName(answer).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int error = errno;
        if (created >= 0)
            ::close(created);
        EXPECT_EQ(created >= 0, answerBytes < PATH_MAX) << std::strerror(error);
        if (created < 0) {
            EXPECT_EQ(error, ENAMETOOLONG);
        }
        const QString resolved = PathConfinement::resolved(real + "/short/" + tail);
        EXPECT_EQ(resolved.toStdString(), answerBytes < PATH_MAX ? answer.toStdString() : std::string());
    }
}

// The links of procfs (a process's root, working folder, program and open files) lead where the
// kernel keeps the process's object, not where their text says: the answer for a path through one
// is "", outside every folder, even where the text happens to say the same.
TEST(PathConfinement, APathThroughAProcLinkIsOutside)
{
    LinkedTree tree;
    ASSERT_TRUE(tree.base.isValid());
    const QString root = QFileInfo(tree.root).canonicalFilePath();
    const int folder = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int file = ::open(QFile::encodeName(root + "/lesson/a.png").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const QString pid = QString::number(::getpid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));
    const QStringList paths = {
        "/proc/self/root" + root + "/lesson/a.png",
        "/proc/self/root" + root,
        "/proc/" + pid + "/root" + root + "/lesson/missing.png",
        "/proc/thread-self/root" + root + "/lesson/a.png",
        "/proc/self/fd/" + QString::number(folder) + "/lesson/a.png",
        "/proc/self/fd/" + QString::number(folder),
        "/proc/self/fd/" + QString::number(file),
        "/proc/self/cwd/lesson/a.png",
        "/proc/" + pid + "/cwd/lesson/new.png",
        "/proc/self/exe",
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(PathConfinement::resolved(path).toStdString(), "");
        EXPECT_FALSE(PathConfinement::isInside(path, root));
        EXPECT_FALSE(PathConfinement::isInside(path, "/"));
    }
    // The kernel does reach the folder's file through them.
    EXPECT_TRUE(QFileInfo::exists("/proc/self/root" + root + "/lesson/a.png"));
    EXPECT_TRUE(QFileInfo::exists("/proc/self/fd/" + QString::number(folder) + "/lesson/a.png"));
    QDir::setCurrent(previous);
    ::close(file);
    ::close(folder);
}

// Reproduced with a process of the same user in a mount namespace of its own, where an outside
// folder is mounted over a folder inside the root: through that process's root the kernel opens
// the outside file, while the link's text ("/") would make the path one inside the root.
TEST(PathConfinement, AFolderMountedInAnotherNamespaceIsNotJudgedThroughThatProcessesRoot)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    const QString root = real + "/root";
    writeTextFile(root + "/sub/page.html", "inside");
    writeTextFile(real + "/outside/page.html", "outside");
    ASSERT_FALSE(HasFatalFailure());
    RunningChild other("unshare", {"--user", "--map-root-user", "--mount", "sh", "-c",
                                   "mount --bind \"$0\" \"$1\" && echo ready && exec sleep 60",
                                   real + "/outside", root + "/sub"},
                       QProcessEnvironment::systemEnvironment());
    if (!other.line("ready", 10000))
        GTEST_SKIP() << "no mount namespace can be made here";
    const QString path = "/proc/" + QString::number(other.pid()) + "/root" + root + "/sub/page.html";
    if (readTextFile(path) != "outside")
        GTEST_SKIP() << "the other namespace's root cannot be reached here";
    EXPECT_EQ(PathConfinement::resolved(path).toStdString(), "");
    EXPECT_FALSE(PathConfinement::isInside(path, root));
    EXPECT_EQ(readTextFile(root + "/sub/page.html"), "inside");
}

// Only a regular file on an ordinary file system opens, at once; anything else digests to "".
TEST(OrdinaryFile, OpensOnlyRegularFilesOnOrdinaryFileSystems)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString pipe = base.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    touch(base.filePath("file.txt"));
    struct Row {
        QString path;
        bool opens;
    };
    const std::vector<Row> rows = {
        {base.filePath("file.txt"), true},   {pipe, false},          {base.path(), false},
        {base.filePath("missing"), false},   {"/dev/zero", false},   {"/dev/null", false},
        {"/proc/self/pagemap", false},       {"/proc/self/status", false},
        {"/sys/kernel/mm/transparent_hugepage/enabled", false},
    };
    for (const Row& row : rows) {
        if (!row.opens && !QFileInfo::exists(row.path) && row.path != base.filePath("missing"))
            continue; // a kernel file this machine does not have
        int64_t size = -1;
        std::string reason;
        const int descriptor = openOrdinaryFile(QFile::encodeName(row.path).toStdString(), size, reason);
        EXPECT_EQ(descriptor >= 0, row.opens) << row.path.toStdString() << ": " << reason;
        if (descriptor >= 0) {
            EXPECT_EQ(size, 1);
            ::close(descriptor);
        } else {
            EXPECT_FALSE(reason.empty());
        }
        EXPECT_EQ(fileMd5(row.path).empty(), !row.opens) << row.path.toStdString();
    }
}
