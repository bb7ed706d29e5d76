#include "imaging/Scaler.h"

#include "imaging/BufferPool.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace sd::imaging {

namespace {

// Rows start on this boundary and are a whole number of it long: the
// scaler's widest blocks (16 RGB32 pixels) then end inside the row.
constexpr int kAlign = 64;
static_assert(kAlign == BufferPool::kAlign, "pooled images are laid out for the scaler");
// The source is handed over in bands of about this many bytes, so a large
// picture is never copied whole.
constexpr int kBandBytes = 1 << 20;
// The scaler splits a reduction wider than its filters may span (from about
// 20 times with the spline filter, 130 times bilinear) into passes of its
// own, which take only a whole picture: fed in bands, it crashes. No pass
// here reduces more than this in either direction, so bands are always safe;
// a larger reduction runs as several passes, each over a smaller picture.
constexpr int kMaxPassReduction = 8;

int PlaneShift(const AVPixFmtDescriptor* desc, int plane)
{
    return plane == 1 || plane == 2 ? desc->log2_chroma_h : 0;
}

// The planes of one picture (or one band of it) in a pooled buffer: rows
// 64-byte aligned, and one further row and a block of slack after each
// plane's last row. The slack is zeroed, and with `zero` everything.
class PaddedPlanes {
public:
    bool Allocate(AVPixelFormat format, int width, int height, bool zero)
    {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
            return false;
        const int planes = av_pix_fmt_count_planes(format);
        if (planes < 1 || planes > 4 || width < 1 || height < 1)
            return false;
        std::size_t offsets[4] = {};
        std::size_t ends[4] = {};
        std::size_t total = 0;
        for (int p = 0; p < planes; ++p) {
            const int bytes = av_image_get_linesize(format, width, p);
            if (bytes <= 0 || bytes > INT_MAX - kAlign)
                return false;
            linesize[p] = FFALIGN(bytes, kAlign);
            const int rows = AV_CEIL_RSHIFT(height, PlaneShift(desc, p));
            offsets[p] = total;
            ends[p]
                = total + static_cast<std::size_t>(linesize[p]) * static_cast<std::size_t>(rows);
            total = ends[p] + static_cast<std::size_t>(linesize[p]) + kAlign;
        }
        buffer_ = PooledBuffer(total);
        if (buffer_.IsNull())
            return false;
        if (zero)
            std::memset(buffer_.Data(), 0, total);
        for (int p = 0; p < planes; ++p) {
            data[p] = buffer_.Data() + offsets[p];
            if (!zero)
                std::memset(
                    buffer_.Data() + ends[p], 0, static_cast<std::size_t>(linesize[p]) + kAlign);
        }
        return true;
    }

    std::uint8_t* data[4] = {};
    int linesize[4] = {};

private:
    PooledBuffer buffer_;
};

// Copies `rows` rows of `bytes` bytes each, and repeats each row's last
// pixel (`pixel` bytes) over the rest of its destination row: the fast
// bilinear filter reads one pixel beyond the last and blends it in.
void CopyRows(std::uint8_t* dst, int dstLinesize, const std::uint8_t* src, int srcLinesize,
    int bytes, int pixel, int rows)
{
    pixel = std::clamp(pixel, 1, bytes);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* to = dst + static_cast<std::ptrdiff_t>(y) * dstLinesize;
        std::memcpy(
            to, src + static_cast<std::ptrdiff_t>(y) * srcLinesize, static_cast<size_t>(bytes));
        for (int x = bytes; x + pixel <= dstLinesize; x += pixel)
            std::memcpy(to + x, to + bytes - pixel, static_cast<size_t>(pixel));
    }
}

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// The size the first pass scales `from` to on the way to `to`: `to` when
// one pass may take it there. Otherwise a reduction beyond the bound goes as
// far as the bound allows, a smaller one all the way, and an enlargement
// waits for the last pass, where it costs least.
QSize PassSize(QSize from, QSize to)
{
    const auto beyond = [](int from, int to) {
        return std::int64_t(from) > std::int64_t(to) * kMaxPassReduction;
    };
    if (!beyond(from.width(), to.width()) && !beyond(from.height(), to.height()))
        return to;
    const auto step = [&](int from, int to) {
        return beyond(from, to) ? (from + kMaxPassReduction - 1) / kMaxPassReduction
                                : std::min(from, to);
    };
    return QSize(step(from.width(), to.width()), step(from.height(), to.height()));
}

