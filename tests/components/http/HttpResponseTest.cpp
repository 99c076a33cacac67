/*
 * Table test of HttpResponse::isOk. Each row sets the libcurl code, the HTTP status and the
 * service errorCode, and only code 0 with status 200 and errorCode 0 may count as ok. The 204 row
 * shows that another success status is refused, and the -3 and 1 rows show that any nonzero
 * errorCode is refused.
 */
#include "http/HttpTypes.h"

#include <gtest/gtest.h>

#include <vector>

TEST(HttpResponse, IsOkOnlyForCurlSuccessStatus200AndNoServerError)
{
    struct Row {
        int curlCode;
        int httpStatus;
        int errorCode;
        bool ok;
    };
    const std::vector<Row> rows = {
        {0, 200, 0, true},
        {6, 0, 0, false},
        {28, 200, 0, false},
        {0, 404, 0, false},
        {0, 204, 0, false},
        {0, 200, -3, false},
        {0, 200, 1, false},
    };
    for (const Row& row : rows) {
        HttpClient::HttpResponse response;
        response.result.curlCode = row.curlCode;
        response.result.httpStatus = row.httpStatus;
        response.result.errorCode = row.errorCode;
        EXPECT_EQ(response.isOk(), row.ok) << row.curlCode << " " << row.httpStatus << " " << row.errorCode;
    }
}
