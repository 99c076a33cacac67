/*
 * Implements the single PUT handler and its checks. serve pops any queued hook and runs it
 * unlocked, then holds mutex for the rest of the request: it logs the request, answers a queued
 * scripted failure if there is one, and otherwise checks in turn the bucket in the Host header,
 * the Date's freshness, the Authorization format, the key id, the security token and an HMAC-SHA1
 * signature it computes itself. Only a request passing every check is stored and answered 200 with
 * an ETag. Every answer carries a request id taken from a counter that rises once per request.
 */
#include "support/OssStandIn.h"

#include "support/Digests.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

std::string lower(std::string text)
{
    // tolower gets unsigned char values so bytes above 127 are not passed as negatives.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string base64(const unsigned char* data, size_t size)
{
    // Room for the encoding plus the NUL EVP_EncodeBlock writes: a 20-byte digest needs
    // 4*((20+2)/3)+1 = 29 bytes and yields 28 characters.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    // Trims to the returned length, dropping the NUL; a negative return becomes an empty string.
    out.resize(static_cast<size_t>(std::max(length, 0)));
    return out;
}

std::string hmacSha1Base64(const std::string& secret, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_MAX_MD_SIZE fits any digest; for SHA-1, length comes back as 20.
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    return base64(digest, length);
}

// The service accepts a Date within 15 minutes of its own clock.
bool dateIsCurrent(const std::string& date)
{
    struct tm parsed {};
    // The whole string must match the format; trailing text after "GMT" is refused.
    const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
    if (!end || *end != '\0')
        return false;
    // timegm reads the fields as UTC, matching the "GMT" in the format.
    const std::time_t when = timegm(&parsed);
    // Either direction counts: a Date 16 minutes ahead or behind the local clock is refused.
    return std::abs(std::difftime(std::time(nullptr), when)) <= 15 * 60;
}

// The canonical text: verb, Content-MD5, Content-Type, Date, every x-oss-* header by lower-case
// name in order, then the resource.
std::string stringToSign(const httplib::Request& request, const std::string& bucket, const std::string& key)
{
    // A map keeps names sorted; lower-casing first makes "X-OSS-Meta" and "x-oss-meta" one entry,
    // and the later one wins.
    std::map<std::string, std::string> ossHeaders;
    for (const auto& header : request.headers) {
        const std::string name = lower(header.first);
        // compare on a name shorter than 6 characters gives nonzero, so it is skipped.
        if (name.compare(0, 6, "x-oss-") == 0)
            ossHeaders[name] = header.second;
    }
    // Missing headers leave empty lines, so a PUT with only Content-Type and Date begins
    // "PUT\n\ntext/plain\n<date>\n".
    std::string text = request.method + "\n" + request.get_header_value("Content-MD5") + "\n" +
                       request.get_header_value("Content-Type") + "\n" + request.get_header_value("Date") + "\n";
    for (const auto& header : ossHeaders)
        text += header.first + ":" + header.second + "\n";
    return text + "/" + bucket + "/" + key;
}

std::string errorBody(const std::string& code, const std::string& message, const std::string& requestId,
                      const std::string& extra)
{
    // extra goes in just before the closing tag and must bring its own indentation and newlines.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code + "</Code>\n  <Message>" +
           message + "</Message>\n  <RequestId>" + requestId + "</RequestId>\n  <HostId>oss-stand-in</HostId>\n" +
           extra + "</Error>\n";
}

} // namespace

