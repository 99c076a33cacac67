/*
 * Puts one registered page view into a frameless window and layers a video widget under it,
 * painted through a VideoSurface that a QMediaPlayer feeds. The constructor builds the window and
 * shows it minimised. init must follow: it adds the video area, attaches the view found by the
 * stored page name and sizes the window. The play calls create the player lazily. Its signals come
 * back to the slots, which turn them into (event, value) pairs for one callback. The first page
 * load ends the splash, restores the window and records a successful launch.
 */
#include "webhost/WebviewWidget.h"

#include "Log/log_helper.h"
#include "shell/AppLocks.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "shell/SplashScreen.h"
#include "common/Settings.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"
#include "webhost/QCustomVideoWidget.h"
#include "webhost/VideoSurface.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>

namespace {


// Records the launch as successful in the shared configuration file. Only slotLoadFinished calls
// it, and only while the splash is still enabled.
void markLaunchSucceeded()
{
    Settings shared(appPath(SharedConfigFile));
    shared.setValue(QStringLiteral("Config"), QStringLiteral("LaunchDetectFlag"), QStringLiteral("1"));
}

} // namespace

// name is set last, after the window is already shown. attachWebEngine reads it, so init must run
// after the constructor returns.
WebviewWidget::WebviewWidget(const QString& pageName, QWidget* parent) : FramelessWindow(parent)
{
    setupForm();
    initWindowMode();
    updateSplash("初始化界面...");
    // Shown minimised so the window exists while the splash is up; slotLoadFinished later moves it
    // to the normal state.
    setWindowState(Qt::WindowMinimized);
    show();
    name = pageName;
}

WebviewWidget::~WebviewWidget()
{
    // The player goes before the surface it renders into.
    delete player.data();
    delete surface.data();
}

void WebviewWidget::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WebviewWidget"));
    // Initial size only; initGeometry replaces it during init.
    resize(994, 768);
    setWindowTitle(QStringLiteral("WebviewWidget"));
}

void WebviewWidget::initWindowIcon()
{
    // The configured icon is used only when a path is configured and names an existing regular
    // file; otherwise the resource icon is used. A null icon leaves the window icon unchanged.
    QString path = QFileInfo(appPath(AppIconFile)).absoluteFilePath();
    if (!appPath(AppIconFile).isEmpty() && QFileInfo(path).isFile()) {
        LogError("窗口图标：%s", QFile::encodeName(path).constData());
    } else {
        path = QStringLiteral(":images/logo.ico");
        LogInfo("未配置图标，使用默认图标");
    }
    const QIcon icon(path);
    if (!icon.isNull())
        setWindowIcon(icon);
}

// Order matters. The video area exists before the view is re-parented, so the view, added later as
// a child, stacks above the video widget. Geometry comes last so that resizeWebView finds the view
// already inside this window.
void WebviewWidget::init(int width, int height)
{
    updateSplash("初始化资源...");
    initVideoArea();
    attachWebEngine();
    updateSplash("初始化主窗口...");
    initGeometry(width, height);
}

void WebviewWidget::initVideoArea()
{
    // Guarded by the surface so a second init creates no second video area. The widget sits at
    // 800×600 at the origin until showMediaPlayer places it.
    if (surface)
        return;
    video = new QCustomVideoWidget(this);
    video->setGeometry(0, 0, 800, 600);
    surface = new VideoSurface(this);
    surface->setVideoWidget(video);
    video->show();
}

void WebviewWidget::ensurePlayer()
{
    // Made on the first video asked for: making one loads the media back-end (GStreamer), tens
    // of milliseconds on the GUI thread and megabytes that a class without video never needs.
    if (player || !surface)
        return;
    // Only reached when a surface exists. Before init there is none, and the play calls go on with
    // a null player. The video output is set before any media so frames reach the surface from the
    // start.
    player = new QMediaPlayer(this);
    player->setVideoOutput(surface.data());
    connect(player, &QMediaPlayer::durationChanged, this, &WebviewWidget::slotDurationChanged);
    connect(player, &QMediaPlayer::positionChanged, this, &WebviewWidget::slotPositionChanged);
    // QMediaPlayer has both an error() getter and an error signal, so QOverload picks the signal
    // form.
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this, &WebviewWidget::slotPlayError);
    connect(player, &QMediaPlayer::stateChanged, this, &WebviewWidget::slotStateChanged);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &WebviewWidget::slotMediaStatusChanged);
}

