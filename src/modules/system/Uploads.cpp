#include "modules/system/Uploads.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "common/FileUtil.h"
#include "common/GlobalData.h"
#include "common/JsonObject.h"
#include "common/LogZip.h"
#include "common/OrdinaryFile.h"
#include "common/PathConfinement.h"
#include "common/SessionInfo.h"
#include "common/StringUtil.h"
#include "common/WriterTemporaries.h"
#include "common/ZipUtil.h"
#include "http/ServerApi.h"
#include "modules/system/LocalFiles.h"
#include "modules/system/SystemUtilInterface.h"
#include "oss/OSSUpload.h"
#include "platform/OpenFiles.h"
#include "thread/ThreadPool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using components_oss::OSSUpload;

namespace Uploads {

namespace {

const char* const TempFolderDenied = "temp folder access denied";
const char* const OutsideAppFolders = "the file is not in the app's folders";
const char* const NotARegularFile = "not a regular file";

// Set by the call that starts a log upload with page credentials, cleared by its task at the end.
std::atomic<bool> logUploadBusy{false};

// The page's credentials. Once they pass the endpoint check they replace those in use, also the
// server's; the task keeps its own copy.
OssConfig credentialsFromJson(const QString& ossInfo)
{
    JsonObject json = JsonObject::fromString(ossInfo.toUtf8().toStdString());
    OssConfig config;
    config.securityToken = json.getString("sessionToken");
    config.accessKeySecret = json.getString("tmpSecretKey");
    config.accessKeyId = json.getString("tmpSecretId");
    config.expiration = std::to_string(json.getInt64("expiredTime"));
    config.bucket = json.getString("bucketName");
    config.path = json.getString("path");
    config.endPoint = json.getString("endPoint");
    return config;
}

// The share of the file the server took (OSSUpload reports nothing else). One report serves every
// attempt of a call: a later attempt's figures below what an earlier one reached are not passed
// on, so the page's figure never goes back.
OSSUpload::ProgressCallback progressReport(const std::function<void(int)>& progress, bool logged)
{
    auto highest = std::make_shared<int>(0);
    return [progress, logged, highest](size_t, int64_t taken, int64_t total, void*) {
        // The library reports nothing while the total is 0; should it, that is 0 percent.
        const int percent =
            total > 0 ? static_cast<int>(static_cast<double>(taken) * 100.0 / static_cast<double>(total)) : 0;
        if (percent < *highest)
            return;
        *highest = percent;
        if (logged)
            qDebug().noquote() << QStringLiteral("上传进度：") + QString::number(percent);
        if (progress)
            progress(percent);
    };
}

void answer(const PageCallbacks& callbacks, bool success, const QString& text)
{
    if (callbacks.result)
        callbacks.result(success, text);
}

QString fromGbk(const std::string& text)
{
    return QString::fromStdWString(MultiByteToWString(text, 936));
}

// Why the open file is not the one the slot let through: a regular file, where the slot found it
// (its folders resolved then, none a link). "" when it is.
QString judged(int descriptor, const QString& approved)
{
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return QLatin1String(NotARegularFile);
    // A folder swapped for a link since, or the file moved or deleted: it is no longer where it
    // was let through, whatever its name there now leads to.
    if (platform::openFilePath(descriptor) != toNativeStdString(approved))
        return QLatin1String(OutsideAppFolders);
    return QString();
}

bool holdsSize(int descriptor, int64_t size)
{
    struct stat info {};
    return fstat(descriptor, &info) == 0 && static_cast<int64_t>(info.st_size) == size;
}

// The file at the path the slot let through, opened once for every attempt, never through a link
// put in its place; -1 with the answer otherwise.
int openApproved(const QString& approved, int64_t& size, QString& refusal)
{
    std::string reason;
    const int descriptor = openOrdinaryFile(toNativeStdString(approved), size, reason, LastLink::Refused);
    if (descriptor < 0) {
        if (reason == ReasonLink)
            refusal = QLatin1String(OutsideAppFolders);
        else if (reason == ReasonNotRegular || reason == ReasonKernelFileSystem)
            refusal = QLatin1String(NotARegularFile);
        else
            refusal = QLatin1String(TempFolderDenied); // gone or unreadable: the answer a missing file always had
        return -1;
    }
    refusal = judged(descriptor, approved);
    if (!refusal.isEmpty()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

void uploadFileTask(const OssConfig& config, const QString& file, const PageCallbacks& callbacks)
{
    int64_t size = 0;
    QString refusal;
    const int descriptor = openApproved(file, size, refusal);
    if (descriptor < 0) {
        LogWarning("uploadFile：拒绝上传 %s：%s", toNativeStdString(file).c_str(), refusal.toUtf8().constData());
        answer(callbacks, false, refusal);
        return;
    }
    const OSSUpload::ProgressCallback progress = progressReport(callbacks.progress, false);
    const std::string name = toNativeStdString(file);
    std::string result;
    bool success = OSSUpload::Upload(config, descriptor, size, name, &result, progress);
    // Another program may have been writing the file: one more attempt, from the same open file,
    // as long as it is still where it was let through and holds what the request announces.
    if (!success) {
        refusal = judged(descriptor, file);
        if (refusal.isEmpty() && !holdsSize(descriptor, size)) {
            LogWarning("uploadFile：不再重试 %s：大小已变", name.c_str());
        } else if (refusal.isEmpty()) {
            result.clear();
            success = OSSUpload::Upload(config, descriptor, size, name, &result, progress);
        } else {
            LogWarning("uploadFile：不再重试 %s：%s", name.c_str(), refusal.toUtf8().constData());
            result = refusal.toStdString();
        }
    }
    ::close(descriptor);
    answer(callbacks, success, QString::fromStdString(result));
}

// Every file under the folder (names shared by files in different folders included), by its
// path relative to the folder, but those `excluded` says to leave out.
std::map<QString, QString> filesUnder(const QString& folder,
                                      const std::function<bool(const QString&)>& excluded = nullptr)
{
    QStringList files;
    FileUtil::listFilesBySuffix(folder, files);
    const QDir base(folder);
    std::map<QString, QString> entries;
    for (const QString& file : files) {
        if (!excluded || !excluded(QDir::cleanPath(file)))
            entries.emplace(base.relativeFilePath(file), file);
    }
    return entries;
}

// The archives log uploads write in Temp/ ("log.<pid>-<n>.zip", its writer's process id in it),
// and those of earlier builds ("log_<32 hex digits>.zip").
const QString ArchivePrefix = QStringLiteral("log");
const QString ArchiveSuffix = QStringLiteral(".zip");
const QRegularExpression OwnArchiveName(QStringLiteral("^log\\.[0-9]{1,9}-[0-9]+\\.zip$"));
const QRegularExpression EarlierArchiveName(QStringLiteral("^log_[0-9a-f]{32}\\.zip$"));
// The archive library writes "<archive>.XXXXXX" and renames it over the archive once whole: a
// pack killed midway leaves it, in Temp/ with its writer's process id, or beside log.zip and
// global.zip.
const QRegularExpression PackTemporaryName(QStringLiteral("^log\\.([0-9]{1,9})-[0-9]+\\.zip\\.[A-Za-z0-9]{6}$"));
const QRegularExpression RootPackTemporaryName(QStringLiteral("^(log|global)\\.zip\\.[A-Za-z0-9]{6}$"));

// An archive of a log upload: never packed, so that an archive holds the logs once.
bool isLogArchive(const QString& cleanPath)
{
    const QFileInfo file(cleanPath);
    if (cleanPath == QDir::cleanPath(appPath(LogZipFile)) || cleanPath == QDir::cleanPath(appPath(GlobalZipFile)))
        return true;
    if (file.absolutePath() == QDir::cleanPath(dataRoot()))
        return RootPackTemporaryName.match(file.fileName()).hasMatch();
    if (file.absolutePath() != QDir::cleanPath(appPath(TempDir)))
        return false;
    return OwnArchiveName.match(file.fileName()).hasMatch() || EarlierArchiveName.match(file.fileName()).hasMatch() ||
           PackTemporaryName.match(file.fileName()).hasMatch();
}

// The log archive's files: every file of the data root but the archives, and the public log
// folder's as the global archive just written, under the name it has in the data root.
std::map<QString, QString> logArchiveFiles()
{
    std::map<QString, QString> files = filesUnder(dataRoot(), isLogArchive);
    const QString globalZip = appPath(GlobalZipFile);
    if (QFileInfo(globalZip).isFile())
        files.emplace(QDir(dataRoot()).relativeFilePath(globalZip), globalZip);
    return files;
}

// LogZip reads UTF-8 paths and names each entry by its path.
std::map<std::string, std::string> utf8Paths(const std::map<QString, QString>& files)
{
    std::map<std::string, std::string> paths;
    for (const auto& [name, path] : files)
        paths.emplace(path.toUtf8().toStdString(), path.toUtf8().toStdString());
    return paths;
}

// ZipUtil takes native paths and names each entry by its key.
std::map<std::string, std::string> nativeEntries(const std::map<QString, QString>& files)
{
    std::map<std::string, std::string> entries;
    for (const auto& [name, path] : files)
        entries.emplace(toNativeStdString(name), toNativeStdString(path));
    return entries;
}

void removeArchive(const QString& path, const char* failureLine)
{
    if (!FileUtil::removeFileIfExists(path))
        LogInfo(failureLine, toNativeStdString(path).c_str());
}

// Off however the log upload's task ends, a throw included; cleared by hand before the answer.
class BusyMark {
public:
    BusyMark() = default;
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    ~BusyMark() { clear(); }
    void clear() { logUploadBusy = false; }
};

// A task that throws (memory running out while packing, say) still answers the page, false; what
// it left in Temp/ goes at the next start.
template <typename Task>
void answeringOnThrow(const PageCallbacks& callbacks, const Task& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        LogError("日志上传失败：%s", e.what());
        answer(callbacks, false, QStringLiteral("日志上传失败：%1").arg(QString::fromUtf8(e.what())));
    }
}

void uploadLogsTask(const OssConfig& config, const PageCallbacks& callbacks)
{
    BusyMark busy;
    const QString globalZip = appPath(GlobalZipFile);
    const QString logZip = appPath(LogZipFile);
    LogZip::zipFiles(globalZip, utf8Paths(filesUnder(appPath(PublicLogDir))));
    LogZip::zipFiles(logZip, utf8Paths(logArchiveFiles()));

    std::string result;
    const bool success = OSSUpload::Upload(config, toNativeStdString(logZip), &result, progressReport(callbacks.progress, true));
    const QString text = QString::fromStdString(result);
    qDebug().noquote() << QStringLiteral("上传成功：%1").arg(text);

    removeArchive(globalZip, "无法删除全局日志文件:%s\n");
    qDebug().noquote() << QStringLiteral("删除成功：%1").arg(globalZip);
    removeArchive(logZip, "无法删除日志文件:%s\n");
    qDebug().noquote() << QStringLiteral("删除成功：%1").arg(logZip);

    // Cleared before the answer: a page that asks again as soon as it hears it is taken.
    busy.clear();
    answer(callbacks, success, text);
}

// A name in Temp/ no other archive of any process has: this process's id and a count.
QString newArchivePath()
{
    static std::atomic<unsigned long long> count{0};
    return ensuredAppPath(TempDir) + QStringLiteral("%1.%2-%3%4")
                                         .arg(ArchivePrefix)
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(++count)
                                         .arg(ArchiveSuffix);
}

// Packs, asks for the server's credentials and uploads, all in the upload's turn on the pool:
// nothing waits packed, and the credentials are fresh, however many uploads ran before.
void uploadGlobalLogsTask(const PageCallbacks& callbacks)
{
    ZipUtil::packFiles(toNativeStdString(appPath(GlobalZipFile)), nativeEntries(filesUnder(appPath(PublicLogDir))), nullptr);
    const QString archive = newArchivePath();
    const char* failure = nullptr;
    if (ZipUtil::packFiles(toNativeStdString(archive), nativeEntries(logArchiveFiles()), &failure) != 0) {
        answer(callbacks, false, QString::fromUtf8(failure));
        return;
    }
    OssConfig config;
    std::string text;
    if (!ServerApi::fetchOssToken(config, text)) {
        removeArchive(archive, "无法删除日志文件:%s\n");
        answer(callbacks, false, fromGbk(text));
        return;
    }
    const bool uploaded = OSSUpload::Upload(config, toNativeStdString(archive), SessionInfo::userId(), &text,
                                            progressReport(callbacks.progress, false));
    removeArchive(archive, "无法删除日志文件:%s\n");
    answer(callbacks, uploaded, QString::fromStdString(text));
}

} // namespace

PageCallbacks moduleCallbacks(ostrel_lumio::SystemUtilInterface* module, const char* resultLine)
{
    const QPointer<ostrel_lumio::SystemUtilInterface> target(module);
    using ostrel_lumio::SystemUtilInterface;
    PageCallbacks callbacks;
    callbacks.progress = [target](int percent) {
        postToModule(target, [percent](SystemUtilInterface* to) { emit to->onUploadLogProgress(percent); });
    };
    callbacks.result = [target, resultLine](bool success, QString text) {
        postToModule(target, [success, text](SystemUtilInterface* to) { emit to->onUploadLogSucc(success, text); });
        if (resultLine)
            LogInfo(resultLine, success ? "成功" : "失败", toNativeStdString(text).c_str());
    };
    return callbacks;
}

void uploadFileWithCredentials(const QString& ossInfo, const QString& filePath, PageCallbacks callbacks)
{
    const OssConfig config = credentialsFromJson(ossInfo);
    QString refusal;
    const QString file = PathConfinement::resolved(filePath);
    if (!filePath.isEmpty() && QDir::isRelativePath(filePath))
        refusal = QLatin1String(OutsideAppFolders);
    else if (file.isEmpty() && QFileInfo::exists(filePath))
        refusal = QLatin1String(OutsideAppFolders); // there, but not where a walk can judge (procfs)
    else if (!QFileInfo::exists(file))
        refusal = QLatin1String(TempFolderDenied); // nothing there: the answer a missing file always had
    else if (!isInAppFolders(file))
        refusal = QLatin1String(OutsideAppFolders);
    else if (!QFileInfo(file).isFile())
        refusal = QLatin1String(NotARegularFile);
    else
        refusal = QString::fromStdString(OSSUpload::endpointProblem(config.endPoint));
    if (!refusal.isEmpty()) {
        LogWarning("uploadFile：拒绝上传 %s：%s", toNativeStdString(filePath).c_str(), refusal.toUtf8().constData());
        answer(callbacks, false, refusal);
        return;
    }
    GlobalData::instance().setOssConfig(config);
    components_thread::postTask([config, file, callbacks = std::move(callbacks)] {
        uploadFileTask(config, file, callbacks);
    });
}

bool uploadLogsWithCredentials(const QString& ossInfo, PageCallbacks callbacks)
{
    if (logUploadBusy.exchange(true))
        return false;
    const OssConfig config = credentialsFromJson(ossInfo);
    // Refused before anything is packed: the archives would only be thrown away.
    const std::string refusal = OSSUpload::endpointProblem(config.endPoint);
    if (!refusal.empty()) {
        LogWarning("uploadLogFile：拒绝上传日志：%s", refusal.c_str());
        logUploadBusy = false;
        answer(callbacks, false, QString::fromStdString(refusal));
        return true;
    }
    GlobalData::instance().setOssConfig(config);
    components_thread::postTask([config, callbacks = std::move(callbacks)] {
        answeringOnThrow(callbacks, [&] { uploadLogsTask(config, callbacks); });
    });
    return true;
}

namespace {

// Known to be gone: one of another user still answers EPERM.
bool processIsGone(int pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

void removeAbandonedArchives()
{
    const QString temp = appPath(TempDir);
    for (const std::string& removed : WriterTemporaries::removeDead(toNativeStdString(temp + ArchivePrefix),
                                                                    toNativeStdString(ArchiveSuffix)))
        LogInfo("删除遗留的日志压缩包 %s", removed.c_str());
    // No upload of this build writes these.
    for (const QString& name : QDir(temp).entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch packing = PackTemporaryName.match(name);
        const bool abandoned = EarlierArchiveName.match(name).hasMatch() ||
                               (packing.hasMatch() && processIsGone(packing.captured(1).toInt()));
        if (abandoned && QFile::remove(temp + name))
            LogInfo("删除遗留的日志压缩包 %s", toNativeStdString(temp + name).c_str());
    }
}

void uploadGlobalLogs(PageCallbacks callbacks)
{
    components_thread::postTask([callbacks = std::move(callbacks)] {
        answeringOnThrow(callbacks, [&] { uploadGlobalLogsTask(callbacks); });
    });
}

} // namespace Uploads
