#include "http/AsyncHttpClient.h"

#include <algorithm>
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

// The client whose worker this thread is, if any.
thread_local const AsyncHttpClient* workerOf = nullptr;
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

} // namespace

AsyncHttpClient::AsyncHttpClient(unsigned workerCount)
{
    const unsigned count = std::max(workerCount, 1u);
    workers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        try {
            workers.emplace_back(&AsyncHttpClient::workerLoop, this);
        } catch (const std::system_error& e) {
            LogError("HTTP client started %u of %u workers: %s", i, count, e.what());
            break;
        }
    }
}

AsyncHttpClient::~AsyncHttpClient()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        running = false;
    }
    wakeUp.notify_all();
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
    auto task = std::make_unique<HttpTask>();
    task->request->url = url;
    task->request->body = text;
    task->request->headers = headers;
    task->request->limits = limits;
    task->request->onComplete = onComplete;
    task->onComplete = std::move(onComplete);
    enqueue(std::move(task));
}

void AsyncHttpClient::post(const std::string& url, const std::string& body, const StringMap& headers,
                           CompletionFunction onComplete, TransferTimeouts limits)
{
    auto task = std::make_unique<HttpTask>();
    task->request->url = url;
    task->request->isPost = true;
    task->request->body = body;
    task->request->headers = headers;
    task->request->limits = limits;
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
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(task));
    }
    if (completingFor == this && !nextTaskKept) {
        nextTaskKept = true;
        return;
    }
    ++wakeUps;
    wakeUp.notify_one();
}

unsigned long AsyncHttpClient::wakeUpsSent() const
{
    return wakeUps.load();
}

void AsyncHttpClient::workerLoop()
{
    workerOf = this;
    for (;;) {
        std::unique_ptr<HttpTask> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            wakeUp.wait(lock, [this] { return !running || !queue.empty(); });
            if (!running)
                return;
            task = std::move(queue.front());
            queue.pop_front();
        }
        finish(std::move(task));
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
