#include "http/AsyncHttpClient.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/RawHttpServer.h"

using HttpClient::AsyncHttpClient;
using HttpClient::HttpRequest;
using HttpClient::HttpResponse;
using HttpTesting::Completion;
using HttpTesting::HttpTest;
using Clock = std::chrono::steady_clock;

namespace {

class HttpAsyncClient : public HttpTest {};

// Takes tasks over at the configured hook and reports each hook call.
class RecordingInterceptor : public HttpClient::IHttpInterceptor {
public:
    RecordingInterceptor(bool takeRequest, bool takeResponse)
        : takeRequest(takeRequest)
        , takeResponse(takeResponse)
    {
    }

    bool onRequest(HttpRequest request) override
    {
        requestUrl = request.url;
        if (takeRequest)
            hooksDone.set_value();
        return takeRequest;
    }

    bool onResponse(HttpResponse response) override
    {
        responseStatus = response.result.httpStatus;
        responseText = response.responseText;
        if (takeResponse)
            hooksDone.set_value();
        return takeResponse;
    }

    const bool takeRequest;
    const bool takeResponse;
    std::string requestUrl;
    int responseStatus = -1;
    std::string responseText;
    std::promise<void> hooksDone;
};

} // namespace

TEST_F(HttpAsyncClient, GetDeliversTheReplyWithTheRequestFieldsAndNeverSendsItsText)
{
    LoopbackServer server;
    server.route("GET", "/page", Route::reply(200, "{\"errorCode\":0}"));
    AsyncHttpClient client(2);

    Completion completion;
    const std::string url = server.baseUrl() + "/page?id=7";
    client.getWithHeaders(url, "text-that-stays-home", {{"X-Own", "1"}}, completion.callback());
    HttpResponse response;
    ASSERT_TRUE(completion.wait(response));
    EXPECT_TRUE(response.isOk());
    EXPECT_EQ(response.responseText, "{\"errorCode\":0}");
    EXPECT_EQ(response.url, url);
    EXPECT_EQ(response.body, "text-that-stays-home");
    EXPECT_FALSE(response.isPost);
    EXPECT_EQ(response.headers.at("X-Own"), "1");
    EXPECT_TRUE(response.onComplete);

    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest sent = server.requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.query, "id=7");
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.header("Content-Length"), "");
    for (const auto& [name, value] : sent.headers)
        EXPECT_EQ(value.find("text-that-stays-home"), std::string::npos) << name;
}

TEST_F(HttpAsyncClient, PostAndTheProcessWideClientDeliverTheReply)
{
    LoopbackServer server;
    server.route("POST", "/save", Route::reply(200, "saved"));

    Completion completion;
    AsyncHttpClient::instance().post(server.baseUrl() + "/save", "k=v", {}, completion.callback());
    HttpResponse response;
    ASSERT_TRUE(completion.wait(response));
    EXPECT_TRUE(response.isPost);
    EXPECT_EQ(response.responseText, "saved");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "k=v");
    EXPECT_EQ(&AsyncHttpClient::instance(), &AsyncHttpClient::instance());
}

