#include "modules/system/ScreenShotFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <string>
#include <vector>

#include "Log/log_helper.h"
#include "common/PathConfinement.h"
#include "common/StringUtil.h"
#include "database/CacheDatabase.h"
#include "modules/system/ScreenShotRecord.h"
#include "shell/AppPaths.h"

namespace {

QString customValue(const char* section, const char* key)
{
    std::string error;
    const std::vector<components_database::DbCustomData> rows = components_database::QueryCustomData(section, key, &error);
    return rows.empty() ? QString() : QString::fromStdString(rows.front().value);
}

// "/", the home folder, any folder above it, and any folder above the public root hold the
// user's and the system's files: a picture name there could match a file that is not ours.
bool neverServes(const QString& folder)
{
    const QString absolute = QDir::isRelativePath(folder) ? QDir::current().absoluteFilePath(folder) : folder;
    const QString resolved = PathConfinement::resolved(absolute);
    if (resolved.isEmpty() || PathConfinement::isInside(QDir::homePath(), resolved))
        return true;
    const QString root = publicRoot();
    return !root.isEmpty() && PathConfinement::liesBelowAny(PathConfinement::resolved(root), {resolved});
}

} // namespace

QString screenShotFolder()
{
    // A name with a slash or a dot name would put pictures (and allowed deletions) outside "Dir".
    const QString name = customValue("ScreenShot", "FolderName");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return QString();
    QString dir = customValue("ScreenShot", "Dir");
    if (!dir.isEmpty() && neverServes(dir)) {
        LogWarning("截图文件夹不可用，改用图片文件夹：%s", toNativeStdString(dir).c_str());
        dir.clear();
    }
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString folder = dir + QLatin1Char('/') + name;
    return neverServes(folder) ? QString() : folder;
}

bool isScreenShotPicture(const QString& resolvedPath)
{
    static const QRegularExpression pictureName(QStringLiteral("^[0-9]{14}\\.(png|jpg)$"));
    const QFileInfo file(resolvedPath);
    if (!pictureName.match(file.fileName()).hasMatch() || file.isSymLink() || !file.isFile())
        return false;
    const QString folder = screenShotFolder();
    const QString resolvedFolder = folder.isEmpty() ? QString() : PathConfinement::resolved(folder);
    // The picture's folder as the caller resolved it, not walked again.
    return !resolvedFolder.isEmpty() && file.path() == resolvedFolder &&
           ScreenShotRecord::appRecord().contains(resolvedPath);
}
