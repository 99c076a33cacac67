#include "modules/system/LocalFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <string>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "common/FileUtil.h"
#include "common/PathConfinement.h"
#include "common/StringUtil.h"
#include "modules/system/ScreenShotFolder.h"
#include "modules/system/ScreenShotRecord.h"
#include "platform/OpenFiles.h"

#include <unistd.h>

namespace {

// The folder the check found, opened once and never through a link in its place, while it still
// lies where it was found: a folder on its way swapped for a link since leads elsewhere. -1
// otherwise.
int openJudgedFolder(const QString& judged)
{
    const std::string path = toNativeStdString(QDir::cleanPath(judged));
    const int folder = platform::openFolder(path);
    if (folder >= 0 && platform::openFilePath(folder) != path) {
        ::close(folder);
        return -1;
    }
    return folder;
}

} // namespace

QStringList appFolderRoots()
{
    QStringList roots = {publicRoot()};
    if (dataRootExists())
        roots << dataRoot();
    return roots;
}

bool isInAppFolders(const QString& resolvedPath)
{
    // The file's own name is not followed: a link in an allowed folder is reached as a link. Its
    // folder is judged as the caller resolved it, not walked again.
    const QFileInfo file(resolvedPath);
    return (!file.fileName().isEmpty() && PathConfinement::liesInsideAny(file.path(), appFolderRoots())) ||
           isScreenShotPicture(resolvedPath);
}

bool deleteFileInAppFolders(const QString& pagePath)
{
    // The name is taken from the text itself, so it is cut as the walk cuts it.
    const QString path = PathConfinement::asSystemReads(pagePath);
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
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        LogWarning("deleteLocalFile：路径是文件夹，不删除：%s", toNativeStdString(path).c_str());
        return false;
    }
    const QString resolved = (parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/')) + name;
    // A folder the walk cannot judge ("") is outside.
    const int folder = !parent.isEmpty() && isInAppFolders(resolved) ? openJudgedFolder(parent) : -1;
    if (folder < 0) {
        LogWarning("deleteLocalFile：不在应用的文件夹内，不删除：%s", toNativeStdString(path).c_str());
        return false;
    }
    const bool removed = FileUtil::removeFileIfExistsAt(folder, toNativeStdString(name), resolved);
    ::close(folder);
    if (!removed)
        return false;
    // A file that comes later under this name is not one grabWindow wrote.
    ScreenShotRecord::appRecord().forget(resolved);
    return true;
}
