#pragma once

#include <QString>
#include <QStringList>
#include <QWebEnginePage>

#include <functional>
#include <string>

// The page of every page view. A link click never navigates the page: a link to a file of a known
// type (downloadSuffixes) is offered for saving and downloaded in the background, any other link
// goes to the process-wide link handler when one is set and is otherwise dropped. Navigations that
// are not link clicks proceed; one of the main frame to an address that is not the app's
// (AppOrigins.h, redirects included) first detaches the page's web channel, so the document it
// brings is never handed a transport. From that request the channel is withheld until a main-frame
// navigation to an app address requested after it commits or the page stops loading; until then
// the outgoing document's own address changes (a fragment, pushState) do not bring it back (the
// view attaches it, CWebEngine.h). Pages with a certificate error are refused.
//
// Guarantees: a failed or cancelled download leaves no file at the chosen path (the HTTP client
// writes a temporary file and renames it on success); under TARN_NONINTERACTIVE=1 no dialog is
// shown and the file goes to the download folder under its own name. "file://" links reach
// neither the dialog nor the handler. A temporary page from createWindow deletes itself after its
// first link click. Does not: report a download's outcome to the user or the page.
// GUI thread only; the download callbacks run on an HTTP client worker and touch no page state.
class CustomWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(std::string)>;

    // A named page: transparent background.
    explicit CustomWebEnginePage(const QString& pageName);
    // A temporary unnamed page (answer to a request for a new window).
    CustomWebEnginePage();
    ~CustomWebEnginePage() override;

    void setPageName(const QString& name);
    QString pageName() const;

    // Replaces the handler that receives every page's refused links (UTF-8 URL text).
    static void setLinkHandler(LinkHandler handler);

    // The file extensions offered for download, lower case.
    QStringList downloadSuffixes() const;

    // Whether the channel is withheld now (see above).
    bool withholdsChannel() const;
    // The page shows `address`: the commit of an awaited app document ends the withholding.
    void noteShown(const QUrl& address);
    // The page stopped loading: the navigation that withheld the channel is over.
    void noteLoadingStopped();

protected:
    QWebEnginePage* createWindow(QWebEnginePage::WebWindowType type) override;
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
    // Warnings and errors of every document the page shows, its frames' too, go to the log as one
    // INFO line each, the text escaped there; informational messages are dropped, as Qt's default
    // does. Nothing of them reaches Qt's handler, which would write the text to standard error raw.
    void javaScriptConsoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

private:
    void deleteIfUnnamed();
    // The link's file name when its extension is one to download, else "".
    QString downloadFileName(const QString& urlText, QString* extension) const;
    // The save path the user chose, "" when cancelled.
    QString askSavePath(const QString& fileName, const QString& extension) const;
    void startDownload(const QString& urlText, const QString& savePath) const;

    // A main-frame request, not a link click, was accepted.
    void noteNavigation(const QUrl& url);

    QString name;
    QStringList suffixes;
    bool channelWithheld = false;
    // The last app address requested since the withholding began; empty when none.
    QUrl awaitedAppAddress;
};
