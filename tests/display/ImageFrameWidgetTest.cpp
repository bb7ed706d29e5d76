// TImageFrame on the offscreen platform: stretch and crop as the screen shows
// them (pixels of a grab over a black display), both memory modes, the random
// draws, video frames and failures reported to the scene builder.
#include "display/qt/ImageFrameUnit.h"

#include "display/core/DisplayOptions.h"
#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/TempDir.h"

#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <deque>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The grab converts to RGB32, so these opaque colours compare directly with shown pixels.
const QRgb kBlack = qRgb(0, 0, 0), kRed = qRgb(255, 0, 0), kBlue = qRgb(0, 0, 255);

bool Near(QRgb a, QRgb b)
{
    // Each channel may differ by up to 39, enough for scaling blends and JPEG error but not enough
    // to confuse red, blue and black.
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
        && std::abs(qBlue(a) - qBlue(b)) < 40;
}

// Top half red, bottom half blue.
QImage HalvesImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kBlue);
    // The image starts all blue and the top h / 2 rows are painted red. With an odd h, blue gets
    // the extra row.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, kRed);
    return image;
}

class ImageFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Silences FFmpeg's own logging, which the broken video files below would otherwise
        // trigger.
        av_log_set_level(AV_LOG_QUIET);
        display_ = std::make_unique<QWidget>();
        QPalette p;
        p.setColor(QPalette::Window, Qt::black);
        display_->setPalette(p);
        // Auto-fill paints the black palette, so any part of a view the picture leaves uncovered
        // reads as black in a grab.
        display_->setAutoFillBackground(true);
        display_->resize(800, 600);
    }

    // A frame on a cell whose view (the cell less the 1-pixel border) is
    // viewW x viewH, drawing from the scripted values.
    TImageFrame* MakeFrame(int viewW, int viewH)
    {
        auto* frame = new TImageFrame;
        // The cell is two pixels larger than the view for the one-pixel border on each side: a 200
        // x 100 view needs a 202 x 102 cell.
        frame->Place(display_.get(), 0, 0, viewW + 2, viewH + 2);
        // Every (lo, hi) request is recorded and answered with the next scripted value. An
        // exhausted script answers lo, so unscripted draws are always the smallest value.
        frame->Random = [this](int lo, int hi) {
            asked_.emplace_back(lo, hi);
            if (draws_.empty())
                return lo;
            const int v = draws_.front();
            draws_.pop_front();
            return v;
        };
        return frame;
    }

    std::string Write(const std::string& name, const QByteArray& bytes)
    {
        return dir_.Write(name, bytes.toStdString());
    }

    // The display as shown, in view coordinates of a frame at (0, 0).
    QImage ShownView(TImageFrame* frame)
    {
        frame->show();
        const QImage shot = display_->grab().toImage();
        // The copy skips the one-pixel border so coordinates match the view's own.
        return shot.copy(1, 1, frame->width() - 2, frame->height() - 2)
            .convertToFormat(QImage::Format_RGB32);
    }

    sd::test::TempDir dir_;
    std::unique_ptr<QWidget> display_;
    // Values handed out by Random, in order.
    std::deque<int> draws_;
    // Ranges Random was asked for, in order, so tests can check both which draws happened and how
    // many.
    std::vector<std::pair<int, int>> asked_;
};

