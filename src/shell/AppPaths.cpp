/*
 * Builds every path of the client from two roots and creates the folders they need. keptPublicRoot
 * computes and creates the public root once and keeps it for the life of the process. initDataRoot
 * derives the data root from it, or from the application-data fallback, and creates the standard
 * folders. It stores the root and the reason for its last failure under dataRootMutex. appPath
 * reads the stored root without initialising it, except for the two archive kinds, which go
 * through dataRoot.
 */
#include "shell/AppPaths.h"

#include "shell/AppIdentity.h"
#include "shell/StartFailure.h"
#include "Log/log_helper.h"
#include "common/StringUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace {

const char* const RootFolderName = "tarn_client";

QString withClosingSlash(const QString& path)
{
    return path.endsWith('/') ? path : path + '/';
}

QString computePublicRoot()
{
    const QString configured = qEnvironmentVariable("TARN_PUBLIC_ROOT");
    if (!configured.isEmpty()) {
        // A relative TARN_PUBLIC_ROOT is made absolute against the working directory and cleaned,
        // so "data/../pub" run from /opt gives "/opt/pub/".
        return withClosingSlash(QDir::cleanPath(QFileInfo(configured).absoluteFilePath()));
    }
    // GenericDataLocation is $XDG_DATA_HOME, ~/.local/share by default.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return withClosingSlash(QDir::cleanPath(data + '/' + RootFolderName));
}

struct PublicRoot {
    QString path;
    bool created = false;
};

// Computed once; the folder is created by the first caller.
const PublicRoot& keptPublicRoot(bool* firstCall = nullptr)
{
    static std::once_flag once;
    static PublicRoot root;
    // firstCall is set only inside call_once, so only the caller that ran the computation learns
    // it was first; callers that arrive meanwhile block until path and created are stored.
    std::call_once(once, [&] {
        root.path = computePublicRoot();
        root.created = ensureDirectory(root.path);
        if (firstCall) {
            *firstCall = true;
        }
    });
    return root;
}

QString fallbackLocation()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // RootFolderName is appended unless it is already the last component, so it is never nested
    // twice; the result has no closing slash.
    if (!root.endsWith(QStringLiteral("/") + RootFolderName)) {
        root += QStringLiteral("/") + RootFolderName;
    }
    return root;
}

QString fallbackRoot()
{
    const QString root = fallbackLocation();
    return ensureDirectory(root) ? root + '/' : QString();
}

// Guards both storedDataRoot and storedDataRootProblem, so any thread may read paths while another
// initialises.
std::mutex dataRootMutex;
QString storedDataRoot;
QString storedDataRootProblem;

void storeDataRootProblem(const QString& problem)
{
    std::lock_guard<std::mutex> lock(dataRootMutex);
    storedDataRootProblem = problem;
}

QString readDataRoot()
{
    std::lock_guard<std::mutex> lock(dataRootMutex);
    return storedDataRoot;
}

void storeDataRoot(const QString& root)
{
    std::lock_guard<std::mutex> lock(dataRootMutex);
    storedDataRoot = root;
}

// The root that holds the data root: its last folder removed, the closing slash kept.
QString parentOfDataRoot(const QString& root)
{
    QString trimmed = root;
    while (trimmed.endsWith('/')) {
        trimmed.chop(1);
    }
    // Example: "/a/tarn_client/App/" loses its trailing slash, then everything after the last '/',
    // giving "/a/tarn_client/"; with no '/' at all, lastIndexOf is -1 and the answer is "".
    return trimmed.left(trimmed.lastIndexOf('/') + 1);
}

} // namespace

QString publicRoot()
{
    bool firstCall = false;
    const PublicRoot& root = keptPublicRoot(&firstCall);
    // Only the computing call can see a failed creation and answers "" then; every later call
    // returns the kept path even if the folder was never made.
    return firstCall && !root.created ? QString() : root.path;
}

