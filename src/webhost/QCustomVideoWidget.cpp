/*
 * Implements the video area. setFrame mirrors each frame once and brings it into the pushed
 * layout, then keeps it both as the painted frame and as the push image, which share pixels.
 * paintEvent draws that frame fitted and centred on black unless stopped. A parentless timer
 * started by startRepaintTimer calls pushFrame every PushIntervalMs, which hands the push image to
 * the one pusher shared by every widget. stop halts the timer and hides the frame until setFrame
 * is called again.
 */
#include "webhost/QCustomVideoWidget.h"

#include "webhost/PushPixels.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

namespace {

QCustomVideoWidget::FramePusher& framePusher()
{
    // A function-local static, made on first use and shared by every widget, so setFramePusher
    // reaches all of them.
    static QCustomVideoWidget::FramePusher pusher;
    return pusher;
}

} // namespace

QCustomVideoWidget::QCustomVideoWidget(QWidget* parent) : QWidget(parent) {}

QCustomVideoWidget::~QCustomVideoWidget()
{
    stopped = true;
    // The timer has no parent, so the widget releases it itself, stopping it first so it fires no
    // more before deleteLater takes effect.
    if (pushTimer) {
        pushTimer->stop();
        pushTimer->deleteLater();
    }
}

void QCustomVideoWidget::setFramePusher(FramePusher pusher)
{
    framePusher() = std::move(pusher);
}

void QCustomVideoWidget::setFrame(const QImage& image)
{
    // A new frame ends a stop, so paintEvent shows it again.
    stopped = false;
    // With no mirroring asked, mirrored gives back the same shared image, so nothing is copied
    // here.
    frame = image.mirrored(horizontalMirror, verticalMirror);
    // Painted in the pushed layout, so a frame in it (what VideoSurface hands over) is never
    // converted again; any other, padded rows included, becomes it here, once.
    if (!PushPixels::isPushLayout(frame))
        frame = PushPixels::fromImage(frame);
    // Implicit sharing: the pushed image and the painted frame use the same pixels, with no copy.
    pushImage = frame;
    update();
}

QRect QCustomVideoWidget::fittedFrameRect(const QSize& widget, const QSize& frameSize)
{
    if (frameSize.isEmpty() || widget.isEmpty())
        return QRect();
    const int widgetWidth = widget.width();
    const int widgetHeight = widget.height();
    // Example: an 800x600 widget and a 1920x1080 frame give ratio 1.78 and height 450, which fits,
    // so the result is (0, 75, 800, 450); an 800x300 widget gives height 450 > 300, shrink 1.5, so
    // 533x300 at x 133.
    const float ratio = static_cast<float>(frameSize.width()) / static_cast<float>(frameSize.height());
    int height = static_cast<int>(static_cast<float>(widgetWidth) / ratio);
    int width = widgetWidth;
    if (height > widgetHeight) {
        const float shrink = static_cast<float>(height) / static_cast<float>(widgetHeight);
        height = widgetHeight;
        width = static_cast<int>(static_cast<float>(widgetWidth) / shrink);
    }
    return QRect((widgetWidth - width) / 2, (widgetHeight - height) / 2, width, height);
}

void QCustomVideoWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A subclass paints its own style-sheet background (the black of the media area).
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // Without a frame, or after stop, only the style background is drawn.
    if (frame.isNull() || stopped) {
        painting = false;
        return;
    }
    // pushFrame skips its push while this flag is set.
    painting = true;
    const QRect target = fittedFrameRect(size(), frame.size());
    // Blacks the whole damaged area first, which gives the bars beside or above the fitted frame.
    painter.fillRect(event->rect(), Qt::black);
    if (!target.isEmpty())
        painter.drawImage(target.topLeft(), frame.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    painting = false;
}

void QCustomVideoWidget::startRepaintTimer()
{
    if (!pushTimer) {
        pushTimer = new QTimer();
        // Direct connection: pushFrame runs in the thread the timer fires in, as the signal is
        // emitted.
        connect(pushTimer, &QTimer::timeout, this, &QCustomVideoWidget::pushFrame, Qt::DirectConnection);
    }
    // Calling this again while the timer runs does not restart the interval.
    if (!pushTimer->isActive())
        pushTimer->start(PushIntervalMs);
}

void QCustomVideoWidget::pushFrame()
{
    if (pushImage.isNull() || painting)
        return;
    const qsizetype bytes = pushImage.sizeInBytes();
    // Only packed 4-byte rows are pushed; a padded image has more bytes than width x height x 4.
    if (bytes != static_cast<qsizetype>(pushImage.width()) * pushImage.height() * 4)
        return;
    // A copy, so that replacing the pusher during the call cannot destroy the function that is
    // running.
    const FramePusher pusher = framePusher();
    if (pusher)
        pusher(pushImage.constBits(), pushImage.width(), pushImage.height(), static_cast<int>(bytes), resolution);
}

void QCustomVideoWidget::stop()
{
    if (pushTimer)
        pushTimer->stop();
    frame.detach();
    stopped = true;
    update();
}

void QCustomVideoWidget::setPushResolution(int pushResolution)
{
    resolution = pushResolution;
}

int QCustomVideoWidget::pushResolution() const
{
    return resolution;
}

void QCustomVideoWidget::setHorizontalMirror(bool mirror)
{
    horizontalMirror = mirror;
}

void QCustomVideoWidget::setVerticalMirror(bool mirror)
{
    verticalMirror = mirror;
}

QImage QCustomVideoWidget::currentFrame() const
{
    return frame;
}

QImage QCustomVideoWidget::currentPushImage() const
{
    return pushImage;
}

bool QCustomVideoWidget::isStopped() const
{
    return stopped;
}

bool QCustomVideoWidget::isPushTimerActive() const
{
    return pushTimer && pushTimer->isActive();
}
