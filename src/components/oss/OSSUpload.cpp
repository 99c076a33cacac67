#include "oss/OSSUpload.h"

#include "Log/log_helper.h"
#include "common/DeploymentSettings.h"
#include "common/OrdinaryFile.h"
#include "common/TimeUtil.h"
#include "oss/OssErrorReply.h"
#include "oss/OssSigning.h"
#include "platform/Sockets.h"

#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace components_oss {

namespace {

enum class Credentials { Server, Page };

constexpr size_t MaxReplyBodyBytes = 64 * 1024;
constexpr long ConnectTimeoutSeconds = 30;
// Real progress is the file reaching the server, as its acknowledgements tell: a server that
// stops reading, or answers with a trickle that never ends, lets the pool's next task run within
// a bound. A receiver acknowledges what its buffer takes and opens its window again only once much
// of the buffer is free: with the system's 128 KiB, measured on loopback at 2 KiB/s, the window
// stays shut until all the buffer held is read, so acknowledgements come in steps of up to about
// 145 KB, 60 to 64 s apart, over https as over http. The window holds such a gap with room.
constexpr int64_t MinimumBytesInWindow = 32 * 1024;
constexpr int ProgressWindowSeconds = 90;
// Once the whole file is acknowledged the server may still hold unread what its buffer took (the
// system's takes up to about 145 KB at once): it gets the time the floor rate reads that in, up to
// a progress window, before the answer bound.
constexpr int AnswerWindowSeconds = 15;
constexpr int64_t FloorBytesPerSecond = 2048;
// How far apart the kept samples of what the server took are at least (it bounds how many are
// kept): the window starts at the last sample a whole window old, so it counts over 90 s and at
// most this, or the gap between libcurl's progress calls (about a second) when that is longer.
constexpr std::chrono::milliseconds SampleSpacing{500};

struct Failure {
    std::string code;
    std::string message;
    std::string requestId;
};

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The extension comes from the file name alone: dots in folder names never count.
std::string extensionOf(const std::string& localPath)
{
    const size_t slash = localPath.rfind('/');
    const std::string fileName = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

struct Folder {
    const char* server;
    const char* page;
    bool carriesUserId;
};

Folder folderOf(const std::string& lowerExtension)
{
    static const std::map<std::string, Folder> folders = {
        {"exe", {"/EXE/", "/EXE/", false}},         {"dmg", {"/EXE/", "/EXE/", false}},
        {"msi", {"/EXE/", "/EXE/", false}},         {"png", {"/Picture/", "/Picture/", true}},
        {"jpg", {"/Picture/", "/Picture/", true}},  {"jpeg", {"/Picture/", "/Picture/", true}},
        {"gif", {"/Picture/", "/Picture/", true}},  {"bmp", {"/Picture/", "/Picture/", true}},
        {"wav", {"/Audio/", "/Audio/", true}},      {"mp3", {"/Audio/", "/Audio/", true}},
    };
    const auto it = folders.find(lowerExtension);
    return it == folders.end() ? Folder{"/Log/Windows/", "/Log/", true} : it->second;
}

// One stamp per upload in this process: the key's only varying part is the second, so a second
// upload within the same second would replace the first object.
std::string uniqueStamp()
{
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    std::string stamp = TimeUtil::dateTimeString();
    for (int attempt = 0; stamp == last && attempt < 400; ++attempt) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto intoSecond = std::chrono::duration_cast<std::chrono::milliseconds>(now) % 1000;
        // Just past a second boundary the coarse clock behind the stamp may not have turned yet:
        // poll briefly instead of sleeping a whole further second.
        const auto wait = intoSecond < std::chrono::milliseconds(50)
                              ? std::chrono::milliseconds(5)
                              : std::chrono::milliseconds(1000) - intoSecond + std::chrono::milliseconds(1);
        std::this_thread::sleep_for(wait);
        stamp = TimeUtil::dateTimeString();
    }
    last = stamp;
    return stamp;
}

std::string objectKey(const OssConfig& config, Credentials credentials, const std::string& userId,
                      const std::string& extension)
{
    const Folder folder = folderOf(lowerAscii(extension));
    std::string key = config.path + (credentials == Credentials::Server ? folder.server : folder.page);
    if (credentials == Credentials::Server && folder.carriesUserId)
        key += userId + "/";
    key += uniqueStamp();
    if (!extension.empty())
        key += "." + extension;
    return key;
}

bool hasControlCharacters(const std::string& text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool isBucketName(const std::string& bucket)
{
    if (bucket.empty())
        return false;
    for (const char c : bucket) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

struct Endpoint {
    std::string scheme;   // "https" or "http"
    std::string hostPort; // as given, port included
};

bool parseEndpoint(const std::string& endPoint, Endpoint& out)
{
    std::string rest = endPoint;
    const std::string lower = lowerAscii(endPoint);
    out.scheme = "https";
    if (lower.compare(0, 8, "https://") == 0) {
        rest = endPoint.substr(8);
    } else if (lower.compare(0, 7, "http://") == 0) {
        out.scheme = "http";
        rest = endPoint.substr(7);
    }
    out.hostPort = rest.substr(0, rest.find_first_of("/?#"));
    if (out.hostPort.empty())
        return false;
    for (const char c : out.hostPort) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == ':';
        if (!allowed)
            return false;
    }
    return true;
}

void ensureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host part of "host:port", "[v6]:port" or a bare host.
std::string hostOf(const std::string& hostPort)
{
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        return close == std::string::npos ? hostPort.substr(1) : hostPort.substr(1, close - 1);
    }
    if (std::count(hostPort.begin(), hostPort.end(), ':') > 1)
        return hostPort;
    return hostPort.substr(0, hostPort.find(':'));
}

bool isLoopbackHost(const std::string& host)
{
    if (lowerAscii(host) == "localhost" || host == "::1")
        return true;
    if (host.compare(0, 4, "127.") != 0 || std::count(host.begin(), host.end(), '.') != 3)
        return false;
    return host.find_first_not_of("0123456789.") == std::string::npos && host.find("..") == std::string::npos &&
           host.back() != '.';
}

using Clock = std::chrono::steady_clock;

struct ProgressSample {
    Clock::time_point at;
    int64_t taken;
};

// Where the transfer stands against the progress bound (OSSUpload.h).
struct ProgressWatch {
    std::optional<Clock::time_point> connected;  // set once the connection is up
    // What the server had taken, from the connection on, SampleSpacing apart at least; the oldest
    // is the last one a whole window old, once the connection is.
    std::deque<ProgressSample> samples;
    int64_t taken = 0;                           // the most the server has been seen to have taken
    int64_t backlog = 0;                         // see noteBacklog
    std::optional<Clock::time_point> backlogAt;  // when it was last worked out
    std::optional<Clock::time_point> answerDue;  // once the server had taken the whole file
};

struct Transfer {
    int descriptor = -1;
    int64_t offset = 0; // next byte handed to libcurl
    int64_t size = 0;   // bytes to send in all
    const OSSUpload::ProgressCallback* progress = nullptr;
    CURL* handle = nullptr;
    int64_t reported = 0;    // what the progress function was told the server took
    std::string abortReason; // why a callback ended the transfer
    ProgressWatch watch;
    // The sockets libcurl opened for this transfer and has not closed: it may try several
    // addresses at once, and keeps only the one that connected.
    std::vector<curl_socket_t> sockets;
    std::string body;
    std::string etag;
    std::string requestId;
};

size_t readBody(char* buffer, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    // pread leaves the descriptor's position alone, so another attempt reads it from the start.
    const int64_t left = transfer->size - transfer->offset;
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
    if (wanted == 0)
        return 0;
    ssize_t read = -1;
    do {
        read = ::pread(transfer->descriptor, buffer, wanted, static_cast<off_t>(transfer->offset));
    } while (read < 0 && errno == EINTR);
    if (read < 0) {
        transfer->abortReason = std::string("cannot read the file: ") + std::strerror(errno);
        return CURL_READFUNC_ABORT;
    }
    // Announced with its size at opening, the request can only be finished by bytes the file no
    // longer holds: the server would wait for them.
    if (read == 0) {
        transfer->abortReason = "the file ended before its announced size (" + std::to_string(transfer->offset) +
                                " of " + std::to_string(transfer->size) + " bytes)";
        return CURL_READFUNC_ABORT;
    }
    transfer->offset += read;
    return static_cast<size_t>(read);
}

size_t keepReply(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t bytes = size * count;
    if (transfer->body.size() < MaxReplyBodyBytes)
        transfer->body.append(data, std::min(bytes, MaxReplyBodyBytes - transfer->body.size()));
    return bytes;
}

size_t keepHeader(char* data, size_t size, size_t count, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t bytes = size * count;
    const std::string line(data, bytes);
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return bytes;
    const std::string name = lowerAscii(line.substr(0, colon));
    const size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    const size_t valueEnd = line.find_last_not_of(" \t\r\n");
    const std::string value = valueStart == std::string::npos || valueEnd < valueStart
                                  ? std::string()
                                  : line.substr(valueStart, valueEnd - valueStart + 1);
    if (name == "etag")
        transfer->etag = value;
    else if (name == "x-oss-request-id")
        transfer->requestId = value;
    return bytes;
}

int keepSocket(void* userData, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<Transfer*>(userData)->sockets.push_back(socket);
    return CURL_SOCKOPT_OK;
}

int closeSocket(void* userData, curl_socket_t socket)
{
    std::vector<curl_socket_t>& sockets = static_cast<Transfer*>(userData)->sockets;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
    return ::close(socket);
}

// Bytes of the file the server has taken (acknowledged): of those libcurl wrote to the connection
// (`written`, the body alone, never what waits in its own buffer), all but those the peer has not
// acknowledged yet. The body is the last thing written, so these are its tail; through TLS they
// are its records, never fewer bytes than they carry. 0 while that cannot be told.
int64_t bytesTaken(const Transfer& transfer, curl_off_t written)
{
    if (transfer.sockets.size() != 1)
        return 0;
    const long long unacknowledged = platform::unacknowledgedBytes(static_cast<int>(transfer.sockets.front()));
    return unacknowledged < 0 ? 0 : std::max<int64_t>(0, static_cast<int64_t>(written) - unacknowledged);
}

// What a server reading at the floor rate would still hold unread of what it took: what it took
// beyond that rate, less what that rate reads in the time since. A faster reader holds less.
void noteBacklog(ProgressWatch& watch, int64_t taken, Clock::time_point now)
{
    if (watch.backlogAt) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *watch.backlogAt).count();
        watch.backlog = std::max<int64_t>(0, watch.backlog - FloorBytesPerSecond * elapsed / 1000);
    }
    watch.backlog += taken - watch.taken;
    watch.backlogAt = now;
}

