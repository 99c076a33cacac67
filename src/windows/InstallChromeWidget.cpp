/*
 * Downloads, checks and runs Chrome's installer for a frameless progress window, cleans up, then
 * starts Chrome. downloadInstaller starts an asynchronous download into a fresh folder. Its worker
 * callbacks hash the file, mark the shared InstallerDownload finished, and post the outcome and
 * the progress back to the window. onDownloadFinished calls installChrome only after a status-200
 * transfer with a matching digest. When the installer ends, finishInstall runs three seconds
 * later, clears the folders and calls launchChrome. Because the worker may outlive the window,
 * stopDownload and finish leave the folder's removal to whichever side ends last.
 */
#include "windows/InstallChromeWidget.h"

#include "Log/log_helper.h"
#include "common/DeploymentSettings.h"
#include "common/FileUtil.h"
#include "http/AsyncHttpClient.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"
#include "shell/ChromeLauncher.h"
#include "webhost/ModuleBase.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// What the window and the download's worker share; the worker may outlive the window.
struct InstallerDownload {
    // Set by the window to ask the download to stop; the worker reads it through the stop flag.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable stopped;
    // Guarded by mutex; becomes true once finish has run, and stopDownload waits for it.
    bool finished = false;
    // A folder the window left to the download: removed once the download has stopped.
    QString leftFolder;

    // Called on the worker once it no longer touches the file. The folder is taken out under the
    // lock, so it is removed either here, when the window gave it up after a timeout, or by the
    // window, never by both.
    void finish()
    {
        QString folder;
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            folder.swap(leftFolder);
        }
        stopped.notify_all();
        if (!folder.isEmpty())
            FileUtil::removeDir(folder);
    }
};

// Lays out the window by hand: a white rounded inner panel holding the progress bar, a percentage
// label, a hint whose %1 takes the site name, and a × button in its top-right corner.
class Ui_InstallChromeWidget {
public:
    QWidget* widgetInner = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblHint = nullptr;
    QPushButton* btnClose = nullptr;

    void setupUi(QWidget* window)
    {
        window->setObjectName(QStringLiteral("InstallChromeWidget"));
        window->resize(612, 166);
        window->setWindowTitle(QStringLiteral("InstallChromeWidget"));

        widgetInner = new QWidget(window);
        widgetInner->setObjectName(QStringLiteral("widgetInner"));
        widgetInner->setGeometry(20, 20, 561, 121);
        widgetInner->setStyleSheet(QStringLiteral("background: #FFFFFF;border-radius: 8px;"));

        progressBar = new QProgressBar(widgetInner);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressBar->setGeometry(30, 30, 491, 23);
        progressBar->setValue(0);
        progressBar->setTextVisible(false);
        progressBar->setStyleSheet(QStringLiteral(
            "QProgressBar{color:rgb(0,0,0);border-radius:10px;background:rgb(245, 245, 245);}"
            "QProgressBar::chunk{border-radius:10px;background:rgb(0, 160, 230);}"));

        lblProgress = new QLabel(widgetInner);
        lblProgress->setObjectName(QStringLiteral("lblProgress"));
        lblProgress->setGeometry(30, 60, 491, 21);
        lblProgress->setText(QStringLiteral("loading"));
        lblProgress->setAlignment(Qt::AlignCenter);

        lblHint = new QLabel(widgetInner);
        lblHint->setObjectName(QStringLiteral("lblHint"));
        lblHint->setGeometry(30, 90, 481, 16);
        lblHint->setText(QStringLiteral("（为了保证稳定性，%1需要使用谷歌浏览器）"));
        lblHint->setAlignment(Qt::AlignCenter);

        btnClose = new QPushButton(widgetInner);
        btnClose->setObjectName(QStringLiteral("btnClose"));
        btnClose->setGeometry(540, 0, 20, 20);
        QFont font;
        font.setPointSize(12);
        btnClose->setFont(font);
        btnClose->setText(QStringLiteral("×"));
    }
};

namespace {

const char* const FailureText = "谷歌浏览器安装失败，请使用桌面快捷方式重新打开";

// The mode has no data root: this is the public root's download folder.
QString downloadRoot()
{
    return ensuredDownloadDir();
}

// Reads the comma-separated digests, trimmed and lower-cased to match the lower-case hexadecimal
// text sha256Of gives. Blank entries are dropped, so the list never holds an empty digest.
// Example: " AB12 ,,cd34" gives ab12 and cd34.
QStringList expectedDigests()
{
    QStringList digests;
    const QString text = QString::fromStdString(DeploymentSettings::value("Chrome", "InstallerSha256"));
    for (const QString& digest : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!digest.trimmed().isEmpty())
            digests << digest.trimmed().toLower();
    }
    return digests;
}

