#pragma once
// JPEG 2000 pictures through OpenJPEG, from bytes in memory: a JP2 file or a
// bare codestream, told apart by their signatures.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>

namespace sd::imaging {

// True when the bytes begin with the JP2 signature box or a J2K codestream
// (SOC followed by SIZ).
bool IsJpeg2000(const QByteArray& bytes);

// The full size from the codestream's size marker, read by our own code;
// false when it cannot be read or exceeds the limits (see DecodeJpeg2000).
bool ReadJpeg2000Size(const QByteArray& bytes, QSize& size, std::int64_t maxPixels);

// Decodes the picture, dropping whole resolution levels as long as the
// result stays at least `atLeast` in both directions (an invalid atLeast
// keeps the full size). Grey, grey + alpha, RGB, sYCC and RGBA pictures of
// any bit depth become an 8-bit RGB32/ARGB32 bitmap. Null when the bytes
// are not a readable picture, or when the header claims more than maxPixels
// pixels, more than four components or more than 16384 tiles: all checked
// before OpenJPEG reads the header. OpenJPEG runs in the calling thread's
// decoding helper (see RunInHelper; a job ended after 60 seconds at most),
// so a decoder crash or hang on a damaged file is a failed decode, never
// the caller's end. The bitmap comes from the picture buffer pool. Any
// thread; blocks the calling thread while decoding.
QImage DecodeJpeg2000(const QByteArray& bytes, QSize atLeast, std::int64_t maxPixels);

} // namespace sd::imaging
