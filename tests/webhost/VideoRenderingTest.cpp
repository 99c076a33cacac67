/*
 * Tests the video area widget and the surface that feeds it player frames: fitting and painting,
 * stopping, mirroring, pushing RGBA bytes through a static frame pusher, throttling against an
 * injected clock, and refusing frames whose buffers cannot hold their rows. Helper buffer classes
 * hand frames over as a player would: one reused allocation, three separate planes, or bytes that
 * end right before an unreadable page, so any over-read ends the run. PlayerRig combines a widget,
 * a PushRecorder and a VideoSurface whose clock is a plain counter. Its present advances that
 * counter one frame interval per call, so every frame passes the throttle. Results are read back
 * through currentFrame, currentPushImage, grabbed pixels and the recorded pushes.
 */
#include "webhost/QCustomVideoWidget.h"
#include "webhost/VideoSurface.h"
#include "webhost/WindowsTestApplication.h"

#include <QAbstractPlanarVideoBuffer>
#include <QAbstractVideoBuffer>
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pixels owned by the "player": the test rewrites them after the frame was handed over, as a
// player reusing its buffer would.
class PlayerBuffer : public QAbstractVideoBuffer {
public:
    // Shares the byte vector with the test through the shared_ptr, so the test can rewrite or free
    // the pixels after the frame was handed over while the vector object itself stays alive.
    PlayerBuffer(std::shared_ptr<std::vector<uchar>> bytes, int bytesPerLine)
        : QAbstractVideoBuffer(NoHandle), bytes(std::move(bytes)), stride(bytesPerLine)
    {
    }
    MapMode mapMode() const override { return mode; }
    // Records the requested mode so mapMode reports the buffer as mapped. It returns the vector's
    // current data and size on every call, so a map after the test cleared the vector would see
    // zero bytes.
    uchar* map(MapMode requested, int* numBytes, int* bytesPerLine) override
    {
        mode = requested;
        *numBytes = static_cast<int>(bytes->size());
        *bytesPerLine = stride;
        return bytes->data();
    }
    // Only resets the mode; the bytes remain owned by the shared vector.
    void unmap() override { mode = NotMapped; }

private:
    std::shared_ptr<std::vector<uchar>> bytes;
    int stride;
    MapMode mode = NotMapped;
};

// RGB32 pixels of one colour, rows `stride` bytes apart.
std::shared_ptr<std::vector<uchar>> rgb32Pixels(QSize size, int stride, QRgb colour)
{
    // The buffer is stride x height bytes, zero-filled, so any row padding past width x 4 bytes
    // stays 0. For example, 16x8 at stride 88 gives 704 bytes: each row holds 64 pixel bytes and
    // then 24 zero bytes.
    auto bytes = std::make_shared<std::vector<uchar>>(static_cast<size_t>(stride) * size.height(), 0);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(bytes->data() + static_cast<size_t>(y) * stride);
        for (int x = 0; x < size.width(); ++x)
            row[x] = colour | 0xff000000u;
    }
    return bytes;
}

// Wraps the bytes in a PlayerBuffer. The format defaults to RGB32, and the QVideoFrame takes over
// the new buffer.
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
    // Top-left red, top-right green, bottom-left blue, bottom-right white. Mirroring horizontally
    // brings green to (0, 0), vertically blue, and both ways white, as the mirror test expects.
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, y < 32 ? (x < 32 ? qRgb(255, 0, 0) : qRgb(0, 255, 0)) : (x < 32 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    return image;
}

QRgb grabbedPixel(QWidget& widget, int x, int y)
{
    // Renders the widget and forces the alpha byte, so comparisons with qRgb colours ignore
    // whatever alpha the grabbed image carries.
    return widget.grab().toImage().pixel(x, y) | 0xff000000u;
}

// One push's arguments. The bytes are copied, so the record does not depend on the pusher's
// pointer staying valid after the call.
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
    // The pusher is installed through a static call, so every widget's pushes land in this
    // recorder while it lives. The destructor clears the pusher with an empty function.
    PushRecorder()
    {
        QCustomVideoWidget::setFramePusher([this](const uint8_t* data, int width, int height, int bytes, int resolution) {
            // `bytes` is the length taken from `data`; width, height and resolution are kept as
            // passed.
            pushed.push_back({std::vector<uint8_t>(data, data + bytes), width, height, bytes, resolution});
        });
    }
    ~PushRecorder() { QCustomVideoWidget::setFramePusher({}); }
    std::vector<PushedFrame> pushed;
};

// A video area behind a surface on a test clock, with every push recorded.
struct PlayerRig {
    // The surface's clock reads `now`, which only present advances.
    PlayerRig() { surface.setVideoWidget(&widget); }
    // Presented one frame interval after the one before, so it passes the throttle.
    void present(const QVideoFrame& frame)
    {
        // Starting from 0, the first frame is presented at exactly one interval and each later one
        // a full interval after the previous one.
        now += VideoSurface::FrameIntervalMs;
        surface.present(frame);
    }

