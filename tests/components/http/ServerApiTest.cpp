/*
 * Tests ServerApi against a LoopbackServer that the deployment settings make the test base. It
 * covers default headers, the choice of base by the release flag, the signed token refresh, the
 * object-storage token request and its routing by SDK name, failure replies, masking in the log,
 * and services that never finish their answer or are busy with downloads. SetUp and configure
 * rewrite the settings file. TearDown clears the headers, global data and interceptor that the
 * tests change, before HttpTest restores the rest. Call and OssAnswer each turn one callback into
 * a promise that the test waits on with a bound.
 */
#include "Log/log_helper.h"
#include "http/ServerApi.h"
#include "support/Digests.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpTestSupport.h"
#include "common/GlobalData.h"
#include "common/TimeUtil.h"
#include "http/AsyncHttpClient.h"
#include "support/Eventually.h"
#include "support/LoopbackServer.h"
#include "support/RawHttpServer.h"

using HttpClient::AsyncHttpClient;
using HttpTesting::HttpTest;

namespace {

// The key written into the test settings. The refresh test recomputes the signature from it.
constexpr const char* SignKey = "Q7a1D0n3E1m7H6g1W7y8N5h8A7r5Q1e9";
// The double slash is what webappUrl produces from a base ending in a slash, as the address test
// shows.
constexpr const char* RefreshPath = "/zoza-webapp//common/refreshToken";
constexpr const char* WebappOssPath = "/zoza-webapp//common/getOSSToken";
constexpr const char* ApiOssPath = "/api-learning-resource/common/findOSSToken";

// A successful credentials reply. Its result fields are compared one by one with the stored
// OssConfig.
const char* const OssReply = R"({"errorCode":0,"result":{"securityToken":"STS-4f1e8a7c9b2d6e3f0a5c8b1d7e4f2a9c",
    "accessKeySecret":"SES-7v2s5c9l3v8s2g0n4h2p4v8l6z7v9d6b","accessKeyId":"LTAI-key-id-0123456789",
    "expiration":"2031-01-01T00:00:00Z","bucket":"class-bucket","path":"uploads/","endPoint":"oss.example.test"}})";

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A parse error yields a null Json::Value, so the field checks fail on their values rather
    // than stopping the test.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

// Wall-clock milliseconds since the epoch, taken around a call to bound the t field of the
// request.
int64_t unixMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A function that should be called once, waited for with a bound.
class Call {
public:
    // The promise is shared, so the returned function may outlive this Call. A second call would
    // make set_value throw.
    std::function<void()> function()
    {
        auto promise = this->promise;
        return [promise] { promise->set_value(); };
    }
    bool wait() { return future.wait_for(HttpTesting::CompletionTimeout) == std::future_status::ready; }

private:
    std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
    std::future<void> future = promise->get_future();
};

// What the object-storage callback reported: whether it succeeded, and its text.
struct OssOutcome {
    bool success = false;
    std::string text;
};

class OssAnswer {
public:
    // Copies the shared promise into the callback, so the answer can arrive after this OssAnswer
    // is gone. A second answer would throw.
    ServerApi::OssTokenCallback callback()
    {
        auto promise = this->promise;
        return [promise](bool success, std::string text) { promise->set_value({success, std::move(text)}); };
    }
    bool wait(OssOutcome& outcome, std::chrono::seconds bound = HttpTesting::CompletionTimeout)
    {
        if (future.wait_for(bound) != std::future_status::ready)
            return false;
        outcome = future.get();
        return true;
    }

private:
    std::shared_ptr<std::promise<OssOutcome>> promise = std::make_shared<std::promise<OssOutcome>>();
    std::future<OssOutcome> future = promise->get_future();
};

// The test bases point at the loopback server; the production ones at hosts that never answer.
class ServerApiTest : public HttpTest {
protected:
    void SetUp() override
    {
        // Without a running server every later check would only time out.
        ASSERT_TRUE(server.isRunning());
        configure(SignKey);
    }

