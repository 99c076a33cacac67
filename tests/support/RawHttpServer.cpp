/*
 * Serves one connection at a time on a thread that the constructor starts: serve() accepts, does
 * the TLS handshake when asked, calls serveOne() and closes. serveOne() reads the head a byte at a
 * time, reads the body under the Script's pace and pause rules, takes any overrun, then writes the
 * answer and the trickle. The state tests read (connections, bodyBytes, resumed, stopping) lives
 * under mutex, and each change is signalled on changed. pause() is both a sleep and a stop check,
 * so the destructor's stopping flag ends every wait.
 */
#include "support/RawHttpServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The longest single wait for the listening socket, the next bytes or a resume, so a stop is seen
// within about this long.
constexpr int SliceMs = 100;
// How often a paced read looks again whether more of the body is due.
constexpr int PaceMs = 20;
// After the announced body, how long the server still listens for bytes that should not come.
constexpr int OverrunMs = 300;

// A timeout and a poll error both read as false.
bool readableSocket(int fd, int ms)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
}

// Matches in a lowercased copy and parses the number from the original at the same offset: 17 is
// the length of the searched text, and stoull skips the space after the colon. Without the header
// the length is 0, so the body counts as empty.
size_t contentLength(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 17));
}

bool expectsContinue(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("\r\nexpect: 100-continue") != std::string::npos;
}

// On any failure the context, possibly null, is freed and null is returned, which the constructor
// treats as not running.
SSL_CTX* tlsServerContext(const std::string& certificateFile, const std::string& keyFile)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context && SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) == 1)
        return context;
    SSL_CTX_free(context);
    return nullptr;
}

} // namespace

RawHttpServer::RawHttpServer(Script script)
    : script(std::move(script))
{
    const bool v6 = this->script.ipv6;
    listening = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed storage leaves port 0, so bind lets the system choose it and getsockname reads it
    // back.
    sockaddr_storage address{};
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // Every early return leaves port at 0 and starts no thread, so isRunning() is false and the
    // destructor only closes what was opened.
    if (listening < 0)
        return;
    if (!this->script.certificateFile.empty()) {
        tlsContext = tlsServerContext(this->script.certificateFile, this->script.keyFile);
        if (!tlsContext)
            return;
        // OpenSSL writes without MSG_NOSIGNAL: an answer to a client that left must not end the test.
        signal(SIGPIPE, SIG_IGN);
    }
    // Set before listening, so that accepted connections advertise the small window from the start.
    if (this->script.receiveBuffer > 0)
        setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &this->script.receiveBuffer, sizeof this->script.receiveBuffer);
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listening, 8) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Started last, once the port is known and the socket is listening.
    thread = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex and followed by notify_all, so a wait in pause() or on a resume
        // wakes at once instead of at its timeout.
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
    if (listening >= 0)
        close(listening);
    SSL_CTX_free(tlsContext);
}

bool RawHttpServer::isRunning() const
{
    return port > 0;
}

std::string RawHttpServer::connectTo() const
{
    return (script.ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
}

int RawHttpServer::listeningPort() const
{
    return port;
}

std::vector<std::string> RawHttpServer::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connections;
}

bool RawHttpServer::waitForBodyBytes(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // bodyBytes is reset for each new connection, so this counts only the connection in progress;
    // the predicate is checked again each time readInto notifies.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bodyBytes >= count; });
}

void RawHttpServer::resume()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        resumed = true;
    }
    changed.notify_all();
}

bool RawHttpServer::pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // True while the server may go on: pause(0) is only a stop check, and pause(n) sleeps n ms
    // unless a stop ends it early.
    return !changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void RawHttpServer::serve()
{
    while (pause(0)) {
        if (!readableSocket(listening, SliceMs))
            continue;
        const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A record starts for each accepted connection, even one whose TLS handshake then
            // fails, so received() has one entry per connection.
            connections.emplace_back();
            bodyBytes = 0;
        }
        if (tlsContext) {
            // Blocking reads of a record's rest end within a second, so that the end is never held.
            const timeval limit{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            tls = SSL_new(tlsContext);
            if (tls && SSL_set_fd(tls, connection) == 1 && SSL_accept(tls) == 1)
                serveOne(connection);
            SSL_free(tls);
            tls = nullptr;
        } else {
            serveOne(connection);
        }
        close(connection);
    }
}