    // Member order matters. The recorder is built first, so the pusher is set before the widget
    // exists, and it is destroyed last.
    PushRecorder recorder;
    QCustomVideoWidget widget;
    qint64 now = 0;
    // Declared after `now`, so the counter is initialised before the clock lambda can be called.
    // Declared last, so it is destroyed first, before the widget it forwards to.
    VideoSurface surface{nullptr, [this] { return now; }};
};

// One I420 picture as samples: chroma planes are ceil(width / 2) x ceil(height / 2), neighbouring
// samples far apart, so a chroma sample read from the wrong place shows.
struct YuvPicture {
    // Samples are stored tightly, with no row padding; padded layouts are built from them by
    // strided.
    QSize size;
    std::vector<uchar> y, u, v;

    // Rounds up: width 5 gives 3 chroma columns, height 3 gives 2 chroma rows.
    int chromaWidth() const { return (size.width() + 1) / 2; }
    int chromaHeight() const { return (size.height() + 1) / 2; }
};

// The different multipliers and offsets make neighbours differ, and make U differ from V at the
// same index. For i = 0, y = 16, u = 46 and v = 116. For i = 1, y = 53, u = 117 and v = 169.
YuvPicture variedPicture(QSize size)
{
    YuvPicture picture{size, {}, {}, {}};
    for (int i = 0; i < size.width() * size.height(); ++i)
        picture.y.push_back(static_cast<uchar>(16 + (37 * i) % 220));
    for (int i = 0; i < picture.chromaWidth() * picture.chromaHeight(); ++i) {
        picture.u.push_back(static_cast<uchar>(16 + (71 * i + 30) % 225));
        picture.v.push_back(static_cast<uchar>(16 + (53 * i + 100) % 225));
    }
    return picture;
}

// `samples` rows of `width` bytes, `stride` bytes apart; the padding holds `padding`.
std::vector<uchar> strided(const std::vector<uchar>& samples, int width, int stride, uchar padding)
{
    // The row count is derived from the sample count, which must be a multiple of width. For 5x3
    // luma at stride 8 this gives 3 rows in 24 bytes, with bytes 5 to 7 of each row set to the
    // padding value.
    const size_t rows = samples.size() / static_cast<size_t>(width);
    std::vector<uchar> bytes(rows * static_cast<size_t>(stride), padding);
    for (size_t row = 0; row < rows; ++row)
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(width)), width,
                    bytes.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(stride)));
    return bytes;
}

// Y rows, then U, then V in one buffer, as a player that hands over one plane lays them out.
std::vector<uchar> onePlane(const YuvPicture& picture, int lumaStride, int chromaStride)
{
    // For 5x3 with luma stride 8 and chroma stride 4, the result is 24 luma bytes, then 2 rows x 4
    // = 8 U bytes, then 8 V bytes: 40 in all.
    std::vector<uchar> bytes = strided(picture.y, picture.size.width(), lumaStride, 0xee);
    for (const std::vector<uchar>* chroma : {&picture.u, &picture.v}) {
        const std::vector<uchar> plane = strided(*chroma, picture.chromaWidth(), chromaStride, 0xee);
        bytes.insert(bytes.end(), plane.begin(), plane.end());
    }
    return bytes;
}

// BT.601 limited range, in floating point.
QRgb expectedPixel(const YuvPicture& picture, int x, int y)
{
    // Each chroma sample covers a 2x2 block of pixels. With 5 pixels across there are 3 chroma
    // columns, so pixel (4, 2) reads chroma index 1 x 3 + 2 = 5.
    const int chroma = (y / 2) * picture.chromaWidth() + x / 2;
    const double luma = 1.164 * (picture.y[static_cast<size_t>(y * picture.size.width() + x)] - 16);
    const double u = picture.u[static_cast<size_t>(chroma)] - 128;
    const double v = picture.v[static_cast<size_t>(chroma)] - 128;
    // Rounds to the nearest integer and clamps to 0..255, so out-of-range results such as a
    // slightly negative green become 0.
    const auto channel = [](double value) { return qBound(0, static_cast<int>(std::lround(value)), 255); };
    return qRgb(channel(luma + 1.596 * v), channel(luma - 0.392 * u - 0.813 * v), channel(luma + 2.017 * u));
}

// Every pixel of `shown` within 3 steps per channel of the picture's; the first mismatch otherwise.
testing::AssertionResult showsPicture(const QImage& shown, const YuvPicture& picture)
{
    // The size is checked first, so expectedPixel never indexes past the picture's planes.
    if (shown.size() != picture.size)
        return testing::AssertionFailure() << "shown " << shown.width() << "x" << shown.height();
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb got = shown.pixel(x, y), want = expectedPixel(picture, x, y);
            // Allows 3 steps per channel for rounding in an integer conversion; alpha must be
            // exactly opaque.
            if (std::abs(qRed(got) - qRed(want)) > 3 || std::abs(qGreen(got) - qGreen(want)) > 3
                || std::abs(qBlue(got) - qBlue(want)) > 3 || qAlpha(got) != 255) {
                return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                   << QColor(got).name().toStdString() << ", expected about "
                                                   << QColor(want).name().toStdString();
            }
        }
    }
    return testing::AssertionSuccess();
}