TEST_F(ImageFrameTest, FieldsAndSettings)
{
    TImageFrame frame;
    EXPECT_EQ(frame.FileName, "");
    EXPECT_FALSE(frame.ResampleToView);
    EXPECT_EQ(frame.RescaleFilter, rfFastLinear);
    EXPECT_FALSE(frame.Crop);
    EXPECT_EQ(frame.CropPercent, 50);
    EXPECT_EQ(frame.CropGoal, 0);
    // The container is inset one pixel on each side, leaving the border around the view.
    EXPECT_EQ(frame.findChild<QWidget*>(QStringLiteral("ContainerPanel"))->geometry(),
        QRect(1, 1, frame.width() - 2, frame.height() - 2));
    EXPECT_NE(frame.findChild<TImageEnView*>(QStringLiteral("ImageEnView")), nullptr);

    // Indexes 0 to 3 select the four filters. Anything outside that range, such as -1 or 99, falls
    // back to rfBell.
    const std::pair<int, std::uint8_t> filters[] = {
        { 0, rfNone },
        { 1, rfFastLinear },
        { 2, rfBilinear },
        { 3, rfBell },
        { -1, rfBell },
        { 99, rfBell },
    };
    for (const auto& [index, filter] : filters) {
        frame.SetRescaleFilter(index);
        EXPECT_EQ(frame.RescaleFilter, filter) << index;
    }

    MapDisplayOptions options;
    // Item 1 of the memory mode turns on resampling to the view size.
    options.SetInt("ComboBoxRescaleMemoryMode", 1);
    options.SetInt("ComboBoxImageRescaleFilter", 2);
    options.SetInt("ComboBoxCropOrStretch", 1);
    options.SetInt("ComboBoxSizeTo", 2);
    frame.ApplyDisplayOptions(options);
    EXPECT_TRUE(frame.ResampleToView);
    EXPECT_EQ(frame.RescaleFilter, rfBilinear);
    EXPECT_TRUE(frame.Crop);
    EXPECT_EQ(frame.CropGoal, 2);
    // An empty map answers 0 for every control, so each setting returns to its first item.
    frame.ApplyDisplayOptions(MapDisplayOptions()); // every control at item 0
    EXPECT_FALSE(frame.ResampleToView);
    EXPECT_EQ(frame.RescaleFilter, rfNone);
    EXPECT_FALSE(frame.Crop);
    EXPECT_EQ(frame.CropGoal, 0);
}

TEST_F(ImageFrameTest, LoadContentLoadsOncePerFileName)
{
    const std::string path = Write("a.png", sd::test::Encode(HalvesImage(40, 40), "png"));
    TImageFrame* frame = MakeFrame(100, 100);
    // With no file name pending, LoadContent succeeds and leaves the bitmap empty.
    EXPECT_TRUE(frame->LoadContent()); // nothing pending
    EXPECT_TRUE(frame->View()->Bitmap.isNull());
    frame->SetFileName(path);
    EXPECT_TRUE(frame->NeedsLoad);
    EXPECT_TRUE(frame->LoadContent());
    EXPECT_FALSE(frame->NeedsLoad);
    EXPECT_FALSE(frame->View()->Bitmap.isNull());

    // Place clears the pending load.
    frame->SetFileName(path);
    // Placing the frame again drops the pending load, so LoadContent would not load this name now.
    frame->Place(display_.get(), 0, 0, 50, 50);
    EXPECT_FALSE(frame->NeedsLoad);

    // An empty name reloads FileName; another name replaces it.
    frame->View()->Bitmap = QImage();
    // An empty name reloads the current FileName, bringing the cleared bitmap back.
    EXPECT_TRUE(frame->LoadFile(""));
    EXPECT_FALSE(frame->View()->Bitmap.isNull());
    const std::string other = Write("b.bmp", sd::test::Encode(HalvesImage(10, 10), "bmp"));
    EXPECT_TRUE(frame->LoadFile(other));
    EXPECT_EQ(frame->FileName, other);
}

