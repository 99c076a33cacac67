#include "oss/OSSUpload.h"

#include "common/DeploymentSettings.h"
#include "Log/log_helper.h"
#include "common/TimeUtil.h"
#include "support/LoopbackListener.h"
#include "support/LoopbackServer.h"
#include "support/OssStandIn.h"
#include "support/RawHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using components_oss::OSSUpload;

namespace {

const char* const AccessKeyId = "STS.NTestAccessKeyId0001";
const char* const AccessKeySecret = "tEsTsEcReT0123456789abcdefABCDEF";
const char* const SecurityToken = "CAISsecuritytoken+/=0123456789";
const char* const Bucket = "tarn-test";
const char* const Prefix = "classes/2024";
const char* const UserId = "u-42";

enum class Variant { Server, Page };

struct Report {
    size_t increment;
    int64_t transferred;
    int64_t total;
    void* userData;
};

// A port on loopback that nothing listens on.
int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool isStamp(const std::string& text)
{
    return text.size() == 14 && text.find_first_not_of("0123456789") == std::string::npos;
}

const char* const Answered = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string randomBytes(size_t size, unsigned seed)
{
    std::string content(size, '\0');
    std::mt19937 random(seed);
    for (char& byte : content)
        byte = static_cast<char>(random());
    return content;
}

// The stamp an upload started at `when` gets in its key.
std::string stampAt(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[16] = {0};
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Takes one connection at once but passes it on to a server only after a delay, then relays both
// ways until either side closes: to the client, a peer that answers its handshake late. Runs on
// its own thread; the destructor ends the connection and returns within about a second.
class LateRelay {
public:
    LateRelay(int serverPort, std::chrono::milliseconds delay)
        : serverPort(serverPort)
        , delay(delay)
    {
        listening = listenOnLoopback(1, port);
        if (listening >= 0)
            thread = std::thread([this] { run(); });
    }
    ~LateRelay()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listening >= 0)
            close(listening);
    }
    LateRelay(const LateRelay&) = delete;
    LateRelay& operator=(const LateRelay&) = delete;

    bool isRunning() const { return port > 0; }
    std::string connectTo() const { return "127.0.0.1:" + std::to_string(port); }

private:
    void run()
    {
        int client = -1;
        while (!stopping && client < 0) {
            pollfd entry{listening, POLLIN, 0};
            if (poll(&entry, 1, 100) == 1)
                client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        }
        const auto due = std::chrono::steady_clock::now() + delay;
        while (!stopping && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopbackAddress(serverPort);
        if (client >= 0 && server >= 0 &&
            connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            relay(client, server);
        if (server >= 0)
            close(server);
        if (client >= 0)
            close(client);
    }

    void relay(int client, int server)
    {
        const timeval sendLimit{1, 0};
        for (const int fd : {client, server})
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        char buffer[65536];
        while (!stopping) {
            pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(entries, 2, 100) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!entries[side].revents)
                    continue;
                const ssize_t n = recv(entries[side].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                const int to = side == 0 ? server : client;
                for (ssize_t sent = 0; sent < n && !stopping;) {
                    const ssize_t more = send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (more <= 0)
                        return;
                    sent += more;
                }
            }
        }
    }

    const int serverPort;
    const std::chrono::milliseconds delay;
    int listening = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

class OssUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        ASSERT_TRUE(standIn.running());
        standIn.addCredentials(AccessKeyId, AccessKeySecret, SecurityToken);
        connectUploadsTo(standIn.connectTo());
    }

    void TearDown() override
    {
        unsetenv("TARN_CONFIG");
        DeploymentSettings::reload();
    }

