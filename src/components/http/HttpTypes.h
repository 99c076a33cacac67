#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The records one HTTP request travels in: the request as queued, the outcome of its transfer
// and the response handed to the caller's completion function.
//
// Plain values: no locking, no I/O. A record belongs to one thread at a time; the client copies
// it whenever it hands one to other code (completion functions, interceptors).
namespace HttpClient {

// Header and cookie tables: name to value, iterated in ascending byte order of the names.
using StringMap = std::map<std::string, std::string>;

struct HttpResponse;

using CompletionFunction = std::function<void(HttpResponse)>;
using ProgressFunction = std::function<void(int)>;
// Once set, a download in progress ends with CURLE_ABORTED_BY_CALLBACK within about a second;
// shared, because the caller may be gone before the transfer notices.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// Bounds on one transfer, in seconds; 0 or less means no limit, and so does a limit that would
// end past the steady clock's range (about 292 years from its start). The total counts from
// countedFrom when it is set, otherwise from the transfer's start: the client sets it to the
// moment a request is queued, so that waiting for a worker counts too, and a request whose total
// is spent before it is sent is never sent. The connect limit bounds connecting alone, from the
// transfer's start, and never reaches past the end of the total.
struct TransferTimeouts {
    long connectSeconds = 0;
    long totalSeconds = 0;
    std::chrono::steady_clock::time_point countedFrom{};

    // When the total runs out; false when there is none or it counts from the transfer's start.
    bool totalEndsAt(std::chrono::steady_clock::time_point& end) const
    {
        if (countedFrom == std::chrono::steady_clock::time_point())
            return false;
        return endsAt(countedFrom, totalSeconds, end);
    }

    // `seconds` after `from`; false when that is no limit (not positive, or past the clock's
    // range). Never overflows.
    static bool endsAt(std::chrono::steady_clock::time_point from, long seconds,
                       std::chrono::steady_clock::time_point& end)
    {
        using std::chrono::steady_clock;
        if (seconds <= 0 || from.time_since_epoch().count() < 0)
            return false;
        const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - from);
        if (seconds > room.count())
            return false;
        end = from + std::chrono::seconds(seconds);
        return true;
    }
};

struct HttpRequest {
    std::string responseText;   // empty until the transfer has run
    StringMap headers;          // per-request headers, sent after the default ones
    StringMap cookies;          // per-request cookies (no queueing operation fills it)
    std::string url;            // full URL, query included
    bool isPost = false;
    std::string body;           // POST body; for a GET the caller's text, never sent
    CompletionFunction onComplete;
    ProgressFunction onProgress; // downloads only
    StopFlag stop;              // downloads only; may be null
    TransferTimeouts limits;    // GET and POST only; none unless the caller sets them
    bool isDownload = false;
    std::string savePath;       // downloads only; native 8-bit path
};

struct HttpResult {
    int curlCode = 0;           // libcurl result code, 0 for success
    std::string curlMessage;    // libcurl's text for curlCode (or ours for a file failure)
    int httpStatus = 0;         // 0 when no response arrived
    int errorCode = 0;          // the reply's JSON "errorCode" when it is a 32-bit integer
    std::string errorInfo;      // the reply's JSON "errorInfo" when it is a string
    std::string contentType;    // the reply's Content-Type, "" when it had none (text transfers)
    bool ok = false;            // httpStatus == 200
};

struct HttpResponse {
    std::string responseText;   // the body that arrived (empty for downloads)
    StringMap headers;
    StringMap cookies;
    std::string url;
    bool isPost = false;
    std::string body;
    CompletionFunction onComplete;
    ProgressFunction onProgress;
    TransferTimeouts limits;    // the request's, so that a repeat keeps them
    HttpResult result;

    // The transfer worked, the server answered 200 and its JSON reported no error.
    bool isOk() const;
};

// One queued request. The client owns it from queueing until its completion function returns
// or an interceptor takes it over.
struct HttpTask {
    CompletionFunction onComplete;
    std::unique_ptr<HttpRequest> request = std::make_unique<HttpRequest>();
    std::unique_ptr<HttpResponse> response = std::make_unique<HttpResponse>();
};

} // namespace HttpClient
