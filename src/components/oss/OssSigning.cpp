/*
 * Builds the parts of a header-signed PUT: an RFC 1123 GMT date, the canonical text to sign, its
 * HMAC-SHA1 signature in base64, the Authorization value, and the percent-encoded key for the
 * path. The signature covers the content type, date, security token and unencoded key, so a
 * request carrying different values than those signed is refused by the service.
 */
#include "oss/OssSigning.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <vector>

namespace components_oss {

std::string httpDate(std::time_t time)
{
    // Fixed names: strftime's %a and %b follow the locale, the header must not.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc {};
    // A time gmtime_r cannot convert gives an empty date.
    if (!gmtime_r(&time, &utc))
        return {};
    char buffer[64];
    // The modulo keeps the table index in range even for an odd struct tm.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7],
                  utc.tm_mday, months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return buffer;
}

std::string putStringToSign(const std::string& contentType, const std::string& date,
                            const std::string& securityToken, const std::string& bucket,
                            const std::string& key)
{
    std::string text = "PUT\n";
    text += "\n"; // no Content-MD5
    text += contentType + "\n";
    text += date + "\n";
    if (!securityToken.empty())
        text += "x-oss-security-token:" + securityToken + "\n";
    // The resource uses the raw key, while the request path uses encodeObjectKey's form.
    text += "/" + bucket + "/" + key;
    return text;
}

std::string signature(const std::string& accessKeySecret, const std::string& stringToSign)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // When HMAC fails, the signature is empty.
    if (!HMAC(EVP_sha1(), accessKeySecret.data(), static_cast<int>(accessKeySecret.size()),
              reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), digest,
              &digestLength))
        return {};
    // A SHA-1 digest is 20 bytes: 4*((20+2)/3)+1 = 29, room for 28 base64 characters and the NUL
    // EVP_EncodeBlock writes.
    std::vector<unsigned char> encoded(4 * ((digestLength + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(digestLength));
    // The returned length excludes the NUL.
    return std::string(reinterpret_cast<const char*>(encoded.data()), length > 0 ? static_cast<size_t>(length) : 0);
}

std::string authorization(const std::string& accessKeyId, const std::string& signatureText)
{
    return "OSS " + accessKeyId + ":" + signatureText;
}

std::string encodeObjectKey(const std::string& key)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(key.size());
    // Bytes are read as unsigned so bytes of 0x80 and above index the hex table correctly. For
    // example, a space becomes %20 and byte 0xE4 becomes %E4.
    for (const unsigned char c : key) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

} // namespace components_oss
