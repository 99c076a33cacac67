/*
 * Exercises FileUtil's folder helpers on a real tree that each test builds in a QTemporaryDir. The
 * tree is a root folder with visible and hidden entries, non-ASCII names, and symbolic links into
 * a sibling "outside" folder. The tests pin down that listing and sizing skip hidden entries and
 * links to folders, and that deletion never follows a link out of the tree; outsideIntact checks
 * the sibling after each such test. Empty or relative folders are refused without touching
 * anything. The last tests cover how removeFileIfExists answers for nothing, a file, a dangling
 * link, a folder, or a path below a file.
 */
#include "common/FileUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <climits>
#include <map>
#include <ostream>
#include <string>

namespace {

// A tree with sub-folders, Chinese names, hidden entries and links that lead out of it:
//   root/a.log b.LOG c.txt noext .hidden.log .hiddendir/e.log
//   root/sub/d.log sub/深层/日志.log
//   root/toOutside -> outside/   root/toOutsideFile -> outside/kept.log
class FileUtilTest : public ::testing::Test {
protected:
    // root and outside are siblings under base, so a link from root to outside leads out of the
    // tree being listed or deleted.
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QDir(base.path()).mkpath("root") && QDir(base.path()).mkpath("outside"));
        root = base.filePath("root");
        outside = base.filePath("outside");
    }

    // Creates the parent folders first and returns the absolute path. EXPECT is used instead of
    // ASSERT because gtest's ASSERT only works in functions returning void.
    QString make(const QString& relative, const QByteArray& content = "x") const
    {
        const QString path = root + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(content);
        return path;
    }

    // Without the hidden entries, root can be removed completely, which
    // RemoveDirDeletesTheTreeButNotWhatLinksLeadTo needs.
    void makeTree(bool withHidden = true)
    {
        for (const char* name : {"a.log", "b.LOG", "c.txt", "noext", "sub/d.log", "sub/深层/日志.log"})
            make(QString::fromUtf8(name));
        if (withHidden) {
            make(".hidden.log");
            make(".hiddendir/e.log");
        }
        QFile kept(outside + "/kept.log");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("outside");
        kept.close();
        // One link leads to a folder and the other to a file, because the helpers treat the two
        // kinds differently.
        ASSERT_TRUE(QFile::link(outside, root + "/toOutside"));
        ASSERT_TRUE(QFile::link(outside + "/kept.log", root + "/toOutsideFile"));
    }

    // Every entry under the folder, hidden ones and links included, relative to it.
    static QStringList everything(const QString& folder)
    {
        // Children are listed right after their parent, sorted by name, for example ".hiddendir"
        // then ".hiddendir/e.log". A link to a folder is not entered, so it shows as one name.
        QStringList found;
        const QDir dir(folder);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            found << entry.fileName();
            if (entry.isDir() && !entry.isSymLink())
                for (const QString& inner : everything(entry.absoluteFilePath()))
                    found << entry.fileName() + "/" + inner;
        }
        return found;
    }

    // True only when kept.log still holds its text and is the only entry, so both deletion through
    // a link and writes into the folder are caught.
    bool outsideIntact() const
    {
        QFile kept(outside + "/kept.log");
        return kept.open(QIODevice::ReadOnly) && kept.readAll() == "outside" &&
               everything(outside) == QStringList{"kept.log"};
    }

    QTemporaryDir base;
    QString root;
    QString outside;
};

struct SuffixCase {
    const char* name;
    QStringList suffixes;
    QStringList expected; // relative to the root, in listing order
};

// gtest calls this to print a parameter, so failures show the case's name instead of raw bytes.
void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }

class FileUtilSuffixTest : public FileUtilTest, public ::testing::WithParamInterface<SuffixCase> {};

// The list starts with "kept" to prove that the function appends after the existing entries
// instead of clearing the list first.
TEST_P(FileUtilSuffixTest, ListsVisibleFilesWithTheSuffixAfterWhatTheListHeld)
{
    makeTree();
    QStringList files{"kept"};
    FileUtil::listFilesBySuffix(root, files, GetParam().suffixes);
    QStringList expected{"kept"};
    for (const QString& relative : GetParam().expected)
        expected << root + "/" + relative;
    EXPECT_EQ(files, expected);
}

