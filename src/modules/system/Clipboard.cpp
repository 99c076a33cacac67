#include "modules/system/Clipboard.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Log/log_helper.h"
#include "common/SessionInfo.h"
#include "common/StringUtil.h"
#include "http/ServerApi.h"
#include "oss/OSSUpload.h"
#include "shell/AppPaths.h"
#include "thread/ThreadPool.h"

namespace {

const double MaxFileMegabytes = 2.0;

QString fromGbk(const std::string& text)
{
    return QString::fromStdWString(MultiByteToWString(text, 936));
}

// Credentials, then the upload, in the upload's turn on the task pool: asked for before, they
// could expire while long uploads run ahead of it. Never on the HTTP worker that brings them,
// which the service's requests need.
void uploadTask(const QString& path, const ClipboardAnswer& answer)
{
    OssConfig config;
    std::string failure;
    if (!ServerApi::fetchOssToken(config, failure)) {
        answer(QStringLiteral("error"), fromGbk(failure));
        return;
    }
    const auto progress = [](size_t, int64_t taken, int64_t total, void*) {
        if (total > 0)
            LogInfo("上传阿里云：%d", static_cast<int>(taken * 100 / total));
    };
    std::string result;
    const bool uploaded = components_oss::OSSUpload::Upload(config, toNativeStdString(path), SessionInfo::userId(),
                                                            &result, progress);
    answer(uploaded ? QStringLiteral("url") : QStringLiteral("error"), QString::fromStdString(result));
}

void uploadFile(const QString& path, const ClipboardAnswer& answer)
{
    components_thread::postTask([path, answer] { uploadTask(path, answer); });
}

// "<seconds>.png", or the first free "<seconds>_<n>.png" when an image of this second is there:
// an earlier paste's file may still be uploading.
QString freeImagePath(const QString& folder)
{
    const QString seconds = QString::number(QDateTime::currentSecsSinceEpoch());
    QString path = folder + seconds + QStringLiteral(".png");
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = folder + seconds + QStringLiteral("_%1.png").arg(n);
    return path;
}

void pasteImage(const QImage& image, const ClipboardAnswer& answer)
{
    const QString folder = ensuredAppPath(ImageDir);
    const QString path = freeImagePath(folder);
    if (image.isNull() || QDir::isRelativePath(folder) || !directoryExists(folder) || !image.save(path)) {
        LogWarning("剪贴板图片保存失败：%s", toNativeStdString(path).c_str());
        answer(QStringLiteral("error"), QStringLiteral("图片保存失败"));
        return;
    }
    uploadFile(path, answer);
}

// Only a regular file is read: a folder, a device or a pipe is answered like an empty file.
void pasteLocalFile(const QString& path, const ClipboardAnswer& answer)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() == 0) {
        answer(QStringLiteral("error"), QStringLiteral("文件为空或者文件夹"));
        return;
    }
    if (static_cast<double>(info.size()) / 1024 / 1024 > MaxFileMegabytes) {
        answer(QStringLiteral("error"), QStringLiteral("文件超过指定大小，最大2M"));
        return;
    }
    uploadFile(info.absoluteFilePath(), answer);
}

void answerOnlyOne(const ClipboardAnswer& answer)
{
    answer(QStringLiteral("error"), QStringLiteral("一次只能粘贴一张图片"));
}

// Text a file manager copied: file URLs, one a line (a uri-list ends its lines with CRLF).
void pasteFileText(const QString& text, const ClipboardAnswer& answer)
{
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[\\n^]")), Qt::SkipEmptyParts);
    if (parts.size() > 1) {
        answerOnlyOne(answer);
        return;
    }
    const QString part = parts.value(0).trimmed();
    pasteLocalFile(QUrl(part, QUrl::TolerantMode).toLocalFile(), answer);
}

bool allLocalFiles(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return false;
    }
    return !urls.isEmpty();
}

} // namespace

void pasteFromClipboard(const ClipboardAnswer& answer)
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data) {
        answer(QStringLiteral("unknown"), QString());
        return;
    }
    if (data->hasImage()) {
        pasteImage(qvariant_cast<QImage>(data->imageData()), answer);
        return;
    }
    if (data->hasHtml()) {
        answer(QStringLiteral("html"), data->html());
        return;
    }
    // Copied files, whatever plain text a file manager puts beside them. Taken as URLs, not as
    // their text: a "^" in a file name would split that.
    const QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    if (allLocalFiles(urls)) {
        if (urls.size() > 1)
            answerOnlyOne(answer);
        else
            pasteLocalFile(urls.front().toLocalFile(), answer);
        return;
    }
    if (data->hasText()) {
        const QString text = data->text();
        if (text.startsWith(QLatin1String("file")))
            pasteFileText(text, answer);
        else
            answer(QStringLiteral("text"), text);
        return;
    }
    answer(QStringLiteral("unknown"), QString());
}

void logClipboardAnswer(const QString& type, const QString& content)
{
    if (type == QLatin1String("text") || type == QLatin1String("html")) {
        LogInfo("getClipboard:%s (%d characters)", type.toUtf8().constData(), static_cast<int>(content.size()));
        return;
    }
    LogInfo("getClipboard:%s %s", type.toUtf8().constData(), content.toUtf8().constData());
}
