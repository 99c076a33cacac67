#pragma once

#include <QImage>
#include <QVideoFrame>

#include <string>

// A player's picture in the layout the classroom push hands to the SDK, made in one pass over the
// source pixels: 32 bits per pixel, bytes R, G, B, A in memory (QImage::Format_RGBA8888), rows
// packed. The video area paints that same image, so no frame is converted twice.
//
// Colours: RGB32 pixels become opaque (their fourth byte is no alpha), ARGB32 pixels keep their
// alpha, other image formats go through Qt's conversion; YUV420P frames are BT.601 limited range.
// The result always owns its pixels and its rows are packed, also when the source's rows are padded.
//
// YUV420P: chroma planes are ceil(width / 2) x ceil(height / 2). A buffer that hands over one plane
// holds the luma rows, then U, then V, each chroma plane taking half of the bytes after the luma
// (so its stride is what they allow); a frame whose planes do not fit is refused, never read past.
// A buffer that hands over its own planes is trusted for their sizes. Qt's own conversion
// (QVideoFrame::image) is never used: it reads past such buffers.
//
// Packed frames (one plane of pixels with an image format: RGB32, ARGB32 ...) must hold
// height x bytes-per-line bytes, with bytes-per-line at least a row of pixels; any other is
// refused, never read past.
// Any thread; nothing is shared.
namespace PushPixels {

constexpr QImage::Format Format = QImage::Format_RGBA8888;

// Null for a null image.
QImage fromImage(const QImage& image);

// True when the image is already what fromImage makes: Format with packed rows.
bool isPushLayout(const QImage& image);

// A YUV420P frame; null for a frame that is not YUV420P, cannot be mapped or whose planes do not
// fit its buffer, and then `problem` (when given) says which, for a log line.
QImage fromYuv420p(const QVideoFrame& frame, std::string* problem = nullptr);

// A frame of a pixel format with an image format; null for another format, one that cannot be
// mapped or whose rows do not fit its buffer, and then `problem` (when given) says which.
QImage fromPacked(const QVideoFrame& frame, std::string* problem = nullptr);

} // namespace PushPixels
