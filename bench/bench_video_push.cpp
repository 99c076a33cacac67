// 1280x720 frames from the player's video output to the TRTC stand-in: each frame is presented
// to the window player's surface (VideoSurface::present: copy or conversion, mirroring, the
// colour swap) and pushed at once (what the 50 ms push timer does), through the classroom's frame
// pusher and adapter to sendCustomVideoData on the sub stream of a joined room. The surface's
// clock advances 50 ms per frame, so its throttle lets every frame through.
//
//   bench_video_push [frames] [rounds]      (defaults 500 and 5)
//
// Widgets need a display: without QT_QPA_PLATFORM the offscreen platform is used.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QVideoFrame>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ClassroomJoin.h"
#include "FiguresOutput.h"
#include "Percentiles.h"
#include "modules/classroom/ClassroomVideoPush.h"
#include "webhost/QCustomVideoWidget.h"
#include "webhost/VideoSurface.h"

namespace {

const QSize FrameSize(1280, 720);

// A frame of the given format filled with a gradient, so conversions see varied bytes.
QVideoFrame makeFrame(QVideoFrame::PixelFormat format)
{
    const bool planar = format == QVideoFrame::Format_YUV420P;
    const int bytesPerLine = planar ? FrameSize.width() : FrameSize.width() * 4;
    const int bytes = planar ? FrameSize.width() * FrameSize.height() * 3 / 2 : bytesPerLine * FrameSize.height();
    QVideoFrame frame(bytes, FrameSize, bytesPerLine, format);
    if (frame.map(QAbstractVideoBuffer::WriteOnly)) {
        uchar* bits = frame.bits();
        for (int i = 0; i < bytes; ++i)
            bits[i] = static_cast<uchar>((i / 7) ^ (i / 4099));
        frame.unmap();
    }
    return frame;
}

int countSentFrames(const QString& journal)
{
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        count += line.contains("\"sendCustomVideoData\"") ? 1 : 0;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    // The stand-ins and the log echo write to standard output: the figures go to a copy of it.
    FILE* out = bench::figuresOutput();
    if (!out)
        return 1;
    const int frames = bench::countArgument(argc, argv, 1, 500);
    const int rounds = bench::countArgument(argc, argv, 2, 5);
    QTemporaryDir work;
    // The stand-in journals each frame it is handed: that is how the count below is checked.
    const QString journal = work.filePath("journal.jsonl");
    qputenv("TARN_SDK_JOURNAL", QFile::encodeName(journal));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SdkManager* manager = GetSdkManager();
    if (!manager)
        return 1;
    manager->enableTrtc();
    if (!bench::joinClassroom(work.filePath("tic").toStdWString(), "bench", 1001))
        return 1;
    installClassroomFramePusher();
    manager->startPushVideo();

    QCustomVideoWidget widget;
    qint64 clock = 0;
    VideoSurface surface(nullptr, [&clock] { return clock; });
    surface.setVideoWidget(&widget);
    surface.setPushResolution(720);

    struct Case {
        const char* name;
        QVideoFrame::PixelFormat format;
    };
    const Case cases[] = {{"YUV420P (decoded clips)", QVideoFrame::Format_YUV420P},
                          {"RGB32", QVideoFrame::Format_RGB32}};
    std::fprintf(out, "bench_video_push: %dx%d frames, %d per round, %d rounds\n", FrameSize.width(), FrameSize.height(),
                frames, rounds);
    int pushed = 0;
    for (const Case& c : cases) {
        const QVideoFrame frame = makeFrame(c.format);
        // One frame through: the adapter sets the sub stream's encoder for this size here.
        const auto pushOne = [&] {
            clock += VideoSurface::FrameIntervalMs;
            const auto started = std::chrono::steady_clock::now();
            surface.present(frame);
            widget.pushFrame();
            ++pushed;
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        };
        for (int i = 0; i < 20; ++i)
            pushOne();
        std::vector<double> medians;
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> times;
            for (int i = 0; i < frames; ++i)
                times.push_back(pushOne());
            medians.push_back(bench::median(times));
        }
        std::fprintf(out, "  %-24s median %7.3f  min %7.3f  max %7.3f  ms per frame (round medians)\n", c.name,
                    bench::median(medians), *std::min_element(medians.begin(), medians.end()),
                    *std::max_element(medians.begin(), medians.end()));
    }
    manager->stopPushVideo();
    QCustomVideoWidget::setFramePusher({});
    const int sent = countSentFrames(journal);
    std::fprintf(out, "frames pushed %d, reached the stand-in %d\n", pushed, sent);
    return sent == pushed ? 0 : 1;
}
