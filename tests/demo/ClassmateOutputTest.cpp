// tarn-classmate prints what others send only escaped, and keeps libtic's logs in a folder of the
// user's own. Real processes over a fresh IM hub: the classmate and a peer that joins and sends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ImControl.h"
#include "ImSDK.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/JsonText.h"
#include "support/SdkJournalReader.h"

namespace {

const std::string Forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] forged";
// A terminal title, a line wipe, a return, a line in the shape of our log and a line break.
const std::string Hostile = "n\x1b]0;owned\a\x1b[2K\r" + Forged + "\n" + Forged + "\xc2\x9b" "2K";
const std::string Escaped = "n\\x1B]0;owned\\x07\\x1B[2K\\r" + Forged + "\\n" + Forged + "\\u009B2K";

std::atomic<bool> echoed{false};

void noteEcho(const char* messages, void*)
{
    for (const Json::Value& message : parseJson(messages != nullptr ? messages : "")) {
        if (message["message_sender"].asString() == "classmate")
            echoed = true;
    }
}

// A member `id` that joins 1001 over the hub, sends the message `json` and waits for the
// classmate's echo, so the classmate has printed its line when this ends.
int sendAndAwaitEcho(const std::string& id, const std::string& json)
{
    if (TIMInit(1400000001, "{}") != 0 || TIMLogin(id.c_str(), "sig", nullptr, nullptr) != 0)
        return 2;
    TIMAddRecvNewMsgCallback(noteEcho, nullptr);
    TIMGroupJoin("1001", nullptr, nullptr, nullptr);
    if (TIMMsgSendNewMsg("1001", 2, json.c_str(), nullptr, nullptr) != 0)
        return 3;
    for (int i = 0; i < 200 && !echoed; ++i) {
        tarnImDrain(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return echoed ? 0 : 4;
}

// A member whose id and text are the hostile text.
int hostilePeerRole()
{
    Json::Value message;
    message["message_elem_array"][0]["elem_type"] = 0;
    message["message_elem_array"][0]["text_elem_content"] = Hostile;
    return sendAndAwaitEcho(Hostile, Json::writeString(Json::StreamWriterBuilder(), message));
}

// 8-bit controls as single raw bytes (0x9B CSI, 0x9D OSC), in the id and in the message's JSON,
// which is written out by hand: a JSON writer would not keep bytes that are not UTF-8.
const std::string RawId = "mal\x9b" "2Jlory";
const std::string RawTextJson = "raw \x9b" "2J\x9b" "31mRED \x9d" "0;owned\\u0007";

int rawBytePeerRole()
{
    return sendAndAwaitEcho(RawId, "{\"message_elem_array\":[{\"elem_type\":0,\"text_elem_content\":\"" + RawTextJson
                                       + "\"}]}");
}

[[maybe_unused]] const bool hostilePeerRegistered = registerChildRole("demo.hostilePeer", hostilePeerRole);
[[maybe_unused]] const bool rawBytePeerRegistered = registerChildRole("demo.rawBytePeer", rawBytePeerRole);

// A fresh hub, runtime folder and journal under `folder`.
QProcessEnvironment classroomEnvironment(const QTemporaryDir& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_IM_HUB", folder.filePath("hub"));
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    environment.insert("TARN_SDK_JOURNAL", folder.filePath("journal.jsonl"));
    environment.remove("TARN_TEST_ROLE");
    return environment;
}

// What a real classmate printed, to its end, while a peer in the test role `role` had its say in
// its room.
QList<QByteArray> classmateLinesAroundAPeer(const char* role)
{
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    EXPECT_TRUE(QDir().mkpath(folder.filePath("runtime")));
    const QProcessEnvironment environment = classroomEnvironment(folder);
    RunningChild classmate(QString::fromUtf8(TARN_CLASSMATE), {"-room:1001", "-user:classmate"}, environment);
    if (!classmate.line("classmate: joined room 1001 as classmate", 30000).has_value()) {
        ADD_FAILURE() << "the classmate never joined";
        return {};
    }

    QProcessEnvironment peer = environment;
    peer.insert("TARN_TEST_ROLE", role);
    const ChildResult sent = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 60000, peer);
    EXPECT_TRUE(sent.finished && sent.exitCode == 0) << sent.exitCode << sent.standardOutput.toStdString();

    EXPECT_EQ(::kill(static_cast<pid_t>(classmate.pid()), SIGTERM), 0);
    return classmate.linesUntil("classmate: ended");
}

QByteArray joined(const QList<QByteArray>& lines)
{
    QByteArray all;
    for (const QByteArray& line : lines)
        all += line + '\n';
    return all;
}

TEST(ClassmateOutput, APeersTextAndIdReachTheOutputOnlyEscaped)
{
    const QList<QByteArray> lines = classmateLinesAroundAPeer("demo.hostilePeer");
    ASSERT_FALSE(lines.isEmpty());
    const QByteArray all = joined(lines);
    for (const QByteArray& line : lines)
        EXPECT_FALSE(line.startsWith(QByteArray::fromStdString(Forged))) << line.toStdString();
    EXPECT_TRUE(lines.contains(QByteArray::fromStdString("classmate: " + Escaped + ": " + Escaped)))
        << all.toStdString();
    for (const char raw : {'\x1b', '\a', '\r'})
        EXPECT_FALSE(all.contains(raw)) << int(raw) << " in " << all.toStdString();
    EXPECT_FALSE(all.contains("\xc2\x9b")) << all.toStdString();
}

// Whether every byte of `text` is part of a well-formed UTF-8 sequence.
bool isWholeUtf8(const QByteArray& text)
{
    return QString::fromUtf8(text).toUtf8() == text;
}

TEST(ClassmateOutput, RawEightBitControlsOfAPeerReachTheOutputOnlyEscaped)
{
    const QList<QByteArray> lines = classmateLinesAroundAPeer("demo.rawBytePeer");
    ASSERT_FALSE(lines.isEmpty());
    const QByteArray all = joined(lines);
    EXPECT_TRUE(lines.contains("classmate: mal\\x9B2Jlory: raw \\x9B2J\\x9B31mRED \\x9D0;owned\\x07")) << all.toStdString();
    // A raw 0x9B or 0x9D would be a byte outside any UTF-8 sequence; nor are they made characters.
    EXPECT_TRUE(isWholeUtf8(all)) << all.toStdString();
    for (const QByteArray control : {"\xc2\x9b", "\xc2\x9d", "\a", "\x1b"})
        EXPECT_FALSE(all.contains(control)) << control.toHex().constData() << " in " << all.toStdString();
}

TEST(ClassmateOutput, LogsGoToAFolderOfTheUsersOwnNeverThroughALink)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QProcessEnvironment environment = classroomEnvironment(folder);
    const std::string own = folder.filePath("runtime/tarn-classmate").toStdString();
    {
        // The runtime folder is missing too: both are made, the classmate's 0700.
        RunningChild classmate(QString::fromUtf8(TARN_CLASSMATE), {"-room:1001", "-user:classmate"}, environment);
        ASSERT_TRUE(classmate.line("classmate: joined room 1001 as classmate", 30000).has_value());
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        const std::vector<Json::Value> inits =
            SdkJournalReader(folder.filePath("journal.jsonl").toStdString()).calls("ImSDK", "TIMInit");
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(parseJson(inits[0]["args"]["config"].asString())["sdk_config_log_file_path"].asString(), own);
    }

    // A link in its place, to a folder elsewhere: refused before the classroom is reached.
    ASSERT_TRUE(QDir().mkpath(folder.filePath("elsewhere")));
    ASSERT_TRUE(QDir(QString::fromStdString(own)).removeRecursively());
    ASSERT_EQ(::symlink(folder.filePath("elsewhere").toLocal8Bit().constData(), own.c_str()), 0);
    const ChildResult refused = runChild(QString::fromUtf8(TARN_CLASSMATE), {"-room:1002", "-user:classmate"}, 30000,
                                         environment);
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(findLine(refused.standardOutput, "classmate: no log folder: ").value_or(QString()).toStdString(),
              own + ": not a folder of this user's own");
    EXPECT_TRUE(QDir(folder.filePath("elsewhere")).isEmpty());
}

