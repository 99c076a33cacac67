/*
 * Checks ZipUtil::packFiles, which writes a zip archive from a map of entry names to input file
 * paths, by reading each result back with libzip. readArchive returns an archive's entries in
 * stored order, and each test compares that list to the expected one. The tests cover which inputs
 * get packed, replacing an existing file, and refusing an empty map. They also check the failure
 * text for each case where the archive cannot be written, and that nothing is created or changed
 * when packing fails.
 */
#include "common/ZipUtil.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entry names and contents in archive order, read back with libzip; empty when it does not open.
Entries readArchive(const std::string& path)
{
    Entries entries;
    int error = 0;
    // ZIP_CHECKCONS adds libzip's consistency checks, so a damaged archive fails to open and the
    // empty list makes the caller's comparison fail.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
        // The buffer is sized from the entry's stated size. The check below catches both a failed
        // open (read stays -1) and a short read.
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        const zip_int64_t read = file ? zip_fread(file, content.data(), content.size()) : -1;
        if (file)
            zip_fclose(file);
        EXPECT_EQ(read, static_cast<zip_int64_t>(stat.size)) << stat.name;
        entries.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_UTF_8), content);
    }
    zip_close(archive);
    return entries;
}

using ZipUtilTest = TempFolderTest;

TEST_F(ZipUtilTest, PacksReadableFilesUnderTheirEntryNamesInKeyOrder)
{
    // The explicit length of 6 keeps the leading NUL. NUL, 0xff and CR LF must come back byte for
    // byte, so any text conversion would show.
    const std::string binary("\x00\x01\xff\r\n\x7f", 6);
    // std::map sorts keys bytewise: "a-folder", "b.txt", "empty.txt", "missing.txt", then the
    // UTF-8 key, whose lead bytes sort above ASCII. Only the folder and the path that does not
    // exist are left out, which gives the three expected entries in that order.
    const std::map<std::string, std::string> files{
        {"b.txt", write("plain.txt", "plain text\n")},
        {"日志/数据.bin", write("数据.bin", binary)},
        {"empty.txt", write("empty", "")},
        {"missing.txt", path("nothing-here")},
        {"a-folder", QFile::encodeName(dir.path()).toStdString()},
    };
    const std::string archive = path("out.zip");
    // A success must leave this sentinel unwritten.
    const char* failure = "untouched";

    ::testing::internal::CaptureStdout();
    const int32_t result = ZipUtil::packFiles(archive, files, &failure);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_STREQ(failure, "untouched");
    EXPECT_EQ(readArchive(archive),
              (Entries{{"b.txt", "plain text\n"}, {"empty.txt", ""}, {"日志/数据.bin", binary}}));
    // packFiles prints one "key: <entry> value: <input path>" line per entry. Here that is checked
    // for the non-ASCII name.
    EXPECT_NE(printed.find("key: 日志/数据.bin value: " + path("数据.bin") + "\n"), std::string::npos) << printed;
}

TEST_F(ZipUtilTest, ReplacesAnExistingFileAtThePath)
{
    // A plain text file sits at the archive path, so the first call must replace it rather than
    // open it as an archive.
    const std::string archive = write("out.zip", "not a zip archive");
    EXPECT_EQ(ZipUtil::packFiles(archive, {{"one", write("one.txt", "1")}}, nullptr), 0);
    EXPECT_EQ(readArchive(archive), (Entries{{"one", "1"}}));
    // The second archive holds only "two": an existing archive is replaced, not added to.
    EXPECT_EQ(ZipUtil::packFiles(archive, {{"two", write("two.txt", "2")}}, nullptr), 0);
    EXPECT_EQ(readArchive(archive), (Entries{{"two", "2"}}));
}

TEST_F(ZipUtilTest, EmptyMapIsRefusedWithNoFilesAndCreatesNothing)
{
    const char* failure = nullptr;
    // The empty map is refused both with and without a failure pointer. The empty folder
    // afterwards shows no archive was started.
    EXPECT_EQ(ZipUtil::packFiles(path("out.zip"), {}, &failure), -1);
    EXPECT_STREQ(failure, "无文件");
    EXPECT_EQ(ZipUtil::packFiles(path("out.zip"), {}, nullptr), -1);
    EXPECT_TRUE(names().isEmpty());
}

struct FailureCase {
    const char* name;
    const char* archive;   // inside the test folder
    bool readableInput;
    const char* failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ZipUtilFailureTest : public ZipUtilTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ZipUtilFailureTest, ReportsMinusOneWithATextAndLeavesNoArchive)
{
    const FailureCase& c = GetParam();
    // A file named "blocker" and a folder named "taken.zip" give two paths that cannot receive an
    // archive.
    write("blocker", "a file where a folder is expected");
    QDir(dir.path()).mkdir("taken.zip");
    const std::string input = c.readableInput ? write("input.txt", "content") : path("input.txt");
    // The listing taken before the call must match the one after, so a failed call leaves no
    // partial archive behind.
    const QStringList before = names();

    const char* failure = nullptr;
    EXPECT_EQ(ZipUtil::packFiles(path(c.archive), {{"entry", input}}, &failure), -1);
    EXPECT_STREQ(failure, c.failure);
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(QDir(dir.filePath("taken.zip")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipUtilFailureTest,
    ::testing::Values(FailureCase{"MissingFolder", "absent/out.zip", true, "无法写入压缩文件"},
                      FailureCase{"FolderIsAFile", "blocker/out.zip", true, "无法写入压缩文件"},
                      FailureCase{"PathIsAFolder", "taken.zip", true, "无法写入压缩文件"},
                      FailureCase{"NothingReadable", "out.zip", false, "没有可读取的文件"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ZipUtilTest, FailureKeepsTheArchiveThatWasThere)
{
    const std::string archive = path("out.zip");
    ASSERT_EQ(ZipUtil::packFiles(archive, {{"old", write("old.txt", "old")}}, nullptr), 0);
    // The only input does not exist, so the call fails. The archive from the first call must still
    // read back whole.
    EXPECT_EQ(ZipUtil::packFiles(archive, {{"new", path("missing.txt")}}, nullptr), -1);
    EXPECT_EQ(readArchive(archive), (Entries{{"old", "old"}}));
}

} // namespace
