/*
 * Tests AtomicFile::replace in a real temporary folder supplied by TempFolderTest. The content
 * changes while the file mode survives, and a symbolic link stays a link while its target gets the
 * new bytes. Leftover temporaries of ended writers are swept, while those of a live writer stay. A
 * failing replace leaves the folder as it was. Each test ends by comparing names() with the
 * expected entries, so a stray temporary would fail it.
 */
#include "common/AtomicFile.h"

#include "support/TempFolder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using AtomicFileTest = TempFolderTest;

// Returns a marker text when the file cannot be opened, so a missing file fails the comparison
// with a readable value instead of matching an empty expectation.
std::string contentOf(const std::string& path)
{
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<unreadable>");
}

TEST_F(AtomicFileTest, ReplacesTheContentKeepingThePermissions)
{
    // The old content is longer than "new", so a write that overwrote in place without truncating
    // would leave a tail and fail the content check.
    const std::string target = write("a.ini", "old content that is longer");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    std::string error;
    ASSERT_TRUE(AtomicFile::replace(target, "new", &error)) << error;

    EXPECT_EQ(contentOf(target), "new");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Masking with 07777 keeps only the permission bits, so a regular file's mode of 0100640
    // compares as 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), QStringList{"a.ini"});
}

TEST_F(AtomicFileTest, ALinkStaysAndItsTargetIsReplaced)
{
    const std::string target = write("target.ini", "old");
    ASSERT_EQ(::symlink(target.c_str(), path("link.ini").c_str()), 0);

    ASSERT_TRUE(AtomicFile::replace(path("link.ini"), "new", nullptr));

    EXPECT_TRUE(QFileInfo(dir.filePath("link.ini")).isSymLink());
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(names(), (QStringList{"link.ini", "target.ini"}));
}

// A killed writer's temporary goes at the next write; a running writer's stays.
TEST_F(AtomicFileTest, RemovesTemporariesOfEndedWritersOnly)
{
    // The child exits at once and is reaped before its pid is used, so the pid names a writer that
    // is no longer running.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    // The temporary names follow "<target>.<pid>-<number>.tmp": the pid says which writer made it,
    // and the number tells two temporaries of one writer apart.
    const QString endedWriter = QString("a.ini.%1-3.tmp").arg(ended);
    // The test process's own pid marks a writer that is still running, so its temporary must
    // survive the sweep.
    const QString liveWriter = QString("a.ini.%1-99.tmp").arg(::getpid());
    write(endedWriter, "half");
    write(liveWriter, "in progress");
    const std::string target = write("a.ini", "old");

    ASSERT_TRUE(AtomicFile::replace(target, "new", nullptr));

    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(names(), (QStringList{"a.ini", liveWriter}));
}

TEST_F(AtomicFileTest, AFailedReplaceLeavesTheOldFileAndNoTemporary)
{
    QDir(dir.path()).mkdir("taken");
    const QStringList before = names();

    std::string error;
    // A folder at the target path cannot be replaced, and the error text must name that path.
    EXPECT_FALSE(AtomicFile::replace(path("taken"), "new", &error));
    EXPECT_NE(error.find("cannot replace " + path("taken")), std::string::npos) << error;
    // A missing parent folder fails too, and the error text must carry the system's own message.
    EXPECT_FALSE(AtomicFile::replace(path("absent/a.ini"), "new", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(names(), before);
}

} // namespace
