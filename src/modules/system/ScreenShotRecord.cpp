#include "modules/system/ScreenShotRecord.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <string>
#include <utility>

#include "Log/log_helper.h"
#include "common/AtomicFile.h"
#include "common/StringUtil.h"
#include "shell/AppPaths.h"

namespace {

// A line names a picture only when it is a whole resolved path: anything else in the file is
// damage and counts for nothing.
bool isWellFormed(const QByteArray& line)
{
    if (line.isEmpty() || line.size() > ScreenShotRecord::MaxPathBytes)
        return false;
    for (const char byte : line) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code == 0x7f)
            return false;
    }
    const QString path = QString::fromUtf8(line);
    return path.toUtf8() == line && path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path;
}

void keepNewest(QStringList& paths)
{
    if (paths.size() > ScreenShotRecord::MaxEntries)
        paths.erase(paths.begin(), paths.end() - ScreenShotRecord::MaxEntries);
}

// The newest MaxEntries well-formed lines, each once at its last place, oldest first. Read from
// the end, so a path seen again is a look-up, never a search of the list.
QStringList parsed(const QByteArray& bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    QStringList newestFirst;
    QSet<QString> seen;
    for (auto line = lines.crbegin(); line != lines.crend() && newestFirst.size() < ScreenShotRecord::MaxEntries;
         ++line) {
        if (!isWellFormed(*line))
            continue;
        const QString path = QString::fromUtf8(*line);
        if (!seen.contains(path)) {
            seen.insert(path);
            newestFirst << path;
        }
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}

// The last MaxFileBytes of the file, from the first whole line on.
std::optional<QByteArray> boundedTail(QFile& file)
{
    const qint64 size = file.size();
    const bool cut = size > ScreenShotRecord::MaxFileBytes;
    if (cut && !file.seek(size - ScreenShotRecord::MaxFileBytes))
        return std::nullopt;
    QByteArray bytes = file.read(ScreenShotRecord::MaxFileBytes);
    if (cut)
        bytes.remove(0, bytes.indexOf('\n') + 1);
    return bytes;
}

} // namespace

ScreenShotRecord::ScreenShotRecord(QString file) : file(std::move(file)) {}

ScreenShotRecord ScreenShotRecord::appRecord()
{
    const QString root = dataRoot();
    return ScreenShotRecord(root.isEmpty() ? QString() : root + QStringLiteral("ScreenShots.record"));
}

std::optional<QStringList> ScreenShotRecord::load() const
{
    if (file.isEmpty())
        return std::nullopt;
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return QStringList();
    // Never opened unless a regular file: a named pipe would wait for a writer.
    QFile reader(file);
    if (!info.isFile() || !reader.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QByteArray> bytes = boundedTail(reader);
    if (!bytes)
        return std::nullopt;
    return parsed(*bytes);
}

bool ScreenShotRecord::store(const QStringList& paths) const
{
    std::string content;
    for (const QString& path : paths)
        content += path.toUtf8().toStdString() + '\n';
    std::string error;
    if (AtomicFile::replace(toNativeStdString(file), content, &error))
        return true;
    LogWarning("截图记录写入失败：%s", error.c_str());
    return false;
}

bool ScreenShotRecord::remember(const QString& resolvedPath) const
{
    std::optional<QStringList> paths = load();
    if (!paths || !isWellFormed(resolvedPath.toUtf8())) {
        LogWarning("截图记录不可用，未记下：%s（记录：%s）", toNativeStdString(resolvedPath).c_str(),
                   toNativeStdString(file).c_str());
        return false;
    }
    QStringList kept;
    for (const QString& path : *paths) {
        if (path != resolvedPath && QFileInfo(path).isFile())
            kept << path;
    }
    kept << resolvedPath;
    keepNewest(kept);
    return store(kept);
}

bool ScreenShotRecord::contains(const QString& resolvedPath) const
{
    const std::optional<QStringList> paths = load();
    return paths && paths->contains(resolvedPath);
}

bool ScreenShotRecord::forget(const QString& resolvedPath) const
{
    std::optional<QStringList> paths = load();
    if (!paths || !paths->contains(resolvedPath))
        return true;
    paths->removeAll(resolvedPath);
    return store(*paths);
}