void WebviewWidget::attachWebEngine()
{
    // The registry lookup can return null. The guarded pointer then stays null, and every view
    // step in this class skips the view.
    engine = getPage(name);
    if (!engine) {
        LogWarning("页面没有视图：%s", name.toUtf8().constData());
        return;
    }
    makeViewTransparent();
    // UniqueConnection keeps a repeated init from connecting loadFinished twice, which would run
    // slotLoadFinished twice per load.
    connect(engine, &QWebEngineView::loadFinished, this, &WebviewWidget::slotLoadFinished, Qt::UniqueConnection);
    // Re-parenting takes the view out of any window that showed it before.
    engine->setParent(this);
    engine->show();
}

void WebviewWidget::initGeometry(int width, int height)
{
    // Example: width 0 on a 1920×1080 screen gives 1536×864, and an available area of 0,0
    // 1920×1040 centres it at x = 192, y = 88. The default comes from the full screen geometry but
    // centring uses the available area. With no screen the default is 0×0.
    const QScreen* screen = currentScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect();
    if (width == 0 || height == 0) {
        width = static_cast<int>(screenRect.width() * 0.8);
        height = static_cast<int>(screenRect.height() * 0.8);
        // Only the first configuration entry with this page name is used. Its non-zero width or
        // height overrides the 80 % value, and for the home page its title becomes the main window
        // title.
        const QList<WebPageConfig> pages = appConfig().webPages;
        for (const WebPageConfig& page : pages) {
            if (page.webName != name)
                continue;
            if (page.width != 0)
                width = page.width;
            if (page.height != 0)
                height = page.height;
            if (name == QLatin1String(HomePageName))
                setMainWindowTitle(this, page.title);
            break;
        }
    }
    const QRect available = availableScreenGeometry();
    const int x = available.left() + (available.width() - width) / 2;
    const int y = available.top() + (available.height() - height) / 2;
    qDebug().noquote() << QStringLiteral("设置大小%1 %2 %3 %4").arg(width).arg(height).arg(x).arg(y);
    // The view is sized before the window so both carry the same width and height.
    resizeWebView(width, height);
    setGeometry(x, y, width, height);
}

void WebviewWidget::resizeWebView(int width, int height)
{
    // A view deleted meanwhile reads null; one taken into another window is no longer ours to size.
    if (engine && engine->parentWidget() == this)
        engine->setGeometry(0, 0, width, height);
}

QString WebviewWidget::pageName() const
{
    return name;
}

ostrel_lumio::CWebEngine* WebviewWidget::webEngine() const
{
    return engine.data();
}

void WebviewWidget::makeViewTransparent()
{
    // Called again at each media call so the page background stays transparent and the video
    // widget under the view shows through. Without a view it does nothing.
    if (!engine)
        return;
    if (QWebEnginePage* page = engine->page())
        page->setBackgroundColor(Qt::transparent);
    engine->setAttribute(Qt::WA_TranslucentBackground);
}

void WebviewWidget::setMediaCallback(MediaCallback callback)
{
    mediaCallback = std::move(callback);
}

// Places the video widget at the given rectangle inside this window on a black background. It
// always returns 0, and before init it does nothing else.
int WebviewWidget::showMediaPlayer(int x, int y, int width, int height)
{
    if (video) {
        video->setStyleSheet(QStringLiteral("background-color:black"));
        video->setGeometry(x, y, width, height);
    }
    return 0;
}

void WebviewWidget::startPlaying(const QString& url, bool firstFrameOnly)
{
    // Read by slotStateChanged at the next PlayingState.
    playFirstFrameOnly = firstFrameOnly;
    ensurePlayer();
    if (player) {
        // TolerantMode accepts loosely formed URLs instead of rejecting them.
        player->setMedia(QUrl(url, QUrl::TolerantMode));
        player->play();
    }
    if (surface)
        surface->startRepaint();
    makeViewTransparent();
}

void WebviewWidget::playVideo(const QString& url)
{
    startPlaying(url, false);
}

void WebviewWidget::playVideo1Frame(const QString& url)
{
    startPlaying(url, true);
}

void WebviewWidget::stopVideo()
{
    if (player) {
        player->stop();
        // Setting empty media leaves the player with no source after stopping; only playVideo or
        // playVideo1Frame give it one again.
        player->setMedia(QMediaContent());
    }
    if (surface)
        surface->stop();
    makeViewTransparent();
}

void WebviewWidget::pauseVideo()
{
    makeViewTransparent();
    // Pauses only while playing, so a stopped player is not moved into the paused state.
    if (player && player->state() == QMediaPlayer::PlayingState)
        player->pause();
}

