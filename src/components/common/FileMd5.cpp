#include "common/FileMd5.h"

#include <QFile>

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "common/MD5.h"
#include "common/OrdinaryFile.h"

// OpenSSL's MD5 rather than our MD5 class: files can be large, and its block transform is the
// faster one; the class stays for the short texts of the request signatures.
std::string fileMd5(const QString& path)
{
    int64_t size = 0;
    std::string reason;
    const int descriptor = openOrdinaryFile(QFile::encodeName(path).toStdString(), size, reason);
    if (descriptor < 0)
        return std::string();
    std::string digest = md5OfOpenFile(descriptor, size);
    ::close(descriptor);
    return digest;
}

std::string md5OfOpenFile(int descriptor, int64_t size)
{
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::string();
    std::vector<char> buffer(1024 * 1024);
    // The size at opening bounds the read: a file that grows meanwhile never holds the reader.
    int64_t left = size;
    while (left > 0) {
        const ssize_t read = ::read(descriptor, buffer.data(), static_cast<size_t>(std::min<int64_t>(left, buffer.size())));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return std::string();
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(read)) != 1)
            return std::string();
        left -= read;
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), bytes, &length) != 1)
        return std::string();
    return MD5::bytesToHexString(bytes, length);
}
