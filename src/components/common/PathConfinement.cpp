#include "common/PathConfinement.h"

#include <QDir>
#include <QFile>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace PathConfinement {

namespace {

// As many links as the kernel follows in one lookup; a longer chain is a loop.
constexpr int MaxLinks = 40;

QStringList componentsOf(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString joined(const QStringList& components)
{
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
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

// The path with every link followed, or "" when the system cannot resolve it. QFileInfo's
// canonicalFilePath answers some failures (a link loop, a folder it may not search) with the
// path unresolved.
QString canonical(const QString& path)
{
    char* const result = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!result)
        return QString();
    const QString text = QFile::decodeName(result);
    ::free(result);
    return text;
}

// The text a link holds, as written (not cleaned: "x/.." must go through x); null when `path`
// is not a link.
QString linkText(const QString& path)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer))
        return QString();
    return QFile::decodeName(QByteArray(buffer, static_cast<int>(length)));
}

// How many leading components name something the file system resolves, and that beginning
// resolved ("/" for none). A beginning resolves only when every shorter one does (the system
// resolves it on the way), so the longest is found by looking back from the end in growing steps
// (a path that does not resolve mostly misses only its last names), then by halving: at most about
// 2 x log2(components) resolutions, not one per component.
int existingBeginning(const QStringList& parts, QString& existing)
{
    existing = QStringLiteral("/");
    const int count = static_cast<int>(parts.size());
    int resolves = 0; // this many leading components resolve
    int mayResolve = count; // more than this do not
    for (int back = 0; back < count; back = 2 * back + 1) {
        const QString next = canonical(joined(parts.mid(0, count - back)));
        if (!next.isEmpty()) {
            existing = next;
            resolves = count - back;
            break;
        }
        mayResolve = count - back - 1;
    }
    while (resolves < mayResolve) {
        const int tried = resolves + (mayResolve - resolves + 1) / 2;
        const QString next = canonical(joined(parts.mid(0, tried)));
        if (next.isEmpty()) {
            mayResolve = tried - 1;
        } else {
            existing = next;
            resolves = tried;
        }
    }
    return resolves;
}

bool isFolder(const QString& resolvedPath)
{
    struct stat status {};
    return ::stat(QFile::encodeName(resolvedPath).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// No call of the system takes a name of PATH_MAX bytes or more (the limit counts the closing NUL).
bool beyondPathLimit(const QString& path)
{
    return QFile::encodeName(path).size() >= PATH_MAX;
}

QString resolvedFollowing(const QString& path, int linksLeft)
{
    if (path.isEmpty() || QDir::isRelativePath(path) || beyondPathLimit(path))
        return QString();
    const QString whole = canonical(path);
    if (!whole.isEmpty())
        return whole;
    const QStringList parts = componentsOf(path);
    QString existing;
    const int used = existingBeginning(parts, existing);
    // Only a folder has names below it: "file/", "file/." and "file/x" name nothing, and the
    // system refuses them however the rest reads.
    const bool trailingSlash = path.endsWith(QLatin1Char('/'));
    if ((used < parts.size() || trailingSlash) && !isFolder(existing))
        return QString();
    QStringList result = componentsOf(existing);
    if (used < parts.size()) {
        // A link whose target is missing: creating through it creates the target.
        const QString target = linkText(joined(QStringList(result) << parts[used]));
        if (!target.isNull()) {
            if (linksLeft == 0)
                return QString();
            const QString base = QDir::isAbsolutePath(target) ? target : existing + QLatin1Char('/') + target;
            QString rest = used + 1 < parts.size() ? joined(parts.mid(used + 1)) : QString();
            if (trailingSlash)
                rest += QLatin1Char('/');
            return resolvedFollowing(base + rest, linksLeft - 1);
        }
    }
    // What follows the existing beginning names nothing yet.
    for (const QString& part : parts.mid(used)) {
        if (part == QLatin1String(".."))
            return QString();
        if (part != QLatin1String("."))
            result << part;
    }
    return joined(result);
}

enum class Reach { FolderItself, BelowOnly };

// The path is resolved once, whatever the number of folders.
bool anyHolds(const QString& path, const QStringList& folders, Reach reach)
{
    const QString resolvedPath = resolved(path);
    if (resolvedPath.isEmpty())
        return false;
    const QStringList parts = componentsOf(resolvedPath);
    for (const QString& folder : folders) {
        const QString resolvedFolder = resolved(folder);
        if (resolvedFolder.isEmpty())
            continue;
        const QStringList folderParts = componentsOf(resolvedFolder);
        const bool deeper = parts.size() > folderParts.size();
        if (startsWithComponents(parts, folderParts) && (reach == Reach::FolderItself || deeper))
            return true;
    }
    return false;
}

} // namespace

QString resolved(const QString& path)
{
    return resolvedFollowing(path, MaxLinks);
}

bool isInside(const QString& path, const QString& folder)
{
    return isInsideAny(path, QStringList{folder});
}

bool isInsideAny(const QString& path, const QStringList& folders)
{
    return anyHolds(path, folders, Reach::FolderItself);
}

bool isBelowAny(const QString& path, const QStringList& folders)
{
    return anyHolds(path, folders, Reach::BelowOnly);
}

} // namespace PathConfinement
