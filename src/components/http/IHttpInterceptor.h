#pragma once

#include "http/HttpTypes.h"

// A hook that sees every request before its transfer and every response after it, on the
// worker thread that runs the task. Returning true takes the task over: the client destroys it
// without calling its completion function, and the interceptor answers the caller itself.
// An interceptor works on its copies only and must be safe to call from several workers at once.
namespace HttpClient {

class IHttpInterceptor {
public:
    virtual ~IHttpInterceptor() = default;

    virtual bool onResponse(HttpResponse response) = 0;
    virtual bool onRequest(HttpRequest request) = 0;
};

} // namespace HttpClient
