#include "imaging/Resample.h"

#include "imaging/BufferPool.h"
#include "imaging/Scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sd::imaging {

namespace {

#if defined(__SSE2__)

// The fast filter's own scaler. Each output pixel interpolates linearly
// between the two source pixels nearest its centre, in each direction (a
// reduction by more than 2 passes source pixels over, as the fast filter
// always has). Only the source rows that output rows use are read, and the
// pixels stay RGB throughout: a fraction of the general scaler's work, which
// converts every pixel of every row to YUV and back.

// Weights are in 128ths: a channel interpolated across fits 15 bits, and
// again down, before the scale is taken off, 22.
constexpr int kWeightOne = 128;

// Where the output pixels of one axis sample: between source pixels
// index[i] and index[i] + 1, weight[i] of the way to the second. Centres
// line up (output i samples the source at (i + 0.5) * from / to - 0.5,
// within the picture), and index[i] + 1 is always inside it but for a
// picture one pixel long, which uses index 0 only.
struct LinearTaps {
    std::vector<int> index;
    std::vector<int> weight;
};

LinearTaps Taps(int from, int to)
{
    LinearTaps taps;
    taps.index.resize(static_cast<size_t>(to));
    taps.weight.resize(static_cast<size_t>(to));
    const std::int64_t last = std::int64_t(from - 1) << 16;
    for (size_t i = 0; i < size_t(to); ++i) {
        // In 16.16 fixed point, from each pixel's own centre: steps added
        // up would drift by up to a pixel over a long row.
        const std::int64_t at
            = (std::int64_t(2 * i + 1) * from << 16) / (2 * std::int64_t(to)) - 0x8000;
        const std::int64_t p = std::clamp<std::int64_t>(at, 0, last);
        int index = static_cast<int>(p >> 16);
        int weight = static_cast<int>(((p & 0xFFFF) * kWeightOne + 0x8000) >> 16);
        if (from == 1) {
            weight = 0;
        } else if (index == from - 1) {
            // The last pixel, as the far end of the pair before it.
            index = from - 2;
            weight = kWeightOne;
        }
        taps.index[i] = index;
        taps.weight[i] = weight;
    }
    return taps;
}

// The weights of a pixel pair, one per channel: the first pixel's four, then
// the second's.
struct PairWeights {
    std::int16_t channel[8];
};

// One source row interpolated across to the output width: four 16-bit
// channels per pixel, in 128ths.
void InterpolateRow(const uchar* row, int width, const LinearTaps& taps,
    const std::vector<PairWeights>& weights, std::uint16_t* out)
{
    const size_t count = taps.index.size();
    if (width == 1) {
        int pixel = 0;
        std::memcpy(&pixel, row, 4);
        const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pixel), _mm_setzero_si128());
        const __m128i whole = _mm_slli_epi16(p, 7);
        for (size_t x = 0; x < count; ++x)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), whole);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    for (size_t x = 0; x < count; ++x) {
        // The pixel pair as eight 16-bit channels, each times its weight,
        // the second pixel's then added to the first's.
        __m128i pair = _mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(taps.index[x])));
        pair = _mm_mullo_epi16(_mm_unpacklo_epi8(pair, zero),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[x].channel)));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(out + 4 * x), _mm_add_epi16(pair, _mm_srli_si128(pair, 8)));
    }
}

// Two interpolated rows blended into one opaque output row of `count` pixels.
void BlendRows(const std::uint16_t* a, const std::uint16_t* b, int weight, size_t count, uchar* out)
{
    const __m128i w = _mm_set1_epi32((weight << 16) | (kWeightOne - weight));
    const __m128i round = _mm_set1_epi32(1 << 13);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const auto eight = [&](size_t k) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w);
        return _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(lo, round), 14),
            _mm_srli_epi32(_mm_add_epi32(hi, round), 14));
    };
    const size_t channels = 4 * count;
    size_t k = 0;
    for (; k + 16 <= channels; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
            _mm_or_si128(_mm_packus_epi16(eight(k), eight(k + 8)), opaque));
    for (; k < channels; k += 4) {
        std::uint32_t pixel = 0xFF000000u;
        for (int c = 0; c < 3; ++c)
            pixel |= static_cast<std::uint32_t>(
                         (a[k + c] * (kWeightOne - weight) + b[k + c] * weight + (1 << 13)) >> 14)
                << (8 * c);
        std::memcpy(out + k, &pixel, 4);
    }
}

