// The SystemUtil upload slots against the object-storage stand-in and, for the server's
// credentials, the loopback server, with the data root in the test program's private public root.
// Archives are read back with libzip from the bytes the stand-in stored.

#include "webhost/WebHostFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DeploymentSettings.h"
#include "common/GlobalData.h"
#include "common/PathConfinement.h"
#include "common/SessionInfo.h"
#include "database/CacheDatabase.h"
#include "modules/system/ScreenShotRecord.h"
#include "modules/system/SystemUtil.h"
#include "modules/system/Uploads.h"
#include "http/ServerApi.h"
#include "oss/OSSUpload.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/CrashRecord.h"
#include "app/StartUp.h"
#include "support/AddressSpaceLimit.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/FolderLinkExchange.h"
#include "support/LoopbackListener.h"
#include "support/OssStandIn.h"
#include "support/PoolGate.h"
#include "support/RawHttpServer.h"
#include "support/RccPackage.h"
#include "thread/ThreadPool.h"

using ostrel_lumio::SystemUtil;

namespace {

const char* const PageKeyId = "STS.PageKeyId0001";
const char* const PageSecret = "pageSecret0123456789abcdefABCDEF";
const char* const PageToken = "CAISpagetoken+/=0123456789";
const char* const ServerKeyId = "STS.ServerKeyId0002";
const char* const ServerSecret = "serverSecret0123456789abcdefABCD";
const char* const ServerToken = "CAISservertoken+/=0123456789";
const char* const Bucket = "tarn-logs";
const char* const Prefix = "classes/2024";
const char* const UserId = "u-77";
const char* const TokenPath = "/zoza-webapp//common/getOSSToken";

// An endpoint that reads 2 KiB/s through a 4 KiB buffer, then stores.
const RawHttpServer::Script SlowlyRead{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0, 500,
                                      2048, 0, 4096};

struct Result {
    bool success;
    QString text;
};

// Entry names and contents of an archive held in memory; empty when it does not open.
std::map<std::string, std::string> archiveEntries(const std::string& bytes)
{
    std::map<std::string, std::string> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source)
            zip_source_free(source);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        if (file) {
            zip_fread(file, content.data(), content.size());
            zip_fclose(file);
        }
        entries[zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_UTF_8)] = content;
    }
    zip_close(archive);
    return entries;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under the folder, by path, with its content.
std::map<QString, QByteArray> filesWithContent(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        QFile file(entries.next());
        files[file.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
    }
    return files;
}

// What the regular files under the folder hold, read by no file (a named pipe would block).
qint64 regularFileBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo file(entries.next());
        if (file.isFile())
            bytes += file.size();
    }
    return bytes;
}

QStringList logArchivesInTemp()
{
    return QDir(appPath(TempDir)).entryList({QStringLiteral("log*.zip")}, QDir::Files);
}

// Bytes that vary, but compress well.
QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// Bytes that do not compress: an archive of them is about their size.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

const char* const OneWorkerRole = "uploads.oneWorker";

// A machine with one processor (TARN_ONE_PROCESSOR preloaded): the process-wide HTTP client has
// one worker and the downloads-only one. Uploads the logs, 2 MB, with the server's credentials;
// once the upload is under way, asks the service for credentials again and says whether that was
// answered within 10 s.
int oneWorkerUploadRole()
{
    static int argc = 1;
    static char name[] = "uploads_one_worker";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    setAppName(QStringLiteral("uploads_one_worker"));
    if (!initDataRoot())
        return 3;
    std::printf("processors: %u\n", std::thread::hardware_concurrency());
    SessionInfo::setUserId(UserId);
    QDir().mkpath(appPath(LogDir));
    QFile log(appPath(LogDir) + "big.log");
    const QByteArray bytes = noise(2 << 20);
    if (!log.open(QIODevice::WriteOnly) || log.write(bytes) != bytes.size())
        return 3;
    log.close();

    auto underWay = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    Uploads::PageCallbacks callbacks;
    callbacks.progress = [underWay, started](int) {
        if (!started->exchange(true))
            underWay->set_value();
    };
    callbacks.result = [](bool success, QString text) {
        std::printf("upload answered %d %s\n", success ? 1 : 0, text.toUtf8().constData());
    };
    Uploads::uploadGlobalLogs(callbacks);
    if (underWay->get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::printf("upload not under way\n");
        return 4;
    }
    auto answered = std::make_shared<std::promise<bool>>();
    ServerApi::requestOssToken([answered](bool success, std::string) { answered->set_value(success); });
    const bool inTime = answered->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::printf(inTime ? "service answered\n" : "service waits\n");
    return inTime ? 0 : 1;
}

[[maybe_unused]] const bool oneWorkerRoleRegistered = registerChildRole(OneWorkerRole, oneWorkerUploadRole);

// Log archives of uploads in the data root's Temp/.
int archivesInTemp()
{
    return QDir(appPath(TempDir)).entryList({QStringLiteral("log*.zip")}, QDir::Files).size();
}