// When the answer is due, the whole file taken now: the answer window after the time the floor
// rate needs for what the server may still hold unread, that time at most a progress window.
Clock::time_point answerDueFrom(const ProgressWatch& watch, Clock::time_point now)
{
    const auto reading = std::chrono::milliseconds(
        std::min<int64_t>(watch.backlog * 1000 / FloorBytesPerSecond, ProgressWindowSeconds * int64_t{1000}));
    return now + reading + std::chrono::seconds(AnswerWindowSeconds);
}

// Why the transfer is to end for lack of progress; "" while it keeps to the bound. `written`:
// bytes of the body libcurl wrote to the connection.
std::string progressProblem(CURL* handle, Transfer& transfer, curl_off_t written)
{
    ProgressWatch& watch = transfer.watch;
    const Clock::time_point now = Clock::now();
    if (!watch.connected) {
        // Until then only the connection's own time-out applies.
        curl_off_t connected = 0;
        if (curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &connected) != CURLE_OK || connected <= 0)
            return std::string();
        watch.connected = now;
    }
    const auto window = std::chrono::seconds(ProgressWindowSeconds);
    const int64_t taken = std::max(watch.taken, bytesTaken(transfer, written));
    noteBacklog(watch, taken, now);
    watch.taken = taken;
    if (watch.taken >= transfer.size) {
        if (!watch.answerDue)
            watch.answerDue = answerDueFrom(watch, now);
        if (now < *watch.answerDue)
            return std::string();
        return "no complete answer within " + std::to_string(AnswerWindowSeconds) +
               " s after the server took the whole file";
    }
    std::deque<ProgressSample>& samples = watch.samples;
    if (samples.empty() || now - samples.back().at >= SampleSpacing)
        samples.push_back({now, watch.taken});
    while (samples.size() >= 2 && samples[1].at <= now - window)
        samples.pop_front();
    // Less than a window since the connection, or enough taken in the last one.
    if (samples.front().at > now - window || watch.taken - samples.front().taken >= MinimumBytesInWindow)
        return std::string();
    return "the server took less than " + std::to_string(MinimumBytesInWindow) + " bytes of the file in " +
           std::to_string(ProgressWindowSeconds) + " s";
}

