// Requests per second for small GETs against the loopback server: the HTTP client with 8
// workers, then the curl command line with 8 parallel transfers, in the same run.
//
//   bench_http [requests]      (default 5000)
//
// The client opens a new connection per request (one easy handle per transfer); curl --parallel
// reuses its connections, so the ratio also shows what connection reuse would be worth.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "http/AsyncHttpClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned Workers = 8;
constexpr auto RunLimit = std::chrono::minutes(5);

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The workers write a "done!" line per request; keep them out of the results.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved = -1;
};

// Seconds for `count` GETs through the client, or a negative value when they did not all end.
double runClient(HttpClient::AsyncHttpClient& client, const std::string& url, int count, int& failures)
{
    std::mutex mutex;
    std::condition_variable finished;
    int remaining = count;
    failures = 0;
    QuietStdout quiet;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        client.get(url, "", [&](HttpClient::HttpResponse response) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!response.isOk())
                ++failures;
            if (--remaining == 0)
                finished.notify_one();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, RunLimit, [&] { return remaining == 0; }))
        return -1;
    return seconds(Clock::now() - start);
}

// Seconds for `count` GETs by curl --parallel, or a negative value when curl failed.
double runCurl(const std::string& url, int count)
{
    QTemporaryDir folder;
    const QString configPath = QDir(folder.path()).filePath("urls.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < count; ++i)
        config.write(("url = \"" + url + "\"\noutput = \"/dev/null\"\n").c_str());
    config.close();

    const Clock::time_point start = Clock::now();
    const ChildResult result = runChild("curl", {"--parallel", "--parallel-max", QString::number(Workers), "--silent",
                                                 "--show-error", "--fail", "--config", configPath},
                                        static_cast<int>(std::chrono::milliseconds(RunLimit).count()));
    const double elapsed = seconds(Clock::now() - start);
    if (!result.finished || result.exitCode != 0) {
        std::fprintf(stderr, "curl failed (%d): %s\n", result.exitCode, result.standardError.constData());
        return -1;
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;

    LoopbackServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    server.route("GET", "/small", Route::reply(200, "{\"errorCode\":0,\"errorInfo\":\"\"}"));
    const std::string url = server.baseUrl() + "/small";

    HttpClient::AsyncHttpClient client(Workers);
    int failures = 0;
    runClient(client, url, std::min(count, 100), failures); // warm-up
    const double clientSeconds = runClient(client, url, count, failures);
    const double curlSeconds = runCurl(url, count);
    if (clientSeconds <= 0 || curlSeconds <= 0) {
        std::fprintf(stderr, "a run did not complete\n");
        return 1;
    }

    const double clientRate = count / clientSeconds;
    const double curlRate = count / curlSeconds;
    std::printf("small GETs over loopback, %d requests, %u at a time\n", count, Workers);
    std::printf("  AsyncHttpClient (%u workers): %9.0f requests/s  (%.3f s, %d failed)\n", Workers, clientRate,
                clientSeconds, failures);
    std::printf("  curl --parallel-max %u:        %9.0f requests/s  (%.3f s, including curl's start)\n", Workers,
                curlRate, curlSeconds);
    std::printf("  client / curl: %.2f\n", clientRate / curlRate);
    return failures == 0 ? 0 : 1;
}
