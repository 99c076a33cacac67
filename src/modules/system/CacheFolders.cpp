#include "modules/system/CacheFolders.h"

#include "Log/log_helper.h"
#include "platform/Processes.h"
#include "shell/AppPaths.h"
#include "common/FileUtil.h"
#include "common/PathConfinement.h"
#include "common/StringUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <climits>
#include <cmath>
#include <cstdint>

namespace FileUtil {

namespace {

// In the order the cache is cleared and measured; the temporary folder comes last.
const int cacheFolders[] = {PublicLogDir, DownloadDir, DumpDir, ImageDir, LogDir, RecordDir, ScreenShotDir, TempDir};

// Files any running instance of this program holds open, such as each instance's live log in
// the shared log folder: deleting them would lose what those instances still write.
QSet<QString> filesHeldByThisProgram()
{
    QSet<QString> held;
    const QString self = platform::ownExecutablePath();
    if (self.isEmpty())
        return held;
    for (qint64 pid : platform::processIdsByExecutableName(QFileInfo(self).fileName())) {
        if (platform::processExecutablePath(pid) != self)
            continue;
        for (const QString& file : platform::openFilePaths(pid))
            held.insert(file);
    }
    return held;
}

// Whether a held path is the folder or lies below it; a folder held open counts too. The held
// paths are the kernel's names, compared as they are.
bool holdsAny(const QString& folder, const QSet<QString>& held)
{
    for (const QString& file : held) {
        if (PathConfinement::liesInsideAny(file, {folder}))
            return true;
    }
    return false;
}

// clearDirContents, except for the held files and the folders that lead to them.
void clearKeepingHeld(const QString& folder, const QSet<QString>& held)
{
    if (!holdsAny(folder, held)) {
        clearDirContents(folder);
        return;
    }
    LogInfo("删除文件夹：%s", toNativeStdString(folder).c_str());
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.isSymLink()) {
            removeFileIfExists(path);
        } else if (entry.isDir()) {
            if (holdsAny(path, held))
                clearKeepingHeld(path, held);
            else
                removeDir(path);
        } else if (held.contains(entry.canonicalFilePath())) {
            LogInfo("文件正在使用，保留：%s", toNativeStdString(path).c_str());
        } else {
            removeFileIfExists(path);
        }
    }
}

} // namespace

bool clearCache()
{
    const QSet<QString> held = filesHeldByThisProgram();
    for (int kind : cacheFolders) {
        if (kind != TempDir)
            clearKeepingHeld(ensuredAppPath(kind), held);
    }
    if (!held.contains(QFileInfo(appPath(GlobalZipFile)).canonicalFilePath()))
        removeFileIfExists(appPath(GlobalZipFile));
    if (!held.contains(QFileInfo(appPath(LogZipFile)).canonicalFilePath()))
        removeFileIfExists(appPath(LogZipFile));
    clearKeepingHeld(ensuredAppPath(TempDir), held);
    return true;
}

int getCacheSizeMb()
{
    int64_t total = 0;
    for (int kind : cacheFolders)
        total += dirSize(ensuredAppPath(kind));
    // The 32-bit sum of the folders' sizes; a cache past 2 GiB answers its largest value.
    const int64_t bytes = total > INT_MAX ? INT_MAX : total;
    return static_cast<int>(std::ceil(static_cast<double>(bytes) / 1024.0 / 1024.0));
}

} // namespace FileUtil
