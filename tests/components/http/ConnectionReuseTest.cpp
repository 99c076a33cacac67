/*
 * Checks that the client keeps connections open across requests and opens new ones when the server
 * closes them. requestEach sends blocking and asynchronous GETs one after another, then a burst of
 * parallel ones, to one loopback server. The test compares how many connections the server
 * accepted with how many requests it served. The same AsyncHttpClient is used for both servers,
 * and the second server listens elsewhere, so connections pooled for the first cannot serve it.
 */
#include "http/AsyncHttpClient.h"
#include "http/SyncRequests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "support/LoopbackServer.h"

using HttpClient::AsyncHttpClient;
using HttpClient::HttpResponse;
using HttpTesting::Completion;
using HttpTesting::HttpTest;

namespace {

// Worker threads of the asynchronous client. With the calling thread that makes five threads that
// may each hold a connection.
constexpr unsigned Workers = 4;
constexpr int Sequential = 30;
constexpr int Parallel = 60;

class HttpConnectionReuse : public HttpTest {};

// Sequential requests from this thread and the client's workers, then a burst of parallel ones;
// each reply is checked. Returns the number of requests made.
int requestEach(LoopbackServer& server, AsyncHttpClient& client)
{
    // Every request goes to this one route, so a reply can only be wrong through the connection
    // handling, never through routing.
    const std::string url = server.baseUrl() + "/small";
    for (int i = 0; i < Sequential; ++i) {
        std::string text;
        const HttpClient::HttpResult result = HttpClient::getSync(url, {}, {}, text);
        EXPECT_EQ(result.httpStatus, 200) << result.curlMessage;
        EXPECT_EQ(text, "small reply");

        Completion completion;
        client.get(url, "", completion.callback());
        HttpResponse response;
        EXPECT_TRUE(completion.wait(response));
        EXPECT_EQ(response.result.httpStatus, 200) << response.result.curlMessage;
        EXPECT_EQ(response.responseText, "small reply");
    }
    // Each Completion lives on the heap and is owned by the vector, so the callbacks handed to the
    // client stay valid while the vector grows.
    std::vector<std::unique_ptr<Completion>> completions;
    for (int i = 0; i < Parallel; ++i) {
        completions.push_back(std::make_unique<Completion>());
        client.get(url, "", completions.back()->callback());
    }
    for (auto& completion : completions) {
        HttpResponse response;
        EXPECT_TRUE(completion->wait(response));
        EXPECT_EQ(response.result.httpStatus, 200) << response.result.curlMessage;
        EXPECT_EQ(response.responseText, "small reply");
    }
    // 30 blocking plus 30 asynchronous plus 60 parallel requests make 120. The server-side checks
    // compare against this count.
    return 2 * Sequential + Parallel;
}

} // namespace

TEST_F(HttpConnectionReuse, KeptAliveConnectionsServeManyRequestsAndClosedOnesAreOpenedAgain)
{
    AsyncHttpClient client(Workers);

    // Each connection of this server serves 5 requests: one connection per thread and per 5
    // requests at most.
    LoopbackServer keepsAlive;
    keepsAlive.route("GET", "/small", Route::reply(200, "small reply"));
    const int requests = requestEach(keepsAlive, client);
    EXPECT_EQ(keepsAlive.requests().size(), static_cast<size_t>(requests));
    // With 120 requests the bound is 40 accepted connections. A client that opened one connection
    // per request would reach 120.
    EXPECT_LE(keepsAlive.acceptedConnections(), static_cast<size_t>(requests / 3));

    // The check below expects one accepted connection per request from this server. The client
    // must therefore open a fresh connection after each close and still return every reply.
    LoopbackServer closesEach(1);
    closesEach.route("GET", "/small", Route::reply(200, "small reply"));
    EXPECT_EQ(requestEach(closesEach, client), requests);
    EXPECT_EQ(closesEach.acceptedConnections(), static_cast<size_t>(requests));
}