// A player's buffer that hands over its three planes itself, each its own allocation.
class OwnPlanesBuffer : public QAbstractPlanarVideoBuffer {
public:
    // Each plane is its own vector, so the planes are not contiguous in memory, unlike onePlane's
    // layout.
    OwnPlanesBuffer(std::array<std::vector<uchar>, 3> planes, std::array<int, 3> strides)
        : QAbstractPlanarVideoBuffer(NoHandle), planes(std::move(planes)), strides(strides)
    {
    }
    MapMode mapMode() const override { return mode; }
    // Fills the first three of the four data and stride slots and returns 3 planes. numBytes is
    // the sum of the plane sizes; for 5x3 padded that is 24 + 8 + 8 = 40.
    int map(MapMode requested, int* numBytes, int bytesPerLine[4], uchar* data[4]) override
    {
        mode = requested;
        *numBytes = 0;
        for (int plane = 0; plane < 3; ++plane) {
            data[plane] = planes[static_cast<size_t>(plane)].data();
            bytesPerLine[plane] = strides[static_cast<size_t>(plane)];
            *numBytes += static_cast<int>(planes[static_cast<size_t>(plane)].size());
        }
        return 3;
    }
    void unmap() override { mode = NotMapped; }

private:
    std::array<std::vector<uchar>, 3> planes;
    std::array<int, 3> strides;
    MapMode mode = NotMapped;
};

// A player's buffer whose last byte is the last readable one: the page after it is unreadable,
// so reading one byte past the buffer ends the process.
class GuardedBuffer : public QAbstractVideoBuffer {
public:
    // Maps size / page + 2 pages and makes the last one inaccessible, so the bytes fit before it.
    // For example, with 4096-byte pages, 40 bytes map 2 pages and sit in the last 40 bytes of the
    // first page.
    GuardedBuffer(const std::vector<uchar>& bytes, int bytesPerLine)
        : QAbstractVideoBuffer(NoHandle), pageBytes(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          mappedPages(bytes.size() / pageBytes + 2), stride(bytesPerLine), byteCount(static_cast<int>(bytes.size()))
    {
        void* pages = mmap(nullptr, mappedPages * pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // If mmap fails, base and start stay null, so isGuarded is false; the tests assert it
        // before using the buffer.
        if (pages == MAP_FAILED)
            return;
        base = static_cast<uchar*>(pages);
        uchar* const guard = base + (mappedPages - 1) * pageBytes;
        // If mprotect fails, start stays null, but base is set, so the destructor still unmaps the
        // region.
        if (mprotect(guard, pageBytes, PROT_NONE) != 0)
            return;
        // Places the bytes so the last one sits immediately before the guard page.
        start = guard - bytes.size();
        std::copy(bytes.begin(), bytes.end(), start);
    }
    // Unmaps the whole region, guard page included, but only if mmap succeeded.
    ~GuardedBuffer() override
    {
        if (base)
            munmap(base, mappedPages * pageBytes);
    }
    bool isGuarded() const { return start != nullptr; }
    MapMode mapMode() const override { return mode; }
    // Returns start, which is null when the guard could not be set up.
    uchar* map(MapMode requested, int* numBytes, int* bytesPerLine) override
    {
        mode = requested;
        *numBytes = byteCount;
        *bytesPerLine = stride;
        return start;
    }
    void unmap() override { mode = NotMapped; }

private:
    size_t pageBytes;
    size_t mappedPages;
    int stride;
    int byteCount;
    uchar* base = nullptr;
    uchar* start = nullptr;
    MapMode mode = NotMapped;
};

class VideoRendering : public testing::Test {
protected:
    // Every VideoRendering test needs the application object; the suite stops if it is missing.
    static void SetUpTestSuite() { ASSERT_NE(windowsTestApplication(), nullptr); }
};

} // namespace

// The expected rectangles follow from scaling to the limiting side and centring. 640x480 in
// 800x400 scales to 533x400 and is offset by (800 - 533) / 2 = 133. 1920x1080 in 800x600 becomes
// 800x450 at y 75. A 300x300 frame is enlarged to 600x600. An empty frame gives an empty rect.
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

// The frame is 533 wide starting at x 133, so columns 133 to 665 are red and 132 and 666 are
// black.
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
    // The black background is what a stopped widget shows when grabbed.
    widget.setStyleSheet("background-color:black");
    widget.resize(320, 240);
    widget.setFrame(solid({320, 240}, qRgb(255, 0, 0)));
    ASSERT_EQ(grabbedPixel(widget, 160, 120), qRgb(255, 0, 0));

    // After stop the widget paints black; the next setFrame clears the stopped state and paints
    // again.
    widget.stop();
    EXPECT_TRUE(widget.isStopped());
    EXPECT_EQ(grabbedPixel(widget, 160, 120), qRgb(0, 0, 0));

