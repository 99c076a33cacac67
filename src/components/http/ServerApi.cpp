#include "http/ServerApi.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <json/reader.h>
#include <json/value.h>

#include "Log/log_helper.h"
#include "common/DeploymentSettings.h"
#include "common/GlobalData.h"
#include "common/JsonObject.h"
#include "common/MD5.h"
#include "common/StringUtil.h"
#include "common/StyledJson.h"
#include "common/TimeUtil.h"
#include "http/AsyncHttpClient.h"
#include "http/DefaultTables.h"
#include "http/Params.h"
#include "http/TokenRefreshInterceptor.h"

namespace ServerApi {

namespace {

// The web-app service recognises the client by these fixed texts, not by the real system.
constexpr const char* BrowserVersion = "Windows_3.7.100.34";
constexpr const char* AppNameHeaderValue = "ObZEVurovaZadezo";
constexpr const char* SystemVersion = "Microsoft + Windows + 10.0.19042";
constexpr const char* PhoneModel = "ASUSPRO P5440UA";

constexpr const char* DavudSdkName = "davud";
constexpr int DavudOssScene = 102;
constexpr int WebappOssScene = 7;

// Both token answers are a few hundred bytes: a line that can carry the upload waiting for them
// brings one, connection and TLS included, in a few seconds, so 15 s to connect and 30 s in all
// leave a slow line and a busy service room many times over. The bound frees the worker, and
// answers the page, when a service takes the request and then never finishes its answer; it
// counts from the call, so it holds while the request waits for a worker too.
constexpr HttpClient::TransferTimeouts TokenRequestLimits{15, 30};

// Cleared whenever a key is found, so a key that disappears after a reload is reported again.
std::atomic<bool> missingKeyReported{false};

std::string signingKey()
{
    const std::string key = DeploymentSettings::value("Security", "SignKey");
    if (!key.empty())
        missingKeyReported.store(false);
    else if (!missingKeyReported.exchange(true))
        LogWarning("%s", "The request signing key ([Security] SignKey) is not configured; signed requests go out "
                         "with a signature the service will refuse");
    return key;
}

QString serviceBase(const char* productionKey, const char* testKey)
{
    const char* key = GlobalData::instance().isRelease() ? productionKey : testKey;
    return QString::fromStdString(DeploymentSettings::value("Service", key));
}

bool isSecretName(const std::string& name)
{
    static const char* const secretNames[] = {"token",         "rt",              "refreshToken", "accessToken",
                                              "securityToken", "accessKeySecret", "accessKeyId",  "userSig",
                                              "sign",          "signature"};
    for (const char* secret : secretNames) {
        const std::string candidate(secret);
        if (candidate.size() == name.size()
            && std::equal(name.begin(), name.end(), candidate.begin(), [](unsigned char a, unsigned char b) {
                   return std::tolower(a) == std::tolower(b);
               }))
            return true;
    }
    return false;
}

// Masks the text of every secret member, at any depth; true when one was masked.
bool maskSecrets(Json::Value& value)
{
    bool masked = false;
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            Json::Value& member = value[name];
            if (member.isString() && isSecretName(name)) {
                member = maskSecret(member.asString());
                masked = true;
            } else {
                masked = maskSecrets(member) || masked;
            }
        }
    } else if (value.isArray()) {
        for (Json::Value& element : value)
            masked = maskSecrets(element) || masked;
    }
    return masked;
}

// Our own request body as it may be logged: unchanged unless it holds a secret member.
std::string bodyForLog(const std::string& body)
{
    JsonObject parsed = JsonObject::fromString(body);
    if (parsed.isNull())
        return body;
    Json::Value copy = parsed.value();
    return maskSecrets(copy) ? styledJson(copy) : body;
}

// The text as a JSON object or array, read strictly: nothing may follow it.
bool parseStrictJson(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors)
            && (value.isObject() || value.isArray());
    } catch (const std::exception&) {
        return false; // nested deeper than the reader's limit
    }
}

