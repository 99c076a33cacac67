#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <string>

#include "common/GlobalData.h"
#include "http/HttpTypes.h"

// The client side of the maker's web-app and learning-resource API services, over the
// process-wide HTTP client: the identification headers every request carries, the addresses of
// the services, the signed token refresh and the request for temporary object-storage
// credentials.
//
// Guarantees: the service bases and the signing key come from the deployment settings
// ([Service] WebappBase/WebappTestBase/ApiBase/ApiTestBase, [Security] SignKey), the production
// or test pair chosen by GlobalData::isRelease at each call. Tokens, the refresh token, the
// signature and object-storage secrets reach the log and standard output only masked. A reply
// is shown there only when it is a JSON object or array (masked, written back from its parsed
// value); any other reply only by its length and content type.
// A missing signing key does not stop a signed request; the log warns once until a key appears.
// The token refresh and the object-storage token request each end within a bound: connected
// within 15 s and answered completely within 30 s of their start (a repeat after a refresh anew),
// or they fail through their usual failure path with libcurl's time-out text and the limits.
// Does not: retry transfers, bound the time of any other request, or marshal callbacks to the
// caller's thread.
//
// Every function may be called from any thread; replies are handled on HTTP worker threads.
namespace ServerApi {

// (success, text): the text is libcurl's message (GBK) for a failed transfer, else empty.
using OssTokenCallback = std::function<void(bool success, std::string text)>;

// Sets the six identification headers as process-wide defaults, replacing earlier values.
// The caller measures the machine (MAC address text, primary screen size) once, at start-up.
void initDefaultHeaders(const QString& macAddress, const QSize& primaryScreenSize);

// Installs the process-wide TokenRefreshInterceptor on the process-wide client.
void installTokenInterceptor();

// "<web-app base>/<path>?" (the base ends in a slash, so two slashes precede the path).
QString webappUrl(const QString& path);
// "<API base><path>".
QString apiUrl(const QString& path);

// Signed GET of "common/refreshToken". With a new token in the reply: stores it
// (GlobalData::setToken and the default header "AT") and calls retry. Otherwise calls
// onFailure when it holds a function. Exactly one of the two is called, once.
void refreshToken(std::function<void()> retry, std::function<void()> onFailure = {});

// The query of a signed request and its signature: upper-case MD5 of query + "&key=" + key.
std::string signature(const std::string& query, const std::string& key);

// Asks the service for object-storage credentials and on success stores them in
// GlobalData's OssConfig. The callback (when it holds a function) is called once, on a worker.
void requestOssToken(OssTokenCallback callback);

// requestOssToken, waited for on the calling thread: true with the credentials it stored in
// `config` (a copy taken as they were stored), else false with the failure text (GBK). Returns
// within the request's bound. Blocks: never on an HTTP worker, whose pool answers the request.
bool fetchOssToken(OssConfig& config, std::string& failureText);

// The completion handlers of the two requests; they run on an HTTP worker.
void onRefreshTokenResponse(const HttpClient::HttpResponse& response, const std::function<void()>& retry,
                            const std::function<void()>& onFailure);
void onOssTokenResponse(const HttpClient::HttpResponse& response, const OssTokenCallback& callback);

} // namespace ServerApi