    // The production bases point at the reserved .invalid domain, which cannot resolve, while the
    // test bases reach this server. apiTestBase overrides the API test base, as the closed-port
    // test and the trickle test require.
    void configure(const std::string& key, const std::string& apiTestBase = std::string())
    {
        useDeploymentSettings("[Service]\n"
                              "WebappBase=https://webapp.invalid/zoza-webapp/\n"
                              "WebappTestBase=" + server.baseUrl() + "/zoza-webapp/\n"
                              "ApiBase=https://api.invalid\n"
                              "ApiTestBase=" + (apiTestBase.empty() ? server.baseUrl() : apiTestBase) + "\n"
                              "[Security]\n"
                              "SignKey=" + key + "\n");
    }

    void TearDown() override
    {
        // Removes every header the tests may set on the process-wide client, including the token
        // header AT.
        for (const char* name : {"AT", "browserversion", "devicemac", "appname", "resolution", "systemversion",
                                 "phonemodel"})
            AsyncHttpClient::instance().removeHeader(name);
        GlobalData& data = GlobalData::instance();
        data.setToken("");
        data.setSdkName("");
        data.setRelease(false);
        data.setOssConfig(OssConfig());
        // Drops the token interceptor that the hang test installs, so it cannot act on the
        // requests of later tests.
        AsyncHttpClient::instance().setInterceptor(nullptr);
        HttpTest::TearDown();
    }

    // Runs one refresh against a reply carrying `token` and hands back the request it sent.
    RecordedRequest refreshOnce(const std::string& token)
    {
        // The refresh route is replaced on each call, so one server can hand out any token.
        server.route("GET", RefreshPath,
                     Route::reply(200, R"({"errorCode":0,"result":{"token":")" + token + R"("}})"));
        // Counting the requests first means the one returned is the request this refresh sent,
        // even after earlier refreshes.
        const size_t before = server.requests().size();
        Call retried;
        ServerApi::refreshToken(retried.function(), [] { ADD_FAILURE() << "refresh reported a failure"; });
        EXPECT_TRUE(retried.wait());
        const std::vector<RecordedRequest> sent = server.requests();
        // When nothing was sent, an empty RecordedRequest comes back, and the caller's checks fail
        // on its fields instead of indexing past the end.
        return sent.size() > before ? sent[before] : RecordedRequest();
    }

    LoopbackServer server;
};

} // namespace

TEST_F(ServerApiTest, DefaultHeadersCarryTheFixedTextsTheMacAndTheResolutionToAnyHost)
{
    ServerApi::initDefaultHeaders(QStringLiteral("00:1A:2B:3C:4D:5E"), QSize(1920, 1080));

    // The server is not a service origin, so the headers must go to every host and not only to the
    // services.
    LoopbackServer elsewhere; // not a service origin
    elsewhere.route("GET", "/any", Route::reply(200, "{}"));
    HttpTesting::Completion completion;
    AsyncHttpClient::instance().get(elsewhere.baseUrl() + "/any", "", completion.callback());
    HttpClient::HttpResponse response;
    ASSERT_TRUE(completion.wait(response));
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    const RecordedRequest sent = elsewhere.requests()[0];

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"browserversion", "Windows_3.7.100.34"},
        {"devicemac", "00:1A:2B:3C:4D:5E"},
        {"appname", "ObZEVurovaZadezo"},
        {"resolution", "1920 * 1080"},
        {"systemversion", "Microsoft + Windows + 10.0.19042"},
        {"phonemodel", "ASUSPRO P5440UA"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(AsyncHttpClient::instance().getHeader(name), value) << name;
        // headerValues must hold exactly one value, so a header sent twice fails.
        EXPECT_EQ(sent.headerValues(name), std::vector<std::string>{value}) << name;
    }

    // A second call must overwrite devicemac and resolution with the new values.
    ServerApi::initDefaultHeaders(QStringLiteral("66:77:88:99:AA:BB"), QSize(2560, 1440));
    EXPECT_EQ(AsyncHttpClient::instance().getHeader("devicemac"), "66:77:88:99:AA:BB");
    EXPECT_EQ(AsyncHttpClient::instance().getHeader("resolution"), "2560 * 1440");
}