// On one worker, so that both requests run on the same thread and its kept handle: a request
// whose server trickles ends at its limits, and the next one, carrying none, waits for a server
// slower than those limits and gets the whole answer.
TEST_F(HttpAsyncClient, LimitsBoundTheirOwnRequestAndNotTheWorkersNextOne)
{
    // Made first, so that it is stopped last: the servers end whatever transfer it still runs.
    AsyncHttpClient client(1);
    RawHttpServer trickle({"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30});
    ASSERT_TRUE(trickle.isRunning());
    LoopbackServer slow;
    Route late = Route::reply(200, "late but whole");
    late.delayMs = 2500;
    slow.route("GET", "/late", late);
    slow.route("POST", "/late", late);
    HttpClient::TransferTimeouts oneSecond;
    oneSecond.totalSeconds = 1;

    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        const auto send = [&](const std::string& url, Completion& completion, HttpClient::TransferTimeouts limits) {
            if (post)
                client.post(url, "body", {}, completion.callback(), limits);
            else
                client.get(url, "", completion.callback(), limits);
        };
        const Clock::time_point start = Clock::now();
        Completion limited;
        send("http://" + trickle.connectTo() + "/token", limited, oneSecond);
        Completion unlimited;
        send(slow.baseUrl() + "/late", unlimited, {});

        HttpResponse response;
        ASSERT_TRUE(limited.wait(response));
        EXPECT_EQ(response.result.curlCode, CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(response.result.curlMessage,
                  std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (limits: 1 s in all)");
        // Where the trickle, unbounded, would go on for years.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        ASSERT_TRUE(unlimited.wait(response));
        EXPECT_EQ(response.result.curlCode, CURLE_OK) << response.result.curlMessage;
        EXPECT_EQ(response.responseText, "late but whole");
    }
}

// Both workers are busy with requests of their own when a request with limits is queued. The
// total counts from the call: spent in the queue, the request ends then, unsent, while the
// workers are still busy; taken with some of it left, the transfer gets only what is left.
TEST_F(HttpAsyncClient, LimitsCountFromTheCallWithTheTimeInTheQueue)
{
    struct Row {
        const char* name;
        int holdMs;        // how long the two requests ahead hold the workers; 0: until the end
        long totalSeconds; // the queued request's limit
        bool sent;         // the queued request reaches the server
        std::string message;
        std::chrono::milliseconds endsBefore; // from the call
    };
    const std::string timedOut = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    const std::vector<Row> rows = {
        {"spent in the queue", 0, 1, false, timedOut + " while the request waited in the queue (limits: 1 s in all)",
         std::chrono::milliseconds(2500)},
        {"what is left of it", 2000, 3, true, timedOut + " (limits: 3 s in all)", std::chrono::milliseconds(4000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AsyncHttpClient client(2);
        LoopbackServer server;
        Route hold = Route::reply(200, "held");
        if (row.holdMs > 0) {
            hold.delayMs = row.holdMs;
        } else {
            server.closeGate("held");
            hold.gate = "held";
        }
        server.route("GET", "/hold", hold);
        // Answered in 2.5 s: within the limit counted from a worker's taking it.
        Route answer = Route::reply(200, "late");
        answer.delayMs = 2500;
        server.route("POST", "/limited", answer);

        Completion first, second;
        client.get(server.baseUrl() + "/hold", "", first.callback());
        client.get(server.baseUrl() + "/hold", "", second.callback());
        ASSERT_TRUE(server.waitForRequests(2, 10000));
        HttpClient::TransferTimeouts limits;
        limits.totalSeconds = row.totalSeconds;
        const Clock::time_point call = Clock::now();
        Completion limited;
        client.post(server.baseUrl() + "/limited", "{}", {}, limited.callback(), limits);

        HttpResponse response;
        ASSERT_TRUE(limited.wait(response, std::chrono::seconds(10)));
        const auto took = Clock::now() - call;
        EXPECT_EQ(response.result.curlCode, CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(response.result.curlMessage, row.message);
        EXPECT_EQ(response.result.httpStatus, 0);
        EXPECT_GE(took, std::chrono::seconds(row.totalSeconds));
        EXPECT_LT(took, row.endsBefore);
        EXPECT_EQ(server.requests().size(), row.sent ? 3u : 2u);
        EXPECT_EQ(response.limits.totalSeconds, row.totalSeconds) << "a repeat keeps the caller's limits";
        server.openGate("held");
        // Taken, so that no answer is left holding its own completion function.
        HttpResponse held;
        EXPECT_TRUE(first.wait(held, std::chrono::seconds(10)));
        EXPECT_TRUE(second.wait(held, std::chrono::seconds(10)));
    }
}

// Limits at the edges of their type and of the clock: one past the clock's range is none, so the
// request is sent and answered; a connect limit beyond the total is cut to it.
TEST_F(HttpAsyncClient, LimitsAtTheEdgesOfTheirRangeLetTheRequestBeSentAndAnswered)
{
    struct Row {
        const char* name;
        long connectSeconds;
        long totalSeconds;
    };
    constexpr long Most = std::numeric_limits<long>::max();
    constexpr long Least = std::numeric_limits<long>::min();
    const Row rows[] = {
        {"10^10 s in all", 0, 10000000000L},
        {"the most seconds in all", 0, Most},
        {"the most seconds to connect", Most, 0},
        {"the most of both", Most, Most},
        {"10^10 s to connect, 30 s in all", 10000000000L, 30},
        {"the most to connect, 30 s in all", Most, 30},
        {"none", 0, 0},
        {"negative", -1, -1},
        {"the least of both", Least, Least},
    };
    LoopbackServer server;
    server.route("GET", "/page", Route::reply(200, "got"));
    server.route("POST", "/page", Route::reply(200, "posted"));
    AsyncHttpClient client(2);
    size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpClient::TransferTimeouts limits;
        limits.connectSeconds = row.connectSeconds;
        limits.totalSeconds = row.totalSeconds;
        Completion got, posted;
        client.get(server.baseUrl() + "/page", "", got.callback(), limits);
        client.post(server.baseUrl() + "/page", "{}", {}, posted.callback(), limits);
        HttpResponse response;
        ASSERT_TRUE(got.wait(response, std::chrono::seconds(10)));
        EXPECT_EQ(response.result.curlCode, CURLE_OK) << response.result.curlMessage;
        EXPECT_EQ(response.responseText, "got");
        ASSERT_TRUE(posted.wait(response, std::chrono::seconds(10)));
        EXPECT_EQ(response.result.curlCode, CURLE_OK) << response.result.curlMessage;
        EXPECT_EQ(response.responseText, "posted");
        sent += 2;
        EXPECT_EQ(server.requests().size(), sent);
    }
}

// The one worker is busy; a request with 10 s in all is queued, then one with 1 s. The timekeeper
// ends the 1 s one when its second is spent, without waiting for the other's ten.
TEST_F(HttpAsyncClient, TheSoonestOfTwoQueuedLimitsEndsFirst)
{
    AsyncHttpClient client(1);
    LoopbackServer server;
    server.closeGate("held");
    Route hold = Route::reply(200, "held");
    hold.gate = "held";
    server.route("GET", "/hold", hold);
    server.route("POST", "/limited", Route::reply(200, "answered"));
    Completion held;
    client.get(server.baseUrl() + "/hold", "", held.callback());
    ASSERT_TRUE(server.waitForRequests(1, 10000));

    HttpClient::TransferTimeouts tenSeconds;
    tenSeconds.totalSeconds = 10;
    HttpClient::TransferTimeouts oneSecond;
    oneSecond.totalSeconds = 1;
    Completion later, sooner;
    const Clock::time_point call = Clock::now();
    client.post(server.baseUrl() + "/limited", "{}", {}, later.callback(), tenSeconds);
    client.post(server.baseUrl() + "/limited", "{}", {}, sooner.callback(), oneSecond);

    HttpResponse response;
    // Well before the other's 10 s, where ending the latest first answered it only then.
    ASSERT_TRUE(sooner.wait(response, std::chrono::seconds(6)));
    EXPECT_LT(Clock::now() - call, std::chrono::seconds(6));
    EXPECT_EQ(response.result.curlCode, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(response.result.curlMessage, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                               " while the request waited in the queue (limits: 1 s in all)");
    server.openGate("held");
    // The worker, free again, sends the other within what is left of its 10 s.
    ASSERT_TRUE(later.wait(response, std::chrono::seconds(10)));
    EXPECT_EQ(response.result.curlCode, CURLE_OK) << response.result.curlMessage;
    EXPECT_EQ(response.responseText, "answered");
    EXPECT_TRUE(held.wait(response, std::chrono::seconds(10)));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpAsyncClient, DefaultHeaderSetWhileTheRequestWaitsIsSent)
{
    LoopbackServer server;
    Route slow;
    slow.delayMs = 1500;
    server.route("GET", "/hold", slow);
    server.route("GET", "/echo", Route{});
    AsyncHttpClient client(1);

    Completion held;
    Completion echoed;
    client.get(server.baseUrl() + "/hold", "", held.callback());
    client.get(server.baseUrl() + "/echo", "", echoed.callback());
    // The only worker is now inside the held transfer; the echo request is still queued.
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    setDefaultHeader("X-Late", "yes");

    HttpResponse response;
    ASSERT_TRUE(held.wait(response));
    ASSERT_TRUE(echoed.wait(response));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].header("X-Late"), "");
    EXPECT_EQ(server.requests()[1].path, "/echo");
    EXPECT_EQ(server.requests()[1].header("X-Late"), "yes");
}

TEST_F(HttpAsyncClient, InterceptorTakingATaskOverSuppressesItsCompletion)
{
    struct Row {
        const char* name;
        bool takeRequest;
        bool takeResponse;
        size_t requestsSent;
    };
    const std::vector<Row> rows = {
        {"on request", true, false, 0},
        {"on response", false, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server;
        server.route("GET", "/guarded", Route::reply(401, "expired"));
        RecordingInterceptor interceptor(row.takeRequest, row.takeResponse);
        std::atomic<bool> completed{false};

        testing::internal::CaptureStdout();
        {
            AsyncHttpClient client(1);
            client.setInterceptor(&interceptor);
            client.get(server.baseUrl() + "/guarded", "", [&](HttpResponse) { completed = true; });
            ASSERT_EQ(interceptor.hooksDone.get_future().wait_for(HttpTesting::CompletionTimeout),
                      std::future_status::ready);
        } // joins the worker, so its lines are written
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(completed);
        EXPECT_NE(output.find("error\ndone!\n"), std::string::npos) << output;
        EXPECT_EQ(interceptor.requestUrl, server.baseUrl() + "/guarded");
        EXPECT_EQ(server.requests().size(), row.requestsSent);
        if (row.takeResponse) {
            EXPECT_EQ(interceptor.responseStatus, 401);
            EXPECT_EQ(interceptor.responseText, "expired");
        }
    }
}

TEST_F(HttpAsyncClient, InterceptorThatDeclinesLeavesTheCompletionToRun)
{
    LoopbackServer server;
    server.route("GET", "/open", Route{});
    RecordingInterceptor interceptor(false, false);
    AsyncHttpClient client(1);
    client.setInterceptor(&interceptor);

    testing::internal::CaptureStdout();
    Completion completion;
    client.get(server.baseUrl() + "/open", "", completion.callback());
    HttpResponse response;
    const bool completed = completion.wait(response);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(completed);
    EXPECT_EQ(response.result.httpStatus, 200);
    EXPECT_EQ(interceptor.responseStatus, 200);
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
}

TEST_F(HttpAsyncClient, RequestBeyondTheBusyWorkersStartsWhenOneFinishes)
{
    LoopbackServer server;
    Route slow;
    slow.delayMs = 1000;
    server.route("GET", "/slow", slow);
    AsyncHttpClient client(2);

    std::mutex mutex;
    std::vector<Clock::time_point> finished;
    std::vector<std::unique_ptr<Completion>> completions;
    for (int i = 0; i < 3; ++i) {
        completions.push_back(std::make_unique<Completion>());
        auto callback = completions.back()->callback();
        client.get(server.baseUrl() + "/slow", "", [&, callback](HttpResponse response) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished.push_back(Clock::now());
            }
            callback(std::move(response));
        });
    }
    for (auto& completion : completions) {
        HttpResponse response;
        ASSERT_TRUE(completion->wait(response));
        EXPECT_EQ(response.result.httpStatus, 200);
    }

    std::vector<RecordedRequest> arrivals = server.requests();
    ASSERT_EQ(arrivals.size(), 3u);
    std::sort(arrivals.begin(), arrivals.end(),
              [](const RecordedRequest& a, const RecordedRequest& b) { return a.receivedAt < b.receivedAt; });
    const Clock::time_point firstFinished = *std::min_element(finished.begin(), finished.end());
    EXPECT_LT(arrivals[1].receivedAt, firstFinished) << "the two workers ran at the same time";
    EXPECT_GT(arrivals[2].receivedAt, firstFinished) << "the third request waited for a free worker";
}

TEST_F(HttpAsyncClient, DefaultHeaderAndCookieTables)
{
    AsyncHttpClient& client = AsyncHttpClient::instance();
    setDefaultHeader("X-Table", "");
    setDefaultCookie("table", "");
    client.setHeader("X-Table", "1");
    client.setHeader("X-Table", "2");
    client.setCookie("table", "c");
    EXPECT_EQ(client.getHeader("X-Table"), "2");
    EXPECT_EQ(client.getCookie("table"), "c");
    client.removeHeader("X-Table");
    client.removeCookie("table");
    EXPECT_EQ(client.getHeader("X-Table"), "");
    EXPECT_EQ(client.getCookie("table"), "");
    EXPECT_EQ(client.getHeader("X-Never-Set"), "");
}

// Takes over the first response it sees after queueing a request from the hook, as a token
// refresh repeats the request it refreshed for.
class RequeuingInterceptor : public HttpClient::IHttpInterceptor {
public:
    explicit RequeuingInterceptor(std::function<void()> queue)
        : queue(std::move(queue))
    {
    }

    bool onRequest(HttpRequest) override { return false; }

    bool onResponse(HttpResponse) override
    {
        if (queued.exchange(true))
            return false;
        queue();
        return true;
    }

private:
    std::function<void()> queue;
    std::atomic<bool> queued{false};
};

// Counted through the client's wake-ups rather than by which thread ran the request: a worker that
// is awake anyway (still starting) may take a request no one woke it for. The response hook is
// the interceptor's completion: what it queues is left to its worker just the same.
TEST_F(HttpAsyncClient, RequestQueuedByACompletionOrTheResponseHookIsLeftForThatWorkerAndWakesNoOther)
{
    for (const bool fromHook : {false, true}) {
        SCOPED_TRACE(fromHook ? "the interceptor's response hook" : "a completion function");
        LoopbackServer server;
        server.route("GET", "/first", Route::reply(200, "1"));
        server.route("GET", "/second", Route::reply(200, "2"));
        AsyncHttpClient client(4);

        Completion first, second;
        auto firstCallback = first.callback();
        auto secondCallback = second.callback();
        unsigned long wakeUpsBefore = 0;
        unsigned long wakeUpsAfter = 0;
        const auto queueSecond = [&, secondCallback] {
            wakeUpsBefore = client.wakeUpsSent();
            client.get(server.baseUrl() + "/second", "", secondCallback);
            wakeUpsAfter = client.wakeUpsSent();
        };
        RequeuingInterceptor interceptor(queueSecond);
        if (fromHook)
            client.setInterceptor(&interceptor);
        client.get(server.baseUrl() + "/first", "", [&, firstCallback](HttpResponse response) {
            if (!fromHook)
                queueSecond();
            firstCallback(std::move(response));
        });
        EXPECT_EQ(client.wakeUpsSent(), 1u) << "a request queued from outside wakes a worker";

        HttpResponse response;
        if (!fromHook) {
            ASSERT_TRUE(first.wait(response));
        }
        ASSERT_TRUE(second.wait(response));
        EXPECT_EQ(response.responseText, "2");
        EXPECT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(wakeUpsAfter, wakeUpsBefore);
        EXPECT_EQ(client.wakeUpsSent(), 1u);
        client.setInterceptor(nullptr);
    }
}

TEST_F(HttpAsyncClient, SecondRequestQueuedByACompletionWakesAnotherWorkerWhileItRuns)
{
    LoopbackServer server;
    server.route("GET", "/first", Route::reply(200, "1"));
    server.route("GET", "/next", Route::reply(200, "next"));
    AsyncHttpClient client(2);

    Completion first, kept, woken;
    auto firstCallback = first.callback();
    auto keptCallback = kept.callback();
    auto wokenCallback = woken.callback();
    unsigned long wakeUpsBefore = 0;
    unsigned long wakeUpsAfter = 0;
    bool reachedWhileCompleting = false;
    client.get(server.baseUrl() + "/first", "", [&, firstCallback, keptCallback, wokenCallback](HttpResponse response) {
        wakeUpsBefore = client.wakeUpsSent();
        client.get(server.baseUrl() + "/next", "", keptCallback);
        client.get(server.baseUrl() + "/next", "", wokenCallback);
        wakeUpsAfter = client.wakeUpsSent();
        // The other worker sends one of the two while this completion still holds its own (bounded
        // below the test's own wait for this completion).
        reachedWhileCompleting = server.waitForRequests(2, 10000);
        firstCallback(std::move(response));
    });

    HttpResponse response;
    ASSERT_TRUE(first.wait(response));
    ASSERT_TRUE(kept.wait(response));
    ASSERT_TRUE(woken.wait(response));
    EXPECT_TRUE(reachedWhileCompleting);
    EXPECT_EQ(wakeUpsAfter - wakeUpsBefore, 1u) << "the first is left for this worker, the second wakes another";
    EXPECT_EQ(server.requests().size(), 3u);
}
