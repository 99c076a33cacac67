#include "common/FileMd5.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include "common/MD5.h"

std::string fileMd5(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::string();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    MD5 digest{std::string()};
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        const qint64 read = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (read < 0)
            return std::string();
        if (read == 0)
            return digest.hexdigest();
        digest.update(buffer.data(), static_cast<size_t>(read));
    }
}