// Runs the task pool dry: false when that took longer than `timeoutMs`.
bool poolRunsDry(int timeoutMs)
{
    auto done = std::make_shared<std::promise<void>>();
    components_thread::postTask([done] { done->set_value(); });
    return done->get_future().wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

// A child's data root, with the user and 1 MB of logs: false when it cannot be made.
bool childDataRoot(const char* name)
{
    setAppName(QString::fromLatin1(name));
    if (!initDataRoot())
        return false;
    SessionInfo::setUserId(UserId);
    QDir().mkpath(appPath(LogDir));
    QFile log(appPath(LogDir) + "big.log");
    const QByteArray bytes = randomBytes(1 << 20);
    return log.open(QIODevice::WriteOnly) && log.write(bytes) == bytes.size();
}

// As the program ends, at once, with what it still holds.
[[noreturn]] void endProgram()
{
    std::fflush(stdout);
    ::_exit(0);
}

const char* const QueuedAtEndRole = "uploads.queuedAtEnd";
const char* const NextStartRole = "uploads.nextStart";
const char* const QueuedAppName = "uploads_queued";

// Three log uploads, the first under way to a slow endpoint, the others queued: the program ends.
int queuedAtEndRole()
{
    static int argc = 1;
    static char name[] = "uploads_queued_at_end";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (!childDataRoot(QueuedAppName))
        return 3;
    auto underWay = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    Uploads::PageCallbacks callbacks;
    callbacks.progress = [underWay, started](int) {
        if (!started->exchange(true))
            underWay->set_value();
    };
    for (int i = 0; i < 3; ++i)
        Uploads::uploadGlobalLogs(callbacks);
    if (underWay->get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return 4;
    std::printf("archives: %d\n", archivesInTemp());
    endProgram();
}

// The next start of the same app, then one log upload.
int nextStartRole()
{
    static int argc = 1;
    static char name[] = "uploads_next_start";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    setAppName(QString::fromLatin1(QueuedAppName));
    if (!prepareDataDirectories())
        return 3;
    SessionInfo::setUserId(UserId);
    std::printf("archives at start: %d\n", archivesInTemp());
    auto answered = std::make_shared<std::promise<bool>>();
    Uploads::PageCallbacks callbacks;
    callbacks.result = [answered](bool success, QString) { answered->set_value(success); };
    Uploads::uploadGlobalLogs(callbacks);
    auto answer = answered->get_future();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return 4;
    std::printf("answered %d\n", answer.get() ? 1 : 0);
    endProgram();
}

const char* const BusyAfterThrowRole = "uploads.busyAfterThrow";

// uploadLogFile whose packing runs out of memory (a log of 1 GiB, the address space bounded),
// then again once that log is gone: says whether the second call was taken.
int busyAfterThrowRole()
{
    static int argc = 1;
    static char name[] = "uploads_busy_after_throw";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (!childDataRoot("uploads_busy"))
        return 3;
    QFile huge(appPath(LogDir) + "huge.log");
    if (!huge.open(QIODevice::WriteOnly) || !huge.resize(qint64(1) << 30))
        return 3;
    huge.close();
    // The pool's workers, and the upload's libraries, before the bound.
    if (!poolRunsDry(10000))
        return 4;
    limitAddressSpaceToCurrentPlus(256u << 20);
    Uploads::PageCallbacks callbacks;
    callbacks.result = [](bool success, QString text) {
        std::printf("answered %d %s\n", success ? 1 : 0, text.toUtf8().constData());
    };
    if (!Uploads::uploadLogsWithCredentials(QStringLiteral("{}"), callbacks))
        return 5;
    if (!poolRunsDry(60000))
        return 4;
    huge.remove();
    std::printf("second call taken: %d\n", Uploads::uploadLogsWithCredentials(QStringLiteral("{}"), callbacks) ? 1 : 0);
    poolRunsDry(60000);
    endProgram();
}

[[maybe_unused]] const bool queuedAtEndRegistered = registerChildRole(QueuedAtEndRole, queuedAtEndRole);
[[maybe_unused]] const bool nextStartRegistered = registerChildRole(NextStartRole, nextStartRole);
[[maybe_unused]] const bool busyAfterThrowRegistered = registerChildRole(BusyAfterThrowRole, busyAfterThrowRole);

// Takes every connection at once, each on a thread of its own, reads its request and holds it a
// while before answering: it counts how many requests it had under way at once. The destructor
// ends every connection within about a second.
class OverlapEndpoint {
public:
    OverlapEndpoint()
    {
        listening = listenOnLoopback(64, port);
        if (listening >= 0)
            acceptor = std::thread([this] { acceptAll(); });
    }
    ~OverlapEndpoint()
    {
        stopping = true;
        if (acceptor.joinable())
            acceptor.join();
        for (std::thread& thread : served)
            thread.join();
        if (listening >= 0)
            close(listening);
    }
    OverlapEndpoint(const OverlapEndpoint&) = delete;
    OverlapEndpoint& operator=(const OverlapEndpoint&) = delete;

    bool isRunning() const { return port > 0; }
    std::string connectTo() const { return "127.0.0.1:" + std::to_string(port); }
    int mostAtOnce() const { return most; }
    int requests() const { return answered; }

private:
    static bool readable(int fd, int ms)
    {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, ms) == 1;
    }

    void acceptAll()
    {
        while (!stopping) {
            if (!readable(listening, 100))
                continue;
            const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            const int now = ++underWay;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            served.emplace_back([this, connection] { serve(connection); });
        }
    }

    // Reads the head and the body it announces, holds the request, answers and closes.
    void serve(int connection)
    {
        std::string request;
        char buffer[65536];
        size_t head = std::string::npos;
        size_t length = 0;
        while (!stopping && (head == std::string::npos || request.size() < head + 4 + length)) {
            if (!readable(connection, 100))
                continue;
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
            if (head == std::string::npos && (head = request.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = request.find("Content-Length: ");
                length = at < head ? std::stoull(request.substr(at + 16)) : 0;
            }
        }
        for (int held = 0; held < 5 && !stopping; ++held)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // No longer under way once answered: the client's next request may follow at once.
        --underWay;
        ++answered;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(connection);
    }

    int listening = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> underWay{0};
    std::atomic<int> most{0};
    std::atomic<int> answered{0};
    std::thread acceptor;
    std::vector<std::thread> served; // the acceptor's alone until it is joined
};

class UploadsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        ASSERT_TRUE(settingsFolder.isValid());
        ASSERT_TRUE(oss.running());
        ASSERT_TRUE(server.isRunning());
        oss.addCredentials(PageKeyId, PageSecret, PageToken);
        oss.addCredentials(ServerKeyId, ServerSecret, ServerToken);
        useWebappBase(server.baseUrl());
        SessionInfo::setUserId(UserId);
        ASSERT_TRUE(dataRootExists() || initDataRoot());
        QDir(appPath(TempDir)).removeRecursively();
        QFile::remove(appPath(GlobalZipFile));
        QFile::remove(appPath(LogZipFile));
        QObject::connect(&module, &SystemUtil::onUploadLogSucc,
                         [this](bool success, const QString& text) { results.push_back({success, text}); });
        QObject::connect(&module, &SystemUtil::onUploadLogProgress, [this](int percent) { progress.push_back(percent); });
        QObject::connect(&module, &SystemUtil::onGetMd5, [this](const QString&, const QString& md5) { digests.push_back(md5); });
    }

    void TearDown() override
    {
        unsetenv("TARN_CONFIG");
        DeploymentSettings::reload();
        GlobalData::instance().setOssConfig(OssConfig());
    }

    void useWebappBase(const std::string& base, bool loopbackHttp = true, std::string connectTo = std::string())
    {
        if (connectTo.empty())
            connectTo = oss.connectTo();
        const QString path = settingsFolder.filePath(QStringLiteral("tarn-%1.ini").arg(++settingsFiles));
        writeFile(path, QByteArray::fromStdString("[Service]\nWebappBase=https://webapp.invalid/zoza-webapp/\n"
                                                  "WebappTestBase=" + base + "/zoza-webapp/\n"
                                                  "[Oss]\nConnectTo=" + connectTo + "\n" +
                                                  (loopbackHttp ? "AllowLoopbackHttp=1\n" : "")));
        setenv("TARN_CONFIG", QFile::encodeName(path).constData(), 1);
        DeploymentSettings::reload();
    }

    QString pageCredentials() const
    {
        QJsonObject info{{"sessionToken", PageToken}, {"tmpSecretKey", PageSecret}, {"tmpSecretId", PageKeyId},
                         {"expiredTime", 1700000000}, {"bucketName", Bucket}, {"path", Prefix},
                         {"endPoint", QString::fromStdString(oss.endpoint())}};
        return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    }

    void answerTokenRequests(int delayMs = 0)
    {
        const std::string body = R"({"errorCode":0,"result":{"securityToken":")" + std::string(ServerToken) +
                                 R"(","accessKeySecret":")" + ServerSecret + R"(","accessKeyId":")" + ServerKeyId +
                                 R"(","expiration":"1700000000","bucket":")" + Bucket + R"(","path":")" + Prefix +
                                 R"(","endPoint":")" + oss.endpoint() + R"("}})";
        Route reply = Route::reply(200, body);
        reply.contentType = "application/json";
        reply.delayMs = delayMs;
        server.route("POST", TokenPath, reply);
    }

    bool waitForResults(size_t count) { return waitUntil([&] { return results.size() >= count; }); }

    // Runs this program again playing `role`, its public root in `root`, `preload` (when set)
    // preloaded; it inherits the deployment settings in use.
    static ChildResult runRole(const char* role, const QTemporaryDir& root, int timeoutMs,
                               const char* preload = nullptr)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_PUBLIC_ROOT", root.filePath("public"));
        if (preload)
            environment.insert("LD_PRELOAD", preload);
        return runChild(QCoreApplication::applicationFilePath(), {}, timeoutMs, environment);
    }

    // runRole, the child's uploads going to `endpoint` with the server's credentials at once.
    ChildResult runRoleUploadingTo(const RawHttpServer& endpoint, const char* role, const QTemporaryDir& root,
                                   const char* preload = nullptr)
    {
        useWebappBase(server.baseUrl(), true, endpoint.connectTo());
        answerTokenRequests();
        return runRole(role, root, 60000, preload);
    }

    // Runs the task pool dry and delivers what it queued to the GUI thread.
    void settle()
    {
        std::promise<void> done;
        components_thread::postTask([&done] { done.set_value(); });
        done.get_future().wait();
        waitUntil([] { return false; }, 200);
    }

    // Files with one name in two folders, in the public log folder and in the data root.
    void writeLogs()
    {
        writeFile(appPath(PublicLogDir) + "a/same.log", "public a");
        writeFile(appPath(PublicLogDir) + "b/same.log", "public b");
        writeFile(appPath(LogDir) + "same.log", "app log");
        writeFile(appPath(DownloadDir) + "same.log", "download");
    }

    std::string address(const OssStandIn::Object& object) const
    {
        return components_oss::OSSUpload::objectAddress(oss.endpoint(), object.bucket, object.key);
    }

    QTemporaryDir settingsFolder;
    int settingsFiles = 0;
    OssStandIn oss;
    LoopbackServer server;
    SystemUtil module;
    std::vector<Result> results;
    std::vector<int> progress;
    std::vector<QString> digests;
};

} // namespace

