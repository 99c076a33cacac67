/*
 * Tests the synchronous transfers (getSync, postSync, downloadSync) and CurlSession against
 * loopback servers. They cover header and cookie order, reading the status, body and server error
 * fields, curl failure codes, which origins receive the access token, and certificate checks
 * against a configured CA file. They also cover that one transfer's body, headers, cookies, output
 * file or time limits do not reach the next transfer on the same thread's handle. RawHeadCapture
 * serves one raw connection where header order matters, and linesStartingWith picks lines out of
 * the head it captured. Several tests start their own threads, so each gets a fresh per-thread
 * handle.
 */
#include "http/SyncRequests.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpTestSupport.h"
#include "support/LoopbackListener.h"
#include "support/LoopbackServer.h"

using HttpClient::HttpResult;
using HttpClient::StringMap;
using HttpTesting::HttpTest;

namespace {

// Accepts one connection and keeps the raw request head, whose header order the recording
// server cannot show (it sorts headers by name). Every wait is bounded.
class RawHeadCapture {
public:
    // listenOnLoopback fills port; the serving thread starts only if listening succeeded.
    RawHeadCapture()
    {
        listening = listenOnLoopback(1, port);
        if (listening >= 0)
            server = std::thread([this] { serveOne(); });
    }

    ~RawHeadCapture()
    {
        // Joins before closing the listening socket, so serveOne never polls or accepts on a
        // closed descriptor.
        if (server.joinable())
            server.join();
        if (listening >= 0)
            close(listening);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/raw"; }

    // The head once the one exchange is over.
    std::string head()
    {
        // Joining first means received is complete and no longer written by the serving thread.
        if (server.joinable())
            server.join();
        // Keeps the last header line's CRLF and drops the blank line that ends the head.
        return received.substr(0, received.find("\r\n\r\n") + 2);
    }

private:
    static bool readable(int fd)
    {
        pollfd entry{fd, POLLIN, 0};
        // Every wait is capped at 10 s, so a client that never connects or never finishes its head
        // cannot hang the test.
        return poll(&entry, 1, 10000) == 1;
    }

    void serveOne()
    {
        if (!readable(listening))
            return;
        // accept4 with SOCK_CLOEXEC keeps the connection from leaking into any child process.
        const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        char buffer[4096];
        // Stops as soon as the blank line that ends the head is seen; any request body is not
        // read.
        while (received.find("\r\n\r\n") == std::string::npos && readable(connection)) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
        // Content-Length together with Connection: close lets the client finish after the two
        // bytes "ok", which the test checks as the reply text.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(connection);
    }

    int listening = -1;
    int port = 0;
    std::thread server;
    std::string received;
};

// The header lines of a raw head whose names start with the prefix, in sent order.
std::vector<std::string> linesStartingWith(const std::string& head, const std::string& prefix)
{
    std::vector<std::string> lines;
    // Splits on CRLF. For example, with "GET /raw HTTP/1.1\r\nX-A: 1\r\n" and prefix "X-" the
    // result is {"X-A: 1"}; a trailing piece with no CRLF is still examined.
    size_t start = 0;
    while (start < head.size()) {
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
        // If no further CRLF is found, start jumps to the end, which ends the loop.
        start = end == std::string::npos ? head.size() : end + 2;
    }
    return lines;
}

class HttpTransfer : public HttpTest {};

} // namespace

// Defaults come first in name order (B, Both, D) and then own headers in name order (A, Both, C).
// A name set in both places is sent twice, default first. Default and own cookies merge into one
// line sorted by name, each followed by ';'.
TEST_F(HttpTransfer, SendsDefaultHeadersThenOwnHeadersEachInNameOrder)
{
    setDefaultHeader("X-D", "default d");
    setDefaultHeader("X-B", "default b");
    setDefaultHeader("X-Both", "default");
    setDefaultCookie("b", "2");
    setDefaultCookie("a", "1");

    RawHeadCapture capture;
    std::string text;
    const HttpResult result = HttpClient::getSync(capture.url(), {{"X-C", "own c"}, {"X-Both", "own"}, {"X-A", "own a"}},
                                                  {{"c", "3"}}, text);
    ASSERT_EQ(result.curlCode, 0) << result.curlMessage;
    EXPECT_EQ(text, "ok");

    const std::string head = capture.head();
    EXPECT_EQ(linesStartingWith(head, "X-"),
              (std::vector<std::string>{"X-B: default b", "X-Both: default", "X-D: default d", "X-A: own a",
                                        "X-Both: own", "X-C: own c"}));
    EXPECT_EQ(linesStartingWith(head, "Cookie"), std::vector<std::string>{"Cookie: a=1;b=2;c=3;"});
}

// With no default or own cookies, no Cookie header is sent at all, not even an empty one.
TEST_F(HttpTransfer, SendsNoCookieLineWithoutCookies)
{
    LoopbackServer server;
    server.route("GET", "/plain", Route{});
    std::string text;
    ASSERT_EQ(HttpClient::getSync(server.baseUrl() + "/plain", {}, {}, text).curlCode, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].headerValues("Cookie").empty());
}

