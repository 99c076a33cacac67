/*
 * Performs one blocking GET, POST or download on the calling thread: each call builds a local
 * CurlSession, applies its settings through the setters, then returns the result of its single
 * transfer call.
 */
#include "http/SyncRequests.h"

#include <utility>

#include "http/CurlSession.h"

namespace HttpClient {

HttpResult getSync(const std::string& url, const StringMap& headers, const StringMap& cookies,
                   std::string& responseText, TransferTimeouts timeouts)
{
    CurlSession session;
    session.setHeaders(headers);
    session.setCookies(cookies);
    session.setTimeouts(timeouts);
    return session.get(url, responseText);
}

HttpResult postSync(const std::string& url, const std::string& body, const StringMap& headers,
                    const StringMap& cookies, std::string& responseText, TransferTimeouts timeouts)
{
    CurlSession session;
    session.setHeaders(headers);
    session.setCookies(cookies);
    session.setTimeouts(timeouts);
    return session.post(url, body, responseText);
}

HttpResult downloadSync(const std::string& url, const std::string& savePath, ProgressFunction progress,
                        TransferTimeouts timeouts, StopFlag stop)
{
    // Downloads set no headers or cookies; only they take a progress function and a stop flag,
    // which are moved into the session.
    CurlSession session;
    session.setProgress(std::move(progress));
    session.setStop(std::move(stop));
    session.setTimeouts(timeouts);
    return session.downloadFile(url, savePath);
}

} // namespace HttpClient
