#pragma once

#include "http/HttpTypes.h"
#include "http/IHttpInterceptor.h"

// Catches replies that say the access token has expired (JSON "errorCode" -3 or -5), refreshes
// the token (ServerApi::refreshToken) and sends the caught request once more, unchanged (its time
// limits included), with the caller's completion function; the new token travels in the default
// header "AT".
//
// Guarantees: the caller's completion function is called exactly once: with the reply to the
// repeated request, or with the caught reply when the refresh fails. The refresh request and a
// repeated request are never caught, so one request is refreshed at most once and a refresh
// never starts another. The mark is the type of the completion function, nothing on the wire.
// Does not: merge refreshes of requests that expire together (each refreshes on its own).
//
// Stateless; safe on several HTTP workers at once.
namespace ostrel_lumio {

class TokenRefreshInterceptor : public HttpClient::IHttpInterceptor {
public:
    bool onResponse(HttpClient::HttpResponse response) override;
    bool onRequest(HttpClient::HttpRequest request) override;

    // The process-wide instance that start-up installs.
    static TokenRefreshInterceptor& instance();

    // Wraps a completion function so that its request's replies are never caught.
    static HttpClient::CompletionFunction uncaught(HttpClient::CompletionFunction onComplete);
    static bool isUncaught(const HttpClient::CompletionFunction& onComplete);

    // True for a reply whose JSON "errorCode" is the integer -3 or -5.
    static bool isExpiredTokenReply(const std::string& responseText);
};

} // namespace ostrel_lumio
