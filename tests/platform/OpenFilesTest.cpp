#include "platform/OpenFiles.h"

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class OpenFilesTest : public TempFolderTest {
public:
    // For the table's steps.
    using TempFolderTest::path;
    using TempFolderTest::write;

protected:
    // The folder as the kernel names it: the temporary folder may lie behind a link.
    std::string real(const QString& name) const
    {
        return QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath() + "/" + name).toStdString();
    }
};

} // namespace

// What happens to a file after it was opened decides where its descriptor says it is.
TEST_F(OpenFilesTest, AnOpenFileIsWhereItsNameLeadsToItNowOrNowhere)
{
    struct Row {
        const char* name;
        const char* opened;                                  // path in the folder, opened
        std::function<void(OpenFilesTest&)> then;            // done after opening
        QString expected;                                    // path in the folder; "" for none
    };
    const std::vector<Row> rows = {
        {"untouched", "a/file", [](OpenFilesTest&) {}, "a/file"},
        {"opened through a folder link", "link/file", [](OpenFilesTest&) {}, "a/file"},
        {"renamed", "a/file",
         [](OpenFilesTest& t) { ASSERT_EQ(::rename(t.path("a/file").c_str(), t.path("a/moved").c_str()), 0); },
         "a/moved"},
        {"folder swapped for a link", "a/file",
         [](OpenFilesTest& t) {
             ASSERT_EQ(::rename(t.path("a").c_str(), t.path("b").c_str()), 0);
             ASSERT_EQ(::symlink(t.path("b").c_str(), t.path("a").c_str()), 0);
         },
         "b/file"},
        {"deleted", "a/file", [](OpenFilesTest& t) { ASSERT_EQ(::unlink(t.path("a/file").c_str()), 0); }, ""},
        {"deleted, a file named as the kernel then names it", "a/file",
         [](OpenFilesTest& t) {
             ASSERT_EQ(::unlink(t.path("a/file").c_str()), 0);
             t.write("a/file (deleted)", "other");
         },
         ""},
        {"replaced by another file", "a/file",
         [](OpenFilesTest& t) {
             t.write("a/other", "other");
             ASSERT_EQ(::rename(t.path("a/other").c_str(), t.path("a/file").c_str()), 0);
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(dir.path()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("a")));
        write("a/file", "content");
        ASSERT_EQ(::symlink(path("a").c_str(), path("link").c_str()), 0);
        const int descriptor = ::open(path(row.opened).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        row.then(*this);
        EXPECT_EQ(platform::openFilePath(descriptor), row.expected.isEmpty() ? std::string() : real(row.expected));
        ::close(descriptor);
        EXPECT_EQ(platform::openFilePath(descriptor), "") << "a closed descriptor";
    }
}

// A folder opens only as itself: a link in its place, even to a folder, opens nothing.
TEST_F(OpenFilesTest, AFolderOpensOnlyWhenItIsThereItself)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b")));
    write("a/file", "content");
    ASSERT_EQ(::symlink(path("a").c_str(), path("link").c_str()), 0);
    const struct {
        const char* opened;
        const char* expected; // "" when it does not open
    } rows[] = {
        {"a", "a"}, {"link/b", "a/b"}, {"link", ""}, {"a/file", ""}, {"missing", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opened);
        const int folder = platform::openFolder(path(row.opened));
        if (*row.expected == '\0') {
            EXPECT_EQ(folder, -1);
            continue;
        }
        ASSERT_GE(folder, 0);
        EXPECT_EQ(platform::openFilePath(folder), real(row.expected));
        ::close(folder);
    }
}

// A folder held open is the caller's alone: a program started meanwhile, from any thread, does
// not keep it.
TEST_F(OpenFilesTest, AProgramStartedWhileAFolderIsOpenDoesNotHoldIt)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b")));
    const int folder = platform::openFolder(path("a"));
    ASSERT_GE(folder, 0);
    const int inner = platform::openFolderAt(folder, "b");
    ASSERT_GE(inner, 0);
    for (const int descriptor : {folder, inner}) {
        SCOPED_TRACE(descriptor);
        const std::string held = platform::openFilePath(descriptor);
        ASSERT_FALSE(held.empty());
        // What the child's descriptor of that number is, if it has one.
        const ChildResult child =
            runChild("readlink", {QStringLiteral("/proc/self/fd/%1").arg(descriptor)}, 10000);
        ASSERT_TRUE(child.finished);
        EXPECT_NE(child.standardOutput.trimmed().toStdString(), held);
    }
    ::close(inner);
    ::close(folder);
}