TEST_F(ImageFrameTest, ABackgroundLoadShowsWhatALoadHereShows)
{
    const std::string path = Write("big.jpg", sd::test::Encode(HalvesImage(1600, 1200), "jpeg"));
    struct Case {
        const char* what;
        bool crop;
        bool resample;
    };
    const Case cases[] = {
        { "stretched", false, false },
        { "stretched, resampled", false, true },
        { "cropped at a drawn percent", true, false },
        { "cropped and resampled", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TImageFrame> here(MakeFrame(200, 150));
        std::unique_ptr<TImageFrame> background(MakeFrame(200, 150));
        for (TImageFrame* f : { here.get(), background.get() }) {
            f->Crop = c.crop;
            // -1 makes the crop percent a random draw, so the cropped cases exercise the drawing
            // order.
            f->CropPercent = -1;
            f->ResampleToView = c.resample;
            f->SetFileName(path);
        }
        // When cropping, the draws are the percent (40) and then the view position (7, 9).
        // Stretched loads ask for none.
        draws_ = { 40, 7, 9 };
        ASSERT_TRUE(here->LoadContent());
        const auto hereAsked = asked_;
        asked_.clear();

        draws_ = { 40, 7, 9 };
        background->StartLoad();
        // Only the crop percent is drawn when the load starts; the position waits until the
        // picture's size is known.
        EXPECT_EQ(asked_.size(), c.crop ? 1u : 0u); // the crop percent, drawn at the start
        ASSERT_TRUE(sd::test::WaitFor([&] { return background->LoadReady(); }));
        ASSERT_TRUE(background->LoadContent());
        // The background load must ask for the same ranges in the same order as a load done here,
        // each once.
        EXPECT_EQ(asked_, hereAsked); // the same draws, once each
        EXPECT_EQ(background->View()->Bitmap, here->View()->Bitmap);
        EXPECT_EQ(background->View()->LogicalSize, here->View()->LogicalSize);
        EXPECT_EQ(background->View()->ViewPosition, here->View()->ViewPosition);
        EXPECT_DOUBLE_EQ(background->View()->Zoom, here->View()->Zoom);
        EXPECT_EQ(background->ViewMargins(), here->ViewMargins());
        asked_.clear();
    }
}

TEST_F(ImageFrameTest, ABackgroundLoadForOtherSettingsIsNotTaken)
{
    const std::string path = Write("big.jpg", sd::test::Encode(HalvesImage(1600, 1200), "jpeg"));
    const std::string other = Write("other.png", sd::test::Encode(HalvesImage(300, 300), "png"));
    // What changes between the start and the load.
    const std::function<void(TImageFrame&)> changes[] = {
        [&](TImageFrame& f) { f.SetFileName(other); },
        [](TImageFrame& f) { f.resize(102, 302); },
        [](TImageFrame& f) { f.Crop = true; },
    };
    for (const auto& change : changes) {
        std::unique_ptr<TImageFrame> frame(MakeFrame(200, 150));
        frame->SetFileName(path);
        frame->StartLoad();
        change(*frame);
        ASSERT_TRUE(frame->LoadContent());
        // A fresh frame with the final settings gives the reference. The changed frame must show
        // exactly what it shows, not the result of the started load.
        std::unique_ptr<TImageFrame> fresh(MakeFrame(200, 150));
        fresh->resize(frame->size());
        fresh->Crop = frame->Crop;
        fresh->SetFileName(frame->FileName);
        ASSERT_TRUE(fresh->LoadContent());
        EXPECT_EQ(frame->View()->Bitmap, fresh->View()->Bitmap);
        EXPECT_EQ(frame->View()->LogicalSize, fresh->View()->LogicalSize);
        EXPECT_DOUBLE_EQ(frame->View()->Zoom, fresh->View()->Zoom);
    }
}

TEST_F(ImageFrameTest, AFrameDeletedWhileItsPictureLoadsIsSafe)
{
    const std::string path = Write("big.jpg", sd::test::Encode(HalvesImage(2400, 1800), "jpeg"));
    // Each frame is deleted while its background decode may still run. The loop repeats to catch a
    // decode finishing after deletion.
    for (int i = 0; i < 20; ++i) {
        TImageFrame* frame = MakeFrame(2400, 1800);
        frame->SetFileName(path);
        frame->StartLoad();
        delete frame;
    }
    // Waits for or ends outstanding loads before the check below.
    sd::imaging::StopPictureLoads();
    TImageFrame* frame = MakeFrame(300, 225);
    frame->SetFileName(path);
    frame->StartLoad();
    // LoadContent waits for the frame's own background load instead of failing.
    ASSERT_TRUE(frame->LoadContent()); // waits for its own load
    // 2400 x 1800 decoded at one eighth gives exactly the 300 x 225 view.
    EXPECT_EQ(frame->View()->Bitmap.size(), QSize(300, 225));
}

TEST_F(ImageFrameTest, StretchFillsTheCellInBothMemoryModes)
{
    const std::string path = Write("halves.png", sd::test::Encode(HalvesImage(64, 48), "png"));
    for (bool minimal : { false, true }) {
        TImageFrame* frame = MakeFrame(200, 100);
        frame->ResampleToView = minimal;
        frame->SetFileName(path);
        ASSERT_TRUE(frame->LoadContent());
        const QImage shown = ShownView(frame);
        for (int x : { 0, 100, 199 }) {
            // Rows 2 and 97 keep clear of the blended seam at the middle of the stretched picture.
            EXPECT_TRUE(Near(shown.pixel(x, 2), kRed)) << minimal << " x " << x;
            EXPECT_TRUE(Near(shown.pixel(x, 97), kBlue)) << minimal << " x " << x;
        }
        EXPECT_EQ(frame->ViewMargins(), QMargins());
        if (minimal) {
            EXPECT_EQ(frame->View()->Bitmap.size(), QSize(200, 100));
            // A resampled bitmap is kept at view size: 200 * 100 pixels at 4 bytes each is 80000
            // bytes.
            EXPECT_EQ(frame->KeptBytes(), 200 * 100 * 4);
        } else {
            EXPECT_EQ(frame->View()->Bitmap.size(), QSize(64, 48)); // the loaded bitmap
        }
        // Stretching draws nothing: there is neither a crop percent nor a position to pick.
        EXPECT_TRUE(asked_.empty());
        delete frame;
    }
}

TEST_F(ImageFrameTest, PortraitFittedEntirelyIsCentredBetweenEqualMargins)
{
    // 100 x 200 into a 300 x 100 view: goal 1 zooms to 50 %, 50 x 100,
    // leaving 125 black columns on each side.
    const std::string path = Write("portrait.png", sd::test::Encode(HalvesImage(100, 200), "png"));
    for (bool minimal : { false, true }) {
        TImageFrame* frame = MakeFrame(300, 100);
        frame->Crop = true;
        frame->CropGoal = 1;
        frame->CropPercent = 1;
        frame->ResampleToView = minimal;
        frame->SetFileName(path);
        ASSERT_TRUE(frame->LoadContent());
        EXPECT_EQ(frame->ViewMargins(), QMargins(125, 0, 125, 0)) << minimal;
        const QImage shown = ShownView(frame);
        // The picture spans columns 125 to 174. Columns 124 and 176 are on the black margins, and
        // 126 and 173 fall inside it.
        EXPECT_TRUE(Near(shown.pixel(10, 50), kBlack)) << minimal;
        EXPECT_TRUE(Near(shown.pixel(124, 50), kBlack)) << minimal;
        EXPECT_TRUE(Near(shown.pixel(126, 10), kRed)) << minimal;
        EXPECT_TRUE(Near(shown.pixel(173, 90), kBlue)) << minimal;
        EXPECT_TRUE(Near(shown.pixel(176, 50), kBlack)) << minimal;
        EXPECT_TRUE(Near(shown.pixel(299, 50), kBlack)) << minimal;
        if (minimal) {
            EXPECT_EQ(frame->View()->Bitmap.size(), QSize(50, 100));
        }
        EXPECT_TRUE(asked_.empty());
        delete frame;
    }
}

TEST_F(ImageFrameTest, PortraitFittedToTheSmallDimensionShowsARandomBand)
{
    // Goal 0 zooms to 300 %: 300 x 600, a band 100 high starting at the
    // drawn offset 250 of 0..499: rows 250..349, red above 300, blue below.
    const std::string path = Write("portrait.png", sd::test::Encode(HalvesImage(100, 200), "png"));
    for (bool minimal : { false, true }) {
        asked_.clear();
        draws_ = { 250 };
        TImageFrame* frame = MakeFrame(300, 100);
        frame->Crop = true;
        frame->CropGoal = 0;
        frame->CropPercent = 1;
        frame->ResampleToView = minimal;
        frame->SetFileName(path);
        ASSERT_TRUE(frame->LoadContent());
        // 600 rows shown 100 at a time leave 500 starting rows, 0 to 499.
        EXPECT_EQ(asked_, (std::vector<std::pair<int, int>> { { 0, 499 } }));
        EXPECT_EQ(frame->ViewMargins(), QMargins());
        const QImage shown = ShownView(frame);
        for (int x : { 0, 150, 299 }) {
            // Rows 250 to 349 cross the picture's midline at row 300, so view rows 40 and 60 lie
            // on either side of it.
            EXPECT_TRUE(Near(shown.pixel(x, 40), kRed)) << minimal << " " << x;
            EXPECT_TRUE(Near(shown.pixel(x, 60), kBlue)) << minimal << " " << x;
        }
        if (minimal) {
            EXPECT_EQ(frame->View()->Bitmap.size(), QSize(300, 100));
            EXPECT_LE(frame->KeptBytes(), 300 * 100 * 4);
        }
        delete frame;
    }
}

TEST_F(ImageFrameTest, RandomCropPercentIsDrawnForEveryLoad)
{
    const std::string path = Write("big.png", sd::test::Encode(HalvesImage(400, 400), "png"));
    // A 400 x 400 picture in a 100 x 100 view fits at 25 %.
    TImageFrame* frame = MakeFrame(100, 100);
    frame->Crop = true;
    frame->CropPercent = -1;
    // Each load draws a percent in 5..100, then an x and a y. At 50 % the picture is 200 x 200,
    // giving positions 0..99. At 80 % it is 320 x 320, giving 0..219.
    draws_ = { 50, 0, 0, 80, 3, 3 };
    frame->SetFileName(path);
    ASSERT_TRUE(frame->LoadContent());
    EXPECT_DOUBLE_EQ(frame->View()->Zoom, 50); // fit 25 % raised to the 50 drawn
    ASSERT_TRUE(frame->LoadFile(""));
    EXPECT_DOUBLE_EQ(frame->View()->Zoom, 80);
    EXPECT_EQ(frame->View()->ViewPosition, QPoint(3, 3));
    const std::vector<std::pair<int, int>> expected = {
        { 5, 100 },
        { 0, 99 },
        { 0, 99 },
        { 5, 100 },
        { 0, 219 },
        { 0, 219 },
    };
    EXPECT_EQ(asked_, expected);
}

TEST_F(ImageFrameTest, LargeJpegIsDecodedReducedInTheFastMode)
{
    const std::string path = Write("big.jpg", sd::test::Encode(HalvesImage(1600, 1200), "jpeg"));
    // Fast mode is the default here, with ResampleToView false.
    TImageFrame* frame = MakeFrame(200, 150);
    frame->SetFileName(path);
    ASSERT_TRUE(frame->LoadContent());
    // 1600 x 1200 over 8 gives exactly the 200 x 150 view.
    EXPECT_EQ(frame->View()->Bitmap.size(), QSize(200, 150)); // libjpeg's 1/8
    EXPECT_EQ(frame->View()->LogicalSize, QSize(1600, 1200));
    // Cropped at 50 %: 1/4 is the smallest decode that needs no enlargement,
    // and the geometry still counts in full-size pixels.
    frame->Crop = true;
    frame->CropGoal = 1;
    frame->CropPercent = 50;
    ASSERT_TRUE(frame->LoadFile(""));
    // The expected bitmap is 800 x 600, the full 1600 x 1200 at the 50 % zoom.
    EXPECT_EQ(frame->View()->Bitmap.size(), QSize(800, 600));
    EXPECT_DOUBLE_EQ(frame->View()->Zoom, 50);
    const QImage shown = ShownView(frame);
    // No position is scripted, so both draws answer 0 and the 200 x 150 window sits at the top
    // left. Its 150 rows lie inside the red rows 0 to 299 of the zoomed picture.
    EXPECT_TRUE(Near(shown.pixel(100, 10), kRed));
    EXPECT_TRUE(Near(shown.pixel(100, 140), kRed)); // top left window: the red half
}

TEST_F(ImageFrameTest, AlphaIsNotShown)
{
    QImage image(20, 20, QImage::Format_ARGB32);
    // Fully transparent red: if alpha were kept, the pixels would not show as red.
    image.fill(qRgba(255, 0, 0, 0)); // transparent red
    const std::string path = Write("alpha.png", sd::test::Encode(image, "png"));
    TImageFrame* frame = MakeFrame(20, 20);
    frame->SetFileName(path);
    ASSERT_TRUE(frame->LoadContent());
    EXPECT_FALSE(frame->View()->Bitmap.hasAlphaChannel());
}

TEST_F(ImageFrameTest, VideoShowsARandomFrameFromItsRange)
{
    const std::string path = dir_ / "clip.MPG";
    // 25 frames where frame i is filled with grey level 16 + 8 * i, so a frame's brightness tells
    // which frame was shown.
    ASSERT_TRUE(sd::test::WriteVideo(path, "mpeg", AV_CODEC_ID_MPEG1VIDEO, 64, 48, 25, 25,
        [](AVFrame* f, int i) { sd::test::FillGrey(f, 16 + 8 * i, 8); }));
    TImageFrame* frame = MakeFrame(64, 48);
    draws_ = { 20 };
    frame->SetFileName(path);
    ASSERT_TRUE(frame->LoadContent());
    // A 25-frame clip gives frame indexes 0 to 24, and the script picks 20.
    EXPECT_EQ(asked_, (std::vector<std::pair<int, int>> { { 0, 24 } }));
    // qGray gives full range 0 to 255. Scaling by 219 / 255 and adding 16 maps it back to video
    // levels, which should be 16 + 8 * 20 = 176.
    const double luma = qGray(frame->View()->Bitmap.pixel(32, 24)) * 219.0 / 255 + 16;
    EXPECT_NEAR(luma, 16 + 8 * 20, 4);
}

TEST_F(ImageFrameTest, AVideoLoadsInTheBackgroundInTwoSteps)
{
    const std::string path = dir_ / "clip.MPG";
    ASSERT_TRUE(sd::test::WriteVideo(path, "mpeg", AV_CODEC_ID_MPEG1VIDEO, 64, 48, 25, 25,
        [](AVFrame* f, int i) { sd::test::FillGrey(f, 16 + 8 * i, 8); }));
    const std::string broken = Write("broken.mp4", "not a video at all");
    for (const bool crop : { false, true }) {
        SCOPED_TRACE(crop ? "cropped" : "stretched");
        std::unique_ptr<TImageFrame> frame(MakeFrame(64, 48));
        frame->Crop = crop;
        frame->CropPercent = -1;
        draws_ = { 20, 60 };
        frame->SetFileName(path);
        frame->StartLoad();
        // The frame index cannot be drawn until the open reports the frame count.
        EXPECT_TRUE(asked_.empty()); // the frame count is not known yet
        EXPECT_FALSE(frame->LoadReady());
        // The open ends in an event that draws the frame (and the crop
        // percent) and starts the decoding.
        ASSERT_TRUE(sd::test::WaitFor([&] { return frame->LoadReady(); }));
        std::vector<std::pair<int, int>> expected = { { 0, 24 } };
        // A cropped load also draws its percent, here 60, right after the frame index.
        if (crop)
            expected.push_back({ 5, 100 });
        EXPECT_EQ(asked_, expected);
        ASSERT_TRUE(frame->LoadContent());
        // A 64 x 48 clip in a 64 x 48 view leaves no room to move, so no position is drawn.
        EXPECT_EQ(asked_, expected); // nothing drawn twice (the view fits: no window)
        const double luma = qGray(frame->View()->Bitmap.pixel(32, 24)) * 219.0 / 255 + 16;
        EXPECT_NEAR(luma, 16 + 8 * 20, 4);
        asked_.clear();
    }
    // Taken before the open's event ran: finished here, same draws.
    std::unique_ptr<TImageFrame> frame(MakeFrame(64, 48));
    // LoadContent is called before the open's event runs, so the load is finished here with the
    // same frame draw.
    draws_ = { 3 };
    frame->SetFileName(path);
    frame->StartLoad();
    ASSERT_TRUE(frame->LoadContent());
    EXPECT_EQ(asked_, (std::vector<std::pair<int, int>> { { 0, 24 } }));
    EXPECT_NEAR(qGray(frame->View()->Bitmap.pixel(32, 24)) * 219.0 / 255 + 16, 16 + 8 * 3, 4);
    // A video that does not open fails as it would here.
    frame->SetFileName(broken);
    frame->StartLoad();
    ASSERT_TRUE(sd::test::WaitFor([&] { return frame->LoadReady(); }));
    // A file that fails to open still reaches LoadReady, and LoadContent then reports the failure.
    EXPECT_FALSE(frame->LoadContent());
}

// Every unloadable input must fail, leave an empty bitmap with nothing kept, and show black. The
// inputs are a folder named like a JPEG, a FIFO (whose open for reading would wait for a writer),
// a truncated JPEG, an empty BMP, an audio-only AVI, filler bytes named .mp4 and a missing file.
// Each is tried in all four crop and memory modes.
TEST_F(ImageFrameTest, FailuresAreReportedAndTheFrameStaysUsable)
{
    const std::string folder = dir_.MakeDir("folder.jpg");
    const std::string fifo = dir_ / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const QByteArray jpeg = sd::test::Encode(HalvesImage(64, 48), "jpeg");
    const std::string cut = Write("cut.jpg", jpeg.left(jpeg.size() / 2));
    const std::string zero = Write("zero.bmp", QByteArray());
    const std::string audio = dir_ / "sound.avi";
    ASSERT_TRUE(sd::test::WriteAudioOnly(audio));
    const std::string fakeVideo = Write("fake.mp4", QByteArray(4000, 'v'));
    for (bool crop : { false, true })
        for (bool minimal : { false, true })
            for (const std::string& path :
                { folder, fifo, cut, zero, audio, fakeVideo, dir_ / "gone.gif" }) {
                TImageFrame* frame = MakeFrame(120, 80);
                frame->Crop = crop;
                frame->ResampleToView = minimal;
                frame->SetFileName(path);
                EXPECT_FALSE(frame->LoadContent()) << path;
                EXPECT_TRUE(frame->View()->Bitmap.isNull()) << path;
                EXPECT_EQ(frame->KeptBytes(), 0) << path;
                // The frame is still shown after a failure, proving it stays drawable.
                EXPECT_TRUE(Near(ShownView(frame).pixel(60, 40), kBlack)) << path;
                delete frame;
            }
}

TEST_F(ImageFrameTest, ATinyCellStillWorks)
{
    // A very wide 300 x 10 picture makes the fitted size round toward zero in these small cells.
    const std::string path = Write("p.png", sd::test::Encode(HalvesImage(300, 10), "png"));
    for (QSize cell : { QSize(0, 0), QSize(1, 1), QSize(2, 2), QSize(3, 50) })
        for (bool crop : { false, true })
            for (bool minimal : { false, true }) {
                auto* frame = new TImageFrame;
                // Cells of 0 x 0 and 1 x 1 leave no room for the two border pixels, and 2 x 2
                // leaves a view of no size. The load must still succeed and drawing must not fail.
                frame->Place(display_.get(), 0, 0, cell.width(), cell.height());
                frame->Crop = crop;
                frame->CropGoal = 1;
                frame->CropPercent = 0;
                frame->ResampleToView = minimal;
                frame->SetFileName(path);
                EXPECT_TRUE(frame->LoadContent());
                frame->show();
                // The grab forces a paint of the tiny frame; its pixels are not checked.
                display_->grab();
                delete frame;
            }
}

} // namespace
