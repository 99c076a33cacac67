#include "webhost/AppOrigins.h"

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
    QStringList folders;      // canonical, without trailing "/"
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

QString canonicalFolder(const QString& folder)
{
    return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

bool isInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    if (folder == QLatin1String("/"))
        return true;
    return path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

void addAppFolder(const QString& folder)
{
    const QString canonical = canonicalFolder(folder);
    if (canonical.isEmpty())
        return;
    Origins& kept = origins();
    QMutexLocker lock(&kept.mutex);
    if (!kept.folders.contains(canonical))
        kept.folders.append(canonical);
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
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (path.isEmpty())
        return false;
    // The program's folder holds the app's own files; it needs the application object.
    if (QCoreApplication::instance() && isInside(path, canonicalFolder(QCoreApplication::applicationDirPath())))
        return true;
    Origins& kept = origins();
    QMutexLocker lock(&kept.mutex);
    for (const QString& folder : qAsConst(kept.folders)) {
        if (isInside(path, folder))
            return true;
    }
    return false;
}
