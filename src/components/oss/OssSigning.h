#pragma once

#include <ctime>
#include <string>

// Request signing for the object-storage service's header-signed requests with temporary
// credentials (HMAC-SHA1 over a canonical text, base64 in the Authorization header), and the
// encoding of object keys in request paths.
//
// Pure functions without state; any thread. They neither check nor log their inputs: callers
// keep the secret and the signature out of logs.
namespace components_oss {

// `time` as an RFC 1123 date in GMT ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
std::string httpDate(std::time_t time);

// The canonical text signed for a PUT without Content-MD5. The security token header is part of
// it when the token is not empty. The resource is "/<bucket>/<key>" with the key unencoded.
std::string putStringToSign(const std::string& contentType, const std::string& date,
                            const std::string& securityToken, const std::string& bucket,
                            const std::string& key);

// base64(HMAC-SHA1(secret, stringToSign)).
std::string signature(const std::string& accessKeySecret, const std::string& stringToSign);

// The Authorization header's value: "OSS <accessKeyId>:<signature>".
std::string authorization(const std::string& accessKeyId, const std::string& signatureText);

// The key percent-encoded for a request path: unreserved characters and "/" stay, every other
// byte becomes %XX.
std::string encodeObjectKey(const std::string& key);

} // namespace components_oss