    widget.setFrame(solid({320, 240}, qRgb(0, 255, 0)));
    EXPECT_FALSE(widget.isStopped());
    EXPECT_EQ(grabbedPixel(widget, 160, 120), qRgb(0, 255, 0));
}

// Mirror flags are applied when a frame is set, not to the frame already stored.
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
        // Changing the flags left the stored frame unmirrored, so its top-left is still the red
        // quadrant.
        EXPECT_EQ(widget.currentFrame().pixel(0, 0), qRgb(255, 0, 0)) << "flags changed the shown frame";
        widget.setFrame(quadrants());
        EXPECT_EQ(widget.currentFrame().pixel(0, 0), c.topLeft) << c.horizontal << c.vertical;
        EXPECT_EQ(grabbedPixel(widget, 8, 8), c.topLeft) << c.horizontal << c.vertical;
    }
}

// A push needs a stored frame, and it carries the resolution set by setPushResolution.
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
    // 4 x 2 pixels x 4 bytes. The first four bytes 255, 0, 0, 255 show the order is R, G, B, A,
    // whatever the stored image's own layout.
    EXPECT_EQ(frame.byteCount, 32);
    EXPECT_EQ(frame.resolution, 540);
    EXPECT_EQ(std::vector<uint8_t>(frame.bytes.begin(), frame.bytes.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    // The repaint timer drives pushes on its own. The test waits for at least three, and stop must
    // halt the timer.
    widget.startRepaintTimer();
    EXPECT_TRUE(widget.isPushTimerActive());
    EXPECT_TRUE(processEventsUntil([&] { return recorder.pushed.size() >= 3; }));
    widget.stop();
    EXPECT_FALSE(widget.isPushTimerActive());
}

// The throttle is measured from construction. 10 is dropped; 50 passes; 80 is 30 after it and
// dropped; 110 is 60 after 50 and passes; 159 is 49 after 110 and dropped; 160 passes. A frame
// passes once the full interval has elapsed, inclusive.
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
        // qRgb always sets alpha, so even i = 0 yields a nonzero colour, and lastShown == 0 can
        // only mean nothing was shown yet.
        const QRgb colour = qRgb(static_cast<int>(20 * i), 100, 200);
        const QSize size(8, 8);
        // present reports true for dropped frames too.
        EXPECT_TRUE(surface.present(playerFrame(rgb32Pixels(size, 32, colour), size, 32)));
        if (cases[i].shown)
            lastShown = colour;
        // Until the first frame passes, the widget has no frame at all.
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
    // Both strides are tested, because padding must not reach the stored image; 16 x 4 + 24 = 88
    // bytes per row.
    const Case cases[] = {{"tight rows", 16 * 4}, {"padded rows", 16 * 4 + 24}};
    for (const Case& c : cases) {
        qint64 now = 0;
        QCustomVideoWidget widget;
        VideoSurface surface(nullptr, [&now] { return now; });
        surface.setVideoWidget(&widget);
        // One full interval after construction, so this single frame passes the throttle.
        now = VideoSurface::FrameIntervalMs;
        const QSize size(16, 8);
        auto bytes = rgb32Pixels(size, c.stride, qRgb(10, 200, 30));
        surface.present(playerFrame(bytes, size, c.stride));

        // Overwrites the player's pixels and then frees them. The shown frame keeps its colour
        // only if the surface copied them during present.
        std::fill(bytes->begin(), bytes->end(), 0x55);
        bytes->clear();
        bytes->shrink_to_fit();

        const QImage shown = widget.currentFrame();
        ASSERT_EQ(shown.size(), size) << c.name;
        EXPECT_EQ(shown.pixel(0, 0), qRgb(10, 200, 30)) << c.name;
        EXPECT_EQ(shown.pixel(15, 7), qRgb(10, 200, 30)) << c.name;
        // 16 x 8 x 4 = 512 bytes, tightly packed even when the source rows were 88 bytes apart.
        EXPECT_EQ(widget.currentPushImage().sizeInBytes(), 16 * 8 * 4) << c.name;
    }
}

// The clock is atomic because the player thread reads it during present.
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
    // Right after the player thread returns, the widget has no frame yet, so the surface must
    // deliver it through the widget's own thread's event loop.
    EXPECT_TRUE(widget.currentFrame().isNull()) << "written from the player's thread";
    ASSERT_TRUE(processEventsUntil([&] { return !widget.currentFrame().isNull(); }));
    EXPECT_EQ(widget.currentFrame().pixel(0, 0), qRgb(0, 0, 255));
}