// Reads at most `most` bytes once readable within waitMs; false when the client closed.
bool RawHttpServer::readable(int connection, int ms) const
{
    // SSL_pending counts bytes already decrypted from a record that was pulled in; poll on the
    // socket cannot see them.
    return (tls && SSL_pending(tls) > 0) || readableSocket(connection, ms);
}

bool RawHttpServer::write(int connection, const std::string& bytes)
{
    // An empty write counts as success without calling SSL_write.
    if (tls)
        return bytes.empty() || SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RawHttpServer::readInto(int connection, size_t most, int waitMs)
{
    // Nothing to read within waitMs is not an end: true lets the caller loop and check for a stop
    // again.
    if (!readable(connection, waitMs))
        return true;
    // Each read is capped at 64 KiB; with most set to 1 the head is read byte by byte.
    std::string buffer(std::min<size_t>(most, 65536), '\0');
    ssize_t n = 0;
    if (tls) {
        n = SSL_read(tls, buffer.data(), static_cast<int>(buffer.size()));
        // A record still coming in (the read timed out) is no end.
        if (n <= 0 && SSL_get_error(tls, static_cast<int>(n)) == SSL_ERROR_WANT_READ)
            return true;
    } else {
        n = recv(connection, buffer.data(), buffer.size(), 0);
    }
    // Zero is an orderly close by the client and a negative value an error; both end the
    // connection.
    if (n <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.back().append(buffer.data(), static_cast<size_t>(n));
        const size_t head = connections.back().find("\r\n\r\n");
        // Example: with "\r\n\r\n" at offset 100 of a 150-byte record, the head is 104 bytes and
        // bodyBytes is 46, including any bytes past the announced length.
        if (head != std::string::npos)
            bodyBytes = connections.back().size() - head - 4;
    }
    changed.notify_all();
    return true;
}

void RawHttpServer::serveOne(int connection)
{
    const auto current = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return connections.back();
    };
    const auto body = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return bodyBytes;
    };
    // One byte per read, so nothing past the head is taken before the body's pace and pause rules
    // apply.
    while (current().find("\r\n\r\n") == std::string::npos) {
        if (!pause(0) || !readInto(connection, 1, SliceMs))
            return;
    }
    const std::string head = current().substr(0, current().find("\r\n\r\n") + 4);
    const size_t length = contentLength(head);
    if (expectsContinue(head))
        (void)write(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    // The pace counts from the body's start: by any moment, no more than that much has been read.
    const auto bodyStart = std::chrono::steady_clock::now();
    while (body() < length) {
        if (!pause(0))
            return;
        // Once pauseAfterBytes of the body are in, waits in 100 ms slices for resume() or a stop;
        // without a resume, continue leads back to the stop check.
        if (script.pauseAfterBytes > 0 && body() >= script.pauseAfterBytes) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(SliceMs), [this] { return stopping || resumed; });
            if (!resumed)
                continue;
        }
        size_t most = length - body();
        if (script.bytesPerSecond > 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - bodyStart);
            // Example: at 1000 bytes per second and 250 ms elapsed, due is 250, which a readStep
            // of 100 rounds down to 200. If no more than that has been read, it waits 20 ms and
            // looks again; otherwise it reads at most the difference.
            size_t due = static_cast<size_t>(script.bytesPerSecond * static_cast<double>(elapsed.count()) / 1000);
            if (script.readStep > 0)
                due -= due % script.readStep;
            if (due <= body()) {
                if (!pause(PaceMs))
                    return;
                continue;
            }
            most = std::min(most, due - body());
        }
        if (!readInto(connection, most, SliceMs))
            return;
    }
    // Keeps reading whatever arrives within 300 ms of the last read, so bytes past the announced
    // body land in the record; readable was just checked, so readInto needs no wait.
    while (readable(connection, OverrunMs) && readInto(connection, 65536, 0)) {
    }
    if (!write(connection, script.answer))
        return;
    // One "x" every trickleMs, trickleBytes times, ending early when the destructor sets stopping
    // or a write fails.
    for (size_t sent = 0; sent < script.trickleBytes && pause(script.trickleMs); ++sent) {
        if (!write(connection, "x"))
            return;
    }
}
