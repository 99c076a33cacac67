// Each write the program makes to a file it depends on, killed at random moments in a child:
// afterwards the file holds the old or the new content whole, and nothing else sits under a
// final name.
#include "support/KillWhileWriting.h"

#include "app/StartModes.h"
#include "app/StartUp.h"
#include "shell/Arguments.h"
#include "shell/CrashRecord.h"
#include "common/IniFile.h"
#include "common/JsonObject.h"
#include "common/LogZip.h"
#include "common/Settings.h"
#include "database/CacheDatabase.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <zip.h>

#include <map>
#include <string>

namespace {

// Paths go through QFile::encodeName because IniFile and SetDbPath take std::string paths in the
// local 8-bit encoding, not QStrings.
std::string nativePath(const QString& folder, const char* name)
{
    return QFile::encodeName(QDir(folder).filePath(QString::fromUtf8(name))).toStdString();
}

// A file that cannot be opened reads as "", so a missing file fails every content comparison below
// instead of passing as empty.
std::string readFile(const QString& folder, const char* name)
{
    QFile file(QDir(folder).filePath(QString::fromUtf8(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A failed ASSERT here ends only this function; the caller goes on after the fatal failure is
// recorded.
void writeFile(const QString& folder, const char* name, const std::string& content)
{
    QFile file(QDir(folder).filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content.data(), static_cast<qint64>(content.size())), static_cast<qint64>(content.size()));
}

// "" when the folder holds exactly these names, besides at most `mostTemporaries` (-1: any
// number) names matching `temporary`: what a killed writer may leave where the reader never looks.
std::string onlyThese(const QString& folder, const QStringList& finals, const QRegularExpression& temporary,
                      int mostTemporaries = -1)
{
    // Hidden entries are listed too, so dot-prefixed leftovers are also counted.
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    int temporaries = 0;
    for (const QString& name : present) {
        if (finals.contains(name))
            continue;
        // An empty pattern allows no temporaries at all: every entry that is not a final name is
        // unexpected.
        if (temporary.pattern().isEmpty() || !temporary.match(name).hasMatch())
            return "unexpected entry " + name.toStdString();
        // The count goes up before the limit test, so with a limit of 1 the second matching
        // temporary fails; a negative limit never fails here.
        if (++temporaries > mostTemporaries && mostTemporaries >= 0)
            return "killed writers' temporaries pile up: " + present.join(' ').toStdString();
    }
    // Every final name must exist, so a writer that removed its target without putting a new one
    // in place is reported.
    for (const QString& name : finals) {
        if (!present.contains(name))
            return "missing " + name.toStdString();
    }
    return std::string();
}

// The value a write of `round` stores beside the round, so a torn line shows.
std::string checkOf(const std::string& round)
{
    // For example "12" gives "21-2" and "start" gives "trats-5", so a Round and Check pair from
    // different writes no longer agrees.
    return std::string(round.rbegin(), round.rend()) + "-" + std::to_string(round.size());
}

// IniFile write-back: a file with comments and many keys; each write changes two keys at once.
const char* const IniName = "TarnConfig.ini";

// The whole text depends only on the round, so the check can rebuild the expected file from the
// Round value it finds.
std::string iniText(const std::string& round)
{
    // The check compares whole text, so write-back must keep the leading comment, the inline "#
    // note" after Check, the blank line and all 300 padding keys exactly as written.
    std::string text = "; kept as written\n[Config]\nRound=" + round + "\nCheck=" + checkOf(round) + "# note\n\n";
    text += "[Padding]\n";
    for (int i = 0; i < 300; ++i)
        text += "key" + std::to_string(i) + "=value number " + std::to_string(i) + " of the padding section\n";
    return text;
}

// A new IniFile is opened for each round, so every write starts from whatever the last child left
// on disk.
void writeIni(const QString& folder, std::uint64_t round)
{
    IniFile ini(nativePath(folder, IniName));
    // The check passes only when the file on disk holds Round and Check from the same round, so a
    // kill between these two calls must not leave a file with one key updated.
    ini.setValue("Config", "Round", std::to_string(round));
    ini.setValue("Config", "Check", checkOf(std::to_string(round)));
}

// A null set-up: this writer needs nothing prepared in the child before its rounds.
[[maybe_unused]] const bool iniWriter = registerKillWriter("IniFile", KillWriter{nullptr, writeIni});

std::string checkIni(const QString& folder)
{
    const std::string text = readFile(folder, IniName);
    static const QRegularExpression roundLine("^Round=(\\w*)$", QRegularExpression::MultilineOption);
    // With no Round line the capture is "", and iniText("") then fails to match anything the test
    // wrote.
    const std::string round = roundLine.match(QString::fromStdString(text)).captured(1).toStdString();
    if (text != iniText(round))
        return "the INI file is neither the old nor a new content: " + text.substr(0, 120);
    // The next write removes what a killed one left, so one temporary at most remains.
    return onlyThese(folder, {IniName}, QRegularExpression("^TarnConfig\\.ini\\.\\d+-\\d+\\.tmp$"), 1);
}

TEST(KillWhileWriting, IniFileWriteBackLeavesTheOldOrTheNewFile)
{
    QTemporaryDir folder;
    KillWriteKind kind;
    kind.name = "IniFile";
    kind.prepare = [](const QString& at) { writeFile(at, IniName, iniText("start")); };
    kind.check = checkIni;
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

// Settings (QSettings underneath): one key rewritten per write, among keys it never touches.
const char* const SettingsName = "Shared.ini";

// For example round "12" is stored as "12|21-2".
QString settingsValue(const QString& round)
{
    return round + "|" + QString::fromStdString(checkOf(round.toStdString()));
}

void writeSettings(const QString& folder, std::uint64_t round)
{
    // Only Config/Round is set; the 300 padding keys must come back unchanged from the file the
    // previous writer left.
    Settings settings(QDir(folder).filePath(SettingsName));
    settings.setValue("Config", "Round", settingsValue(QString::number(round)));
}

[[maybe_unused]] const bool settingsWriter = registerKillWriter("Settings", KillWriter{nullptr, writeSettings});

void prepareSettings(const QString& folder)
{
    // QSettings writes the prepared keys when this object is destroyed at the end of the function.
    QSettings settings(QDir(folder).filePath(SettingsName), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue("Config/Round", settingsValue("start"));
    for (int i = 0; i < 300; ++i)
        settings.setValue(QString("Padding/key%1").arg(i), QString("value number %1 of the padding group").arg(i));
}

std::string checkSettings(const QString& folder)
{
    QSettings settings(QDir(folder).filePath(SettingsName), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    // status() reports a format error when the file on disk does not parse as INI.
    if (settings.status() != QSettings::NoError)
        return "the settings file does not parse";
    const QString value = settings.value("Config/Round").toString();
    // section takes the text before the first '|', and the value must equal what that round would
    // have stored.
    if (value != settingsValue(value.section('|', 0, 0)))
        return "torn value " + value.toStdString();
    for (int i = 0; i < 300; ++i) {
        if (settings.value(QString("Padding/key%1").arg(i)).toString() != QString("value number %1 of the padding group").arg(i))
            return "padding key " + std::to_string(i) + " lost";
    }
    // QSettings's lock files hold no settings; the next writer takes over a dead writer's lock.
    // Its temporary (QSaveFile's six random letters) stays when the kill falls between writing
    // and renaming; no reader looks at it.
    return onlyThese(folder, {SettingsName}, QRegularExpression("^Shared\\.ini\\.(lock(\\.rmlock)*|[A-Za-z0-9]{6})$"));
}

// The getSystemInfo probe writing the shared TarnConfig.ini in the public root.
void setUpProbe(const QString&)
{
    // Static writable arrays give argv non-const char storage that outlives set-up, which string
    // literals cannot.
    static char program[] = "tarn";
    static char mode[] = "-module:getSystemInfo";
    static char* argv[] = {program, mode, nullptr};
    saveArguments(2, argv);
}

void writeProbe(const QString&, std::uint64_t)
{
    runGetSystemInfoModule();
}

[[maybe_unused]] const bool probeWriter = registerKillWriter("TarnConfig", KillWriter{setUpProbe, writeProbe});

std::string checkProbe(const QString& folder)
{
    const QString file = QDir(folder).filePath("public/TarnConfig.ini");
    QSettings settings(file, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    if (settings.status() != QSettings::NoError)
        return "TarnConfig.ini does not parse";
    // These two keys come only from the prepared file and are never written by the probe, so
    // losing them means the rewrite dropped keys it did not own.
    if (settings.value("Config/RenderMode").toString() != "CPU" || settings.value("Config/HardwareAcc").toString() != "0")
        return "the user's keys in TarnConfig.ini were lost";
    // 7 is the prepared count; 1 is the only new count accepted, which the probe is expected to
    // report under the offscreen platform the test sets.
    const QString count = settings.value("SystemInfo/ScreenCount").toString();
    if (count != "7" && count != "1")
        return "ScreenCount is " + count.toStdString();
    const QString screens = settings.value("SystemInfo/ScreenInfo").toString();
    // One or more entries, each ending in a comma, such as "800*600 1,".
    static const QRegularExpression screenEntries("^(\\d+\\*\\d+ [\\d.]+,)+$");
    if (screens != "old" && !screenEntries.match(screens).hasMatch())
        return "ScreenInfo is " + screens.toStdString();
    return onlyThese(QDir(folder).filePath("public"), {"TarnConfig.ini"}, QRegularExpression("^TarnConfig\\.ini\\.(lock(\\.rmlock)*|[A-Za-z0-9]{6})$"));
}

// The online render rules, downloaded from a server whose rules change from one child to the next.
std::string rulesText(int version)
{
    // The 400 adapter entries make the file large enough that a kill can land inside the download.
    std::string text = "[chrome_flags]\nsoftware=--disable-gpu\n\n[gl_flag]\nsoftware=17\n\n[gpu]\n";
    text += "software=";
    for (int i = 0; i < 400; ++i)
        text += "Adapter " + std::to_string(i) + " of version " + std::to_string(version) + ",";
    // The version line is last, so a file cut short loses it and fails the whole-text comparison.
    text += "\n\n[manual]\nversion=" + std::to_string(version) + "\n";
    return text;
}

void writeRules(const QString&, std::uint64_t)
{
    // _Exit ends the child at once with status 3, skipping destructors and exit handlers.
    if (!fetchOnlineRenderRules())
        std::_Exit(3);
}

[[maybe_unused]] const bool rulesWriter = registerKillWriter("RenderRules", KillWriter{nullptr, writeRules});

std::string checkRules(const QString& folder, int lastVersion)
{
    const std::string text = readFile(QDir(folder).filePath("public"), "Setting.ini");
    static const QRegularExpression versionLine("^version=(-?\\d+)$", QRegularExpression::MultilineOption);
    // The pattern accepts -1, the version of the prepared file; with no match the value is 0 and
    // the text must then be exactly version 0.
    const int version = versionLine.match(QString::fromStdString(text)).captured(1).toInt();
    // lastVersion is the version served to the latest child, so any higher version cannot have
    // come from a download and is rejected.
    if (version > lastVersion || text != rulesText(version))
        return "Setting.ini is neither the old nor a new download: " + text.substr(0, 120);
    // The next download removes what a killed one left, so one partial file at most remains.
    return onlyThese(QDir(folder).filePath("public"), {"Setting.ini"}, QRegularExpression("^Setting\\.ini\\.\\d+-\\d+\\.part$"), 1);
}

// The crash record in the cache database.
std::string crashPadding(const std::string& round)
{
    // For example round "7" gives "7 " two hundred times, a value that can be rebuilt from
    // clientVersion alone.
    std::string padding;
    for (int i = 0; i < 200; ++i)
        padding += round + " ";
    return padding;
}

void setUpCrash(const QString& folder)
{
    // Each child points the cache database at the test folder before writing.
    components_database::SetDbPath(nativePath(folder, "cache.db"));
}

void writeCrash(const QString&, std::uint64_t round)
{
    CrashInfo info;
    info.clientName = "tarn";
    info.clientVersion = std::to_string(round);
    // A fixed time keeps every record identical apart from the round it carries.
    info.crashTime = "2024-01-01 00:00:00 000";
    info.customInfo = crashPadding(info.clientVersion);
    if (!storeCrashInfo(info))
        std::_Exit(3);
}

[[maybe_unused]] const bool crashWriter = registerKillWriter("CrashRecord", KillWriter{setUpCrash, writeCrash});

std::string integrityOf(const std::string& database)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    // Opening read-write, not read-only, is what lets SQLite roll back a hot journal left by a
    // killed writer.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // sqlite3_finalize and sqlite3_close accept null, so these run on every path, including a
        // failed open that still returned a handle.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

std::string checkCrash(const QString& folder)
{
    // Opening read-write lets SQLite roll back what a killed writer left in its journal.
    const std::string integrity = integrityOf(nativePath(folder, "cache.db"));
    if (integrity != "ok")
        return "integrity_check says " + integrity;
    std::string error;
    const auto rows = components_database::QueryCustomData("Crash", "CrashInfo", &error);
    // Exactly one record is required, so each store must replace the earlier crash record rather
    // than add another.
    if (rows.size() != 1)
        return "crash records: " + std::to_string(rows.size()) + " " + error;
    JsonObject record = JsonObject::fromString(rows.front().value);
    if (record.isNull())
        return "the crash record does not parse";
    const std::string round = record.getString("clientVersion");
    if (record.getString("customInfo") != crashPadding(round))
        return "torn crash record for " + round;
    // A rollback journal may remain beside the database after a kill; any other cache.db companion
    // is unexpected.
    return onlyThese(folder, {"cache.db"}, QRegularExpression("^cache\\.db-journal$"));
}

// Log packaging: two logs, rewritten for each write, packed into one archive.
std::string logText(const std::string& name, const std::string& round)
{
    // Each line names its log and the round, and the round ends the last line, which the check
    // reads back.
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += name + " line " + std::to_string(i) + " of round " + round + "\n";
    return text;
}

void writeLogZip(const QString& folder, std::uint64_t round)
{
    const QString logs = QDir(folder).filePath("logs");
    // The logs are rewritten for every round, so the archive packs content that differs from the
    // previous one.
    QDir().mkpath(logs);
    std::map<std::string, std::string> files;
    for (const char* name : {"a.log", "b.log"}) {
        QFile file(QDir(logs).filePath(name));
        const std::string text = logText(name, std::to_string(round));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.data(), static_cast<qint64>(text.size())) < 0)
            std::_Exit(3);
        files[name] = QDir(logs).filePath(name).toStdString();
    }
    // A nonzero result from zipFiles counts as a failed write and ends the child.
    if (LogZip::zipFiles(QDir(folder).filePath("out/logs.zip"), files) != 0)
        std::_Exit(3);
}

[[maybe_unused]] const bool logZipWriter = registerKillWriter("LogZip", KillWriter{nullptr, writeLogZip});

std::string entryText(zip_t* archive, zip_int64_t index)
{
    zip_stat_t stat;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        if (file)
            zip_fclose(file);
        return std::string();
    }
    // zip_stat's size is the uncompressed size, so the buffer holds the whole entry.
    std::string text(stat.size, '\0');
    const zip_int64_t got = zip_fread(file, text.data(), stat.size);
    zip_fclose(file);
    // A short read gives "", which then fails the comparison against the rebuilt log.
    return got == static_cast<zip_int64_t>(stat.size) ? text : std::string();
}

std::string checkLogZip(const QString& folder)
{
    const QString out = QDir(folder).filePath("out");
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a truncated archive
    // fails here with its error code.
    zip_t* archive = zip_open(QFile::encodeName(QDir(out).filePath("logs.zip")).constData(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!archive)
        return "the archive does not open: libzip error " + std::to_string(error);
    std::string problem;
    std::string round;
    if (zip_get_num_entries(archive, 0) != 2)
        problem = "the archive holds " + std::to_string(zip_get_num_entries(archive, 0)) + " entries";
    // The loop stops at the first problem; each entry is checked against the round read from its
    // own last line.
    for (zip_int64_t i = 0; i < 2 && problem.empty(); ++i) {
        const std::string text = entryText(archive, i);
        // fileName() drops any folder part of the entry name so it can be matched against "a.log"
        // or "b.log".
        const std::string name = QFileInfo(QString::fromUtf8(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0))).fileName().toStdString();
        const auto at = text.rfind("of round ");
        // at + 9 skips "of round " and the extra 1 in the length drops the final newline: for "...
        // of round 12\n" this gives "12".
        round = at == std::string::npos ? std::string() : text.substr(at + 9, text.size() - at - 10);
        if (text != logText(name, round))
            problem = "entry " + name + " is torn";
    }
    zip_close(archive);
    if (!problem.empty())
        return problem;
    return onlyThese(out, {"logs.zip"}, QRegularExpression("^logs\\.zip\\.\\d+-\\d+\\.tmp$"), 1);
}

void prepareLogZip(const QString& folder)
{
    QDir().mkpath(QDir(folder).filePath("logs"));
    QDir().mkpath(QDir(folder).filePath("out"));
    writeFile(QDir(folder).filePath("logs"), "a.log", logText("a.log", "start"));
    writeFile(QDir(folder).filePath("logs"), "b.log", logText("b.log", "start"));
    const std::map<std::string, std::string> files{{"a", QDir(folder).filePath("logs/a.log").toStdString()},
                                                   {"b", QDir(folder).filePath("logs/b.log").toStdString()}};
    // The prepared archive is the old content a child killed before its first write leaves in
    // place.
    ASSERT_EQ(LogZip::zipFiles(QDir(folder).filePath("out/logs.zip"), files), 0);
}

TEST(KillWhileWriting, SettingsWriteLeavesTheOldOrTheNewFile)
{
    QTemporaryDir folder;
    KillWriteKind kind;
    kind.name = "Settings";
    kind.prepare = prepareSettings;
    kind.check = checkSettings;
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

TEST(KillWhileWriting, SystemInfoProbeLeavesTarnConfigWhole)
{
    QTemporaryDir folder;
    KillWriteKind kind;
    kind.name = "TarnConfig";
    kind.prepare = [](const QString& at) {
        QDir().mkpath(QDir(at).filePath("public"));
        QDir().mkpath(QDir(at).filePath("registry"));
        writeFile(QDir(at).filePath("public"), "TarnConfig.ini",
                  "[Config]\nRenderMode=CPU\nHardwareAcc=0\n\n[SystemInfo]\nScreenCount=7\nScreenInfo=old\n");
    };
    kind.check = checkProbe;
    // The public root ends in a slash; the registry folder and offscreen platform keep the probe
    // inside the test folder.
    kind.environment = {{"TARN_PUBLIC_ROOT", folder.path() + "/public/"},
                        {"TARN_REGISTRY_DIR", folder.path() + "/registry"},
                        {"QT_QPA_PLATFORM", "offscreen"}};
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

TEST(KillWhileWriting, RenderRulesDownloadLeavesTheOldOrTheNewRules)
{
    QTemporaryDir folder;
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    writeFile(folder.path(), "tarn.ini", "[Render]\nRulesUrl=" + server.baseUrl() + "/Setting.ini\n");
    // version is shared by reference between beforeChild and check, so the check always sees what
    // the latest child was served.
    int version = 0;
    KillWriteKind kind;
    kind.name = "RenderRules";
    kind.prepare = [](const QString& at) {
        QDir().mkpath(QDir(at).filePath("public"));
        writeFile(QDir(at).filePath("public"), "Setting.ini", rulesText(-1));
    };
    // The kill index becomes the served version, so every child downloads different rules from the
    // one before.
    kind.beforeChild = [&](int kill) {
        version = kill;
        server.route("GET", "/Setting.ini", Route::reply(200, rulesText(version)));
    };
    kind.check = [&](const QString& at) { return checkRules(at, version); };
    kind.environment = {{"TARN_PUBLIC_ROOT", folder.path() + "/public/"},
                        {"TARN_CONFIG", folder.filePath("tarn.ini")}};
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

TEST(KillWhileWriting, CrashRecordLeavesAWholeDatabase)
{
    QTemporaryDir folder;
    // The parent points the database at the folder too, so prepare stores and the check reads the
    // same cache.db as the children.
    components_database::SetDbPath(nativePath(folder.path(), "cache.db"));
    KillWriteKind kind;
    kind.name = "CrashRecord";
    kind.prepare = [](const QString&) {
        CrashInfo info;
        info.clientVersion = "start";
        info.customInfo = crashPadding("start");
        ASSERT_TRUE(storeCrashInfo(info));
    };
    kind.check = checkCrash;
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

TEST(KillWhileWriting, LogPackagingLeavesTheOldOrTheNewArchive)
{
    QTemporaryDir folder;
    KillWriteKind kind;
    kind.name = "LogZip";
    kind.prepare = prepareLogZip;
    kind.check = checkLogZip;
    const KillFigures figures = killWhileWriting(kind, folder.path());
    EXPECT_EQ(figures.firstProblem, "") << "seed " << figures.seed;
}

} // namespace
