#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <functional>

class QTimer;

// The media player's video area: it keeps the latest frame (mirrored as asked), paints it fitted
// into its rectangle on black, keeping the aspect ratio and centred, and while the push timer runs
// hands the frame's 32-bit RGBA pixels (PushPixels.h) to the frame pusher every 50 ms.
//
// Guarantees: mirroring and the conversion to packed RGBA (padded rows are repacked) happen once
// per frame, never per paint; the painted and the pushed frame share their pixels;
// after stop nothing of the frame is painted (a style-sheet background still is) until the next
// frame; a frame whose pixel format has no image format (a null image) paints and pushes nothing.
// Does not: copy the image given to setFrame when it is packed RGBA and no mirroring is asked, so
// that image must own its pixels (VideoSurface hands over copies); push anything while no pusher
// is installed.
// GUI thread only.
class QCustomVideoWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int PushIntervalMs = 50;

    // Receives one pushed frame: RGBA bytes, width, height, byte count, target stream height.
    using FramePusher = std::function<void(const uint8_t* data, int width, int height, int bytes, int resolution)>;

    explicit QCustomVideoWidget(QWidget* parent = nullptr);
    ~QCustomVideoWidget() override;

    void setFrame(const QImage& image);
    // Starts the 50 ms push timer unless it runs already.
    void startRepaintTimer();
    // One push of the latest frame, when there is a complete one and no paint is running.
    void pushFrame();
    // Stops the push timer and keeps the last frame without painting it.
    void stop();
    void setPushResolution(int resolution);
    int pushResolution() const;
    void setHorizontalMirror(bool mirror);
    void setVerticalMirror(bool mirror);

    // The frame as painted and as pushed; null before the first frame.
    QImage currentFrame() const;
    QImage currentPushImage() const;
    bool isStopped() const;
    bool isPushTimerActive() const;

    // Where a frame of `frame` size is drawn in a widget of `widget` size: as wide as the widget
    // unless that makes it taller, then as high; centred. Empty for an empty frame.
    static QRect fittedFrameRect(const QSize& widget, const QSize& frame);

    // The process-wide receiver of pushed frames (the classroom's video push); empty: none.
    static void setFramePusher(FramePusher pusher);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool stopped = false;
    QImage frame;
    QImage pushImage;
    QTimer* pushTimer = nullptr;
    bool painting = false;
    int resolution = 720;
    bool horizontalMirror = false;
    bool verticalMirror = false;
};
