#include "common/LogZip.h"

#include "Log/log_helper.h"
#include "common/AtomicFile.h"
#include "common/StringUtil.h"

#include <private/qzipwriter_p.h>

#include <QBuffer>
#include <QFile>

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
    // The archive is built in memory (the files are read whole anyway) and replaces the file in
    // one step, so a killed or failed write leaves the old archive and no half one.
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    {
        QZipWriter writer(&archive);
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
        // Closing the writer writes the central directory.
        writer.close();
        if (writer.status() != QZipWriter::NoError)
            return fail("无法写入压缩文件", zipPath, QStringLiteral("the zip writer failed"));
    }

    std::string error;
    if (!AtomicFile::replace(toNativeStdString(zipPath), archive.data().toStdString(), &error))
        return fail("无法写入压缩文件", zipPath, QString::fromUtf8(error.c_str()));
    return 0;
}

} // namespace LogZip
