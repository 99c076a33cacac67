#pragma once

#include <QAbstractVideoSurface>
#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <functional>
#include <string>

class QCustomVideoWidget;

// The media player's video output: it takes the player's frames, lets at most one through per
// 50 ms (measured on a monotonic clock, so wall-clock changes never stall or flood it), converts
// the picture out of the player's buffer in one pass into the pushed layout (PushPixels.h) before
// releasing it, and hands that image to its video area. The forwarding operations reach the video area and do nothing without one.
//
// Guarantees: the video area never sees the player's buffer, only an image that owns its pixels;
// a frame presented on another thread reaches the video area by a queued call on the GUI thread;
// a video area deleted before the surface is never touched. Destroying the surface schedules the
// video area's deletion. A frame whose pixels do not fit its buffer (YUV420P planes, or packed
// rows: fewer bytes than height x bytes-per-line, or bytes-per-line short of a row) is never read
// past: it is dropped (the video area keeps the frame before) with a log line per run of such frames.
// Does not: convert other pixel formats that have no image format (such a frame gives the video
// area a null image: nothing is painted or pushed).
// present may run on any thread; everything else on the GUI thread.
class VideoSurface : public QAbstractVideoSurface {
    Q_OBJECT

public:
    static constexpr qint64 FrameIntervalMs = 50;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    // `clock` replaces the monotonic clock (tests); the throttle counts from construction.
    explicit VideoSurface(QObject* parent = nullptr, Clock clock = Clock());
    ~VideoSurface() override;

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    // Always true; dropped frames included.
    bool present(const QVideoFrame& frame) override;

    void setVideoWidget(QCustomVideoWidget* widget);
    QCustomVideoWidget* videoWidget() const;
    void startRepaint();
    void setPushResolution(int resolution);
    void setHorizontalMirror(bool mirror);
    void setVerticalMirror(bool mirror);
    void stop() override;

private:
    qint64 now() const;
    void reportDropped(const QVideoFrame& frame, const std::string& problem);

    QPointer<QCustomVideoWidget> widget;
    Clock clock;
    QElapsedTimer monotonic;
    qint64 lastFrameTime = 0;
    std::atomic<bool> dropping{false};
};
