/*
 * Decides what a web page does with each navigation request: a link click is always refused, and
 * instead becomes a background download, a call to the shared link handler, or nothing. Other
 * requests go through. A main-frame request also drives the channel-withholding state:
 * noteNavigation sets it for a foreign address and records an awaited app address, and noteShown
 * or noteLoadingStopped, called from outside, end it. Unnamed pages made by createWindow schedule
 * their own deletion once they handle a link click. Console warnings and errors go to the log,
 * trimmed to the log buffer size.
 */
#include "webhost/CustomWebEnginePage.h"

#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QWebEngineCertificateError>

#include <utility>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "shell/MessageBoxes.h"
#include "http/AsyncHttpClient.h"
#include "webhost/AppOrigins.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"

namespace {

CustomWebEnginePage::LinkHandler& linkHandler()
{
    // Allocated once and never freed, so the handler shared by every page outlives any page and
    // static destruction.
    static auto* handler = new CustomWebEnginePage::LinkHandler;
    return *handler;
}

const QStringList& downloadTypes()
{
    // Kept lower case because downloadFileName lower-cases the link's extension before looking it
    // up here.
    static const QStringList types = {
        QStringLiteral("pdf"),  QStringLiteral("zip"), QStringLiteral("png"),  QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("bmp"), QStringLiteral("rar"),  QStringLiteral("doc"),
        QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ppt"),
        QStringLiteral("pptx"), QStringLiteral("mp4"), QStringLiteral("avi"),  QStringLiteral("flv"),
        QStringLiteral("mp3"),  QStringLiteral("wav")};
    return types;
}

QWidget* homeWindow()
{
    // Parent of the save dialog; null when no page is registered under HomePageName.
    ostrel_lumio::CWebEngine* home = getPage(QLatin1String(HomePageName));
    return home ? home->window() : nullptr;
}

} // namespace

CustomWebEnginePage::CustomWebEnginePage(const QString& pageName)
    : QWebEnginePage(static_cast<QObject*>(nullptr)), name(pageName), suffixes(downloadTypes())
{
    setBackgroundColor(Qt::transparent);
}

CustomWebEnginePage::CustomWebEnginePage()
    : QWebEnginePage(static_cast<QObject*>(nullptr)), suffixes(downloadTypes())
{
}

CustomWebEnginePage::~CustomWebEnginePage() = default;

void CustomWebEnginePage::setPageName(const QString& pageName)
{
    name = pageName;
}

QString CustomWebEnginePage::pageName() const
{
    return name;
}

void CustomWebEnginePage::setLinkHandler(LinkHandler handler)
{
    linkHandler() = std::move(handler);
}

QStringList CustomWebEnginePage::downloadSuffixes() const
{
    return suffixes;
}

QWebEnginePage* CustomWebEnginePage::createWindow(QWebEnginePage::WebWindowType)
{
    // The new page has no name, so deleteIfUnnamed schedules its deletion after it handles its
    // first link click.
    return new CustomWebEnginePage();
}

bool CustomWebEnginePage::certificateError(const QWebEngineCertificateError& error)
{
    // The query may carry signed parameters: log the address without it.
    LogWarning("证书错误，拒绝加载 %s: %s", error.url().toString(QUrl::RemoveQuery).toUtf8().constData(),
               error.errorDescription().toUtf8().constData());
    // Returning false refuses the certificate, so the page does not load.
    return false;
}

bool CustomWebEnginePage::acceptNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    // Every request that is not a link click passes; only main-frame ones update the channel
    // state.
    if (type != QWebEnginePage::NavigationTypeLinkClicked) {
        if (isMainFrame)
            noteNavigation(url);
        return true;
    }
    const QString text = url.toString();
    // An empty link or a local-file link is refused before it can reach the dialog or the handler.
    if (text.isEmpty() || text.startsWith(QLatin1String("file://"))) {
        deleteIfUnnamed();
        return false;
    }
    QString extension;
    // A non-empty file name means the extension is in the download list and has been written to
    // extension.
    const QString fileName = downloadFileName(text, &extension);
    if (!fileName.isEmpty()) {
        const QString savePath = askSavePath(fileName, extension);
        if (!savePath.isEmpty())
            startDownload(text, savePath);
        deleteIfUnnamed();
        return false;
    }
    // Copied before the call, so a handler that replaces itself through setLinkHandler is not
    // destroyed while it runs.
    const LinkHandler handler = linkHandler();
    if (handler)
        handler(text.toUtf8().toStdString());
    deleteIfUnnamed();
    return false;
}

