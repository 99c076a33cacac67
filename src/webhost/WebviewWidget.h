#pragma once

#include "webhost/FramelessWindow.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QString>

#include <functional>

namespace ostrel_lumio {
class CWebEngine;
}
class QCustomVideoWidget;
class VideoSurface;

// The window of one page: a FramelessWindow holding the page's view (taken by name from the page
// registry), a media player whose pictures are painted by a video area under the view, and the
// media events handed to one callback. It is created shown minimised and becomes normal at the
// first page load of the process (which also ends the splash and writes the launcher's success
// mark [Config] LaunchDetectFlag = "1" to TarnConfig.ini).
//
// Guarantees: the window keeps only a guarded pointer to its view, so a view removed from the
// registry and deleted while the window stays open is never touched again (resizing, closing,
// media calls and load slots then skip the view); a view taken into another window is no longer
// sized by this one. The media callback is called synchronously from the player's slots and may
// replace itself. Does not: create or register the view; once put into the window the view is
// its child and goes with it (the registry's pointer then reads null). GUI thread only.
class WebviewWidget : public FramelessWindow {
    Q_OBJECT

public:
    using MediaCallback = std::function<void(QString, int)>;

    // Builds the window for `pageName`, applies the window mode and shows it minimised.
    explicit WebviewWidget(const QString& pageName, QWidget* parent = nullptr);
    ~WebviewWidget() override;

    // The app's icon file when it exists, else the packaged ":images/logo.ico".
    void initWindowIcon();
    // Video area, the registered view put into the window, then initGeometry. The media player is
    // made by the first playVideo or playVideo1Frame; the other media calls do nothing before.
    void init(int width, int height);
    // Size and centred position on the window's screen; a width or height of 0 takes 80 % of the
    // screen, replaced by the page's configured width and height where they are non-zero.
    void initGeometry(int width, int height);
    void resizeWebView(int width, int height) override;

    QString pageName() const;
    // The page's view; null before init, when no view is registered, or once it was deleted.
    ostrel_lumio::CWebEngine* webEngine() const;

    void setMediaCallback(MediaCallback callback);
    int showMediaPlayer(int x, int y, int width, int height);
    void playVideo(const QString& url);
    void playVideo1Frame(const QString& url);
    void stopVideo();
    void pauseVideo();
    void resumeVideo();
    // While the player is stopped the position is kept and applied once it plays.
    void seekTo(int seconds);
    void setPushResolution(int resolution);
    void setHorizontalMirror(bool mirror);
    void setVerticalMirror(bool mirror);
    // The window has no native video view: always 0.
    int createNativeVideoView(int x, int y, int width, int height, bool native);

    // Null until a video was first asked for.
    QMediaPlayer* mediaPlayer() const;
    VideoSurface* videoSurface() const;
    QCustomVideoWidget* videoWidget() const;

public slots:
    void slotLoadFinished(bool isLoaded);
    // Media slots hand (event name, value) to the callback; the player's own follow-ups (the
    // first-frame pause, a kept seek, stopping the frame push) happen with or without one.
    void slotDurationChanged(qlonglong duration);
    void slotPositionChanged(qlonglong duration);
    void slotPlayError(QMediaPlayer::Error error);
    void slotStateChanged(QMediaPlayer::State newState);
    void slotMediaStatusChanged(QMediaPlayer::MediaStatus status);

private:
    void setupForm();
    void initVideoArea();
    void ensurePlayer();
    void attachWebEngine();
    void makeViewTransparent();
    void startPlaying(const QString& url, bool firstFrameOnly);
    void notifyMedia(const QString& name, int value);

    QPointer<ostrel_lumio::CWebEngine> engine;
    QString name;
    QPointer<QMediaPlayer> player;
    QPointer<VideoSurface> surface;
    QPointer<QCustomVideoWidget> video;
    bool playFirstFrameOnly = false;
    int pendingSeekSeconds = 0;
    MediaCallback mediaCallback;
};
