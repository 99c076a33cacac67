#include "http/Parsers.h"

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
    return std::make_unique<HttpResponse>(*response);
}

} // namespace HttpClient
