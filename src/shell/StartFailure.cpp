#include "shell/StartFailure.h"

#include "Log/log_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

void reportStartFailure(const QString& text)
{
    // Paths and lock owners are outside text: escaped as the log escapes, on one line.
    const QByteArray bytes = "tarn: " + QByteArray::fromStdString(escapedForLog(text.toStdString())) + "\n";
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString folderProblem(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    if (!QFileInfo(existing).isDir())
        return QStringLiteral("%1 is not a folder").arg(existing);
    // The system's own word for it (permission, read-only file system, no space).
    QTemporaryFile probe(existing + "/.tarn-probe-XXXXXX");
    if (!probe.open())
        return QStringLiteral("cannot write in %1: %2").arg(existing, probe.errorString());
    return QStringLiteral("cannot write in %1").arg(existing);
}
