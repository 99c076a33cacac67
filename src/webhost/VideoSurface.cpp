/*
 * Implements the throttled video output. present drops frames that arrive within FrameIntervalMs
 * of the last one let through. It converts YUV420P and packed frames with PushPixels into an owned
 * image and gives it to the video area, directly on the area's thread or by a queued call. The
 * remaining methods forward settings to the video area only while it exists.
 */
#include "webhost/VideoSurface.h"

#include "webhost/PushPixels.h"
#include "webhost/QCustomVideoWidget.h"

#include "Log/log_helper.h"

#include <QImage>
#include <QThread>

VideoSurface::VideoSurface(QObject* parent, Clock clock) : QAbstractVideoSurface(parent), clock(std::move(clock))
{
    monotonic.start();
    // The throttle counts from construction, so frames in the first FrameIntervalMs are dropped.
    lastFrameTime = now();
}

VideoSurface::~VideoSurface()
{
    if (widget)
        widget->deleteLater();
}

qint64 VideoSurface::now() const
{
    return clock ? clock() : monotonic.elapsed();
}

QList<QVideoFrame::PixelFormat> VideoSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const
{
    return {QVideoFrame::Format_RGB32, QVideoFrame::Format_YUV420P, QVideoFrame::Format_ARGB32};
}

bool VideoSurface::present(const QVideoFrame& frame)
{
    const qint64 time = now();
    // Example: with the last frame let through at 1000 ms, one at 1030 is dropped and one at 1050
    // passes; true keeps the player delivering.
    if (time - lastFrameTime < FrameIntervalMs)
        return true;
    lastFrameTime = time;

    // A local guarded copy, so the queued call below can see whether the area was deleted in the
    // meantime.
    QPointer<QCustomVideoWidget> target = widget;
    if (!frame.isValid() || !target)
        return true;
    // One pass from the player's buffer to the pushed layout, which is also what gets painted.
    QImage image;
    const bool yuv = frame.pixelFormat() == QVideoFrame::Format_YUV420P;
    // Any format with an image format is packed pixels, offered or not.
    const bool packed = !yuv && QVideoFrame::imageFormatFromPixelFormat(frame.pixelFormat()) != QImage::Format_Invalid;
    // Other formats leave the image null, so the area paints and pushes nothing.
    if (yuv || packed) {
        std::string problem;
        image = yuv ? PushPixels::fromYuv420p(frame, &problem) : PushPixels::fromPacked(frame, &problem);
        if (image.isNull()) {
            reportDropped(frame, problem);
            return true;
        }
        // A good frame ends the run of drops, so the next failure logs again.
        dropping = false;
    }

    if (QThread::currentThread() == target->thread()) {
        target->setFrame(image);
    } else {
        QMetaObject::invokeMethod(
            target.data(),
            [target, image]() {
                // The area may be gone by the time the queued call runs.
                if (target)
                    target->setFrame(image);
            },
            Qt::QueuedConnection);
    }
    return true;
}

void VideoSurface::reportDropped(const QVideoFrame& frame, const std::string& problem)
{
    // One line per run of dropped frames: a broken stream would otherwise log 20 lines a second.
    if (!dropping.exchange(true))
        LogWarning("video frame %dx%d not shown: %s", frame.width(), frame.height(), problem.c_str());
}

void VideoSurface::setVideoWidget(QCustomVideoWidget* videoWidget)
{
    widget = videoWidget;
}

QCustomVideoWidget* VideoSurface::videoWidget() const
{
    return widget.data();
}

void VideoSurface::startRepaint()
{
    if (widget)
        widget->startRepaintTimer();
}

void VideoSurface::setPushResolution(int resolution)
{
    if (widget)
        widget->setPushResolution(resolution);
}

void VideoSurface::setHorizontalMirror(bool mirror)
{
    if (widget)
        widget->setHorizontalMirror(mirror);
}

void VideoSurface::setVerticalMirror(bool mirror)
{
    if (widget)
        widget->setVerticalMirror(mirror);
}

void VideoSurface::stop()
{
    QAbstractVideoSurface::stop();
    if (widget)
        widget->stop();
}
