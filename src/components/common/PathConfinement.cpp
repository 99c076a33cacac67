#include "common/PathConfinement.h"

#include <QDir>
#include <QFileInfo>

namespace PathConfinement {

namespace {

QStringList componentsOf(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool startsWithComponents(const QStringList& path, const QStringList& folder)
{
    if (folder.size() > path.size())
        return false;
    for (int i = 0; i < folder.size(); ++i) {
        if (path[i] != folder[i])
            return false;
    }
    return true;
}

} // namespace

QString resolved(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    const QString whole = QFileInfo(path).canonicalFilePath();
    if (!whole.isEmpty())
        return whole;
    // The part that exists is resolved by the file system; what follows names nothing yet.
    const QStringList parts = componentsOf(path);
    QString existing = QStringLiteral("/");
    int used = 0;
    while (used < parts.size()) {
        const QString next =
            QFileInfo(QLatin1Char('/') + parts.mid(0, used + 1).join(QLatin1Char('/'))).canonicalFilePath();
        if (next.isEmpty())
            break;
        existing = next;
        ++used;
    }
    QStringList result = componentsOf(existing);
    for (const QString& part : parts.mid(used)) {
        if (part == QLatin1String(".."))
            return QString();
        if (part != QLatin1String("."))
            result << part;
    }
    return QLatin1Char('/') + result.join(QLatin1Char('/'));
}

bool isInside(const QString& path, const QString& folder)
{
    const QString resolvedPath = resolved(path);
    const QString resolvedFolder = resolved(folder);
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty())
        return false;
    return startsWithComponents(componentsOf(resolvedPath), componentsOf(resolvedFolder));
}

bool isInsideAny(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (isInside(path, folder))
            return true;
    }
    return false;
}

} // namespace PathConfinement
