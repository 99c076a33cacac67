// Requests per second for small GETs against the loopback server: the HTTP client against
// libcurl used directly, in this process, on the same server, with the same request count and
// the same concurrency: 8 requests in flight on each side (the client's 8 workers, each
// completion queueing the next request; 8 threads each with one reused easy handle, performing
// back to back). Both sides' threads are started once and parked between runs: starting and
// ending threads inside one side's timing would cost that side, and the other side after it.
//
//   bench_http [requests] [rounds]      (defaults 5000 and 7)
//
// Two cases, each on its own server:
//   reuse on:  the server keeps a connection for up to 100 requests; both sides keep theirs.
//   reuse off: the server closes every connection after its reply, so both sides open a new
//              connection per request.
// Each round runs both sides of both cases, alternating which side goes first; an unmeasured
// warm-up of both sides comes before. Figures go to the standard output as it was at the start;
// the standard output of the run itself (the client's "done!" line per request) goes to
// /dev/null.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "http/AsyncHttpClient.h"
#include "support/LoopbackServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned Concurrency = 8;
constexpr size_t RequestsPerKeptConnection = 100;
constexpr int WarmUpRequests = 200;
constexpr auto RunLimit = std::chrono::minutes(5);
const char* const Reply = "{\"errorCode\":0,\"errorInfo\":\"\"}";

struct Run {
    double rate = 0;        // requests per second; 0 when the run did not complete
    size_t connections = 0; // accepted by the server during the run
    int failures = 0;
};

// Times one run of `count` requests, done by `work` (which answers the failed ones): both sides
// are measured by this one function, from before their first request to after their last.
template <typename Work>
Run timedRun(LoopbackServer& server, int count, Work work)
{
    const size_t connectionsBefore = server.acceptedConnections();
    const Clock::time_point start = Clock::now();
    const int failures = work();
    Run result;
    result.rate = count / std::chrono::duration<double>(Clock::now() - start).count();
    result.connections = server.acceptedConnections() - connectionsBefore;
    result.failures = failures;
    return result;
}

// Requests through the client, driven as the peer drives libcurl: Concurrency requests in
// flight, each completion queueing the next until the count is reached; timed until the last
// completion.
class ClientRun {
public:
    ClientRun(HttpClient::AsyncHttpClient& client, std::string url, int count)
        : client(client)
        , url(std::move(url))
        , count(count)
        , remaining(count)
    {
    }

    Run run(LoopbackServer& server)
    {
        return timedRun(server, count, [this] {
            const int first = std::min<int>(count, Concurrency);
            issued = first;
            for (int i = 0; i < first; ++i)
                issue();
            std::unique_lock<std::mutex> lock(mutex);
            if (!finished.wait_for(lock, RunLimit, [this] { return done; })) {
                // Workers may still call into this run: end here, before anything is destroyed.
                std::fprintf(stderr, "a client run did not complete\n");
                std::_Exit(1);
            }
            return failures.load();
        });
    }

private:
    void issue()
    {
        client.get(url, "", [this](HttpClient::HttpResponse response) { complete(response); });
    }

    // Counted with atomics, as the peer counts; the lock is taken once, at the end.
    void complete(const HttpClient::HttpResponse& response)
    {
        if (!response.isOk() || response.responseText != Reply)
            ++failures;
        if (issued++ < count)
            issue();
        if (--remaining == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        }
    }