// An empty suffix list matches every visible file, including the link to a file but not the link
// to a folder or hidden files. Matching is case-sensitive, so "log" finds a.log but not b.LOG.
// Top-level files come before the contents of sub.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, FileUtilSuffixTest,
    ::testing::Values(
        SuffixCase{"Any", {}, {"a.log", "b.LOG", "c.txt", "noext", "toOutsideFile", "sub/d.log", "sub/深层/日志.log"}},
        SuffixCase{"LowerCase", {"log"}, {"a.log", "sub/d.log", "sub/深层/日志.log"}},
        SuffixCase{"UpperCase", {"LOG"}, {"b.LOG"}},
        SuffixCase{"Several", {"txt", "LOG"}, {"b.LOG", "c.txt"}},
        SuffixCase{"None", {"zip"}, {}}),
    [](const ::testing::TestParamInfo<SuffixCase>& info) { return std::string(info.param.name); });

// Both files are named same.txt, and the one at the top of the tree wins. Keys are bare names and
// values are full paths in the local file name encoding.
TEST_F(FileUtilTest, MapFileNamesKeepsTheFirstFileFoundForASharedName)
{
    const QString top = make("same.txt");
    make("sub/same.txt");
    const QString chinese = make("sub/日志.txt");
    const std::map<std::string, std::string> expected{
        {"same.txt", QFile::encodeName(top).toStdString()},
        {"日志.txt", QFile::encodeName(chinese).toStdString()}};
    EXPECT_EQ(FileUtil::mapFileNames(root), expected);
}

TEST_F(FileUtilTest, RemoveDirDeletesTheTreeButNotWhatLinksLeadTo)
{
    makeTree(false);
    // A second link to outside deeper in the tree checks that removal does not follow a link at
    // any depth.
    ASSERT_TRUE(QFile::link(outside, root + "/sub/toOutside"));

    EXPECT_TRUE(FileUtil::removeDir(root));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(outsideIntact());
}

TEST_F(FileUtilTest, RemoveDirKeepsAFolderThatStillHoldsHiddenEntries)
{
    makeTree();
    // Hidden entries are not deleted, so root cannot be removed and the call answers false.
    EXPECT_FALSE(FileUtil::removeDir(root));
    EXPECT_EQ(everything(root), (QStringList{".hidden.log", ".hiddendir", ".hiddendir/e.log"}));
    EXPECT_TRUE(outsideIntact());
}

