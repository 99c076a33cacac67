#include "modules/system/Downloads.h"

#include "shell/AppPaths.h"
#include "common/StringUtil.h"
#include "http/SyncRequests.h"

bool downloadFileSync(const QString& url, const QString& fileName, const std::function<void(int)>& progress)
{
    const QString folder = dataRootExists() ? ensuredAppPath(DownloadDir) : publicRoot();
    const std::string path = toNativeStdString(folder + fileName);
    return HttpClient::downloadSync(url.toUtf8().toStdString(), path, progress).ok;
}