    void connectUploadsTo(const std::string& target, const std::string& moreSettings = std::string())
    {
        // A new file each time: QSettings may keep serving its cached copy of a file rewritten
        // within the same second at the same size.
        const QString path = directory.filePath(QString("tarn-%1.ini").arg(++configFiles));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("[Oss]\nConnectTo=" + target + "\nAllowLoopbackHttp=1\n" + moreSettings).c_str());
        file.close();
        setenv("TARN_CONFIG", QFile::encodeName(path).constData(), 1);
        DeploymentSettings::reload();
    }

    OssConfig config() const
    {
        OssConfig value;
        value.securityToken = SecurityToken;
        value.accessKeySecret = AccessKeySecret;
        value.accessKeyId = AccessKeyId;
        value.expiration = "1700000000";
        value.bucket = Bucket;
        value.path = Prefix;
        value.endPoint = standIn.endpoint();
        return value;
    }

    // Writes `content` at `relativePath` under the test folder; the native path.
    std::string makeFile(const std::string& relativePath, const std::string& content)
    {
        const QString path = directory.filePath(QString::fromStdString(relativePath));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        return QFile::encodeName(path).toStdString();
    }

    static bool upload(Variant variant, const OssConfig& credentials, const std::string& path, std::string* result,
                       const OSSUpload::ProgressCallback& progress = nullptr)
    {
        return variant == Variant::Server ? OSSUpload::Upload(credentials, path, UserId, result, progress)
                                          : OSSUpload::Upload(credentials, path, result, progress);
    }

    std::string addressOf(const std::string& key) const
    {
        return "http://" + std::string(Bucket) + ".oss-test.example:" + std::to_string(standIn.port()) + "/" + key;
    }

    // The key must be `head`, a stamp taken during the upload, then `tail`.
    static void expectKey(const std::string& key, const std::string& head, const std::string& tail,
                          const std::string& earliest, const std::string& latest)
    {
        ASSERT_GE(key.size(), head.size() + tail.size()) << key;
        EXPECT_EQ(key.substr(0, head.size()), head) << key;
        EXPECT_EQ(key.substr(key.size() - tail.size()), tail) << key;
        const std::string stamp = key.substr(head.size(), key.size() - head.size() - tail.size());
        EXPECT_TRUE(isStamp(stamp)) << key;
        EXPECT_LE(earliest, stamp);
        EXPECT_LE(stamp, latest);
    }

    struct Ended {
        bool succeeded = false;
        std::string result;
        std::chrono::milliseconds took{0};
        std::string content;
        std::vector<std::string> received; // by the server, one text per connection
    };

    // Uploads `size` random bytes to a raw server that plays `script`, with the page's
    // credentials (over https when the script has a certificate, which is then the CA file); the
    // test fails when the upload has not ended within `limit`.
    void uploadToRawServer(const RawHttpServer::Script& script, size_t size, std::chrono::seconds limit,
                           Ended& ended)
    {
        ended.content = randomBytes(size, 11);
        const std::string path = makeFile("slow.zip", ended.content);
        OssConfig credentials = config();
        const bool https = !script.certificateFile.empty();
        if (https)
            credentials.endPoint = "https://oss-test.example";
        // Declared before the server: should the upload hang, the server's end ends it first.
        std::future<bool> pending;
        RawHttpServer server(script);
        ASSERT_TRUE(server.isRunning());
        connectUploadsTo(server.connectTo(), https ? "[Tls]\nCaFile=" + script.certificateFile + "\n" : "");
        const auto start = std::chrono::steady_clock::now();
        pending = std::async(std::launch::async,
                             [&] { return OSSUpload::Upload(credentials, path, &ended.result, nullptr); });
        ASSERT_EQ(pending.wait_for(limit), std::future_status::ready);
        ended.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ended.succeeded = pending.get();
        ended.received = server.received();
    }

    static std::string bodyOf(const std::string& request)
    {
        const size_t head = request.find("\r\n\r\n");
        return head == std::string::npos ? std::string() : request.substr(head + 4);
    }

    // The upload succeeded and the server got the whole file, on one connection.
    static void expectReceivedWhole(const Ended& ended)
    {
        EXPECT_TRUE(ended.succeeded) << ended.result;
        ASSERT_EQ(ended.received.size(), 1u);
        const std::string body = bodyOf(ended.received[0]);
        EXPECT_TRUE(body == ended.content) << "the server got " << body.size() << " bytes of " << ended.content.size();
    }

    QTemporaryDir directory;
    OssStandIn standIn;
    int configFiles = 0;
};

struct KeyCase {
    Variant variant;
    const char* file;
    const char* head; // after the prefix, before the stamp
    const char* tail; // after the stamp
    const char* contentType;
};

TEST_F(OssUploadTest, KeysFollowTheFolderTableForBothCredentialVariants)
{
    const KeyCase cases[] = {
        {Variant::Server, "setup.exe", "/EXE/", ".exe", "application/octet-stream"},
        {Variant::Server, "photo.png", "/Picture/u-42/", ".png", "image/png"},
        {Variant::Server, "voice.wav", "/Audio/u-42/", ".wav", "audio/x-wav"},
        {Variant::Server, "class.log", "/Log/Windows/u-42/", ".log", "application/octet-stream"},
        {Variant::Page, "installer.msi", "/EXE/", ".msi", "application/octet-stream"},
        {Variant::Page, "scan.jpeg", "/Picture/", ".jpeg", "image/jpeg"},
        {Variant::Page, "clip.mp3", "/Audio/", ".mp3", "audio/mpeg"},
        {Variant::Page, "logs.zip", "/Log/", ".zip", "application/octet-stream"},
        // The extension keeps its case in the key; folder and type follow its lower-case form.
        {Variant::Page, "Session.LOG", "/Log/", ".LOG", "application/octet-stream"},
        {Variant::Server, "Board.PNG", "/Picture/u-42/", ".PNG", "image/png"},
        {Variant::Server, "Tool.ExE", "/EXE/", ".ExE", "application/octet-stream"},
        // Only the file name gives the extension: dots of folders never enter the key.
        {Variant::Page, "v1.2/README", "/Log/", "", "application/octet-stream"},
        {Variant::Server, "pics.png/notes", "/Log/Windows/u-42/", "", "application/octet-stream"},
        {Variant::Server, "backup.d/archive.tar.gz", "/Log/Windows/u-42/", ".gz", "application/octet-stream"},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.file);
        const std::string content = std::string("content of ") + row.file;
        const std::string path = makeFile(row.file, content);
        const size_t before = standIn.objects().size();
        const std::string earliest = TimeUtil::dateTimeString();
        std::string result;
        ASSERT_TRUE(upload(row.variant, config(), path, &result)) << result;
        const std::string latest = TimeUtil::dateTimeString();

        const auto objects = standIn.objects();
        ASSERT_EQ(objects.size(), before + 1);
        const OssStandIn::Object& stored = objects.back();
        expectKey(stored.key, std::string(Prefix) + row.head, row.tail, earliest, latest);
        EXPECT_EQ(stored.bucket, Bucket);
        EXPECT_EQ(stored.body, content);
        EXPECT_EQ(stored.contentType, row.contentType);
        EXPECT_EQ(result, addressOf(stored.key));
    }
}