// Non-ASCII body bytes and the query string must arrive unchanged, and the caller's Content-Type
// must be sent.
TEST_F(HttpTransfer, PostSendsItsBodyAndReturnsTheReplyText)
{
    LoopbackServer server;
    Route route;
    route.body = "{\"errorCode\":0,\"data\":1}";
    server.route("POST", "/api/save", route);

    std::string text;
    const HttpResult result = HttpClient::postSync(server.baseUrl() + "/api/save?x=1", "a=1&b=二",
                                                   {{"Content-Type", "application/json"}}, {}, text);
    EXPECT_EQ(result.curlCode, 0);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(text, route.body);
    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.query, "x=1");
    EXPECT_EQ(request.body, "a=1&b=二");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_F(HttpTransfer, ReadsStatusBodyAndServerErrorFields)
{
    struct Row {
        int status;
        std::string body;
        int errorCode;
        std::string errorInfo;
    };
    const std::vector<Row> rows = {
        {200, "{\"errorCode\":-3,\"errorInfo\":\"登录已过期\"}", -3, "登录已过期"},
        {200, "{\"errorCode\":-5,\"errorInfo\":\"bad\",\"data\":{}}", -5, "bad"},
        {200, "not json at all", 0, ""},
        {200, "[{\"errorCode\":7}]", 0, ""},
        {200, "{\"errorCode\":\"7\",\"errorInfo\":12}", 0, ""},
        {200, "{\"errorCode\":4294967296}", 0, ""},
        {200, "{\"error\\u0043ode\":-7,\"error\\u0049nfo\":\"escaped\"}", -7, "escaped"},
        {200, "{\"data\":{\"n\":1}}", 0, ""},
        {200, "", 0, ""},
        {404, "<html>missing</html>", 0, ""},
        {500, "{\"errorCode\":9,\"errorInfo\":\"down\"}", 9, "down"},
    };
    LoopbackServer server;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        Route route;
        route.status = row.status;
        route.body = row.body;
        server.route("GET", "/reply", route);
        std::string text;
        const HttpResult result = HttpClient::getSync(server.baseUrl() + "/reply", {}, {}, text);
        EXPECT_EQ(result.curlCode, 0);
        // curlMessage holds curl's text even on success, not an empty string.
        EXPECT_EQ(result.curlMessage, curl_easy_strerror(CURLE_OK));
        EXPECT_EQ(result.httpStatus, row.status);
        EXPECT_EQ(result.ok, row.status == 200);
        EXPECT_EQ(text, row.body);
        EXPECT_EQ(result.errorCode, row.errorCode);
        EXPECT_EQ(result.errorInfo, row.errorInfo);
    }
}

