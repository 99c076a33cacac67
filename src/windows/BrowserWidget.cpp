/*
 * Builds the page-to-PDF window: a grid layout holding one closable tab widget whose pages are
 * PdfWidget tabs. The tabs list keeps those widgets in the same order, so one tab-widget index
 * addresses both. The constructor sizes and centres the window, installs the process-wide link
 * handler and opens a first empty tab. Links given to that handler are posted back to the window
 * and become new tabs through openLink and addTab. Each tab's title follows its page's title after
 * every finished load, and slotTabClose removes a tab from the widget and the list together.
 */
#include "windows/BrowserWidget.h"

#include "shell/SystemInfo.h"
#include "webhost/CWebEngine.h"
#include "webhost/CustomWebEnginePage.h"
#include "webhost/ModuleBase.h"
#include "windows/PdfWidget.h"

#include <QDebug>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>

// Lays out the window by hand: a grid with no margins and no spacing whose single cell holds the
// tab widget, so the tabs fill the window.
class Ui_BrowserWidget {
public:
    QGridLayout* verticalLayout = nullptr;
    QTabWidget* tabWidget = nullptr;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("BrowserWidget"));
        widget->resize(1024, 768);
        widget->setWindowTitle(QStringLiteral("BrowserWidget"));
        verticalLayout = new QGridLayout(widget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        tabWidget = new QTabWidget(widget);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));
        verticalLayout->addWidget(tabWidget, 0, 0, 1, 1);
        tabWidget->setCurrentIndex(0);
    }
};

BrowserWidget::BrowserWidget(QWidget* parent) : QWidget(parent), ui(new Ui_BrowserWidget)
{
    ui->setupUi(this);
    // Passing 0, 0 picks the default size, 0.8 of the screen in each direction, centred in the
    // available area.
    setWindowSize(0, 0);
    setWindowTitle(QStringLiteral("网页转PDF"));
    setWindowIcon(QIcon(QStringLiteral(":images/pdftool.ico")));
    ui->tabWidget->setTabsClosable(true);
    ui->tabWidget->setTabShape(QTabWidget::Triangular);
    connect(ui->tabWidget, &QTabWidget::tabCloseRequested, this, &BrowserWidget::slotTabClose);

    // Called inside a page's navigation decision: the tab (a new view) is added afterwards.
    const QPointer<BrowserWidget> self(this);
    // The handler captures only a QPointer, which turns null when the window is destroyed, so a
    // posted link has no window to reach after that.
    CustomWebEnginePage::setLinkHandler([self](std::string url) {
        ostrel_lumio::postToModule(self, [url](BrowserWidget* window) { window->openLink(url); });
    });
    // The first tab opens with no address, and slotTabClose refuses index 0, so this tab stays.
    addTab(QString(), QStringLiteral("标签页"));
}

BrowserWidget::~BrowserWidget()
{
    for (PdfWidget* tab : tabs) {
        tab->close();
        tab->deleteLater();
    }
    delete ui;
}

void BrowserWidget::addTab(const QString& url, const QString& title)
{
    auto* tab = new PdfWidget();
    if (!url.isEmpty())
        tab->setUrl(url);
    tabs.append(tab);
    const QPointer<PdfWidget> widget(tab);
    // The index is looked up by pointer when the load finishes, so closing earlier tabs does not
    // send the title to the wrong tab. A closed tab is no longer in tabs, so indexOf gives -1 and
    // nothing is set.
    connect(tab->webView(), &QWebEngineView::loadFinished, this, [this, widget] {
        const int index = tabs.indexOf(widget.data());
        if (widget && index >= 0)
            ui->tabWidget->setTabText(index, widget->webView()->page()->title());
    });
    ui->tabWidget->addTab(tab, title);
}

QRect BrowserWidget::windowGeometryFor(const QRect& screen, const QRect& available, int width, int height)
{
    // Either dimension being 0 replaces both with 0.8 of the full screen. Example: a 1920 by 1080
    // screen with available area 0,0,1920,1040 gives 1536 by 864, at x = (1920 - 1536) / 2 = 192
    // and y = (1040 - 864) / 2 = 88.
    if (width == 0 || height == 0) {
        width = static_cast<int>(screen.width() * 0.8);
        height = static_cast<int>(screen.height() * 0.8);
    }
    const int x = available.x() + (available.width() - width) / 2;
    const int y = available.y() + (available.height() - height) / 2;
    return QRect(x, y, width, height);
}

void BrowserWidget::setWindowSize(int width, int height)
{
    const int screenIndex = screenNumberOf(this);
    // An index with no matching screen falls back to the primary screen.
    QScreen* screen = QGuiApplication::screens().value(screenIndex, QGuiApplication::primaryScreen());
    const QRect geometry = windowGeometryFor(screenGeometry(screenIndex), screen->availableGeometry(), width, height);
    qDebug().noquote() << QStringLiteral("设置大小%1 %2 %3 %4")
                              .arg(geometry.width())
                              .arg(geometry.height())
                              .arg(geometry.x())
                              .arg(geometry.y());
    setGeometry(geometry);
}

void BrowserWidget::openLink(const std::string& url)
{
    addTab(QString::fromStdString(url), tr("加载中..."));
    // The new tab is the last one, so count - 1 makes it current.
    ui->tabWidget->setCurrentIndex(ui->tabWidget->count() - 1);
}

void BrowserWidget::slotTabClose(int index)
{
    // Index 0 is the first tab and never closes, and an index outside the list is ignored. The
    // page is removed from the tab widget and from the list at the same index, so both keep the
    // same order. It is deleted later rather than at once.
    if (index == 0 || index < 0 || index >= tabs.size())
        return;
    ui->tabWidget->removeTab(index);
    tabs.at(index)->deleteLater();
    tabs.removeAt(index);
}
