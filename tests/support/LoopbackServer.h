#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>

namespace httplib {
class Server;
struct Request;
struct Response;
}

// An HTTP (or HTTPS) server for tests, in this process, on 127.0.0.1 at a port the system
// chooses. Answers are scripted per method and path; every request is recorded.
//
// The server runs on its own threads from construction; the destructor stops it, cutting short
// any delay or stall still in progress and ending idle kept-alive connections, and returns
// within a few seconds. route() and the readers may be called from any thread. A path without a
// route answers 404 "no route".
//
// A connection serves up to 5 requests (or as many as the constructor says) and is closed after
// one second without a request.
struct Route {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers; // extra response headers
    int delayMs = 0;                   // wait before answering
    std::string gate;                  // when set: answer only once this gate is open (see closeGate);
                                       // a trickling answer trickles until it opens
    size_t stallAfterBytes = 0;        // with stallMs > 0: send this much (less than the body), then pause
    int stallMs = 0;
    bool chunked = false;              // chunked transfer encoding, no Content-Length
    // A slow answer that keeps going: with trickleMs > 0, it announces trickleTotal bytes (body is
    // not used) and sends trickleBytes of them every trickleMs; once the gate opens, the rest at
    // once. Cut short when the server stops.
    size_t trickleTotal = 0;
    size_t trickleBytes = 0;
    int trickleMs = 0;

    // `total` bytes sent 16 at a time every 100 ms: 160 B/s, a slow download that keeps going
    // (above the client's low-speed rule), until the gate, when given, opens.
    static Route trickling(size_t total, std::string gate = std::string())
    {
        Route route;
        route.trickleTotal = total;
        route.trickleBytes = 16;
        route.trickleMs = 100;
        route.gate = std::move(gate);
        return route;
    }

    // A plain answer with this status and body.
    static Route reply(int status, std::string body)
    {
        Route route;
        route.status = status;
        route.body = std::move(body);
        return route;
    }
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;                 // raw text after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers; // by name; one name's values in sent order
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;

    // The first value of a header (name without case), empty when absent.
    std::string header(const std::string& name) const;
    // All values of a header (name without case), in the order they were sent.
    std::vector<std::string> headerValues(const std::string& name) const;
};

class LoopbackServer {
public:
    // Plain HTTP.
    LoopbackServer();
    // Plain HTTP; each connection closes after this many replies, the last one saying so.
    explicit LoopbackServer(size_t requestsPerConnection);
    // HTTPS with the given PEM certificate and key files (native paths).
    LoopbackServer(const std::string& certificateFile, const std::string& keyFile);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // False when the server could not be set up or bound.
    bool isRunning() const;
    int port() const;
    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    std::string baseUrl() const;

    // method: "GET", "POST", "PUT", "PATCH", "DELETE" or "OPTIONS"; path without the query.
    void route(const std::string& method, const std::string& path, Route route);

    // A closed gate holds every answer of its routes until it is opened or the server stops; a
    // gate never closed is open. Opening releases the held answers and lets later ones through.
    void closeGate(const std::string& gate);
    void openGate(const std::string& gate);

    std::vector<RecordedRequest> requests() const;
    // Waits, at most timeoutMs, until at least `count` requests were recorded.
    bool waitForRequests(size_t count, int timeoutMs) const;
    // TCP connections accepted so far.
    size_t acceptedConnections() const;

private:
    void start();
    void handle(const httplib::Request& request, httplib::Response& response);
    void answer(const Route& route, httplib::Response& response);
    // Sleeps up to ms; false when the server is stopping.
    bool pause(int ms);
    // Waits while the gate is closed; false when the server is stopping.
    bool passGate(const std::string& gate);
    // A trickling answer goes on while it has no gate or its gate is closed. Under mutex.
    bool tricklesOn(const std::string& gate) const;
    // Sleeps up to ms, less once the trickle may end; false when the server is stopping.
    bool pauseWhileTrickling(const std::string& gate, int ms);
    void trickle(const Route& route, httplib::Response& response);

    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int boundPort = -1;
    bool https = false;
    size_t requestsPerConnection = 5;
    std::atomic<size_t> accepted{0};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<RecordedRequest> recorded;
    std::set<std::string> closedGates;
};

// Writes a self-signed certificate for "localhost" and 127.0.0.1 (or for `host` alone when given)
// and its key as cert.pem and key.pem into folder, with the openssl command. False on failure.
bool makeSelfSignedCertificate(const QString& folder, std::string& certificateFile, std::string& keyFile,
                               const QString& host = QString());