TEST_F(OssUploadTest, KeyWithSpacesAndNonAsciiTextIsSignedAsTextAndSentEncoded)
{
    OssConfig credentials = config();
    credentials.path = "课堂 records/#1";
    const std::string path = makeFile("笔记 (1).日志", "text");
    const std::string earliest = TimeUtil::dateTimeString();
    std::string result;
    ASSERT_TRUE(OSSUpload::Upload(credentials, path, "学生 7", &result, nullptr)) << result;
    const std::string latest = TimeUtil::dateTimeString();

    const auto objects = standIn.objects();
    ASSERT_EQ(objects.size(), 1u);
    expectKey(objects[0].key, "课堂 records/#1/Log/Windows/学生 7/", ".日志", earliest, latest);
    EXPECT_EQ(result, addressOf(objects[0].key));
}

TEST_F(OssUploadTest, RefusalsGiveTheFailureTextOfEachVariant)
{
    struct Case {
        const char* name;
        Variant variant;
        std::string accessKeyId;
        std::string secret;
        std::string token;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"wrong secret, server", Variant::Server, AccessKeyId, "not-the-secret", SecurityToken,
         "SignatureDoesNotMatch",
         "The request signature we calculated does not match the signature you provided. Check your key and signing method."},
        {"wrong secret, page", Variant::Page, AccessKeyId, "not-the-secret", SecurityToken, "SignatureDoesNotMatch",
         "The request signature we calculated does not match the signature you provided. Check your key and signing method."},
        {"wrong token", Variant::Page, AccessKeyId, AccessKeySecret, "expired-token", "InvalidSecurityToken",
         "The security token you provided is invalid."},
        {"unknown key id", Variant::Server, "STS.Unknown", AccessKeySecret, SecurityToken, "InvalidAccessKeyId",
         "The OSS Access Key Id you provided does not exist in our records."},
    };
    const std::string path = makeFile("refused.png", "image bytes");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        OssConfig credentials = config();
        credentials.accessKeyId = row.accessKeyId;
        credentials.accessKeySecret = row.secret;
        credentials.securityToken = row.token;
        std::string result;
        EXPECT_FALSE(upload(row.variant, credentials, path, &result));
        const std::string requestId = "stand-in-" + std::to_string(standIn.requests().size());
        const std::string head = row.variant == Variant::Server ? "上传失败：code" : "upload fail:code";
        EXPECT_EQ(result, head + row.code + ",message:" + row.message + ",request_id:" + requestId);
    }
    EXPECT_TRUE(standIn.objects().empty());
}

TEST_F(OssUploadTest, ServiceFailuresFillCodeMessageAndRequestId)
{
    const std::string path = makeFile("class.log", "log lines");
    standIn.failNextRequest(403, "AccessDenied", "You have no right to access this object &amp; bucket.");
    std::string result;
    EXPECT_FALSE(OSSUpload::Upload(config(), path, &result, nullptr));
    EXPECT_EQ(result, "upload fail:codeAccessDenied,message:You have no right to access this object & "
                      "bucket.,request_id:stand-in-1");

    // No error body: the status stands for the code, the header gives the request id.
    standIn.failNextRequest(500, "", "");
    EXPECT_FALSE(OSSUpload::Upload(config(), path, UserId, &result, nullptr));
    EXPECT_EQ(result, "上传失败：code500,message:HTTP status 500,request_id:stand-in-2");
    EXPECT_TRUE(standIn.objects().empty());
}