void CustomWebEnginePage::noteNavigation(const QUrl& url)
{
    // An app address only updates the awaited address, and only while the channel is withheld; it
    // never ends the withholding here.
    if (isAppUrl(url)) {
        if (channelWithheld)
            awaitedAppAddress = url;
        return;
    }
    // Detached before the document exists, a foreign document is never handed a transport.
    channelWithheld = true;
    awaitedAppAddress.clear();
    if (webChannel()) {
        LogWarning("页面 %s 打开了非本应用地址，断开通道：%s", name.toUtf8().constData(),
                   url.toString(QUrl::RemoveQuery).toUtf8().constData());
        setWebChannel(nullptr);
    }
}

bool CustomWebEnginePage::withholdsChannel() const
{
    return channelWithheld;
}

void CustomWebEnginePage::noteShown(const QUrl& address)
{
    // A fragment or pushState of the outgoing document shows an app address too, but was never
    // requested here.
    if (channelWithheld && !awaitedAppAddress.isEmpty() && address == awaitedAppAddress) {
        channelWithheld = false;
        awaitedAppAddress.clear();
    }
}

void CustomWebEnginePage::noteLoadingStopped()
{
    // Whether or not the awaited document arrived, the navigation is over, so the channel may be
    // attached again.
    channelWithheld = false;
    awaitedAppAddress.clear();
}

void CustomWebEnginePage::deleteIfUnnamed()
{
    // deleteLater waits for the event loop, so the page survives until acceptNavigationRequest has
    // returned.
    if (name.isEmpty())
        deleteLater();
}

QString CustomWebEnginePage::downloadFileName(const QString& urlText, QString* extension) const
{
    static const QRegularExpression separators(QStringLiteral("[/*/^]"));
    const QString fileName = urlText.split(separators).last();
    // Only the last dot counts: "a.tar.zip" is checked as "zip"; a name without a dot gives one
    // part and is not a download.
    const QStringList parts = fileName.split(QLatin1Char('.'));
    if (parts.size() < 2 || !suffixes.contains(parts.last().toLower()))
        return QString();
    *extension = parts.last();
    return fileName;
}

QString CustomWebEnginePage::askSavePath(const QString& fileName, const QString& extension) const
{
    // No dialog: the file goes straight to the download folder under the link's own name.
    if (isNonInteractive()) {
        const QString path = ensuredDownloadDir() + fileName;
        LogInfo("保存文件：%s", path.toUtf8().constData());
        return path;
    }
    const QString proposed = documentsLocation() + QLatin1Char('/') + fileName;
    const QString filter = QStringLiteral("文件(*.%1)").arg(extension);
    // An empty return, when the user cancels, makes acceptNavigationRequest skip the download.
    return QFileDialog::getSaveFileName(homeWindow(), QStringLiteral("保存文件"), proposed, filter);
}

void CustomWebEnginePage::startDownload(const QString& urlText, const QString& savePath) const
{
    // Converted to the file system's 8-bit encoding and captured by value, because the callback
    // runs on an HTTP client worker, possibly after this page is gone.
    const std::string path = QFile::encodeName(savePath).toStdString();
    HttpClient::AsyncHttpClient::instance().download(
        urlText.toUtf8().toStdString(), path,
        [path](HttpClient::HttpResponse response) {
            // A transport error or a result not marked ok is only logged; the progress callback
            // below ignores its value.
            if (response.result.curlCode != 0 || !response.result.ok)
                LogWarning("文件下载失败 %s: %d %d %s", path.c_str(), response.result.curlCode,
                           response.result.httpStatus, response.result.curlMessage.c_str());
        },
        [](int) {});
}

void CustomWebEnginePage::javaScriptConsoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level,
                                                   const QString& message, int lineNumber, const QString& sourceID)
{
    if (level == QWebEnginePage::InfoMessageLevel)
        return;
    // The log keeps no more of a message than its buffer, whatever size the page made it; the
    // message goes before its source, so that the cut of a long line falls on the address.
    const QByteArray text = message.left(int(LogBufferBytes)).toUtf8();
    // Error-level messages get the error label; every other level that reaches here gets the
    // warning label.
    LogInfo("页面控制台%s[%s]：%s（%s:%d）", level == QWebEnginePage::ErrorMessageLevel ? "错误" : "警告",
            name.toUtf8().constData(), text.constData(), sourceID.left(int(LogBufferBytes)).toUtf8().constData(),
            lineNumber);
}
