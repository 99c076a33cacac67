/*
 * Stores query pairs in a map and joins them in name order, unencoded.
 */
#include "http/Params.h"

namespace HttpClient {

void Params::set(const std::string& name, const std::string& value)
{
    values[name] = value;
}

std::string Params::toQueryString() const
{
    std::string query;
    for (const auto& [name, value] : values) {
        // The separator goes before every pair but the first, so there is no trailing '&'.
        if (!query.empty())
            query += '&';
        query += name;
        query += '=';
        query += value;
    }
    return query;
}

} // namespace HttpClient
