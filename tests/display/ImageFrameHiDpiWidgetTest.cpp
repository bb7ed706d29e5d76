// Pictures on a screen of device pixel ratio 2 (the offscreen platform
// scaled before the application starts): frames keep and draw pictures in
// device pixels, so a picture shows at its full sharpness.
#include "display/qt/ImageFrameUnit.h"
#include "display/qt/QuickAwayFormUnit.h"
#include "display/qt/QuoteFrameUnit.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs before main() creates the application.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

// Red and blue stripes two picture pixels wide: one device pixel each in a
// view of a quarter of the picture's size, mixed into purple at logical
// resolution.
QImage Stripes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, (x / 2) % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    return image;
}

class HiDpiFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        display_.setAutoFillBackground(true);
        display_.resize(600, 400);
        ASSERT_DOUBLE_EQ(display_.devicePixelRatioF(), 2.0);
    }
    sd::test::TempDir dir_;
    QWidget display_;
};

} // namespace

TEST_F(HiDpiFrameTest, FrameHoldsThePictureAtTwiceItsLogicalSize)
{
    // 800 x 400 picture pixels for a 200 x 100 view: 400 x 200 device pixels.
    const std::string path
        = dir_.Write("stripes.png", sd::test::Encode(Stripes(800, 400), "png").toStdString());
    struct Case {
        bool minimal;
        bool crop;
    };
    for (const Case c : { Case { true, false }, Case { true, true }, Case { false, false } }) {
        SCOPED_TRACE(testing::Message() << "minimal " << c.minimal << " crop " << c.crop);
        TImageFrame frame;
        frame.Place(&display_, 0, 0, 202, 102);
        frame.Random = [](int lo, int) { return lo; };
        frame.ResampleToView = c.minimal;
        frame.Crop = c.crop;
        frame.CropPercent = 0;
        frame.SetFileName(path);
        ASSERT_TRUE(frame.LoadContent());
        EXPECT_DOUBLE_EQ(frame.DeviceRatio(), 2.0);
        const QImage& bitmap = frame.View()->Bitmap;
        if (c.minimal) {
            EXPECT_EQ(bitmap.size(), QSize(400, 200));
            EXPECT_DOUBLE_EQ(bitmap.devicePixelRatio(), 2.0);
            EXPECT_EQ(frame.View()->LogicalSize, QSize(200, 100));
            EXPECT_EQ(frame.KeptBytes(), std::int64_t(400) * 200 * 4);
        } else {
            // Decoded for the device pixels, never below them.
            EXPECT_GE(bitmap.width(), 400);
            EXPECT_GE(bitmap.height(), 200);
        }
        // Drawn at device pixels: the grab holds 2 x 2 device pixels per
        // logical one; a resampled picture shows pixel for pixel, and a
        // larger one keeps the stripes (one picture pixel in four), which
        // logical resolution would mix into purple.
        frame.show();
        const QImage shot
            = display_.grab(frame.geometry()).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(404, 204));
        if (c.minimal) {
            const QImage kept = bitmap.convertToFormat(QImage::Format_RGB32);
            int different = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 400; ++x)
                    different += shot.pixel(x + 2, y + 2) != kept.pixel(x, y);
            EXPECT_EQ(different, 0);
        } else {
            int red = 0;
            int blue = 0;
            for (int x = 2; x < 402; ++x) {
                const QRgb p = shot.pixel(x, 100);
                red += qRed(p) > 200 && qBlue(p) < 56;
                blue += qBlue(p) > 200 && qRed(p) < 56;
            }
            EXPECT_GT(red, 150) << "the stripes are lost at logical resolution";
            EXPECT_GT(blue, 150);
        }
    }
}

TEST_F(HiDpiFrameTest, QuoteTextIsDrawnAtDevicePixels)
{
    // Big letters are drawn once and then copied: in device pixels, as Qt
    // draws them straight onto the display, slanted ones' overhang included.
    QPalette black = display_.palette();
    black.setColor(QPalette::Window, Qt::black);
    display_.setPalette(black);
    display_.show();
    TQuoteFrame frame(nullptr, [] {
        DisplayFont font;
        font.Name = "Times New Roman";
        font.Size = 120;
        font.Bold = true;
        font.Italic = true;
        font.Color = 0xFFFFFF;
        return font;
    });
    frame.Place(&display_, 0, 0, 600, 400);
    // Its first and last letters reach past their advance.
    frame.SetQuote("just a jiff", 0);
    frame.show();
    QApplication::processEvents();
    QuoteTextView& view = *frame.RichEditQuote;
    ASSERT_GT(QFontInfo(view.TextFont()).pixelSize(), 32); // 64 device pixels
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), view.size() * 2);

    QImage straight(shot.size(), QImage::Format_RGB32);
    straight.setDevicePixelRatio(2);
    straight.fill(Qt::black);
    QTextLayout layout;
    QtQuoteTextMeasurer::LayOut(
        layout, QtQuoteTextMeasurer::DisplayText(view.Text()), view.TextFont(), view.width());
    QPainter painter(&straight);
    painter.setPen(Qt::white);
    layout.draw(&painter, QPointF(0, 0));
    painter.end();

    int inked = 0;
    int worst = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            inked += qGray(straight.pixel(x, y)) > 128;
            worst
                = std::max(worst, std::abs(qGray(shot.pixel(x, y)) - qGray(straight.pixel(x, y))));
        }
    EXPECT_GT(inked, 1000);
    EXPECT_LE(worst, 2);
}

TEST(HiDpiAwayDialog, FollowsTheApplicationFont)
{
    const QFont saved = QApplication::font();
    QFont large = saved;
    large.setPointSize(16);
    QApplication::setFont(large);
    {
        TQuickAwayForm dialog;
        EXPECT_EQ(dialog.font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(dialog.font().pointSize(), 16);
        // About twice the designed 415 x 93 (the font as the system has it).
        EXPECT_GE(dialog.width(), 415 * 19 / 10);
        EXPECT_GE(dialog.height(), 93 * 19 / 10);
    }
    QApplication::setFont(saved);
    TQuickAwayForm dialog;
    EXPECT_LT(dialog.width(), 600);
}
