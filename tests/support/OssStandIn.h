#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// A small object-storage service on 127.0.0.1 for tests: it takes PUT /<key> addressed to
// "<bucket>.<service host>", checks the request's header signature against the credentials the
// test registered (its own computation, independent of the client's), and stores the object.
// Refusals and scripted failures are answered with the service's XML error body and an
// x-oss-request-id header.
//
// The server runs on its own thread from construction to destruction; every method may be called
// from any thread. Only the header-signed PUT is served.
class OssStandIn {
public:
    struct Object {
        std::string bucket;
        std::string key; // decoded
        std::string body;
        std::string contentType;
    };
    struct Request {
        std::string host;
        std::string key;
        std::string authorization;
        int status = 0;
    };

    explicit OssStandIn(std::string serviceHost = "oss-test.example");
    ~OssStandIn();
    OssStandIn(const OssStandIn&) = delete;
    OssStandIn& operator=(const OssStandIn&) = delete;

    bool running() const;
    int port() const;
    // "http://<service host>:<port>": the endpoint to hand the client.
    std::string endpoint() const;
    // "127.0.0.1:<port>": where the client must connect, since the bucket's host name does not resolve.
    std::string connectTo() const;

    void addCredentials(const std::string& accessKeyId, const std::string& accessKeySecret,
                        const std::string& securityToken);
    // The next request is answered with `status` and an error body with `code` and `message`
    // (no body at all when `code` is empty), whatever it holds.
    void failNextRequest(int status, const std::string& code, const std::string& message);

    // Runs `hook` on the server's thread once the next request has arrived whole, before it is
    // judged or answered (before a scripted failure too); hooks queue, one per request.
    void beforeNextAnswer(std::function<void()> hook);

    std::vector<Object> objects() const;
    std::vector<Request> requests() const;

private:
    struct Secret {
        std::string accessKeySecret;
        std::string securityToken;
    };
    struct Scripted {
        int status;
        std::string code;
        std::string message;
    };

    void serve(const httplib::Request& request, httplib::Response& response);

    const std::string serviceHost;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int boundPort = -1;

    mutable std::mutex mutex; // guards the members below
    std::map<std::string, Secret> credentials;
    std::deque<Scripted> scripted;
    std::deque<std::function<void()>> hooks;
    std::vector<Object> stored;
    std::vector<Request> seen;
    int nextRequestId = 1;
};