TEST_F(HttpTransfer, UnreachableUrlFailsWithTheCurlCodeAndNoStatus)
{
    struct Row {
        std::string url;
        CURLcode code;
    };
    const std::vector<Row> rows = {
        {"http://tarn-test.invalid/x", CURLE_COULDNT_RESOLVE_HOST},
        {"file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        std::string text;
        const HttpResult result = HttpClient::getSync(row.url, {}, {}, text);
        EXPECT_EQ(result.curlCode, row.code);
        EXPECT_EQ(result.curlMessage, curl_easy_strerror(row.code));
        EXPECT_EQ(result.httpStatus, 0);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(text, "");
    }
}

// The AT header goes only to an origin that matches a service base on scheme, host and port.
// Another port, or the name localhost for the same server, does not get it, while other default
// headers go everywhere.
TEST_F(HttpTransfer, AccessTokenGoesOnlyToServiceOrigins)
{
    LoopbackServer service;
    LoopbackServer other;
    service.route("GET", "/p", Route{});
    other.route("GET", "/p", Route{});
    const std::string token = "tok-secret-value";
    setDefaultHeader("AT", token);
    setDefaultHeader("X-Client", "tarn");

    struct Row {
        std::string url;
        LoopbackServer* target;
        bool getsToken;
    };
    const std::vector<Row> rows = {
        {service.baseUrl() + "/p", &service, true},
        {other.baseUrl() + "/p", &other, false}, // same host, another port
        {"http://localhost:" + std::to_string(service.port()) + "/p", &service, false},
    };
    const auto check = [&](const std::string& phase) {
        for (const Row& row : rows) {
            SCOPED_TRACE(phase + " " + row.url);
            // Counting across both servers confirms that exactly one request went out for each
            // row.
            const size_t before = service.requests().size() + other.requests().size();
            std::string text;
            ASSERT_EQ(HttpClient::getSync(row.url, {}, {}, text).curlCode, 0);
            ASSERT_EQ(service.requests().size() + other.requests().size(), before + 1);
            const RecordedRequest request = row.target->requests().back();
            EXPECT_EQ(request.header("X-Client"), "tarn");
            EXPECT_EQ(request.headerValues("AT"), row.getsToken ? std::vector<std::string>{token} : std::vector<std::string>{});
        }
    };

    // By default the service bases are the deployment settings' ones.
    useDeploymentSettings("[Service]\nApiBase=" + service.baseUrl() + "/api/v1\nWebappBase=\n");
    check("deployment");

    // An upper-case scheme and a trailing slash still match the service. After that, pointing the
    // deployment base at other does not give other the token, so explicit bases take precedence
    // over the settings.
    HttpClient::ServiceOrigins::setBases({"HTTP://127.0.0.1:" + std::to_string(service.port()) + "/"});
    useDeploymentSettings("[Service]\nApiBase=" + other.baseUrl() + "\n");
    check("explicit");
}

TEST_F(HttpTransfer, VerifiesCertificatesAgainstTheConfiguredCaFile)
{
    struct Row {
        const char* name;
        QString certificateHost; // empty: localhost and 127.0.0.1
        bool caConfigured;
        int curlCode;
    };
    const std::vector<Row> rows = {
        {"unknown issuer", QString(), false, CURLE_PEER_FAILED_VERIFICATION},
        {"trusted through the CA file", QString(), true, CURLE_OK},
        {"trusted but for another host", "other.test", true, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        std::string certificate;
        std::string key;
        ASSERT_TRUE(makeSelfSignedCertificate(folder.path(), certificate, key, row.certificateHost));
        LoopbackServer server(certificate, key);
        ASSERT_TRUE(server.isRunning());
        server.route("GET", "/secure", Route::reply(200, "secret"));
        // Without CaFile only the default trust remains, and the self-signed certificate fails
        // verification; the third row shows that a trusted certificate still has to name the host.
        useDeploymentSettings(row.caConfigured ? "[Tls]\nCaFile=" + certificate + "\n" : "[Tls]\n");

        std::string text;
        const HttpResult result = HttpClient::getSync(server.baseUrl() + "/secure", {}, {}, text);
        EXPECT_EQ(result.curlCode, row.curlCode) << result.curlMessage;
        EXPECT_EQ(result.httpStatus, row.curlCode == CURLE_OK ? 200 : 0);
        EXPECT_EQ(text, row.curlCode == CURLE_OK ? "secret" : "");
    }
}

// The same thread's handle serves every transfer here. A POST's body, own header and cookie must
// not show up on the GETs that follow, and the download's file must not receive the next GET's
// reply.
TEST_F(HttpTransfer, NothingOfOneTransferReachesTheNextOnTheSameThread)
{
    LoopbackServer server;
    server.route("POST", "/save", Route::reply(200, "saved"));
    server.route("GET", "/read", Route::reply(200, "read"));
    server.route("GET", "/file", Route::reply(200, "file bytes"));
    QTemporaryDir folder;
    const std::string saved = QFile::encodeName(folder.filePath("file.bin")).toStdString();

    // One transfer after another on this thread's one handle: a POST before each GET and download.
    const auto post = [&] {
        std::string text;
        EXPECT_EQ(HttpClient::postSync(server.baseUrl() + "/save", "body", {{"X-Own", "1"}}, {{"c", "1"}}, text)
                      .httpStatus,
                  200);
        EXPECT_EQ(text, "saved");
    };
    std::string text;
    post();
    ASSERT_EQ(HttpClient::getSync(server.baseUrl() + "/read", {}, {}, text).httpStatus, 200);
    EXPECT_EQ(text, "read");
    post();
    ASSERT_TRUE(HttpClient::downloadSync(server.baseUrl() + "/file", saved, [](int) {}).ok);
    text.clear();
    ASSERT_EQ(HttpClient::getSync(server.baseUrl() + "/read", {}, {}, text).httpStatus, 200);
    EXPECT_EQ(text, "read") << "the reply went to the download's file";

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].body, "body");
    EXPECT_EQ(requests[2].body, "body");
    // Indexes 1, 3 and 4 are the GETs, the download included.
    for (size_t i : {size_t(1), size_t(3), size_t(4)}) {
        EXPECT_EQ(requests[i].method, "GET") << i;
        EXPECT_EQ(requests[i].body, "") << i;
        EXPECT_TRUE(requests[i].headerValues("X-Own").empty()) << i;
        EXPECT_TRUE(requests[i].headerValues("Cookie").empty()) << i;
    }
}

