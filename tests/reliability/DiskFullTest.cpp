// Each write the program makes to a file it depends on, on a file system that is full: the write
// fails with an error the caller or the log shows, the old file stays whole, the program goes on.
#include "app/StartModes.h"
#include "app/StartUp.h"
#include "shell/Arguments.h"
#include "shell/CrashRecord.h"
#include "common/IniFile.h"
#include "common/JsonObject.h"
#include "common/LogZip.h"
#include "common/Settings.h"
#include "database/CacheDatabase.h"
#include "platform/Processes.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/LoopbackServer.h"
#include "support/SmallFileSystem.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace {

// A 1 MiB file system: once it is filled, each write below needs more than it has left.
constexpr std::size_t FileSystemBytes = 1024 * 1024;

class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests are skipped rather than failed where the small file system cannot be mounted, and
        // whyNot gives the reason.
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot().toStdString();
    }

    QString at(const QString& name) const { return QDir(disk.path()).filePath(name); }
    // The path in the native 8-bit encoding, for the std::string interfaces and for matching log
    // text.
    std::string nativeAt(const QString& name) const { return QFile::encodeName(at(name)).toStdString(); }

    void write(const QString& name, const std::string& content) const
    {
        // Subfolders such as public and logs are created first. Tests call this before fillUp,
        // while there is still room.
        QDir().mkpath(QFileInfo(at(name)).path());
        QFile file(at(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content.data(), static_cast<qint64>(content.size())), static_cast<qint64>(content.size()));
    }

    std::string read(const QString& name) const
    {
        QFile file(at(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<unreadable>");
    }

    // What a folder holds besides the filler: a failed write must add nothing.
    QStringList entries(const QString& folder) const
    {
        QStringList names = QDir(at(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("filler");
        return names;
    }

    void fillUp() { ASSERT_TRUE(disk.fillUp()); }

    SmallFileSystem disk{FileSystemBytes};
};

// Padding that a full disk cannot take.
std::string bulk(const std::string& what)
{
    std::string text;
    // 200 numbered lines: for "padding" that is 10 × 10 + 90 × 11 + 100 × 12 = 2290 bytes.
    for (int i = 0; i < 200; ++i)
        text += what + " " + std::to_string(i) + "\n";
    return text;
}

const std::string OldIni = "[Config]\nRenderMode=CPU\n";

TEST_F(DiskFullTest, IniWriteBackLogsAndKeepsTheOldFile)
{
    write("TarnConfig.ini", OldIni);
    fillUp();

    ::testing::internal::CaptureStdout();
    {
        IniFile ini(nativeAt("TarnConfig.ini"));
        // setValue is expected to succeed. The write-back happens as ini leaves this block, and
        // that is where the full disk shows, only in the printed log.
        ASSERT_TRUE(ini.setValue("Config", "Padding", std::string(64 * 1024, 'x')));
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The message must name the file and carry the system's text for ENOSPC.
    EXPECT_NE(printed.find("配置文件保存失败：cannot write " + nativeAt("TarnConfig.ini") + ": No space left on device"),
              std::string::npos) << printed;
    EXPECT_EQ(read("TarnConfig.ini"), OldIni);
    EXPECT_EQ(entries(""), QStringList{"TarnConfig.ini"});
}

TEST_F(DiskFullTest, SettingsWriteAnswersFalseAndKeepsTheOldFile)
{
    write("TarnConfig.ini", OldIni);
    fillUp();

    ::testing::internal::CaptureStdout();
    const bool stored = Settings(at("TarnConfig.ini")).setValue("Config", "Padding", QString::fromStdString(bulk("padding")));
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(stored);
    EXPECT_NE(printed.find("配置保存失败：" + nativeAt("TarnConfig.ini") + " [Config] Padding"), std::string::npos) << printed;
    EXPECT_EQ(read("TarnConfig.ini"), OldIni);
    QStringList left = entries("");
    // A lock file next to the settings may remain, and it is the only entry allowed besides the
    // settings file itself.
    left.removeAll("TarnConfig.ini.lock");
    EXPECT_EQ(left, QStringList{"TarnConfig.ini"});
}

int probeRole()
{
    static char program[] = "tarn";
    static char mode[] = "-module:getSystemInfo";
    static char* argv[] = {program, mode, nullptr};
    // The two-entry command line is kept in static storage, so the pointers handed to
    // saveArguments stay valid after this function returns.
    saveArguments(2, argv);
    return runGetSystemInfoModule();
}

[[maybe_unused]] const bool probeRoleRegistered = registerChildRole("diskfull.probe", probeRole);

TEST_F(DiskFullTest, SystemInfoProbeLogsAndEndsNormallyKeepingTarnConfig)
{
    const std::string old = OldIni + "\n[SystemInfo]\nScreenInfo=" + bulk("old").substr(0, 20) + "\n";
    write("public/TarnConfig.ini", old);
    // The registry folder is created before fillUp, since creating it afterwards could fail for
    // lack of room.
    QDir().mkpath(at("registry"));
    fillUp();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "diskfull.probe");
    environment.insert("TARN_PUBLIC_ROOT", at("public") + "/");
    environment.insert("TARN_REGISTRY_DIR", at("registry"));
    // The offscreen platform lets the child create its Qt application without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const ChildResult probe = runChild(platform::ownExecutablePath(), {}, 30000, environment);

    ASSERT_TRUE(probe.finished);
    EXPECT_FALSE(probe.crashed);
    // A normal exit with code 0 shows that the failed save did not end the probe.
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_TRUE(probe.standardOutput.contains("配置保存失败")) << probe.standardOutput.constData();
    EXPECT_EQ(read("public/TarnConfig.ini"), old);
}

int rulesRole()
{
    return fetchOnlineRenderRules() ? 0 : 1;
}

[[maybe_unused]] const bool rulesRoleRegistered = registerChildRole("diskfull.rules", rulesRole);

TEST_F(DiskFullTest, RenderRulesDownloadFailsKeepingTheOldRules)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    server.route("GET", "/Setting.ini", Route::reply(200, "[manual]\n" + bulk("cpulist=00:11:22:33:44:55")));
    write("public/Setting.ini", "[manual]\nversion=old\n");
    // TARN_CONFIG below points the child at this tarn.ini, whose RulesUrl sends the download to
    // the loopback server.
    write("tarn.ini", "[Render]\nRulesUrl=" + server.baseUrl() + "/Setting.ini\n");
    fillUp();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "diskfull.rules");
    environment.insert("TARN_PUBLIC_ROOT", at("public") + "/");
    environment.insert("TARN_CONFIG", at("tarn.ini"));
    const ChildResult fetch = runChild(platform::ownExecutablePath(), {}, 30000, environment);

    ASSERT_TRUE(fetch.finished);
    // Exit code 1 is rulesRole's answer when fetchOnlineRenderRules returns false.
    EXPECT_EQ(fetch.exitCode, 1);
    EXPECT_TRUE(fetch.standardOutput.contains("在线配置下载失败")) << fetch.standardOutput.constData();
    EXPECT_EQ(read("public/Setting.ini"), "[manual]\nversion=old\n");
    // Only Setting.ini remains in public, so the failed download left no partial or temporary
    // file.
    EXPECT_EQ(entries("public"), QStringList{"Setting.ini"});
}

TEST_F(DiskFullTest, CrashRecordFailsKeepingTheDatabaseWhole)
{
    components_database::SetDbPath(nativeAt("cache.db"));
    CrashInfo old;
    old.clientVersion = "old";
    // The old record is stored while there is room, so the failed store has a row it must keep.
    ASSERT_TRUE(storeCrashInfo(old));
    fillUp();

    CrashInfo next;
    next.clientVersion = "next";
    // Three bulk texts in customInfo make the record too large for the full disk.
    next.customInfo = bulk("custom") + bulk("more custom") + bulk("still more");
    ::testing::internal::CaptureStdout();
    const bool stored = storeCrashInfo(next);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(stored);
    EXPECT_NE(printed.find("崩溃信息保存失败"), std::string::npos) << printed;
    std::string error;
    // Exactly one CrashInfo row must remain, and it must still be the old one.
    const auto rows = components_database::QueryCustomData("Crash", "CrashInfo", &error);
    ASSERT_EQ(rows.size(), 1u) << error;
    EXPECT_EQ(JsonObject::fromString(rows.front().value).getString("clientVersion"), "old");
    sqlite3* db = nullptr;
    // A read-only connection opened directly through SQLite runs the integrity check, apart from
    // the cache database code.
    ASSERT_EQ(sqlite3_open_v2(nativeAt("cache.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
    components_database::SetDbPath("");
}

TEST_F(DiskFullTest, LogPackagingAnswersMinusOneKeepingTheOldArchive)
{
    write("logs/a.log", bulk("log line"));
    QDir().mkpath(at("out"));
    // zipFiles answers 0 on success. The first archive, holding only a.log, is made while there is
    // still room.
    ASSERT_EQ(LogZip::zipFiles(at("out/logs.zip"), {{"a", at("logs/a.log").toStdString()}}), 0);
    const std::string old = read("out/logs.zip");
    write("logs/b.log", bulk("another log line"));
    fillUp();

    ::testing::internal::CaptureStdout();
    // Zipping a second log into the same archive on the full disk must answer -1.
    const int32_t result = LogZip::zipFiles(at("out/logs.zip"), {{"a", at("logs/a.log").toStdString()},
                                                                  {"b", at("logs/b.log").toStdString()}});
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, -1);
    EXPECT_NE(printed.find("无法写入压缩文件 " + nativeAt("out/logs.zip")), std::string::npos) << printed;
    EXPECT_NE(printed.find("No space left on device"), std::string::npos) << printed;
    // The old archive stays byte for byte, and out holds nothing else.
    EXPECT_EQ(read("out/logs.zip"), old);
    EXPECT_EQ(entries("out"), QStringList{"logs.zip"});
}

} // namespace