TEST_F(ServerApiTest, AddressesUseTheTestOrProductionBasesByTheReleaseFlag)
{
    struct Case {
        bool release;
        std::string webapp;
        std::string api;
    };
    // A release flag of false selects the test bases, which point at this server. True selects the
    // production ones.
    const std::vector<Case> cases = {
        {false, server.baseUrl() + "/zoza-webapp//common/x?", server.baseUrl() + "/api/y"},
        {true, "https://webapp.invalid/zoza-webapp//common/x?", "https://api.invalid/api/y"},
    };
    for (const Case& c : cases) {
        GlobalData::instance().setRelease(c.release);
        EXPECT_EQ(ServerApi::webappUrl(QStringLiteral("common/x")).toStdString(), c.webapp) << c.release;
        EXPECT_EQ(ServerApi::apiUrl(QStringLiteral("/api/y")).toStdString(), c.api) << c.release;
    }
}

TEST_F(ServerApiTest, RefreshIsASignedGetWithOrderedParametersAndStoresTheNewToken)
{
    const std::string newToken = "NEWTOKEN-a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
    // All output is captured, to prove the refresh logs its progress without exposing the token,
    // the key or the signature.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int64_t before = TimeUtil::now();
    const RecordedRequest sent = refreshOnce(newToken);
    const int64_t after = TimeUtil::now();
    const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, RefreshPath);
    std::smatch parts;
    // The parameters must come in name order with empty values, followed by sign as 32 uppercase
    // hex digits.
    ASSERT_TRUE(std::regex_match(sent.query, parts,
                                 std::regex("(roomId=&rt=&t=([0-9]+)000&userId=&zozaAppId=)&sign=([0-9A-F]{32})")))
        << sent.query;
    // The t parameter is whole seconds followed by 000, and those seconds must fall between the
    // two TimeUtil::now readings.
    const int64_t seconds = std::stoll(parts[2].str());
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The signature is the MD5 of everything before &sign=, followed by &key= and the key.
    EXPECT_EQ(parts[3].str(), referenceMd5UpperHex(parts[1].str() + "&key=" + SignKey));

    // A successful refresh stores the token in GlobalData and also sets it as the AT header.
    EXPECT_EQ(GlobalData::instance().getToken(), newToken);
    EXPECT_EQ(AsyncHttpClient::instance().getHeader("AT"), newToken);

    EXPECT_NE(output.find("callback\n"), std::string::npos);
    EXPECT_NE(output.find("content "), std::string::npos);
    for (const std::string& secret : {newToken, std::string(SignKey), parts[3].str()})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    // Only the masked form of the token may appear in the log.
    EXPECT_NE(output.find(maskSecret(newToken)), std::string::npos);
}

TEST_F(ServerApiTest, MissingSigningKeyStillSendsTheRequestAndWarnsOnce)
{
    // The first refresh, made with the key set, runs before capture starts, so only the refreshes
    // without a key are counted.
    refreshOnce("TOKEN-with-key-0000000000000000");
    configure("");

    testing::internal::CaptureStdout();
    const RecordedRequest first = refreshOnce("TOKEN-without-key-1111111111111");
    const RecordedRequest second = refreshOnce("TOKEN-without-key-2222222222222");
    const std::string output = testing::internal::GetCapturedStdout();

    for (const RecordedRequest& sent : {first, second}) {
        const size_t sign = sent.query.find("&sign=");
        ASSERT_NE(sign, std::string::npos) << sent.query;
        // Without a key the request is still signed, over the query followed by an empty &key=.
        EXPECT_EQ(sent.query.substr(sign + 6), referenceMd5UpperHex(sent.query.substr(0, sign) + "&key="));
    }
    const std::string warning = "signing key ([Security] SignKey) is not configured";
    const size_t at = output.find(warning);
    EXPECT_NE(at, std::string::npos);
    // A second search after the first hit must find nothing: two refreshes give a single warning.
    EXPECT_EQ(output.find(warning, at + 1), std::string::npos);
}

