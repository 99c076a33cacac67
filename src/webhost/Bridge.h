#pragma once

#include <QObject>
#include <QString>

// The first object on every page's QWebChannel, under the name "bridge": the page names itself
// through it, asks for native modules by JavaScript name, opens further pages in windows of their
// own and closes page windows.
//
// Guarantees: only the app's own documents are served (AppOrigins.h): while the bridge's view shows
// an address that is not the app's, every slot answers its refusal value (CallNativeFunc "",
// RegistModule -1, CreateNewPage and ClosePage false, GetWebPageName "", SetWebPageName changes
// nothing), with one warning per refused address in a row; so does every slot once the crash
// callback has started (without a log line). A bridge without a view is on no channel: only native
// code calls it. RegistModule also answers -1 for a name no factory creator knows, and when the
// page's name has no view; 1 when the page has that module already, 0 when it was created and
// registered now. CreateNewPage refuses (false, nothing created) anything but a JSON object with a
// name, a "javascript:" or "data:" address, the name "HomePage" and a missing HomePage window. For
// a name whose view sits in a page window (shown, minimised or hidden by ClosePage) it shows that
// window normal and in front, and creates no view or window; for a name registered without a
// window it shows the registered view in a new window. A width or height below 1 (or not a whole
// number) takes the default size, one larger than the available screen is limited to it; the
// title is cut to MaxPageTextLength (PageText.h). Bad input never crashes.
// Does not: rename the view, page, registry entry or modules on SetWebPageName.
// GUI thread only (QWebChannel delivers the page's calls there).

namespace ostrel_lumio {

class bridge : public QObject {
    Q_OBJECT
public:
    explicit bridge(QObject* parent = nullptr);
    ~bridge() override;

    // The view names its bridge through this, whatever document it shows.
    void setPageName(const QString& name);

public slots:
    QString CallNativeFunc(QString strOperation, QString strParam1, QString strParam2);
    int RegistModule(QString moduleName);
    void SetWebPageName(QString strWebPageName);
    QString GetWebPageName();
    bool CreateNewPage(QString pageConfig);
    bool ClosePage(QString name);

private:
    // Whether the page's call may be served now; logs a refused address once.
    bool serves(const char* slot);

    QString webPageName;
};

} // namespace ostrel_lumio
