/*
 * Tests Settings, which reads and writes values by group and key in a file at a given path, using
 * a fresh file in a temporary directory for each test. Each check writes through one Settings
 * object and reads through a new one, so a passing value must have reached the file. The cases
 * cover round trips of awkward text, writing over a file holding a line QSettings cannot read,
 * UTF-8 bytes on disk, case-sensitive keys, and empty results for anything missing.
 */
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Each test gets its own QTemporaryDir, which is removed with the fixture, so files never carry
// over between tests.
class SettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("settings.ini"); }

    // Returns the raw bytes as stored, so the encoding can be checked apart from what Settings
    // reads back; the test fails if the file cannot be opened.
    QByteArray fileBytes() const
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir dir;
};

class SettingsRoundTripTest : public SettingsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsRoundTripTest, ValueWrittenIsReadByFreshObject)
{
    const QString value = QString::fromUtf8(GetParam());
    EXPECT_TRUE(Settings(path()).setValue("Config", "Name", value));
    EXPECT_EQ(Settings(path()).value("Config", "Name"), value);
}

// Rows include empty text, surrounding spaces and the characters = ; # and , which have meaning in
// ini text.
INSTANTIATE_TEST_SUITE_P(SettingsRows, SettingsRoundTripTest,
                         ::testing::Values("1", "中文设置", "", "  padded  ", "a=b; c # d", "with,comma"));

// An old file with a line QSettings cannot read is still written: the write answers true.
TEST_F(SettingsTest, AWriteOverALineQtCannotReadSucceeds)
{
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written with QFile rather than Settings, so the file holds content that Settings did not
    // produce.
    file.write(" na\xc0\ny=k");
    file.close();
    EXPECT_TRUE(Settings(path()).setValue("Config", "Name", "x"));
    EXPECT_EQ(Settings(path()).value("Config", "Name"), "x");
}

TEST_F(SettingsTest, ChineseTextIsStoredAsUtf8)
{
    {
        Settings settings(path());
        settings.setValue("Config", "Name", QString::fromUtf8("中文设置"));
        // Already on disk before the object goes away.
        EXPECT_TRUE(fileBytes().contains(QByteArray("中文设置")));
    }
    EXPECT_TRUE(fileBytes().contains(QByteArray("中文设置")));
}

TEST_F(SettingsTest, KeyDifferingOnlyByCaseReadsEmpty)
{
    Settings(path()).setValue("Config", "DeviceId", "5");
    Settings settings(path());
    // Lookup is case-sensitive: only the exact spelling that was written finds the value.
    EXPECT_EQ(settings.value("Config", "deviceid"), "");
    EXPECT_EQ(settings.value("Config", "DEVICEID"), "");
    EXPECT_EQ(settings.value("Config", "DeviceId"), "5");
}

TEST_F(SettingsTest, MissingFileGroupOrKeyReadsEmpty)
{
    // Before any write the file does not exist, and the read gives empty text rather than failing.
    EXPECT_EQ(Settings(path()).value("Config", "Name"), "");
    Settings(path()).setValue("Config", "Name", "x");
    Settings settings(path());
    EXPECT_EQ(settings.value("Other", "Name"), "");
    EXPECT_EQ(settings.value("Config", "Missing"), "");
    EXPECT_EQ(settings.value("Config", "Name"), "x");
}

} // namespace
