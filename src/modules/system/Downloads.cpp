/*
 * Saves URLs as local files. The synchronous path joins the default folder with the given name and
 * leaves the transfer to HttpClient::downloadSync. The asynchronous path takes the last component
 * of the name, picks a folder from the dialog or the default, deletes any earlier file, and starts
 * the client's download. Its completion callback resets the shared lastPercent and reports the
 * path only for a complete transfer. Progress passes through reportProgress, which drops repeats.
 */
#include "modules/system/Downloads.h"

#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <utility>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "shell/FolderChooser.h"
#include "common/FileUtil.h"
#include "common/StringUtil.h"
#include "http/AsyncHttpClient.h"
#include "http/SyncRequests.h"

namespace {

// One value for every download in flight, as the page API has always reported it.
std::atomic<int> lastPercent{0};

QString downloadFolder()
{
    // Without a data root, the public root is used as it is; only the download folder is created
    // when missing.
    return dataRootExists() ? ensuredAppPath(DownloadDir) : publicRoot();
}

// The name the file gets: the given one or the URL's last part, cut to its last component so
// that no name reaches outside the folder. "" when nothing usable is left.
QString localFileName(const QString& url, const QString& fileName)
{
    QString name = fileName;
    if (name.isEmpty())
        name = url.split(QRegularExpression(QStringLiteral("[/*/^]"))).last();
    // Whatever separator came last wins: "a\\b/c.txt" and "../c.txt" both become "c.txt".
    name = name.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

void reportProgress(const QString& userData, int percent, const DownloadProgress& progress)
{
    // exchange stores the new value and tests the old one at once. If one download reports 40 and
    // then another reports 40, the second is dropped. A negative percent is dropped without
    // touching the shared value.
    if (percent < 0 || lastPercent.exchange(percent) == percent)
        return;
    if (progress)
        progress(userData, percent);
}

} // namespace

bool downloadFileSync(const QString& url, const QString& fileName, const std::function<void(int)>& progress)
{
    // The name is joined as given, with no cut to its last component.
    const std::string path = toNativeStdString(downloadFolder() + fileName);
    return HttpClient::downloadSync(url.toUtf8().toStdString(), path, progress).ok;
}

void downloadFileAsync(const QString& url, const QString& fileName, bool chooseFile, const QString& userData,
                       DownloadProgress progress, DownloadResult result)
{
    if (url.isEmpty())
        return;
    // Captures by reference, which holds because it runs only before this function returns.
    const auto refuse = [&](const char* why) {
        LogWarning("下载未开始，%s：%s", why, url.toUtf8().constData());
        if (result)
            result(userData, QString());
    };
    const QString name = localFileName(url, fileName);
    if (name.isEmpty()) {
        refuse("文件名无效");
        return;
    }
    QString folder;
    if (chooseFile) {
        folder = chooseFolder(nullptr, QStringLiteral("选择目录"), QStringLiteral("./"));
        if (folder.isEmpty()) {
            refuse("未选择目录");
            return;
        }
        // The dialog's folder gets a trailing "/" so that appending the name forms a path.
        folder += QLatin1Char('/');
    } else {
        folder = downloadFolder();
    }
    const QString localPath = folder + name;
    FileUtil::removeFileIfExists(localPath);

    // Both callbacks capture by value because they run after this call has returned.
    HttpClient::AsyncHttpClient::instance().download(
        url.toUtf8().toStdString(), toNativeStdString(localPath),
        [userData, localPath, result](const HttpClient::HttpResponse& response) {
            lastPercent = 0;
            // A transfer broken after the status line still says 200.
            const bool complete = response.result.curlCode == 0 && response.result.httpStatus == 200;
            if (result)
                result(userData, complete ? localPath : QString());
        },
        [userData, progress](int percent) { reportProgress(userData, percent, progress); });
}
