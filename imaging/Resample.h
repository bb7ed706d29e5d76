#pragma once
// Stretch-drawing part of a bitmap into a new bitmap with one of the frame's
// rescale filters: the fast one (the default) by a scaler of our own that
// reads only the rows it samples, the others through libswscale.

#include <QImage>
#include <QRectF>
#include <QSize>

namespace sd::imaging {

enum class ScaleFilter {
    Point, // nearest pixel, fastest
    FastBilinear, // bilinear between the two nearest pixels, whatever the scale
    Bilinear,
    Spline, // smooth spline family: best for enlarging, slowest
};

// The part `source` of `image` (bitmap pixels, clipped to the image) drawn
// stretched over the whole of a new opaque RGB32 bitmap of size `target`.
// Null when the image, the source part or the target is empty.
QImage ResampleRect(const QImage& image, const QRectF& source, QSize target, ScaleFilter filter);

// The whole image stretched to `target`.
inline QImage Resample(const QImage& image, QSize target, ScaleFilter filter)
{
    return ResampleRect(image, QRectF(image.rect()), target, filter);
}

} // namespace sd::imaging