TEST_F(ServerApiTest, RefreshWithoutANewTokenKeepsTheOldOneAndReportsFailure)
{
    GlobalData::instance().setToken("OLD-token-4444444444444444");
    AsyncHttpClient::instance().setHeader("AT", "OLD-token-4444444444444444");
    // Four failing replies: a nonzero errorCode, a token that is not text, a result that is not an
    // object, and a body that is not JSON. Each must call the failure function and leave the
    // stored token and the AT header as they were.
    for (const std::string& reply : {std::string(R"({"errorCode":1,"result":{"token":"X-new-token-000000"}})"),
                                     std::string(R"({"errorCode":0,"result":{"token":7}})"),
                                     std::string(R"({"errorCode":0,"result":"X-new-token-000000"})"),
                                     std::string("not json")}) {
        server.route("GET", RefreshPath, Route::reply(200, reply));
        Call failed;
        ServerApi::refreshToken([] { ADD_FAILURE() << "retried after a failed refresh"; }, failed.function());
        EXPECT_TRUE(failed.wait()) << reply;
        EXPECT_EQ(GlobalData::instance().getToken(), "OLD-token-4444444444444444") << reply;
        EXPECT_EQ(AsyncHttpClient::instance().getHeader("AT"), "OLD-token-4444444444444444") << reply;
    }
}

TEST_F(ServerApiTest, RepliesThatAreNotJsonAreLoggedByLengthAndContentTypeOnly)
{
    const std::string token = "TOKEN-9f8e7d6c5b4a39281706f5e4d3c2b1a0";
    struct Case {
        const char* name;
        bool refresh; // else the object-storage token request
        std::string body;
        std::string contentType;
    };
    const std::vector<Case> cases = {
        {"plain text", true, "token=" + token, "text/plain"},
        {"html page", false, "<html><body>securityToken " + token + "</body></html>", "text/html; charset=utf-8"},
        // A lenient reader takes the object and leaves the rest, where no mask looks.
        {"text after a JSON object", true, R"({"errorCode":1})" "\nrefreshToken=" + token, "application/json"},
    };
    // The SDK name davud sends the object-storage request to ApiOssPath, which is the route the
    // non-refresh case sets up.
    GlobalData::instance().setSdkName("davud");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Route reply = Route::reply(200, c.body);
        reply.contentType = c.contentType;
        server.route(c.refresh ? "GET" : "POST", c.refresh ? RefreshPath : ApiOssPath, reply);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (c.refresh) {
            Call failed;
            ServerApi::refreshToken([] { ADD_FAILURE() << "retried after a failed refresh"; }, failed.function());
            EXPECT_TRUE(failed.wait());
        } else {
            OssAnswer answer;
            ServerApi::requestOssToken(answer.callback());
            OssOutcome outcome;
            EXPECT_TRUE(answer.wait(outcome));
            EXPECT_FALSE(outcome.success);
        }
        const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

        EXPECT_EQ(output.find(token), std::string::npos) << output;
        // The log gives the body length in bytes, for example 44 bytes for token= followed by the
        // 38-character token.
        EXPECT_NE(output.find(std::to_string(c.body.size()) + " bytes"), std::string::npos) << output;
        EXPECT_NE(output.find(c.contentType), std::string::npos) << output;
    }
}