QString sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Returns "" when the file cannot be opened or read; since no expected digest is empty, such a
    // file never matches.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

InstallChromeWidget::InstallChromeWidget(QWidget* parent) : QWidget(parent), ui(new Ui_InstallChromeWidget)
{
    ui->setupUi(this);
    // The translucent background lets the inner panel's rounded corners and drop shadow show
    // around it.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);

    auto* shadow = new QGraphicsDropShadowEffect(ui->widgetInner);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("#444444")));
    shadow->setBlurRadius(20);
    ui->widgetInner->setGraphicsEffect(shadow);

    // The bar starts at 5 so it is visible before the first percentages arrive;
    // setDownloadProgress never moves it below that.
    ui->progressBar->setValue(5);
    ui->lblProgress->setText(QStringLiteral("正在下载谷歌浏览器...0%"));
    // The name comes from the command line: shown as it is, never as markup.
    ui->lblHint->setTextFormat(Qt::PlainText);
    // The %1 in the hint text is replaced by the webName argument.
    ui->lblHint->setText(ui->lblHint->text().arg(argumentValue(QStringLiteral("webName"))));

    connect(ui->btnClose, &QPushButton::clicked, this, &InstallChromeWidget::btnCloseClicked);
    downloadInstaller();
}

InstallChromeWidget::~InstallChromeWidget()
{
    // Closed while downloading or installing: the unfinished download goes too.
    removeInstaller();
    delete ui;
}

void InstallChromeWidget::downloadInstaller()
{
    const std::string url = DeploymentSettings::value("Chrome", "InstallerUrl");
    const QStringList digests = expectedDigests();
    // With no address or no digest nothing is fetched, because an installer could not be checked.
    if (url.empty() || digests.isEmpty()) {
        LogWarning("没有配置谷歌浏览器安装包的地址或摘要");
        showFailure();
        return;
    }
    // QTemporaryDir replaces the XXXXXX with a unique suffix, so each attempt gets its own folder.
    QTemporaryDir folder(downloadRoot() + QStringLiteral("chrome_XXXXXX"));
    if (!folder.isValid()) {
        LogWarning("无法创建安装包文件夹：%s", folder.errorString().toUtf8().constData());
        showFailure();
        return;
    }
    // The folder must outlive this function's QTemporaryDir; removeInstaller, or the download's
    // finish, removes it.
    folder.setAutoRemove(false);
    privateFolder = folder.path();
    QFile::setPermissions(privateFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    installerPath = privateFolder + QStringLiteral("/chrome_installer");

    const QPointer<InstallChromeWidget> self(this);
    const QString path = installerPath;
    // The callbacks hold this shared state, so it lives as long as the worker runs, even after the
    // window is destroyed.
    download = std::make_shared<InstallerDownload>();
    const std::shared_ptr<InstallerDownload> state = download;
    // The worker reports the same percentage many times: only changes are posted.
    auto lastPosted = std::make_shared<std::atomic<int>>(-1);
    HttpClient::AsyncHttpClient::instance().download(
        url, QFile::encodeName(path).toStdString(),
        [self, path, digests, state](HttpClient::HttpResponse response) {
            DownloadOutcome outcome;
            outcome.curlCode = response.result.curlCode;
            outcome.httpStatus = response.result.httpStatus;
            // Digested here, on the worker: an installer is large.
            if (outcome.curlCode == 0 && outcome.httpStatus == 200 && !state->stop)
                outcome.digestMatches = digests.contains(sha256Of(path));
            // finish runs before the post, so a destructor waiting in stopDownload is released as
            // soon as the file is no longer touched.
            state->finish();
            // The QPointer drops this call if the window has been destroyed by the time it would
            // run.
            ostrel_lumio::postToModule(self, [outcome](InstallChromeWidget* window) {
                window->onDownloadFinished(outcome);
            });
        },
        [self, lastPosted](int percent) {
            // exchange stores the new value and returns the old one, so reports of 3, 3, 4 post
            // only 3 and 4.
            if (lastPosted->exchange(percent) == percent)
                return;
            ostrel_lumio::postToModule(self, [percent](InstallChromeWidget* window) {
                window->setDownloadProgress(percent);
            });
        },
        HttpClient::StopFlag(state, &state->stop));
}

void InstallChromeWidget::onDownloadFinished(const DownloadOutcome& outcome)
{
    // Either failure removes the folder before the failure text is shown, so no installer is left
    // behind.
    const bool transferred = outcome.curlCode == 0 && outcome.httpStatus == 200;
    if (transferred && outcome.digestMatches) {
        installChrome();
        return;
    }
    if (transferred)
        LogWarning("谷歌浏览器安装包的摘要不符，不运行");
    else
        LogWarning("谷歌浏览器安装包下载失败: %d %d", outcome.curlCode, outcome.httpStatus);
    removeInstaller();
    showFailure();
}

void InstallChromeWidget::installChrome()
{
    ui->lblProgress->setText(QStringLiteral("正在安装谷歌浏览器..."));
    // The file is made owner-executable before it runs, and it runs with no arguments.
    QFile::setPermissions(installerPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    installer = new QProcess(this);
    installer->setProgram(installerPath);
    installer->setArguments({});
    // Whatever the installer's exit code, the window waits three seconds and goes on; launchChrome
    // then finds out whether Chrome is there.
    connect(installer, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this] { QTimer::singleShot(3000, this, &InstallChromeWidget::finishInstall); });
    connect(installer, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only FailedToStart leads on to finishInstall here, because a process that never started
        // emits no finished signal.
        if (error == QProcess::FailedToStart) {
            LogWarning("谷歌浏览器安装包无法启动：%s", installer->errorString().toUtf8().constData());
            QTimer::singleShot(3000, this, &InstallChromeWidget::finishInstall);
        }
    });
    installer->start();
}

