#include "http/CurlSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "Log/log_helper.h"
#include "common/DeploymentSettings.h"
#include "common/WriterTemporaries.h"
#include "http/DefaultTables.h"
#include "http/ErrorFields.h"
#include "http/ServiceOrigins.h"

namespace HttpClient {

namespace {

constexpr long LowSpeedBytesPerSecond = 30;
constexpr long LowSpeedSeconds = 5;

// What libcurl is given of a transfer's limits, in milliseconds; 0: none.
struct Bounds {
    long connectMs = 0;
    long totalMs = 0;
};

// The limits as they stand at the transfer's start: the total less what has passed since it began
// to count (the time the request waited in the queue), the connect limit cut to that. A limit past
// the clock's range is none. False when the total is spent already.
bool boundsLeft(const TransferTimeouts& limits, Bounds& bounds)
{
    using namespace std::chrono;
    bounds = Bounds();
    const steady_clock::time_point now = steady_clock::now();
    steady_clock::time_point end;
    const bool counted = limits.countedFrom != steady_clock::time_point();
    if (TransferTimeouts::endsAt(counted ? limits.countedFrom : now, limits.totalSeconds, end)) {
        // Within the clock's range, so within a long's milliseconds.
        const long long left = ceil<milliseconds>(end - now).count();
        if (left <= 0)
            return false;
        bounds.totalMs = static_cast<long>(left);
    }
    if (TransferTimeouts::endsAt(now, limits.connectSeconds, end)) {
        bounds.connectMs = static_cast<long>(ceil<milliseconds>(end - now).count());
        if (bounds.totalMs > 0)
            bounds.connectMs = std::min(bounds.connectMs, bounds.totalMs);
    }
    return true;
}

void ensureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


// Each thread keeps one easy handle, and with it libcurl's caches of open connections, DNS
// answers and TLS sessions, so that keep-alive connections serve the thread's next transfers.
// Nothing is shared between threads: libcurl 7.88's shared connection cache is not safe across
// threads, and a shared DNS and TLS cache costs every transfer a process-wide lock (measured:
// about a tenth of the request rate with eight workers) to save one look-up per worker.
//
// The options every text transfer shares stay set on the handle between transfers; those that
// differ per transfer are all set by each one (see applyTransferOptions), so nothing of one
// transfer reaches the next. A download sets more and is followed by a reset.
struct ThreadHandle {
    CURL* handle = nullptr;
    bool inUse = false;
    bool configured = false; // the shared options below are set
    std::string caFile;      // as configured
    Bounds bounds;           // as set on the handle
    ~ThreadHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

thread_local ThreadHandle threadHandle;

// The thread's handle for one transfer, with the shared options of a text transfer set. A
// transfer started while the thread's handle is in use (a request from a progress function) gets
// a handle of its own.
class EasyHandle {
public:
    explicit EasyHandle(const std::string& caFile)
    {
        if (!threadHandle.inUse) {
            if (!threadHandle.handle)
                threadHandle.handle = curl_easy_init();
            if (threadHandle.handle) {
                threadHandle.inUse = true;
                handle = threadHandle.handle;
                if (!threadHandle.configured || threadHandle.caFile != caFile) {
                    // A CA file once set has no way back to libcurl's default but a reset.
                    curl_easy_reset(handle);
                    configure(caFile);
                    threadHandle.configured = true;
                    threadHandle.caFile = caFile;
                    threadHandle.bounds = Bounds();
                }
                return;
            }
        }
        handle = curl_easy_init();
        own = true;
        if (handle)
            configure(caFile);
    }

    ~EasyHandle()
    {
        if (!handle)
            return;
        if (own) {
            curl_easy_cleanup(handle);
            return;
        }
        if (resetAfterUse) {
            // The reset keeps the open connections and the handle's caches.
            curl_easy_reset(handle);
            threadHandle.configured = false;
        }
        threadHandle.inUse = false;
    }

    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    void setBounds(const Bounds& bounds)
    {
        Bounds& applied = own ? ownBounds : threadHandle.bounds;
        if (bounds.connectMs != applied.connectMs)
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, bounds.connectMs);
        if (bounds.totalMs != applied.totalMs)
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, bounds.totalMs);
        applied = bounds;
    }

