#pragma once
// TGA pictures: colour-mapped, true-colour and grey, uncompressed or
// run-length encoded, in any of the four corner orders, with or without the
// version 2 footer. Qt's own reader takes only uncompressed true-colour files
// that carry the footer, and Qt's guess by content takes most TGA files for
// cursors; so TGA is ours.
//
// A TGA has no signature: bytes count as one only when every header field
// holds a value the format allows and the file is long enough for what the
// header promises. Nothing throws; failure is false or a null image. Any
// thread.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>

namespace sd::imaging {

// True when the bytes start with a TGA header this decoder reads; size is
// its pixel size then.
bool ReadTgaHeader(const QByteArray& bytes, QSize& size);

// The picture upright, RGB32 or (with alpha bits) ARGB32; null when the
// header is refused, promises more than maxPixels pixels, or the pixel data
// is cut off or damaged.
QImage DecodeTga(const QByteArray& bytes, std::int64_t maxPixels);

} // namespace sd::imaging