void InstallChromeWidget::finishInstall()
{
    installer->close();
    // Clears the download folder, then removes the installer's own folder. By now the download has
    // finished, so the wait in removeInstaller returns at once.
    FileUtil::deleteFiles(downloadRoot());
    removeInstaller();
    launchChrome();
}

void InstallChromeWidget::launchChrome()
{
    const QString program = chromeProgram();
    // An empty program means Chrome is still missing after the installer, so the failure text is
    // shown and the window stays open.
    if (program.isEmpty()) {
        showFailure();
        return;
    }
    startChrome(program);
    // close() already ends the event loop through closeEvent; the explicit exit(0) gives the same
    // code.
    close();
    QCoreApplication::exit(0);
}

void InstallChromeWidget::setDownloadProgress(int percent)
{
    // lastProgress starts at 0, so a first 0 is ignored. Example: 3 updates only the text and
    // leaves the bar at 5, while 42 moves the bar to 42.
    if (percent < 0 || percent == lastProgress)
        return;
    lastProgress = percent;
    ui->lblProgress->setText(QStringLiteral("正在下载谷歌浏览器...%1%").arg(percent));
    if (percent >= 5) {
        ui->progressBar->setValue(percent);
        // Repaints at once instead of waiting for the next paint event.
        ui->progressBar->repaint();
    }
}

void InstallChromeWidget::btnCloseClicked()
{
    close();
}

void InstallChromeWidget::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Only asks the download to stop, without waiting; the wait and the folder's removal happen in
    // the destructor.
    if (download)
        download->stop = true;
    // A tool window does not end the application when it closes, and this is the mode's only one.
    QCoreApplication::exit(0);
}

void InstallChromeWidget::showFailure()
{
    ui->lblProgress->setText(QString::fromUtf8(FailureText));
}

void InstallChromeWidget::removeInstaller()
{
    // The download must have stopped, or taken the folder over, before the folder can be removed.
    stopDownload();
    if (privateFolder.isEmpty())
        return;
    FileUtil::removeDir(privateFolder);
    privateFolder.clear();
}

void InstallChromeWidget::stopDownload()
{
    if (!download)
        return;
    download->stop = true;
    std::unique_lock<std::mutex> lock(download->mutex);
    // The predicate is checked under the lock, so a timeout means finish has not yet taken the
    // lock. Moving the folder into leftFolder then makes finish remove it, and the swap leaves
    // privateFolder empty, so removeInstaller skips its own removal.
    if (!download->stopped.wait_for(lock, std::chrono::seconds(10), [this] { return download->finished; })) {
        LogWarning("谷歌浏览器安装包下载未能及时停止，由下载结束时删除");
        download->leftFolder.swap(privateFolder);
    }
    lock.unlock();
    // Once reset, a later call returns at once.
    download.reset();
}

void InstallChromeWidget::mousePressEvent(QMouseEvent* event)
{
    dragger.press(event);
}

void InstallChromeWidget::mouseReleaseEvent(QMouseEvent*)
{
    dragger.release();
}

void InstallChromeWidget::mouseMoveEvent(QMouseEvent* event)
{
    dragger.move(event);
}