// The log folder handed to libtic at the classmate's start, from the SDK journal.
std::string handedLogFolder(const QString& journal)
{
    const std::vector<Json::Value> inits = SdkJournalReader(journal.toStdString()).calls("ImSDK", "TIMInit");
    return inits.size() == 1 ? parseJson(inits[0]["args"]["config"].asString())["sdk_config_log_file_path"].asString()
                             : "(" + std::to_string(inits.size()) + " TIMInit calls)";
}

TEST(ClassmateOutput, ARelativeBaseFolderIsPassedOverForTheNextOne)
{
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables; // values under the test's folder
        const char* relative;                                        // the variable given as a relative path
        const char* expected;                                        // the log folder, under the test's folder
    };
    const Row rows[] = {
        {"relative runtime folder", {{"XDG_CACHE_HOME", "cache"}}, "XDG_RUNTIME_DIR", "cache/tarn-classmate"},
        {"relative cache folder", {{"HOME", "home"}}, "XDG_CACHE_HOME", "home/.cache/tarn-classmate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcessEnvironment environment = classroomEnvironment(folder);
        environment.remove("XDG_RUNTIME_DIR");
        environment.remove("XDG_CACHE_HOME");
        for (const auto& [name, value] : row.variables)
            environment.insert(name, folder.filePath(value));
        // Relative to the folder the classmate starts in, which is the test's.
        environment.insert(row.relative, QDir::current().relativeFilePath(folder.filePath("relative")));

        RunningChild classmate(QString::fromUtf8(TARN_CLASSMATE), {"-room:1001", "-user:classmate"}, environment);
        ASSERT_TRUE(classmate.line("classmate: joined room 1001 as classmate", 30000).has_value());
        EXPECT_EQ(handedLogFolder(folder.filePath("journal.jsonl")), folder.filePath(row.expected).toStdString());
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("relative"))) << "the relative folder was made";
    }
}