OssStandIn::OssStandIn(std::string host) : serviceHost(std::move(host)), server(std::make_unique<httplib::Server>())
{
    // Only PUT is registered; "/(.*)" matches any path.
    server->Put("/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    });
    // On failure boundPort stays non-positive, no thread starts and running() is false.
    boundPort = server->bind_to_any_port("127.0.0.1");
    if (boundPort <= 0)
        return;
    thread = std::thread([this] { server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms, for at most 5 seconds, until the accept loop runs.
    while (!server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

OssStandIn::~OssStandIn()
{
    server->stop();
    if (thread.joinable())
        thread.join();
}

bool OssStandIn::running() const
{
    return boundPort > 0 && server->is_running();
}

int OssStandIn::port() const
{
    return boundPort;
}

std::string OssStandIn::endpoint() const
{
    return "http://" + serviceHost + ":" + std::to_string(boundPort);
}

std::string OssStandIn::connectTo() const
{
    return "127.0.0.1:" + std::to_string(boundPort);
}

void OssStandIn::addCredentials(const std::string& accessKeyId, const std::string& accessKeySecret,
                                const std::string& securityToken)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Registering an id again replaces its secret and token.
    credentials[accessKeyId] = {accessKeySecret, securityToken};
}

void OssStandIn::failNextRequest(int status, const std::string& code, const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Failures queue first in, first out, one per request.
    scripted.push_back({status, code, message});
}

void OssStandIn::beforeNextAnswer(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex);
    hooks.push_back(std::move(hook));
}

std::vector<OssStandIn::Object> OssStandIn::objects() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stored;
}

std::vector<OssStandIn::Request> OssStandIn::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

void OssStandIn::serve(const httplib::Request& request, httplib::Response& response)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!hooks.empty()) {
            // Each request takes the oldest hook, so hooks run in the order queued.
            hook = std::move(hooks.front());
            hooks.pop_front();
        }
    }
    // Outside the lock: the hook may call back into the stand-in.
    if (hook)
        hook();
    std::lock_guard<std::mutex> lock(mutex);
    const std::string requestId = "stand-in-" + std::to_string(nextRequestId++);
    // Set before any check, so refusals, scripted failures and successes all carry it.
    response.set_header("x-oss-request-id", requestId);

    std::string host = request.get_header_value("Host");
    // httplib's path is already decoded; dropping the leading slash turns "/dir/a.txt" into
    // "dir/a.txt".
    const std::string key = request.path.substr(1);
    // Logged with status 0 before judging; the reference below then records the outcome. It stays
    // valid because the lock is held and seen does not grow meanwhile.
    seen.push_back({host, key, request.get_header_value("Authorization"), 0});
    int& status = seen.back().status;
    const auto refuse = [&](int code, const std::string& errorCode, const std::string& message,
                            const std::string& extra = std::string()) {
        status = code;
        response.status = code;
        response.set_content(errorBody(errorCode, message, requestId, extra), "application/xml");
    };

    // A queued failure wins over every check, so even a request with a bad host or signature gets
    // the scripted answer.
    if (!scripted.empty()) {
        const Scripted failure = scripted.front();
        scripted.pop_front();
        status = failure.status;
        response.status = failure.status;
        if (!failure.code.empty())
            response.set_content(errorBody(failure.code, failure.message, requestId, ""), "application/xml");
        return;
    }

    // Drops the port; with no colon, rfind gives npos and the whole host is kept.
    host = host.substr(0, host.rfind(':'));
    const std::string suffix = "." + serviceHost;
    // The host must be strictly longer than the suffix, so the bucket is never empty:
    // "b1.oss-test.example:8080" with the default host leaves bucket "b1".
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return refuse(400, "InvalidBucketName", "The request must name its bucket in the host.");
    const std::string bucket = host.substr(0, host.size() - suffix.size());

    if (!dateIsCurrent(request.get_header_value("Date")))
        return refuse(403, "RequestTimeTooSkewed", "The difference between the request time and the current time is too large.");

    const std::string authorization = request.get_header_value("Authorization");
    const size_t colon = authorization.rfind(':');
    // Expects "OSS <id>:<signature>"; splitting at the last colon lets the id itself contain
    // colons.
    if (authorization.compare(0, 4, "OSS ") != 0 || colon == std::string::npos)
        return refuse(403, "AccessDenied", "The request carries no valid Authorization header.");
    const std::string accessKeyId = authorization.substr(4, colon - 4);
    const auto known = credentials.find(accessKeyId);
    if (known == credentials.end())
        return refuse(403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist in our records.");
    // The header must equal the registered token exactly.
    if (request.get_header_value("x-oss-security-token") != known->second.securityToken)
        return refuse(403, "InvalidSecurityToken", "The security token you provided is invalid.");

    const std::string text = stringToSign(request, bucket, key);
    const std::string provided = authorization.substr(colon + 1);
    // The Base64 signatures are compared as plain strings.
    if (provided != hmacSha1Base64(known->second.accessKeySecret, text)) {
        // As the service does, the refusal echoes what the client sent.
        return refuse(403, "SignatureDoesNotMatch",
                      "The request signature we calculated does not match the signature you provided. "
                      "Check your key and signing method.",
                      "  <SignatureProvided>" + provided + "</SignatureProvided>\n  <OSSAccessKeyId>" + accessKeyId +
                          "</OSSAccessKeyId>\n");
    }

    // Content-Type is stored as sent.
    stored.push_back({bucket, key, request.body, request.get_header_value("Content-Type")});
    status = 200;
    response.status = 200;
    // The ETag is referenceMd5UpperHex of the body, in double quotes; the 200 reply has no body.
    response.set_header("ETag", "\"" + referenceMd5UpperHex(request.body) + "\"");
}
