// A server's reply as the HTTP client and the service calls see it: the error fields read from a
// text reply, the response stage's copy, the expired-token check, the token-refresh and
// object-storage credential handlers, and the object-storage XML error reply.
//
// Input: parts split at '\0': the reply body, then the Code, Message and RequestId texts of an
// object-storage error reply built around them.
// Properties: the error fields read in one pass equal those jsoncpp's reader finds; every handler
// answers its caller exactly once; what it stores is what the reply
// held; a new token or credential secret reaches standard output (where log lines go too) only
// masked; the XML extractor gives back (trimmed) texts written with the five entities.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "FuzzSupport.h"
#include "Log/log_helper.h"
#include "common/GlobalData.h"
#include "common/JsonObject.h"
#include "common/StyledJson.h"
#include "http/CurlSession.h"
#include "http/ErrorFields.h"
#include "http/HttpTypes.h"
#include "http/Parsers.h"
#include "http/ServerApi.h"
#include "http/TokenRefreshInterceptor.h"
#include "oss/OssErrorReply.h"

namespace {

using HttpClient::HttpResponse;

// Standard output goes to a file of ours, emptied before each input, so that what a handler
// printed can be read back.
class CapturedOutput {
public:
    CapturedOutput()
    {
        const std::string path = fuzzFolder() + "/stdout";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        fuzzRequire(fd_ >= 0, "standard output file opens", path);
        std::fflush(stdout);
        ::dup2(fd_, STDOUT_FILENO);
    }

    void clear()
    {
        std::fflush(stdout);
        fuzzRequire(::ftruncate(STDOUT_FILENO, 0) == 0, "standard output file empties");
        ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    }

    std::string text()
    {
        std::fflush(stdout);
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return out;
    }

private:
    int fd_ = -1;
};

CapturedOutput& capturedOutput()
{
    static CapturedOutput* const output = new CapturedOutput;
    return *output;
}

HttpResponse replyWith(const std::string& body, int status)
{
    HttpResponse response;
    response.responseText = body;
    response.url = "https://service.example/path";
    response.headers = {{"Content-Type", "application/json"}};
    response.result.httpStatus = status;
    response.result.ok = status == 200;
    response.result.contentType = "application/json";
    HttpClient::readErrorFields(body, response.result);
    return response;
}

// The reply's "result" object when "errorCode" is the integer 0, read with the entry the
// handlers use.
bool successfulResult(const std::string& body, Json::Value& result)
{
    JsonObject parsed = JsonObject::fromString(body);
    const Json::Value& root = parsed.value();
    if (!root.isObject() || !root["errorCode"].isInt() || root["errorCode"].asInt() != 0
        || !root["result"].isObject())
        return false;
    result = root["result"];
    return true;
}

std::string textMember(const Json::Value& object, const char* name)
{
    return object[name].isString() ? object[name].asString() : std::string();
}

void checkErrorFields(const std::string& body)
{
    HttpClient::HttpResult result;
    result.errorCode = 12345;
    result.errorInfo = "before";
    HttpClient::readErrorFields(body, result);
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && body[first] == '{') {
        HttpClient::HttpResult byReader;
        byReader.errorCode = 12345;
        byReader.errorInfo = "before";
        HttpClient::readErrorFieldsWithReader(body, byReader);
        fuzzRequire(result.errorCode == byReader.errorCode && result.errorInfo == byReader.errorInfo,
                    "the error fields are the reader's", body);
    } else {
        fuzzRequire(result.errorCode == 12345 && result.errorInfo == "before",
                    "a reply that is no object leaves the error fields", body);
    }
    HttpResponse response = replyWith(body, 200);
    fuzzRequire(response.isOk() == (response.result.errorCode == 0), "isOk follows the error code", body);

    const HttpResponse original = response;
    std::unique_ptr<HttpResponse> copy =
        HttpClient::ResponseParser::instance().parse(std::make_unique<HttpResponse>(std::move(response)));
    fuzzRequire(copy && copy->responseText == original.responseText && copy->headers == original.headers
                    && copy->url == original.url && copy->result.errorCode == original.result.errorCode
                    && copy->result.errorInfo == original.result.errorInfo,
                "the response stage hands back the same reply", body);
    // Both read the reply's "errorCode" with the same reader; only an object's text is read for
    // the result, while the check also takes comments before the object.
    const bool expired = ostrel_lumio::TokenRefreshInterceptor::isExpiredTokenReply(body);
    if (first != std::string::npos && body[first] == '{') {
        fuzzRequire(expired == (original.result.errorCode == -3 || original.result.errorCode == -5),
                    "the expired-token check and the result agree on the error code", body);
    }
}

