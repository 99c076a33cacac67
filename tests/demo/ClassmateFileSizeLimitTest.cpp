// tarn-classmate under a file-size limit (`ulimit -f`): a write past it is a failed write, never
// the end of the process. Real processes over a fresh IM hub: the classmate, its output in a file
// under the limit, and two members that send.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "ImControl.h"
#include "ImSDK.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/JsonText.h"

namespace {

// The hub's group file holds the long text below it, and not the classmate's echo of it too.
// The text is within a message's bound (64 KiB); the echo, as long again, is not within the limit.
constexpr int LimitBytes = 80000;
const std::string LongText(50000, 'x');
const std::string LaterText = "after the long text";

std::atomic<int> sendCode{-1};
std::atomic<bool> echoed{false};

void noteSent(int code, const char*, const char*, void*)
{
    sendCode = code;
}

void noteEcho(const char* messages, void*)
{
    for (const Json::Value& message : parseJson(messages != nullptr ? messages : "")) {
        const Json::Value& elements = message["message_elem_array"];
        if (message["message_sender"].asString() == "classmate" && elements.isArray() && !elements.empty()
            && elements[0]["text_elem_content"].asString() == "echo: " + LaterText)
            echoed = true;
    }
}

// Joins room 1001 as `user` and sends `text`; waits for the send to complete, and when
// `awaitEcho`, for the classmate's echo of the later text. 0 when all came.
int sendAsMember(const char* user, const std::string& text, bool awaitEcho)
{
    if (TIMInit(1400000001, "{}") != 0 || TIMLogin(user, "sig", nullptr, nullptr) != 0)
        return 2;
    TIMAddRecvNewMsgCallback(noteEcho, nullptr);
    TIMGroupJoin("1001", nullptr, nullptr, nullptr);
    Json::Value message;
    message["message_elem_array"][0]["elem_type"] = 0;
    message["message_elem_array"][0]["text_elem_content"] = text;
    const std::string json = Json::writeString(Json::StreamWriterBuilder(), message);
    if (TIMMsgSendNewMsg("1001", 2, json.c_str(), noteSent, nullptr) != 0)
        return 3;
    for (int i = 0; i < 200 && (sendCode < 0 || (awaitEcho && !echoed)); ++i) {
        tarnImDrain(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (sendCode != 0)
        return 4;
    return !awaitEcho || echoed ? 0 : 5;
}

int longTextMemberRole()
{
    return sendAsMember("alice", LongText, false);
}

int laterMemberRole()
{
    return sendAsMember("bob", LaterText, true);
}

[[maybe_unused]] const bool longTextMemberRegistered = registerChildRole("demo.longTextMember", longTextMemberRole);
[[maybe_unused]] const bool laterMemberRegistered = registerChildRole("demo.laterMember", laterMemberRole);

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether `child` has ended, as of now.
bool hasEnded(RunningChild& child)
{
    return child.waitForEnd(0);
}

// The rest of the first whole line of the file that starts with `prefix`, waited for while
// `child` runs.
std::optional<QString> lineInFile(const QString& path, const QByteArray& prefix, RunningChild& child,
                                  int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool ended = hasEnded(child);
        if (const std::optional<QString> found = findLine(contentOf(path), prefix))
            return found;
        if (ended || clock.elapsed() > timeoutMs)
            return std::nullopt;
        QThread::msleep(50);
    }
}

ChildResult runMember(const QProcessEnvironment& environment, const char* role)
{
    QProcessEnvironment member = environment;
    member.insert("TARN_TEST_ROLE", role);
    return runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 60000, member);
}

} // namespace

TEST(ClassmateFileSizeLimit, AnEchoPastTheLimitCompletes9006AndTheClassmateGoesOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_IM_HUB", folder.filePath("hub"));
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    environment.remove("TARN_TEST_ROLE");
    ASSERT_TRUE(QDir().mkpath(folder.filePath("runtime")));
    const QString output = folder.filePath("classmate-output.txt");

    RunningChild classmate(TEST_HELPERS_DIR "/file_size_limited",
                           {QString::number(LimitBytes), output, QString::fromUtf8(TARN_CLASSMATE), "-room:1001",
                            "-user:classmate"},
                           environment);
    ASSERT_TRUE(lineInFile(output, "classmate: joined room 1001 as classmate", classmate).has_value())
        << contentOf(output).toStdString();

    const ChildResult longText = runMember(environment, "demo.longTextMember");
    EXPECT_TRUE(longText.finished && longText.exitCode == 0) << longText.exitCode;
    EXPECT_TRUE(lineInFile(output, "classmate: alice: xxxxxxxx", classmate).has_value());
    EXPECT_TRUE(lineInFile(output, "classmate: echo failed: 9006", classmate).has_value())
        << contentOf(output).right(2000).toStdString();
    ASSERT_FALSE(hasEnded(classmate)) << "exit status " << classmate.exitStatus() << ", code " << classmate.exitCode();

    // A later member's text is received and echoed: the group file was left whole.
    const ChildResult later = runMember(environment, "demo.laterMember");
    EXPECT_TRUE(later.finished && later.exitCode == 0) << later.exitCode;
    EXPECT_TRUE(lineInFile(output, "classmate: bob: " + QByteArray::fromStdString(LaterText), classmate).has_value());
    EXPECT_TRUE(contentOf(folder.filePath("hub/group-1001.jsonl")).endsWith('\n'));

    ASSERT_FALSE(hasEnded(classmate));
    ASSERT_EQ(::kill(static_cast<pid_t>(classmate.pid()), SIGTERM), 0);
    ASSERT_TRUE(classmate.waitForEnd(30000));
    EXPECT_EQ(classmate.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(classmate.exitCode(), 0);
    EXPECT_TRUE(findLine(contentOf(output), "classmate: ended").has_value()) << contentOf(output).right(2000).toStdString();
}
