#include "imaging/Resample.h"

#include "imaging/BufferPool.h"
#include "imaging/Scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace sd::imaging {

namespace {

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