// Hands the progress function what the server took beyond the last report; false when it threw.
bool reportTaken(Transfer& transfer, int64_t taken)
{
    if (taken <= transfer.reported || transfer.size <= 0 || !transfer.progress || !*transfer.progress)
        return true;
    const int64_t increment = taken - transfer.reported;
    transfer.reported = taken;
    try {
        (*transfer.progress)(static_cast<size_t>(increment), taken, transfer.size, nullptr);
    } catch (...) {
        return false;
    }
    return true;
}

int reportProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto* transfer = static_cast<Transfer*>(userData);
    if (transfer->abortReason.empty())
        transfer->abortReason = progressProblem(transfer->handle, *transfer, uploaded);
    if (!transfer->abortReason.empty())
        return 1;
    // What the server took, never what waits in the buffers: a page sees 100 only once it is there.
    if (!reportTaken(*transfer, std::min(transfer->watch.taken, transfer->size))) {
        // An exception must not unwind through libcurl: end the transfer instead.
        transfer->abortReason = "the progress function failed";
        return 1;
    }
    return 0;
}

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct DescriptorCloser {
    int descriptor;
    ~DescriptorCloser()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

struct Outcome {
    bool ok = false;
    Failure failure;
    std::string etag;
};

Outcome put(const OssConfig& config, const Endpoint& endpoint, const std::string& key,
            const std::string& contentType, int descriptor, int64_t size,
            const OSSUpload::ProgressCallback& progress)
{
    ensureCurlInitialised();
    Outcome outcome;
    const std::string date = httpDate(std::time(nullptr));
    const std::string stringToSign =
        putStringToSign(contentType, date, config.securityToken, config.bucket, key);
    const std::string signatureText = signature(config.accessKeySecret, stringToSign);

    curl_slist* rawHeaders = nullptr;
    rawHeaders = curl_slist_append(rawHeaders, ("Date: " + date).c_str());
    rawHeaders = curl_slist_append(rawHeaders, ("Content-Type: " + contentType).c_str());
    if (!config.securityToken.empty())
        rawHeaders = curl_slist_append(rawHeaders, ("x-oss-security-token: " + config.securityToken).c_str());
    rawHeaders = curl_slist_append(rawHeaders,
                                   ("Authorization: " + authorization(config.accessKeyId, signatureText)).c_str());
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(rawHeaders);

    const std::string url =
        endpoint.scheme + "://" + config.bucket + "." + endpoint.hostPort + "/" + encodeObjectKey(key);

    // Before the handle: libcurl closes the connection's socket through these when cleaned up.
    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<CURL, CurlHandleDeleter> curl(curl_easy_init());
    if (!curl) {
        outcome.failure = {"TransferError", "libcurl could not create a transfer", ""};
        return outcome;
    }
    transfer.descriptor = descriptor;
    transfer.size = size;
    transfer.progress = &progress;
    transfer.handle = curl.get();

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keepReply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, keepSocket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "tarn-oss-upload");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = DeploymentSettings::value("Tls", "CaFile");
    if (!caFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    const std::string connectTo = DeploymentSettings::value("Oss", "ConnectTo");
    std::unique_ptr<curl_slist, HeaderListDeleter> connectToList;
    if (!connectTo.empty()) {
        connectToList.reset(curl_slist_append(nullptr, ("::" + connectTo).c_str()));
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectToList.get());
        // A fixed connection target means a direct connection.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
        if (!transfer.abortReason.empty())
            detail = transfer.abortReason;
        outcome.failure = {"TransferError", "libcurl error " + std::to_string(code) + ": " + detail, ""};
        return outcome;
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
        // The server stored the whole file: whatever its acknowledgements last showed, it has all.
        reportTaken(transfer, size);
        outcome.ok = true;
        outcome.etag = transfer.etag;
        return outcome;
    }
    const OssErrorReply reply = parseErrorReply(transfer.body);
    outcome.failure.code = reply.code.empty() ? std::to_string(status) : reply.code;
    outcome.failure.message = reply.message.empty() ? "HTTP status " + std::to_string(status) : reply.message;
    outcome.failure.requestId = reply.requestId.empty() ? transfer.requestId : reply.requestId;
    return outcome;
}