TEST_F(ServerApiTest, OssTokenRequestGoesToTheServiceTheSdkNameChooses)
{
    struct Case {
        std::string sdkName;
        std::string path;
        int scene;
    };
    // Only the exact lower-case davud chooses the API path with scene 102. Another casing or an
    // empty name falls back to the webapp path with scene 7.
    const std::vector<Case> cases = {
        {"davud", ApiOssPath, 102},
        {"Davud", WebappOssPath, 7},
        {"", WebappOssPath, 7},
    };
    const std::string token = "ACCESS-8b7a6c5d4e3f2a1b0c9d8e7f6a5b4c3d";
    GlobalData::instance().setToken(token);
    for (const Case& c : cases) {
        server.route("POST", c.path, Route::reply(200, OssReply));
        GlobalData::instance().setSdkName(c.sdkName);
        // The stored config is reset each round, so the checks below see values taken from this
        // round's reply.
        GlobalData::instance().setOssConfig(OssConfig());
        const size_t before = server.requests().size();

        testing::internal::CaptureStdout();
        const int64_t startMs = unixMilliseconds();
        OssAnswer answer;
        ServerApi::requestOssToken(answer.callback());
        OssOutcome outcome;
        ASSERT_TRUE(answer.wait(outcome)) << c.sdkName;
        const int64_t endMs = unixMilliseconds();
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(outcome.success) << c.sdkName;
        EXPECT_EQ(outcome.text, "") << c.sdkName;
        ASSERT_EQ(server.requests().size(), before + 1) << c.sdkName;
        const RecordedRequest sent = server.requests()[before];
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, c.path) << c.sdkName;
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        const Json::Value body = parseJson(sent.body);
        EXPECT_EQ(body["scene"].asInt(), c.scene) << c.sdkName;
        if (c.scene == 102) {
            // The API body must be exactly the styled JSON of the single scene field.
            EXPECT_EQ(sent.body, "{\n   \"scene\" : 102\n}\n");
        } else {
            // Member names come back sorted, so this checks that the webapp body has exactly these
            // three fields.
            EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"scene", "t", "token"}));
            EXPECT_EQ(body["token"].asString(), token);
            ASSERT_TRUE(body["t"].isInt());
            // The low 32 bits of a millisecond stamp taken during the call.
            const uint32_t sentLow = static_cast<uint32_t>(body["t"].asInt());
            // Unsigned subtraction survives wrap of the low 32 bits. For example, a start of
            // 4294967290 and a sent value of 5 give 11, which is compared with the elapsed
            // milliseconds.
            EXPECT_LE(sentLow - static_cast<uint32_t>(startMs), static_cast<uint32_t>(endMs - startMs));
        }

        const OssConfig stored = GlobalData::instance().getOssConfig();
        EXPECT_EQ(stored.securityToken, "STS-4f1e8a7c9b2d6e3f0a5c8b1d7e4f2a9c");
        EXPECT_EQ(stored.accessKeySecret, "SES-7v2s5c9l3v8s2g0n4h2p4v8l6z7v9d6b");
        EXPECT_EQ(stored.accessKeyId, "LTAI-key-id-0123456789");
        EXPECT_EQ(stored.expiration, "2031-01-01T00:00:00Z");
        EXPECT_EQ(stored.bucket, "class-bucket");
        EXPECT_EQ(stored.path, "uploads/");
        EXPECT_EQ(stored.endPoint, "oss.example.test");
        // Neither the access token nor any credential from the reply may appear in the log.
        for (const std::string& secret : {token, stored.securityToken, stored.accessKeySecret, stored.accessKeyId})
            EXPECT_EQ(output.find(secret), std::string::npos) << c.sdkName << ": " << secret;
    }
}

TEST_F(ServerApiTest, OssTokenReplyWithoutCredentialsFailsAndKeepsTheStoredConfig)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string text;
    };
    // Replies that arrived but failed on status or errorCode answer with the libcurl text for
    // success. Bodies that yield no usable credentials answer with empty text.
    const std::string noError = curl_easy_strerror(CURLE_OK);
    const std::vector<Case> cases = {
        {"http error", 500, R"({"errorCode":0})", noError},
        {"service error", 200, R"({"errorCode":7,"result":{"securityToken":"s"}})", noError},
        {"not json", 200, "<html>busy</html>", ""},
        {"no securityToken", 200, R"({"errorCode":0,"result":{"accessKeyId":"a"}})", ""},
        {"securityToken not text", 200, R"({"errorCode":0,"result":{"securityToken":5}})", ""},
        {"result not object", 200, R"({"errorCode":0,"result":"s"})", ""},
        {"errorCode missing", 200, R"({"result":{"securityToken":"s"}})", ""},
        {"errorCode not integer", 200, R"({"errorCode":"0","result":{"securityToken":"s"}})", ""},
    };
    // A known stored config is reset each round and must survive every failed reply.
    OssConfig kept;
    kept.securityToken = "kept";
    for (const Case& c : cases) {
        server.route("POST", WebappOssPath, Route::reply(c.status, c.body));
        GlobalData::instance().setOssConfig(kept);
        OssAnswer answer;
        ServerApi::requestOssToken(answer.callback());
        OssOutcome outcome;
        ASSERT_TRUE(answer.wait(outcome)) << c.name;
        EXPECT_FALSE(outcome.success) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        EXPECT_EQ(GlobalData::instance().getOssConfig().securityToken, "kept") << c.name;
    }
}

