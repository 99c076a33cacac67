#include "common/FileMd5.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/MD5.h"
#include "common/OrdinaryFile.h"

std::string fileMd5(const QString& path)
{
    int64_t size = 0;
    std::string reason;
    const int descriptor = openOrdinaryFile(QFile::encodeName(path).toStdString(), size, reason);
    if (descriptor < 0)
        return std::string();
    MD5 digest{std::string()};
    std::vector<char> buffer(1024 * 1024);
    // The size at opening bounds the read: a file that grows meanwhile never holds the reader.
    int64_t left = size;
    bool failed = false;
    while (left > 0) {
        const ssize_t read = ::read(descriptor, buffer.data(), static_cast<size_t>(std::min<int64_t>(left, buffer.size())));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            failed = true;
            break;
        }
        if (read == 0)
            break;
        digest.update(buffer.data(), static_cast<size_t>(read));
        left -= read;
    }
    ::close(descriptor);
    return failed ? std::string() : digest.hexdigest();
}