// A server's reply as it may be logged. Masking works only on JSON members, so only a strict
// JSON object or array is shown, and only as written back from its masked value. Anything else
// may hold a secret where no mask can find it: its length and content type stand in for it.
std::string replyForLog(const HttpClient::HttpResponse& response)
{
    Json::Value parsed;
    if (parseStrictJson(response.responseText, parsed)) {
        maskSecrets(parsed);
        return styledJson(parsed);
    }
    const std::string& type = response.result.contentType;
    return "reply of " + std::to_string(response.responseText.size()) + " bytes, content type "
        + (type.empty() ? std::string("(none)") : type) + ", not JSON: not shown";
}

// The parsed reply when it is JSON with the integer "errorCode" 0 and an object "result".
bool successfulResult(const std::string& body, Json::Value& result)
{
    JsonObject parsed = JsonObject::fromString(body);
    const Json::Value& root = parsed.value();
    if (!root.isObject())
        return false;
    const Json::Value& errorCode = root["errorCode"];
    if (!errorCode.isInt() || errorCode.asInt() != 0)
        return false;
    const Json::Value& member = root["result"];
    if (!member.isObject())
        return false;
    result = member;
    return true;
}

std::string textMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    return member.isString() ? member.asString() : std::string();
}

// Milliseconds since 1970 cut to their low 32 bits, as the service has always received them.
int32_t truncatedMillisecondStamp()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu));
}

void call(const std::function<void()>& function)
{
    if (function)
        function();
}

} // namespace

void initDefaultHeaders(const QString& macAddress, const QSize& primaryScreenSize)
{
    HttpClient::AsyncHttpClient& client = HttpClient::AsyncHttpClient::instance();
    const QString resolution = QStringLiteral("%1 * %2").arg(primaryScreenSize.width()).arg(primaryScreenSize.height());
    client.setHeader("browserversion", BrowserVersion);
    client.setHeader("devicemac", macAddress.toUtf8().toStdString());
    client.setHeader("appname", AppNameHeaderValue);
    client.setHeader("resolution", resolution.toStdString());
    client.setHeader("systemversion", SystemVersion);
    client.setHeader("phonemodel", PhoneModel);
}

void installTokenInterceptor()
{
    HttpClient::AsyncHttpClient::instance().setInterceptor(&ostrel_lumio::TokenRefreshInterceptor::instance());
}

QString webappUrl(const QString& path)
{
    return QStringLiteral("%1/%2?").arg(serviceBase("WebappBase", "WebappTestBase"), path);
}

QString apiUrl(const QString& path)
{
    return QStringLiteral("%1%2").arg(serviceBase("ApiBase", "ApiTestBase"), path);
}

std::string signature(const std::string& query, const std::string& key)
{
    const std::string signedText = query + "&key=" + key;
    std::string digest = MD5(signedText).hexdigest();
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return digest;
}

void refreshToken(std::function<void()> retry, std::function<void()> onFailure)
{
    GlobalData& data = GlobalData::instance();
    const LoginInfo login = data.getLoginInfo();
    HttpClient::Params params;
    params.set("zozaAppId", login.zozaAppId);
    params.set("userId", login.userId);
    params.set("roomId", login.roomId);
    params.set("t", std::to_string(TimeUtil::now()) + "000");
    params.set("rt", data.getRefreshToken());
    const std::string query = params.toQueryString();

    const std::string address = webappUrl(QStringLiteral("common/refreshToken")).toStdString();
    const std::string url = address + query + "&sign=" + signature(query, signingKey());
    LogInfo("refreshing the access token at %s", address.c_str());
    HttpClient::AsyncHttpClient::instance().get(
        url, "",
        ostrel_lumio::TokenRefreshInterceptor::uncaught(
            [retry = std::move(retry), onFailure = std::move(onFailure)](HttpClient::HttpResponse response) {
                onRefreshTokenResponse(response, retry, onFailure);
            }),
        TokenRequestLimits);
}