// A failed upload is tried once more from the file itself: a file of the same name in Temp/ is
// neither sent nor touched, and a file that lies in Temp/ is sent again as it is and kept.
TEST_F(UploadsTest, UploadFileAnswersTheObjectsAddressAfterAtMostOneRetry)
{
    // What another program does to the file before the first attempt is answered.
    enum Change { Kept, Shrunk, Grown };
    struct Case {
        const char* name;
        int failures;
        bool inTemp;
        size_t puts;
        bool success;
        Change change;
    };
    const Case cases[] = {
        {"first try", 0, false, 1, true, Kept},
        {"refused once", 1, false, 2, true, Kept},
        {"refused twice", 2, false, 2, false, Kept},
        {"already in Temp", 1, true, 2, true, Kept},
        // The retry would announce a size the open file no longer holds.
        {"shrunk before the retry", 1, false, 1, false, Shrunk},
        {"grown before the retry", 1, false, 1, false, Grown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        progress.clear();
        const QString name = QStringLiteral("课堂 %1.txt").arg(c.name);
        const QString file = ensuredAppPath(c.inTemp ? TempDir : DownloadDir) + name;
        const QByteArray content = QByteArray("content of ") + c.name;
        writeFile(file, content);
        if (!c.inTemp && c.failures > 0)
            writeFile(ensuredAppPath(TempDir) + name, "stale copy");
        for (int i = 0; i < c.failures; ++i)
            oss.failNextRequest(403, "AccessDenied", "refused by the test");
        if (c.change != Kept) {
            oss.beforeNextAnswer([file, change = c.change] {
                QFile changed(file);
                changed.resize(change == Shrunk ? 4 : changed.size() + 100);
            });
        }
        const size_t before = oss.requests().size();
        const size_t storedBefore = oss.objects().size();

        testing::internal::CaptureStderr();
        module.uploadFile(pageCredentials(), file);
        ASSERT_TRUE(waitForResults(1));
        settle();
        const std::string output = testing::internal::GetCapturedStderr();

        EXPECT_EQ(oss.requests().size() - before, c.puts);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].success, c.success);
        if (c.success) {
            ASSERT_EQ(oss.objects().size(), storedBefore + 1);
            const OssStandIn::Object object = oss.objects().back();
            EXPECT_EQ(object.body, content.toStdString());
            EXPECT_EQ(object.bucket, Bucket);
            EXPECT_EQ(object.key.rfind(std::string(Prefix) + "/Log/", 0), 0u) << object.key;
            EXPECT_EQ(results[0].text.toStdString(), address(object));
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 100);
        } else {
            EXPECT_TRUE(results[0].text.startsWith("upload fail:codeAccessDenied")) << results[0].text.toStdString();
        }
        if (c.inTemp) {
            EXPECT_TRUE(QFile::exists(ensuredAppPath(TempDir) + name));
        } else {
            QFile other(ensuredAppPath(TempDir) + name);
            EXPECT_EQ(other.open(QIODevice::ReadOnly) ? other.readAll() : QByteArray(),
                      c.failures > 0 ? QByteArray("stale copy") : QByteArray());
        }
        for (const char* secret : {PageSecret, PageToken})
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    }
    // The page's credentials replace those in use.
    EXPECT_EQ(GlobalData::instance().getOssConfig().accessKeyId, PageKeyId);
}

TEST_F(UploadsTest, UploadFileOfAMissingFileAnswersOnceThatTheTempFolderRefusedIt)
{
    module.uploadFile(pageCredentials(), settingsFolder.filePath("missing.txt"));
    ASSERT_TRUE(waitForResults(1));
    settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(results[0].text, "temp folder access denied");
    EXPECT_TRUE(oss.requests().empty());
    EXPECT_TRUE(progress.empty());
}

