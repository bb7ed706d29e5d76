// The frame's fit arithmetic as tables: zoom for each crop goal, the crop
// percent rule, placement of a zoomed bitmap, the resampling rectangles, the
// random video frame range and the video file test.
#include "imaging/FitGeometry.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

using namespace sd::imaging;

namespace {

// Hands out scripted draws and records the ranges asked for.
struct ScriptedRandom {
    std::deque<int> values;
    std::vector<std::pair<int, int>> asked;
    RandomDraw Draw()
    {
        return [this](int lo, int hi) {
            asked.emplace_back(lo, hi);
            if (values.empty())
                return lo;
            const int v = values.front();
            values.pop_front();
            return v;
        };
    }
};

TEST(FitGeometry, FitZoomForGoal)
{
    struct Case {
        QSize view, bitmap;
        int goal;
        double zoom;
    };
    const Case cases[] = {
        // larger than the view both ways: rx 0.5, ry 0.25
        { { 200, 100 }, { 400, 400 }, kFitSmallDimension, 50 },
        { { 200, 100 }, { 400, 400 }, kFitEntireImage, 25 },
        { { 200, 100 }, { 400, 400 }, kSmallImagesFit, 50 },
        // narrower than the view: rx 2, ry 0.25
        { { 200, 100 }, { 100, 400 }, kFitSmallDimension, 200 },
        { { 200, 100 }, { 100, 400 }, kFitEntireImage, 25 },
        { { 200, 100 }, { 100, 400 }, kSmallImagesFit, 25 },
        // a goal outside 0..2 counts as the small dimension
        { { 200, 100 }, { 400, 400 }, 7, 50 },
        { { 200, 100 }, { 400, 400 }, -1, 50 },
        // empty sizes
        { { 200, 100 }, { 0, 400 }, kFitEntireImage, 100 },
        { { 0, 100 }, { 400, 400 }, kFitEntireImage, 100 },
        { { 200, 0 }, { 400, 400 }, kFitSmallDimension, 100 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FitZoomForGoal(c.view, c.bitmap, c.goal), c.zoom)
            << c.view.width() << "x" << c.view.height() << " " << c.bitmap.width() << "x"
            << c.bitmap.height() << " goal " << c.goal;
}

TEST(FitGeometry, ChooseZoomRaisesShrinkingZoomsToThePercent)
{
    struct Case {
        double fit;
        int percent;
        double zoom;
    };
    const Case cases[] = {
        { 50, 75, 75 }, // raised to the percent
        { 50, 25, 50 }, // already above it
        { 50, 100, 99 }, // "No shrinking" acts as 99
        { 50, 0, 50 }, // "Shrink maximally": 1, never raises
        { 0.5, 1, 0.5 },
        { 150, 75, 150 }, // enlargements untouched
        { 100, 50, 100 },
        { 99.5, 99, 99.5 },
    };
    for (const Case& c : cases) {
        ScriptedRandom r;
        EXPECT_DOUBLE_EQ(ChooseZoom(c.fit, c.percent, r.Draw()), c.zoom)
            << c.fit << " " << c.percent;
        EXPECT_TRUE(r.asked.empty());
    }
}

TEST(FitGeometry, ChooseZoomDrawsARandomPercentForMinusOne)
{
    ScriptedRandom r;
    r.values = { 80, 100 };
    EXPECT_DOUBLE_EQ(ChooseZoom(50, -1, r.Draw()), 80);
    EXPECT_DOUBLE_EQ(ChooseZoom(50, -1, r.Draw()), 99); // a draw of 100 is limited too
    ASSERT_EQ(r.asked.size(), 2u);
    EXPECT_EQ(r.asked[0], std::make_pair(5, 100));
}

TEST(FitGeometry, PlaceZoomed)
{
    struct Case {
        QSize view, bitmap;
        double zoom;
        int draw;
        ZoomPlacement expected;
        std::vector<std::pair<int, int>> asked;
    };
    const Case cases[] = {
        // exactly as large (dx 0) and one pixel larger (dx 1): top left, no draw
        { { 100, 100 }, { 100, 100 }, 100, 0, {}, {} },
        { { 100, 100 }, { 101, 101 }, 100, 0, {}, {} },
        // larger: a random window, 0..dx-1
        { { 100, 100 }, { 150, 100 }, 100, 17, { 17, 0, 0, 0, 0, 0 }, { { 0, 49 } } },
        // smaller: equal margins, half the shortfall truncated toward zero
        { { 100, 100 }, { 50, 100 }, 100, 0, { 0, 0, 25, 0, 25, 0 }, {} },
        { { 100, 100 }, { 51, 100 }, 100, 0, { 0, 0, 24, 0, 24, 0 }, {} },
        // zoomed: 400x100 at 50 % is 200x50 in a 100x100 view
        { { 100, 100 }, { 400, 100 }, 50, 99, { 99, 0, 0, 25, 0, 25 }, { { 0, 99 } } },
        // a portrait picture fitted entirely into a wide cell
        { { 300, 100 }, { 1000, 2000 }, 5, 0, { 0, 0, 125, 0, 125, 0 }, {} },
    };
    for (const Case& c : cases) {
        ScriptedRandom r;
        r.values = { c.draw };
        ZoomPlacement p;
        ASSERT_TRUE(PlaceZoomed(c.view, c.bitmap, c.zoom, r.Draw(), p));
        EXPECT_EQ(p, c.expected) << c.bitmap.width() << "x" << c.bitmap.height() << " @" << c.zoom;
        EXPECT_EQ(r.asked, c.asked);
    }
    ZoomPlacement untouched { 1, 2, 3, 4, 5, 6 };
    ScriptedRandom r;
    EXPECT_FALSE(PlaceZoomed({ 100, 100 }, { 0, 0 }, 100, r.Draw(), untouched));
    EXPECT_FALSE(PlaceZoomed({ 0, 100 }, { 10, 10 }, 100, r.Draw(), untouched));
    EXPECT_EQ(untouched, (ZoomPlacement { 1, 2, 3, 4, 5, 6 }));
}

TEST(FitGeometry, ResampleRectangles)
{
    struct Case {
        QSize view, bitmap;
        double zoom;
        ZoomPlacement placement;
        QSize target;
        QRect source;
        ZoomPlacement after;
    };
    const Case cases[] = {
        // a window of a larger bitmap: 400x200 at 50 %, scrolled 30
        { { 100, 100 }, { 400, 200 }, 50, { 30, 0, 0, 0, 0, 0 }, { 100, 100 }, { 60, 0, 200, 200 },
            {} },
        // a smaller bitmap between margins: the whole bitmap, cut to its width
        { { 100, 100 }, { 50, 100 }, 100, { 0, 0, 25, 0, 25, 0 }, { 50, 100 }, { 0, 0, 50, 100 },
            { 0, 0, 25, 0, 25, 0 } },
        // a window reaching past the bitmap's end is cut to it
        { { 100, 100 }, { 120, 100 }, 100, { 19, 0, 0, 0, 0, 0 }, { 100, 100 }, { 19, 0, 100, 100 },
            {} },
        // margins eating the whole view still leave a 1-pixel target
        { { 10, 10 }, { 1, 1 }, 100, { 0, 0, 5, 5, 5, 5 }, { 1, 1 }, { 0, 0, 1, 1 },
            { 0, 0, 4, 4, 4, 4 } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResampleTargetSize(c.view, c.placement), c.target);
        EXPECT_EQ(ResampleSourceRect(c.view, c.bitmap, c.zoom, c.placement), c.source);
        EXPECT_EQ(PlaceResampled(c.view, c.target), c.after);
    }
}

TEST(FitGeometry, ReducedBitmaps)
{
    EXPECT_EQ(NeededDecodeSize({ 6000, 4000 }, 0.16, 0.135), QSize(960, 640));
    EXPECT_EQ(NeededDecodeSize({ 6000, 4000 }, 0.1, 0.2), QSize(1200, 800));
    EXPECT_EQ(NeededDecodeSize({ 100, 50 }, 2, 2), QSize(100, 50)); // never enlarged
    EXPECT_EQ(NeededDecodeSize({ 100, 50 }, 0, 0), QSize(100, 50));
    EXPECT_EQ(NeededDecodeSize({ 3, 1000 }, 0.01, 0.01), QSize(1, 10)); // never below 1
    EXPECT_EQ(NeededDecodeSize({ 1001, 1001 }, 0.5, 0.5), QSize(501, 501)); // rounded up

    EXPECT_EQ(MapToBitmap({ 60, 0, 200, 200 }, { 400, 200 }, { 100, 50 }), QRectF(15, 0, 50, 50));
    EXPECT_EQ(MapToBitmap({ 300, 0, 200, 200 }, { 400, 200 }, { 100, 50 }), QRectF(75, 0, 25, 50));
    EXPECT_TRUE(MapToBitmap({ 0, 0, 10, 10 }, { 0, 0 }, { 100, 50 }).isEmpty());
}

TEST(FitGeometry, VideoFrameRange)
{
    struct Case {
        long long count;
        int lo, hi;
    };
    const Case cases[] = {
        { 0, 0, 0 },
        { -5, 0, 0 },
        { 1, 0, 0 },
        { 2, 0, 1 },
        { 1000, 0, 999 },
        { 1001, 100, 901 },
        { 5000, 100, 4900 },
        { 1LL << 40, 100, 2147483547 },
    };
    for (const Case& c : cases) {
        const FrameRange r = VideoFrameRange(c.count);
        EXPECT_EQ(r.lo, c.lo) << c.count;
        EXPECT_EQ(r.hi, c.hi) << c.count;
    }
}

TEST(FitGeometry, IsVideoFileByLowerCasedExtension)
{
    const std::pair<const char*, bool> cases[] = {
        { "a.avi", true },
        { "a.AVI", true },
        { "b.Mpeg", true },
        { "c.MP4", true },
        { "d.wMv", true },
        { "e.mpg", true },
        { "/x.jpg/e.mpg", true },
        { ".mp4", true },
        { "f.jpg", false },
        { "mp4", false },
        { "x.mp4.jpg", false },
        { "dir.avi/file", false },
        { "g.mp", false },
        { "h.mp4 ", false },
        { "", false },
    };
    for (const auto& [name, video] : cases)
        EXPECT_EQ(IsVideoFile(name), video) << name;
}

} // namespace
