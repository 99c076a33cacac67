/*
 * Tests the token refresh interceptor on the shared async client against a loopback server. SetUp
 * points the service bases at that server, stores the old token both in GlobalData and as the
 * client's "AT" header, and installs the interceptor. TearDown removes the interceptor, the header
 * and the token. Each request goes through send. Its countingCallback counts every completion
 * call, so a test can check that the caller is answered exactly once. The first test installs
 * ScriptingInterceptor, which forwards to the singleton but can change the server's routes just
 * before a refresh reply is handled.
 */
#include "http/TokenRefreshInterceptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HttpTestSupport.h"
#include "common/GlobalData.h"
#include "http/AsyncHttpClient.h"
#include "http/ServerApi.h"
#include "support/LoopbackServer.h"

using HttpClient::AsyncHttpClient;
using HttpClient::HttpResponse;
using HttpClient::StringMap;
using HttpTesting::Completion;
using HttpTesting::HttpTest;

namespace {

constexpr const char* RefreshPath = "/zoza-webapp//common/refreshToken";
constexpr const char* LessonPath = "/lesson";
// Two tokens that differ, so each recorded "AT" header shows which one a request carried; the
// first test also checks that neither appears in captured output.
constexpr const char* OldToken = "OLD-0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* NewToken = "NEW-a9b8c7d6e5f40312a9b8c7d6e5f40312";
const std::string FreshReply = R"({"errorCode":0,"result":{"lesson":"fresh"}})";

// A successful refresh answer carrying the token in result.token; a reply with an empty result
// counts as a failed refresh in the second test.
std::string refreshReply(const std::string& token)
{
    return R"({"errorCode":0,"result":{"token":")" + token + R"("}})";
}

// Stands between the client and the real interceptor to script the service: `beforeRefreshReply`
// runs when the refresh reply arrives, before the interceptor and its completion see it.
class ScriptingInterceptor : public HttpClient::IHttpInterceptor {
public:
    bool onResponse(HttpResponse response) override
    {
        // Matches the refresh by URL substring; the hook runs before forwarding, so the new route
        // is in place when the interceptor repeats the original request.
        if (response.url.find("common/refreshToken") != std::string::npos && beforeRefreshReply)
            beforeRefreshReply();
        return ostrel_lumio::TokenRefreshInterceptor::instance().onResponse(std::move(response));
    }

    bool onRequest(HttpClient::HttpRequest request) override
    {
        return ostrel_lumio::TokenRefreshInterceptor::instance().onRequest(std::move(request));
    }

    std::function<void()> beforeRefreshReply;
};

class TokenRefreshTest : public HttpTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning());
        // Points both service bases at the loopback server, so the refresh request is recorded
        // alongside the lesson requests.
        useDeploymentSettings("[Service]\n"
                              "WebappTestBase=" + server.baseUrl() + "/zoza-webapp/\n"
                              "ApiTestBase=" + server.baseUrl() + "\n"
                              "[Security]\n"
                              "SiscYhz=Z8h6H4w2I0o7A4q5D0g8L1d5O4i5I5r8\n");
        // The token lives in two places, and the tests check that both change together on success
        // and stay unchanged on failure.
        GlobalData::instance().setToken(OldToken);
        AsyncHttpClient::instance().setHeader("AT", OldToken);
        ServerApi::installTokenInterceptor();
    }

    void TearDown() override
    {
        // Detaches the interceptor first so no later test in the process runs with it.
        AsyncHttpClient::instance().setInterceptor(nullptr);
        AsyncHttpClient::instance().removeHeader("AT");
        GlobalData::instance().setToken("");
        HttpTest::TearDown();
    }

    // Sends the lesson request (GET or POST) with a per-request header and waits for its reply.
    bool send(bool post, HttpResponse& reply)
    {
        Completion completion;
        const std::string url = server.baseUrl() + LessonPath + "?id=42";
        // The query and per-request header let the tests confirm that a repeated request replays
        // them unchanged.
        const StringMap headers = {{"X-Lesson", "7"}};
        if (post)
            AsyncHttpClient::instance().post(url, "{\"page\":3}", headers, countingCallback(completion));
        else
            AsyncHttpClient::instance().getWithHeaders(url, "", headers, countingCallback(completion));
        return completion.wait(reply);
    }

    // Every call increments completions but only the first reaches the Completion, so a second
    // delivery shows up as a count of 2 rather than overwriting reply.
    HttpClient::CompletionFunction countingCallback(Completion& completion)
    {
        auto inner = completion.callback();
        std::atomic<int>* counter = &completions;
        return [inner, counter](HttpResponse response) {
            // fetch_add returns the previous value, so only the call that sees 0 forwards the
            // response.
            if (counter->fetch_add(1) == 0)
                inner(std::move(response));
        };
    }

    // Paths of all requests this fixture's server has recorded, in arrival order.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const RecordedRequest& request : server.requests())
            out.push_back(request.path);
        return out;
    }

    LoopbackServer server;
    // Reset to 0 before each send and incremented by countingCallback.
    std::atomic<int> completions{0};
};

} // namespace