// No writer ever opens the pipe: an upload, or its copy for the second attempt, that waited for
// one would hold the task pool for good.
TEST_F(UploadsTest, UploadFileOfANamedPipeAnswersWithoutWaitingForAWriter)
{
    const QByteArray pipe = QFile::encodeName(ensuredAppPath(DownloadDir) + "pipe.txt");
    QFile::remove(QFile::decodeName(pipe));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    module.uploadFile(pageCredentials(), QFile::decodeName(pipe));
    const bool answered = waitForResults(1);
    // Should it wait, a writer comes and goes until it answers, so that the pool is free again.
    while (!waitUntil([&] { return !results.empty(); }, 100)) {
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    ASSERT_TRUE(answered);
    settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(results[0].text, "not a regular file");
    EXPECT_TRUE(oss.requests().empty());
}

// What a page may not send is answered at once, while the task pool is busy elsewhere, with
// nothing sent, copied into Temp/ or stored as credentials.
TEST_F(UploadsTest, UploadFileRefusesAtOnceWhatAPageMayNotSend)
{
    const QString pub = publicRoot();
    const QString outsideFile = settingsFolder.filePath("secret.txt");
    writeFile(outsideFile, "secret");
    writeFile(pub + "lesson.txt", "lesson notes");
    writeFile(QDir::cleanPath(pub) + "-other/lesson.txt", "beside the public root");
    ASSERT_TRUE(QDir().mkpath(pub + "Log"));
    QFile::remove(pub + "secret-link.txt");
    ASSERT_TRUE(QFile::link(outsideFile, pub + "secret-link.txt"));
    const QString outside = QStringLiteral("the file is not in the app's folders");
    struct Case {
        QString path;
        bool loopbackHttp;
        QString text; // empty: sent
    };
    const std::vector<Case> cases = {
        {outsideFile, true, outside},
        {pub + "secret-link.txt", true, outside},
        {pub + "Log/../../" + QFileInfo(settingsFolder.path()).fileName() + "/secret.txt", true, outside},
        {QDir::cleanPath(pub) + "-other/lesson.txt", true, outside},
        {"/", true, outside},
        {QDir::homePath(), true, outside},
        {"/proc/self/status", true, outside},
        {"secret.txt", true, outside},
        // Beyond the system's path limit no file has that name, not even one the rest would name.
        {pub + QString("/.").repeated(40000) + "/lesson.txt", true, "temp folder access denied"},
        {pub + QString("/.").repeated(40000) + "/missing/file", true, "temp folder access denied"},
        {pub + "Log", true, "not a regular file"},
        {pub + "lesson.txt", false, "the endpoint must be https"},
        {pub + "lesson.txt", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.left(200).toStdString());
        useWebappBase(server.baseUrl(), c.loopbackHttp);
        GlobalData::instance().setOssConfig(OssConfig());
        results.clear();
        const size_t before = oss.requests().size();
        {
            PoolGate gate;
            module.uploadFile(pageCredentials(), c.path);
            if (!c.text.isEmpty()) {
                ASSERT_TRUE(waitForResults(1));
                EXPECT_FALSE(results[0].success);
                EXPECT_EQ(results[0].text, c.text);
                EXPECT_EQ(GlobalData::instance().getOssConfig().accessKeyId, "");
            }
        }
        ASSERT_TRUE(waitForResults(1));
        settle();
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(oss.requests().size() - before, c.text.isEmpty() ? 1u : 0u);
        EXPECT_TRUE(QDir(appPath(TempDir)).entryList(QDir::Files).isEmpty());
        if (c.text.isEmpty()) {
            EXPECT_TRUE(results[0].success) << results[0].text.toStdString();
            EXPECT_EQ(oss.objects().back().body, "lesson notes");
        }
    }
    EXPECT_TRUE(QFile::exists(outsideFile));
}

// The file is judged where it was opened, and every attempt sends that open file: a link put in
// the file's place, or a folder of its path swapped for a link, after the slot's check and before
// the first attempt or before the retry, sends nothing of what the link leads to.
TEST_F(UploadsTest, UploadFileNeverSendsWhatALinkSwappedInLeadsTo)
{
    enum When { BeforeFirstAttempt, BeforeRetry };
    enum Swap { FileForLink, FolderForLink };
    struct Case {
        const char* name;
        When when;
        Swap swap;
        bool inTemp; // the file lies directly in Temp/, the folder swapped is Temp/ itself
        bool pipe;   // the link leads to a named pipe: an answer naming its kind would show it was opened
    };
    const Case cases[] = {
        {"file before the first attempt", BeforeFirstAttempt, FileForLink, false, false},
        {"file for a pipe before the first attempt", BeforeFirstAttempt, FileForLink, false, true},
        {"folder before the first attempt", BeforeFirstAttempt, FolderForLink, false, false},
        {"file before the retry", BeforeRetry, FileForLink, false, false},
        {"folder before the retry", BeforeRetry, FolderForLink, false, false},
        {"file in Temp before the retry", BeforeRetry, FileForLink, true, false},
        {"Temp before the retry", BeforeRetry, FolderForLink, true, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        results.clear();
        const QString name = QStringLiteral("notes-%1.txt").arg(row);
        const QString folder = c.inTemp ? QDir::cleanPath(ensuredAppPath(TempDir))
                                        : QDir::cleanPath(ensuredAppPath(DownloadDir) + QStringLiteral("swap-%1").arg(row));
        const QString file = folder + "/" + name;
        const QString target = settingsFolder.filePath(QStringLiteral("outside-%1").arg(row));
        writeFile(file, "the page's own file");
        if (c.pipe) {
            QDir().mkpath(target);
            ASSERT_EQ(mkfifo(QFile::encodeName(target + "/" + name).constData(), 0600), 0);
        } else {
            writeFile(target + "/" + name, "a file outside the app's folders");
        }
        const QByteArray link = QFile::encodeName(c.swap == FileForLink ? target + "/" + name : target);
        const QByteArray swapped = QFile::encodeName(c.swap == FileForLink ? file : folder);
        std::atomic<bool> swapFailed{false};
        // In one step, as another program would: the link is made beside, then renamed over the file.
        const auto swap = [&] {
            const QByteArray moved = swapped + ".moved";
            const QByteArray fresh = swapped + ".link";
            if (::rename(swapped.constData(), moved.constData()) != 0 ||
                ::symlink(link.constData(), fresh.constData()) != 0 ||
                ::rename(fresh.constData(), swapped.constData()) != 0)
                swapFailed = true;
        };
        const size_t before = oss.requests().size();
        if (c.when == BeforeFirstAttempt) {
            PoolGate gate;
            module.uploadFile(pageCredentials(), file);
            swap();
        } else {
            oss.beforeNextAnswer(swap);
            oss.failNextRequest(500, "InternalError", "refused by the test");
            module.uploadFile(pageCredentials(), file);
        }
        ASSERT_TRUE(waitForResults(1));
        settle();
        EXPECT_FALSE(swapFailed);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].success) << results[0].text.toStdString();
        EXPECT_EQ(results[0].text.toStdString(), "the file is not in the app's folders");
        EXPECT_EQ(oss.requests().size() - before, c.when == BeforeFirstAttempt ? 0u : 1u);
        for (const OssStandIn::Object& object : oss.objects())
            EXPECT_NE(object.body, "a file outside the app's folders");
        // Undone, so that no later clean-up of the app's folders goes through the link.
        ::unlink(swapped.constData());
        ::rename((swapped + ".moved").constData(), swapped.constData());
        EXPECT_TRUE(QFile::exists(target + "/" + name));
    }
}

// Reproduced as another local user would: an outside folder of the user's, in a folder that other
// user may write, exchanged again and again with a link into each of the app's roots while the page
// sends a file of its path. Through the link the path names nothing (so that no upload the page
// may make takes its second), and through the folder an outside file: nothing is ever sent.
TEST_F(UploadsTest, UploadFileNeverSendsAnOutsideFolderExchangedForALinkIntoTheAppFolders)
{
    struct Row {
        const char* root;
        QString inside; // the link's target
    };
    const std::vector<Row> rows = {
        {"public root", publicRoot() + "team-in"},
        {"data root", ensuredAppPath(DownloadDir) + "team-in"},
    };
    const QByteArray outsideContent = "a file outside the app's folders";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.root);
        const QString team = settingsFolder.filePath(QStringLiteral("share-%1/team").arg(row.root));
        writeFile(team + "/victim/secret.txt", outsideContent);
        ASSERT_TRUE(QDir().mkpath(row.inside));
        ASSERT_TRUE(QFile::link(row.inside, team + "L"));
        results.clear();
        const size_t requestsBefore = oss.requests().size();
        size_t calls = 0;
        {
            FolderLinkExchange exchange(team, team + "L");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end && oss.requests().size() == requestsBefore) {
                module.uploadFile(pageCredentials(), team + "/victim/secret.txt");
                if (++calls % 20 == 0)
                    QCoreApplication::processEvents();
            }
            // Any upload let through opens its file while the exchanges go on.
            EXPECT_TRUE(waitUntil([&] { return results.size() >= calls; }, 60000));
            EXPECT_GT(exchange.count(), 100);
        }
        settle();
        EXPECT_EQ(oss.requests().size(), requestsBefore) << "after " << calls << " calls";
        for (const OssStandIn::Object& object : oss.objects())
            EXPECT_NE(object.body, outsideContent.toStdString());
        EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const Result& result) { return !result.success; }));
        ASSERT_TRUE(QFile::remove(team + "L"));
    }
}

