#include "modules/system/LocalFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "common/FileUtil.h"
#include "common/StringUtil.h"
#include "modules/system/ScreenShotFolder.h"

namespace {

// The folders as they are on disk, each ending with "/"; missing ones are left out.
QStringList allowedFolders()
{
    QStringList folders = {publicRoot(), screenShotFolder()};
    if (dataRootExists())
        folders << dataRoot();
    QStringList resolved;
    for (const QString& folder : folders) {
        const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            resolved << (canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/'));
    }
    return resolved;
}

bool insideAllowedFolder(const QString& resolvedPath)
{
    for (const QString& folder : allowedFolders()) {
        if (resolvedPath.startsWith(folder))
            return true;
    }
    return false;
}

} // namespace

bool deleteFileInAppFolders(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        LogWarning("deleteLocalFile：拒绝空路径或相对路径：%s", toNativeStdString(path).c_str());
        return false;
    }
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString parent = QFileInfo(path.left(slash + 1)).canonicalFilePath();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || parent.isEmpty()) {
        LogWarning("deleteLocalFile：路径是文件夹，不删除：%s", toNativeStdString(path).c_str());
        return false;
    }
    const QString resolved = (parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/')) + name;
    if (!insideAllowedFolder(resolved)) {
        LogWarning("deleteLocalFile：不在应用的文件夹内，不删除：%s", toNativeStdString(path).c_str());
        return false;
    }
    return FileUtil::removeFileIfExists(resolved);
}
