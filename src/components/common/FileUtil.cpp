/*
 * Recursive folder helpers built on QDir listings that all use the same filter, so every walk sees
 * only visible files and folders. Each public call first passes the folder through acceptedFolder,
 * which refuses empty and relative paths. collectFiles feeds listing, name mapping and
 * deleteFiles. removeDir and clearDirContents share removeContents, which calls back into
 * removeDir for each real sub-folder. dirSize sums through bytesUnder and clamps the total to an
 * int.
 */
#include "common/FileUtil.h"

#include "Log/log_helper.h"
#include "common/StringUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden and system entries are left out, as everywhere in these walks.
const QDir::Filters VisibleEntries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;

// A relative folder would be resolved against whatever the current directory happens to be.
bool acceptedFolder(const QString& folder, const char* operation)
{
    if (folder.isEmpty()) {
        LogWarning("%s: 文件夹为空，拒绝操作", operation);
        return false;
    }
    if (QDir::isRelativePath(folder)) {
        LogWarning("%s: 拒绝相对路径：%s", operation, toNativeStdString(folder).c_str());
        return false;
    }
    return true;
}

// QFileInfo::isDir follows links, so a link to a folder also reports true; the isSymLink test is
// what keeps every walk from descending through it.
bool isRealDir(const QFileInfo& entry)
{
    return entry.isDir() && !entry.isSymLink();
}

void collectFiles(const QString& folder, const QStringList& suffixes, QStringList& files)
{
    // Name | DirsLast puts a folder's files before its sub-folders, so for /a holding x.log and
    // b/x.log the list is /a/x.log, then /a/b/x.log.
    const QFileInfoList entries = QDir(folder).entryInfoList(VisibleEntries, QDir::Name | QDir::DirsLast);
    for (const QFileInfo& entry : entries) {
        if (isRealDir(entry))
            collectFiles(entry.absoluteFilePath(), suffixes, files);
        else if (entry.isFile() && (suffixes.isEmpty() || suffixes.contains(entry.suffix())))
            files.append(entry.absoluteFilePath());
    }
}

bool removeEntry(const QString& path)
{
    if (QFile::remove(path))
        return true;
    LogWarning("删除文件失败：%s", toNativeStdString(path).c_str());
    return false;
}

void removeContents(const QString& folder)
{
    // Order does not matter for deletion, so the sort is skipped.
    const QFileInfoList entries = QDir(folder).entryInfoList(VisibleEntries, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (isRealDir(entry))
            FileUtil::removeDir(entry.absoluteFilePath());
        else
            removeEntry(entry.absoluteFilePath());
    }
}

// The start both removals share: the log line, then the refusal of a bad folder.
bool startRemoval(const QString& folder, const char* operation)
{
    LogInfo("删除文件夹：%s", toNativeStdString(folder).c_str());
    return acceptedFolder(folder, operation);
}

int64_t bytesUnder(const QString& folder)
{
    int64_t total = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(VisibleEntries, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // The link test must come before isDir, which would follow the link; links to files are
        // skipped too.
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            total += bytesUnder(entry.absoluteFilePath());
        else
            total += entry.size();
    }
    return total;
}

} // namespace

namespace FileUtil {

void listFilesBySuffix(const QString& folder, QStringList& files, const QStringList& suffixes)
{
    if (acceptedFolder(folder, "listFilesBySuffix"))
        collectFiles(folder, suffixes, files);
}

std::map<std::string, std::string> mapFileNames(const QString& folder)
{
    QStringList files;
    if (acceptedFolder(folder, "mapFileNames"))
        collectFiles(folder, QStringList(), files);
    std::map<std::string, std::string> byName;
    for (const QString& path : files)
        byName.emplace(toNativeStdString(QFileInfo(path).fileName()), toNativeStdString(path));
    return byName;
}

bool removeDir(const QString& folder)
{
    if (!startRemoval(folder, "removeDir"))
        return false;
    const QFileInfo info(folder);
    // This must come before exists(), which follows links: a broken link would otherwise be
    // reported missing and left in place.
    if (info.isSymLink())
        return removeEntry(folder);
    if (!info.exists())
        return true;
    removeContents(folder);
    // rmdir fails while anything remains, such as a hidden entry the walk never saw or a file
    // whose removal failed, and that failure becomes the answer.
    return QDir().rmdir(folder);
}

bool clearDirContents(const QString& folder)
{
    if (!startRemoval(folder, "clearDirContents"))
        return false;
    removeContents(folder);
    return true;
}

void deleteFiles(const QString& folder)
{
    QStringList files;
    if (acceptedFolder(folder, "deleteFiles"))
        collectFiles(folder, QStringList(), files);
    for (const QString& path : files)
        removeEntry(path);
}

bool removeFileIfExists(const QString& path)
{
    // With AT_FDCWD, a relative path is resolved against the current directory; this path skips
    // the acceptedFolder check.
    return removeFileIfExistsAt(AT_FDCWD, toNativeStdString(path), path);
}

bool removeFileIfExistsAt(int folder, const std::string& name, const QString& shown)
{
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW judges a link as itself, so a link to a folder is unlinked rather than
    // refused. ENOTDIR means some part of the path is a file, so nothing can be there. On any
    // other failure, info stays zeroed, S_ISDIR is false, and unlinkat decides.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return true;
    if (S_ISDIR(info.st_mode)) {
        LogWarning("路径是文件夹，不删除：%s", toNativeStdString(shown).c_str());
        return false;
    }
    // ENOENT here means the entry vanished after the stat, which still counts as nothing left.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    LogWarning("删除文件失败：%s", toNativeStdString(shown).c_str());
    return false;
}

int dirSize(const QString& folder)
{
    if (!acceptedFolder(folder, "dirSize"))
        return 0;
    const int64_t total = bytesUnder(folder);
    // For example, 3 GiB under the folder gives INT_MAX (2147483647) instead of a wrapped
    // negative.
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

} // namespace FileUtil
