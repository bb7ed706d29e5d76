#pragma once
// The one way pictures reach FFmpeg's scaler (libswscale). Its SIMD code
// reads and writes whole blocks past the end of a row, so it never sees a
// buffer it did not get from here: the source is copied band by band into
// planes with 64-byte aligned rows and slack after the last row, the result
// is written into such planes and copied out afterwards, unless the caller's
// output is laid out that way itself. Caller's buffers are otherwise only
// read and written up to their rows' real width. A reduction of more than
// 8 times in either direction runs as several passes, each at most that
// (the scaler takes larger ones only as one whole picture), over a reduced
// copy no larger than an eighth of the source.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <QSize>
#include <QtGlobal>

#include <cstdint>

namespace sd::imaging {

// A picture as FFmpeg lays it out: up to four planes, each row `linesize`
// bytes after the one before it.
struct PlanarPicture {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    const std::uint8_t* data[4] = {};
    int linesize[4] = {};
};

// Scales `source` to an RGB32 picture of size `target` with the scaler's
// `swsFlags` and writes it into `out`, rows `outStride` bytes apart (each
// at least target.width() * 4 bytes long). False, with `out` unspecified,
// when the scaler has no conversion for these formats or sizes, when the
// source is a palette or hardware format, or when memory runs out.
// `outPadded` tells that one further row and 64 bytes follow `out`'s last
// row (a PooledImage's do). Where its rows are also 64-byte aligned and a
// whole number of 64 bytes long, the scaler then writes into it directly,
// blocks past the last row included.
bool ScaleToRgb32(const PlanarPicture& source, QSize target, int swsFlags, uchar* out,
    qsizetype outStride, bool outPadded = false);

} // namespace sd::imaging
