/*
 * Table test of Params::toQueryString. Pairs are set in the order given, and the string must list
 * them sorted by name in byte order and joined by ampersands, with values left unescaped. A name
 * set twice keeps its last value.
 */
#include "http/Params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using HttpClient::Params;

TEST(HttpParams, JoinsPairsInNameOrderWithoutEncoding)
{
    struct Row {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string query;
    };
    const std::vector<Row> rows = {
        {{{"t", "1"}, {"a", "2"}}, "a=2&t=1"},
        {{}, ""},
        {{{"Z", "1"}, {"a", "2"}, {"_", "3"}}, "Z=1&_=3&a=2"}, // byte order: upper case first
        {{{"q", "a b&c=d"}}, "q=a b&c=d"},
        {{{"k", "old"}, {"k", "new"}}, "k=new"},
    };
    for (const Row& row : rows) {
        Params params;
        for (const auto& [name, value] : row.pairs)
            params.set(name, value);
        EXPECT_EQ(params.toQueryString(), row.query) << "expected " << row.query;
    }
}
