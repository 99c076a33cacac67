/*
 * Tests reading registry-style keys from ini files kept in the folder named by TARN_REGISTRY_DIR.
 * The fixture points that variable at a fresh temporary folder before each test and removes it
 * afterwards. Each test writes its own ini files with write() and then builds RegistryKey objects
 * over them.
 */
#include "platform/Registry.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class RegistryTest : public testing::Test {
protected:
    void SetUp() override { qputenv("TARN_REGISTRY_DIR", QFile::encodeName(folder.path())); }
    void TearDown() override { qunsetenv("TARN_REGISTRY_DIR"); }

    void write(const QString& name, const QByteArray& content) { writeTextFile(folder.filePath(name), content); }

    QTemporaryDir folder;
};

} // namespace

TEST_F(RegistryTest, ReadsSubkeysInAscendingOrderAndValuesWhole)
{
    // Subkeys come from section names and from slashed key names alike: beta appears only as
    // Apps/beta/DisplayName under [SOFTWARE/Vendor]. The comma, the quotes, the spaces around '='
    // and the comment and garbage lines check that values are read whole and that lines that do
    // not parse are skipped.
    write("HKEY_LOCAL_MACHINE.64.ini", "[SOFTWARE/Vendor/Apps/zeta]\n"
                                       "DisplayName=Zeta, the last\n"
                                       "[SOFTWARE/Vendor/Apps/Alpha]\n"
                                       "DisplayName = \"Alpha 课堂\"\n"
                                       "Nested/Deep=1\n"
                                       "[SOFTWARE/Vendor]\n"
                                       "Apps/beta/DisplayName=Beta\n"
                                       "; a comment\n"
                                       "garbage line\n");
    // The path is given with backslashes although the file uses slashes, and the key below is
    // given with slashes, so both separators are accepted.
    const platform::RegistryKey apps("HKEY_LOCAL_MACHINE", platform::RegistryView::Bits64, "SOFTWARE\\Vendor\\Apps");
    EXPECT_EQ(apps.subkeys(), QStringList({"Alpha", "beta", "zeta"}));
    EXPECT_EQ(apps.value("zeta/DisplayName"), "Zeta, the last");
    EXPECT_EQ(apps.value("Alpha/DisplayName"), "Alpha 课堂");
    EXPECT_EQ(apps.value("beta/DisplayName"), "Beta");
    EXPECT_EQ(apps.value("Alpha/Nested/Deep"), "1");
    // Lookup is case-sensitive: Alpha exists and alpha does not, and a missing value reads as an
    // empty string.
    EXPECT_EQ(apps.value("alpha/DisplayName"), "");

    // Each root and view is a file of its own; a missing file is an empty key.
    const platform::RegistryKey otherView("HKEY_LOCAL_MACHINE", platform::RegistryView::Bits32, "SOFTWARE/Vendor/Apps");
    EXPECT_TRUE(otherView.subkeys().isEmpty());
    EXPECT_EQ(otherView.value("zeta/DisplayName"), "");
}

TEST_F(RegistryTest, FolderIsTheVariableElseBelowTheUserConfiguration)
{
    EXPECT_EQ(platform::registryFolder(), folder.path() + "/");
    qunsetenv("TARN_REGISTRY_DIR");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config")));
    EXPECT_EQ(platform::registryFolder(), folder.filePath("config") + "/tarn/registry/");
    // qputenv with an empty value leaves the variable defined but empty, so a variable that was
    // absent at the start is removed again.
    qputenv("XDG_CONFIG_HOME", savedConfig);
    if (savedConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
}
