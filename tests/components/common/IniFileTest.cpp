/*
 * Tests IniFile against files in a QTemporaryDir. Lookups give the same answer whether or not the
 * second constructor argument is false, and such an object neither creates nor writes its file. An
 * edit is written back when the object is destroyed, by replacing the file, so no temporary stays
 * and a hard link keeps the old text; an unchanged value causes no write at all. Sections, keys or
 * values with line breaks are refused with a message. An unreadable path is reported and never
 * written.
 */
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ostream>
#include <string>
#include <unistd.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // The file name encoding is used because IniFile takes a std::string path, which matters for
    // the UTF-8 file name test.
    std::string pathOf(const QString& name) const { return QFile::encodeName(dir.filePath(name)).toStdString(); }

    // Writes the bytes unchanged, so rows with \r\n or no final newline reach IniFile exactly as
    // given.
    std::string write(const std::string& content, const QString& name = "settings.ini") const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        return pathOf(name);
    }

    std::string read(const QString& name = "settings.ini") const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    QTemporaryDir dir;
};

struct LookupRow {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
};

void PrintTo(const LookupRow& row, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(row.content)) << " [" << row.section << "] " << row.key;
}

class IniFileLookupTest : public IniFileTest, public ::testing::WithParamInterface<LookupRow> {};

TEST_P(IniFileLookupTest, FindsValueTheSameWayWhetherLoadedOrNot)
{
    const LookupRow& row = GetParam();
    const std::string path = write(row.content);
    // "<default>" tells "not found" apart from an empty value.
    EXPECT_EQ(IniFile(path).getValue(row.section, row.key, "<default>"), row.expected);
    EXPECT_EQ(IniFile(path, false).getValue(row.section, row.key, "<default>"), row.expected);
    // A lookup alone must leave the file byte for byte as written.
    EXPECT_EQ(read(), row.content);
}

// Spaces around keys and values are trimmed, and a trailing '#' note is dropped, but tabs inside a
// value stay. A commented-out "# Key=1" line is still found. Keys match whole and
// case-sensitively. Keys before any header belong to no section, and of duplicate keys the first
// wins. Text after ']' and spaces inside it are ignored, but a space before '[' or a header with
// no ']' does not count as a header. A repeated section is searched as well.
INSTANTIATE_TEST_SUITE_P(
    IniFileRows, IniFileLookupTest,
    ::testing::Values(
        LookupRow{"[Config]\n  DeviceId = ABC   # made on first run\n", "Config", "DeviceId", "ABC"},
        LookupRow{"[Config]\n# EnableDevtools=1\n", "Config", "EnableDevtools", "1"},
        LookupRow{"[Config]\nDeviceId=5\n", "Config", "Id", "<default>"},
        LookupRow{"[Config]\nkey=1\n", "Config", "Key", "<default>"},
        LookupRow{"[Other]\nKey=1\n", "Config", "Key", "<default>"},
        LookupRow{"Key=1\n[Config]\n", "Config", "Key", "<default>"},
        LookupRow{"[Config]\nKey=\tv\t\n", "Config", "Key", "\tv\t"},
        LookupRow{"[Config]\nKey=\n", "Config", "Key", ""},
        LookupRow{"[Config]\r\nKey=v\r\n", "Config", "Key", "v"},
        LookupRow{"[Config]\nKey=v", "Config", "Key", "v"},
        LookupRow{"[Config]\nKey=1\nKey=2\n", "Config", "Key", "1"},
        LookupRow{"[ Config ] trailing\nKey=v\n", "Config", "Key", "v"},
        LookupRow{" [Config]\nKey=v\n", "Config", "Key", "<default>"},
        LookupRow{"[Config]\n[broken\nKey=v\n", "Config", "Key", "<default>"},
        LookupRow{"[Config]\nx=1\n[B]\nKey=b\n[Config]\nKey=v\n", "Config", "Key", "v"}));

struct EditRow {
    const char* content;
    const char* section;
    const char* key;
    const char* value;
    const char* expected;
};

void PrintTo(const EditRow& row, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(row.content)) << " [" << row.section << "] " << row.key << "="
        << ::testing::PrintToString(std::string(row.value));
}

class IniFileEditTest : public IniFileTest, public ::testing::WithParamInterface<EditRow> {};

