/*
 * Watches replies for an expired access token and, when one is found and its request is not
 * marked, refreshes the token and repeats the request. onResponse moves the reply into a shared
 * pointer held by both outcomes of ServerApi::refreshToken: on success it is resent through
 * AsyncHttpClient with the caller's completion wrapped, and on failure the caught reply goes to
 * that completion. The mark is the UncaughtCompletion wrapper type, found through
 * std::function::target, so no header is added.
 */
#include "http/TokenRefreshInterceptor.h"

#include <memory>
#include <utility>

#include <json/value.h>

#include "Log/log_helper.h"
#include "common/JsonObject.h"
#include "http/AsyncHttpClient.h"
#include "http/ServerApi.h"

namespace ostrel_lumio {

namespace {

// Its type is the mark: a request completed through it is never caught. No wire-visible header.
struct UncaughtCompletion {
    HttpClient::CompletionFunction inner;

    void operator()(HttpClient::HttpResponse response) const
    {
        if (inner)
            inner(std::move(response));
    }
};

void resend(const HttpClient::HttpResponse& caught)
{
    HttpClient::AsyncHttpClient& client = HttpClient::AsyncHttpClient::instance();
    // Wrapping marks the repeat, so a second expiry reply to it reaches the caller instead of
    // starting another refresh.
    HttpClient::CompletionFunction onComplete = TokenRefreshInterceptor::uncaught(caught.onComplete);
    if (caught.isPost)
        client.post(caught.url, caught.body, caught.headers, std::move(onComplete), caught.limits);
    else
        client.getWithHeaders(caught.url, caught.body, caught.headers, std::move(onComplete), caught.limits);
}

} // namespace

TokenRefreshInterceptor& TokenRefreshInterceptor::instance()
{
    // Leaked: HTTP workers may still consult it while the process exits.
    static TokenRefreshInterceptor* const interceptor = new TokenRefreshInterceptor;
    return *interceptor;
}

HttpClient::CompletionFunction TokenRefreshInterceptor::uncaught(HttpClient::CompletionFunction onComplete)
{
    // An already marked function comes back as it is, so wrapping twice never nests.
    if (isUncaught(onComplete))
        return onComplete;
    return UncaughtCompletion{std::move(onComplete)};
}

bool TokenRefreshInterceptor::isUncaught(const HttpClient::CompletionFunction& onComplete)
{
    // target is non-null only when the stored callable's exact type is UncaughtCompletion.
    return onComplete.target<UncaughtCompletion>() != nullptr;
}

bool TokenRefreshInterceptor::isExpiredTokenReply(const std::string& responseText)
{
    JsonObject parsed = JsonObject::fromString(responseText);
    const Json::Value& root = parsed.value();
    if (!root.isObject())
        return false;
    // A reply that is not an object, or whose errorCode is missing or not an integer, is no
    // expiry: {"errorCode":"-3"} gives false.
    const Json::Value& errorCode = root["errorCode"];
    return errorCode.isInt() && (errorCode.asInt() == -3 || errorCode.asInt() == -5);
}

bool TokenRefreshInterceptor::onResponse(HttpClient::HttpResponse response)
{
    if (isUncaught(response.onComplete) || !isExpiredTokenReply(response.responseText))
        return false;
    LogInfo("%s", "access token expired; refreshing it and repeating the request");
    // Shared by the two outcomes, only one of which ever runs.
    auto caught = std::make_shared<const HttpClient::HttpResponse>(std::move(response));
    ServerApi::refreshToken([caught] { resend(*caught); },
                            [caught] {
                                // With an empty completion, a failed refresh simply drops the
                                // reply.
                                if (caught->onComplete)
                                    caught->onComplete(*caught);
                            });
    return true;
}

bool TokenRefreshInterceptor::onRequest(HttpClient::HttpRequest)
{
    return false;
}

} // namespace ostrel_lumio