// The red frame set first shows that an unusable frame also clears what was shown.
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
    // 64 x 64 luma plus half as much chroma, in a format the widget has no image format for.
    auto nv12 = std::make_shared<std::vector<uchar>>(64 * 64 * 3 / 2, 0x80);
    // present still returns true, although nothing can be drawn.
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
    // Layout: 64 x 48 Y bytes, then 32 x 24 U bytes, then 32 x 24 V bytes, 4608 bytes in all, with
    // luma rows 64 bytes apart. With Y 81, U 90 and V 240, red is 1.164 x 65 + 1.596 x 112 = 254.
    // Green and blue come to about -0.5 and -1, which clamp to 0.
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
    // The exact list and its order are what the surface reports.
    EXPECT_EQ(surface.supportedPixelFormats(),
              (QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_RGB32, QVideoFrame::Format_YUV420P,
                                               QVideoFrame::Format_ARGB32}));
    auto* widget = new QCustomVideoWidget;
    surface.setVideoWidget(widget);
    surface.setPushResolution(360);
    surface.startRepaint();
    // Each surface call is forwarded to its widget.
    EXPECT_EQ(widget->pushResolution(), 360);
    EXPECT_TRUE(widget->isPushTimerActive());
    surface.stop();
    EXPECT_FALSE(widget->isPushTimerActive());
    EXPECT_TRUE(widget->isStopped());

    // Deleting the widget clears the surface's reference to it. Later calls do nothing visible,
    // and presenting an empty frame still returns true.
    delete widget;
    EXPECT_EQ(surface.videoWidget(), nullptr);
    surface.startRepaint();
    surface.setHorizontalMirror(true);
    surface.stop();
    EXPECT_TRUE(surface.present(QVideoFrame()));
}

// The surface does not delete its widget immediately. The widget goes away only when
// deferred-delete events are processed, as with deleteLater.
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
    // Twelve 32-bit words in little-endian byte order, one per pixel of a 6x2 frame. 0x00112233 is
    // stored as 33 22 11 00 and must be pushed as 11 22 33 ff.
    const auto words = [](quint32 word) {
        std::vector<uchar> bytes;
        for (int i = 0; i < 12; ++i)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uchar>(word >> shift));
        return bytes;
    };
    // Twelve Y bytes, then 3 U bytes and 3 V bytes: one chroma row of ceil(6 / 2) samples for the
    // two luma rows.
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
        PlayerRig rig;
        // Each case gets a fresh rig, so exactly one push is recorded.
        rig.present(playerFrame(std::make_shared<std::vector<uchar>>(c.bytes), {6, 2}, c.stride, c.format));
        rig.widget.pushFrame();

        ASSERT_EQ(rig.recorder.pushed.size(), 1u) << c.name;
        const PushedFrame& pushed = rig.recorder.pushed.front();
        ASSERT_EQ(pushed.byteCount, 6 * 2 * 4) << c.name;
        for (int pixel = 0; pixel < 12; ++pixel) {
            EXPECT_EQ(std::vector<uint8_t>(pushed.bytes.begin() + 4 * pixel, pushed.bytes.begin() + 4 * pixel + 4),
                      c.rgba)
                << c.name << " pixel " << pixel;
        }
        // The stored frame agrees with the pushed bytes, including the 0x80 alpha of ARGB32, which
        // is kept unpremultiplied.
        const QRgb shown = rig.widget.currentFrame().pixel(5, 1);
        EXPECT_EQ(shown, qRgba(c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3])) << c.name;
    }
}

TEST_F(VideoRendering, PaddedRgbaFramesAreRepackedAndPushed)
{
    struct Case {
        const char* name;
        bool mirrored;
    };
    const Case cases[] = {{"padded", false}, {"padded and mirrored", true}};
    const QSize size(3, 2);
    // Rows hold 12 pixel bytes and 8 padding bytes, 20 in all. The push must be 24 tight bytes,
    // without the 0xee padding.
    const int stride = 3 * 4 + 8;
    // Every pixel its own colour; the padding would show as 0xee.
    std::vector<uchar> bytes(static_cast<size_t>(stride) * 2, 0xee);
    // Each pixel gets its own colour. For example, (2, 1) gives 90, 120, 100, 0xff.
    const auto rgba = [](int x, int y) {
        return std::vector<uint8_t>{static_cast<uint8_t>(10 + 40 * x), static_cast<uint8_t>(20 + 100 * y),
                                    static_cast<uint8_t>(30 + 10 * x + 50 * y), 0xff};
    };
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            std::copy_n(rgba(x, y).begin(), 4, bytes.begin() + y * stride + 4 * x);

    for (const Case& c : cases) {
        PushRecorder recorder;
        QCustomVideoWidget widget;
        widget.setHorizontalMirror(c.mirrored);
        // This QImage reads the vector's memory directly; the vector outlives every case.
        widget.setFrame(QImage(bytes.data(), size.width(), size.height(), stride, QImage::Format_RGBA8888));
        widget.pushFrame();

        ASSERT_EQ(recorder.pushed.size(), 1u) << c.name;
        const PushedFrame& pushed = recorder.pushed.front();
        EXPECT_EQ(pushed.width, 3) << c.name;
        EXPECT_EQ(pushed.height, 2) << c.name;
        ASSERT_EQ(pushed.byteCount, 3 * 2 * 4) << c.name;
        std::vector<uint8_t> expected;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // Mirrored horizontally, so row y is read right to left.
                const std::vector<uint8_t> pixel = rgba(c.mirrored ? size.width() - 1 - x : x, y);
                expected.insert(expected.end(), pixel.begin(), pixel.end());
            }
        }
        EXPECT_EQ(pushed.bytes, expected) << c.name;
        // Bytes 12 to 14 are the first pixel of row 1, since a tight row is 3 x 4 bytes.
        EXPECT_EQ(widget.currentFrame().pixel(0, 1), qRgba(expected[12], expected[13], expected[14], 0xff)) << c.name;
    }
}

