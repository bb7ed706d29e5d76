#pragma once
// Geometry of an image frame: how a bitmap is zoomed, cropped, stretched and
// centred in its view. Pure functions on sizes, no widgets; the random draws
// come from the caller (RandomInt in the program, a script in tests).
//
// All sizes here are the picture's full size as its header gives it, even
// when the decoder produced a reduced bitmap: the reduced bitmap is mapped
// onto these rectangles afterwards (MapToBitmap).

#include <QRect>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <string_view>

namespace sd::imaging {

// A random whole number from lo to hi, both included.
using RandomDraw = std::function<int(int lo, int hi)>;

// What a crop zoom fits. Any other value counts as kFitSmallDimension.
enum CropGoal : int {
    kFitSmallDimension = 0, // the bitmap covers the view, the excess is cut off
    kFitEntireImage = 1, // the whole bitmap is visible
    kSmallImagesFit = 2, // smaller than the view in some direction: entire, else small dimension
};

// Zoom in percent that fits the bitmap to the view for the goal; 100 when
// either size is empty (below 1 in either direction).
double FitZoomForGoal(QSizeF view, QSize bitmap, int goal);

// The crop zoom: the fitted zoom raised to the crop percent when it would
// shrink the bitmap below it. cropPercent -1 draws 5..100; the percent is
// then limited to 1..99. Zooms of 100 and more are returned unchanged.
double ChooseZoom(double fitZoom, int cropPercent, const RandomDraw& random);

// Where a zoomed bitmap sits in its view: the scroll offset (zoomed pixels of
// the bitmap at the view's top left) and the margins that shrink the view
// around a bitmap smaller than it.
struct ZoomPlacement {
    int scrollX = 0;
    int scrollY = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ZoomPlacement&) const = default;
};

// Places the bitmap zoomed by zoom percent: a larger one shows a random
// window of itself, a smaller one is centred by equal margins, one at most a
// pixel larger shows its top-left corner. False (placement untouched) when
// either size is empty.
bool PlaceZoomed(
    QSize view, QSize bitmap, double zoom, const RandomDraw& random, ZoomPlacement& placement);

// For the resampling (minimal-memory) mode: the size of the bitmap that
// replaces the zoomed one (the view less the margins, at least 1 x 1) ...
QSize ResampleTargetSize(QSize view, const ZoomPlacement& placement);
// ... and the part of the full-size bitmap drawn into it.
QRect ResampleSourceRect(QSize view, QSize bitmap, double zoom, const ZoomPlacement& placement);
// The placement of the resampled bitmap, shown one to one: centred by equal
// margins when smaller than the view, no scrolling.
ZoomPlacement PlaceResampled(QSize view, QSize resampled);

// A rectangle of the full-size picture mapped onto a bitmap decoded at a
// reduced size, clipped to the bitmap.
QRectF MapToBitmap(const QRect& full, QSize fullSize, QSize bitmapSize);

// The size to decode a picture of fullSize at so that showing it needs no
// enlargement: the full size times the largest scale the view applies
// (at most 1), rounded up, never below 1 x 1.
QSize NeededDecodeSize(QSize fullSize, double scaleX, double scaleY);

// The range a random video frame is drawn from: 0..n-1, or 100..n-100 for
// more than 1000 frames; hi never below lo (so 0 frames give 0..0).
struct FrameRange {
    int lo = 0;
    int hi = 0;
};
FrameRange VideoFrameRange(std::int64_t frameCount);

// True for the video types of the media table (".avi", ".mpg", ".mpeg",
// ".mp4", ".wmv"), in any case.
bool IsVideoFile(std::string_view fileName);

} // namespace sd::imaging
