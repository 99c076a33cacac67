#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpTypes.h"
#include "http/IHttpClient.h"
#include "http/IHttpInterceptor.h"

// The asynchronous HTTP client: get, getWithHeaders, post and download queue a task and return
// at once; a fixed set of worker threads takes tasks in queue order, lets the interceptor see
// the request, runs the transfer (CurlSession.h), lets the interceptor see the response and
// calls the completion function with a copy of the response. Each finished task writes "done!"
// on its own line to standard output, after "error" when the interceptor took it over (through
// stdio, not flushed per line).
//
// Guarantees: queueing never blocks on I/O; completion and progress functions run on a worker
// thread (callers marshal to their own threads); a task taken over by the interceptor gets no
// completion call. Default headers and cookies are process-wide (DefaultTables.h), read when a
// transfer starts, so a header set after queueing still goes out with the request. The header
// "AT" goes only to the service origins (ServiceOrigins.h). No retries, and no time-outs unless
// the request carries limits (get, getWithHeaders and post take them; ServerApi's token requests
// set them): a transfer past its limit completes with libcurl's time-out code.
//
// A request queued from a completion function or the interceptor's response hook runs on that
// same worker once the function has returned (the first such request; later ones wake other
// workers), so a completion function must not wait for a request it queued.
//
// instance() is created on first use with one worker per hardware thread and never destroyed.
// A client made with the constructor stops on destruction: running transfers finish, their
// completion functions run, queued tasks are dropped without a call, and the workers are joined.
// Do not destroy a client from one of its own completion functions.
//
// Every public function may be called from any thread.
namespace HttpClient {

class AsyncHttpClient : public IHttpClient {
public:
    explicit AsyncHttpClient(unsigned workerCount);
    ~AsyncHttpClient() override;

    AsyncHttpClient(const AsyncHttpClient&) = delete;
    AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

    static AsyncHttpClient& instance();

    // The text of get and getWithHeaders is kept in the request but never sent: put the query
    // into the URL. Limits bound this request alone; the worker's next transfers have none of them.
    void get(const std::string& url, const std::string& text, CompletionFunction onComplete,
             TransferTimeouts limits = {});
    void getWithHeaders(const std::string& url, const std::string& text, const StringMap& headers,
                        CompletionFunction onComplete, TransferTimeouts limits = {});
    void post(const std::string& url, const std::string& body, const StringMap& headers,
              CompletionFunction onComplete, TransferTimeouts limits = {});
    // savePath: native 8-bit path. A download carries the default headers and cookies only.
    void download(const std::string& url, const std::string& savePath, CompletionFunction onComplete,
                  ProgressFunction onProgress, StopFlag stop = {});

    void setHeader(const std::string& name, const std::string& value) override;
    std::string getHeader(const std::string& name) override;
    std::unique_ptr<HttpTask> execute(std::unique_ptr<HttpTask> task) override;
    virtual void removeHeader(const std::string& name);
    virtual void setCookie(const std::string& name, const std::string& value);
    virtual void removeCookie(const std::string& name);
    virtual std::string getCookie(const std::string& name);

    // Not owned; must outlive every transfer. Null removes it.
    void setInterceptor(IHttpInterceptor* interceptor);
    // Replaces, for the whole process, the bases whose origins receive the "AT" header.
    void setServiceBases(std::vector<std::string> bases);

    // Runs one request synchronously on the calling thread; null for a null request.
    static std::unique_ptr<HttpResponse> perform(std::unique_ptr<HttpRequest> request);

    // How many times queueing a task has woken a worker so far: tests read which requests did.
    unsigned long wakeUpsSent() const;

private:
    void enqueue(std::unique_ptr<HttpTask> task);
    void workerLoop();
    void finish(std::unique_ptr<HttpTask> task);

    std::vector<std::thread> workers;
    std::mutex queueMutex;
    std::deque<std::unique_ptr<HttpTask>> queue; // guarded by queueMutex
    std::atomic<IHttpInterceptor*> interceptor{nullptr};
    bool running = true;                         // guarded by queueMutex
    std::condition_variable wakeUp;              // waits under queueMutex
    std::atomic<unsigned long> wakeUps{0};
};

} // namespace HttpClient