// Every page slot that acts on a file a page names, called again and again while another program
// exchanges a folder of the path with a link, both ways round: a folder inside the app's folders
// with a link to an outside folder, and an outside folder (whose files that program may not touch
// itself) with a link into the app's folders; both folders hold a file of the same name. Nothing
// outside is deleted, changed, added, sent, registered or put in place of the app's package.
// Packages go to Qt's loader by name (SystemUtil.h): a folder inside the app's folders exchanged
// is no road for them, since whoever may exchange it may as well put any package in its place.
TEST_F(UploadsTest, NoSlotThatTakesAPathReachesOutsideThroughAFolderExchangedDuringTheCall)
{
    QTemporaryDir work;
    components_database::SetDbPath(QFile::encodeName(work.filePath("TarnCache.db")).toStdString());
    ASSERT_TRUE(module.setCustomData("ScreenShot", "Dir", work.filePath("shots")));
    ASSERT_TRUE(module.setCustomData("ScreenShot", "FolderName", "lesson"));
    // Packages: the same page in both, told apart by one file each holds.
    const QString source = work.filePath("source");
    writeFile(source + "/config.json", R"({"version": "9.0", "webPages": [{"webName": "HomePage"}]})");
    writeFile(source + "/inside-marker.txt", "inside");
    writeFile(source + "/outside-marker.txt", "outside");
    ASSERT_TRUE(packWithRcc(source, {"config.json", "inside-marker.txt"}, work.filePath("inside.rcc")));
    ASSERT_TRUE(packWithRcc(source, {"config.json", "outside-marker.txt"}, work.filePath("outside.rcc")));
    const QByteArray insidePackage = readBytes(work.filePath("inside.rcc"));
    const QByteArray outsidePackage = readBytes(work.filePath("outside.rcc"));
    const QString installed = appPath(AppRccFile);
    int digests = 0;
    QObject::connect(&module, &SystemUtil::onGetMd5, [&digests] { ++digests; });
    const auto deleteFile = [this](const QString& path) { module.deleteLocalFile(path); };
    const auto upload = [this](const QString& path) {
        const size_t answered = results.size();
        module.uploadFile(pageCredentials(), path);
        ASSERT_TRUE(waitForResults(answered + 1));
    };
    int outsideTaken = 0; // packages registered or put in place from outside
    QString insideFile;   // the row's file in the folder the slot may reach, resolved
    const auto loadPackage = [&outsideTaken, &insideFile, this](const QString& path) {
        if (!module.loadRcc(path))
            return;
        outsideTaken += QFile::exists(":/outside-marker.txt") ? 1 : 0;
        // Registered under the path judged, the only one let through.
        QResource::unregisterResource(insideFile);
    };
    const auto updatePackage = [&outsideTaken, &installed, &outsidePackage, this](const QString& path) {
        module.updateRcc(path);
        outsideTaken += readBytes(installed) == outsidePackage ? 1 : 0;
    };
    struct Row {
        const char* slot;
        QString folder; // inside the folders the slot may reach
        QString name;
        std::function<void(const QString&)> call; // returns once the slot has answered
        bool package;
    };
    const std::vector<Row> rows = {
        {"deleteLocalFile in the public root", publicRoot() + "exchanged", "notes.txt", deleteFile, false},
        {"deleteLocalFile in the data root", dataRoot() + "exchanged", "notes.txt", deleteFile, false},
        {"deleteLocalFile in the screenshot folder", work.filePath("shots/lesson"), "20240101120000.png", deleteFile,
         false},
        {"uploadFile in the public root", publicRoot() + "sent", "notes.txt", upload, false},
        {"uploadFile in the data root", ensuredAppPath(DownloadDir) + "exchanged", "notes.txt", upload, false},
        {"uploadFile of a screenshot", work.filePath("shots/lesson"), "20240101120001.png", upload, false},
        {"getMd5", publicRoot() + "digested", "notes.txt",
         [this, &digests](const QString& path) {
             const int answered = digests;
             module.getMd5(path);
             ASSERT_TRUE(waitUntil([&] { return digests > answered; }));
         },
         false},
        {"loadRcc", ensuredAppPath(DownloadDir) + "loaded", "package.rcc", loadPackage, true},
        {"updateRcc", publicRoot() + "updates", "package.rcc", updatePackage, true},
    };
    const QByteArray outsideContent = "a file outside the app's folders";
    for (const bool outsideExchanged : {false, true}) {
        for (const Row& row : rows) {
            if (row.package && !outsideExchanged)
                continue;
            SCOPED_TRACE(std::string(row.slot) + (outsideExchanged ? ", an outside folder for a link in"
                                                                    : ", a folder inside for a link out"));
            const QString target = settingsFolder.filePath(QStringLiteral("outside-%1").arg(row.slot));
            const QString exchanged = outsideExchanged ? target : row.folder;
            const QString file = exchanged + "/" + row.name;
            writeFile(row.folder + "/" + row.name, row.package ? insidePackage : QByteArray("the page's own file"));
            writeFile(target + "/" + row.name, row.package ? outsidePackage : outsideContent);
            ASSERT_TRUE(QFile::link(outsideExchanged ? row.folder : target, exchanged + "2"));
            insideFile = PathConfinement::resolved(row.folder + "/" + row.name);
            ASSERT_TRUE(ScreenShotRecord::appRecord().remember(insideFile));
            writeFile(installed, "the current package");
            const std::map<QString, QByteArray> outsideBefore = filesWithContent(target);
            const size_t sentBefore = oss.objects().size();
            outsideTaken = 0;
            const int inside = ::open(QFile::encodeName(row.folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(inside, 0);
            const QByteArray name = QFile::encodeName(row.name);
            FolderLinkExchange exchange(exchanged, exchanged + "2");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < end) {
                row.call(file);
                // Put back in the folder itself, wherever it is named now.
                if (!row.package)
                    ::close(::openat(inside, name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
            }
            exchange.stop();
            ::close(inside);
            settle();
            EXPECT_GT(exchange.count(), 10);
            EXPECT_EQ(filesWithContent(target), outsideBefore);
            EXPECT_EQ(outsideTaken, 0);
            const std::vector<OssStandIn::Object> sent = oss.objects();
            for (size_t index = sentBefore; index < sent.size(); ++index)
                EXPECT_NE(sent[index].body, outsideContent.toStdString());
            ASSERT_TRUE(QFile::remove(exchanged + "2"));
        }
    }
    EXPECT_FALSE(QFile::exists(":/outside-marker.txt"));
    EXPECT_FALSE(QFile::exists(":/inside-marker.txt"));
}

// Reproduced as another program rewriting the file would: it is emptied while the request
// announcing its size is under way. The upload ends at once, is not tried again, and the pool's
// next task (a digest asked for meanwhile) runs.
TEST_F(UploadsTest, UploadFileOfAFileThatShrinksWhileSentAnswersAtOnce)
{
    RawHttpServer::Script script{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    script.pauseAfterBytes = 1 << 20;
    RawHttpServer endpoint(script);
    ASSERT_TRUE(endpoint.isRunning());
    useWebappBase(server.baseUrl(), true, endpoint.connectTo());
    const QString file = ensuredAppPath(DownloadDir) + "rewritten.zip";
    writeFile(file, "");
    ASSERT_TRUE(QFile(file).resize(64 << 20));
    writeFile(publicRoot() + "small.txt", "small");

    module.uploadFile(pageCredentials(), file);
    ASSERT_TRUE(endpoint.waitForBodyBytes(1 << 20, 15000));
    module.getMd5(publicRoot() + "small.txt");
    ASSERT_TRUE(QFile(file).resize(0));
    endpoint.resume();

    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }, 10000));
    EXPECT_FALSE(results[0].success);
    EXPECT_TRUE(results[0].text.contains("the file ended before its announced size")) << results[0].text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !digests.empty(); }, 5000));
    settle();
    EXPECT_EQ(endpoint.received().size(), 1u);
    EXPECT_EQ(results.size(), 1u);
}

