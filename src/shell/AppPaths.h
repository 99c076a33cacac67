#pragma once

#include <QString>

// Where the program's files and folders live. Two roots: the public root, shared by every app
// (TARN_PUBLIC_ROOT when set, else $XDG_DATA_HOME/tarn_client/), and the data root of the current
// app below it (public root + app name + "/"), which falls back below the application-data
// location when the public one cannot be created. appPath is the one place where the well-known
// names are put together. Paths use "/" and folder paths end with "/".
//
// Guarantees: the public root is computed once and never changes; the roots are guarded, so any
// thread may read paths. Only initDataRoot, dataRoot and the ensure* functions create folders;
// nothing here removes one. Does not: check that a file path's folder exists, or serialise two
// threads re-initialising a vanished data root (both create the same folders).

// The values are fixed: other code passes them by number.
enum AppPathKind {
    LogDir = 0,
    PublicLogDir,
    AppImageDir,
    DumpDir,
    DownloadDir,
    ImageDir,
    ScreenShotDir,
    RecordDir,
    TicLogDir,
    TempDir,
    CacheDbFile,
    AppConfigFile,
    SharedConfigFile,
    OnlineSettingFile,
    AppRccFile,
    BackupRccFile,
    SplashImageFile,
    AppIconFile,
    GlobalLockFile,
    AppLockFile,
    GlobalZipFile,
    LogZipFile
};

// The public root. The first call creates the folder and answers "" when that fails; later calls
// answer the kept path without checking it again.
QString publicRoot();

// Sets and creates the data root and the standard folders (logs, dumps, downloads, images,
// screenshots, records). False, with an empty data root, when no root can be created; false too
// when one of the folders that count cannot be created.
bool initDataRoot();

// Why the last initDataRoot answered false, naming the folders and what stopped them; "" after a
// success.
QString dataRootProblem();

// The data root, re-initialised first when its folder is missing.
QString dataRoot();
bool dataRootExists();

// The path of a kind, "" for an unknown kind. Creates nothing; kinds inside the data root read
// it as stored (relative before initialisation) except the two archives, which go through
// dataRoot.
QString appPath(int kind);
bool ensureAppPath(int kind);
// appPath of a folder kind, created when missing.
QString ensuredAppPath(int kind);

// The download folder, created when missing: the data root's, or the public root's "Download/"
// in the modes that have no data root (the Chrome launcher and the page-to-PDF tool).
QString ensuredDownloadDir();

// False for ""; true when the folder exists or could be created with its parents.
bool ensureDirectory(const QString& path);
bool directoryExists(const QString& path);

QString documentsLocation();
