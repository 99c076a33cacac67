#pragma once

#include <QImage>
#include <QVideoFrame>

// A player's picture in the layout the classroom push hands to the SDK, made in one pass over the
// source pixels: 32 bits per pixel, bytes R, G, B, A in memory (QImage::Format_RGBA8888), rows
// packed. The video area paints that same image, so no frame is converted twice.
//
// Colours: RGB32 pixels become opaque (their fourth byte is no alpha), ARGB32 pixels keep their
// alpha, other image formats go through Qt's conversion; YUV420P frames are BT.601 limited range.
// The result always owns its pixels. Any thread; nothing is shared.
namespace PushPixels {

constexpr QImage::Format Format = QImage::Format_RGBA8888;

// Null for a null image.
QImage fromImage(const QImage& image);

// A YUV420P frame; null for a frame that cannot be mapped or is not YUV420P.
QImage fromYuv420p(const QVideoFrame& frame);

} // namespace PushPixels