    // For transfers that set options beyond a text transfer's: they are all dropped afterwards.
    void resetAfterTransfer() { resetAfterUse = true; }

    CURL* handle = nullptr;

private:
    void configure(const std::string& caFile);

    bool own = false;
    bool resetAfterUse = false;
    Bounds ownBounds;
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }

    void append(const std::string& line)
    {
        if (curl_slist* extended = curl_slist_append(list, line.c_str()))
            list = extended;
    }
};

// Enough of a URL for a log line: the query may carry signatures or tokens.
std::string urlForLog(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

bool isAccessTokenHeader(const std::string& name)
{
    return name.size() == 2 && (name[0] == 'A' || name[0] == 'a') && (name[1] == 'T' || name[1] == 't');
}

// Defaults first, then the request's own; a name in both goes out twice.
void buildHeaders(const std::string& url, const StringMap& own, HeaderList& lines)
{
    StringMap defaults = defaultHeaders().snapshot();
    for (auto it = defaults.begin(); it != defaults.end();) {
        if (isAccessTokenHeader(it->first) && !ServiceOrigins::matches(url))
            it = defaults.erase(it);
        else
            ++it;
    }
    for (const auto& [name, value] : defaults)
        lines.append(name + ": " + value);
    for (const auto& [name, value] : own)
        lines.append(name + ": " + value);
}

std::string buildCookies(const StringMap& own)
{
    std::string text;
    const auto append = [&text](const StringMap& values) {
        for (const auto& [name, value] : values)
            text += name + "=" + value + ";";
    };
    append(defaultCookies().snapshot());
    append(own);
    return text;
}

// Every option that differs between transfers; the handle's shared ones are set already. A null
// postBody makes the transfer a GET.
void applyTransferOptions(EasyHandle& easy, const std::string& url, const HeaderList& headers,
                          const std::string& cookies, const Bounds& bounds, const std::string* postBody)
{
    curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
    if (postBody) {
        curl_easy_setopt(easy.handle, CURLOPT_POST, 1L);
        curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, postBody->c_str());
    } else {
        // Drops an earlier POST's body pointer (libcurl keeps the pointer, not a copy), then makes
        // the method GET again.
        curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, headers.list);
    // An empty cookie text would still put an empty "Cookie:" line on the wire; null sends none.
    curl_easy_setopt(easy.handle, CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str());
    easy.setBounds(bounds);
}

int responseCode(CURL* handle)
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

std::string contentType(CURL* handle)
{
    char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    return type ? std::string(type) : std::string();
}

// The caller's limits, for the text of a transfer that ran into one; "" without limits.
std::string limitsText(const TransferTimeouts& limits)
{
    std::string parts;
    if (limits.connectSeconds > 0)
        parts = std::to_string(limits.connectSeconds) + " s to connect";
    if (limits.totalSeconds > 0)
        parts += (parts.empty() ? "" : ", ") + std::to_string(limits.totalSeconds) + " s in all";
    return parts.empty() ? parts : " (limits: " + parts + ")";
}

HttpResult failedBeforeTransfer(CURLcode code)
{
    HttpResult result;
    result.curlCode = code;
    result.curlMessage = curl_easy_strerror(code);
    return result;
}

// A request whose total was spent while it waited for a worker: it never goes out.
HttpResult spentBeforeSending(const char* what, const std::string& url, const TransferTimeouts& limits)
{
    HttpResult result = failedBeforeTransfer(CURLE_OPERATION_TIMEDOUT);
    result.curlMessage += " while the request waited in the queue" + limitsText(limits);
    LogWarning("HTTP %s %s not sent: %s", what, urlForLog(url).c_str(), result.curlMessage.c_str());
    return result;
}

