#include "webhost/QCustomVideoWidget.h"
#include "webhost/VideoSurface.h"
#include "webhost/WindowsTestApplication.h"

#include <QAbstractVideoBuffer>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Pixels owned by the "player": the test rewrites them after the frame was handed over, as a
// player reusing its buffer would.
class PlayerBuffer : public QAbstractVideoBuffer {
public:
    PlayerBuffer(std::shared_ptr<std::vector<uchar>> bytes, int bytesPerLine)
        : QAbstractVideoBuffer(NoHandle), bytes(std::move(bytes)), stride(bytesPerLine)
    {
    }
    MapMode mapMode() const override { return mode; }
    uchar* map(MapMode requested, int* numBytes, int* bytesPerLine) override
    {
        mode = requested;
        *numBytes = static_cast<int>(bytes->size());
        *bytesPerLine = stride;
        return bytes->data();
    }
    void unmap() override { mode = NotMapped; }

private:
    std::shared_ptr<std::vector<uchar>> bytes;
    int stride;
    MapMode mode = NotMapped;
};

// RGB32 pixels of one colour, rows `stride` bytes apart.
std::shared_ptr<std::vector<uchar>> rgb32Pixels(QSize size, int stride, QRgb colour)
{
    auto bytes = std::make_shared<std::vector<uchar>>(static_cast<size_t>(stride) * size.height(), 0);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(bytes->data() + static_cast<size_t>(y) * stride);
        for (int x = 0; x < size.width(); ++x)
            row[x] = colour | 0xff000000u;
    }
    return bytes;
}

QVideoFrame playerFrame(std::shared_ptr<std::vector<uchar>> bytes, QSize size, int stride,
                        QVideoFrame::PixelFormat format = QVideoFrame::Format_RGB32)
{
    return QVideoFrame(new PlayerBuffer(std::move(bytes), stride), size, format);
}

QImage solid(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Four quadrants: red, green / blue, white.
QImage quadrants()
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, y < 32 ? (x < 32 ? qRgb(255, 0, 0) : qRgb(0, 255, 0)) : (x < 32 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    return image;
}

QRgb grabbedPixel(QWidget& widget, int x, int y)
{
    return widget.grab().toImage().pixel(x, y) | 0xff000000u;
}

struct PushedFrame {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    int byteCount = 0;
    int resolution = 0;
};

// Records every pushed frame while it lives.
class PushRecorder {
public:
    PushRecorder()
    {
        QCustomVideoWidget::setFramePusher([this](const uint8_t* data, int width, int height, int bytes, int resolution) {
            pushed.push_back({std::vector<uint8_t>(data, data + bytes), width, height, bytes, resolution});
        });
    }
    ~PushRecorder() { QCustomVideoWidget::setFramePusher({}); }
    std::vector<PushedFrame> pushed;
};

class VideoRendering : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(windowsTestApplication(), nullptr); }
};

} // namespace

TEST(VideoFrameFit, KeepsTheAspectRatioAndCentresTheFrame)
{
    struct Case {
        QSize widget, frame;
        QRect expected;
    };
    const Case cases[] = {
        {{800, 400}, {640, 480}, {133, 0, 533, 400}},
        {{800, 800}, {640, 480}, {0, 100, 800, 600}},
        {{800, 600}, {480, 640}, {175, 0, 450, 600}},
        {{800, 600}, {300, 300}, {100, 0, 600, 600}},
        {{800, 600}, {1920, 1080}, {0, 75, 800, 450}},
        {{800, 600}, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QCustomVideoWidget::fittedFrameRect(c.widget, c.frame), c.expected)
            << c.frame.width() << "x" << c.frame.height() << " in " << c.widget.width() << "x" << c.widget.height();
    }
}

TEST_F(VideoRendering, PaintsTheFrameFittedOnBlack)
{
    QCustomVideoWidget widget;
    widget.resize(800, 400);
    widget.setFrame(solid({640, 480}, qRgb(255, 0, 0)));

    const QImage shot = widget.grab().toImage();
    const QRgb red = qRgb(255, 0, 0), black = qRgb(0, 0, 0);
    // Drawn 533 x 400 at (133, 0).
    EXPECT_EQ(shot.pixel(400, 200) | 0xff000000u, red);
    EXPECT_EQ(shot.pixel(133, 0) | 0xff000000u, red);
    EXPECT_EQ(shot.pixel(665, 399) | 0xff000000u, red);
    EXPECT_EQ(shot.pixel(132, 200) | 0xff000000u, black);
    EXPECT_EQ(shot.pixel(666, 200) | 0xff000000u, black);
}

