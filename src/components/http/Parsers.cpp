#include "http/Parsers.h"

#include <utility>

namespace HttpClient {

const RequestParser& RequestParser::instance()
{
    // Leaked: workers of the never-destroyed client may still use it while the process exits.
    static const RequestParser* const parser = new RequestParser;
    return *parser;
}

std::unique_ptr<HttpRequest> RequestParser::parse(const HttpRequest* request) const
{
    if (!request)
        return nullptr;
    return std::make_unique<HttpRequest>(*request);
}

const ResponseParser& ResponseParser::instance()
{
    static const ResponseParser* const parser = new ResponseParser;
    return *parser;
}

std::unique_ptr<HttpResponse> ResponseParser::parse(std::unique_ptr<HttpResponse> response) const
{
    if (!response)
        return nullptr;
    // The input is deleted on return, so its contents move into the copy.
    return std::make_unique<HttpResponse>(std::move(*response));
}

} // namespace HttpClient