TEST_F(TokenRefreshTest, ExpiredTokenIsRefreshedOnceAndTheRequestRepeatedWithTheNewToken)
{
    // Both -3 and -5 are treated as expiry codes, and each is tried with POST and with GET, which
    // gives four passes.
    for (const int code : {-3, -5}) {
        for (const bool post : {true, false}) {
            SCOPED_TRACE(std::to_string(code) + (post ? " POST" : " GET"));
            LoopbackServer& service = server;
            const std::string method = post ? "POST" : "GET";
            // The lesson route starts by answering with the expiry code; the scripting hook then
            // swaps it for FreshReply.
            service.route(method, LessonPath, Route::reply(200, "{\"errorCode\":" + std::to_string(code) + "}"));
            service.route("GET", RefreshPath, Route::reply(200, refreshReply(NewToken)));
            // The service accepts the lesson request once the token has been renewed.
            ScriptingInterceptor scripting;
            scripting.beforeRefreshReply = [&service, method] {
                service.route(method, LessonPath, Route::reply(200, FreshReply));
            };
            AsyncHttpClient::instance().setInterceptor(&scripting);
            // Re-arms the old token because the previous pass left NewToken in both places.
            GlobalData::instance().setToken(OldToken);
            AsyncHttpClient::instance().setHeader("AT", OldToken);
            const size_t before = server.requests().size();
            completions = 0;

            // Output is captured so the last two checks can confirm that neither token was
            // printed.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            HttpResponse reply;
            const bool answered = send(post, reply);
            const std::string output =
                testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            // Detached before the local ScriptingInterceptor goes out of scope at the end of the
            // pass.
            AsyncHttpClient::instance().setInterceptor(nullptr);
            ASSERT_TRUE(answered);

            EXPECT_EQ(reply.responseText, FreshReply);
            EXPECT_EQ(completions.load(), 1);
            const std::vector<RecordedRequest> sent = server.requests();
            // Exactly three requests are expected: the original, the refresh, and one repeat.
            ASSERT_EQ(sent.size(), before + 3);
            const RecordedRequest& original = sent[before];
            const RecordedRequest& refresh = sent[before + 1];
            const RecordedRequest& repeated = sent[before + 2];
            EXPECT_EQ(refresh.path, RefreshPath);
            for (const RecordedRequest* request : {&original, &repeated}) {
                EXPECT_EQ(request->method, method);
                EXPECT_EQ(request->path, LessonPath);
                EXPECT_EQ(request->query, "id=42");
                EXPECT_EQ(request->body, post ? "{\"page\":3}" : "");
                EXPECT_EQ(request->headerValues("X-Lesson"), std::vector<std::string>{"7"});
            }
            EXPECT_EQ(original.headerValues("AT"), std::vector<std::string>{OldToken});
            EXPECT_EQ(repeated.headerValues("AT"), std::vector<std::string>{NewToken});
            EXPECT_EQ(GlobalData::instance().getToken(), NewToken);
            EXPECT_EQ(AsyncHttpClient::instance().getHeader("AT"), NewToken);
            EXPECT_EQ(output.find(NewToken), std::string::npos);
            EXPECT_EQ(output.find(OldToken), std::string::npos);
        }
    }
}

