// Requests per second for small GETs against a loopback server in another process: the HTTP
// client against libcurl used directly, with the same request count and the same number of
// requests in flight on each side (the client's 8 workers, each completion queueing the next
// request; as many threads as requests in flight, each with one reused easy handle, performing
// back to back). Both sides' threads are started once and parked between runs: starting and
// ending threads inside one side's timing would cost that side, and the other side after it.
//
//   bench_http [requests] [rounds]      (defaults 5000 and 7)
//
// The server runs in a child forked before any thread exists, so its threads never compete with
// the measured side for this process's locks or allocator. Three cases, on two servers:
//   reuse on, 8 in flight:  the server keeps a connection for up to 100 requests; both sides keep
//                           theirs.
//   reuse off, 8 in flight: the server closes every connection after its reply, so both sides
//                           open a new connection per request.
//   reuse on, 1 in flight:  one request at a time: each completion's hand-off to the next request
//                           is all of the latency.
// Each round runs both sides of every case, alternating which side goes first; an unmeasured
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
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/AsyncHttpClient.h"
#include "support/LoopbackServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned Workers = 8;
constexpr size_t RequestsPerKeptConnection = 100;
constexpr int WarmUpRequests = 200;
constexpr auto RunLimit = std::chrono::minutes(5);
const char* const Reply = "{\"errorCode\":0,\"errorInfo\":\"\"}";

struct Run {
    double rate = 0;        // requests per second; 0 when the run did not complete
    size_t connections = 0; // accepted by the server during the run
    int failures = 0;
};

// The servers live in a child process: it answers their ports once, then the connection counts
// whenever asked, and ends when this process closes its end.
class ServerProcess {
public:
    // Forks; call before any thread is started.
    bool start()
    {
        int requests[2], answers[2];
        if (pipe(requests) != 0 || pipe(answers) != 0)
            return false;
        child = fork();
        if (child < 0)
            return false;
        if (child == 0) {
            close(requests[1]);
            close(answers[0]);
            _exit(serve(requests[0], answers[1]));
        }
        close(requests[0]);
        close(answers[1]);
        toChild = requests[1];
        fromChild = answers[0];
        int ports[2] = {0, 0};
        if (!readAll(fromChild, ports, sizeof ports) || ports[0] <= 0 || ports[1] <= 0)
            return false;
        keepsAlive = ports[0];
        closesEach = ports[1];
        return true;
    }

    ~ServerProcess()
    {
        if (child <= 0)
            return;
        close(toChild);
        close(fromChild);
        waitpid(child, nullptr, 0);
    }

    int keepsAlivePort() const { return keepsAlive; }
    int closesEachPort() const { return closesEach; }

    // Connections accepted so far by the server on `port`.
    size_t connections(int port)
    {
        const char ask = 'c';
        size_t counts[2] = {0, 0};
        if (write(toChild, &ask, 1) != 1 || !readAll(fromChild, counts, sizeof counts))
            return 0;
        return port == keepsAlive ? counts[0] : counts[1];
    }

private:
    static bool readAll(int fd, void* data, size_t size)
    {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t got = read(fd, bytes, size);
            if (got <= 0)
                return false;
            bytes += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }

    static int serve(int requests, int answers)
    {
        LoopbackServer keepAlive(RequestsPerKeptConnection);
        LoopbackServer closeEach(1);
        int ports[2] = {keepAlive.isRunning() ? keepAlive.port() : 0, closeEach.isRunning() ? closeEach.port() : 0};
        for (LoopbackServer* server : {&keepAlive, &closeEach})
            server->route("GET", "/small", Route::reply(200, Reply));
        if (write(answers, ports, sizeof ports) != sizeof ports || !ports[0] || !ports[1])
            return 1;
        char ask = 0;
        while (read(requests, &ask, 1) == 1) {
            const size_t counts[2] = {keepAlive.acceptedConnections(), closeEach.acceptedConnections()};
            if (write(answers, counts, sizeof counts) != sizeof counts)
                return 1;
        }
        // Nothing to tidy: the parent is done, and stopping the servers would only make it wait.
        _exit(0);
    }

    pid_t child = -1;
    int toChild = -1;
    int fromChild = -1;
    int keepsAlive = 0;
    int closesEach = 0;
};

struct Target {
    ServerProcess* servers;
    int port;
    std::string url;
};

