// Stretch-drawing with each rescale filter: the target size, the part of the
// source drawn, opaque output, and the empty cases.
#include "imaging/Resample.h"

#include "imaging/BufferPool.h"
#include "imaging/Scaler.h"

#include "tests/imaging/ImagingFixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

TEST(Resample, NarrowPicturesAndCornersKeepTheirColours)
{
    // Narrower than the scaler's blocks: a whole picture, and a part at the
    // bottom-right corner of a larger one, where no row follows.
    for (int w = 1; w <= 9; ++w) {
        // Red left half, blue right half; the scaler shares colour between
        // neighbouring columns, so the ends are checked where a half is wide.
        QImage narrow(w, 5, QImage::Format_RGB32);
        narrow.fill(qRgb(0, 0, 255));
        for (int y = 0; y < narrow.height(); ++y)
            for (int x = 0; x < (w + 1) / 2; ++x)
                narrow.setPixel(x, y, qRgb(255, 0, 0));
        const QImage quad = sd::test::QuadrantImage(64, 48);
        for (ScaleFilter f : kFilters) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", filter " << int(f));
            const QImage out = Resample(narrow, QSize(3 * w, 7), f);
            ASSERT_EQ(out.size(), QSize(3 * w, 7));
            if (w == 1 || w >= 4) {
                EXPECT_TRUE(Near(out.pixel(0, 3), qRgb(255, 0, 0)));
            }
            // The fast filter is not centred and blends the right end with
            // the colour before it.
            if (w >= 4 && f != ScaleFilter::FastBilinear) {
                EXPECT_TRUE(Near(out.pixel(3 * w - 1, 6), qRgb(0, 0, 255)));
            }
            const QImage corner = ResampleRect(quad, QRectF(64 - w, 40, w, 8), QSize(20, 10), f);
            ASSERT_EQ(corner.size(), QSize(20, 10));
            for (QPoint p : { QPoint(0, 0), QPoint(19, 9), QPoint(10, 5) })
                EXPECT_TRUE(Near(corner.pixel(p), qRgb(255, 255, 255))) << p.x() << "," << p.y();
        }
    }
}

// Every pixel unlike its neighbours, so a sample taken from the wrong pixel
// or row shows.
QImage Noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, 0xFF000000u | (state >> 8));
        }
    return image;
}

// The fast filter as defined: each output pixel interpolated linearly
// between the two source pixels nearest its centre, in each direction.
QRgb LinearAt(const QImage& image, const QRect& part, QSize target, int x, int y)
{
    const auto axis = [](int i, int from, int to, int& first, double& weight) {
        const double at = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
        first = std::min(static_cast<int>(at), std::max(0, from - 2));
        weight = from > 1 ? at - first : 0;
    };
    int x0 = 0, y0 = 0;
    double wx = 0, wy = 0;
    axis(x, part.width(), target.width(), x0, wx);
    axis(y, part.height(), target.height(), y0, wy);
    const auto at = [&](int dx, int dy) {
        return image.pixel(part.x() + std::min(x0 + dx, part.width() - 1),
            part.y() + std::min(y0 + dy, part.height() - 1));
    };
    int channel[3];
    for (int c = 0; c < 3; ++c) {
        const auto v = [&](QRgb p) { return double((p >> (8 * c)) & 0xFF); };
        const double top = v(at(0, 0)) * (1 - wx) + v(at(1, 0)) * wx;
        const double bottom = v(at(0, 1)) * (1 - wx) + v(at(1, 1)) * wx;
        channel[c] = static_cast<int>(std::lround(top * (1 - wy) + bottom * wy));
    }
    return qRgb(channel[2], channel[1], channel[0]);
}