TEST_F(FileUtilTest, RemoveDirOfALinkRemovesOnlyTheLink)
{
    makeTree();
    const QString link = base.filePath("linkToOutside");
    ASSERT_TRUE(QFile::link(outside, link));
    // Removing a link takes away only the link, while the folder it pointed to stays whole.
    EXPECT_TRUE(FileUtil::removeDir(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(outsideIntact());
}

TEST_F(FileUtilTest, RemoveDirOfNothingAnswersTrue)
{
    // A path where nothing exists counts as already removed.
    EXPECT_TRUE(FileUtil::removeDir(base.filePath("never-made")));
}

TEST_F(FileUtilTest, ClearDirContentsKeepsTheFolderAndItsHiddenEntries)
{
    makeTree();
    // Visible contents go, while the folder itself and its hidden entries remain. A folder that
    // does not exist answers true.
    EXPECT_TRUE(FileUtil::clearDirContents(root));
    EXPECT_EQ(everything(root), (QStringList{".hidden.log", ".hiddendir", ".hiddendir/e.log"}));
    EXPECT_TRUE(outsideIntact());
    EXPECT_TRUE(FileUtil::clearDirContents(base.filePath("never-made")));
}

TEST_F(FileUtilTest, DeleteFilesDeletesEveryFileAndKeepsTheFolders)
{
    makeTree();
    make("same.txt");
    make("sub/same.txt");
    // Afterwards only hidden entries, the folders sub and sub/深层, and the link to a folder remain.
    // The link to a file is deleted like any visible file, but the file it points to is not.
    FileUtil::deleteFiles(root);
    EXPECT_EQ(everything(root), (QStringList{".hidden.log", ".hiddendir", ".hiddendir/e.log", "sub", "sub/深层",
                                             "toOutside"}));
    EXPECT_TRUE(outsideIntact());
}

TEST_F(FileUtilTest, EmptyOrRelativeFoldersAreRefused)
{
    makeTree();
    const QStringList before = everything(root);
    const QString previous = QDir::currentPath();
    // With the current folder at base, "root" would resolve to the real tree. The unchanged tree
    // at the end proves each call refused it.
    ASSERT_TRUE(QDir::setCurrent(base.path()));
    // Each form is empty or relative; the last one reaches root through "..".
    for (const QString& folder : {QString(), QString("root"), QString("./root/sub"), QString("root/../root")}) {
        SCOPED_TRACE(folder.toStdString());
        QStringList files;
        FileUtil::listFilesBySuffix(folder, files);
        EXPECT_TRUE(files.isEmpty());
        EXPECT_TRUE(FileUtil::mapFileNames(folder).empty());
        EXPECT_EQ(FileUtil::dirSize(folder), 0);
        FileUtil::deleteFiles(folder);
        EXPECT_FALSE(FileUtil::clearDirContents(folder));
        EXPECT_FALSE(FileUtil::removeDir(folder));
    }
    // Restores the current folder so later tests resolve paths as before.
    QDir::setCurrent(previous);
    EXPECT_EQ(everything(root), before);
}

TEST_F(FileUtilTest, RemoveFileIfExistsAnswersForWhatIsAtThePath)
{
    const QString file = make("file.txt");
    const QString dangling = root + "/dangling";
    ASSERT_TRUE(QFile::link(root + "/gone", dangling));
    make("folder/inner.txt");

    // Nothing at the path and an empty path both answer true. A file and a dangling link are
    // removed. A folder answers false and stays, which the final listing confirms.
    EXPECT_TRUE(FileUtil::removeFileIfExists(root + "/nothing"));
    EXPECT_TRUE(FileUtil::removeFileIfExists(QString()));
    EXPECT_TRUE(FileUtil::removeFileIfExists(file));
    EXPECT_TRUE(FileUtil::removeFileIfExists(dangling));
    EXPECT_FALSE(FileUtil::removeFileIfExists(root + "/folder"));
    EXPECT_EQ(everything(root), (QStringList{"folder", "folder/inner.txt"}));
}

// Below a file, or below a link to one, nothing can be: that is "nothing there", not a failure.
TEST_F(FileUtilTest, RemoveFileIfExistsBelowAFileFindsNothingThere)
{
    const QString file = make("file.txt");
    ASSERT_TRUE(QFile::link(file, root + "/file-link"));
    // The paths run below a file, below a link to a file, and end in a slash after a file. Output
    // is captured so the test can also require that no message is printed.
    for (const QString& path : {file + "/x", file + "/x/y", root + "/file-link/x", file + "/"}) {
        SCOPED_TRACE(path.toStdString());
        ::testing::internal::CaptureStdout();
        const bool answer = FileUtil::removeFileIfExists(path);
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(answer);
        EXPECT_EQ(output, "");
    }
    EXPECT_EQ(everything(root), (QStringList{"file-link", "file.txt"}));
}

TEST_F(FileUtilTest, DirSizeAddsVisibleFilesOfTheTree)
{
    make("three", "123");
    make("sub/five", "12345");
    make("sub/深层/seven", "1234567");
    make(".hidden", "not counted");
    make(".hiddendir/file", "not counted");
    QFile big(outside + "/big");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.write("0123456789") == 10);
    big.close();
    ASSERT_TRUE(QFile::link(outside, root + "/toOutside"));
    ASSERT_TRUE(QFile::link(outside + "/big", root + "/toBig"));
    // 3 + 5 + 7 = 15. Hidden files are not counted, and neither are the link to outside or the
    // link to the 10-byte file.
    EXPECT_EQ(FileUtil::dirSize(root), 15);
    EXPECT_EQ(FileUtil::dirSize(base.filePath("never-made")), 0);
}

TEST_F(FileUtilTest, DirSizeBeyondTheIntRangeAnswersIntMax)
{
    // Sparse files: a size of several GiB without the disk space.
    for (const QString& name : {QString("sub/a"), QString("sub/b")}) {
        QFile file(make(name));
        // Each sparse file alone already exceeds INT_MAX, so the total does too and must be
        // clamped to INT_MAX.
        ASSERT_TRUE(file.resize(qint64(INT_MAX) + 1));
    }
    EXPECT_EQ(FileUtil::dirSize(root), INT_MAX);
}

} // namespace