// A secret of the reply's "result" object must reach standard output (where the log lines go
// too) only masked. Checked when nothing but its own member could bring the text there.
void requirePrintedOnlyMasked(const std::string& body, const char* member, const std::string& secret)
{
    if (secret.size() < 8)
        return;
    Json::Value rest = JsonObject::fromString(body).value();
    rest["result"][member] = "";
    if (styledJson(rest).find(secret) != std::string::npos)
        return;
    std::string printed = capturedOutput().text();
    const std::string masked = maskSecret(secret);
    for (size_t at = printed.find(masked); at != std::string::npos; at = printed.find(masked, at))
        printed.erase(at, masked.size());
    fuzzRequire(printed.find(secret) == std::string::npos, "a secret is printed only masked", body);
}

void checkRefresh(const std::string& body, int status)
{
    GlobalData::instance().setToken("token-before");
    int retries = 0;
    int failures = 0;
    capturedOutput().clear();
    ServerApi::onRefreshTokenResponse(replyWith(body, status), [&retries] { ++retries; }, [&failures] { ++failures; });
    fuzzRequire(retries + failures == 1, "the refresh answers once", body);

    Json::Value result;
    const bool refreshed = successfulResult(body, result) && result["token"].isString();
    fuzzRequire(refreshed == (retries == 1), "the refresh succeeds exactly for a reply with a token", body);
    if (!refreshed) {
        fuzzRequire(GlobalData::instance().getToken() == "token-before", "a failed refresh keeps the token", body);
        return;
    }
    const std::string token = result["token"].asString();
    fuzzRequire(GlobalData::instance().getToken() == token, "the refreshed token is stored", body);
    requirePrintedOnlyMasked(body, "token", token);
}

void checkOssToken(const std::string& body, int status)
{
    GlobalData::instance().setOssConfig(OssConfig());
    capturedOutput().clear();
    int answers = 0;
    bool success = false;
    const HttpResponse response = replyWith(body, status);
    ServerApi::onOssTokenResponse(response, [&answers, &success](bool ok, std::string) {
        ++answers;
        success = ok;
    });
    fuzzRequire(answers == 1, "the credential request answers once", body);

    Json::Value result;
    const bool expected = response.isOk() && successfulResult(body, result) && result["securityToken"].isString();
    fuzzRequire(success == expected, "credentials are taken exactly from a reply that holds them", body);
    if (!success)
        return;
    const OssConfig config = GlobalData::instance().getOssConfig();
    fuzzRequire(config.securityToken == textMember(result, "securityToken")
                    && config.accessKeySecret == textMember(result, "accessKeySecret")
                    && config.accessKeyId == textMember(result, "accessKeyId")
                    && config.expiration == textMember(result, "expiration")
                    && config.bucket == textMember(result, "bucket") && config.path == textMember(result, "path")
                    && config.endPoint == textMember(result, "endPoint"),
                "the stored credentials are the reply's", body);
    requirePrintedOnlyMasked(body, "securityToken", config.securityToken);
    requirePrintedOnlyMasked(body, "accessKeySecret", config.accessKeySecret);
}

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string xmlTrimmed(const std::string& text)
{
    const char* const space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void checkOssErrorReply(const std::string& body, const std::string& code, const std::string& message,
                        const std::string& requestId)
{
    (void)components_oss::parseErrorReply(body);
    const std::string built = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + xmlEscaped(code)
        + "</Code>\n  <Message>" + xmlEscaped(message) + "</Message>\n  <RequestId>" + xmlEscaped(requestId)
        + "</RequestId>\n  <HostId>bucket.oss.example</HostId>\n</Error>\n";
    const components_oss::OssErrorReply reply = components_oss::parseErrorReply(built);
    fuzzRequire(reply.code == xmlTrimmed(code) && reply.message == xmlTrimmed(message)
                    && reply.requestId == xmlTrimmed(requestId),
                "an error reply's texts read back", built);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzQuiet();
    FuzzParts parts(data, size);
    const std::string body = parts.next();
    const std::string code = parts.next();
    const std::string message = parts.next();
    const std::string requestId = parts.next();

    checkErrorFields(body);
    for (int status : {200, 500}) {
        checkRefresh(body, status);
        checkOssToken(body, status);
    }
    checkOssErrorReply(body, code, message, requestId);
    return 0;
}