TEST_F(OssUploadTest, LocalRefusalsSendNothing)
{
    struct Case {
        const char* name;
        Variant variant;
        std::string path;
        OssConfig credentials;
        const char* textHead;
    };
    OssConfig noBucket = config();
    noBucket.bucket.clear();
    OssConfig noEndpoint = config();
    noEndpoint.endPoint.clear();
    OssConfig injectedToken = config();
    injectedToken.securityToken = std::string(SecurityToken) + "\r\nX-Injected: 1";
    const std::string file = makeFile("present.log", "x");
    const std::string missing = QFile::encodeName(directory.filePath("absent.log")).toStdString();
    const Case cases[] = {
        {"missing file, page", Variant::Page, missing, config(), "upload fail:codeFileOpenError,message:"},
        {"missing file, server", Variant::Server, missing, config(), "上传失败：codeFileOpenError,message:"},
        {"folder", Variant::Page, QFile::encodeName(directory.path()).toStdString(), config(),
         "upload fail:codeFileOpenError,message:"},
        {"no bucket", Variant::Page, file, noBucket, "upload fail:codeInvalidArgument,message:"},
        {"no endpoint", Variant::Server, file, noEndpoint, "上传失败：codeInvalidArgument,message:"},
        {"line break in token", Variant::Page, file, injectedToken, "upload fail:codeInvalidArgument,message:"},
        {"kernel file", Variant::Page, "/proc/self/status", config(), "upload fail:codeFileOpenError,message:"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string result;
        EXPECT_FALSE(upload(row.variant, row.credentials, row.path, &result));
        EXPECT_EQ(result.substr(0, std::string(row.textHead).size()), row.textHead) << result;
        EXPECT_EQ(result.substr(result.size() - 12), ",request_id:") << result;
    }
    EXPECT_TRUE(standIn.requests().empty());
}

// Plain http only to this machine and only where the deployment allows it; the stand-in's
// endpoint is http, so every refusal here would otherwise have reached it.
TEST_F(OssUploadTest, HttpEndpointIsRefusedUnlessLoopbackAndAllowed)
{
    const std::string port = std::to_string(standIn.port());
    struct Case {
        const char* name;
        std::string settings; // the whole [Oss] section
        std::string endPoint;
        bool sent;
    };
    const Case cases[] = {
        {"allowed, to loopback", "ConnectTo=127.0.0.1:" + port + "\nAllowLoopbackHttp=1\n", standIn.endpoint(), true},
        {"not allowed", "ConnectTo=127.0.0.1:" + port + "\n", standIn.endpoint(), false},
        {"not allowed, upper case", "ConnectTo=127.0.0.1:" + port + "\n", "HTTP://oss-test.example:" + port, false},
        {"allowed, not loopback", "AllowLoopbackHttp=1\n", "http://oss-test.example:" + port, false},
        {"allowed, connected elsewhere", "ConnectTo=oss-test.example:" + port + "\nAllowLoopbackHttp=1\n",
         standIn.endpoint(), false},
        {"allowed, switched on otherwise", "ConnectTo=127.0.0.1:" + port + "\nAllowLoopbackHttp=true\n",
         standIn.endpoint(), false},
    };
    const std::string path = makeFile("class.log", "log lines");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const QString settings = directory.filePath(QString("endpoint-%1.ini").arg(++configFiles));
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Oss]\n" + row.settings).c_str());
        file.close();
        setenv("TARN_CONFIG", QFile::encodeName(settings).constData(), 1);
        DeploymentSettings::reload();
        OssConfig credentials = config();
        credentials.endPoint = row.endPoint;
        const size_t before = standIn.requests().size();
        std::string result;
        EXPECT_EQ(OSSUpload::Upload(credentials, path, &result, nullptr), row.sent) << result;
        EXPECT_EQ(standIn.requests().size() - before, row.sent ? 1u : 0u);
        if (!row.sent) {
            EXPECT_EQ(result, "upload fail:codeInvalidArgument,message:the endpoint must be https,request_id:");
        }
    }
}