TEST(Resample, TheFastFilterInterpolatesBetweenTheNearestPixels)
{
    struct Case {
        QSize picture;
        QRect part; // empty: the whole picture
        QSize target;
    };
    const Case cases[] = {
        { { 96, 60 }, {}, { 64, 36 } }, // a cell from a picture decoded at twice its size
        { { 192, 128 }, {}, { 191, 36 } }, // a wide cell: squeezed 3.6 times in height only
        { { 60, 200 }, {}, { 13, 199 } }, { { 7, 5 }, {}, { 64, 48 } }, // enlarged
        { { 50, 40 }, {}, { 50, 40 } }, { { 1, 9 }, {}, { 5, 20 } }, { { 9, 1 }, {}, { 20, 3 } },
        { { 1, 1 }, {}, { 4, 4 } },
        { { 200, 100 }, { 13, 7, 100, 50 }, { 73, 41 } }, // a crop's part
        { { 200, 100 }, { 150, 60, 50, 40 }, { 31, 17 } }, // at the bottom-right corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " to "
                                        << c.target.width() << "x" << c.target.height());
        const QImage picture = Noise(c.picture);
        const QRect part = c.part.isEmpty() ? picture.rect() : c.part;
        const QImage out = ResampleRect(picture, QRectF(part), c.target, ScaleFilter::FastBilinear);
        ASSERT_EQ(out.size(), c.target);
        ASSERT_EQ(out.format(), QImage::Format_RGB32);
        int worst = 0;
        QPoint where;
        for (int y = 0; y < c.target.height(); ++y)
            for (int x = 0; x < c.target.width(); ++x) {
                const QRgb got = out.pixel(x, y);
                const QRgb want = LinearAt(picture, part, c.target, x, y);
                ASSERT_EQ(qAlpha(got), 255);
                const int d = std::max({ std::abs(qRed(got) - qRed(want)),
                    std::abs(qGreen(got) - qGreen(want)), std::abs(qBlue(got) - qBlue(want)) });
                if (d > worst) {
                    worst = d;
                    where = QPoint(x, y);
                }
            }
        // Weights in 128ths: at most a level or two off.
        EXPECT_LE(worst, 3) << "at " << where.x() << "," << where.y();
        if (c.picture == c.target) {
            EXPECT_EQ(out, picture);
        }
    }
}

TEST(Resample, LargePicturesComeThroughInOnePiece)
{
    // Tall enough to reach the scaler in several bands; every pixel differs
    // from its neighbours above and below, so a band out of place shows.
    QImage big(1000, 700, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = qRgb(x & 0xFF, y & 0xFF, (y >> 8) * 64 + (x >> 8));
    }
    EXPECT_EQ(Resample(big, big.size(), ScaleFilter::Point), big);
    // Halved: row y of the result is row 2y or 2y + 1.
    const QImage half = Resample(big, QSize(500, 350), ScaleFilter::Point);
    ASSERT_EQ(half.size(), QSize(500, 350));
    for (int y = 0; y < half.height(); ++y) {
        const QRgb p = half.pixel(250, y);
        const int row = qBlue(p) / 64 * 256 + qGreen(p);
        ASSERT_TRUE(row == 2 * y || row == 2 * y + 1) << y << ": " << row;
    }
}

// Red in the first half along the longer side, blue in the second.
QImage Halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    const bool wide = size.width() >= size.height();
    QPainter(&image).fillRect(0, 0, wide ? size.width() / 2 : size.width(),
        wide ? size.height() : size.height() / 2, QColor(255, 0, 0));
    return image;
}

TEST(Resample, ExtremeSizesScaleWithEveryFilter)
{
    // Reductions far beyond what the scaler's filters span in one pass (it
    // then crashed when fed in bands), and enlargements from a pixel.
    struct Case {
        QSize picture;
        QRectF part; // empty: the whole picture
        QSize target;
    };
    const Case cases[] = {
        { { 16000, 100 }, {}, { 120, 1 } },
        { { 100, 16000 }, {}, { 1, 120 } },
        { { 16000, 100 }, {}, { 895, 21 } },
        { { 15716, 100 }, { 3000, 10, 12000, 80 }, { 895, 21 } },
        { { 16000, 100 }, {}, { 16000, 100 } },
        { { 100, 16000 }, {}, { 1920, 1080 } },
        { { 4000, 3000 }, {}, { 1, 1 } },
        { { 4000, 3000 }, {}, { 16, 12 } },
        { { 16000, 1 }, {}, { 1, 1 } },
        { { 1, 16000 }, {}, { 1, 1 } },
        { { 1, 1 }, {}, { 1, 1 } },
        { { 1, 1 }, {}, { 1920, 1080 } },
        { { 2, 1 }, {}, { 16000, 100 } },
    };
    for (const Case& c : cases) {
        const QImage picture = Halves(c.picture);
        const QRectF part = c.part.isEmpty() ? QRectF(picture.rect()) : c.part;
        for (ScaleFilter f : kFilters) {
            SCOPED_TRACE(testing::Message()
                << c.picture.width() << "x" << c.picture.height() << " to " << c.target.width()
                << "x" << c.target.height() << ", filter " << int(f));
            const QImage out = ResampleRect(picture, part, c.target, f);
            ASSERT_EQ(out.size(), c.target);
            ASSERT_EQ(out.format(), QImage::Format_RGB32);
            // The halves stay where they were along the longer side.
            const bool wide = c.picture.width() >= c.picture.height();
            const int length = wide ? c.target.width() : c.target.height();
            if (length >= 16 && c.part.isEmpty()
                && std::max(c.picture.width(), c.picture.height()) > 1) {
                const QPoint last = wide ? QPoint(length - 1, 0) : QPoint(0, length - 1);
                EXPECT_TRUE(Near(out.pixel(0, 0), qRgb(255, 0, 0)));
                EXPECT_TRUE(Near(out.pixel(last), qRgb(0, 0, 255)));
            }
        }
    }
}