TEST(ClassmateOutput, ALogFolderAnotherUserMadeFirstIsRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QProcessEnvironment environment = classroomEnvironment(folder);
    const std::string own = folder.filePath("runtime/tarn-classmate").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(own)));
    // Made by someone else, open to all: usable, but not the user's own.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(own.c_str(), other, other) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here: " << std::strerror(errno);
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);

    const ChildResult refused = runChild(QString::fromUtf8(TARN_CLASSMATE), {"-room:1001", "-user:classmate"}, 10000,
                                         environment);
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(findLine(refused.standardOutput, "classmate: no log folder: ").value_or(QString()).toStdString(),
              own + ": not a folder of this user's own");
    EXPECT_TRUE(QDir(QString::fromStdString(own)).isEmpty());
    EXPECT_EQ(handedLogFolder(folder.filePath("journal.jsonl")), "(0 TIMInit calls)");
}

TEST(ClassmateOutput, AnOwnLogFolderOthersMayWriteInIsRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QProcessEnvironment environment = classroomEnvironment(folder);
    const std::string own = folder.filePath("runtime/tarn-classmate").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(own)));
    for (const mode_t mode : {mode_t(0777), mode_t(0720), mode_t(0702)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(own.c_str(), mode), 0);
        const ChildResult refused = runChild(QString::fromUtf8(TARN_CLASSMATE), {"-room:1001", "-user:classmate"},
                                             10000, environment);
        EXPECT_TRUE(refused.finished);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(findLine(refused.standardOutput, "classmate: no log folder: ").value_or(QString()).toStdString(),
                  own + ": others may write in it");
        EXPECT_TRUE(QDir(QString::fromStdString(own)).isEmpty());
        EXPECT_EQ(handedLogFolder(folder.filePath("journal.jsonl")), "(0 TIMInit calls)");
    }
}

} // namespace
