/*
 * Keeps name-value tables in which each method holds the table's own mutex for just one lookup,
 * assignment, erase or copy, and hands out two process-wide tables that are created on first use.
 */
#include "http/DefaultTables.h"

namespace HttpClient {

void NameValueTable::set(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    values[name] = value;
}

std::string NameValueTable::get(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

void NameValueTable::remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    values.erase(name);
}

// Returns a copy, so callers can iterate it without the lock while other threads change the table.
StringMap NameValueTable::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return values;
}

// Both leaked: transfers on the never-destroyed client's workers may read them during exit.
NameValueTable& defaultHeaders()
{
    static NameValueTable* const table = new NameValueTable;
    return *table;
}

NameValueTable& defaultCookies()
{
    static NameValueTable* const table = new NameValueTable;
    return *table;
}

} // namespace HttpClient
