/*
 * Checks LogZip::zipFiles against real files in a per-test temporary folder. Each test writes its
 * inputs with the fixture's write(), calls zipFiles, then reopens the result with libzip through
 * readArchive and compares entry names and bytes. Successful calls answer 0, skip inputs that do
 * not exist, and name each entry by its input's full path. A parameterised suite points the
 * archive at places that cannot hold a file. It expects -1, a printed message, and the folder's
 * listing unchanged.
 */
#include "common/LogZip.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entry names and contents in archive order, read back with libzip; null when it does not open.
std::unique_ptr<Entries> readArchive(const QString& path)
{
    int error = 0;
    // ZIP_CHECKCONS makes a damaged or non-zip file fail to open, so a null result separates a
    // real archive from leftover bytes at the path.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return nullptr;
    auto entries = std::make_unique<Entries>();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
        // The buffer is sized from the stat before reading. A shorter read, or -1 when the entry
        // cannot be opened, fails the check below and reports the entry's name.
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        const zip_int64_t read = file ? zip_fread(file, content.data(), content.size()) : -1;
        if (file)
            zip_fclose(file);
        EXPECT_EQ(read, static_cast<zip_int64_t>(stat.size)) << stat.name;
        // Names are asked for as UTF-8, so a non-ASCII input path like the Chinese one compares
        // byte for byte with the string write() returned.
        entries->emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_UTF_8), content);
    }
    zip_close(archive);
    return entries;
}

using LogZipTest = TempFolderTest;

// Key "b" names a missing file and is dropped. The rest appear in key order a, c, d rather than by
// path, and the empty file still yields an empty entry.
TEST_F(LogZipTest, PacksExistingFilesUnderTheirOwnPathsInKeyOrder)
{
    // Built with an explicit length because the bytes begin with a NUL, which the plain string
    // constructor would stop at.
    const std::string binary("\x00\x01\xff\r\n\x7f", 6);
    const std::string chinese = write("日志 2024.log", "第一行\n");
    const std::string data = write("data.bin", binary);
    const std::string empty = write("empty", "");
    const std::map<std::string, std::string> files{
        {"a", chinese}, {"b", path("missing.log")}, {"c", data}, {"d", empty}};

    EXPECT_EQ(LogZip::zipFiles(dir.filePath("out.zip"), files), 0);
    const auto entries = readArchive(dir.filePath("out.zip"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (Entries{{chinese, "第一行\n"}, {data, binary}, {empty, ""}}));
}

TEST_F(LogZipTest, ReplacesAnExistingFileAtThePath)
{
    // A plain-text file already sits at the archive path. It must be replaced, not appended to or
    // refused, which readArchive proves by opening it consistently.
    const QString archive = QString::fromStdString(write("out.zip", "not a zip archive"));
    const std::string one = write("one.txt", "1");
    EXPECT_EQ(LogZip::zipFiles(archive, {{"k", one}}), 0);
    ASSERT_TRUE(readArchive(archive));
    EXPECT_EQ(*readArchive(archive), (Entries{{one, "1"}}));
    // Only the input and the archive remain, so no working file is left beside the result.
    EXPECT_EQ(names(), (QStringList{"one.txt", "out.zip"}));
}

TEST_F(LogZipTest, NoExistingFileGivesAnArchiveWithoutEntries)
{
    EXPECT_EQ(LogZip::zipFiles(dir.filePath("out.zip"), {{"k", path("missing.log")}}), 0);
    const auto entries = readArchive(dir.filePath("out.zip"));
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

struct FailureCase {
    const char* name;
    const char* archive; // inside the test folder
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LogZipFailureTest : public LogZipTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LogZipFailureTest, LogsAndAnswersMinusOneLeavingNoArchive)
{
    // "blocker" is a file, so blocker/out.zip has a file where its parent folder should be.
    // taken.zip is made a folder so PathIsAFolder finds the path occupied.
    write("blocker", "a file where a folder is expected");
    QDir(dir.path()).mkdir("taken.zip");
    const std::string input = write("input.txt", "content");
    const QStringList before = names();

    ::testing::internal::CaptureStdout();
    const int32_t result = LogZip::zipFiles(dir.filePath(GetParam().archive), {{"k", input}});
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, -1);
    // The message must carry the fixed prefix followed by the archive's full path as the fixture
    // spells it.
    EXPECT_NE(printed.find("压缩文件 " + path(GetParam().archive)), std::string::npos) << printed;
    EXPECT_EQ(names(), before);
    // The occupying folder must not receive anything either, not even a partial archive.
    EXPECT_TRUE(QDir(dir.filePath("taken.zip")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Archives, LogZipFailureTest,
                         ::testing::Values(FailureCase{"MissingFolder", "absent/out.zip"},
                                           FailureCase{"FolderIsAFile", "blocker/out.zip"},
                                           FailureCase{"PathIsAFolder", "taken.zip"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
