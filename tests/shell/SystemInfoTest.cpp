/*
 * Table-driven tests for the SystemInfoText parsers, which turn command output laid out as a
 * header line and value lines, kernel strings, interface records and screen sizes into the values
 * the program records. Some cases feed one call's result into the next, the way the program asks
 * again. The SystemInfo tests at the end work on real ini files: the device id in a temporary
 * folder, and the screen layout in the shared config under a public root that must lie in the temp
 * path.
 */
#include "shell/AppPaths.h"
#include "shell/SystemInfo.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

using namespace SystemInfoText;

namespace {

// The public root of this test process lies in a temporary folder (unless an earlier test chose
// one); tests that write there check that it is not a real user's folder.
bool publicRootIsPrivate()
{
    // The folder is static, so the root stays valid for the rest of the process. The variable is
    // set only when it is empty, which keeps a root an earlier test chose, and the final check
    // guards against writing into a real user's folder.
    static QTemporaryDir folder;
    if (qEnvironmentVariableIsEmpty("TARN_PUBLIC_ROOT"))
        qputenv("TARN_PUBLIC_ROOT", folder.path().toUtf8());
    return publicRoot().startsWith(QDir::tempPath() + "/");
}

QString readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a null QString.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(SystemInfoText, AvailabilityCountsOnlyTheFirstController)
{
    // A null result means no answer at all, while an empty string means the header was found with
    // no value under it.
    struct Case {
        const char* output;
        const char* expected; // nullptr: no answer
    };
    // Only the first value line counts: "Availability\n8\n3\n" gives "8". Trailing spaces and
    // carriage returns are dropped, as in the second case, which gives "3".
    const Case cases[] = {
        {"Availability\n3\n", "3"},
        {"Availability  \r\r\n3             \r\r\n8             \r\r\n\r\r\n", "3"},
        {"Availability\n8\n3\n", "8"},
        {"Availability\n", ""},
        {"", nullptr},
        {"No Instance(s) Available.", nullptr},
    };
    for (const Case& c : cases) {
        const QString value = firstControllerAvailability(QString::fromUtf8(c.output));
        if (c.expected)
            EXPECT_EQ(value, QString::fromUtf8(c.expected)) << c.output;
        else
            EXPECT_TRUE(value.isNull()) << c.output;
    }
}

TEST(SystemInfoText, DriverFileIsTheLastOneListedAndOutlivesListingsWithoutOne)
{
    // The expected infName is the value after each call. Output without any InfFilename line keeps
    // the previous name, the last of several listed entries wins, the key is matched
    // case-sensitively so "infFilename" is ignored, and surrounding spaces are trimmed.
    // isVendorDriver is false for display.inf and display.inf.backup, and true for oem54.inf and
    // for the empty name.
    struct Query {
        const char* output;
        const char* infName;
        bool vendorDriver;
    };
    // One machine asked again and again: each answer starts from the name the previous one left.
    const Query queries[] = {
        {"", "", true},
        {"\r\r\nInfFilename=display.inf\r\r\nName=Microsoft Basic Display Adapter\r\r\n", "display.inf", false},
        {"Name=Intel(R) UHD Graphics 620\n", "display.inf", false},
        {"\nInfFilename=oem54.inf\nName=Intel(R) UHD Graphics 620\n\n\nInfFilename=display.inf\nName=Basic\n\n",
         "display.inf", false},
        {"\nInfFilename=display.inf\nName=Basic\n\n\nInfFilename=oem54.inf\nName=Intel(R) UHD Graphics 620\n\n",
         "oem54.inf", true},
        {"infFilename=display.inf\n", "oem54.inf", true},
        {"  InfFilename=display.inf.backup  \n", "display.inf.backup", false},
    };
    QString infName;
    for (const Query& query : queries) {
        // Each call gets the previous answer as its fallback, so a listing without a driver line
        // leaves the name unchanged.
        infName = parseVideoDriverInfo(QString::fromUtf8(query.output), infName);
        EXPECT_EQ(infName, QString::fromUtf8(query.infName)) << query.output;
        EXPECT_EQ(isVendorDriver(infName), query.vendorDriver) << query.output;
    }
}

TEST(SystemInfoText, ProductVersionFallsBackToUnknownAndModelToNothing)
{
    // deviceNameFrom gives "Unknown" when there is no second line or when it reads "System
    // Version". secondLine returns that line untrimmed: "LENOVO 1.0  \r\r" keeps its spaces and
    // carriage returns, "Version\n" gives an empty string, and empty output gives a null string.
    struct Case {
        const char* output;
        const char* deviceName;
        const char* model; // nullptr: no answer (asked again next time)
    };
    const Case cases[] = {
        {"Version\nThinkPad X1 Carbon 6th\n", "ThinkPad X1 Carbon 6th", "ThinkPad X1 Carbon 6th"},
        {"Version  \r\r\nLENOVO 1.0  \r\r\n", "LENOVO 1.0  \r\r", "LENOVO 1.0  \r\r"},
        {"Version\nSystem Version\n", "Unknown", "System Version"},
        {"Version\n", "Unknown", ""},
        {"", "Unknown", nullptr},
    };
    for (const Case& c : cases) {
        const QString output = QString::fromUtf8(c.output);
        EXPECT_EQ(deviceNameFrom(output), QString::fromUtf8(c.deviceName)) << c.output;
        if (c.model)
            EXPECT_EQ(secondLine(output), QString::fromUtf8(c.model)) << c.output;
        else
            EXPECT_TRUE(secondLine(output).isNull()) << c.output;
    }
}

TEST(SystemInfoText, OsNameSaysWindows11OnlyForItsFirstBuild)
{
    struct Case {
        const char* kernelType;
        const char* kernelVersion;
        const char* expected;
    };
    // Only build 22000, with or without a revision, under the exact lowercase kernel type "winnt"
    // becomes "Windows 11". Every other case passes the given name through, including the later
    // build 22621 and "WinNT".
    const Case cases[] = {
        {"winnt", "10.0.22000", "Windows 11"},
        {"winnt", "10.0.22000.1455", "Windows 11"},
        {"winnt", "10.0.22621", "Windows 10 Version 2009"},
        {"winnt", "10.0.19045", "Windows 10 Version 2009"},
        {"linux", "10.0.22000", "Windows 10 Version 2009"},
        {"WinNT", "10.0.22000", "Windows 10 Version 2009"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(osNameFor("Windows 10 Version 2009", c.kernelType, c.kernelVersion), c.expected)
            << c.kernelType << " " << c.kernelVersion;
}

TEST(SystemInfoText, MacAddressIsTheLastRunningInterfaceWithAnIpv4Address)
{
    // Builds an interface that is both up and running with the given MAC and addresses; cases then
    // adjust single flags.
    const auto up = [](const char* mac, QList<QHostAddress> addresses) {
        InterfaceRecord record;
        record.up = record.running = true;
        record.hardwareAddress = mac;
        record.addresses = addresses;
        return record;
    };
    InterfaceRecord loopback = up("00:00:00:00:00:00", {QHostAddress("127.0.0.1")});
    loopback.loopback = true;
    InterfaceRecord down = up("AA:AA:AA:AA:AA:02", {QHostAddress("10.0.0.9")});
    down.running = false;

    struct Case {
        const char* name;
        QList<InterfaceRecord> interfaces;
        const char* expected;
    };
    const QList<Case> cases = {
        {"two Ethernet adapters",
         {loopback, up("AA:BB:CC:DD:EE:01", {QHostAddress("192.168.1.5")}),
          up("AA:BB:CC:DD:EE:02", {QHostAddress("fe80::1"), QHostAddress("10.1.2.3")})},
         "aa:bb:cc:dd:ee:02"},
        {"only loopback", {loopback}, ""},
        {"127.0.0.1 on a non-loopback interface", {up("AA:BB:CC:DD:EE:03", {QHostAddress("127.0.0.1")})}, ""},
        {"IPv6 only", {up("AA:BB:CC:DD:EE:04", {QHostAddress("2001:db8::1")})}, ""},
        {"not running", {up("AA:BB:CC:DD:EE:05", {QHostAddress("10.0.0.1")}), down}, "aa:bb:cc:dd:ee:05"},
        {"none", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(macAddressFrom(c.interfaces), c.expected) << c.name;
}

TEST(SystemInfoText, ScreenInfoEntryIsPhysicalSizeAndRatioWithAClosingComma)
{
    struct Case {
        QRect geometry;
        double ratio;
        const char* expected;
    };
    // The entry is the geometry size times the ratio, with the position ignored. The ratio is
    // printed in its shortest form and followed by a comma. Non-whole products round up: 1093 ×
    // 1.25 = 1366.25 gives 1367, and 615 × 1.25 = 768.75 gives 769.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), 1.0, "1920*1080 1,"},
        {QRect(1920, 0, 1920, 1080), 1.5, "2880*1620 1.5,"},
        {QRect(0, 0, 1536, 864), 1.25, "1920*1080 1.25,"},
        {QRect(0, 0, 1093, 615), 1.25, "1367*769 1.25,"},
        {QRect(0, 0, 1280, 800), 1.75, "2240*1400 1.75,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenInfoEntry(c.geometry, c.ratio), c.expected) << c.expected;
}

TEST(SystemInfoText, RecordedScreenSizeDescribesOnlyWellFormedEntriesOfCountedScreens)
{
    struct Case {
        const char* info;
        const char* count;
        int index;
        std::optional<QSize> expected;
    };
    const char* twoScreens = "1920*1080 1,2880*1620 1.5,";
    // This reverses screenInfoEntry by dividing by the ratio and rounding up: 1366 / 1.25 = 1092.8
    // gives 1093, 768 / 1.25 = 614.4 gives 615, and 2880 / 1.5 = 1920. The index must lie in 0 to
    // count − 1 and the count must be numeric. An entry must be exactly "W*H R", with numeric
    // sides and a single space, and a positive ratio that is neither nan nor as tiny as 1e-40; a
    // quotient past int range, such as 2147483647 / 0.001, is rejected too.
    const Case cases[] = {
        {twoScreens, "2", 0, QSize(1920, 1080)},
        {twoScreens, "2", 1, QSize(1920, 1080)},
        {twoScreens, "2", 2, std::nullopt},
        {twoScreens, "1", 1, std::nullopt},
        {twoScreens, "3", 2, std::nullopt}, // the empty part after the last comma
        {twoScreens, "2", -1, std::nullopt},
        {twoScreens, "", 0, std::nullopt},
        {twoScreens, "two", 0, std::nullopt},
        {"", "1", 0, std::nullopt},
        {"1366*768 1.25,", "1", 0, QSize(1093, 615)},
        {"1920*1080,", "1", 0, std::nullopt},
        {"1920x1080 1,", "1", 0, std::nullopt},
        {"1920*1080 0,", "1", 0, std::nullopt},
        {"1920*1080 -1,", "1", 0, std::nullopt},
        {"1920*1080 abc,", "1", 0, std::nullopt},
        {"1920*1080 nan,", "1", 0, std::nullopt},
        {"1920*1080 1e-40,", "1", 0, std::nullopt},
        {"1920*1080  1,", "1", 0, std::nullopt},
        {"1920*1080 1 2,", "1", 0, std::nullopt},
        {"*1080 1,", "1", 0, std::nullopt},
        {"wide*1080 1,", "1", 0, std::nullopt},
        {"2147483647*1080 0.001,", "1", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recordedScreenSize(c.info, c.count, c.index), c.expected)
            << c.info << " count " << c.count << " index " << c.index;
    }
}

TEST(SystemInfoText, DeviceCapabilitiesGiveTheSizeAtTheSystemScale)
{
    struct Case {
        int logPixels;
        int horzRes;
        int vertRes;
        QSize expected;
    };
    // The arguments are logPixels for both axes and the resolution, which is scaled by 96 /
    // logPixels: 2880 × 96 / 144 = 1920, and 1366 × 0.8 = 1092.8 rounds up to 1093. A zero or
    // negative logPixels leaves the resolution unchanged.
    const Case cases[] = {
        {96, 1920, 1080, QSize(1920, 1080)},
        {144, 2880, 1620, QSize(1920, 1080)},
        {120, 1366, 768, QSize(1093, 615)},
        {0, 1920, 1080, QSize(1920, 1080)},
        {-96, 1600, 1000, QSize(1600, 1000)},
        {96, 0, 0, QSize(0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenSizeFromCaps(c.logPixels, c.logPixels, c.horzRes, c.vertRes), c.expected) << c.logPixels;
}

TEST(SystemInfo, DeviceIdIsMadeOnceAndKeptInTheIniFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("AppConfig.ini");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Config]\nMultiClickType=1\n");
    }
    // The first call writes an uppercase GUID under DeviceId, keeps the existing keys, and returns
    // the same id on the next call; a file in another folder gets a different id.
    const QString first = deviceIdIn(path);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(deviceIdIn(path), first);
    EXPECT_TRUE(readAll(path).contains("MultiClickType=1"));
    EXPECT_TRUE(readAll(path).contains("DeviceId=" + first));

    const QString fresh = folder.filePath("other/AppConfig.ini");
    QDir(folder.path()).mkpath("other");
    EXPECT_NE(deviceIdIn(fresh), first);
}

TEST(SystemInfo, RealScreenInfoUsesTheRecordedLayoutElseTheDeviceCapabilities)
{
    // This test deletes and rewrites the shared config, so it runs only when that file lies in a
    // temporary root.
    if (!publicRootIsPrivate())
        GTEST_SKIP() << "the public root is not a temporary folder";
    const QString path = appPath(SharedConfigFile);
    QFile::remove(path);
    {
        Settings settings(path);
        settings.setValue("SystemInfo", "ScreenCount", "2");
        settings.setValue("SystemInfo", "ScreenInfo", "1920*1080 1,2880*1620 1.5,");
    }
    // A recorded entry becomes a rectangle at the origin with the size recordedScreenSize derives.
    // Index -1 and index 2 have no valid entry, so they give the device-capabilities fallback, as
    // index 0 does once the file is gone.
    EXPECT_EQ(realScreenInfo(0), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(realScreenInfo(1), QRect(0, 0, 1920, 1080));
    const QRect fallback = realScreenInfo(-1);
    EXPECT_EQ(fallback.topLeft(), QPoint(0, 0));
    EXPECT_EQ(realScreenInfo(2), fallback);
    QFile::remove(path);
    EXPECT_EQ(realScreenInfo(0), fallback);
}

TEST(SystemInfo, ShellVersionIsFourDottedNumbers)
{
    // The version must be exactly four dot-separated runs of digits, with nothing before or after.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(shellVersion()).hasMatch())
        << shellVersion().toStdString();
}