TEST(Resample, VideoFramesScaleByAnyAmount)
{
    // A mid-grey YUV 4:2:0 frame, odd sizes included (a chroma row and
    // column then cover one luma row and column).
    const int flags[] = { SWS_POINT, SWS_FAST_BILINEAR, SWS_BILINEAR, SWS_SPLINE };
    struct Case {
        QSize frame;
        QSize target;
    };
    const Case cases[] = {
        { { 3840, 2160 }, { 16, 9 } },
        { { 3841, 2161 }, { 1, 1 } },
        { { 4000, 2 }, { 3, 1 } },
        { { 1, 1 }, { 640, 360 } },
        { { 15, 7 }, { 1920, 1080 } },
    };
    for (const Case& c : cases) {
        const int cw = (c.frame.width() + 1) / 2, ch = (c.frame.height() + 1) / 2;
        std::vector<std::uint8_t> luma(
            static_cast<std::size_t>(c.frame.width()) * c.frame.height(), 128);
        std::vector<std::uint8_t> chroma(static_cast<std::size_t>(cw) * ch, 128);
        PlanarPicture frame;
        frame.format = AV_PIX_FMT_YUV420P;
        frame.width = c.frame.width();
        frame.height = c.frame.height();
        frame.data[0] = luma.data();
        frame.data[1] = frame.data[2] = chroma.data();
        frame.linesize[0] = c.frame.width();
        frame.linesize[1] = frame.linesize[2] = cw;
        for (int f : flags) {
            SCOPED_TRACE(testing::Message()
                << c.frame.width() << "x" << c.frame.height() << " to " << c.target.width() << "x"
                << c.target.height() << ", flags " << f);
            QImage out(c.target, QImage::Format_RGB32);
            ASSERT_TRUE(ScaleToRgb32(frame, c.target, f, out.bits(), out.bytesPerLine()));
            for (QPoint p : { QPoint(0, 0), QPoint(c.target.width() - 1, c.target.height() - 1) })
                EXPECT_TRUE(Near(out.pixel(p), qRgb(130, 130, 130))) << qGray(out.pixel(p));
        }
    }
}

TEST(Resample, TheScalerDrawsStraightIntoAPooledImageAsIntoItsOwnPlanes)
{
    QImage detail(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixel(x, y, qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (x * y) & 0xFF));
    PlanarPicture source;
    source.format = AV_PIX_FMT_RGB32;
    source.width = detail.width();
    source.height = detail.height();
    source.data[0] = detail.constBits();
    source.linesize[0] = static_cast<int>(detail.bytesPerLine());
    const int flags[] = { SWS_POINT, SWS_FAST_BILINEAR, SWS_BILINEAR, SWS_SPLINE };
    for (int f : flags)
        // Widths of whole 64-byte rows are drawn straight in, others copied.
        for (QSize target :
            { QSize(16, 5), QSize(17, 5), QSize(160, 100), QSize(333, 221), QSize(1024, 700) }) {
            SCOPED_TRACE(
                testing::Message() << target.width() << "x" << target.height() << ", flags " << f);
            QImage copied(target, QImage::Format_RGB32);
            ASSERT_TRUE(ScaleToRgb32(source, target, f, copied.bits(), copied.bytesPerLine()));
            // Dirty, as a reused block is.
            QImage direct = PooledImage(target, QImage::Format_RGB32);
            std::memset(direct.bits(), 0xAB,
                static_cast<std::size_t>(direct.bytesPerLine()) * (target.height() + 1) + 64);
            ASSERT_TRUE(
                ScaleToRgb32(source, target, f, direct.bits(), direct.bytesPerLine(), true));
            EXPECT_EQ(direct, copied);
        }
}

} // namespace