HttpResult fileFailure(const std::string& what, const std::string& path, int error)
{
    HttpResult result;
    result.curlCode = CURLE_WRITE_ERROR;
    result.curlMessage = what + " " + path + ": " + std::strerror(error);
    LogError("download: %s", result.curlMessage.c_str());
    return result;
}

// A download killed mid-transfer leaves its temporary file behind. The next download to the
// same target removes those whose process is gone; a live process may still be writing its own.
void removeAbandonedTemporaries(const std::string& savePath)
{
    for (const std::string& removed : WriterTemporaries::removeDead(savePath, ".part"))
        LogInfo("download: removed an abandoned temporary file %s", removed.c_str());
}

// The temporary file a download writes, and the first error writing it (a full disk).
struct FileSink {
    FILE* file = nullptr;
    int error = 0;
};

// A file that is to be renamed into place is put on the disk first, so that the final name never
// holds a file whose data is still only in memory. Closes the file in any case.
bool finishFile(FileSink& sink, bool keep)
{
    bool ok = std::fflush(sink.file) == 0 && (!keep || fsync(fileno(sink.file)) == 0);
    if (!ok && sink.error == 0)
        sink.error = errno;
    if (std::fclose(sink.file) != 0 && ok) {
        ok = false;
        sink.error = errno;
    }
    sink.file = nullptr;
    return ok;
}

// A fresh name beside the target, so that concurrent downloads to one target never share it.
FILE* openTemporaryBeside(const std::string& savePath, std::string& temporaryPath, int& error)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporaryPath = savePath + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part";
        const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (FILE* file = fdopen(fd, "wb"))
                return file;
            error = errno;
            close(fd);
            unlink(temporaryPath.c_str());
            return nullptr;
        }
        error = errno;
        if (error != EEXIST)
            return nullptr;
    }
    return nullptr;
}

} // namespace

// libcurl's C callbacks; nothing may propagate an exception through libcurl.
struct CurlCallbacks {
    static size_t appendToText(char* data, size_t size, size_t count, void* text)
    {
        try {
            static_cast<std::string*>(text)->append(data, size * count);
            return size * count;
        } catch (const std::exception&) {
            return 0;
        }
    }

    static size_t writeToFile(char* data, size_t size, size_t count, void* sink)
    {
        auto* target = static_cast<FileSink*>(sink);
        const size_t written = std::fwrite(data, size, count, target->file);
        if (written != count && target->error == 0)
            target->error = errno;
        return written * size;
    }

    static int progressStep(void* session, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
    {
        const StopFlag& stop = static_cast<CurlSession*>(session)->stop;
        if (stop && stop->load())
            return 1;
        const ProgressFunction& progress = static_cast<CurlSession*>(session)->progress;
        // libcurl reports a total of 0 until the size is known: no percent exists then.
        if (!progress || total <= 0)
            return 0;
        try {
            progress(static_cast<int>(received * 100 / total));
        } catch (const std::exception& e) {
            LogError("download progress function failed: %s", e.what());
        }
        return 0;
    }
};

void EasyHandle::configure(const std::string& caFile)
{
    // Pages choose download addresses: a file: or other URL must never read local or odd sources.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without it libcurl may use signals for DNS time-outs, which is unsafe with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replaces only libcurl's CA bundle; its CA folder (the system store) stays in use.
    if (!caFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlCallbacks::appendToText);
}

void CurlSession::setHeaders(StringMap value)
{
    headers = std::move(value);
}

void CurlSession::setCookies(StringMap value)
{
    cookies = std::move(value);
}

void CurlSession::setProgress(ProgressFunction value)
{
    progress = std::move(value);
}

void CurlSession::setStop(StopFlag value)
{
    stop = std::move(value);
}

void CurlSession::setTimeouts(TransferTimeouts value)
{
    timeouts = value;
}

HttpResult CurlSession::get(const std::string& url, std::string& responseText)
{
    return textTransfer(url, nullptr, responseText);
}

HttpResult CurlSession::post(const std::string& url, const std::string& body, std::string& responseText)
{
    return textTransfer(url, &body, responseText);
}

HttpResult CurlSession::textTransfer(const std::string& url, const std::string* postBody, std::string& responseText)
{
    Bounds bounds;
    if (!boundsLeft(timeouts, bounds))
        return spentBeforeSending(postBody ? "POST" : "GET", url, timeouts);
    ensureCurlGlobalInit();
    EasyHandle easy(DeploymentSettings::value("Tls", "CaFile"));
    if (!easy.handle)
        return failedBeforeTransfer(CURLE_FAILED_INIT);

    HeaderList lines;
    buildHeaders(url, headers, lines);
    const std::string cookieText = buildCookies(cookies);
    applyTransferOptions(easy, url, lines, cookieText, bounds, postBody);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &responseText);

