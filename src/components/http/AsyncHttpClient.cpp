#include "http/AsyncHttpClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "Log/log_helper.h"
#include "http/DefaultTables.h"
#include "http/Parsers.h"
#include "http/ServiceOrigins.h"
#include "http/SyncRequests.h"

namespace HttpClient {

namespace {

// The client whose worker this thread is, if any, and whether it runs downloads only.
thread_local const AsyncHttpClient* workerOf = nullptr;
thread_local bool runsDownloadsOnly = false;
// Set on a worker while it runs a completion function or the interceptor's response hook: the
// first request queued from there is left for this worker, which takes it as soon as the function
// returns, instead of waking another worker for it (a wake and a sleep per request otherwise).
thread_local const AsyncHttpClient* completingFor = nullptr;
thread_local bool nextTaskKept = false;

class Completing {
public:
    explicit Completing(const AsyncHttpClient* client)
        : previous(completingFor)
        , previousKept(nextTaskKept)
    {
        completingFor = workerOf == client ? client : nullptr;
        nextTaskKept = false;
    }
    ~Completing()
    {
        completingFor = previous;
        nextTaskKept = previousKept;
    }
    Completing(const Completing&) = delete;
    Completing& operator=(const Completing&) = delete;

private:
    const AsyncHttpClient* previous;
    bool previousKept;
};

bool isDownload(const HttpTask& task)
{
    return task.request && task.request->isDownload;
}

// When the request's limits end if it is still queued then; false when they never do.
bool queuedUntil(const HttpTask& task, std::chrono::steady_clock::time_point& deadline)
{
    return task.request && !task.request->isDownload && task.request->limits.totalEndsAt(deadline);
}

} // namespace

AsyncHttpClient::AsyncHttpClient(unsigned workerCount)
{
    const unsigned count = std::max(workerCount, 1u);
    workers.reserve(count + 1);
    unsigned started = 0;
    while (started < count && startWorker(false))
        ++started;
    if (started < count)
        LogError("HTTP client started %u of %u workers", started, count);
    // A download may run for days: on a lone worker it would hold every other request back.
    const bool ownDownloadWorker = started == 1 && startWorker(true);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        downloadsAllowed = ownDownloadWorker ? 0 : std::max(started, 2u) - 1;
    }
    try {
        timekeeper = std::thread(&AsyncHttpClient::timekeeperLoop, this);
    } catch (const std::system_error& e) {
        LogError("HTTP client cannot start its timekeeper: %s", e.what());
    }
}

bool AsyncHttpClient::startWorker(bool downloadsOnly)
{
    try {
        workers.emplace_back(&AsyncHttpClient::workerLoop, this, downloadsOnly);
        return true;
    } catch (const std::system_error& e) {
        LogError("HTTP client cannot start a worker: %s", e.what());
        return false;
    }
}

AsyncHttpClient::~AsyncHttpClient()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        running = false;
    }
    wakeUp.notify_all();
    downloadWakeUp.notify_all();
    timekeeperWakeUp.notify_all();
    if (timekeeper.joinable())
        timekeeper.join();
    for (std::thread& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    // Only now, with no worker left, are the queued tasks dropped.
    queue.clear();
}

AsyncHttpClient& AsyncHttpClient::instance()
{
    // Leaked on purpose: process exit must never meet joinable worker threads.
    static AsyncHttpClient* const client = new AsyncHttpClient(std::thread::hardware_concurrency());
    return *client;
}

void AsyncHttpClient::get(const std::string& url, const std::string& text, CompletionFunction onComplete,
                          TransferTimeouts limits)
{
    getWithHeaders(url, text, StringMap(), std::move(onComplete), limits);
}

void AsyncHttpClient::getWithHeaders(const std::string& url, const std::string& text, const StringMap& headers,
                                     CompletionFunction onComplete, TransferTimeouts limits)
{
    enqueueText(false, url, text, headers, std::move(onComplete), limits);
}