// The edit is made inside a block, so the file is written when ini is destroyed at the closing
// brace, before read() checks it.
TEST_P(IniFileEditTest, WritesEditBackOnDestruction)
{
    const EditRow& row = GetParam();
    const std::string path = write(row.content);
    {
        IniFile ini(path);
        EXPECT_TRUE(ini.setValue(row.section, row.key, row.value));
        EXPECT_EQ(ini.getValue(row.section, row.key, "<default>"), row.value);
    }
    EXPECT_EQ(read(), row.expected);
}

// An empty file gets a blank line, then the section. A new section is added after a blank line. An
// edit keeps the key text and note but drops spaces around the value, and a commented key is
// edited in place. A new key goes after the section's last non-blank line, or at the end of the
// file. In a repeated section, the first block gets the key right after its header. \r\n files
// come back with \n line endings, an unterminated line gets a newline, and an untouched \r\r\n
// line stays.
INSTANTIATE_TEST_SUITE_P(
    IniFileRows, IniFileEditTest,
    ::testing::Values(
        EditRow{"", "Config", "EnableDpiScaling", "1", "\n[Config]\nEnableDpiScaling=1\n"},
        EditRow{"[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
        EditRow{"[A]\nKey = old # note\n", "A", "Key", "new", "[A]\nKey =new# note\n"},
        EditRow{"[A]\n# EnableDevtools=1\n", "A", "EnableDevtools", "0", "[A]\n# EnableDevtools=0\n"},
        EditRow{"[A]\nDeviceId=5\n", "A", "Id", "7", "[A]\nDeviceId=5\nId=7\n"},
        EditRow{"[A]\nx=1\n\n[B]\ny=2\n", "A", "k", "v", "[A]\nx=1\nk=v\n\n[B]\ny=2\n"},
        EditRow{"[A]\n[B]\ny=2\n", "A", "k", "v", "[A]\nk=v\n[B]\ny=2\n"},
        EditRow{"[A]\nx=1\n\n", "A", "k", "v", "[A]\nx=1\n\nk=v\n"},
        EditRow{"[A]\nx=1\n[B]\n[A]\nKey=1\n", "A", "Key", "2", "[A]\nKey=2\nx=1\n[B]\n[A]\nKey=1\n"},
        EditRow{"[A]\r\nKey=1\r\n", "A", "Key", "2", "[A]\nKey=2\n"},
        EditRow{"[A]\nx=v\r\r\n", "A", "k", "w", "[A]\nx=v\r\r\nk=w\n"},
        EditRow{"; top\n[A]\nKey=1", "A", "Key", "\t2\t", "; top\n[A]\nKey=\t2\t\n"}));

// Without the false argument, the constructor creates the missing file before any edit.
TEST_F(IniFileTest, MissingFileIsCreatedEmptyAndFilledOnEdit)
{
    const std::string path = pathOf("settings.ini");
    {
        IniFile ini(path);
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("settings.ini")));
        ini.setValue("Config", "EnableDpiScaling", "1");
    }
    EXPECT_EQ(read(), "\n[Config]\nEnableDpiScaling=1\n");
}

