#include "common/FileMd5.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/MD5.h"

// OpenSSL's MD5 rather than our MD5 class: files can be large, and its block transform is the
// faster one; the class stays for the short texts of the request signatures.
std::string fileMd5(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::string();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::string();
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        const qint64 read = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (read < 0)
            return std::string();
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(read)) != 1)
            return std::string();
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), bytes, &length) != 1)
        return std::string();
    return MD5::bytesToHexString(bytes, length);
}
