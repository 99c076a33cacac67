/*
 * Runs an httplib server on a listener thread and routes the six registered methods through
 * handle. handle records each request under mutex, looks up the scripted Route by method and path,
 * then answers it whole, in pieces, after a delay or gate, or as a trickle. One mutex and one
 * condition variable, changed, serve recording, waitForRequests, gates, pauses and the stopping
 * flag, so a single notify_all wakes every kind of waiter. Each constructor calls start. The
 * destructor sets stopping before stopping the server, so held handlers return and the listener
 * can be joined.
 */
#include "support/LoopbackServer.h"

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <utility>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/ChildProcess.h"

namespace {

// Largest single write of a chunked or stalled body: a 1000-byte body without a stall goes out as
// 256, 256, 256 and 232 bytes.
constexpr size_t PieceBytes = 256;
// Upper bound on how long start polls, once a millisecond, for the accept loop to come up.
constexpr int StartTimeoutMs = 5000;

bool sameName(const std::string& a, const std::string& b)
{
    // Different lengths fail before any byte is compared, so "Accept" matches "ACCEPT" but not
    // "Accepts"; tolower gets unsigned char values so bytes above 127 are not passed as negatives.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// httplib adds the peer's and its own address as pseudo headers; they never were on the wire.
bool isPseudoHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Hands each accepted connection to a pool of handler threads, counting them.
class CountingPool : public httplib::TaskQueue {
public:
    CountingPool(size_t threads, std::atomic<size_t>& accepted)
        : pool(threads)
        , accepted(accepted)
    {
    }

    // httplib enqueues one task per accepted socket, and that task serves the whole kept-alive
    // connection, so the count rises once per connection, not per request, and before the task
    // runs.
    void enqueue(std::function<void()> connection) override
    {
        ++accepted;
        pool.enqueue(std::move(connection));
    }

    void shutdown() override { pool.shutdown(); }

private:
    httplib::ThreadPool pool;
    std::atomic<size_t>& accepted;
};

// stop() leaves a handler thread waiting up to the keep-alive time-out for the next request of
// an idle connection. Shutting the reading side of the accepted sockets down ends that wait at
// once, while a reply still being written goes out whole.
void endAcceptedConnections(int port)
{
    // Linux lists each open descriptor of this process as a numbered entry here.
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        // "." and ".." give 0 from atoi and fall out with the standard streams; the directory's
        // own descriptor is skipped as well.
        if (fd <= 2 || fd == dirfd(folder))
            continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        // Keeps only IPv4 sockets bound locally to the server's port that are not listening, which
        // are the accepted connections; non-sockets fail getsockname. The listening socket is left
        // alone so the accept loop ends through stop().
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening)
            continue;
        ::shutdown(fd, SHUT_RD);
    }
    closedir(folder);
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    const std::vector<std::string> values = headerValues(name);
    // Takes the first of headerValues, so the order stored in headers decides which value wins.
    return values.empty() ? std::string() : values.front();
}

std::vector<std::string> RecordedRequest::headerValues(const std::string& name) const
{
    std::vector<std::string> values;
    // Linear scan over every recorded header; a name sent twice yields two values.
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            values.push_back(value);
    }
    return values;
}

LoopbackServer::LoopbackServer()
    : server(std::make_unique<httplib::Server>())
{
    start();
}

// A count of 0 is raised to 1, so each connection still serves one request.
LoopbackServer::LoopbackServer(size_t requestsPerConnection)
    : server(std::make_unique<httplib::Server>())
    , requestsPerConnection(std::max<size_t>(requestsPerConnection, 1))
{
    start();
}

// SSLServer loads the PEM files here; when that fails, is_valid() is false and start returns
// without binding, leaving port() at -1 and isRunning() false.
LoopbackServer::LoopbackServer(const std::string& certificateFile, const std::string& keyFile)
    : server(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str()))
    , https(true)
{
    start();
}

LoopbackServer::~LoopbackServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock so a waiter cannot test the flag and then miss the notify that
        // follows.
        stopping = true;
    }
    // Wakes handlers in pause, passGate and trickling waits; they give up with a 503 or a cut-off
    // body instead of holding up the join.
    changed.notify_all();
    // Not joinable when start returned early, and then nothing was bound.
    if (listener.joinable()) {
        // Order matters: stop ends the accept loop, shutting the read side frees threads waiting
        // on idle connections, and only then can join return promptly.
        server->stop();
        endAcceptedConnections(boundPort);
        listener.join();
    }
}