bool fail(Credentials credentials, const std::string& localPath, const Failure& failure, std::string* result)
{
    // The server's texts stay on their line, as in the log.
    PrintLine("components_oss::OSSUpload::Upload fail,code:%s,message:%s,request_id:%s", failure.code.c_str(),
              failure.message.c_str(), failure.requestId.c_str());
    LogError("OSS upload of %s failed: code %s, message %s, request id %s", localPath.c_str(), failure.code.c_str(),
             failure.message.c_str(), failure.requestId.c_str());
    if (result) {
        *result = std::string(credentials == Credentials::Server ? "上传失败：code" : "upload fail:code") +
                  failure.code + ",message:" + failure.message + ",request_id:" + failure.requestId;
    }
    return false;
}

// Why these credentials cannot be used; "" when they can.
std::string credentialsProblem(const OssConfig& config, Endpoint& endpoint)
{
    if (!parseEndpoint(config.endPoint, endpoint) || !isBucketName(config.bucket))
        return "the endpoint or the bucket name is not usable";
    // These go into request headers: a line break would smuggle in headers of its own.
    if (hasControlCharacters(config.accessKeyId) || hasControlCharacters(config.securityToken))
        return "the access key id or the security token holds control characters";
    return OSSUpload::endpointProblem(config.endPoint);
}

