#include "webhost/PushPixels.h"

#include <QAbstractPlanarVideoBuffer>

#include <libyuv/convert_argb.h>

#include <cstdint>
#include <cstring>
#include <optional>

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

int halfRoundedUp(int size)
{
    return (size + 1) / 2;
}

struct YuvPlanes {
    const uchar* data[3] = {};
    int stride[3] = {};
};

// A buffer that hands over one plane gets its chroma planes from Qt, which gives them height / 2
// rows where I420 rounds up, so with an odd height libyuv would read past the buffer. Here they
// follow the luma plane, ceil(width / 2) x ceil(height / 2), with the stride the bytes left allow.
bool onePlaneLayout(const uchar* luma, int lumaStride, qsizetype bytes, QSize size, YuvPlanes& planes)
{
    const qsizetype lumaBytes = qsizetype(lumaStride) * size.height();
    const qsizetype chromaRows = halfRoundedUp(size.height());
    if (size.isEmpty() || lumaStride < size.width() || lumaBytes > bytes)
        return false;
    const qsizetype chromaStride = (bytes - lumaBytes) / (2 * chromaRows);
    if (chromaStride < halfRoundedUp(size.width()))
        return false;
    planes.data[0] = luma;
    planes.data[1] = luma + lumaBytes;
    planes.data[2] = planes.data[1] + chromaStride * chromaRows;
    planes.stride[0] = lumaStride;
    planes.stride[1] = planes.stride[2] = int(chromaStride);
    return true;
}

// A buffer that hands over its planes itself answers for their sizes (they need not share one
// allocation); only their presence and row widths can be checked.
bool ownPlanesLayout(const QVideoFrame& mapped, YuvPlanes& planes)
{
    if (mapped.planeCount() < 3)
        return false;
    for (int plane = 0; plane < 3; ++plane) {
        const int rowBytes = plane == 0 ? mapped.width() : halfRoundedUp(mapped.width());
        if (!mapped.bits(plane) || mapped.bytesPerLine(plane) < rowBytes)
            return false;
        planes.data[plane] = mapped.bits(plane);
        planes.stride[plane] = mapped.bytesPerLine(plane);
    }
    return true;
}

bool handsOverItsPlanes(const QVideoFrame& frame)
{
    return dynamic_cast<const QAbstractPlanarVideoBuffer*>(frame.buffer()) != nullptr;
}

QImage fromPlanes(const YuvPlanes& planes, QSize size)
{
    QImage result(size, Format);
    // libyuv's "ABGR" is R, G, B, A in memory.
    if (result.isNull()
        || libyuv::I420ToABGR(planes.data[0], planes.stride[0], planes.data[1], planes.stride[1], planes.data[2],
                              planes.stride[2], result.bits(), result.bytesPerLine(), result.width(), result.height())
               != 0)
        return QImage();
    return result;
}

// Every row the image would claim lies in the buffer: Qt's conversions may read any of them whole.
bool packedRowsFit(int bytesPerLine, qsizetype bytes, QSize size, QImage::Format format)
{
    // The bits a pixel takes in memory (QPixelFormat counts 15 for RGB555).
    static const uchar probe[8] = {};
    const int depth = QImage(probe, 1, 1, format).depth();
    const qsizetype rowBytes = (qsizetype(size.width()) * depth + 7) / 8;
    return !size.isEmpty() && rowBytes > 0 && bytesPerLine >= rowBytes
           && qsizetype(bytesPerLine) * size.height() <= bytes;
}

// Null, and `why` in problem when given.
QImage refused(std::string* problem, const char* why)
{
    if (problem)
        *problem = why;
    return QImage();
}

// Maps the frame for reading, converts it with `convert` (no value: the frame's layout does not fit
// its buffer, which `misfit` names) and unmaps it before answering.
template <typename Convert>
QImage convertMapped(const QVideoFrame& frame, const char* misfit, std::string* problem, Convert convert)
{
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly))
        return refused(problem, "cannot be mapped");
    const std::optional<QImage> result = convert(mapped);
    mapped.unmap();
    if (!result)
        return refused(problem, misfit);
    if (result->isNull())
        return refused(problem, "cannot be converted");
    return *result;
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

bool isPushLayout(const QImage& image)
{
    return image.format() == Format && image.bytesPerLine() == 4 * image.width();
}

QImage fromYuv420p(const QVideoFrame& frame, std::string* problem)
{
    if (frame.pixelFormat() != QVideoFrame::Format_YUV420P)
        return refused(problem, "not YUV420P");
    const bool ownPlanes = handsOverItsPlanes(frame);
    // Qt divides by height / 2 to lay out a one-plane buffer.
    if (!ownPlanes && frame.height() < 2)
        return refused(problem, "one row: Qt cannot map it");
    return convertMapped(frame, "its planes do not fit its buffer", problem,
                         [ownPlanes](const QVideoFrame& mapped) -> std::optional<QImage> {
                             YuvPlanes planes;
                             const bool fits = ownPlanes ? ownPlanesLayout(mapped, planes)
                                                         : onePlaneLayout(mapped.bits(), mapped.bytesPerLine(),
                                                                          mapped.mappedBytes(), mapped.size(), planes);
                             if (!fits)
                                 return std::nullopt;
                             return fromPlanes(planes, mapped.size());
                         });
}

QImage fromPacked(const QVideoFrame& frame, std::string* problem)
{
    const QImage::Format format = QVideoFrame::imageFormatFromPixelFormat(frame.pixelFormat());
    if (format == QImage::Format_Invalid)
        return refused(problem, "no image format");
    return convertMapped(frame, "its rows do not fit its buffer", problem,
                         [format](const QVideoFrame& mapped) -> std::optional<QImage> {
                             if (!packedRowsFit(mapped.bytesPerLine(), mapped.mappedBytes(), mapped.size(), format))
                                 return std::nullopt;
                             // The wrapped pixels belong to the player and go away with unmap: the
                             // result owns its own.
                             return fromImage(QImage(mapped.bits(), mapped.width(), mapped.height(),
                                                     mapped.bytesPerLine(), format));
                         });
}

} // namespace PushPixels