TEST_F(VideoRendering, YuvFramesOfOddSizesKeepEveryChromaSampleInPlace)
{
    struct Case {
        const char* name;
        QSize size;
        int lumaStride, chromaStride;
        bool ownPlanes; // the buffer hands over its three planes itself
    };
    // Widths and heights are odd in some cases, so the chroma sizes are rounded up: 7x5 needs 4x3
    // chroma, 4x3 needs 2x2, 3x4 needs 2x2. Padded strides exceed the row widths.
    const Case cases[] = {
        {"5x3 packed", {5, 3}, 5, 3, false},
        {"5x3 padded rows", {5, 3}, 8, 4, false},
        {"7x5 packed", {7, 5}, 7, 4, false},
        {"4x3 packed", {4, 3}, 4, 2, false},
        {"3x4 packed", {3, 4}, 3, 2, false},
        {"6x4 padded rows", {6, 4}, 16, 8, false},
        {"5x3 planes of its own, padded", {5, 3}, 8, 4, true},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        const YuvPicture picture = variedPicture(c.size);
        QVideoFrame frame;
        if (c.ownPlanes) {
            // Each plane is padded to its own stride with 0xee. A conversion that reads padding as
            // samples shows up in showsPicture.
            frame = QVideoFrame(new OwnPlanesBuffer({strided(picture.y, c.size.width(), c.lumaStride, 0xee),
                                                     strided(picture.u, picture.chromaWidth(), c.chromaStride, 0xee),
                                                     strided(picture.v, picture.chromaWidth(), c.chromaStride, 0xee)},
                                                    {c.lumaStride, c.chromaStride, c.chromaStride}),
                                c.size, QVideoFrame::Format_YUV420P);
        } else {
            frame = playerFrame(std::make_shared<std::vector<uchar>>(onePlane(picture, c.lumaStride, c.chromaStride)),
                                c.size, c.lumaStride, QVideoFrame::Format_YUV420P);
        }
        rig.present(frame);
        rig.widget.pushFrame();

        EXPECT_TRUE(showsPicture(rig.widget.currentFrame(), picture)) << c.name;
        ASSERT_EQ(rig.recorder.pushed.size(), 1u) << c.name;
        // The push is tight RGBA: width x height x 4 bytes, whatever the strides were.
        EXPECT_EQ(rig.recorder.pushed[0].byteCount, c.size.width() * c.size.height() * 4) << c.name;
    }
}

TEST_F(VideoRendering, YuvFramesAreNeverReadPastTheirBuffer)
{
    struct Case {
        const char* name;
        QSize size;
        std::vector<uchar> bytes;
        int stride;
        bool shown;
    };
    const YuvPicture fiveByThree = variedPicture({5, 3});
    // The whole 5x3 picture at its natural strides: 15 luma bytes plus 6 U and 6 V bytes, 27 in
    // all.
    const std::vector<uchar> whole = onePlane(fiveByThree, 5, 3);
    const Case cases[] = {
        {"5x3 whole", {5, 3}, whole, 5, true},
        // Chroma planes of one row each (Qt's height / 2) where I420 has two.
        {"4x3 short of the last chroma rows", {4, 3}, std::vector<uchar>(12 + 2 + 2, 128), 4, false},
        {"5x3 one byte short", {5, 3}, std::vector<uchar>(whole.begin(), whole.end() - 1), 5, false},
        {"8x8 luma only", {8, 8}, std::vector<uchar>(64, 128), 8, false},
        {"4x1 one row", {4, 1}, std::vector<uchar>(4 + 2 + 2, 128), 4, false},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        // A 2x2 red frame comes first, so a dropped frame is recognised when the stored frame
        // stays 2x2 and the push still carries that frame.
        rig.widget.setFrame(solid({2, 2}, qRgb(255, 0, 0)));
        auto* buffer = new GuardedBuffer(c.bytes, c.stride);
        ASSERT_TRUE(buffer->isGuarded()) << c.name;
        rig.present(QVideoFrame(buffer, c.size, QVideoFrame::Format_YUV420P));
        rig.widget.pushFrame();

        // Exactly one push either way: the new frame if it was shown, otherwise the 2x2 frame kept
        // from before.
        ASSERT_EQ(rig.recorder.pushed.size(), 1u) << c.name;
        if (c.shown) {
            EXPECT_TRUE(showsPicture(rig.widget.currentFrame(), fiveByThree)) << c.name;
        } else {
            EXPECT_EQ(rig.widget.currentFrame().size(), QSize(2, 2)) << c.name << ": the frame before stays";
            EXPECT_EQ(rig.recorder.pushed[0].width, 2) << c.name;
        }
    }
}

