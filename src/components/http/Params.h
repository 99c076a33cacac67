#pragma once

#include <map>
#include <string>

// Request parameters kept in ascending byte order of their names and joined as a query text.
// Nothing is encoded: callers hand texts that are already safe in a URL. Plain value, no locking.
namespace HttpClient {

class Params {
public:
    // Stores or replaces one pair.
    void set(const std::string& name, const std::string& value);
    // name=value pairs in name order joined with "&"; the empty text for no pairs.
    std::string toQueryString() const;

private:
    std::map<std::string, std::string> values;
};

} // namespace HttpClient