// Five refresh answers are tried: the two expiry codes, a nonzero error, success without a token,
// and HTTP 500. Each must end with only lesson then refresh, with no repeat. The caller must get
// the original expired reply, its URL and its error code, and the token must stay unchanged.
TEST_F(TokenRefreshTest, FailedOrExpiredRefreshHandsTheCallerTheCaughtReply)
{
    const std::string expired = R"({"errorCode":-3,"errorInfo":"token expired"})";
    server.route("POST", LessonPath, Route::reply(200, expired));
    // An expired answer to the refresh itself is a failed refresh, never another refresh.
    for (const Route& refresh : {Route::reply(200, R"({"errorCode":-3})"), Route::reply(200, R"({"errorCode":-5})"),
                                 Route::reply(200, R"({"errorCode":1,"errorInfo":"bad rt"})"),
                                 Route::reply(200, R"({"errorCode":0,"result":{}})"), Route::reply(500, "down")}) {
        SCOPED_TRACE(refresh.body);
        server.route("GET", RefreshPath, refresh);
        const size_t before = server.requests().size();
        completions = 0;

        HttpResponse reply;
        ASSERT_TRUE(send(true, reply));
        EXPECT_EQ(reply.responseText, expired);
        EXPECT_EQ(reply.url, server.baseUrl() + LessonPath + "?id=42");
        EXPECT_EQ(reply.result.errorCode, -3);
        EXPECT_EQ(completions.load(), 1);
        const std::vector<std::string> sent = paths();
        // Slices from before, because the fixture's server keeps the requests of earlier passes.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
                  (std::vector<std::string>{LessonPath, RefreshPath}));
        EXPECT_EQ(GlobalData::instance().getToken(), OldToken);
        EXPECT_EQ(AsyncHttpClient::instance().getHeader("AT"), OldToken);
    }
}

// After a successful refresh the repeat is answered with -5 again; that reply goes to the caller
// unchanged, with no second refresh.
TEST_F(TokenRefreshTest, RepeatedRequestThatExpiresAgainReachesTheCallerWithoutAnotherRefresh)
{
    const std::string expired = R"({"errorCode":-5})";
    server.route("GET", LessonPath, Route::reply(200, expired));
    server.route("GET", RefreshPath, Route::reply(200, refreshReply(NewToken)));

    HttpResponse reply;
    ASSERT_TRUE(send(false, reply));
    EXPECT_EQ(reply.responseText, expired);
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(paths(), (std::vector<std::string>{LessonPath, RefreshPath, LessonPath}));
    // Index 2 is the repeat, because this test's server starts empty.
    EXPECT_EQ(server.requests()[2].header("AT"), NewToken);
}

// Only an integer -3 or -5 in a top-level object triggers a refresh. A string, a fraction, an
// array, plain text, -4 and 0 each pass through after exactly one request.
TEST_F(TokenRefreshTest, OtherRepliesPassStraightToTheCaller)
{
    for (const std::string& body : {std::string(R"({"errorCode":-4})"), std::string(R"({"errorCode":"-3"})"),
                                    std::string(R"({"errorCode":-3.5})"), std::string(R"([-3])"),
                                    std::string("errorCode -3"), std::string(R"({"errorCode":0})")}) {
        SCOPED_TRACE(body);
        server.route("GET", LessonPath, Route::reply(200, body));
        const size_t before = server.requests().size();
        completions = 0;

        HttpResponse reply;
        ASSERT_TRUE(send(false, reply));
        EXPECT_EQ(reply.responseText, body);
        EXPECT_EQ(completions.load(), 1);
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(TokenRefreshTest, OnlyUnmarkedCompletionsAreCaughtAndRequestsPassUntouched)
{
    using ostrel_lumio::TokenRefreshInterceptor;
    const HttpClient::CompletionFunction plain = [](HttpResponse) {};
    // uncaught marks a completion so the interceptor leaves its reply alone, and marking an
    // already marked completion keeps it marked.
    const HttpClient::CompletionFunction marked = TokenRefreshInterceptor::uncaught(plain);
    EXPECT_FALSE(TokenRefreshInterceptor::isUncaught(plain));
    EXPECT_TRUE(TokenRefreshInterceptor::isUncaught(marked));
    EXPECT_TRUE(TokenRefreshInterceptor::isUncaught(TokenRefreshInterceptor::uncaught(marked)));

    HttpResponse expired;
    expired.responseText = R"({"errorCode":-3})";
    expired.onComplete = marked;
    // A marked completion with an expiry code is not taken, and a default request is not held
    // back; neither sends anything to the server.
    EXPECT_FALSE(TokenRefreshInterceptor::instance().onResponse(expired));
    EXPECT_FALSE(TokenRefreshInterceptor::instance().onRequest(HttpClient::HttpRequest()));
    EXPECT_TRUE(server.requests().empty());
}