TEST_F(VideoRendering, PackedFramesAreNeverReadPastTheirBuffer)
{
    struct Case {
        const char* name;
        QVideoFrame::PixelFormat format;
        size_t bytes;
        int stride;
        bool mirrored; // the video area mirrors both ways
        bool shown;
    };
    // 640 RGB32 pixels need 2560 bytes per row. The cases fall short by one row or one byte, use
    // 4096 bytes, set the row spacing below 2560, to 0, or negative, and also run mirrored.
    const size_t row = 640 * 4;
    const Case cases[] = {
        {"RGB32 whole", QVideoFrame::Format_RGB32, row * 360, 640 * 4, false, true},
        {"ARGB32 whole, mirrored", QVideoFrame::Format_ARGB32, row * 360, 640 * 4, true, true},
        {"RGB32 one row short", QVideoFrame::Format_RGB32, row * 359, 640 * 4, false, false},
        {"RGB32 one row short, mirrored", QVideoFrame::Format_RGB32, row * 359, 640 * 4, true, false},
        {"RGB32 one byte short", QVideoFrame::Format_RGB32, row * 360 - 1, 640 * 4, false, false},
        {"ARGB32 of 4096 bytes", QVideoFrame::Format_ARGB32, 4096, 640 * 4, false, false},
        {"ARGB32 of 4096 bytes, mirrored", QVideoFrame::Format_ARGB32, 4096, 640 * 4, true, false},
        {"RGB32 bytes per line below the width", QVideoFrame::Format_RGB32, row * 360, 640 * 4 - 4, false, false},
        {"ARGB32 no bytes per line", QVideoFrame::Format_ARGB32, 4096, 0, false, false},
        {"RGB32 negative bytes per line", QVideoFrame::Format_RGB32, 4096, -2560, false, false},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        rig.widget.setFrame(solid({2, 2}, qRgb(255, 0, 0)));
        rig.widget.setHorizontalMirror(c.mirrored);
        rig.widget.setVerticalMirror(c.mirrored);
        std::vector<uchar> bytes(c.bytes);
        // Only whole words are filled, with bytes 30 20 10 ff. Read little-endian as 32-bit
        // pixels, that is qRgb(0x10, 0x20, 0x30), checked below.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            std::copy_n(std::array<uchar, 4>{0x30, 0x20, 0x10, 0xff}.begin(), 4, bytes.begin() + static_cast<std::ptrdiff_t>(i));
        auto* buffer = new GuardedBuffer(bytes, c.stride);
        ASSERT_TRUE(buffer->isGuarded()) << c.name;
        rig.present(QVideoFrame(buffer, {640, 360}, c.format));
        rig.widget.pushFrame();

        ASSERT_EQ(rig.recorder.pushed.size(), 1u) << c.name;
        if (c.shown) {
            ASSERT_EQ(rig.widget.currentFrame().size(), QSize(640, 360)) << c.name;
            // The last pixel lies next to the guard page; mirrored both ways, it is read from the
            // start of the buffer instead.
            EXPECT_EQ(rig.widget.currentFrame().pixel(639, 359), qRgb(0x10, 0x20, 0x30)) << c.name;
            EXPECT_EQ(rig.recorder.pushed[0].byteCount, 640 * 360 * 4) << c.name;
        } else {
            EXPECT_EQ(rig.widget.currentFrame().size(), QSize(2, 2)) << c.name << ": the frame before stays";
            EXPECT_EQ(rig.recorder.pushed[0].width, 2) << c.name;
        }
    }
}

