#pragma once

#include <memory>

#include "http/HttpTypes.h"

// The stages a request and a response pass through around a transfer. Today both hand back a
// plain copy; they are the place where a request or a reply would be rewritten. Stateless and
// constant: any thread.
namespace HttpClient {

class RequestParser {
public:
    virtual ~RequestParser() = default;
    static const RequestParser& instance();
    // A new copy of the request (the input stays with its owner); null for a null input.
    virtual std::unique_ptr<HttpRequest> parse(const HttpRequest* request) const;
};

class ResponseParser {
public:
    virtual ~ResponseParser() = default;
    static const ResponseParser& instance();
    // A new copy of the response; the input is consumed. Null for a null input.
    virtual std::unique_ptr<HttpResponse> parse(std::unique_ptr<HttpResponse> response) const;
};

} // namespace HttpClient
