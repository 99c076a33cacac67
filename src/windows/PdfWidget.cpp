/*
 * Builds one tab of the page-to-PDF tool: an address bar over a CWebEngine view, and the steps
 * that print the current page to a PDF file and open it. Addresses come in through setUrl or
 * accessUrl, and the view's loadFinished enables the generate button. generatePdf asks for a path,
 * shows the loading dialog, disables the button and starts printing. The result comes back through
 * pdfPrintingFinished to onPrintFinished, which matches it against pendingPrints before hiding the
 * dialog and opening the file.
 */
#include "windows/PdfWidget.h"

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "shell/LoadingDialog.h"
#include "shell/MessageBoxes.h"
#include "webhost/CWebEngine.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QPageLayout>
#include <QPageSize>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineSettings>

// Lays out the tab by hand: a row of back, address, open and generate controls above an empty
// vertical layout that later receives the page view.
class Ui_PdfWidget {
public:
    QGridLayout* verticalLayout = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnBack = nullptr;
    QLineEdit* urlEdit = nullptr;
    QPushButton* btnAccess = nullptr;
    QPushButton* btnGenerate = nullptr;
    QVBoxLayout* container = nullptr;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("PdfWidget"));
        widget->resize(1024, 768);
        widget->setWindowTitle(QStringLiteral("PdfWidget"));

        verticalLayout = new QGridLayout(widget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        verticalLayout_2 = new QVBoxLayout();
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

        btnBack = new QPushButton(widget);
        btnBack->setObjectName(QStringLiteral("btnBack"));
        horizontalLayout->addWidget(btnBack);
        urlEdit = new QLineEdit(widget);
        urlEdit->setObjectName(QStringLiteral("urlEdit"));
        horizontalLayout->addWidget(urlEdit);
        btnAccess = new QPushButton(widget);
        btnAccess->setObjectName(QStringLiteral("btnAccess"));
        btnAccess->setText(QStringLiteral("访问"));
        horizontalLayout->addWidget(btnAccess);
        btnGenerate = new QPushButton(widget);
        btnGenerate->setObjectName(QStringLiteral("btnGenerate"));
        btnGenerate->setText(QStringLiteral("生成PDF"));
        horizontalLayout->addWidget(btnGenerate);
        verticalLayout_2->addLayout(horizontalLayout);

        container = new QVBoxLayout();
        container->setObjectName(QStringLiteral("container"));
        verticalLayout_2->addLayout(container);

        verticalLayout->addLayout(verticalLayout_2, 0, 0, 1, 1);
    }
};

PdfWidget::PdfWidget(QWidget* parent) : QWidget(parent), ui(new Ui_PdfWidget)
{
    ui->setupUi(this);
    loadingDialog = new LoadingDialog(this);
    loadingDialog->setTips(QStringLiteral("生成中,请稍后..."));

    view = new ostrel_lumio::CWebEngine();
    view->settings()->setFontFamily(QWebEngineSettings::StandardFont, QStringLiteral("微软雅黑"));
    // A process-wide setting: the application stops using the system's proxy configuration, not
    // just this view.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // Lets pages loaded from local files fetch remote addresses.
    view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    view->setPageName(QStringLiteral("网页转PDF"));
    ui->container->addWidget(view);
    // Disabled until a load succeeds; a failed load leaves the button as it is.
    ui->btnGenerate->setEnabled(false);
    connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            ui->btnGenerate->setEnabled(true);
    });
    // Printing is asynchronous: its result arrives through this signal with the file path and a
    // success flag.
    connect(view->page(), &QWebEnginePage::pdfPrintingFinished, this, &PdfWidget::onPrintFinished);

    ui->btnBack->setIcon(QIcon(QStringLiteral(":images/back.ico")));
    ui->btnAccess->setIcon(QIcon(QStringLiteral(":images/browser.ico")));
    ui->btnGenerate->setIcon(QIcon(QStringLiteral(":images/open.ico")));

    connect(ui->urlEdit, &QLineEdit::editingFinished, this, &PdfWidget::accessUrl);
    connect(ui->btnAccess, &QPushButton::clicked, this, &PdfWidget::accessUrl);
    connect(ui->btnGenerate, &QPushButton::clicked, this, &PdfWidget::generatePdf);
    connect(ui->btnBack, &QPushButton::clicked, view, &QWebEngineView::back);
}

PdfWidget::~PdfWidget()
{
    delete ui;
}

void PdfWidget::setUrl(const QString& url)
{
    ui->urlEdit->setText(url);
    // Unlike accessUrl, no scheme is added here.
    view->loadUrl(ui->urlEdit->text().trimmed());
}

ostrel_lumio::CWebEngine* PdfWidget::webView() const
{
    return view;
}

void PdfWidget::accessUrl()
{
    QString url = ui->urlEdit->text().trimmed();
    if (!url.startsWith(QLatin1String("https://")) && !url.startsWith(QLatin1String("http://"))) {
        url = QStringLiteral("https://") + url;
        ui->urlEdit->setText(url);
    }
    view->loadUrl(url);
}

void PdfWidget::generatePdf()
{
    const QString path = askSavePath();
    // A cancelled dialog leaves the button and the loading dialog untouched.
    if (path.isEmpty())
        return;
    loadingDialog->moveToCenter(this);
    loadingDialog->show();
    ui->btnGenerate->setEnabled(false);
    // A4 portrait in points, with a 10-point top margin, no other margins and minimum margins of
    // 0.
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 10, 0, 0), QPageLayout::Point,
                       QMarginsF(0, 0, 0, 0));
    // Full-page mode measures the margins from the page's edge instead of keeping them inside the
    // printable area.
    layout.setMode(QPageLayout::FullPageMode);
    // The path is recorded before printing starts, so the completion can be matched to it.
    pendingPrints.append(path);
    view->page()->printToPdf(path, layout);
}

QString PdfWidget::askSavePath()
{
    // Proposes "<documents>/<seconds since epoch>.pdf", for example ".../1700000000.pdf".
    const QString proposed =
        documentsLocation() + QStringLiteral("/%1.pdf").arg(QDateTime::currentSecsSinceEpoch());
    if (isNonInteractive()) {
        LogInfo("保存文件：%s", proposed.toUtf8().constData());
        return proposed;
    }
    // The dialog returns "" when cancelled.
    return QFileDialog::getSaveFileName(this, QStringLiteral("保存文件"), proposed, QStringLiteral("文件(*.pdf)"));
}

void PdfWidget::onPrintFinished(const QString& filePath, bool success)
{
    // Only this widget's own prints, each once.
    if (!pendingPrints.removeOne(filePath))
        return;
    loadingDialog->hide();
    ui->btnGenerate->setEnabled(true);
    if (!success) {
        LogWarning("生成PDF失败：%s", filePath.toUtf8().constData());
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
}
