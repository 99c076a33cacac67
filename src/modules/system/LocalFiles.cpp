#include "modules/system/LocalFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "common/FileUtil.h"
#include "common/PathConfinement.h"
#include "common/StringUtil.h"
#include "modules/system/ScreenShotFolder.h"
#include "modules/system/ScreenShotRecord.h"

QStringList appFolderRoots()
{
    QStringList roots = {publicRoot()};
    if (dataRootExists())
        roots << dataRoot();
    return roots;
}

bool isInAppFolders(const QString& resolvedPath)
{
    // The file's own name is not followed: a link in an allowed folder is reached as a link.
    const QFileInfo file(resolvedPath);
    return (!file.fileName().isEmpty() && PathConfinement::isInsideAny(file.path(), appFolderRoots())) ||
           isScreenShotPicture(resolvedPath);
}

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
    const QString parent = PathConfinement::resolved(path.left(slash + 1));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || parent.isEmpty()) {
        LogWarning("deleteLocalFile：路径是文件夹，不删除：%s", toNativeStdString(path).c_str());
        return false;
    }
    const QString resolved = (parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/')) + name;
    if (!isInAppFolders(resolved)) {
        LogWarning("deleteLocalFile：不在应用的文件夹内，不删除：%s", toNativeStdString(path).c_str());
        return false;
    }
    if (!FileUtil::removeFileIfExists(resolved))
        return false;
    // A file that comes later under this name is not one grabWindow wrote.
    ScreenShotRecord::appRecord().forget(resolved);
    return true;
}
