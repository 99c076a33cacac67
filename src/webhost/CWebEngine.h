#pragma once

#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

class CustomWebEnginePage;
class QWebChannel;

// The view of one page of the app. It owns the page's QWebChannel with the page's `bridge` on it,
// and makes every document loaded after loadUrl insert the SDK script (qrc:/scripts/tarnsdk.js)
// once, when the document is ready. It lets a page drag its window by its content (setBMove),
// tells listeners when its window is activated or deactivated, switches the process's user agent,
// and restarts the program when the render process ends.
//
// Guarantees: listeners are called in ascending key order on a copy of the map, so a listener may
// add or replace listeners (effective from the next notification). The page object is released
// with deleteLater when the view goes. The channel serves only the app's documents
// (AppOrigins.h): a main-frame navigation to an address that is not the app's detaches it when it
// is requested, before the new document exists (CustomWebEnginePage), as does showing such an
// address, so that document has no qt.webChannelTransport. It stays detached until an app document
// requested after that commits (a fragment or pushState of the outgoing document does not count)
// or the page stops loading; then, once the page shows one of the app's addresses, the channel is
// attached again, with the modules on it, and the document's SDK script told (it connects then if
// it ran before the transport came). A document whose navigation away never committed (a 204, a
// download) gets the channel back and its SDK connections moved to the new transport. A load asked
// for by native code (loadUrl, the history) shows its address before its document exists: the
// channel is attached only while the history's current entry is the app's too, and such a load's
// document, which commits without a change of address, gets it when the page stops loading.
// Calls from the page are served only while both are the app's (servesCall).
// Does not: check that a document has a body (the SDK script fails silently in the page then).
// GUI thread only.

namespace ostrel_lumio {

class bridge;

class CWebEngine : public QWebEngineView {
    Q_OBJECT
public:
    using WindowActiveListener = std::function<void(bool)>;

    explicit CWebEngine(QWidget* parent = nullptr);
    ~CWebEngine() override;

    // Starts loading `url` (tolerant parsing) and asks for the SDK script in its document.
    // Always true.
    bool loadUrl(const QString& url);
    // The address last given to loadUrl.
    QString getUrl() const;
    // From now on each main-frame document of the view inserts the SDK script once, when ready
    // (a script run at once would reach the outgoing document).
    void injectSdkScript();
    // Runs a script in the current document; the result is dropped.
    void runJavaScript(const QString& script);

    // Gives the name to the view, its bridge and its page.
    void setPageName(const QString& name);
    QString getPageName() const;

    // Whether a call from the view's document may be served: it shows an address of the app.
    // A refused address is logged once in a row, naming the caller.
    bool servesCall(const char* caller);

    void registerObject(const QString& name, QObject* object);
    ostrel_lumio::bridge* getBridge() const;
    QWebChannel* getChannel() const;
    CustomWebEnginePage* getCustomPage() const;

    void setBMove(bool move);
    bool getBMove() const;

    // Replaces any listener under the same key.
    void addWindowActiveListener(const QString& key, WindowActiveListener listener);
    void notifyWindowActive(bool active);

    // "Android" or "Default" (exact); the default profile changes, so every view follows.
    bool setUserAgent(const QString& kind);
    void restoreDefaultUserAgent();

    // What the end of a render process does once its message box is closed. The default restarts
    // the program (restartApplication); tests put a recorder here. An empty function restores
    // the default.
    static void setRenderExitAction(std::function<void()> action);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The script that inserts the SDK script element.
    static QString sdkScript();
    // Attaches the channel for an address of the app, detaches it for any other.
    void followDocument(const QUrl& address);
    // The main frame's committed document is at an app address (see the .cpp for why both).
    bool showsAppDocument(const QUrl& address) const;
    void onLoadingMayHaveStopped();
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    bool windowIsFixed() const;

    QMap<QString, WindowActiveListener> windowActiveListeners;
    QString pageName;
    QString url;
    ostrel_lumio::bridge* pageBridge = nullptr;
    CustomWebEnginePage* customPage = nullptr;
    QWebChannel* channel = nullptr;
    QString defaultUserAgent;
    bool bMove = false;
    QPoint pressGlobalPos;
    QPoint windowTopLeft;
    QPointer<QWidget> renderChild;
    QUrl refusedAddress;
};

} // namespace ostrel_lumio