// No writer ever opens the pipe: an upload that waited for one would never answer.
TEST_F(OssUploadTest, NamedPipeIsRefusedWithoutWaitingForAWriter)
{
    const QByteArray pipe = QFile::encodeName(directory.filePath("pipe.log"));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    std::string result;
    const OssConfig credentials = config();
    auto pending = std::async(std::launch::async, [&] {
        return OSSUpload::Upload(credentials, pipe.toStdString(), &result, nullptr);
    });
    const bool answered = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Should it wait, a writer comes and goes, so that the upload ends with the test.
    while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    ASSERT_TRUE(answered);
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(result.rfind("upload fail:codeFileOpenError,message:", 0), 0u) << result;
    EXPECT_NE(result.find("not a regular file"), std::string::npos) << result;
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(OssUploadTest, UnreachableEndpointFailsWithTheTransferError)
{
    connectUploadsTo("127.0.0.1:" + std::to_string(closedPort()));
    const std::string path = makeFile("class.log", "log lines");
    std::string result;
    EXPECT_FALSE(OSSUpload::Upload(config(), path, &result, nullptr));
    const std::string head = "upload fail:codeTransferError,message:libcurl error 7: ";
    EXPECT_EQ(result.substr(0, head.size()), head) << result;
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(OssUploadTest, ServerWithAnUntrustedCertificateGetsNoRequest)
{
    struct Row {
        const char* name;
        bool caConfigured;
        size_t requests;
    };
    // The certificate names the bucket's host: only the trust in it differs between the rows.
    const Row rows[] = {
        {"no CA file", false, 0},
        {"its certificate as the CA file", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        std::string certificate;
        std::string key;
        ASSERT_TRUE(makeSelfSignedCertificate(folder.path(), certificate, key,
                                              QString("%1.oss-test.example").arg(Bucket)));
        LoopbackServer server(certificate, key);
        ASSERT_TRUE(server.isRunning());
        connectUploadsTo("127.0.0.1:" + std::to_string(server.port()),
                         row.caConfigured ? "[Tls]\nCaFile=" + certificate + "\n" : std::string());
        OssConfig credentials = config();
        credentials.endPoint = "https://oss-test.example:" + std::to_string(server.port());

        std::string result;
        EXPECT_FALSE(OSSUpload::Upload(credentials, makeFile("class.log", "log lines"), &result, nullptr));
        if (!row.caConfigured) {
            const std::string head = "upload fail:codeTransferError,message:libcurl error " +
                                     std::to_string(CURLE_PEER_FAILED_VERIFICATION) + ": ";
            EXPECT_EQ(result.substr(0, head.size()), head) << result;
        }
        // The trusted row reaches the server (which has no route for it and refuses).
        server.waitForRequests(row.requests, 10000);
        EXPECT_EQ(server.requests().size(), row.requests);
    }
}

TEST_F(OssUploadTest, UploadsInTheSameSecondGetDifferentKeys)
{
    const std::string path = makeFile("same.log", "same content");
    constexpr int Uploads = 3;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<std::string> addresses;
    for (int i = 0; i < Uploads; ++i) {
        threads.emplace_back([&] {
            std::string result;
            const bool ok = OSSUpload::Upload(config(), path, &result, nullptr);
            std::lock_guard<std::mutex> lock(mutex);
            if (ok)
                addresses.insert(result);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(addresses.size(), static_cast<size_t>(Uploads));
    std::set<std::string> keys;
    for (const OssStandIn::Object& object : standIn.objects())
        keys.insert(object.key);
    EXPECT_EQ(keys.size(), static_cast<size_t>(Uploads));
}

TEST_F(OssUploadTest, ProgressCoversTheWholeFileAndReachesOneHundred)
{
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& byte : content)
        byte = static_cast<char>(random());
    const std::string path = makeFile("big.zip", content);

    std::vector<Report> reports;
    const std::thread::id uploader = std::this_thread::get_id();
    bool otherThread = false;
    std::string result;
    ASSERT_TRUE(OSSUpload::Upload(config(), path, UserId, &result,
                                  [&](size_t increment, int64_t transferred, int64_t total, void* userData) {
                                      otherThread |= std::this_thread::get_id() != uploader;
                                      reports.push_back({increment, transferred, total, userData});
                                  }))
        << result;

    ASSERT_FALSE(reports.empty());
    EXPECT_FALSE(otherThread);
    int64_t sent = 0;
    for (const Report& report : reports) {
        EXPECT_EQ(report.total, static_cast<int64_t>(content.size()));
        EXPECT_GT(report.increment, 0u);
        sent += static_cast<int64_t>(report.increment);
        EXPECT_EQ(report.transferred, sent);
        EXPECT_EQ(report.userData, nullptr);
    }
    EXPECT_EQ(reports.back().transferred * 100 / reports.back().total, 100);
    ASSERT_EQ(standIn.objects().size(), 1u);
    EXPECT_EQ(standIn.objects()[0].body, content);

    // An empty file has a total of 0: nothing to report, and the object is still stored.
    reports.clear();
    ASSERT_TRUE(OSSUpload::Upload(config(), makeFile("empty.log", ""), &result,
                                  [&](size_t increment, int64_t transferred, int64_t total, void* userData) {
                                      reports.push_back({increment, transferred, total, userData});
                                  }))
        << result;
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(standIn.objects().size(), 2u);
    EXPECT_EQ(standIn.objects()[1].body, "");
}

TEST_F(OssUploadTest, OutcomesReachStandardOutputWithoutSecrets)
{
    const std::string path = makeFile("photo.png", "png bytes");
    OssConfig wrongSecret = config();
    wrongSecret.accessKeySecret = "another-secret-value";
    std::string result;

    testing::internal::CaptureStdout();
    const bool succeeded = OSSUpload::Upload(config(), path, UserId, &result, nullptr);
    const bool refused = !OSSUpload::Upload(wrongSecret, path, &result, nullptr);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(refused);
    const std::string etag =
        QCryptographicHash::hash("png bytes", QCryptographicHash::Md5).toHex().toUpper().toStdString();
    EXPECT_NE(output.find("components_oss::OSSUpload::Upload success, ETag:\"" + etag + "\"\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("components_oss::OSSUpload::Upload fail,code:SignatureDoesNotMatch,message:"),
              std::string::npos)
        << output;
    std::vector<std::string> secrets = {AccessKeySecret, SecurityToken, wrongSecret.accessKeySecret};
    for (const OssStandIn::Request& request : standIn.requests())
        secrets.push_back(request.authorization.substr(request.authorization.rfind(':') + 1));
    ASSERT_EQ(secrets.size(), 5u);
    for (const std::string& secret : secrets)
        EXPECT_EQ(output.find(secret), std::string::npos) << "leaked " << secret.substr(0, 4) << "...";
}

// The server's ETag is outside text: on standard output only escaped.
TEST_F(OssUploadTest, EtagReachesStandardOutputEscaped)
{
    const std::string etag = "\"a\x1b]0;owned\x07b\xc2\x9b" "c\"";
    RawHttpServer server({"HTTP/1.1 200 OK\r\nETag: " + etag + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
    ASSERT_TRUE(server.isRunning());
    connectUploadsTo(server.connectTo());
    std::string result;
    testing::internal::CaptureStdout();
    const bool succeeded = OSSUpload::Upload(config(), makeFile("photo.png", "png bytes"), &result, nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(succeeded) << result;
    EXPECT_NE(output.find("components_oss::OSSUpload::Upload success, ETag:" + escapedForLog(etag) + "\n"),
              std::string::npos)
        << output;
    for (const char* raw : {"\x1b", "\x07", "\xc2\x9b"})
        EXPECT_EQ(output.find(raw), std::string::npos) << output;
}

// The request announces the size at opening: bytes the file gained since never go out, not even
// after the announced body.
TEST_F(OssUploadTest, NothingPastTheSizeAtOpeningReachesTheWire)
{
    RawHttpServer server({Answered});
    ASSERT_TRUE(server.isRunning());
    connectUploadsTo(server.connectTo());
    const std::string path = makeFile("grown.log", "at opening;");
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        QFile file(QFile::decodeName(path.c_str()));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray("grown since").repeated(20));
    }
    std::string result;
    const bool succeeded = OSSUpload::Upload(config(), descriptor, 11, path, &result, nullptr);
    ::close(descriptor);
    EXPECT_TRUE(succeeded) << result;
    const std::vector<std::string> received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const size_t body = received[0].find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(received[0].substr(body + 4), "at opening;");
    EXPECT_EQ(received[0].find("grown"), std::string::npos);
}

// Only a transfer without real progress ends: an answer that trickles on without end; a server
// that takes the body slowly but steadily gets all of it. (A body the server stops taking: below.)
TEST_F(OssUploadTest, UploadEndsWithinItsBoundOnlyWithoutProgress)
{
    RawHttpServer::Script trickling{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30};
    RawHttpServer::Script steady{Answered};
    steady.bytesPerSecond = 128 * 1024;
    steady.receiveBuffer = 16384;
    struct Row {
        const char* name;
        RawHttpServer::Script script;
        int64_t size;
        const char* failure; // empty: sent whole
    };
    const Row rows[] = {
        {"an answer that trickles", trickling, 1000, "no complete answer within 15 s"},
        {"a body taken slowly but steadily", steady, 512 * 1024, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ended ended;
        // Within the 15 s answer window and a little, where the fault held the transfer for good.
        uploadToRawServer(row.script, static_cast<size_t>(row.size), std::chrono::seconds(35), ended);
        ASSERT_FALSE(HasFatalFailure());
        if (*row.failure) {
            EXPECT_FALSE(ended.succeeded);
            EXPECT_EQ(ended.result.rfind("upload fail:codeTransferError,message:", 0), 0u) << ended.result;
            EXPECT_NE(ended.result.find(row.failure), std::string::npos) << ended.result;
        } else {
            expectReceivedWhole(ended);
        }
    }
}

// The server's small receive buffer keeps the file in the client's buffers (the system's and
// libcurl's) far longer than the answer bound: only what the server took counts, so a link that
// keeps taking gets the whole file, however long that takes.
TEST_F(OssUploadTest, UploadOverASlowLinkCompletes)
{
    RawHttpServer::Script script{Answered};
    script.receiveBuffer = 4096;
    script.bytesPerSecond = 16 * 1024;
    Ended ended;
    uploadToRawServer(script, 384 * 1024, std::chrono::seconds(90), ended);
    ASSERT_FALSE(HasFatalFailure());
    expectReceivedWhole(ended);
}

// OSSUpload.h and the README: a server whose application reads a steady 2 KiB/s (4 KiB every 2 s)
// completes whatever its size, over https as over http, through a small receive buffer as
// through the system's. Through TLS each read that needs the next record pulls all of it (16 KiB)
// off the socket. With the system's buffer the server's window opens again only once it has read
// what the buffer held: acknowledgements come in steps about a minute apart, and when the last
// one comes the buffer still holds much of the file unread.
struct FloorCase {
    const char* name;
    bool https;
    int receiveBuffer; // 0: the system's
    size_t size;
    std::chrono::seconds limit;
};

class OssUploadFloorTest : public OssUploadTest, public testing::WithParamInterface<FloorCase> {};

TEST_P(OssUploadFloorTest, UploadTakenAtTheStatedFloorCompletes)
{
    const FloorCase& row = GetParam();
    RawHttpServer::Script script{Answered};
    script.receiveBuffer = row.receiveBuffer;
    script.bytesPerSecond = 2048;
    script.readStep = 4096;
    QTemporaryDir folder;
    if (row.https) {
        ASSERT_TRUE(makeSelfSignedCertificate(folder.path(), script.certificateFile, script.keyFile,
                                              QString("%1.oss-test.example").arg(Bucket)));
    }
    Ended ended;
    uploadToRawServer(script, row.size, row.limit, ended);
    ASSERT_FALSE(HasFatalFailure());
    expectReceivedWhole(ended);
    // The server's pace, not the client's, took the time.
    EXPECT_GT(ended.took.count(), static_cast<long long>(row.size * 1000 / 2048 * 3 / 4));
}

// The system's buffer holds the first 125 to 145 KB at once; the rest waits for its window. A file
// within the buffer is acknowledged whole at once, and read for half a minute after that.
INSTANTIATE_TEST_SUITE_P(OverHttpsAndHttp, OssUploadFloorTest,
                         testing::Values(FloorCase{"HttpsSmallBuffer", true, 4096, 80 * 1024, std::chrono::seconds(70)},
                                         FloorCase{"HttpSmallBuffer", false, 4096, 80 * 1024, std::chrono::seconds(70)},
                                         FloorCase{"HttpsSystemBuffer", true, 0, 160 * 1024, std::chrono::seconds(150)},
                                         FloorCase{"HttpSystemBuffer", false, 0, 160 * 1024, std::chrono::seconds(150)},
                                         FloorCase{"HttpsWithinTheSystemBuffer", true, 0, 64 * 1024, std::chrono::seconds(70)},
                                         FloorCase{"HttpWithinTheSystemBuffer", false, 0, 64 * 1024, std::chrono::seconds(70)}),
                         [](const testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

// The bucket's host is a name with two addresses, 127.0.0.1 and ::1 (libcurl's own for *.localhost),
// and only ::1 is served: the first is refused. What the server took is read on the socket that
// connected, so an upload at a steady rate goes on past the window and completes.
TEST_F(OssUploadTest, UploadToANameWhoseFirstAddressIsRefusedCountsTheSocketThatConnected)
{
    RawHttpServer::Script script{Answered};
    script.ipv6 = true;
    script.receiveBuffer = 4096;
    script.bytesPerSecond = 8 * 1024;
    const std::string content = randomBytes(224 * 1024, 3);
    const std::string path = makeFile("two.zip", content);
    const OssConfig credentials = config();
    std::string result;
    // Declared before the server: should the upload hang, the server's end ends it first.
    std::future<bool> pending;
    RawHttpServer server(script);
    ASSERT_TRUE(server.isRunning());
    // Bound and never listening: a connection to the first address is refused.
    const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in first = loopbackAddress(server.listeningPort());
    ASSERT_EQ(bind(refusing, reinterpret_cast<const sockaddr*>(&first), sizeof first), 0) << std::strerror(errno);
    connectUploadsTo("localhost:" + std::to_string(server.listeningPort()));

    const auto start = std::chrono::steady_clock::now();
    pending = std::async(std::launch::async, [&] { return OSSUpload::Upload(credentials, path, &result, nullptr); });
    const bool ended = pending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    close(refusing);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(pending.get()) << result;
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "past the window";
    const std::vector<std::string> received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(bodyOf(received[0]) == content) << "the server got " << bodyOf(received[0]).size() << " bytes";
}

// A file the client's buffers hold whole, to a server that takes none of it: the upload ends when
// the window passes without progress, and not as an answer awaited after the whole file.
TEST_F(OssUploadTest, UploadToAServerThatTakesNothingEndsAtTheWindow)
{
    RawHttpServer::Script script{Answered};
    script.receiveBuffer = 4096;
    script.pauseAfterBytes = 1;
    Ended ended;
    // The 90 s window and a little, where the fault held the transfer for good.
    uploadToRawServer(script, 1 << 20, std::chrono::seconds(110), ended);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(ended.succeeded);
    EXPECT_EQ(ended.result, "upload fail:codeTransferError,message:libcurl error " +
                                std::to_string(CURLE_ABORTED_BY_CALLBACK) +
                                ": the server took less than 32768 bytes of the file in 90 s,request_id:");
    EXPECT_GE(ended.took.count(), 90000);
}

// A server that takes the whole body and never answers: the request ends 15 s after that, within
// the second or so between libcurl's progress calls, and not at a longer bound.
TEST_F(OssUploadTest, AnswerIsAwaitedFifteenSecondsAfterTheServerTookTheWholeFile)
{
    RawHttpServer::Script silent{""};
    silent.trickleBytes = 1;
    silent.trickleMs = 60000;
    const std::string path = makeFile("silent.log", randomBytes(1000, 13));
    const OssConfig credentials = config();
    std::string result;
    std::future<bool> pending;
    RawHttpServer server(silent);
    ASSERT_TRUE(server.isRunning());
    connectUploadsTo(server.connectTo());
    pending = std::async(std::launch::async, [&] { return OSSUpload::Upload(credentials, path, &result, nullptr); });
    ASSERT_TRUE(server.waitForBodyBytes(1000, 20000));
    const auto taken = std::chrono::steady_clock::now();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    const auto waited = std::chrono::steady_clock::now() - taken;
    EXPECT_FALSE(pending.get());
    EXPECT_NE(result.find("no complete answer within 15 s after the server took the whole file"), std::string::npos)
        << result;
    EXPECT_GE(waited, std::chrono::seconds(15));
    EXPECT_LE(waited, std::chrono::seconds(18));
}

// The progress reported is what the server took: against a server that reads at a pace through a
// small buffer, no report runs ahead of what it has read by more than that buffer's worth, and
// the whole file is reported once, when the server has it.
TEST_F(OssUploadTest, ProgressFollowsWhatAPacedServerRead)
{
    RawHttpServer::Script paced{Answered};
    paced.receiveBuffer = 4096;
    paced.bytesPerSecond = 64 * 1024;
    const size_t size = 512 * 1024;
    // Acknowledged but not read yet: the server's small buffer, and a read of the pace's.
    const int64_t slack = 32 * 1024;
    const std::string path = makeFile("paced.zip", randomBytes(size, 17));
    const OssConfig credentials = config();
    std::string result;
    std::vector<int64_t> reports;
    std::vector<int64_t> ahead; // reports beyond what the server had read, and the slack
    std::future<bool> pending;
    RawHttpServer server(paced);
    ASSERT_TRUE(server.isRunning());
    connectUploadsTo(server.connectTo());
    const OSSUpload::ProgressCallback progress = [&](size_t, int64_t taken, int64_t, void*) {
        reports.push_back(taken);
        if (taken > slack && !server.waitForBodyBytes(static_cast<size_t>(taken - slack), 0))
            ahead.push_back(taken);
    };
    pending = std::async(std::launch::async, [&] { return OSSUpload::Upload(credentials, path, &result, progress); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(pending.get()) << result;
    EXPECT_TRUE(ahead.empty()) << "first ahead of the server: " << ahead.front() << " bytes";
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.size(), 2u) << "the reports follow the server's pace";
    EXPECT_EQ(reports.back(), static_cast<int64_t>(size));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), static_cast<int64_t>(size)), 1);
}

// The window counts from the connection: a TLS handshake answered after longer than the window,
// within the 30 s to connect, still carries the upload through to the server's answer.
TEST_F(OssUploadTest, UploadWhoseHandshakeOutlastsTheWindowCompletes)
{
    QTemporaryDir folder;
    std::string certificate;
    std::string key;
    ASSERT_TRUE(makeSelfSignedCertificate(folder.path(), certificate, key, QString("%1.oss-test.example").arg(Bucket)));
    const std::string content = randomBytes(256 * 1024, 5);
    const std::string path = makeFile("late.log", content);
    OssConfig credentials;
    std::string result;
    // Declared before the servers: should the upload hang, their end ends it first.
    std::future<bool> pending;
    LoopbackServer server(certificate, key);
    ASSERT_TRUE(server.isRunning());
    // The key's stamp is the second the upload starts in, or one shortly after.
    const std::time_t now = std::time(nullptr);
    for (int second = 0; second < 5; ++second)
        server.route("PUT", "/" + std::string(Prefix) + "/Log/" + stampAt(now + second) + ".log", Route::reply(200, ""));
    LateRelay relay(server.port(), std::chrono::seconds(22));
    ASSERT_TRUE(relay.isRunning());
    connectUploadsTo(relay.connectTo(), "[Tls]\nCaFile=" + certificate + "\n");
    credentials = config();
    credentials.endPoint = "https://oss-test.example:" + std::to_string(server.port());

    const auto start = std::chrono::steady_clock::now();
    pending = std::async(std::launch::async, [&] { return OSSUpload::Upload(credentials, path, &result, nullptr); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    EXPECT_TRUE(pending.get()) << result;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(22));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body == content) << "the server got " << requests[0].body.size() << " bytes";
}

TEST(OssObjectAddress, PutsTheBucketBeforeTheEndpointHost)
{
    struct Case {
        const char* endPoint;
        const char* address;
    };
    const Case cases[] = {
        {"https://oss-cn-hangzhou.aliyuncs.com", "https://tarn.oss-cn-hangzhou.aliyuncs.com/a/b.png"},
        {"http://oss-test.example:8080", "http://tarn.oss-test.example:8080/a/b.png"},
        {"oss-cn-beijing.aliyuncs.com", "https://tarn.oss-cn-beijing.aliyuncs.com/a/b.png"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(OSSUpload::objectAddress(row.endPoint, "tarn", "a/b.png"), row.address) << row.endPoint;
}

TEST(OssContentType, FollowsTheTableAndFallsBackToOctetStream)
{
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "image/jpg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"exe", "application/octet-stream"},
        {"dmg", "application/octet-stream"},
        {"msi", "application/octet-stream"},
        {"wav", "audio/x-wav"},
        {"mp3", "audio/mpeg"},
        {"log", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(OSSUpload::contentTypeOf(row.first), row.second) << row.first;
}

} // namespace