TEST_F(VideoRendering, AfterStopShowsBlackUntilTheNextFrame)
{
    QCustomVideoWidget widget;
    widget.setStyleSheet("background-color:black");
    widget.resize(320, 240);
    widget.setFrame(solid({320, 240}, qRgb(255, 0, 0)));
    ASSERT_EQ(grabbedPixel(widget, 160, 120), qRgb(255, 0, 0));

    widget.stop();
    EXPECT_TRUE(widget.isStopped());
    EXPECT_EQ(grabbedPixel(widget, 160, 120), qRgb(0, 0, 0));

    widget.setFrame(solid({320, 240}, qRgb(0, 255, 0)));
    EXPECT_FALSE(widget.isStopped());
    EXPECT_EQ(grabbedPixel(widget, 160, 120), qRgb(0, 255, 0));
}

TEST_F(VideoRendering, MirrorFlagsApplyFromTheNextFrame)
{
    struct Case {
        bool horizontal, vertical;
        QRgb topLeft;
    };
    const Case cases[] = {
        {false, false, qRgb(255, 0, 0)},
        {true, false, qRgb(0, 255, 0)},
        {false, true, qRgb(0, 0, 255)},
        {true, true, qRgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        QCustomVideoWidget widget;
        widget.resize(64, 64);
        widget.setFrame(quadrants());
        widget.setHorizontalMirror(c.horizontal);
        widget.setVerticalMirror(c.vertical);
        EXPECT_EQ(widget.currentFrame().pixel(0, 0), qRgb(255, 0, 0)) << "flags changed the shown frame";
        widget.setFrame(quadrants());
        EXPECT_EQ(widget.currentFrame().pixel(0, 0), c.topLeft) << c.horizontal << c.vertical;
        EXPECT_EQ(grabbedPixel(widget, 8, 8), c.topLeft) << c.horizontal << c.vertical;
    }
}

TEST_F(VideoRendering, PushesRgbaPixelsWithThePushResolutionWhileTheTimerRuns)
{
    PushRecorder recorder;
    QCustomVideoWidget widget;
    widget.pushFrame();
    EXPECT_TRUE(recorder.pushed.empty()) << "pushed before any frame";

    widget.setPushResolution(540);
    widget.setFrame(solid({4, 2}, qRgb(255, 0, 0)));
    widget.pushFrame();
    ASSERT_EQ(recorder.pushed.size(), 1u);
    const PushedFrame& frame = recorder.pushed.front();
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.byteCount, 32);
    EXPECT_EQ(frame.resolution, 540);
    EXPECT_EQ(std::vector<uint8_t>(frame.bytes.begin(), frame.bytes.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    widget.startRepaintTimer();
    EXPECT_TRUE(widget.isPushTimerActive());
    EXPECT_TRUE(processEventsUntil([&] { return recorder.pushed.size() >= 3; }));
    widget.stop();
    EXPECT_FALSE(widget.isPushTimerActive());
}

TEST_F(VideoRendering, SurfaceLetsOneFrameThroughPer50MsOfAMonotonicClock)
{
    qint64 now = 0;
    QCustomVideoWidget widget;
    VideoSurface surface(nullptr, [&now] { return now; });
    surface.setVideoWidget(&widget);

    struct Case {
        qint64 at;
        bool shown;
    };
    // Counted from construction: frames 30 ms apart drop the second; 60 ms after a shown one passes.
    const Case cases[] = {{10, false}, {50, true}, {80, false}, {110, true}, {159, false}, {160, true}};
    QRgb lastShown = 0;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        now = cases[i].at;
        const QRgb colour = qRgb(static_cast<int>(20 * i), 100, 200);
        const QSize size(8, 8);
        EXPECT_TRUE(surface.present(playerFrame(rgb32Pixels(size, 32, colour), size, 32)));
        if (cases[i].shown)
            lastShown = colour;
        if (lastShown != 0)
            EXPECT_EQ(widget.currentFrame().pixel(0, 0), lastShown) << "at " << cases[i].at;
        else
            EXPECT_TRUE(widget.currentFrame().isNull()) << "at " << cases[i].at;
    }
}

TEST_F(VideoRendering, SurfaceCopiesThePixelsBeforeThePlayerReusesItsBuffer)
{
    struct Case {
        const char* name;
        int stride;
    };
    const Case cases[] = {{"tight rows", 16 * 4}, {"padded rows", 16 * 4 + 24}};
    for (const Case& c : cases) {
        qint64 now = 0;
        QCustomVideoWidget widget;
        VideoSurface surface(nullptr, [&now] { return now; });
        surface.setVideoWidget(&widget);
        now = VideoSurface::FrameIntervalMs;
        const QSize size(16, 8);
        auto bytes = rgb32Pixels(size, c.stride, qRgb(10, 200, 30));
        surface.present(playerFrame(bytes, size, c.stride));

        std::fill(bytes->begin(), bytes->end(), 0x55);
        bytes->clear();
        bytes->shrink_to_fit();

        const QImage shown = widget.currentFrame();
        ASSERT_EQ(shown.size(), size) << c.name;
        EXPECT_EQ(shown.pixel(0, 0), qRgb(10, 200, 30)) << c.name;
        EXPECT_EQ(shown.pixel(15, 7), qRgb(10, 200, 30)) << c.name;
        EXPECT_EQ(widget.currentPushImage().sizeInBytes(), 16 * 8 * 4) << c.name;
    }
}

TEST_F(VideoRendering, FrameFromAnotherThreadReachesTheVideoAreaOnItsThread)
{
    std::atomic<qint64> now{0};
    QCustomVideoWidget widget;
    VideoSurface surface(nullptr, [&now] { return now.load(); });
    surface.setVideoWidget(&widget);
    now = VideoSurface::FrameIntervalMs;
    const QSize size(4, 4);
    std::thread player([&] { surface.present(playerFrame(rgb32Pixels(size, 16, qRgb(0, 0, 255)), size, 16)); });
    player.join();
    EXPECT_TRUE(widget.currentFrame().isNull()) << "written from the player's thread";
    ASSERT_TRUE(processEventsUntil([&] { return !widget.currentFrame().isNull(); }));
    EXPECT_EQ(widget.currentFrame().pixel(0, 0), qRgb(0, 0, 255));
}

TEST_F(VideoRendering, FrameWithoutAnImageFormatPaintsAndPushesNothing)
{
    PushRecorder recorder;
    QCustomVideoWidget widget;
    widget.setStyleSheet("background-color:black");
    widget.resize(64, 64);
    qint64 now = 0;
    VideoSurface surface(nullptr, [&now] { return now; });
    surface.setVideoWidget(&widget);
    widget.setFrame(solid({64, 64}, qRgb(255, 0, 0)));
    now = VideoSurface::FrameIntervalMs;

    const QSize size(64, 64);
    auto nv12 = std::make_shared<std::vector<uchar>>(64 * 64 * 3 / 2, 0x80);
    EXPECT_TRUE(surface.present(playerFrame(nv12, size, 64, QVideoFrame::Format_NV12)));
    widget.pushFrame();

    EXPECT_TRUE(widget.currentFrame().isNull());
    EXPECT_TRUE(recorder.pushed.empty());
    EXPECT_EQ(grabbedPixel(widget, 32, 32), qRgb(0, 0, 0));
}

TEST_F(VideoRendering, PlanarYuvFramesArePaintedAndPushedAsRgb)
{
    PushRecorder recorder;
    QCustomVideoWidget widget;
    widget.resize(64, 48);
    qint64 now = 0;
    VideoSurface surface(nullptr, [&now] { return now; });
    surface.setVideoWidget(&widget);
    now = VideoSurface::FrameIntervalMs;

    // Y, then the quarter-size U and V planes of a saturated red.
    const QSize size(64, 48);
    auto yuv = std::make_shared<std::vector<uchar>>(64 * 48, 81);
    yuv->insert(yuv->end(), 32 * 24, 90);
    yuv->insert(yuv->end(), 32 * 24, 240);
    EXPECT_TRUE(surface.present(playerFrame(yuv, size, 64, QVideoFrame::Format_YUV420P)));
    widget.pushFrame();

    const QImage shown = widget.currentFrame();
    ASSERT_EQ(shown.size(), size);
    const QRgb pixel = shown.pixel(10, 10);
    EXPECT_GT(qRed(pixel), 200);
    EXPECT_LT(qGreen(pixel), 60);
    EXPECT_LT(qBlue(pixel), 60);
    ASSERT_EQ(recorder.pushed.size(), 1u);
    EXPECT_EQ(recorder.pushed[0].width, 64);
    EXPECT_EQ(recorder.pushed[0].height, 48);
    EXPECT_EQ(recorder.pushed[0].byteCount, 64 * 48 * 4);
    EXPECT_GT(recorder.pushed[0].bytes[0], 200) << "the pushed bytes start with red";
}

TEST_F(VideoRendering, SurfaceForwardsToItsVideoAreaAndOutlivesIt)
{
    VideoSurface surface;
    EXPECT_EQ(surface.supportedPixelFormats(),
              (QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_RGB32, QVideoFrame::Format_YUV420P,
                                               QVideoFrame::Format_ARGB32}));
    auto* widget = new QCustomVideoWidget;
    surface.setVideoWidget(widget);
    surface.setPushResolution(360);
    surface.startRepaint();
    EXPECT_EQ(widget->pushResolution(), 360);
    EXPECT_TRUE(widget->isPushTimerActive());
    surface.stop();
    EXPECT_FALSE(widget->isPushTimerActive());
    EXPECT_TRUE(widget->isStopped());

    delete widget;
    EXPECT_EQ(surface.videoWidget(), nullptr);
    surface.startRepaint();
    surface.setHorizontalMirror(true);
    surface.stop();
    EXPECT_TRUE(surface.present(QVideoFrame()));
}

