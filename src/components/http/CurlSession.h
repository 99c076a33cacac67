#pragma once

#include <string>

#include "http/HttpTypes.h"

// One synchronous HTTP transfer over libcurl: a GET or POST whose body comes back as text (read
// for the server's "errorCode"/"errorInfo"), or a download into a file.
//
// Connections are kept alive: each thread transfers on one easy handle of its own, kept across
// its transfers, so its next transfers to the same origin reuse an open connection, DNS answer and
// TLS session; threads share none of them. A connection the server closed or said it would close
// is opened again. Nothing of one transfer's options reaches the next, its time limits included:
// each sets all the options that differ between transfers, and a download's are reset after it.
//
// Only http and https URLs are fetched. Every transfer carries the default headers (in name
// order; "AT" only to the service origins) then the per-request headers (in name order), and
// the default then per-request cookies (no Cookie line when there are none).
// TLS peer and host-name verification are always on: the system CA store plus the deployment
// settings' [Tls] CaFile when one is set. No time-out applies unless the caller sets one
// (setTimeouts), except that a download fails when it stays below 30 bytes per second for 5
// seconds. A GET or POST ended by the caller's limits fails with CURLE_OPERATION_TIMEDOUT and
// libcurl's text followed by the limits, e.g. "Timeout was reached (limits: 15 s to connect,
// 30 s in all)". Limits that count from before the transfer (TransferTimeouts::countedFrom) get
// only what is left of the total; when nothing is, the transfer is not made and fails the same
// way, its text saying so: "Timeout was reached while the request waited in the queue (limits:
// ...)".
//
// A download writes a temporary file beside the save path ("<save path>.<pid>-<n>.part"), puts
// it on the disk (fsync) and renames it over the save path only when the server answered 200
// completely: a failure never leaves a partial file under the save path and never touches an
// earlier file there. A file that cannot be written (a full disk) fails the download with
// CURLE_WRITE_ERROR and a message naming the save path and the system's reason. Temporary
// files of processes that ended mid-download are removed by the next download to the same
// save path; those of running processes are left alone.
//
// Nothing throws. A session is used by one thread, for one or more transfers in sequence; the
// progress function runs on that thread.
namespace HttpClient {

class CurlSession {
public:
    void setHeaders(StringMap headers);
    void setCookies(StringMap cookies);
    void setProgress(ProgressFunction progress);
    // Read by downloads only; null: never stopped.
    void setStop(StopFlag stop);
    void setTimeouts(TransferTimeouts timeouts);

    HttpResult get(const std::string& url, std::string& responseText);
    HttpResult post(const std::string& url, const std::string& body, std::string& responseText);
    // savePath: native 8-bit path. The progress function gets whole percents, and only while the
    // total size is known.
    HttpResult downloadFile(const std::string& url, const std::string& savePath);

private:
    HttpResult textTransfer(const std::string& url, const std::string* postBody, std::string& responseText);
    friend struct CurlCallbacks;

    ProgressFunction progress;
    StopFlag stop;
    TransferTimeouts timeouts;
    StringMap headers;
    StringMap cookies;
};

} // namespace HttpClient
