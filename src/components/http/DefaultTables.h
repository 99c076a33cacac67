#pragma once

#include <mutex>
#include <string>

#include "http/HttpTypes.h"

// The process-wide default header and cookie tables that every transfer carries. Each table has
// its own mutex, held only while it is read, copied or changed; no other lock is ever taken
// while holding it. Any thread. The tables live until the process ends (never destroyed).
namespace HttpClient {

class NameValueTable {
public:
    void set(const std::string& name, const std::string& value);
    // The value, or the empty text when the name is absent.
    std::string get(const std::string& name) const;
    void remove(const std::string& name);
    StringMap snapshot() const;

private:
    mutable std::mutex mutex;
    StringMap values;
};

NameValueTable& defaultHeaders();
NameValueTable& defaultCookies();

// The default header that carries the access token; it goes to the service origins only.
constexpr const char* AccessTokenHeader = "AT";

} // namespace HttpClient