TEST_F(IniFileTest, UnloadedObjectNeitherCreatesNorWritesTheFile)
{
    const std::string missing = pathOf("missing.ini");
    {
        // Constructed with false, the object answers with the default, and its edit is neither
        // saved nor creates the file.
        IniFile ini(missing, false);
        EXPECT_EQ(ini.getValue("A", "Key", "d"), "d");
        ini.setValue("A", "Key", "v");
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing.ini")));

    const std::string path = write("[A]\nKey=1\n");
    {
        IniFile ini(path, false);
        ini.setValue("A", "Key", "2");
    }
    EXPECT_EQ(read(), "[A]\nKey=1\n");
}

TEST_F(IniFileTest, ReadingOrRewritingTheSameValueLeavesFileUntouched)
{
    // The \r\n endings and the note survive because neither a read nor setting the same value
    // leads to a write-back.
    const std::string content = "[A]\r\nKey = 1 # note\r\nOther=x\r\n";
    const std::string path = write(content);
    {
        IniFile ini(path);
        EXPECT_EQ(ini.getValue("A", "Key", ""), "1");
    }
    EXPECT_EQ(read(), content);
    {
        IniFile ini(path);
        ini.setValue("A", "Other", "x");
    }
    EXPECT_EQ(read(), content);
}

TEST_F(IniFileTest, WriteLeavesNoTemporaryFileBehind)
{
    const std::string path = write("[A]\nKey=1\n");
    {
        IniFile ini(path);
        ini.setValue("A", "Key", "2");
    }
    // Only the edited file may remain, with no hidden temporary left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings.ini"});
}

// A replaced file is a new inode: a hard link made before the edit still holds the old text.
TEST_F(IniFileTest, WriteBackReplacesTheFileInsteadOfRewritingIt)
{
    const std::string path = write("[A]\nKey=1\n");
    // A hard link shares the original inode, so it shows whether the path was replaced or
    // rewritten in place.
    ASSERT_EQ(::link(path.c_str(), pathOf("before.ini").c_str()), 0);
    {
        IniFile ini(path);
        ini.setValue("A", "Key", "2");
    }
    EXPECT_EQ(read(), "[A]\nKey=2\n");
    EXPECT_EQ(read("before.ini"), "[A]\nKey=1\n");
}

TEST_F(IniFileTest, LineBreakInSectionKeyOrValueIsRefusedWithAWarning)
{
    struct Row {
        const char* section;
        const char* key;
        const char* value;
    };
    // The rows use \n, \r and \r\n, in the value, the key and the section, including text that
    // would otherwise add an extra section.
    const Row rows[] = {
        {"Window", "HomePageTitle", "x\n[Config]\nInjected=1"},
        {"Window", "HomePageTitle", "x\r[Config]\rInjected=1"},
        {"Window", "HomePageTitle", "x\r\n"},
        {"Window", "Home\nPageTitle", "x"},
        {"Win\rdow", "HomePageTitle", "x"},
    };
    const std::string content = "[Window]\nHomePageTitle=old\n";
    const std::string path = write(content);
    for (const Row& row : rows) {
        const std::string label = ::testing::PrintToString(std::string(row.section) + "|" + row.key + "|" + row.value);
        ::testing::internal::CaptureStdout();
        {
            IniFile ini(path);
            EXPECT_FALSE(ini.setValue(row.section, row.key, row.value)) << label;
            EXPECT_EQ(ini.getValue("Window", "HomePageTitle", ""), "old") << label;
        }
        // Each refusal must print the warning and leave the file exactly as it was.
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("配置项含换行"), std::string::npos) << label;
        EXPECT_EQ(read(), content) << label;
    }
}

TEST_F(IniFileTest, Utf8PathAndValueRoundTrip)
{
    const std::string path = pathOf(QString::fromUtf8("设置.ini"));
    {
        IniFile ini(path);
        ini.setValue("配置", "名称", "中文 值");
    }
    EXPECT_EQ(IniFile(path).getValue("配置", "名称", ""), "中文 值");
    EXPECT_EQ(read(QString::fromUtf8("设置.ini")), "\n[配置]\n名称=中文 值\n");
}

TEST_F(IniFileTest, UnreadablePathIsReportedAndNeverWritten)
{
    // A folder at the path can be neither read nor replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir("settings.ini"));
    const std::string path = pathOf("settings.ini");
    ::testing::internal::CaptureStdout();
    {
        IniFile ini(path);
        EXPECT_EQ(ini.getValue("A", "Key", "d"), "d");
        ini.setValue("A", "Key", "v");
    }
    // Exactly one failure line is expected, and afterwards the folder still stands with no
    // temporary beside it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "写入配置文件失败\n");
    EXPECT_TRUE(QFileInfo(dir.filePath("settings.ini")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings.ini"});
}

TEST_F(IniFileTest, FileWithoutReadPermissionIsNeverOverwritten)
{
    const std::string content = "[A]\nKey=1\n";
    const std::string path = write(content);
    // Write-only permission. A user whom permission bits do not stop from reading is skipped,
    // because the file would then be readable.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("settings.ini"), QFileDevice::WriteOwner));
    if (::access(path.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "permission bits do not block reading for this user";
    }
    ::testing::internal::CaptureStdout();
    {
        IniFile ini(path);
        ini.setValue("A", "Key", "2");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "写入配置文件失败\n");
    // Read permission is restored so read() can check that the old content was never overwritten.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("settings.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(read(), content);
}

} // namespace