bool send(const OssConfig& config, const Endpoint& endpoint, int descriptor, int64_t size,
          const std::string& localPath, Credentials credentials, const std::string& userId, std::string* result,
          const OSSUpload::ProgressCallback& progress)
{
    const std::string extension = extensionOf(localPath);
    const std::string key = objectKey(config, credentials, userId, extension);
    const std::string contentType = OSSUpload::contentTypeOf(lowerAscii(extension));
    LogInfo("OSS upload of %s (%lld bytes) to bucket %s, key %s, access key %s, security token %s",
            localPath.c_str(), static_cast<long long>(size), config.bucket.c_str(), key.c_str(),
            maskSecret(config.accessKeyId).c_str(), maskSecret(config.securityToken).c_str());

    const Outcome outcome = put(config, endpoint, key, contentType, descriptor, size, progress);
    if (!outcome.ok)
        return fail(credentials, localPath, outcome.failure, result);

    const std::string address = OSSUpload::objectAddress(config.endPoint, config.bucket, key);
    PrintLine("components_oss::OSSUpload::Upload success, ETag:%s", outcome.etag.c_str());
    LogInfo("OSS upload of %s done: %s", localPath.c_str(), address.c_str());
    if (result)
        *result = address;
    return true;
}

bool upload(const OssConfig& config, const std::string& localPath, Credentials credentials,
            const std::string& userId, std::string* result, const OSSUpload::ProgressCallback& progress)
{
    Endpoint endpoint;
    const std::string problem = credentialsProblem(config, endpoint);
    if (!problem.empty())
        return fail(credentials, localPath, {"InvalidArgument", problem, ""}, result);

    int64_t size = 0;
    std::string reason;
    const DescriptorCloser file{openOrdinaryFile(localPath, size, reason)};
    if (file.descriptor < 0)
        return fail(credentials, localPath, {"FileOpenError", "cannot read " + localPath + ": " + reason, ""}, result);
    return send(config, endpoint, file.descriptor, size, localPath, credentials, userId, result, progress);
}

} // namespace