    const CURLcode code = curl_easy_perform(easy.handle);
    HttpResult result;
    result.curlCode = code;
    result.curlMessage = curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT)
        result.curlMessage += limitsText(timeouts);
    result.httpStatus = responseCode(easy.handle);
    result.ok = result.httpStatus == 200;
    result.contentType = contentType(easy.handle);
    if (code != CURLE_OK) {
        LogWarning("HTTP %s %s failed: %d %s", postBody ? "POST" : "GET", urlForLog(url).c_str(),
                   result.curlCode, result.curlMessage.c_str());
    }
    readErrorFields(responseText, result);
    return result;
}

HttpResult CurlSession::downloadFile(const std::string& url, const std::string& savePath)
{
    Bounds bounds;
    if (!boundsLeft(timeouts, bounds))
        return spentBeforeSending("download", url, timeouts);
    ensureCurlGlobalInit();
    EasyHandle easy(DeploymentSettings::value("Tls", "CaFile"));
    if (!easy.handle)
        return failedBeforeTransfer(CURLE_FAILED_INIT);
    easy.resetAfterTransfer();

    removeAbandonedTemporaries(savePath);
    std::string temporaryPath;
    int openError = 0;
    FileSink sink;
    sink.file = openTemporaryBeside(savePath, temporaryPath, openError);
    if (!sink.file)
        return fileFailure("cannot write the file", savePath, openError);

    HeaderList lines;
    buildHeaders(url, headers, lines);
    const std::string cookieText = buildCookies(cookies);
    applyTransferOptions(easy, url, lines, cookieText, bounds, nullptr);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, &CurlCallbacks::writeToFile);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, LowSpeedBytesPerSecond);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, LowSpeedSeconds);
    curl_easy_setopt(easy.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progressStep);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFODATA, this);

    const CURLcode code = curl_easy_perform(easy.handle);
    const int status = responseCode(easy.handle);
    const bool written = finishFile(sink, code == CURLE_OK && status == 200);

    HttpResult result;
    result.curlCode = code;
    result.curlMessage = curl_easy_strerror(code);
    if (code == CURLE_WRITE_ERROR && sink.error != 0) {
        // libcurl's text does not say why: the caller learns of a full disk.
        unlink(temporaryPath.c_str());
        return fileFailure("cannot write the file", savePath, sink.error);
    }
    if (code != CURLE_OK) {
        unlink(temporaryPath.c_str());
        LogWarning("download %s failed: %d %s", urlForLog(url).c_str(), result.curlCode, result.curlMessage.c_str());
        return result;
    }
    result.httpStatus = status;
    result.ok = status == 200;
    if (!result.ok) {
        // An error page is no download: whatever was at the save path stays.
        unlink(temporaryPath.c_str());
        return result;
    }
    if (!written) {
        unlink(temporaryPath.c_str());
        HttpResult failure = fileFailure("cannot write the file", savePath, sink.error);
        failure.httpStatus = status;
        return failure;
    }
    if (std::rename(temporaryPath.c_str(), savePath.c_str()) != 0) {
        const int renameError = errno;
        unlink(temporaryPath.c_str());
        HttpResult failure = fileFailure("cannot replace the file", savePath, renameError);
        failure.httpStatus = status;
        return failure;
    }
    return result;
}

} // namespace HttpClient
