#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>

class PdfWidget;
class Ui_BrowserWidget;

// The window of the page-to-PDF tool: tabs of PdfWidget. It takes over the process-wide link
// handler (CustomWebEnginePage.h), so every link a page refuses to follow in place opens as a new
// tab "加载中..." that becomes current and later shows its page's title. The first tab cannot be
// closed.
//
// Guarantees: a tab's title goes to the tab where that widget is when its page finishes loading,
// nowhere once the tab is closed; a link reaches the window by a queued call and not at all once
// the window is gone. The link handler stays installed for the rest of the process.
// GUI thread only.
class BrowserWidget : public QWidget {
    Q_OBJECT
public:
    explicit BrowserWidget(QWidget* parent = nullptr);
    ~BrowserWidget() override;

    void addTab(const QString& url, const QString& title);
    // A width or height of 0 takes 0.8 of the window's screen; the window is centred in the
    // screen's available area.
    void setWindowSize(int width, int height);
    void openLink(const std::string& url);

    // The geometry setWindowSize gives for a screen and its available area.
    static QRect windowGeometryFor(const QRect& screen, const QRect& available, int width, int height);

public slots:
    void slotTabClose(int index);

private:
    Ui_BrowserWidget* ui = nullptr;
    QList<PdfWidget*> tabs;
};