bool OSSUpload::Upload(const OssConfig& config, const std::string& localPath, const std::string& userId,
                       std::string* result, const ProgressCallback& progress)
{
    return upload(config, localPath, Credentials::Server, userId, result, progress);
}

bool OSSUpload::Upload(const OssConfig& config, const std::string& localPath, std::string* result,
                       const ProgressCallback& progress)
{
    return upload(config, localPath, Credentials::Page, std::string(), result, progress);
}

bool OSSUpload::Upload(const OssConfig& config, int descriptor, int64_t size, const std::string& fileName,
                       std::string* result, const ProgressCallback& progress)
{
    Endpoint endpoint;
    const std::string problem = credentialsProblem(config, endpoint);
    if (!problem.empty())
        return fail(Credentials::Page, fileName, {"InvalidArgument", problem, ""}, result);
    return send(config, endpoint, descriptor, size, fileName, Credentials::Page, std::string(), result, progress);
}

std::string OSSUpload::endpointProblem(const std::string& endPoint)
{
    if (lowerAscii(endPoint).compare(0, 7, "http://") != 0)
        return std::string();
    // Plain http only to a stand-in on this machine, and only where the deployment allows it:
    // with ConnectTo, the connection goes there whatever the endpoint's host.
    const std::string connectTo = DeploymentSettings::value("Oss", "ConnectTo");
    std::string target = connectTo;
    if (target.empty()) {
        const std::string rest = endPoint.substr(7);
        target = rest.substr(0, rest.find_first_of("/?#"));
    }
    if (DeploymentSettings::value("Oss", "AllowLoopbackHttp") == "1" && isLoopbackHost(hostOf(target)))
        return std::string();
    return "the endpoint must be https";
}

std::string OSSUpload::contentTypeOf(const std::string& extension)
{
    static const std::map<std::string, std::string> types = {
        {"jpg", "image/jpg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"exe", "application/octet-stream"},
        {"dmg", "application/octet-stream"},
        {"msi", "application/octet-stream"},
        {"wav", "audio/x-wav"},
        {"mp3", "audio/mpeg"},
    };
    const auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string OSSUpload::objectAddress(const std::string& endPoint, const std::string& bucket, const std::string& key)
{
    for (const char* scheme : {"https://", "http://"}) {
        const size_t at = endPoint.find(scheme);
        if (at != std::string::npos) {
            std::string address = endPoint;
            address.replace(at, std::strlen(scheme), scheme + bucket + ".");
            return address + "/" + key;
        }
    }
    return "https://" + bucket + "." + endPoint + "/" + key;
}

} // namespace components_oss
