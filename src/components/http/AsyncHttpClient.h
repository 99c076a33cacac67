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
// Downloads never take every worker: a download may run for as long as it makes progress, so
// with n workers at most n - 1 run downloads at once and one is always left for the other
// requests. A download queued while n - 1 run waits, and the requests queued after it pass it;
// downloads still start in the order they were queued. A client made with one worker gets a
// second one that runs downloads only, and its one worker never runs a download.
//
// Guarantees: queueing never blocks on I/O; completion and progress functions run on a worker
// thread, or on the timekeeper for a request ended in the queue (callers marshal to their own
// threads); a task taken over by the interceptor gets no completion call. Default headers and
// cookies are process-wide (DefaultTables.h), read when a transfer starts, so a header set after
// queueing still goes out with the request. The header "AT" goes only to the service origins
// (ServiceOrigins.h). No retries, and no time-outs unless the request carries limits (get,
// getWithHeaders and post take them; ServerApi's token requests set them): a transfer past its
// limit completes with libcurl's time-out code. The total counts from the call, the time
// waiting for a worker included: the transfer gets what is left of it, and a request whose total
// runs out in the queue completes then, with that code, without being sent, even while every
// worker is busy (the client's timekeeper thread takes it out of the queue and completes it).
// The connect limit bounds connecting, once a worker has taken the request, within what is left
// of the total.
//
// A request queued from a completion function or the interceptor's response hook runs on that
// same worker once the function has returned (the first such request, when it is no download
// and the worker runs anything; others wake other workers), so a completion function must not
// wait for a request it queued.
//
// instance() is created on first use with one worker per hardware thread and never destroyed.
// A client made with the constructor stops on destruction: running transfers finish, their
// completion functions run, queued tasks are dropped without a call, and the workers and the
// timekeeper are joined.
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
    // into the URL. Limits bound this request alone, counted from this call (their countedFrom is
    // set here); the worker's next transfers have none of them.
    void get(const std::string& url, const std::string& text, CompletionFunction onComplete,
             TransferTimeouts limits = {});
    void getWithHeaders(const std::string& url, const std::string& text, const StringMap& headers,
                        CompletionFunction onComplete, TransferTimeouts limits = {});
    void post(const std::string& url, const std::string& body, const StringMap& headers,
              CompletionFunction onComplete, TransferTimeouts limits = {});
    // savePath: native 8-bit path. A download carries the default headers and cookies only, and
    // no limits but the low-speed rule (CurlSession.h).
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
    using Queue = std::deque<std::unique_ptr<HttpTask>>;

    bool startWorker(bool downloadsOnly);
    void timekeeperLoop();
    // Stamps the limits' start (countedFrom) at the call.
    void enqueueText(bool isPost, const std::string& url, const std::string& body, const StringMap& headers,
                     CompletionFunction onComplete, TransferTimeouts limits);
    void enqueue(std::unique_ptr<HttpTask> task);
    void workerLoop(bool downloadsOnly);
    // The first queued task such a worker may take now, or the queue's end. Under queueMutex.
    Queue::iterator nextFor(bool downloadsOnly);
    // Wakes a worker for what this one left that another could take. Under queueMutex.
    void passWakeUpOn();
    void finish(std::unique_ptr<HttpTask> task);

    std::vector<std::thread> workers;
    std::thread timekeeper;                      // ends queued requests whose limits run out
    std::mutex queueMutex;
    Queue queue;                                 // guarded by queueMutex
    std::atomic<IHttpInterceptor*> interceptor{nullptr};
    bool running = true;                         // guarded by queueMutex
    // On the workers that run anything; 0: a worker of its own runs them. Guarded by queueMutex.
    unsigned downloadsAllowed = 0;
    unsigned downloadsRunning = 0;               // on those workers; guarded by queueMutex
    std::condition_variable wakeUp;              // the workers that run anything wait here, under queueMutex
    std::condition_variable downloadWakeUp;      // the downloads-only worker waits here, under queueMutex
    std::condition_variable timekeeperWakeUp;    // the timekeeper waits here, under queueMutex
    std::atomic<unsigned long> wakeUps{0};
};

} // namespace HttpClient