// An endpoint that takes the body and then answers one byte every half second, of a gigabyte it
// announces: each upload on the pool ends within its bound, and the pool's next task runs.
TEST_F(UploadsTest, UploadsToAnEndpointThatTricklesEndAndLetThePoolRunOn)
{
    writeLogs();
    writeFile(publicRoot() + "small.txt", "small");
    writeFile(publicRoot() + "lesson.txt", "lesson notes");
    struct Case {
        const char* name;
        std::function<void()> start;
        size_t attempts;
    };
    const Case cases[] = {
        {"uploadFile", [&] { module.uploadFile(pageCredentials(), publicRoot() + "lesson.txt"); }, 2},
        {"uploadLogFile", [&] { module.uploadLogFile(pageCredentials()); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        digests.clear();
        RawHttpServer endpoint({"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30});
        ASSERT_TRUE(endpoint.isRunning());
        useWebappBase(server.baseUrl(), true, endpoint.connectTo());
        c.start();
        ASSERT_TRUE(endpoint.waitForBodyBytes(1, 10000));
        module.getMd5(publicRoot() + "small.txt");
        // Each attempt within its bound (15 s, and the time 2 KiB/s reads the file: about 10 s for
        // the log archive), where the fault held the pool for good.
        ASSERT_TRUE(waitUntil([&] { return !results.empty(); }, static_cast<int>(c.attempts) * 50000));
        EXPECT_FALSE(results[0].success);
        EXPECT_TRUE(results[0].text.contains("no complete answer within 15 s")) << results[0].text.toStdString();
        EXPECT_TRUE(waitUntil([&] { return !digests.empty(); }, 5000));
        EXPECT_EQ(endpoint.received().size(), c.attempts);
    }
}

// A second call while the first is still queued answers at once; the archive sent lists every
// file, also those sharing a name, and both archives are gone afterwards.
TEST_F(UploadsTest, UploadLogFileRefusesWhileBusyAndSendsEveryFile)
{
    writeLogs();
    {
        PoolGate gate;
        module.uploadLogFile(pageCredentials());
        module.uploadLogFile(pageCredentials());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(results[0].text, "uploading");
    }
    ASSERT_TRUE(waitForResults(2));
    EXPECT_TRUE(results[1].success) << results[1].text.toStdString();
    ASSERT_EQ(oss.objects().size(), 1u);
    const OssStandIn::Object object = oss.objects().back();
    EXPECT_EQ(results[1].text.toStdString(), address(object));
    EXPECT_FALSE(QFile::exists(appPath(GlobalZipFile)));
    EXPECT_FALSE(QFile::exists(appPath(LogZipFile)));

    // Entries are named by their full paths.
    const std::map<std::string, std::string> entries = archiveEntries(object.body);
    auto entry = [&entries](const QString& path) -> std::string {
        for (const auto& [name, content] : entries) {
            if (QDir::cleanPath("/" + QString::fromStdString(name)) == QDir::cleanPath(path))
                return content;
        }
        return "<absent>";
    };
    EXPECT_EQ(entry(appPath(LogDir) + "same.log"), "app log");
    EXPECT_EQ(entry(appPath(DownloadDir) + "same.log"), "download");
    EXPECT_EQ(entry(appPath(LogZipFile)), "<absent>");
    const std::map<std::string, std::string> global = archiveEntries(entry(appPath(GlobalZipFile)));
    std::vector<std::string> globalContents;
    for (const auto& [name, content] : global)
        globalContents.push_back(content);
    EXPECT_EQ(globalContents, (std::vector<std::string>{"public a", "public b"}));

    // Once the first has answered, a new call is taken.
    module.uploadLogFile(pageCredentials());
    ASSERT_TRUE(waitForResults(3));
    EXPECT_TRUE(results[2].success) << results[2].text.toStdString();
}

// The busy mark is off by the time the answer comes: a caller that asks again from inside the
// answer is taken, not refused "uploading".
TEST_F(UploadsTest, UploadLogFileAskedAgainFromItsAnswerIsTaken)
{
    writeLogs();
    const QString credentials = pageCredentials();
    auto takenAgain = std::make_shared<std::promise<bool>>();
    auto secondAnswer = std::make_shared<std::promise<bool>>();
    Uploads::PageCallbacks second;
    second.result = [secondAnswer](bool success, QString) { secondAnswer->set_value(success); };
    Uploads::PageCallbacks first;
    first.result = [credentials, second, takenAgain](bool, QString) {
        takenAgain->set_value(Uploads::uploadLogsWithCredentials(credentials, second));
    };
    ASSERT_TRUE(Uploads::uploadLogsWithCredentials(credentials, first));
    std::future<bool> taken = takenAgain->get_future();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(taken.get()) << "refused while answering";
    std::future<bool> answered = secondAnswer->get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(oss.objects().size(), 2u);
}

// An endpoint that may not be used is refused before the logs are packed.
TEST_F(UploadsTest, UploadLogFileToAnHttpEndpointIsRefusedBeforeAnythingIsPacked)
{
    writeLogs();
    useWebappBase(server.baseUrl(), false);
    {
        PoolGate gate;
        module.uploadLogFile(pageCredentials());
        ASSERT_TRUE(waitForResults(1));
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(results[0].text, "the endpoint must be https");
    }
    settle();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(oss.requests().empty());
    EXPECT_FALSE(QFile::exists(appPath(GlobalZipFile)));
    EXPECT_FALSE(QFile::exists(appPath(LogZipFile)));

    // The refusal leaves the upload free for the next call.
    useWebappBase(server.baseUrl(), true);
    module.uploadLogFile(pageCredentials());
    ASSERT_TRUE(waitForResults(2));
    EXPECT_TRUE(results[1].success) << results[1].text.toStdString();
}

// The server's credentials, the user's folder; global.zip stays, the log archive never holds an
// earlier log.zip, leaves it alone, and leaves no copy behind.
TEST_F(UploadsTest, UploadLogSendsTheLogArchiveWithTheServersCredentials)
{
    writeLogs();
    writeFile(appPath(LogZipFile), "an earlier log archive");
    answerTokenRequests();
    module.uploadLog();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_TRUE(results[0].success) << results[0].text.toStdString();
    ASSERT_EQ(oss.objects().size(), 1u);
    const OssStandIn::Object object = oss.objects().back();
    EXPECT_EQ(object.key.rfind(std::string(Prefix) + "/Log/Windows/" + UserId + "/", 0), 0u) << object.key;
    EXPECT_EQ(results[0].text.toStdString(), address(object));
    EXPECT_EQ(oss.requests().back().authorization.find(ServerKeyId), 4u) << oss.requests().back().authorization;
    EXPECT_FALSE(progress.empty());

    const std::map<std::string, std::string> entries = archiveEntries(object.body);
    EXPECT_EQ(entries.count("Log/same.log"), 1u);
    EXPECT_EQ(entries.count("Download/same.log"), 1u);
    EXPECT_EQ(entries.count("log.zip"), 0u);
    ASSERT_EQ(entries.count("global.zip"), 1u);
    const std::map<std::string, std::string> global = archiveEntries(entries.at("global.zip"));
    EXPECT_EQ(global, (std::map<std::string, std::string>{{"a/same.log", "public a"}, {"b/same.log", "public b"}}));

    EXPECT_TRUE(QFile::exists(appPath(GlobalZipFile)));
    EXPECT_EQ(readBytes(appPath(LogZipFile)), "an earlier log archive");
    EXPECT_TRUE(logArchivesInTemp().isEmpty()) << logArchivesInTemp().join(' ').toStdString();
}

// The page downloads as many files as the HTTP client has workers, and four times as many, from
// a server that trickles each for days, then asks for uploadLog: the credentials request goes out
// and the upload completes in its usual time, while the downloads go on.
TEST_F(UploadsTest, UploadLogIsAnsweredWhileTricklingDownloadsHoldEveryWorker)
{
    const unsigned workers = std::max(std::thread::hardware_concurrency(), 1u);
    writeLogs();
    answerTokenRequests();
    for (const unsigned downloads : {workers, 4 * workers}) {
        SCOPED_TRACE(std::to_string(downloads) + " downloads on " + std::to_string(workers) + " workers");
        results.clear();
        const size_t objectsBefore = oss.objects().size();
        const size_t requestsBefore = server.requests().size();
        QObject receiver;
        std::vector<QString> ended;
        QObject::connect(&module, &SystemUtil::onDownloadSucc, &receiver,
                         [&ended](const QString& userData, const QString&) { ended.push_back(userData); });
        {
            LoopbackServer trickle;
            trickle.route("GET", "/trickle", Route::trickling(size_t(100) << 20));
            for (unsigned i = 0; i < downloads; ++i)
                module.downloadFile(QString::fromStdString(trickle.baseUrl()) + "/trickle",
                                    QStringLiteral("trickle-%1.bin").arg(i), false, QString::number(i));
            ASSERT_TRUE(trickle.waitForRequests(std::max(workers, 2u) - 1, 10000));
            // Time for a download on every worker, as the fault had it.
            trickle.waitForRequests(workers, 1000);

            module.uploadLog();
            ASSERT_TRUE(waitUntil([&] { return !results.empty(); }, 10000)) << "uploadLog waits behind downloads";
            EXPECT_TRUE(results[0].success) << results[0].text.toStdString();
            ASSERT_EQ(server.requests().size(), requestsBefore + 1);
            EXPECT_EQ(server.requests().back().path, TokenPath);
            EXPECT_EQ(oss.objects().size(), objectsBefore + 1);
            EXPECT_TRUE(ended.empty()) << "the downloads are slow, not stalled";
        }
        // The trickles are cut: every download ends before the next row, or test, starts.
        EXPECT_TRUE(waitUntil([&] { return ended.size() == downloads; }, 20000));
    }
}

// As many log uploads as the HTTP client has workers, their credentials answered at once, to an
// endpoint that takes the archive slowly (2 MB at 2 KiB/s: for many minutes): a request to the
// service made then is answered at once, as the uploads run on the task pool, one at a time,
// and never on the HTTP workers the service's requests need.
TEST_F(UploadsTest, ServiceRequestsAreAnsweredWhileLogUploadsRunSlowly)
{
    const unsigned workers = std::max(std::thread::hardware_concurrency(), 1u);
    writeLogs();
    writeFile(appPath(LogDir) + "big.log", noise(2 << 20));
    auto endpoint = std::make_unique<RawHttpServer>(SlowlyRead);
    ASSERT_TRUE(endpoint->isRunning());
    useWebappBase(server.baseUrl(), true, endpoint->connectTo());
    answerTokenRequests();
    for (unsigned i = 0; i < workers; ++i)
        module.uploadLog();
    ASSERT_TRUE(endpoint->waitForBodyBytes(1, 20000));
    // Time for a credentials request, and an upload, of every call, as the fault had it.
    server.waitForRequests(workers, 3000);

    auto answered = std::make_shared<std::promise<bool>>();
    const auto asked = std::chrono::steady_clock::now();
    ServerApi::requestOssToken([answered](bool success, std::string) { answered->set_value(success); });
    std::future<bool> answer = answered->get_future();
    // Where the fault held every worker for the uploads' 20 s window at least.
    const bool inTime = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(inTime) << "the service request waits behind the uploads";
    EXPECT_TRUE(results.empty()) << "the uploads are slow, not stalled";

    // The endpoint goes: the upload under way fails, and so do the others in their turn.
    endpoint.reset();
    EXPECT_TRUE(waitUntil([&] { return results.size() == workers; }, 60000));
    if (inTime) {
        EXPECT_TRUE(answer.get());
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    for (const Result& result : results)
        EXPECT_FALSE(result.success);
    EXPECT_TRUE(logArchivesInTemp().isEmpty()) << logArchivesInTemp().join(' ').toStdString();
}

// The same on a machine with one processor, in a process of its own: one log upload runs slowly
// while the service's credentials request is answered by the client's one worker.
TEST_F(UploadsTest, OnAOneProcessorMachineTheServiceIsAnsweredWhileALogUploadRunsSlowly)
{
    RawHttpServer endpoint(SlowlyRead);
    ASSERT_TRUE(endpoint.isRunning());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ChildResult child = runRoleUploadingTo(endpoint, OneWorkerRole, root, TARN_ONE_PROCESSOR);
    ASSERT_TRUE(child.finished) << child.standardOutput.toStdString();
    EXPECT_EQ(findLine(child.standardOutput, "processors: ").value_or(QString()), "1");
    EXPECT_NE(child.standardOutput.indexOf("service answered\n"), -1) << child.standardOutput.toStdString();
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(endpoint.received().size(), 1u);
}

TEST_F(UploadsTest, UploadLogWithoutCredentialsAnswersTheRequestsFailure)
{
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    struct Case {
        const char* name;
        std::string base;
        QString text;
    };
    const Case cases[] = {
        {"no server", "http://127.0.0.1:" + std::to_string(closedPort), curl_easy_strerror(CURLE_COULDNT_CONNECT)},
        // A refusal counts as a failed transfer that libcurl saw none in.
        {"refused", server.baseUrl(), curl_easy_strerror(CURLE_OK)},
    };
    server.route("POST", TokenPath, Route::reply(200, R"({"errorCode":401,"result":null})"));
    writeLogs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        useWebappBase(c.base);
        module.uploadLog();
        ASSERT_TRUE(waitForResults(1));
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(results[0].text, c.text);
        EXPECT_TRUE(oss.requests().empty());
        EXPECT_TRUE(logArchivesInTemp().isEmpty());
    }
}

// The credentials service takes the request and trickles a gigabyte it announces: the call is
// answered false with the request's time-out within its bound, nothing is sent, no archive stays,
// and the pool's later tasks run.
TEST_F(UploadsTest, UploadLogWhoseCredentialsServiceTricklesAnswersFalseWithinTheBound)
{
    writeLogs();
    writeFile(publicRoot() + "small.txt", "small");
    RawHttpServer service({"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30});
    ASSERT_TRUE(service.isRunning());
    useWebappBase("http://" + service.connectTo());
    module.uploadLog();
    ASSERT_TRUE(service.waitForBodyBytes(1, 10000));
    module.getMd5(publicRoot() + "small.txt");

    // Within the request's 30 s, where the fault never answered.
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }, 50000));
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(results[0].text.toStdString(),
              std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (limits: 15 s to connect, 30 s in all)");
    EXPECT_TRUE(waitUntil([&] { return !digests.empty(); }, 5000));
    settle();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(oss.requests().empty());
    EXPECT_TRUE(logArchivesInTemp().isEmpty()) << logArchivesInTemp().join(' ').toStdString();
}

// The second upload packs while the first waits for its credentials, and its own request is
// answered after the first upload has finished: each still sends an archive of its own.
TEST_F(UploadsTest, TwoLogUploadsAtOnceEachSendTheirOwnArchive)
{
    writeLogs();
    answerTokenRequests(600);
    module.uploadLog();
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    answerTokenRequests(2500);
    module.uploadLog();
    ASSERT_TRUE(waitForResults(2));
    for (const Result& result : results)
        EXPECT_TRUE(result.success) << result.text.toStdString();
    ASSERT_EQ(oss.objects().size(), 2u);
    for (const OssStandIn::Object& object : oss.objects())
        EXPECT_EQ(archiveEntries(object.body).count("Log/same.log"), 1u);
    EXPECT_TRUE(logArchivesInTemp().isEmpty());
    EXPECT_FALSE(QFile::exists(appPath(LogZipFile)));
}

TEST_F(UploadsTest, NothingStartsOnceTheCrashCallbackStarted)
{
    writeLogs();
    answerTokenRequests();
    setCrashCallbackStarted(true);
    module.uploadFile(pageCredentials(), appPath(LogDir) + "same.log");
    module.uploadLogFile(pageCredentials());
    module.uploadLog();
    settle();
    setCrashCallbackStarted(false);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(oss.requests().empty());
    EXPECT_FALSE(QFile::exists(appPath(GlobalZipFile)));
}

// Eight calls at once with 1 MB of logs and an endpoint that stores at once: each archive holds
// the data root once, never the archives of the calls before it waiting their turn.
TEST_F(UploadsTest, EachLogUploadSendsOneArchiveOfTheDataRootWhateverWaitsBeforeIt)
{
    writeLogs();
    writeFile(appPath(LogDir) + "big.log", randomBytes(1 << 20));
    const qint64 logBytes = regularFileBytes(dataRoot()) + regularFileBytes(appPath(PublicLogDir));
    answerTokenRequests();
    constexpr size_t Calls = 8;
    for (size_t i = 0; i < Calls; ++i)
        module.uploadLog();
    ASSERT_TRUE(waitUntil([&] { return results.size() >= Calls; }, 120000));
    ASSERT_EQ(oss.objects().size(), Calls);
    for (const OssStandIn::Object& object : oss.objects()) {
        EXPECT_LT(static_cast<qint64>(object.body.size()), logBytes + (256 << 10));
        const std::map<std::string, std::string> entries = archiveEntries(object.body);
        EXPECT_EQ(entries.count("Log/big.log"), 1u);
        for (const auto& [name, content] : entries)
            EXPECT_NE(name.rfind("Temp/log", 0), 0u) << name;
    }
    EXPECT_TRUE(logArchivesInTemp().isEmpty()) << logArchivesInTemp().join(' ').toStdString();
}

// A process killed while the archive library writes a log archive leaves the library's own
// temporary beside it ("<archive>.XXXXXX", renamed over the archive only once whole): the next
// start removes it, and no log upload packs it.
TEST_F(UploadsTest, AnArchiveLeftHalfWrittenByAKilledProcessIsRemovedAtStartAndNeverPacked)
{
    writeLogs();
    const QString leftover = appPath(TempDir) + QStringLiteral("log.999999999-1.zip.k3hrd5");
    writeFile(leftover, randomBytes(1 << 20));
    Uploads::removeAbandonedArchives();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    writeFile(leftover, randomBytes(1 << 20));
    // Left beside the data root's own archives, which uploadLogFile writes.
    writeFile(appPath(LogZipFile) + QStringLiteral(".x1y2z3"), randomBytes(1 << 20));
    answerTokenRequests();
    module.uploadLog();
    ASSERT_TRUE(waitUntil([&] { return results.size() >= 1; }, 60000));
    ASSERT_EQ(oss.objects().size(), 1u);
    for (const auto& [name, content] : archiveEntries(oss.objects()[0].body)) {
        EXPECT_NE(name.rfind("Temp/log", 0), 0u) << name;
        EXPECT_NE(name.rfind("log.zip", 0), 0u) << name;
    }
}

// The program ends with log uploads queued behind one under way: only the running one holds an
// archive, and the next start removes it before anything is packed, so that start's one archive
// holds the logs once.
TEST_F(UploadsTest, LogUploadsQueuedAtTheEndLeaveOnlyTheRunningOnesArchiveWhichTheNextStartRemoves)
{
    RawHttpServer slow(SlowlyRead);
    ASSERT_TRUE(slow.isRunning());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ChildResult ended = runRoleUploadingTo(slow, QueuedAtEndRole, root);
    ASSERT_TRUE(ended.finished) << ended.standardOutput.toStdString();
    EXPECT_EQ(ended.exitCode, 0) << ended.standardOutput.toStdString();
    EXPECT_EQ(findLine(ended.standardOutput, "archives: ").value_or(QString()), "1");

    useWebappBase(server.baseUrl());
    const ChildResult next = runRole(NextStartRole, root, 60000);
    ASSERT_TRUE(next.finished) << next.standardOutput.toStdString();
    EXPECT_EQ(findLine(next.standardOutput, "archives at start: ").value_or(QString()), "0");
    EXPECT_EQ(findLine(next.standardOutput, "answered ").value_or(QString()), "1");
    ASSERT_EQ(oss.objects().size(), 1u);
    EXPECT_LT(oss.objects()[0].body.size(), (1u << 20) + (256u << 10));
}

// As many log uploads as the task pool has workers, to an endpoint that holds each request a
// while: it never has two under way, as the uploads go one at a time.
TEST_F(UploadsTest, LogUploadsReachTheEndpointOneAtATime)
{
    const int calls = static_cast<int>(2 * std::max(std::thread::hardware_concurrency(), 1u) + 1);
    writeLogs();
    OverlapEndpoint endpoint;
    ASSERT_TRUE(endpoint.isRunning());
    useWebappBase(server.baseUrl(), true, endpoint.connectTo());
    answerTokenRequests();
    for (int i = 0; i < calls; ++i)
        module.uploadLog();
    ASSERT_TRUE(waitUntil([&] { return results.size() >= static_cast<size_t>(calls); }, 120000));
    EXPECT_EQ(endpoint.requests(), calls);
    EXPECT_EQ(endpoint.mostAtOnce(), 1);
}

// The page's progress is the share of the archive the endpoint took: at no report has the
// endpoint, which reads at a pace through a small buffer, read less than that, the buffer and a
// read aside. The figure never goes back and ends at 100.
TEST_F(UploadsTest, UploadLogProgressIsWhatTheEndpointTook)
{
    writeLogs();
    const int archiveAtLeast = 1 << 20;
    writeFile(appPath(LogDir) + "big.log", randomBytes(archiveAtLeast));
    RawHttpServer::Script paced{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    paced.receiveBuffer = 4096;
    paced.bytesPerSecond = 128 * 1024;
    RawHttpServer endpoint(paced);
    ASSERT_TRUE(endpoint.isRunning());
    useWebappBase(server.baseUrl(), true, endpoint.connectTo());
    answerTokenRequests();
    const size_t slack = 64 * 1024;
    std::vector<int> ahead;
    QObject::connect(&module, &SystemUtil::onUploadLogProgress, [&](int percent) {
        const size_t share = static_cast<size_t>(percent) * archiveAtLeast / 100;
        if (share > slack && !endpoint.waitForBodyBytes(share - slack, 0))
            ahead.push_back(percent);
    });
    module.uploadLog();
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }, 60000));
    EXPECT_TRUE(results[0].success) << results[0].text.toStdString();
    EXPECT_TRUE(ahead.empty()) << "first ahead of the endpoint: " << ahead.front() << " %";
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

// A log upload whose packing throws (out of memory): the busy mark goes with it, and the next call
// is taken, not answered "uploading".
TEST_F(UploadsTest, UploadLogFileIsTakenAgainAfterATaskThatThrew)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the address space cannot be bounded under a sanitizer";
#endif
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ChildResult child = runRole(BusyAfterThrowRole, root, 120000);
    ASSERT_TRUE(child.finished) << child.standardOutput.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString();
    EXPECT_EQ(findLine(child.standardOutput, "second call taken: ").value_or(QString()), "1")
        << child.standardOutput.toStdString();
    // The call whose task threw was answered too, false, saying so.
    EXPECT_TRUE(findLine(child.standardOutput, "answered 0 日志上传失败：").has_value())
        << child.standardOutput.toStdString();
}
