#pragma once

#include <string>

#include "http/CurlSession.h"
#include "http/HttpTypes.h"

// Synchronous transfers on the caller's thread, each on a fresh CurlSession (see CurlSession.h
// for what every transfer carries and how a download treats its file). Nothing throws; every
// failure ends in the returned result. Any thread.
namespace HttpClient {

HttpResult getSync(const std::string& url, const StringMap& headers, const StringMap& cookies,
                   std::string& responseText, TransferTimeouts timeouts = {});
HttpResult postSync(const std::string& url, const std::string& body, const StringMap& headers,
                    const StringMap& cookies, std::string& responseText, TransferTimeouts timeouts = {});
// savePath: native 8-bit path; progress and stop may be empty.
HttpResult downloadSync(const std::string& url, const std::string& savePath, ProgressFunction progress,
                        TransferTimeouts timeouts = {}, StopFlag stop = {});

} // namespace HttpClient
