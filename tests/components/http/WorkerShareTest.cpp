// Downloads and the other requests on one client: a download may go on for as long as it makes
// progress, so downloads never hold every worker, and queued downloads start in their order.

#include "http/AsyncHttpClient.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "support/LoopbackServer.h"

using HttpClient::AsyncHttpClient;
using HttpClient::HttpResponse;
using HttpTesting::Completion;
using HttpTesting::HttpTest;

namespace {

class HttpWorkerShare : public HttpTest {};

// At 160 B/s, days.
constexpr size_t EndlessBytes = size_t(100) << 20;
// Where a free worker answers in milliseconds, and the fault never does.
constexpr auto AnswerBound = std::chrono::seconds(10);

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

size_t requestsTo(const LoopbackServer& server, const std::string& path)
{
    size_t count = 0;
    for (const RecordedRequest& request : server.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

} // namespace

// As many trickling downloads as workers, and four times as many: a POST and a GET queued after
// them are answered at once, while the downloads go on; one worker is always left for them.
TEST_F(HttpWorkerShare, TricklingDownloadsOnEveryWorkerLeaveOneForOtherRequests)
{
    struct Row {
        unsigned workers;
        unsigned downloads;
        size_t runningDownloads; // what the client lets run at once
    };
    const std::vector<Row> rows = {
        {1, 1, 1}, {1, 4, 1}, {2, 2, 1}, {2, 8, 1}, {3, 3, 2}, {3, 12, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.workers) + " workers, " + std::to_string(row.downloads) + " downloads");
        QTemporaryDir folder;
        // Made before the server, so stopped after it: the server's stop ends the trickles.
        AsyncHttpClient client(row.workers);
        LoopbackServer server;
        server.route("GET", "/trickle", Route::trickling(EndlessBytes));
        server.route("POST", "/service", Route::reply(200, "{\"errorCode\":0}"));
        server.route("GET", "/service", Route::reply(200, "{\"errorCode\":0}"));

        std::atomic<int> downloadsEnded{0};
        for (unsigned i = 0; i < row.downloads; ++i)
            client.download(server.baseUrl() + "/trickle", native(folder.filePath(QString::number(i))),
                            [&downloadsEnded](HttpResponse) { ++downloadsEnded; }, [](int) {});
        ASSERT_TRUE(server.waitForRequests(row.runningDownloads, 10000));

        Completion posted, got;
        client.post(server.baseUrl() + "/service", "{}", {{"Content-Type", "application/json"}}, posted.callback());
        client.get(server.baseUrl() + "/service", "", got.callback());
        HttpResponse response;
        ASSERT_TRUE(posted.wait(response, AnswerBound)) << "the POST waits behind the downloads";
        EXPECT_TRUE(response.isOk()) << response.result.curlMessage;
        ASSERT_TRUE(got.wait(response, AnswerBound)) << "the GET waits behind the downloads";
        EXPECT_TRUE(response.isOk()) << response.result.curlMessage;

        EXPECT_EQ(requestsTo(server, "/service"), 2u);
        EXPECT_EQ(requestsTo(server, "/trickle"), row.runningDownloads);
        EXPECT_EQ(downloadsEnded.load(), 0) << "the downloads are slow, not stalled";
    }
}

// Two downloads run on three workers; the others wait in their order while requests queued
// after them pass. Each download that ends lets the next queued one start, and every download
// completes whole.
TEST_F(HttpWorkerShare, QueuedDownloadsStartInTheirOrderOnceWorkersFree)
{
    constexpr int Downloads = 6;
    constexpr size_t FileBytes = 4096;
    QTemporaryDir folder;
    AsyncHttpClient client(3);
    LoopbackServer server;
    for (int i = 1; i <= Downloads; ++i) {
        const std::string gate = "file " + std::to_string(i);
        server.closeGate(gate);
        server.route("GET", "/file/" + std::to_string(i), Route::trickling(FileBytes, gate));
    }
    server.route("POST", "/service", Route::reply(200, "{\"errorCode\":0}"));

    std::mutex mutex;
    std::vector<int> completedInOrder;
    std::vector<std::unique_ptr<Completion>> downloads;
    std::vector<std::unique_ptr<Completion>> requests;
    const auto queueDownload = [&](int i) {
        downloads.push_back(std::make_unique<Completion>());
        auto callback = downloads.back()->callback();
        client.download(server.baseUrl() + "/file/" + std::to_string(i),
                        native(folder.filePath(QString::number(i))),
                        [&, i, callback](HttpResponse response) {
                            {
                                std::lock_guard<std::mutex> lock(mutex);
                                completedInOrder.push_back(i);
                            }
                            callback(std::move(response));
                        },
                        [](int) {});
    };
    const auto queueRequest = [&] {
        requests.push_back(std::make_unique<Completion>());
        client.post(server.baseUrl() + "/service", "{}", {}, requests.back()->callback());
    };
    queueDownload(1);
    queueDownload(2);
    queueDownload(3);
    queueRequest();
    queueDownload(4);
    queueDownload(5);
    queueDownload(6);
    queueRequest();

    HttpResponse response;
    for (auto& request : requests) {
        ASSERT_TRUE(request->wait(response, AnswerBound)) << "a request waits behind queued downloads";
        EXPECT_TRUE(response.isOk()) << response.result.curlMessage;
    }
    ASSERT_TRUE(server.waitForRequests(4, 10000));
    std::vector<std::string> started;
    for (const RecordedRequest& request : server.requests()) {
        if (request.path != "/service")
            started.push_back(request.path);
    }
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE((started == std::vector<std::string>{"/file/1", "/file/2"}) ||
                (started == std::vector<std::string>{"/file/2", "/file/1"}));

    // One download ends at a time; the next one queued takes its place before the next ends.
    for (int i = 1; i <= Downloads; ++i) {
        SCOPED_TRACE("download " + std::to_string(i));
        server.openGate("file " + std::to_string(i));
        ASSERT_TRUE(downloads[i - 1]->wait(response, AnswerBound));
        EXPECT_EQ(response.result.curlCode, 0) << response.result.curlMessage;
        EXPECT_EQ(response.result.httpStatus, 200);
        EXPECT_EQ(QFile(folder.filePath(QString::number(i))).size(), static_cast<qint64>(FileBytes));
        if (i + 2 <= Downloads) {
            ASSERT_TRUE(server.waitForRequests(4 + i, 10000));
            EXPECT_EQ(server.requests().back().path, "/file/" + std::to_string(i + 2));
        }
    }
    EXPECT_EQ(completedInOrder, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(Downloads + 2));
}

// A download that ends lets the next queued download start on its worker; a request its
// completion queued meanwhile goes to a worker that is free, not behind the downloads.
TEST_F(HttpWorkerShare, RequestQueuedByADownloadsCompletionPassesTheQueuedDownloads)
{
    QTemporaryDir folder;
    AsyncHttpClient client(3);
    LoopbackServer server;
    server.closeGate("first");
    server.route("GET", "/first", Route::trickling(4096, "first"));
    server.route("GET", "/trickle", Route::trickling(EndlessBytes));
    server.route("POST", "/service", Route::reply(200, "{\"errorCode\":0}"));

    Completion requested;
    auto requestedCallback = requested.callback();
    const std::string base = server.baseUrl();
    client.download(base + "/first", native(folder.filePath("first")),
                    [&client, base, requestedCallback](HttpResponse) {
                        client.post(base + "/service", "{}", {}, requestedCallback);
                    },
                    [](int) {});
    for (int i = 0; i < 3; ++i)
        client.download(base + "/trickle", native(folder.filePath(QString::number(i))), [](HttpResponse) {},
                        [](int) {});
    ASSERT_TRUE(server.waitForRequests(2, 10000));
    server.openGate("first");

    HttpResponse response;
    ASSERT_TRUE(requested.wait(response, AnswerBound)) << "the request waits behind the downloads";
    EXPECT_TRUE(response.isOk()) << response.result.curlMessage;
    EXPECT_EQ(requestsTo(server, "/service"), 1u);
}

// On a one-worker client the download runs on the worker of its own: a request its completion
// queues goes to the worker that runs anything, never to the one that runs downloads only.
TEST_F(HttpWorkerShare, RequestQueuedByADownloadsCompletionOnAOneWorkerClientIsAnswered)
{
    QTemporaryDir folder;
    AsyncHttpClient client(1);
    LoopbackServer server;
    server.route("GET", "/file", Route::reply(200, "file"));
    server.route("POST", "/service", Route::reply(200, "{\"errorCode\":0}"));

    Completion downloaded, requested;
    auto downloadedCallback = downloaded.callback();
    auto requestedCallback = requested.callback();
    const std::string base = server.baseUrl();
    client.download(base + "/file", native(folder.filePath("file")),
                    [&client, base, downloadedCallback, requestedCallback](HttpResponse response) {
                        client.post(base + "/service", "{}", {}, requestedCallback);
                        downloadedCallback(std::move(response));
                    },
                    [](int) {});
    HttpResponse response;
    ASSERT_TRUE(downloaded.wait(response, AnswerBound));
    EXPECT_EQ(response.result.httpStatus, 200);
    ASSERT_TRUE(requested.wait(response, AnswerBound)) << "the request was left to the downloads-only worker";
    EXPECT_TRUE(response.isOk()) << response.result.curlMessage;
    EXPECT_EQ(requestsTo(server, "/service"), 1u);
}
