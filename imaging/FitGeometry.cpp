/*
 * Computes, from whole-picture sizes, the zoom that fits a bitmap to its view, where the zoomed
 * bitmap sits (a random scroll window or centring margins), the source and target of a resampled
 * copy, and the decode size and frame range to draw from. Conversions to int go through
 * TruncToInt, so huge or non-finite values saturate or become 0 instead of overflowing. Random
 * choices go through the caller's RandomDraw.
 */
#include "imaging/FitGeometry.h"

#include "common/core/MediaFileTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sd::imaging {

namespace {

bool IsEmpty(QSizeF s)
{
    // A side below one pixel counts as empty, so 0.5 x 100 is empty.
    return s.width() < 1 || s.height() < 1;
}

// trunc() into an int, saturating: a zoom of a huge bitmap must not overflow.
int TruncToInt(double v)
{
    // NaN, which alone fails v == v, becomes 0.
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(v));
}

// Offset along one axis for an excess of d zoomed pixels.
int Offset(int d, const RandomDraw& random)
{
    // An excess of 10 draws an offset from 0 to 9; an excess of 0 or 1 shows the top-left corner;
    // a shortfall of -7 gives -3, which PlaceZoomed turns into margins of 3.
    if (d > 1)
        return random(0, d - 1);
    if (d < 0)
        return d / 2; // C++ division truncates toward zero
    return 0;
}

} // namespace

double FitZoomForGoal(QSizeF view, QSize bitmap, int goal)
{
    if (IsEmpty(view) || IsEmpty(bitmap))
        return 100;
    // For a 800 x 600 view and a 1600 x 900 bitmap, rx is 0.5 and ry 0.667: the entire image gives
    // 50, the small dimension 66.7, and kSmallImagesFit, with neither ratio above 1, also 66.7.
    const double rx = view.width() / bitmap.width();
    const double ry = view.height() / bitmap.height();
    switch (goal) {
    case kFitEntireImage:
        return 100 * std::min(rx, ry);
    case kSmallImagesFit:
        return 100 * (rx > 1 || ry > 1 ? std::min(rx, ry) : std::max(rx, ry));
    default:
        return 100 * std::max(rx, ry);
    }
}

double ChooseZoom(double fitZoom, int cropPercent, const RandomDraw& random)
{
    double z = fitZoom;
    // For example, a fitted zoom of 30 and a percent of 50 give 50; a percent of 1 never raises
    // the zoom.
    int p = cropPercent == -1 ? random(5, 100) : cropPercent;
    p = std::clamp(p, 1, 99);
    if (z < 100 && p > z && p > 1)
        z = p;
    return z;
}

bool PlaceZoomed(
    QSize view, QSize bitmap, double zoom, const RandomDraw& random, ZoomPlacement& placement)
{
    if (IsEmpty(view) || IsEmpty(bitmap))
        return false;
    const double s = zoom * 0.01;
    // A 1000-pixel-wide bitmap at zoom 50 in an 800-pixel view gives dx = -300, hence margins of
    // 150 on each side.
    const int dx = TruncToInt(bitmap.width() * s - view.width());
    const int dy = TruncToInt(bitmap.height() * s - view.height());
    const int ox = Offset(dx, random);
    const int oy = Offset(dy, random);
    placement = {};
    placement.scrollX = ox > 0 ? ox : 0;
    placement.scrollY = oy > 0 ? oy : 0;
    placement.left = placement.right = ox < 0 ? -ox : 0;
    placement.top = placement.bottom = oy < 0 ? -oy : 0;
    return true;
}

QSize ResampleTargetSize(QSize view, const ZoomPlacement& placement)
{
    // A zoomed bitmap narrower than one pixel still gets one: an empty
    // target has nothing to draw into.
    return QSize(std::max(1, view.width() - (placement.left + placement.right)),
        std::max(1, view.height() - (placement.top + placement.bottom)));
}

QRect ResampleSourceRect(QSize view, QSize bitmap, double zoom, const ZoomPlacement& placement)
{
    const double s = zoom * 0.01;
    if (!(s > 0))
        return QRect(QPoint(0, 0), bitmap);
    // Scroll offsets are zoomed pixels, so dividing by the scale gives bitmap pixels: scrollX 100
    // at zoom 200 starts at x 50, and an 800-pixel view takes 400 pixels, cut to what remains of
    // the bitmap.
    const int x = std::clamp(TruncToInt(placement.scrollX / s), 0, bitmap.width());
    const int y = std::clamp(TruncToInt(placement.scrollY / s), 0, bitmap.height());
    int w = TruncToInt(view.width() / s);
    int h = TruncToInt(view.height() / s);
    w = std::clamp(w, 0, bitmap.width() - x);
    h = std::clamp(h, 0, bitmap.height() - y);
    return QRect(x, y, w, h);
}

ZoomPlacement PlaceResampled(QSize view, QSize resampled)
{
    // Only a resampled bitmap smaller than the view gets margins: 700 wide in an 800 view gives 50
    // on each side.
    const int ex = std::min(0, resampled.width() - view.width());
    const int ey = std::min(0, resampled.height() - view.height());
    ZoomPlacement p;
    p.left = p.right = TruncToInt(ex * -0.5);
    p.top = p.bottom = TruncToInt(ey * -0.5);
    return p;
}

QRectF MapToBitmap(const QRect& full, QSize fullSize, QSize bitmapSize)
{
    if (IsEmpty(fullSize) || IsEmpty(bitmapSize))
        return {};
    // A 4000 x 3000 picture decoded at 1000 x 750 scales by 0.25, so x 400 maps to 100.
    const double fx = double(bitmapSize.width()) / fullSize.width();
    const double fy = double(bitmapSize.height()) / fullSize.height();
    const QRectF mapped(full.x() * fx, full.y() * fy, full.width() * fx, full.height() * fy);
    return mapped.intersected(QRectF(QPointF(0, 0), QSizeF(bitmapSize)));
}

QSize NeededDecodeSize(QSize fullSize, double scaleX, double scaleY)
{
    double s = std::max(scaleX, scaleY);
    // A scale that is not positive (or NaN) or above 1 becomes 1, so the decode size never exceeds
    // the full size.
    if (!(s > 0) || s > 1)
        s = 1;
    // The 1e-9 keeps a product that floating point leaves a hair above a whole number from
    // rounding up to one more pixel.
    const auto up = [s](int v) { return std::max(1, static_cast<int>(std::ceil(v * s - 1e-9))); };
    return QSize(up(fullSize.width()), up(fullSize.height()));
}

FrameRange VideoFrameRange(std::int64_t frameCount)
{
    // 5000 frames give 100..4900, 1000 give 0..999, and 0 give hi -1, which is raised to 0.
    const std::int64_t n = std::clamp<std::int64_t>(frameCount, 0, std::numeric_limits<int>::max());
    FrameRange r;
    r.lo = 0;
    r.hi = static_cast<int>(n - 1);
    if (n > 1000) {
        r.lo = 100;
        r.hi = static_cast<int>(n - 100);
    }
    if (r.hi < r.lo)
        r.hi = r.lo;
    return r;
}

bool IsVideoFile(std::string_view fileName)
{
    // A name of no known media type is not a video.
    const MediaFileType* type = FindMediaFileType(fileName);
    return type && type->video;
}

} // namespace sd::imaging
