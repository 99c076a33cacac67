#include "webhost/AppOrigins.h"

#include "common/PathConfinement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

namespace {

struct Origins {
    QMutex mutex;
    QSet<QString> webOrigins; // "scheme://host:port"
    QStringList folders;      // resolved (PathConfinement.h)
};

Origins& origins()
{
    static Origins* kept = new Origins;
    return *kept;
}

bool isWebScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString webOrigin(const QUrl& url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(url.port(defaultPort));
}

// Kept resolved, and only when it exists, as the start pages found it.
QString existingFolder(const QString& folder)
{
    const QString resolved = PathConfinement::resolved(folder);
    return QFileInfo::exists(resolved) ? resolved : QString();
}

} // namespace

void addAppFolder(const QString& folder)
{
    const QString resolved = existingFolder(folder);
    if (resolved.isEmpty())
        return;
    Origins& kept = origins();
    QMutexLocker lock(&kept.mutex);
    if (!kept.folders.contains(resolved))
        kept.folders.append(resolved);
}

void addAppOrigin(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (isWebScheme(url.scheme()) && !url.host().isEmpty()) {
        Origins& kept = origins();
        QMutexLocker lock(&kept.mutex);
        kept.webOrigins.insert(webOrigin(url));
        return;
    }
    if (url.isLocalFile()) {
        addAppFolder(QFileInfo(url.toLocalFile()).absolutePath());
        return;
    }
    // A start page given as a plain path.
    if (url.scheme().isEmpty() && QDir::isAbsolutePath(address))
        addAppFolder(QFileInfo(address).absolutePath());
}

void clearAppOrigins()
{
    Origins& kept = origins();
    QMutexLocker lock(&kept.mutex);
    kept.webOrigins.clear();
    kept.folders.clear();
}

bool isAppUrl(const QUrl& url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("qrc"))
        return true;
    if (isWebScheme(scheme)) {
        Origins& kept = origins();
        QMutexLocker lock(&kept.mutex);
        return kept.webOrigins.contains(webOrigin(url));
    }
    if (!url.isLocalFile())
        return false;
    // What Chromium shows for a file that is not there is its error page, not the app's.
    const QString path = PathConfinement::resolved(url.toLocalFile());
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    QStringList folders;
    {
        Origins& kept = origins();
        QMutexLocker lock(&kept.mutex);
        folders = kept.folders;
    }
    // The program's folder holds the app's own files; it needs the application object.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    // What lies in a folder, not the folder itself: Chromium's listing of an app folder is none of
    // the app's pages. The path as resolved above, not walked a second time.
    return PathConfinement::liesBelowAny(path, folders);
}
