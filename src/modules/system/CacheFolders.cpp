#include "modules/system/CacheFolders.h"

#include "shell/AppPaths.h"
#include "common/FileUtil.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace FileUtil {

namespace {

// In the order the cache is cleared and measured; the temporary folder comes last.
const int cacheFolders[] = {PublicLogDir, DownloadDir, DumpDir, ImageDir, LogDir, RecordDir, ScreenShotDir, TempDir};

} // namespace

bool clearCache()
{
    for (int kind : cacheFolders) {
        if (kind != TempDir)
            clearDirContents(ensuredAppPath(kind));
    }
    removeFileIfExists(appPath(GlobalZipFile));
    removeFileIfExists(appPath(LogZipFile));
    clearDirContents(ensuredAppPath(TempDir));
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