// One pass of the scaler over the whole source, handed over in bands from
// the top; `dst` is laid out as the scaler needs (see PaddedPlanes).
bool ScaleInBands(const PlanarPicture& source, const AVPixFmtDescriptor* desc, QSize target,
    int swsFlags, std::uint8_t* const dst[4], const int dstLinesize[4])
{
    const int w = source.width, h = source.height;
    const std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(w, h, source.format,
        target.width(), target.height(), AV_PIX_FMT_RGB32, swsFlags, nullptr, nullptr, nullptr));
    if (!sws)
        return false;
    // Bands are a whole number of chroma rows high, but for the last.
    const int step = 1 << desc->log2_chroma_h;
    const int rowBytes = std::max(1, av_image_get_linesize(source.format, w, 0));
    int bandRows = std::max(step, kBandBytes / rowBytes / step * step);
    if (bandRows >= h)
        bandRows = h;
    // Zeroed: the ends of its rows are read, not shown.
    PaddedPlanes band;
    if (!band.Allocate(source.format, w, bandRows, true))
        return false;
    const int planes = av_pix_fmt_count_planes(source.format);
    // Each band a slice of the one picture: the scaler keeps what it needs
    // of earlier rows itself.
    int rows = 0;
    for (int y = 0; y < h; y += bandRows) {
        const int n = std::min(bandRows, h - y);
        for (int p = 0; p < planes; ++p) {
            const int shift = PlaneShift(desc, p);
            const int from = y >> shift;
            CopyRows(band.data[p], band.linesize[p],
                source.data[p] + static_cast<std::ptrdiff_t>(from) * source.linesize[p],
                source.linesize[p], av_image_get_linesize(source.format, w, p),
                av_image_get_linesize(source.format, 1, p), AV_CEIL_RSHIFT(y + n, shift) - from);
        }
        const int done = sws_scale(sws.get(), band.data, band.linesize, y, n, dst, dstLinesize);
        if (done < 0)
            return false;
        rows += done;
    }
    return rows == target.height();
}

} // namespace

bool ScaleToRgb32(const PlanarPicture& source, QSize target, int swsFlags, uchar* out,
    qsizetype outStride, bool outPadded)
{
    const int w = source.width, h = source.height;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source.format);
    if (!desc || w < 1 || h < 1 || target.width() < 1 || target.height() < 1 || !out
        || outStride < static_cast<qsizetype>(target.width()) * 4)
        return false;
    const int planes = av_pix_fmt_count_planes(source.format);
    for (int p = 0; p < planes; ++p)
        if (!source.data[p])
            return false;

    const QSize pass = PassSize(QSize(w, h), target);
    if (pass != target) {
        PaddedPlanes reduced;
        if (!reduced.Allocate(AV_PIX_FMT_RGB32, pass.width(), pass.height(), false)
            || !ScaleInBands(source, desc, pass, swsFlags, reduced.data, reduced.linesize))
            return false;
        PlanarPicture next;
        next.format = AV_PIX_FMT_RGB32;
        next.width = pass.width();
        next.height = pass.height();
        next.data[0] = reduced.data[0];
        next.linesize[0] = reduced.linesize[0];
        return ScaleToRgb32(next, target, swsFlags, out, outStride, outPadded);
    }

    const bool direct = outPadded && reinterpret_cast<std::uintptr_t>(out) % kAlign == 0
        && outStride % kAlign == 0 && outStride <= INT_MAX;
    PaddedPlanes dst;
    if (direct) {
        dst.data[0] = out;
        dst.linesize[0] = static_cast<int>(outStride);
    } else if (!dst.Allocate(AV_PIX_FMT_RGB32, target.width(), target.height(), false)) {
        return false;
    }
    if (!ScaleInBands(source, desc, target, swsFlags, dst.data, dst.linesize))
        return false;
    if (direct)
        return true;
    const std::size_t outBytes = static_cast<std::size_t>(target.width()) * 4;
    for (int y = 0; y < target.height(); ++y)
        std::memcpy(out + y * outStride,
            dst.data[0] + static_cast<std::ptrdiff_t>(y) * dst.linesize[0], outBytes);
    return true;
}

} // namespace sd::imaging