void onRefreshTokenResponse(const HttpClient::HttpResponse& response, const std::function<void()>& retry,
                            const std::function<void()>& onFailure)
{
    const std::string body = replyForLog(response);
    // The server's text, even as our styled JSON, keeps C1 controls and the like: PrintLine escapes it.
    PrintLine("callback");
    PrintLine("content %s", body.c_str());
    LogInfoLines(body);

    Json::Value result;
    if (successfulResult(response.responseText, result) && result["token"].isString()) {
        const std::string token = result["token"].asString();
        GlobalData::instance().setToken(token);
        HttpClient::AsyncHttpClient::instance().setHeader(HttpClient::AccessTokenHeader, token);
        qDebug("new access token %s", maskSecret(token).c_str());
        call(retry);
        return;
    }
    LogWarning("access token refresh failed: transfer %d (%s), HTTP %d", response.result.curlCode,
               response.result.curlMessage.c_str(), response.result.httpStatus);
    call(onFailure);
}

void requestOssToken(OssTokenCallback callback)
{
    GlobalData& data = GlobalData::instance();
    Json::Value request(Json::objectValue);
    std::string url;
    if (data.getSdkName() == DavudSdkName) {
        request["scene"] = DavudOssScene;
        url = apiUrl(QStringLiteral("/api-learning-resource/common/findOSSToken")).toStdString();
    } else {
        request["scene"] = WebappOssScene;
        request["t"] = truncatedMillisecondStamp();
        request["token"] = data.getToken();
        url = webappUrl(QStringLiteral("common/getOSSToken")).toStdString();
    }
    const std::string body = styledJson(request);
    LogInfoLines(bodyForLog(body));
    HttpClient::AsyncHttpClient::instance().post(
        url, body, {{"Content-Type", "application/json"}},
        [callback = std::move(callback)](HttpClient::HttpResponse response) {
            onOssTokenResponse(response, callback);
        },
        TokenRequestLimits);
}

bool fetchOssToken(OssConfig& config, std::string& failureText)
{
    struct Answer {
        bool success = false;
        OssConfig config;
        std::string text;
    };
    // Shared: the callback may outlive a caller that was woken by something else.
    auto answered = std::make_shared<std::promise<Answer>>();
    requestOssToken([answered](bool success, std::string text) {
        // Taken at once: a later request or page may store other credentials before the caller wakes.
        answered->set_value({success, success ? GlobalData::instance().getOssConfig() : OssConfig(), std::move(text)});
    });
    Answer answer = answered->get_future().get();
    config = answer.config;
    failureText = std::move(answer.text);
    return answer.success;
}

void onOssTokenResponse(const HttpClient::HttpResponse& response, const OssTokenCallback& callback)
{
    const auto answer = [&callback](bool success, std::string text) {
        if (callback)
            callback(success, std::move(text));
    };
    if (!response.isOk()) {
        LogWarning("object-storage token request failed: transfer %d (%s), HTTP %d, errorCode %d",
                   response.result.curlCode, response.result.curlMessage.c_str(), response.result.httpStatus,
                   response.result.errorCode);
        answer(false, toGbkStdString(QString::fromUtf8(response.result.curlMessage.c_str())));
        return;
    }
    LogInfoLines(replyForLog(response));
    if (JsonObject::fromString(response.responseText).isNull()) {
        answer(false, std::string());
        return;
    }
    Json::Value result;
    if (!successfulResult(response.responseText, result) || !result["securityToken"].isString()) {
        LogWarning("%s", "object-storage token reply without credentials");
        answer(false, std::string());
        return;
    }
    OssConfig config;
    config.securityToken = textMember(result, "securityToken");
    config.accessKeySecret = textMember(result, "accessKeySecret");
    config.accessKeyId = textMember(result, "accessKeyId");
    config.expiration = textMember(result, "expiration");
    config.bucket = textMember(result, "bucket");
    config.path = textMember(result, "path");
    config.endPoint = textMember(result, "endPoint");
    GlobalData::instance().setOssConfig(std::move(config));
    answer(true, std::string());
}

} // namespace ServerApi