void AsyncHttpClient::post(const std::string& url, const std::string& body, const StringMap& headers,
                           CompletionFunction onComplete, TransferTimeouts limits)
{
    enqueueText(true, url, body, headers, std::move(onComplete), limits);
}

void AsyncHttpClient::enqueueText(bool isPost, const std::string& url, const std::string& body,
                                  const StringMap& headers, CompletionFunction onComplete, TransferTimeouts limits)
{
    auto task = std::make_unique<HttpTask>();
    task->request->url = url;
    task->request->isPost = isPost;
    task->request->body = body;
    task->request->headers = headers;
    task->request->limits = limits;
    task->request->limits.countedFrom = std::chrono::steady_clock::now();
    task->request->onComplete = onComplete;
    task->onComplete = std::move(onComplete);
    enqueue(std::move(task));
}

void AsyncHttpClient::download(const std::string& url, const std::string& savePath, CompletionFunction onComplete,
                               ProgressFunction onProgress, StopFlag stop)
{
    auto task = std::make_unique<HttpTask>();
    task->request->url = url;
    task->request->isDownload = true;
    task->request->savePath = savePath;
    task->request->onProgress = std::move(onProgress);
    task->request->stop = std::move(stop);
    task->onComplete = std::move(onComplete);
    enqueue(std::move(task));
}

void AsyncHttpClient::setHeader(const std::string& name, const std::string& value)
{
    defaultHeaders().set(name, value);
}

std::string AsyncHttpClient::getHeader(const std::string& name)
{
    return defaultHeaders().get(name);
}

void AsyncHttpClient::removeHeader(const std::string& name)
{
    defaultHeaders().remove(name);
}

void AsyncHttpClient::setCookie(const std::string& name, const std::string& value)
{
    defaultCookies().set(name, value);
}

void AsyncHttpClient::removeCookie(const std::string& name)
{
    defaultCookies().remove(name);
}

std::string AsyncHttpClient::getCookie(const std::string& name)
{
    return defaultCookies().get(name);
}

void AsyncHttpClient::setInterceptor(IHttpInterceptor* value)
{
    interceptor.store(value);
}

void AsyncHttpClient::setServiceBases(std::vector<std::string> bases)
{
    ServiceOrigins::setBases(std::move(bases));
}

std::unique_ptr<HttpTask> AsyncHttpClient::execute(std::unique_ptr<HttpTask> task)
{
    if (!task)
        return nullptr;
    IHttpInterceptor* const hook = interceptor.load();
    if (hook && task->request && hook->onRequest(*task->request))
        return nullptr;

    std::unique_ptr<HttpResponse> response = perform(RequestParser::instance().parse(task->request.get()));
    task->response = ResponseParser::instance().parse(std::move(response));

    if (hook && task->response) {
        const Completing completing(this);
        if (hook->onResponse(*task->response))
            return nullptr;
    }
    return task;
}

std::unique_ptr<HttpResponse> AsyncHttpClient::perform(std::unique_ptr<HttpRequest> request)
{
    if (!request)
        return nullptr;
    HttpResult result;
    if (request->isDownload)
        result = downloadSync(request->url, request->savePath, request->onProgress, {}, request->stop);
    else if (request->isPost)
        result = postSync(request->url, request->body, request->headers, request->cookies, request->responseText,
                          request->limits);
    else
        result = getSync(request->url, request->headers, request->cookies, request->responseText, request->limits);

    auto response = std::make_unique<HttpResponse>();
    response->responseText = std::move(request->responseText);
    response->headers = std::move(request->headers);
    response->cookies = std::move(request->cookies);
    response->url = std::move(request->url);
    response->isPost = request->isPost;
    response->body = std::move(request->body);
    response->onComplete = std::move(request->onComplete);
    response->onProgress = std::move(request->onProgress);
    response->limits = request->limits;
    response->result = std::move(result);
    return response;
}

