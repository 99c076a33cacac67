/*
 * Defines the success check: transfer, HTTP status and server error code must all be clean.
 */
#include "http/HttpTypes.h"

namespace HttpClient {

bool HttpResponse::isOk() const
{
    return result.curlCode == 0 && result.httpStatus == 200 && result.errorCode == 0;
}

} // namespace HttpClient
