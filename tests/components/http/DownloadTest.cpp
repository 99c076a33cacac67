/*
 * Exercises downloads through the blocking downloadSync and through AsyncHttpClient. It covers
 * progress with and without a known size, a stalled transfer hitting the low-speed limit, targets
 * that cannot be written, an HTTP error reply, and a stop flag set by the caller. A LoopbackServer
 * Route controls the body, the chunking and the stalls. Each test checks both the target file and
 * the folder listing, to show that a failed download keeps the earlier file and leaves no
 * temporary file behind.
 */
#include "http/AsyncHttpClient.h"
#include "http/SyncRequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "support/LoopbackServer.h"

using HttpClient::HttpResult;
using HttpTesting::Completion;
using HttpTesting::HttpTest;

namespace {

class HttpDownload : public HttpTest {};

// Builds a fixed body of `count` bytes cycling through a to z. For example, bytes(1000) repeats
// the alphabet 38 times and ends with a through l.
std::string bytes(size_t count)
{
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Converts a path to the local file-name encoding that the client's std::string interface takes.
// The non-ASCII target in the first test depends on this conversion.
std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // Returns a readable placeholder rather than an empty array, so a missing file can never equal
    // an expected body.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // ASSERT_TRUE returns only from this helper. The calling test carries on after the failure is
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

TEST_F(HttpDownload, ReportsPercentsOnlyWhileTheSizeIsKnown)
{
    struct Row {
        const char* name;
        bool chunked;
        bool reportsProgress;
    };
    // A chunked reply carries no Content-Length, so no percent can be computed and none may be
    // reported.
    const std::vector<Row> rows = {
        {"with Content-Length", false, true},
        {"chunked, size unknown", true, false},
    };
    const std::string body = bytes(1000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server;
        Route route;
        route.body = body;
        route.chunked = row.chunked;
        route.contentType = "application/octet-stream";
        server.route("GET", "/file.bin", route);
        QTemporaryDir folder;
        const QString target = folder.filePath("文件.bin");

        // The lock guards the vector in case the progress function runs on a thread other than
        // this one.
        std::mutex mutex;
        std::vector<int> percents;
        const HttpResult result = HttpClient::downloadSync(server.baseUrl() + "/file.bin", native(target), [&](int percent) {
            std::lock_guard<std::mutex> lock(mutex);
            percents.push_back(percent);
        });

        EXPECT_EQ(result.curlCode, 0) << result.curlMessage;
        EXPECT_EQ(result.httpStatus, 200);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(contents(target).toStdString(), body);
        // Only the final name may remain: a successful download leaves no part file.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"文件.bin"});
        if (!row.reportsProgress) {
            EXPECT_TRUE(percents.empty());
            continue;
        }
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        // Percents may repeat but must never go down, and they must end at exactly 100.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_GE(percents.front(), 0);
    }
}

TEST_F(HttpDownload, StalledDownloadFailsAfterTheLowSpeedLimitAndKeepsTheEarlierFile)
{
    LoopbackServer server;
    Route route;
    route.body = bytes(1000);
    route.stallAfterBytes = 10; // far below 30 bytes per second from the start
    // The pause lasts 15 s, far longer than the low-speed window, so the client's timeout ends the
    // transfer and the server does not.
    route.stallMs = 15000;
    server.route("GET", "/stall.bin", route);
    QTemporaryDir folder;
    const QString target = folder.filePath("stall.bin");
    writeFile(target, "earlier");

    const HttpResult result = HttpClient::downloadSync(server.baseUrl() + "/stall.bin", native(target), nullptr);

    EXPECT_EQ(result.curlCode, CURLE_OPERATION_TIMEDOUT) << result.curlMessage;
    EXPECT_EQ(result.curlMessage, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    // A timed-out transfer reports no HTTP status, even though the server had begun its reply.
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_FALSE(result.ok);
    // The earlier contents must survive the failed transfer, and the listing must show no leftover
    // part file.
    EXPECT_EQ(contents(target), "earlier");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"stall.bin"});
}

TEST_F(HttpDownload, SavePathThatCannotBeWrittenFailsWithAWriteError)
{
    LoopbackServer server;
    server.route("GET", "/file.bin", Route::reply(200, "data"));
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("a-folder"));

