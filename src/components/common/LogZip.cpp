#include "common/LogZip.h"

#include "Log/log_helper.h"
#include "common/StringUtil.h"

#include <private/qzipwriter_p.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

int32_t fail(const char* what, const QString& path, const QString& reason)
{
    LogError("%s %s: %s", what, toNativeStdString(path).c_str(), reason.toUtf8().constData());
    return -1;
}

} // namespace

namespace LogZip {

int32_t zipFiles(const QString& zipPath, std::map<std::string, std::string> files)
{
    const QFileInfo target(zipPath);
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/") + target.fileName() +
                             QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return fail("无法创建压缩文件", zipPath, temporary.errorString());

    {
        QZipWriter writer(&temporary);
        for (const auto& entry : files) {
            const QString path = QString::fromUtf8(entry.second.data(), static_cast<int>(entry.second.size()));
            QFile file(path);
            if (!file.exists())
                continue;
            if (!file.open(QIODevice::ReadOnly)) {
                LogWarning("压缩时跳过无法读取的文件：%s", entry.second.c_str());
                continue;
            }
            const QByteArray content = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                LogWarning("压缩时跳过无法读取的文件：%s", entry.second.c_str());
                continue;
            }
            writer.addFile(path, content);
        }
        // Closing the writer writes the central directory and closes the temporary file.
        writer.close();
        // The writer's own status misses failed writes; the device records them.
        if (writer.status() != QZipWriter::NoError || temporary.error() != QFileDevice::NoError)
            return fail("无法写入压缩文件", zipPath, temporary.errorString());
    }

    // rename(2) replaces an existing archive in one step.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(zipPath).constData()) != 0)
        return fail("无法写入压缩文件", zipPath, QString::fromStdString(std::generic_category().message(errno)));
    temporary.setAutoRemove(false);
    return 0;
}

} // namespace LogZip