// Every packed format over sizes, strides and buffer lengths around what the rows need: a frame is
// shown exactly when its buffer holds height x bytes-per-line and a row fits in bytes-per-line;
// any other is dropped for that reason, said in its log line (not left to Qt to refuse), and no
// frame is read past its last byte (the guard page would end the run).
TEST_F(VideoRendering, AnyPackedFrameShortOfItsRowsIsDroppedUnread)
{
    // Formats without an image format are skipped, and at least six must remain.
    const QVideoFrame::PixelFormat formats[] = {
        QVideoFrame::Format_RGB32,  QVideoFrame::Format_ARGB32, QVideoFrame::Format_ARGB32_Premultiplied,
        QVideoFrame::Format_RGB24,  QVideoFrame::Format_RGB565, QVideoFrame::Format_RGB555,
        QVideoFrame::Format_BGRA32, QVideoFrame::Format_ABGR32, QVideoFrame::Format_BGR32,
        QVideoFrame::Format_Y8,     QVideoFrame::Format_Y16,
    };
    const QSize sizes[] = {{1, 1}, {3, 2}, {5, 3}, {17, 4}, {64, 2}, {2, 33}};
    PlayerRig rig;
    int formatsTried = 0, shownCount = 0, droppedCount = 0;
    for (const QVideoFrame::PixelFormat format : formats) {
        const QImage::Format imageFormat = QVideoFrame::imageFormatFromPixelFormat(format);
        if (imageFormat == QImage::Format_Invalid)
            continue;
        ++formatsTried;
        // Bits per pixel taken from a 1x1 QImage. For example, RGB24 at width 5 needs (5 x 24 + 7)
        // / 8 = 15 bytes per row.
        const int depth = QImage(1, 1, imageFormat).depth();
        for (const QSize size : sizes) {
            const int rowBytes = (size.width() * depth + 7) / 8;
            // For RGB24 at width 5 the row spacings are 0, 14, 15, 16, 16 and 31. Only those of at
            // least 15 can hold a row.
            for (const int stride : {0, rowBytes - 1, rowBytes, rowBytes + 1, (rowBytes + 3) / 4 * 4, rowBytes + 16}) {
                const int whole = stride * size.height();
                // The lengths are exactly height rows, one byte short, 7 bytes extra, full rows
                // except a last row of only rowBytes, every row but the last, and a single byte.
                for (const int length : {whole, whole - 1, whole + 7, stride * (size.height() - 1) + rowBytes,
                                         stride * (size.height() - 1), 1}) {
                    // Negative lengths arise only when the spacing is 0 and are skipped.
                    if (length < 0)
                        continue;
                    // A frame fits only with a full whole length, even when the last row's padding
                    // is not needed. The stride x (height - 1) + rowBytes case is therefore
                    // dropped whenever the spacing exceeds rowBytes.
                    const bool fits = stride >= rowBytes && length >= whole;
                    // Shown, so it also ends any run of dropped frames: each drop logs its own line.
                    rig.present(QVideoFrame(solid({2, 2}, qRgb(255, 0, 0))));
                    auto* buffer = new GuardedBuffer(std::vector<uchar>(static_cast<size_t>(length), 0x5a), stride);
                    ASSERT_TRUE(buffer->isGuarded());
                    // Only this present's output is captured. A drop must log exactly the reason
                    // line, and a shown frame nothing.
                    testing::internal::CaptureStdout();
                    rig.present(QVideoFrame(buffer, size, format));
                    const std::string logged = testing::internal::GetCapturedStdout();
                    const QSize shown = rig.widget.currentFrame().size();
                    std::ostringstream frame;
                    frame << "format " << format << ", " << size.width() << "x" << size.height() << ", bytes per line "
                          << stride << ", " << length << " bytes";
                    EXPECT_EQ(shown, fits ? size : QSize(2, 2)) << frame.str();
                    const std::string reason = QString("video frame %1x%2 not shown: its rows do not fit its buffer\n")
                                                   .arg(size.width())
                                                   .arg(size.height())
                                                   .toStdString();
                    EXPECT_EQ(logged, fits ? std::string() : reason) << frame.str();
                    // Picks the counter by the expected outcome; both must end above zero, so the
                    // sweep covered both.
                    ++(fits ? shownCount : droppedCount);
                }
            }
        }
    }
    EXPECT_GE(formatsTried, 6);
    EXPECT_GT(shownCount, 0);
    EXPECT_GT(droppedCount, 0);
}

TEST_F(VideoRendering, ARunOfDroppedFramesIsLoggedOnce)
{
    struct Case {
        const char* name;
        QVideoFrame::PixelFormat format;
        int badBytes, goodBytes; // of a 4x4 frame whose rows are 16 bytes apart
        const char* problem;
    };
    // For a 4x4 frame, YUV420P needs 16 + 4 + 4 = 24 bytes, so 16 holds only luma. RGB32 at 60
    // bytes is 4 short of 64, and ARGB32 at 48 holds three rows.
    const Case cases[] = {
        {"YUV420P", QVideoFrame::Format_YUV420P, 16, 24, "do not fit"},
        {"RGB32", QVideoFrame::Format_RGB32, 60, 64, "do not fit"},
        {"ARGB32", QVideoFrame::Format_ARGB32, 48, 64, "do not fit"},
    };
    const auto loggedLines = [](const std::string& output) {
        // Each log line ends in a newline, so counting newlines counts lines.
        return std::count(output.begin(), output.end(), '\n');
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        // YUV420P luma rows hold 4 samples; 32-bit formats hold 16 bytes per row.
        const int stride = c.format == QVideoFrame::Format_YUV420P ? 4 : 16;
        const auto present = [&rig, &c, stride](int bytes) {
            rig.present(
                playerFrame(std::make_shared<std::vector<uchar>>(static_cast<size_t>(bytes), 128), {4, 4}, stride, c.format));
        };

        testing::internal::CaptureStdout();
        present(c.badBytes);
        present(c.badBytes);
        present(c.badBytes);
        // Three drops in a row produce a single line, naming the size and the problem.
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(loggedLines(output), 1) << c.name << ": " << output;
        EXPECT_NE(output.find("4x4"), std::string::npos) << c.name << ": " << output;
        EXPECT_NE(output.find(c.problem), std::string::npos) << c.name << ": " << output;

        testing::internal::CaptureStdout();
        present(c.goodBytes);
        present(c.badBytes);
        // The good frame logs nothing, and the drop after it starts a new run with its own line.
        output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(loggedLines(output), 1) << c.name << ": a shown frame ends the run: " << output;
    }
}