void LoopbackServer::start()
{
    // An SSL server whose files failed to load is not valid; returning leaves boundPort at -1.
    if (!server->is_valid())
        return;
    // Enough handler threads for every test that holds several requests open at once.
    server->new_task_queue = [this] { return new CountingPool(32, accepted); };
    server->set_keep_alive_timeout(1);
    server->set_keep_alive_max_count(requestsPerConnection);
    // Replies go out in several writes; without this, delayed ACKs stall reused connections.
    server->set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);

    // Shared so that the callback copy stored in server can hand back the descriptor it
    // configured, which start reads after binding.
    const auto listening = std::make_shared<int>(-1);
    server->set_socket_options([listening](socket_t socket) {
        httplib::default_socket_options(socket);
        *listening = socket;
    });
    // Bound and listening from here on: connections wait in the backlog until accepted.
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    // httplib listens with a backlog of 5; a connect beyond it loses its SYN and retries a
    // second later. Listening again on the socket only raises the backlog.
    if (*listening >= 0)
        ::listen(*listening, SOMAXCONN);
    // Set before the listener thread starts so port(), baseUrl() and endAcceptedConnections see
    // it.
    boundPort = port;
    listener = std::thread([this] { server->listen_after_bind(); });
    // stop() only works once the accept loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    // After 5000 ms start returns anyway; isRunning() then reports false.
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool LoopbackServer::isRunning() const
{
    return boundPort > 0 && server->is_running();
}

int LoopbackServer::port() const
{
    return boundPort;
}

std::string LoopbackServer::baseUrl() const
{
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort);
}

void LoopbackServer::route(const std::string& method, const std::string& path, Route route)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces any earlier route for the same pair; handlers read the map at lookup time, so a
    // change applies to the next request, even on an open connection.
    routes[{method, path}] = std::move(route);
}

size_t LoopbackServer::acceptedConnections() const
{
    return accepted.load();
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so callers can inspect it while handlers keep appending.
    return recorded;
}

bool LoopbackServer::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before waiting, so enough recorded requests return true at once;
    // false means the time ran out first.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return recorded.size() >= count; });
}

bool LoopbackServer::pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for yields true only when stopping became true, so pause(200) returns true after the
    // full 200 ms and false as soon as the destructor runs.
    return !changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void LoopbackServer::closeGate(const std::string& gate)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A set: closing twice is the same as once, and a single openGate opens it.
    closedGates.insert(gate);
}

void LoopbackServer::openGate(const std::string& gate)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closedGates.erase(gate);
    }
    // Notified after the lock drops; passGate and trickling waiters re-check their gate.
    changed.notify_all();
}

bool LoopbackServer::passGate(const std::string& gate)
{
    std::unique_lock<std::mutex> lock(mutex);
    // No time-out here: a handler stays until the gate opens or the server stops.
    changed.wait(lock, [&] { return stopping || closedGates.count(gate) == 0; });
    return !stopping;
}

void LoopbackServer::handle(const httplib::Request& request, httplib::Response& response)
{
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    // httplib's path already lacks the query, so the raw text after "?" is taken from the target.
    const size_t question = request.target.find('?');
    if (question != std::string::npos)
        record.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        if (!isPseudoHeader(name))
            record.headers.emplace_back(name, value);
    }
    record.body = request.body;
    record.receivedAt = std::chrono::steady_clock::now();

    Route found;
    bool routed = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded even without a route, so 404 requests count for waitForRequests.
        recorded.push_back(record);
        // A HEAD request uses the GET route.
        const std::string method = request.method == "HEAD" ? "GET" : request.method;
        const auto it = routes.find({method, request.path});
        if (it != routes.end()) {
            // Copied so the lock is released before any wait or write; a later route() does not
            // change an answer already under way.
            found = it->second;
            routed = true;
        }
    }
    changed.notify_all();

    if (!routed) {
        response.status = 404;
        response.set_content("no route", "text/plain");
        return;
    }
    // A trickling route ignores delayMs and the stall fields; its gate ends the trickle instead of
    // holding the answer.
    if (found.trickleMs > 0) {
        trickle(found, response);
        return;
    }
    // The delay runs first, then the gate; if the server stops during either, the reply is a bare
    // 503.
    if ((found.delayMs > 0 && !pause(found.delayMs)) || (!found.gate.empty() && !passGate(found.gate))) {
        response.status = 503;
        return;
    }
    answer(found, response);
}

bool LoopbackServer::tricklesOn(const std::string& gate) const
{
    // Caller holds mutex. A route with no gate trickles until the server stops or all bytes are
    // sent; a named gate trickles only while closed, so a gate never closed sends everything at
    // once.
    return gate.empty() || closedGates.count(gate) != 0;
}