// The first session on each thread has a 1 s total limit, and the second has none but asks for a
// route delayed by 2.5 s. If the limit carried over through the shared handle, the untimed
// transfer would time out.
TEST_F(HttpTransfer, TransferWithoutATimeOutKeepsNoneOfTheOneBeforeItOnTheSameThread)
{
    LoopbackServer server;
    server.route("GET", "/quick", Route::reply(200, "quick"));
    server.route("POST", "/quick", Route::reply(200, "quick"));
    Route slow = Route::reply(200, "slow");
    slow.delayMs = 2500; // beyond the earlier transfer's limit
    server.route("GET", "/slow", slow);
    QTemporaryDir folder;

    enum class Kind { Get, Post, Download };
    struct Row {
        const char* name;
        Kind timed;
        Kind untimed;
    };
    const std::vector<Row> rows = {
        {"get, then get", Kind::Get, Kind::Get},
        {"post, then get", Kind::Post, Kind::Get},
        {"download, then get", Kind::Download, Kind::Get},
        {"get, then download", Kind::Get, Kind::Download},
        {"download, then download", Kind::Download, Kind::Download},
    };
    const auto transfer = [&server](HttpClient::CurlSession& session, Kind kind, const std::string& path,
                                    const std::string& file) {
        std::string text;
        if (kind == Kind::Get)
            return session.get(server.baseUrl() + path, text);
        if (kind == Kind::Post)
            return session.post(server.baseUrl() + path, "body", text);
        return session.downloadFile(server.baseUrl() + path, file);
    };

    // Each row on a thread, and so on a handle, of its own; the rows run at the same time.
    std::vector<HttpResult> timed(rows.size());
    std::vector<HttpResult> untimed(rows.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each thread writes only timed[i] and untimed[i], so the shared vectors are never written
        // at the same index from two threads.
        threads.emplace_back([&, i] {
            const std::string file = QFile::encodeName(folder.filePath(QString::number(i))).toStdString();
            HttpClient::CurlSession limited;
            HttpClient::TransferTimeouts oneSecond;
            oneSecond.totalSeconds = 1;
            limited.setTimeouts(oneSecond);
            timed[i] = transfer(limited, rows[i].timed, "/quick", file);
            HttpClient::CurlSession unlimited;
            untimed[i] = transfer(unlimited, rows[i].untimed, "/slow", file);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(timed[i].httpStatus, 200) << timed[i].curlMessage;
        EXPECT_EQ(untimed[i].curlCode, CURLE_OK) << untimed[i].curlMessage;
        EXPECT_EQ(untimed[i].httpStatus, 200);
    }
}

// A connect limit past the steady clock's range is no limit, also on a thread's handle whose last
// transfer had one of a second: a TLS handshake that never completes ends at the 3 s total.
TEST_F(HttpTransfer, ConnectLimitPastTheClocksRangeLeavesNoEarlierLimitOnTheHandle)
{
    LoopbackServer server;
    server.route("GET", "/quick", Route::reply(200, "quick"));
    // Takes connections (the system completes them) and never answers a handshake.
    int silentPort = 0;
    const int silent = listenOnLoopback(8, silentPort);
    ASSERT_GE(silent, 0);
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silentPort) + "/";

    // Both values must act as no connect limit at all; the 3 s total is what ends the hung
    // handshake.
    const long limits[] = {LONG_MAX, 18446744073709552L};
    for (const long connectSeconds : limits) {
        SCOPED_TRACE(connectSeconds);
        HttpResult first;
        HttpResult second;
        std::chrono::steady_clock::duration took{};
        // A thread of its own: its handle serves both transfers.
        std::thread([&] {
            std::string text;
            HttpClient::CurlSession limited;
            HttpClient::TransferTimeouts oneSecond;
            oneSecond.connectSeconds = 1;
            limited.setTimeouts(oneSecond);
            first = limited.get(server.baseUrl() + "/quick", text);
            HttpClient::CurlSession unlimited;
            HttpClient::TransferTimeouts far;
            far.connectSeconds = connectSeconds;
            far.totalSeconds = 3;
            unlimited.setTimeouts(far);
            const auto start = std::chrono::steady_clock::now();
            second = unlimited.get(silentUrl, text);
            took = std::chrono::steady_clock::now() - start;
        }).join();
        EXPECT_EQ(first.httpStatus, 200) << first.curlMessage;
        EXPECT_EQ(second.curlCode, CURLE_OPERATION_TIMEDOUT) << second.curlMessage;
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        // At least 2900 ms shows the earlier 1 s connect limit was gone and the 3 s total applied;
        // under 20000 ms shows the large connect limit did not disable the total.
        EXPECT_GE(tookMs, 2900);
        EXPECT_LT(tookMs, 20000);
    }
    // The silent listener is closed only after every pass has used it.
    close(silent);
}
