// Stretch-drawing with each rescale filter: the target size, the part of the
// source drawn, opaque output, and the empty cases.
#include "imaging/Resample.h"

#include "tests/imaging/ImagingFixtures.h"

#include <gtest/gtest.h>

using namespace sd::imaging;

namespace {

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
        && std::abs(qBlue(a) - qBlue(b)) < 40;
}

const ScaleFilter kFilters[]
    = { ScaleFilter::Point, ScaleFilter::FastBilinear, ScaleFilter::Bilinear, ScaleFilter::Spline };

TEST(Resample, EveryFilterShrinksAndEnlargesToTheTarget)
{
    const QImage quad = sd::test::QuadrantImage(64, 48);
    for (ScaleFilter f : kFilters)
        for (QSize target : { QSize(32, 24), QSize(200, 30), QSize(1, 1), QSize(7, 300) }) {
            const QImage out = Resample(quad, target, f);
            ASSERT_EQ(out.size(), target) << int(f);
            EXPECT_EQ(out.format(), QImage::Format_RGB32);
            if (target.width() >= 8 && target.height() >= 8) {
                EXPECT_TRUE(Near(out.pixel(1, 1), qRgb(255, 0, 0))) << int(f);
                EXPECT_TRUE(
                    Near(out.pixel(target.width() - 2, target.height() - 2), qRgb(255, 255, 255)))
                    << int(f);
            }
        }
}

TEST(Resample, OnlyTheSourcePartIsDrawn)
{
    const QImage quad = sd::test::QuadrantImage(64, 48);
    for (ScaleFilter f : kFilters) {
        // The green top-right quadrant alone, enlarged.
        const QImage out = ResampleRect(quad, QRectF(32, 0, 32, 24), QSize(100, 80), f);
        ASSERT_EQ(out.size(), QSize(100, 80));
        for (QPoint p :
            { QPoint(0, 0), QPoint(99, 0), QPoint(0, 79), QPoint(99, 79), QPoint(50, 40) })
            EXPECT_TRUE(Near(out.pixel(p), qRgb(0, 255, 0)))
                << int(f) << " " << p.x() << "," << p.y();
    }
    // A part reaching past the picture is clipped to it.
    EXPECT_EQ(ResampleRect(quad, QRectF(60, 40, 100, 100), QSize(10, 10), ScaleFilter::Bilinear)
                  .pixel(5, 5),
        qRgb(255, 255, 255));
}

TEST(Resample, AlphaIsDroppedAndEmptyCasesGiveNothing)
{
    QImage clear(16, 16, QImage::Format_ARGB32);
    clear.fill(qRgba(0, 0, 255, 0));
    const QImage out = Resample(clear, QSize(8, 8), ScaleFilter::Bilinear);
    EXPECT_FALSE(out.hasAlphaChannel());
    EXPECT_EQ(qAlpha(out.pixel(3, 3)), 255);

    const QImage quad = sd::test::QuadrantImage(8, 8);
    EXPECT_TRUE(Resample(QImage(), QSize(8, 8), ScaleFilter::Point).isNull());
    EXPECT_TRUE(Resample(quad, QSize(0, 8), ScaleFilter::Point).isNull());
    EXPECT_TRUE(ResampleRect(quad, QRectF(20, 20, 5, 5), QSize(8, 8), ScaleFilter::Point).isNull());
    EXPECT_TRUE(ResampleRect(quad, QRectF(2, 2, 0, 0), QSize(8, 8), ScaleFilter::Point).isNull());
}

} // namespace