// Times one run of `count` requests, done by `work` (which answers the failed ones): both sides
// are measured by this one function, from before their first request to after their last.
template <typename Work>
Run timedRun(const Target& target, int count, Work work)
{
    const size_t connectionsBefore = target.servers->connections(target.port);
    const Clock::time_point start = Clock::now();
    const int failures = work();
    Run result;
    result.rate = count / std::chrono::duration<double>(Clock::now() - start).count();
    result.connections = target.servers->connections(target.port) - connectionsBefore;
    result.failures = failures;
    return result;
}

// Requests through the client, driven as the peer drives libcurl: `inFlight` requests in
// flight, each completion queueing the next until the count is reached; timed until the last
// completion.
class ClientRun {
public:
    ClientRun(HttpClient::AsyncHttpClient& client, std::string url, int count, unsigned inFlight)
        : client(client)
        , url(std::move(url))
        , count(count)
        , inFlight(inFlight)
        , remaining(count)
    {
    }

    Run run(const Target& target)
    {
        return timedRun(target, count, [this] {
            const int first = std::min<int>(count, static_cast<int>(inFlight));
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
    const unsigned inFlight;
    std::atomic<int> issued{0};
    std::atomic<int> remaining;
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

Run runClient(HttpClient::AsyncHttpClient& client, const Target& target, int count, unsigned inFlight)
{
    ClientRun run(client, target.url, count, inFlight);
    return run.run(target);
}

size_t appendToText(char* data, size_t size, size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// libcurl used directly: up to Workers threads, each with one easy handle, started once and
// parked between runs as the client's workers are; a run's first `inFlight` threads perform
// requests back to back, the others stay idle.
class LibcurlPeer {
public:
    LibcurlPeer()
    {
        for (unsigned i = 0; i < Workers; ++i)
            threads.emplace_back(&LibcurlPeer::workerLoop, this, i);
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

    Run run(const Target& target, int count, unsigned inFlight)
    {
        return timedRun(target, count, [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                url = target.url;
                total = count;
                active = inFlight;
                next = 0;
                failures = 0;
                working = Workers;
                ++generation;
            }
            wakeUp.notify_all();
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [this] { return working == 0; });
            return failures.load();
        });
    }

private:
    void workerLoop(unsigned index)
    {
        CURL* const handle = curl_easy_init();
        std::string body;
        unsigned seen = 0;
        for (;;) {
            std::string runUrl;
            int count = 0;
            bool performs = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wakeUp.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping)
                    break;
                seen = generation;
                runUrl = url;
                count = total;
                performs = index < active;
            }
            curl_easy_setopt(handle, CURLOPT_URL, runUrl.c_str());
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendToText);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            while (performs && next++ < count) {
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
    unsigned active = 0;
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
    Target target;
    unsigned inFlight;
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
    // The child must be forked while this process has no thread.
    ServerProcess servers;
    if (!servers.start()) {
        std::fprintf(stderr, "the loopback servers did not start\n");
        return 1;
    }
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

    const auto target = [&servers](int port) {
        return Target{&servers, port, "http://127.0.0.1:" + std::to_string(port) + "/small"};
    };
    std::vector<Case> cases = {
        {"reuse on, 8 in flight (server keeps a connection for 100 requests)", target(servers.keepsAlivePort()), 8,
         {}, {}},
        {"reuse off, 8 in flight (server closes every connection)", target(servers.closesEachPort()), 8, {}, {}},
        {"reuse on, 1 in flight", target(servers.keepsAlivePort()), 1, {}, {}},
    };

    HttpClient::AsyncHttpClient client(Workers);
    LibcurlPeer peer;
    for (Case& c : cases) {
        runClient(client, c.target, WarmUpRequests, c.inFlight);
        peer.run(c.target, WarmUpRequests, c.inFlight);
    }

    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Case& c : cases) {
            const bool clientFirst = round % 2 == 0;
            if (clientFirst)
                c.client.push_back(runClient(client, c.target, count, c.inFlight));
            c.peer.push_back(peer.run(c.target, count, c.inFlight));
            if (!clientFirst)
                c.client.push_back(runClient(client, c.target, count, c.inFlight));
            failures += c.client.back().failures + c.peer.back().failures;
        }
    }

    std::fprintf(figures,
                 "small GETs over loopback to a server in another process: %d requests per run, %u client workers, "
                 "%d rounds interleaved\n",
                 count, Workers, rounds);
    std::fprintf(figures, "  %-26s %10s %10s %10s\n", "", "median", "min", "max");
    for (const Case& c : cases)
        printCase(figures, c);
    std::fprintf(figures, "failed requests: %d\n", failures);
    std::fclose(figures);
    return failures == 0 ? 0 : 1;
}