TEST_F(ServerApiTest, OssTokenTransferFailureAnswersWithLibcurlsText)
{
    // The server is destroyed at the end of this block, so the port it held no longer accepts
    // connections.
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    configure(SignKey, "http://127.0.0.1:" + std::to_string(closedPort));
    GlobalData::instance().setSdkName("davud");
    OssAnswer answer;
    ServerApi::requestOssToken(answer.callback());
    OssOutcome outcome;
    ASSERT_TRUE(answer.wait(outcome));
    EXPECT_FALSE(outcome.success);
    // The failure text is the libcurl message for a refused connection.
    EXPECT_EQ(outcome.text, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

// Every road of the two token requests against a service that takes them and never finishes its
// answer, at the same time: the object-storage request to a server that trickles a gigabyte, a
// refresh (of a caught request) that is never answered, and an object-storage request caught,
// refreshed and repeated, whose repeat is never answered. Each ends within its bound through its
// usual failure path.
TEST_F(ServerApiTest, TokenRequestsToAServiceThatNeverFinishesItsAnswerEndWithinTheirBound)
{
    // A raw server announces a 1 GiB body, 1u << 30 bytes, and never finishes sending it.
    RawHttpServer trickle({"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30});
    ASSERT_TRUE(trickle.isRunning());
    configure(SignKey, "http://" + trickle.connectTo());
    ServerApi::installTokenInterceptor();
    // The expected failure text is the libcurl timeout message followed by the client's limits of
    // 15 s to connect and 30 s in all.
    const std::string timedOut =
        std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (limits: 15 s to connect, 30 s in all)";
    const std::string expired = R"({"errorCode":-3})";
    // Counts the refresh requests among those the loopback server recorded.
    const auto refreshesSeen = [this] {
        size_t count = 0;
        for (const RecordedRequest& request : server.requests())
            count += request.path == RefreshPath ? 1 : 0;
        return count;
    };

    GlobalData::instance().setSdkName("davud");
    OssAnswer trickled;
    ServerApi::requestOssToken(trickled.callback());
    // Waits up to 10 s for the first body byte, so the first token request is under way before the
    // next steps.
    ASSERT_TRUE(trickle.waitForBodyBytes(1, 10000));

    // This gate is never opened, so the refresh behind it is never answered.
    server.closeGate("first refresh");
    Route heldRefresh = Route::reply(200, R"({"errorCode":0,"result":{"token":"NEW-never-sent"}})");
    heldRefresh.gate = "first refresh";
    server.route("GET", RefreshPath, heldRefresh);
    // The -3 reply to /lesson is what the installed interceptor catches, and it then sends the
    // first refresh.
    server.route("POST", "/lesson", Route::reply(200, expired));
    HttpTesting::Completion caught;
    AsyncHttpClient::instance().post(server.baseUrl() + "/lesson", "{}", {}, caught.callback());
    // The two requests are /lesson and the held refresh.
    ASSERT_TRUE(server.waitForRequests(2, 10000));

    server.closeGate("second refresh");
    Route renewed = Route::reply(200, R"({"errorCode":0,"result":{"token":"NEW-renewed"}})");
    renewed.gate = "second refresh";
    server.route("GET", RefreshPath, renewed);
    server.route("POST", WebappOssPath, Route::reply(200, expired));
    // An empty SDK name sends the request to the webapp path. Its -3 reply starts a second
    // refresh.
    GlobalData::instance().setSdkName("");
    OssAnswer repeated;
    ServerApi::requestOssToken(repeated.callback());
    // Four requests now: the webapp request and the second refresh have joined the first two.
    ASSERT_TRUE(server.waitForRequests(4, 10000));
    EXPECT_EQ(refreshesSeen(), 2u);
    // The repeat that follows the second refresh is routed behind a gate that is never opened.
    server.closeGate("never");
    Route neverAnswered = Route::reply(200, OssReply);
    neverAnswered.gate = "never";
    server.route("POST", WebappOssPath, neverAnswered);
    // Opening this gate lets the renewed token through, so the repeat goes out as the fifth
    // request.
    server.openGate("second refresh");
    ASSERT_TRUE(server.waitForRequests(5, 10000));

    // Each within its 30 s, where the fault left all three waiting for good.
    const auto bound = std::chrono::seconds(50);
    OssOutcome outcome;
    ASSERT_TRUE(trickled.wait(outcome, bound));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, timedOut);
    HttpClient::HttpResponse reply;
    ASSERT_TRUE(caught.wait(reply, bound));
    // The caught request gets back its original -3 reply, because its refresh was never answered.
    EXPECT_EQ(reply.responseText, expired);
    ASSERT_TRUE(repeated.wait(outcome, bound));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, timedOut);
    // The token comes from the second refresh, since the first one never arrived.
    EXPECT_EQ(AsyncHttpClient::instance().getHeader("AT"), "NEW-renewed");
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server.requests())
        paths.push_back(request.path);
    // The five requests must appear in exactly this order, one per step above.
    EXPECT_EQ(paths, (std::vector<std::string>{"/lesson", RefreshPath, WebappOssPath, RefreshPath, WebappOssPath}));
}

// As many downloads as the process-wide client has workers, and four times as many, trickle on
// for days: the object-storage token request and a token refresh still go out and are answered
// at once.
TEST_F(ServerApiTest, TokenRequestsPassDownloadsTricklingOnEveryWorker)
{
    // Taken as the worker count of the process-wide client, with at least one.
    const unsigned workers = std::max(std::thread::hardware_concurrency(), 1u);
    server.route("POST", WebappOssPath, Route::reply(200, OssReply));
    for (const unsigned downloads : {workers, 4 * workers}) {
        SCOPED_TRACE(std::to_string(downloads) + " downloads on " + std::to_string(workers) + " workers");
        QTemporaryDir folder;
        auto ended = std::make_shared<std::atomic<unsigned>>(0);
        {
            LoopbackServer trickle;
            // Each download asks for a 100 MiB body that is sent slowly.
            trickle.route("GET", "/trickle", Route::trickling(size_t(100) << 20));
            for (unsigned i = 0; i < downloads; ++i)
                AsyncHttpClient::instance().download(
                    trickle.baseUrl() + "/trickle", QFile::encodeName(folder.filePath(QString::number(i))).toStdString(),
                    [ended](HttpClient::HttpResponse) { ++*ended; }, [](int) {});
            // At least max(workers, 2) - 1 downloads must reach the server within 10 s. For
            // example, 8 workers need 7 and 1 worker needs 1.
            ASSERT_TRUE(trickle.waitForRequests(std::max(workers, 2u) - 1, 10000));
            // Time for a download on every worker, as the fault had it.
            trickle.waitForRequests(workers, 1000);

            const size_t before = server.requests().size();
            OssAnswer answer;
            ServerApi::requestOssToken(answer.callback());
            OssOutcome outcome;
            // The 10 s bound is shorter than the default wait, so a token request queued behind
            // the downloads fails here.
            ASSERT_TRUE(answer.wait(outcome, std::chrono::seconds(10))) << "the token request waits behind downloads";
            EXPECT_TRUE(outcome.success) << outcome.text;
            EXPECT_EQ(refreshOnce("NEW-past-downloads").path, RefreshPath);
            // Exactly two new requests: the object-storage token request and the refresh.
            EXPECT_EQ(server.requests().size(), before + 2);
            // No download may have ended while the token requests ran.
            EXPECT_EQ(ended->load(), 0u) << "the downloads are slow, not stalled";
        }
        // The trickles are cut: every download ends before the next row, or test, starts.
        EXPECT_TRUE(eventually([&] { return ended->load() == downloads; }, std::chrono::seconds(20)));
    }
}