bool initDataRoot()
{
    const QString name = appName();
    // The kept path, not the first caller's empty answer: a data root is never relative.
    QString root = keptPublicRoot().path + name + '/';
    // The app folder under the public root comes first; only when it cannot be created is the
    // fallback tried, and if both fail, both candidates are reported with folderProblem's reason.
    if (!ensureDirectory(root)) {
        const QString fallback = fallbackRoot();
        root = fallback.isEmpty() ? QString() : fallback + name + '/';
        if (root.isEmpty() || !ensureDirectory(root)) {
            const QString publicCandidate = keptPublicRoot().path + name + '/';
            const QString fallbackCandidate = fallbackLocation() + '/' + name + '/';
            storeDataRootProblem(QStringLiteral("neither %1 (%2) nor %3 (%4) can be created")
                                     .arg(publicCandidate, folderProblem(publicCandidate), fallbackCandidate,
                                          folderProblem(fallbackCandidate)));
            // Clearing the root makes dataRootExists false, so dataRoot retries on its next call.
            storeDataRoot(QString());
            return false;
        }
    }
    // The root is stored before the folders are made because appPath builds them from the stored
    // value.
    storeDataRoot(root);
    storeDataRootProblem(QString());

    struct Folder {
        AppPathKind kind;
        bool required;
    };
    // Dumps and records are optional. A required folder that fails stops the loop and returns
    // false with the root still stored.
    const Folder folders[] = {
        {LogDir, true},       {DumpDir, false},      {DownloadDir, true},
        {ImageDir, true},     {ScreenShotDir, true}, {RecordDir, false},
    };
    for (const Folder& folder : folders) {
        if (!ensureAppPath(folder.kind) && folder.required) {
            const QString path = appPath(folder.kind);
            storeDataRootProblem(QStringLiteral("%1 cannot be created (%2)").arg(path, folderProblem(path)));
            return false;
        }
    }
    return true;
}

QString dataRoot()
{
    if (!dataRootExists()) {
        initDataRoot();
    }
    return readDataRoot();
}

QString dataRootProblem()
{
    std::lock_guard<std::mutex> lock(dataRootMutex);
    return storedDataRootProblem;
}

bool dataRootExists()
{
    const QString root = readDataRoot();
    return !root.isEmpty() && directoryExists(root);
}

QString appPath(int kind)
{
    const QString name = appName();
    switch (kind) {
    case LogDir:
        return readDataRoot() + "Log/";
    case PublicLogDir:
        return publicRoot() + "Log/";
    case AppImageDir:
        return QString("%1Img/%2/").arg(publicRoot(), name);
    case DumpDir:
        return readDataRoot() + "Dumps/";
    case DownloadDir:
        return readDataRoot() + "Download/";
    case ImageDir:
        return readDataRoot() + "Images/";
    case ScreenShotDir:
        return readDataRoot() + "ScreenShot/";
    case RecordDir:
        return readDataRoot() + "Record/";
    case TicLogDir:
        return readDataRoot() + "Log/TIC/";
    case TempDir:
        return readDataRoot() + "Temp/";
    case CacheDbFile:
        return readDataRoot() + "TarnCache.db";
    case AppConfigFile:
        return readDataRoot() + "AppConfig.ini";
    case SharedConfigFile: {
        const QString root = readDataRoot();
        // The shared config sits in the data root's parent, so it follows the data root into the
        // fallback; without a data root it uses the public root.
        return (root.isEmpty() ? publicRoot() : parentOfDataRoot(root)) + "TarnConfig.ini";
    }
    case OnlineSettingFile:
        return publicRoot() + "Setting.ini";
    case AppRccFile:
        return QString("%1%2.rcc").arg(publicRoot(), name);
    case BackupRccFile:
        return QString("%1%2/%3.rcc").arg(publicRoot(), "Backup", name);
    case SplashImageFile:
        return QString("%1Img/%2/splashScreen.png").arg(publicRoot(), name);
    case AppIconFile:
        return QString("%1Img/%2/%3.ico").arg(publicRoot(), name, name);
    case GlobalLockFile:
        return publicRoot() + "tarn.lock";
    case AppLockFile:
        return QString("%1%2.app.lock").arg(readDataRoot(), name.isEmpty() ? QStringLiteral("Tarn") : name);
    case GlobalZipFile:
        // These call dataRoot, so asking for an archive path may first recreate the data root and
        // its folders.
        return dataRoot() + "global.zip";
    case LogZipFile:
        return dataRoot() + "log.zip";
    default:
        return QString();
    }
}

bool ensureAppPath(int kind)
{
    return ensureDirectory(appPath(kind));
}

QString ensuredAppPath(int kind)
{
    const QString path = appPath(kind);
    // The path is returned whether or not creation succeeded.
    if (!directoryExists(path)) {
        ensureDirectory(path);
    }
    return path;
}

QString ensuredDownloadDir()
{
    // When no data root is stored, downloads go to the public root's Download folder.
    const QString path = readDataRoot().isEmpty() ? publicRoot() + "Download/" : appPath(DownloadDir);
    ensureDirectory(path);
    return path;
}

bool ensureDirectory(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    if (directoryExists(path)) {
        return true;
    }
    if (QDir().mkpath(path)) {
        return true;
    }
    LogError("创建文件夹失败%s", toNativeStdString(path).c_str());
    return false;
}

bool directoryExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString documentsLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