void WebviewWidget::resumeVideo()
{
    makeViewTransparent();
    if (player)
        player->play();
}

// Seconds become milliseconds in 64 bits: 3,000,000 s gives 3,000,000,000 ms, above the int range.
// While stopped, the value waits in pendingSeekSeconds. slotStateChanged applies it only when it
// is greater than 0, so seeking to 0 while stopped drops any earlier kept position.
void WebviewWidget::seekTo(int seconds)
{
    makeViewTransparent();
    if (player && player->state() != QMediaPlayer::StoppedState)
        player->setPosition(static_cast<qint64>(seconds) * 1000);
    else
        pendingSeekSeconds = seconds;
}

void WebviewWidget::setPushResolution(int resolution)
{
    if (surface)
        surface->setPushResolution(resolution);
}

void WebviewWidget::setHorizontalMirror(bool mirror)
{
    if (surface)
        surface->setHorizontalMirror(mirror);
}

void WebviewWidget::setVerticalMirror(bool mirror)
{
    if (surface)
        surface->setVerticalMirror(mirror);
}

int WebviewWidget::createNativeVideoView(int, int, int, int, bool)
{
    return 0;
}

QMediaPlayer* WebviewWidget::mediaPlayer() const
{
    return player.data();
}

VideoSurface* WebviewWidget::videoSurface() const
{
    return surface.data();
}

QCustomVideoWidget* WebviewWidget::videoWidget() const
{
    return video.data();
}

// The transparent background is set on every load. The splash steps run only while the splash is
// enabled, and disableSplash makes every later load stop after the first step.
void WebviewWidget::slotLoadFinished(bool)
{
    if (engine && engine->page())
        engine->page()->setBackgroundColor(Qt::transparent);
    if (!isSplashEnabled())
        return;
    updateSplash("渲染页面...");
    finishSplash(this);
    disableSplash();
    // Leaves the minimised state that the constructor set, before the launch is recorded.
    setWindowState(Qt::WindowNoState);
    markLaunchSucceeded();
}


void WebviewWidget::notifyMedia(const QString& event, int value)
{
    // A copy: the callback may replace itself.
    const MediaCallback callback = mediaCallback;
    if (callback)
        callback(event, value);
}

void WebviewWidget::slotDurationChanged(qlonglong duration)
{
    // Milliseconds become whole seconds, truncated: 12,999 ms gives 12.
    notifyMedia(QStringLiteral("durationChanged"), static_cast<int>(duration / 1000.0));
}

void WebviewWidget::slotPositionChanged(qlonglong duration)
{
    notifyMedia(QStringLiteral("positionChanged"), static_cast<int>(duration / 1000.0));
}

// The value is the QMediaPlayer::Error enumerator as an int.
void WebviewWidget::slotPlayError(QMediaPlayer::Error error)
{
    notifyMedia(QStringLiteral("error"), static_cast<int>(error));
}

void WebviewWidget::slotStateChanged(QMediaPlayer::State newState)
{
    switch (newState) {
    case QMediaPlayer::StoppedState:
        // The surface's frame push stops as well, whether stopVideo or the player itself caused
        // the stop.
        notifyMedia(QStringLiteral("stopped"), 0);
        if (surface)
            surface->stop();
        break;
    case QMediaPlayer::PlayingState:
        // The first PlayingState of a first-frame request pauses at once and clears the flag, so a
        // later resumeVideo plays on normally. The kept seek runs next, now that the player is no
        // longer stopped. The callback hears "playing" after both.
        if (playFirstFrameOnly) {
            pauseVideo();
            playFirstFrameOnly = false;
        }
        if (pendingSeekSeconds > 0) {
            seekTo(pendingSeekSeconds);
            pendingSeekSeconds = 0;
        }
        notifyMedia(QStringLiteral("playing"), 0);
        break;
    case QMediaPlayer::PausedState:
        notifyMedia(QStringLiteral("paused"), 0);
        break;
    }
}

void WebviewWidget::slotMediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    // Only buffering, buffered and end reach the callback; every other status is ignored. End of
    // media also stops the surface, as the stopped state does.
    switch (status) {
    case QMediaPlayer::BufferingMedia:
        notifyMedia(QStringLiteral("buffering"), 0);
        break;
    case QMediaPlayer::BufferedMedia:
        notifyMedia(QStringLiteral("buffered"), 0);
        break;
    case QMediaPlayer::EndOfMedia:
        notifyMedia(QStringLiteral("end"), 0);
        if (surface)
            surface->stop();
        break;
    default:
        break;
    }
}
