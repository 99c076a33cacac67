/*
 * Computes MD5 through OpenSSL's one-shot EVP_Digest and writes each digest byte as two upper-case
 * hex digits, high nibble first, e.g. 0x3A as 3A.
 */
#include "support/Digests.h"

#include <openssl/evp.h>

std::string referenceMd5UpperHex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}
