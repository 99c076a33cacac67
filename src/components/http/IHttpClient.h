#pragma once

#include <memory>
#include <string>

#include "http/HttpTypes.h"

// What the rest of the system needs from an HTTP client: default headers and the synchronous
// run of one task. Implementations say which threads may call them.
namespace HttpClient {

class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    virtual void setHeader(const std::string& name, const std::string& value) = 0;
    virtual std::string getHeader(const std::string& name) = 0;
    // Runs the task and hands it back, or returns null when it was taken over (and destroyed).
    virtual std::unique_ptr<HttpTask> execute(std::unique_ptr<HttpTask> task) = 0;
};

} // namespace HttpClient
