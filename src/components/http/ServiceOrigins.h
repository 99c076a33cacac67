#pragma once

#include <string>
#include <vector>

// The origins (scheme, host, port) of the system's own services. The access-token header goes
// only to URLs of these origins, never to hosts that pages choose.
//
// By default the bases are the deployment settings' [Service] WebappBase, WebappTestBase,
// ApiBase and ApiTestBase, read at each check (so a reload of the settings takes effect).
// setBases replaces them for the rest of the process, or until useDeploymentBases.
// Process-wide; any thread.
namespace HttpClient::ServiceOrigins {

void setBases(std::vector<std::string> bases);
void useDeploymentBases();

// True when the URL's scheme, host and port equal those of one base (the scheme's default port
// stands in for a missing one; scheme and host compare without case). Unparsable URLs never match.
bool matches(const std::string& url);

} // namespace HttpClient::ServiceOrigins