bool LoopbackServer::pauseWhileTrickling(const std::string& gate, int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns early once the gate opens so the rest goes out without the last wait; a plain
    // time-out just means the next piece is due.
    changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping || !tricklesOn(gate); });
    return !stopping;
}

void LoopbackServer::trickle(const Route& route, httplib::Response& response)
{
    response.status = route.status;
    for (const auto& [name, value] : route.headers)
        response.set_header(name, value);
    const std::string gate = route.gate;
    // A trickleBytes of 0 is raised to 1 so each step sends something.
    const size_t piece = std::max<size_t>(route.trickleBytes, 1);
    const int ms = route.trickleMs;
    response.set_content_provider(
        route.trickleTotal, route.contentType,
        [this, gate, piece, ms](size_t, size_t length, httplib::DataSink& sink) {
            bool trickling = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The gate may change between this read and the wait; pauseWhileTrickling tests it
                // again.
                trickling = tricklesOn(gate);
            }
            // Returning false makes httplib abandon the response, cutting the body short.
            if (trickling && !pauseWhileTrickling(gate, ms))
                return false;
            // Once the gate is open, pieces of up to 64 KiB send the rest at once.
            const size_t count = trickling ? std::min(piece, length) : std::min<size_t>(length, 64 * 1024);
            const std::string bytes(count, 't');
            return sink.write(bytes.data(), bytes.size());
        });
}

void LoopbackServer::answer(const Route& route, httplib::Response& response)
{
    response.status = route.status;
    for (const auto& [name, value] : route.headers)
        response.set_header(name, value);
    // Only chunked or stalled bodies need a provider; any other body is set whole with its
    // Content-Length.
    if (!route.chunked && route.stallMs <= 0) {
        response.set_content(route.body, route.contentType);
        return;
    }

    // Shared because httplib calls the provider after answer returns.
    const auto body = std::make_shared<const std::string>(route.body);
    // Without a stall, npos can never equal an offset, and offset < npos makes the clamp below
    // harmless.
    const size_t stallAt = route.stallMs > 0 ? route.stallAfterBytes : std::string::npos;
    const int stallMs = route.stallMs;
    const auto stalled = std::make_shared<bool>(false);
    // Sends the body in pieces so that a chunked reply really has several chunks.
    const auto provide = [this, body, stallAt, stallMs, stalled](size_t offset, httplib::DataSink& sink) {
        // Body of 1000 bytes, stallAfterBytes 300: writes cover 0–256 and 256–300, the call at
        // offset 300 pauses stallMs, then 300–556 and on. The flag keeps it to one pause.
        if (offset == stallAt && !*stalled) {
            *stalled = true;
            if (!pause(stallMs))
                return false;
        }
        if (offset >= body->size()) {
            // done() ends the chunked stream with its final empty chunk.
            sink.done();
            return true;
        }
        size_t end = std::min(body->size(), offset + PieceBytes);
        // Clamping to stallAt makes some write end exactly there, so the offset test above is hit.
        if (offset < stallAt)
            end = std::min(end, stallAt);
        return sink.write(body->data() + offset, end - offset);
    };
    if (route.chunked) {
        response.set_chunked_content_provider(route.contentType, provide);
    } else {
        response.set_content_provider(body->size(), route.contentType,
                                      [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                          return provide(offset, sink);
                                      });
    }
}

bool makeSelfSignedCertificate(const QString& folder, std::string& certificateFile, std::string& keyFile,
                               const QString& host)
{
    const QDir dir(folder);
    const QString certificate = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    QString names = "DNS:localhost,IP:127.0.0.1";
    if (!host.isEmpty())
        names = (host.front().isDigit() ? "IP:" : "DNS:") + host;
    const QString commonName = host.isEmpty() ? QString("localhost") : host;
    // -nodes leaves the key unencrypted so the server loads it without a passphrase.
    const ChildResult result = runChild("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                                                    "-subj", "/CN=" + commonName, "-addext",
                                                    "subjectAltName=" + names, "-keyout", key, "-out",
                                                    certificate});
    // Failure when the child did not finish or exited with a nonzero code; the output strings are
    // then left unchanged.
    if (!result.finished || result.exitCode != 0)
        return false;
    // encodeName gives the local 8-bit file-name encoding, the native path the SSL constructor
    // expects.
    certificateFile = QFile::encodeName(certificate).toStdString();
    keyFile = QFile::encodeName(key).toStdString();
    return true;
}