    HttpClient::AsyncHttpClient& client;
    const std::string url;
    const int count;
    std::atomic<int> issued{0};
    std::atomic<int> remaining;
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

Run runClient(HttpClient::AsyncHttpClient& client, LoopbackServer& server, const std::string& url, int count)
{
    ClientRun run(client, url, count);
    return run.run(server);
}

size_t appendToText(char* data, size_t size, size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// libcurl used directly: Concurrency threads, each with one easy handle, started once and parked
// between runs as the client's workers are, each performing requests back to back.
class LibcurlPeer {
public:
    LibcurlPeer()
    {
        for (unsigned i = 0; i < Concurrency; ++i)
            threads.emplace_back(&LibcurlPeer::workerLoop, this);
    }

    ~LibcurlPeer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wakeUp.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    Run run(LoopbackServer& server, const std::string& runUrl, int count)
    {
        return timedRun(server, count, [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                url = runUrl;
                total = count;
                next = 0;
                failures = 0;
                working = Concurrency;
                ++generation;
            }
            wakeUp.notify_all();
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [this] { return working == 0; });
            return failures.load();
        });
    }

private:
    void workerLoop()
    {
        CURL* const handle = curl_easy_init();
        std::string body;
        unsigned seen = 0;
        for (;;) {
            std::string runUrl;
            int count = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wakeUp.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping)
                    break;
                seen = generation;
                runUrl = url;
                count = total;
            }
            curl_easy_setopt(handle, CURLOPT_URL, runUrl.c_str());
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendToText);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            while (next++ < count) {
                body.clear();
                long status = 0;
                const CURLcode code = curl_easy_perform(handle);
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
                if (code != CURLE_OK || status != 200 || body != Reply)
                    ++failures;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (--working == 0)
                finished.notify_one();
        }
        curl_easy_cleanup(handle);
    }

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::condition_variable finished;
    std::string url;
    int total = 0;
    unsigned generation = 0;
    unsigned working = 0;
    bool stopping = false;
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
};

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};

Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

struct Case {
    const char* name;
    LoopbackServer* server;
    std::string url;
    std::vector<Run> client;
    std::vector<Run> peer;
};

void printCase(FILE* out, const Case& c)
{
    std::vector<double> clientRates, peerRates, ratios, clientConnections, peerConnections;
    for (size_t i = 0; i < c.client.size(); ++i) {
        clientRates.push_back(c.client[i].rate);
        peerRates.push_back(c.peer[i].rate);
        ratios.push_back(c.client[i].rate / c.peer[i].rate);
        clientConnections.push_back(static_cast<double>(c.client[i].connections));
        peerConnections.push_back(static_cast<double>(c.peer[i].connections));
    }
    const auto row = [out](const char* label, const Summary& s, const char* format) {
        std::fprintf(out, "  %-26s", label);
        for (double value : {s.median, s.min, s.max})
            std::fprintf(out, format, value);
        std::fprintf(out, "\n");
    };
    std::fprintf(out, "%s\n", c.name);
    row("AsyncHttpClient  req/s", summarize(clientRates), " %10.0f");
    row("libcurl          req/s", summarize(peerRates), " %10.0f");
    row("client / libcurl", summarize(ratios), " %10.2f");
    row("connections: client", summarize(clientConnections), " %10.0f");
    row("connections: libcurl", summarize(peerConnections), " %10.0f");
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The client's workers write a line per request: the figures get a stream of their own.
    std::fflush(stdout);
    FILE* const figures = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!figures || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "cannot set the standard output aside\n");
        return 1;
    }
    close(null);

    LoopbackServer keepsAlive(RequestsPerKeptConnection);
    LoopbackServer closesEach(1);
    if (!keepsAlive.isRunning() || !closesEach.isRunning()) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    std::vector<Case> cases = {
        {"reuse on (server keeps a connection for 100 requests)", &keepsAlive, keepsAlive.baseUrl() + "/small", {}, {}},
        {"reuse off (server closes every connection)", &closesEach, closesEach.baseUrl() + "/small", {}, {}},
    };
    for (Case& c : cases)
        c.server->route("GET", "/small", Route::reply(200, Reply));

    HttpClient::AsyncHttpClient client(Concurrency);
    LibcurlPeer peer;
    for (Case& c : cases) {
        runClient(client, *c.server, c.url, WarmUpRequests);
        peer.run(*c.server, c.url, WarmUpRequests);
    }

    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Case& c : cases) {
            const bool clientFirst = round % 2 == 0;
            if (clientFirst)
                c.client.push_back(runClient(client, *c.server, c.url, count));
            c.peer.push_back(peer.run(*c.server, c.url, count));
            if (!clientFirst)
                c.client.push_back(runClient(client, *c.server, c.url, count));
            failures += c.client.back().failures + c.peer.back().failures;
        }
    }

    std::fprintf(figures, "small GETs over loopback: %d requests per run, %u at a time, %d rounds interleaved\n",
                 count, Concurrency, rounds);
    std::fprintf(figures, "  %-26s %10s %10s %10s\n", "", "median", "min", "max");
    for (const Case& c : cases)
        printCase(figures, c);
    std::fprintf(figures, "failed requests: %d\n", failures);
    std::fclose(figures);
    return failures == 0 ? 0 : 1;
}