void AsyncHttpClient::enqueue(std::unique_ptr<HttpTask> task)
{
    const bool download = isDownload(*task);
    std::chrono::steady_clock::time_point deadline;
    const bool limited = queuedUntil(*task, deadline);
    bool forDownloadWorker = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        forDownloadWorker = download && downloadsAllowed == 0;
        queue.push_back(std::move(task));
    }
    if (limited)
        timekeeperWakeUp.notify_one();
    // Only a request this worker can run itself is left to it.
    if (!download && completingFor == this && !runsDownloadsOnly && !nextTaskKept) {
        nextTaskKept = true;
        return;
    }
    ++wakeUps;
    (forDownloadWorker ? downloadWakeUp : wakeUp).notify_one();
}

unsigned long AsyncHttpClient::wakeUpsSent() const
{
    return wakeUps.load();
}

AsyncHttpClient::Queue::iterator AsyncHttpClient::nextFor(bool downloadsOnly)
{
    const bool downloadMayStart = downloadsRunning < downloadsAllowed;
    return std::find_if(queue.begin(), queue.end(), [&](const std::unique_ptr<HttpTask>& task) {
        const bool download = isDownload(*task);
        return downloadsOnly ? download : !download || downloadMayStart;
    });
}

void AsyncHttpClient::passWakeUpOn()
{
    // The wake-up a task was queued with may have gone to a worker that took another one (a
    // download that became free to start, or the request a completion left to its worker).
    if (nextFor(false) != queue.end())
        wakeUp.notify_one();
    if (downloadsAllowed == 0 && nextFor(true) != queue.end())
        downloadWakeUp.notify_one();
}

void AsyncHttpClient::workerLoop(bool downloadsOnly)
{
    workerOf = this;
    runsDownloadsOnly = downloadsOnly;
    std::condition_variable& wakeMe = downloadsOnly ? downloadWakeUp : wakeUp;
    bool countedDownload = false;
    for (;;) {
        std::unique_ptr<HttpTask> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (countedDownload) {
                --downloadsRunning;
                countedDownload = false;
            }
            Queue::iterator next;
            wakeMe.wait(lock, [&] { return !running || (next = nextFor(downloadsOnly)) != queue.end(); });
            if (!running)
                return;
            task = std::move(*next);
            queue.erase(next);
            if (!downloadsOnly && isDownload(*task)) {
                ++downloadsRunning;
                countedDownload = true;
            }
            passWakeUpOn();
        }
        finish(std::move(task));
    }
}

void AsyncHttpClient::timekeeperLoop()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    while (running) {
        Queue::iterator due = queue.end();
        std::chrono::steady_clock::time_point soonest;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            std::chrono::steady_clock::time_point deadline;
            if (queuedUntil(**it, deadline) && (due == queue.end() || deadline < soonest)) {
                due = it;
                soonest = deadline;
            }
        }
        if (due == queue.end()) {
            timekeeperWakeUp.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < soonest) {
            timekeeperWakeUp.wait_until(lock, soonest);
            continue;
        }
        // Its total is spent: the transfer answers with the time-out at once, sending nothing.
        std::unique_ptr<HttpTask> task = std::move(*due);
        queue.erase(due);
        lock.unlock();
        finish(std::move(task));
        lock.lock();
    }
}

void AsyncHttpClient::finish(std::unique_ptr<HttpTask> task)
{
    bool takenOver = false;
    // A throwing hook or completion function must not end the worker, or the process with it.
    try {
        std::unique_ptr<HttpTask> done = execute(std::move(task));
        if (done) {
            if (done->onComplete) {
                const Completing completing(this);
                // The task is deleted right after: its response is the copy handed over.
                done->onComplete(done->response ? std::move(*done->response) : HttpResponse());
            }
        } else {
            takenOver = true;
        }
    } catch (const std::exception& e) {
        LogError("HTTP task failed: %s", e.what());
    } catch (...) {
        LogError("HTTP task failed with an unknown exception");
    }
    // One stdio call per task keeps "error" and "done!" together. No flush: a system call per
    // task is a real share of a small request's cost; stdio writes the buffer out itself, line by
    // line on a terminal.
    std::fputs(takenOver ? "error\ndone!\n" : "done!\n", stdout);
}

} // namespace HttpClient