    struct Row {
        const char* name;
        QString target;
    };
    // Two ways the target cannot be opened: its folder does not exist, or the path names a
    // directory.
    const std::vector<Row> rows = {
        {"missing folder", folder.filePath("missing/file.bin")},
        {"path is a folder", folder.filePath("a-folder")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResult result = HttpClient::downloadSync(server.baseUrl() + "/file.bin", native(row.target), nullptr);
        EXPECT_EQ(result.curlCode, CURLE_WRITE_ERROR);
        // The error text must contain the target path, so a log shows which file could not be
        // written.
        EXPECT_NE(result.curlMessage.find(native(row.target)), std::string::npos) << result.curlMessage;
        EXPECT_FALSE(result.ok);
    }
    // The only entry is the directory, so the list of files must be empty, and the directory
    // itself must be left untouched.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{});
    EXPECT_TRUE(QFileInfo(folder.filePath("a-folder")).isDir());
}

TEST_F(HttpDownload, ErrorReplyThroughTheClientLeavesTheTargetAlone)
{
    LoopbackServer server;
    server.route("GET", "/gone.bin", Route::reply(404, "not here"));
    QTemporaryDir folder;
    const QString target = folder.filePath("gone.bin");
    writeFile(target, "earlier");
    HttpClient::AsyncHttpClient client(1);

    Completion completion;
    // A no-op progress function is passed so the response can be checked to carry it back in
    // onProgress.
    client.download(server.baseUrl() + "/gone.bin", native(target), completion.callback(), [](int) {});
    HttpClient::HttpResponse response;
    ASSERT_TRUE(completion.wait(response));

    // A 404 is a finished transfer, so the code is 0, but the response is not ok. responseText
    // stays empty although the server sent a body.
    EXPECT_EQ(response.result.curlCode, 0);
    EXPECT_EQ(response.result.httpStatus, 404);
    EXPECT_FALSE(response.isOk());
    EXPECT_EQ(response.responseText, "");
    EXPECT_TRUE(response.onProgress);
    EXPECT_EQ(contents(target), "earlier");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"gone.bin"});
}

TEST_F(HttpDownload, AStopSetDuringTheTransferEndsItSoonAndKeepsTheEarlierFile)
{
    LoopbackServer server;
    Route route;
    route.body = bytes(1000);
    // The server sends 100 bytes and then pauses 30 s, longer than the 20 s completion wait, so
    // only the stop flag can end the transfer in time.
    route.stallAfterBytes = 100;
    route.stallMs = 30000;
    server.route("GET", "/slow.bin", route);
    QTemporaryDir folder;
    const QString target = folder.filePath("slow.bin");
    writeFile(target, "earlier");
    HttpClient::AsyncHttpClient client(1);
    // The flag is shared, so the progress lambda and the client both keep it alive for the whole
    // transfer.
    auto stop = std::make_shared<std::atomic<bool>>(false);

    Completion completion;
    // The first percent shows the transfer under way: then the caller stops it.
    client.download(server.baseUrl() + "/slow.bin", native(target), completion.callback(),
                    [stop](int) { *stop = true; }, stop);
    HttpClient::HttpResponse response;
    ASSERT_TRUE(completion.wait(response));

    // A stop is reported as the code for a transfer aborted by a callback, not as a timeout.
    EXPECT_EQ(response.result.curlCode, CURLE_ABORTED_BY_CALLBACK) << response.result.curlMessage;
    EXPECT_FALSE(response.isOk());
    EXPECT_EQ(contents(target), "earlier");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"slow.bin"});
}
