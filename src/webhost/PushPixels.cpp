#include "webhost/PushPixels.h"

#include <libyuv/convert_argb.h>

#include <cstdint>
#include <cstring>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the pixel words below are read little-endian");

namespace PushPixels {

namespace {

// Four pixels per step on any SIMD target the compiler knows (SSE2 on x86-64).
typedef uint32_t FourPixels __attribute__((vector_size(16)));

// 0xAARRGGBB words (memory B, G, R, A) to memory R, G, B, A; `alpha` is ORed in.
template <typename Word>
inline Word swapRedBlue(Word pixels, uint32_t alpha)
{
    return (pixels & 0xff00ff00u) | ((pixels >> 16) & 0xffu) | ((pixels & 0xffu) << 16) | alpha;
}

void convertRow(const uchar* source, uchar* target, int width, uint32_t alpha)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        FourPixels pixels;
        std::memcpy(&pixels, source + 4 * x, sizeof pixels);
        pixels = swapRedBlue(pixels, alpha);
        std::memcpy(target + 4 * x, &pixels, sizeof pixels);
    }
    for (; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, source + 4 * x, sizeof pixel);
        pixel = swapRedBlue(pixel, alpha);
        std::memcpy(target + 4 * x, &pixel, sizeof pixel);
    }
}

QImage fromArgbWords(const QImage& image, uint32_t alpha)
{
    QImage result(image.size(), Format);
    if (result.isNull())
        return result;
    for (int y = 0; y < image.height(); ++y)
        convertRow(image.constScanLine(y), result.scanLine(y), image.width(), alpha);
    return result;
}

// Qt derives the chroma planes of a single-plane buffer from its size; a buffer too short for
// what libyuv reads (odd sizes round the chroma up) is left to Qt's own conversion.
bool planesFit(const QVideoFrame& mapped)
{
    if (mapped.planeCount() < 3)
        return false;
    const int width = mapped.width();
    const int height = mapped.height();
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    if (mapped.bytesPerLine(0) < width || mapped.bytesPerLine(1) < chromaWidth || mapped.bytesPerLine(2) < chromaWidth)
        return false;
    const uchar* begin = mapped.bits(0);
    const uchar* end = begin + mapped.mappedBytes();
    const auto planeEnd = [&](int plane, int rows, int rowBytes) {
        return mapped.bits(plane) + qsizetype(mapped.bytesPerLine(plane)) * (rows - 1) + rowBytes;
    };
    for (int plane = 1; plane < 3; ++plane) {
        if (mapped.bits(plane) < begin)
            return false;
    }
    return planeEnd(0, height, width) <= end && planeEnd(1, chromaHeight, chromaWidth) <= end
           && planeEnd(2, chromaHeight, chromaWidth) <= end;
}

} // namespace

QImage fromImage(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
        return QImage();
    case QImage::Format_RGB32:
        return fromArgbWords(image, 0xff000000u);
    case QImage::Format_ARGB32:
        return fromArgbWords(image, 0);
    case Format:
        return image.copy();
    default:
        return image.convertToFormat(Format);
    }
}

QImage fromYuv420p(const QVideoFrame& frame)
{
    if (frame.pixelFormat() != QVideoFrame::Format_YUV420P)
        return QImage();
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly))
        return QImage();
    QImage result;
    if (planesFit(mapped)) {
        result = QImage(mapped.size(), Format);
        // libyuv's "ABGR" is R, G, B, A in memory.
        if (!result.isNull()
            && libyuv::I420ToABGR(mapped.bits(0), mapped.bytesPerLine(0), mapped.bits(1), mapped.bytesPerLine(1),
                                  mapped.bits(2), mapped.bytesPerLine(2), result.bits(), result.bytesPerLine(),
                                  result.width(), result.height())
                   != 0)
            result = QImage();
    }
    mapped.unmap();
    if (result.isNull())
        result = fromImage(frame.image());
    return result;
}

} // namespace PushPixels