TEST_F(VideoRendering, DestroyingTheSurfaceReleasesItsVideoArea)
{
    QPointer<QCustomVideoWidget> widget = new QCustomVideoWidget;
    {
        VideoSurface surface;
        surface.setVideoWidget(widget);
    }
    ASSERT_FALSE(widget.isNull()) << "released at once, not later";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
}

TEST_F(VideoRendering, PlayerFramesArePushedWithExactRgbaBytesOfEachFormat)
{
    struct Case {
        const char* name;
        QVideoFrame::PixelFormat format;
        std::vector<uchar> bytes; // one 6x2 frame: RGB32 and ARGB32 as words, YUV420P as Y, U, V planes
        int stride;
        std::vector<uint8_t> rgba; // every pixel's R, G, B, A as pushed
    };
    const auto words = [](quint32 word) {
        std::vector<uchar> bytes;
        for (int i = 0; i < 12; ++i)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uchar>(word >> shift));
        return bytes;
    };
    const auto yuv = [](uchar y, uchar u, uchar v) {
        std::vector<uchar> bytes(12, y);
        bytes.insert(bytes.end(), 3, u);
        bytes.insert(bytes.end(), 3, v);
        return bytes;
    };
    const Case cases[] = {
        // The fourth byte of RGB32 is no alpha: whatever the player leaves there, the push is opaque.
        {"RGB32", QVideoFrame::Format_RGB32, words(0x00112233u), 24, {0x11, 0x22, 0x33, 0xff}},
        {"ARGB32", QVideoFrame::Format_ARGB32, words(0x80112233u), 24, {0x11, 0x22, 0x33, 0x80}},
        // BT.601 limited range: 16 is black, 235 white, 128 no colour.
        {"YUV420P black", QVideoFrame::Format_YUV420P, yuv(16, 128, 128), 6, {0, 0, 0, 0xff}},
        {"YUV420P white", QVideoFrame::Format_YUV420P, yuv(235, 128, 128), 6, {0xff, 0xff, 0xff, 0xff}},
        {"YUV420P red", QVideoFrame::Format_YUV420P, yuv(81, 90, 240), 6, {0xfe, 0, 0, 0xff}},
    };
    for (const Case& c : cases) {
        PushRecorder recorder;
        QCustomVideoWidget widget;
        qint64 now = 0;
        VideoSurface surface(nullptr, [&now] { return now; });
        surface.setVideoWidget(&widget);
        now = VideoSurface::FrameIntervalMs;
        surface.present(playerFrame(std::make_shared<std::vector<uchar>>(c.bytes), {6, 2}, c.stride, c.format));
        widget.pushFrame();

        ASSERT_EQ(recorder.pushed.size(), 1u) << c.name;
        const PushedFrame& pushed = recorder.pushed.front();
        ASSERT_EQ(pushed.byteCount, 6 * 2 * 4) << c.name;
        for (int pixel = 0; pixel < 12; ++pixel) {
            EXPECT_EQ(std::vector<uint8_t>(pushed.bytes.begin() + 4 * pixel, pushed.bytes.begin() + 4 * pixel + 4),
                      c.rgba)
                << c.name << " pixel " << pixel;
        }
        const QRgb shown = widget.currentFrame().pixel(5, 1);
        EXPECT_EQ(shown, qRgba(c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3])) << c.name;
    }
}
