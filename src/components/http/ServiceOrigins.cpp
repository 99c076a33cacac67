/*
 * Decides whether a URL points at one of the service bases by comparing scheme, host and port
 * parsed with libcurl's URL API. The bases are either a list given to setBases or, when none is
 * set (at start or after useDeploymentBases), the four [Service] values read from the deployment
 * settings at each check. A mutex guards the override; matches takes a copy of the list under it
 * and parses outside it.
 */
#include "http/ServiceOrigins.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "common/DeploymentSettings.h"

namespace HttpClient::ServiceOrigins {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;

    bool operator==(const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

struct State {
    std::mutex mutex;
    std::optional<std::vector<std::string>> bases; // none: the deployment settings' bases
};

State& state()
{
    // Leaked: transfers on the never-destroyed client's workers may check origins during exit.
    static State* const s = new State;
    return *s;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

std::optional<Origin> originOf(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    CURLU* url = curl_url();
    if (!url)
        return std::nullopt;
    std::optional<Origin> origin;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        const auto scheme = urlPart(url, CURLUPART_SCHEME, 0);
        const auto host = urlPart(url, CURLUPART_HOST, 0);
        const auto port = urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if (scheme && host && port)
            origin = Origin{lower(*scheme), lower(*host), *port};
    }
    curl_url_cleanup(url);
    return origin;
}

std::vector<std::string> currentBases()
{
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Only the override is read under the lock; the deployment settings are read after it is
        // released.
        if (s.bases)
            return *s.bases;
    }
    std::vector<std::string> bases;
    for (const char* key : {"WebappBase", "WebappTestBase", "ApiBase", "ApiTestBase"})
        bases.push_back(DeploymentSettings::value("Service", key));
    return bases;
}

} // namespace

void setBases(std::vector<std::string> bases)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.bases = std::move(bases);
}

void useDeploymentBases()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.bases.reset();
}

bool matches(const std::string& url)
{
    const auto target = originOf(url);
    if (!target)
        return false;
    for (const std::string& base : currentBases()) {
        // A base that does not parse, such as an empty setting, gives nullopt, which never equals
        // the engaged target, so it matches nothing.
        if (originOf(base) == target)
            return true;
    }
    return false;
}

} // namespace HttpClient::ServiceOrigins