// Scales an RGB32 picture (rows `stride` bytes apart) into `out`. False when
// memory runs out.
bool ScaleLinear(const uchar* source, qsizetype stride, QSize size, uchar* out, qsizetype outStride,
    QSize target)
{
    try {
        const LinearTaps across = Taps(size.width(), target.width());
        const LinearTaps down = Taps(size.height(), target.height());
        std::vector<PairWeights> weights(across.index.size());
        for (size_t x = 0; x < weights.size(); ++x) {
            const auto second = static_cast<std::int16_t>(across.weight[x]);
            const auto first = static_cast<std::int16_t>(kWeightOne - second);
            weights[x] = { { first, first, first, first, second, second, second, second } };
        }
        // The two interpolated rows last made, by source row.
        const size_t rowLength = 4 * static_cast<size_t>(target.width());
        std::vector<std::uint16_t> rows(2 * rowLength);
        int rowOf[2] = { -1, -1 };
        const auto interpolated = [&](int y, int keep) -> const std::uint16_t* {
            for (int slot = 0; slot < 2; ++slot)
                if (rowOf[slot] == y)
                    return rows.data() + slot * rowLength;
            const int slot = rowOf[0] == keep ? 1 : 0;
            rowOf[slot] = y;
            std::uint16_t* row = rows.data() + slot * rowLength;
            InterpolateRow(source + y * stride, size.width(), across, weights, row);
            return row;
        };
        for (int y = 0; y < target.height(); ++y) {
            const int top = down.index[size_t(y)];
            const int bottom = size.height() > 1 ? top + 1 : top;
            const std::uint16_t* a = interpolated(top, bottom);
            const std::uint16_t* b = interpolated(bottom, top);
            BlendRows(a, b, down.weight[size_t(y)], size_t(target.width()), out + y * outStride);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

#endif

int SwsFlags(ScaleFilter filter)
{
    switch (filter) {
    case ScaleFilter::Point:
        return SWS_POINT;
    case ScaleFilter::FastBilinear:
        return SWS_FAST_BILINEAR;
    case ScaleFilter::Bilinear:
        return SWS_BILINEAR;
    case ScaleFilter::Spline:
        return SWS_SPLINE;
    }
    return SWS_BILINEAR;
}

} // namespace

QImage ResampleRect(const QImage& image, const QRectF& source, QSize target, ScaleFilter filter)
{
    if (image.isNull() || target.width() < 1 || target.height() < 1)
        return {};
    // Whole source pixels: the part a fractional rectangle touches.
    QRect src(QPoint(static_cast<int>(std::floor(source.left())),
                  static_cast<int>(std::floor(source.top()))),
        QPoint(static_cast<int>(std::ceil(source.right())) - 1,
            static_cast<int>(std::ceil(source.bottom())) - 1));
    src = src.intersected(image.rect());
    if (src.isEmpty())
        return {};

    // Alpha is never shown: the frame draws opaque pixels.
    const QImage rgb = image.format() == QImage::Format_RGB32
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
    // With slack after the last row: the scaler may draw straight into it.
    QImage out = PooledImage(target, QImage::Format_RGB32);
    if (out.isNull())
        return {};

#if defined(__SSE2__)
    if (filter == ScaleFilter::FastBilinear
        && ScaleLinear(rgb.constScanLine(src.y()) + src.x() * 4, rgb.bytesPerLine(), src.size(),
            out.bits(), out.bytesPerLine(), target))
        return out;
#endif
    PlanarPicture part;
    part.format = AV_PIX_FMT_RGB32;
    part.width = src.width();
    part.height = src.height();
    part.data[0] = rgb.constScanLine(src.y()) + src.x() * 4;
    part.linesize[0] = static_cast<int>(rgb.bytesPerLine());
    if (!ScaleToRgb32(part, target, SwsFlags(filter), out.bits(), out.bytesPerLine(), true)) {
        // No scaler for these sizes: Qt's own smooth scaling still gives a picture.
        return rgb.copy(src)
            .scaled(target, Qt::IgnoreAspectRatio,
                filter == ScaleFilter::Point ? Qt::FastTransformation : Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    }
    return out;
}

} // namespace sd::imaging
