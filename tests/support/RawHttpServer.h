#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

// An HTTP server for tests that works on the bytes themselves, where a library server would hide
// them: it records every byte each connection brings (also any past the announced body), reads a
// request's body at the pace it is told, and answers with raw bytes, then, when told, one more
// byte at a time. On 127.0.0.1 (or ::1) at a port the system chooses; connections are served one after
// the other, each for one request, then closed. With a certificate and key it speaks TLS
// (OpenSSL, as a real server would: each read of the body pulls a whole record off the socket),
// and records the bytes as they are once decrypted.
//
// The server runs on its own thread from construction; every wait it makes is bounded by the
// destructor, which ends any connection in progress and returns within a second. The readers may
// be called from any thread.
class RawHttpServer {
public:
    struct Script {
        std::string answer;             // raw bytes written once the body is in
        size_t trickleBytes = 0;        // then this many bytes more, one every trickleMs
        int trickleMs = 500;
        size_t bytesPerSecond = 0;      // the pace the body is read at; 0: as it comes
        size_t pauseAfterBytes = 0;     // when set: reading stops after this much of the body until resume()
        int receiveBuffer = 0;          // the connections' receive buffer; 0: the system's
        size_t readStep = 0;            // with bytesPerSecond: the body is read this much at a time
        bool ipv6 = false;              // on [::1] instead of 127.0.0.1
        std::string certificateFile{};  // with keyFile (PEM, native paths): TLS
        std::string keyFile{};
    };

    explicit RawHttpServer(Script script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // False also when TLS was asked for and its certificate or key does not load.
    bool isRunning() const;
    // "127.0.0.1:<port>", or "[::1]:<port>"
    std::string connectTo() const;
    int listeningPort() const;

    // Every byte received, one text per connection, in order of arrival.
    std::vector<std::string> received() const;
    // Waits, at most timeoutMs, until the body of the connection in progress has this many bytes.
    bool waitForBodyBytes(size_t count, int timeoutMs) const;
    void resume();

private:
    void serve();
    void serveOne(int connection);
    bool readInto(int connection, size_t most, int waitMs);
    bool readable(int connection, int ms) const;
    bool write(int connection, const std::string& bytes);
    bool pause(int ms);

    const Script script;
    int listening = -1;
    int port = 0;
    std::thread thread;
    ssl_ctx_st* tlsContext = nullptr;
    ssl_st* tls = nullptr;               // the connection in progress, with TLS; the server's thread only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool resumed = false;
    size_t bodyBytes = 0;
    std::vector<std::string> connections;
};
