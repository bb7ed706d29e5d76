// Loading a picture for a view: the decode size planned from the view, and
// the same result whether loaded here or on the picture workers, many at
// once, or abandoned half-way.
#include "imaging/PictureLoad.h"

#include "imaging/FitGeometry.h"
#include "imaging/Resample.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/ProcessTree.h"
#include "tests/support/lib/Processors.h"
#include "tests/support/lib/TempDir.h"

#include <QTransform>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace sd::imaging;
using namespace std::chrono_literals;

namespace {

TEST(PictureLoad, PlanDecodeStopsAtTheShownScale)
{
    struct Case {
        const char* what;
        PictureViewRequest request;
        QSize full;
        QSize need;
        bool zoomChosen;
        double zoom;
    };
    const Case cases[] = {
        { "stretched", { "", { 200, 150 }, 1 }, { 1600, 1200 }, { 200, 150 }, false, 100 },
        { "device ratio 2", { "", { 200, 150 }, 2 }, { 1600, 1200 }, { 400, 300 }, false, 100 },
        { "never enlarged", { "", { 800, 600 }, 1 }, { 400, 300 }, { 400, 300 }, false, 100 },
        { "crop: whole picture at 50 %", { "", { 200, 150 }, 1, true, kFitEntireImage, 50 },
            { 1600, 1200 }, { 800, 600 }, true, 50 },
        { "crop: the fit is kept above the percent",
            { "", { 200, 150 }, 1, true, kFitEntireImage, 5 }, { 1600, 1200 }, { 200, 150 }, true,
            12.5 },
        { "no view", { "", { 0, 0 }, 1 }, { 1600, 1200 }, {}, false, 100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodePlan plan = PlanDecode(c.request, c.full);
        EXPECT_EQ(plan.need, c.need);
        EXPECT_EQ(plan.zoomChosen, c.zoomChosen);
        EXPECT_DOUBLE_EQ(plan.zoom, c.zoom);
    }
}

TEST(PictureLoad, CropZoomIsChosenInDevicePixels)
{
    // A view of 960 x 540 device pixels, at ratio 1 and as 480 x 270 logical
    // pixels at ratio 2: the same zoom per device pixel, so the same part of
    // the picture at the same sharpness.
    struct Case {
        const char* what;
        QSize full;
        int goal;
        int percent;
        double zoomAtRatio1;
    };
    const Case cases[] = {
        { "no shrinking", { 6000, 4000 }, kFitSmallDimension, 100, 99 },
        { "no shrinking, whole picture", { 6000, 4000 }, kFitEntireImage, 100, 99 },
        { "shrinking to the fit", { 6000, 4000 }, kFitSmallDimension, 1, 16 },
        { "shrinking halfway", { 6000, 4000 }, kFitEntireImage, 50, 50 },
        // 700 x 500: smaller than the view in device pixels, though larger
        // than its logical pixels at ratio 2.
        { "small picture fits whole", { 700, 500 }, kSmallImagesFit, 100, 108 },
        { "small picture covers", { 700, 500 }, kFitSmallDimension, 100, 960.0 / 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodePlan one = PlanDecode({ "", { 960, 540 }, 1, true, c.goal, c.percent }, c.full);
        const DecodePlan two = PlanDecode({ "", { 480, 270 }, 2, true, c.goal, c.percent }, c.full);
        EXPECT_DOUBLE_EQ(one.zoom, c.zoomAtRatio1);
        EXPECT_DOUBLE_EQ(two.zoom * 2, one.zoom);
        EXPECT_EQ(two.need, one.need);
        EXPECT_TRUE(two.zoomChosen);
    }
}

TEST(PictureLoad, LargeDecodesAreThoseThatCouldTakeHundredsOfMegabytes)
{
    struct Case {
        const char* what;
        QSize full;
        QSize need;
        bool reduced;
        bool large;
    };
    const Case cases[] = {
        { "a photograph", { 6000, 4000 }, { 1500, 1000 }, true, false },
        { "a panorama reduced by the decoder", { 16000, 12000 }, { 2000, 1500 }, true, false },
        { "the same panorama as a PNG", { 16000, 12000 }, { 2000, 1500 }, false, true },
        { "a panorama shown large", { 16000, 12000 }, { 8000, 6000 }, true, true },
        { "no reduced size asked", { 12000, 9000 }, {}, true, true },
        { "size unknown before decoding", {}, { 200, 150 }, false, true },
        { "just below the bound", { 8191, 8191 }, {}, false, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLargeDecode(c.full, c.need, c.reduced), c.large) << c.what;
}

TEST(PictureLoad, TheWorkersFollowTheProcessorsTheProgramMayUse)
{
    // A program moved to one processor decodes one picture at a time, and
    // goes back to several when it may use several again.
    const cpu_set_t given = sd::test::AllowedProcessors();
    const cpu_set_t one = sd::test::FirstProcessorOf(given);
    const auto workersAfterAJob = [] {
        WorkerJob<int>::Start([](const std::atomic<bool>&) { return 1; }).Take();
        return PictureWorkerCount();
    };
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(workersAfterAJob(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof given, &given), 0);
    EXPECT_EQ(workersAfterAJob(), std::min(CPU_COUNT(&given), 4));
}

class PictureLoadFiles : public ::testing::Test {
protected:
    std::string Jpeg(const std::string& name, int w, int h)
    {
        return dir_.Write(
            name, sd::test::Encode(sd::test::QuadrantImage(w, h), "jpeg").toStdString());
    }
    sd::test::TempDir dir_;
};

TEST_F(PictureLoadFiles, ALoadDecodesReducedOrSaysWhy)
{
    const std::string big = Jpeg("big.jpg", 1600, 1200);
    LoadedPicture p = LoadPictureForView({ big, { 200, 150 } });
    EXPECT_EQ(p.bitmap.size(), QSize(200, 150)); // libjpeg's 1/8
    EXPECT_EQ(p.full, QSize(1600, 1200));

    // Resampled to the view's device pixels when asked.
    PictureViewRequest resample { big, { 200, 150 }, 2 };
    resample.resampleToView = true;
    p = LoadPictureForView(resample);
    EXPECT_TRUE(p.resampled);
    EXPECT_EQ(p.bitmap.size(), QSize(400, 300));
    EXPECT_DOUBLE_EQ(p.bitmap.devicePixelRatio(), 2);
    resample.crop = true; // cropping picks its window later: never resampled here
    EXPECT_FALSE(LoadPictureForView(resample).resampled);

    p = LoadPictureForView({ dir_ / "missing.jpg", { 200, 150 } });
    EXPECT_TRUE(p.bitmap.isNull());
    EXPECT_FALSE(p.error.empty());

    const std::atomic<bool> cancelled { true };
    p = LoadPictureForView({ big, { 200, 150 } }, &cancelled);
    EXPECT_TRUE(p.bitmap.isNull());
    EXPECT_FALSE(p.error.empty());
}

TEST_F(PictureLoadFiles, EveryFormatArrivesOpaqueAndNoLargerThanTwiceTheNeed)
{
    struct Case {
        const char* format;
        bool alpha;
        QSize bitmap; // for a 1600 x 1200 picture in a 200 x 150 view
    };
    const Case cases[] = {
        { "jpeg", false, { 200, 150 } }, // libjpeg's 1/8
        { "png", true, { 200, 150 } }, // decoded whole, reduced after
        { "bmp", false, { 200, 150 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = dir_.Write(std::string("p.") + c.format,
            sd::test::Encode(sd::test::QuadrantImage(1600, 1200, c.alpha), c.format).toStdString());
        const LoadedPicture p = LoadPictureForView({ path, { 200, 150 } });
        EXPECT_EQ(p.bitmap.size(), c.bitmap);
        EXPECT_EQ(p.bitmap.format(), QImage::Format_RGB32);
        EXPECT_EQ(p.full, QSize(1600, 1200));
    }
    // A reduction the decoder made itself is kept (no second pass).
    const std::string jpeg = Jpeg("q.jpg", 1600, 1200);
    EXPECT_EQ(LoadPictureForView({ jpeg, { 150, 110 } }).bitmap.size(), QSize(200, 150));
}

TEST_F(PictureLoadFiles, PanoramasShowInAnyViewInEveryMode)
{
    // One-colour pictures of extreme shapes (small files) in views from a
    // pixel to a screen: every load gives an opaque bitmap, resampled to the
    // view's device pixels where asked; in crop mode the part the frame
    // shows is then resampled as the minimal-memory mode does.
    QImage wide(16000, 100, QImage::Format_RGB32);
    wide.fill(qRgb(0, 0, 255));
    const std::string widePng = dir_.Write("wide.png", sd::test::Encode(wide, "png").toStdString());
    const std::string tallPng = dir_.Write("tall.png",
        sd::test::Encode(wide.transformed(QTransform().rotate(90)), "png").toStdString());
    const std::string wideGif
        = dir_.Write("wide.gif", sd::test::EncodeGif(wide.copy(0, 0, 15716, 100)).toStdString());
    const QSize screen(1920, 1080);
    const struct {
        std::string file;
        std::vector<QSize> views;
    } pictures[] = {
        { widePng, { { 120, 1 }, { 1, 120 }, { 895, 21 }, { 1, 1 }, screen } },
        { tallPng, { { 120, 1 }, { 1, 120 }, { 21, 895 }, { 1, 1 }, screen } },
        { wideGif, { { 895, 21 } } },
    };
    const ScaleFilter filters[] = { ScaleFilter::Point, ScaleFilter::FastBilinear,
        ScaleFilter::Bilinear, ScaleFilter::Spline };
    struct Mode {
        bool crop;
        int goal;
        int percent;
        bool resample;
    };
    const Mode modes[] = {
        { false, 0, 0, false },
        { false, 0, 0, true },
        { true, kFitSmallDimension, 100, true },
        { true, kFitEntireImage, 1, true },
        { true, kSmallImagesFit, 50, true },
    };
    const auto draw = [](int lo, int) { return lo; };
    // The loads take the filters in turn, so each picture meets every one
    // (the scaler meets every filter at each of these sizes in ResampleTest).
    int turn = 0;
    for (const auto& picture : pictures)
        for (QSize view : picture.views)
            for (double ratio : { 1.0, 2.0 })
                for (const Mode& m : modes) {
                    const ScaleFilter filter = filters[turn++ % 4];
                    SCOPED_TRACE(testing::Message()
                        << picture.file << " in " << view.width() << "x" << view.height() << " at "
                        << ratio << ", crop " << m.crop << " goal " << m.goal << " percent "
                        << m.percent << ", filter " << int(filter));
                    const LoadedPicture p = LoadPictureForView({ picture.file, view, ratio, m.crop,
                        m.goal, m.percent, m.resample, filter });
                    ASSERT_FALSE(p.bitmap.isNull()) << p.error;
                    EXPECT_EQ(p.bitmap.format(), QImage::Format_RGB32);
                    EXPECT_GT(qBlue(p.bitmap.pixel(0, 0)), 240);
                    if (!m.crop) {
                        if (m.resample) {
                            EXPECT_EQ(p.bitmap.size(), DeviceSize(view, ratio));
                        }
                        continue;
                    }
                    // Cropped: the frame's part drawn with each filter.
                    ZoomPlacement placement;
                    ASSERT_TRUE(PlaceZoomed(view, p.full, p.zoom, draw, placement));
                    const QSize target = DeviceSize(ResampleTargetSize(view, placement), ratio);
                    const QRect part = ResampleSourceRect(view, p.full, p.zoom, placement);
                    // A view narrower than one zoomed picture pixel shows no whole one.
                    if (part.isEmpty())
                        continue;
                    for (ScaleFilter shownFilter : filters) {
                        const QImage shown = ResampleRect(p.bitmap,
                            MapToBitmap(part, p.full, p.bitmap.size()), target, shownFilter);
                        EXPECT_EQ(shown.size(), target) << int(shownFilter);
                    }
                }
}

TEST_F(PictureLoadFiles, BackgroundLoadsMatchTheDirectOnesManyAtOnce)
{
    std::vector<PictureViewRequest> requests;
    for (int i = 0; i < 24; ++i) {
        const int w = 320 + 40 * i, h = 240 + 16 * i;
        requests.push_back({ Jpeg("p" + std::to_string(i) + ".jpg", w, h),
            { w / (1 + i % 5), h / (1 + i % 5) }, 1, i % 2 == 1, kFitEntireImage, 30 });
    }
    std::vector<PictureLoad> loads;
    for (const auto& r : requests)
        loads.push_back(PictureLoad::Start(r));
    for (size_t i = 0; i < loads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loads[i].Request(), requests[i]);
        const LoadedPicture background = loads[i].Take();
        EXPECT_FALSE(loads[i]); // taken
        const LoadedPicture direct = LoadPictureForView(requests[i]);
        ASSERT_FALSE(background.bitmap.isNull());
        EXPECT_EQ(background.bitmap, direct.bitmap);
        EXPECT_EQ(background.full, direct.full);
        EXPECT_DOUBLE_EQ(background.zoom, direct.zoom);
    }
}

TEST_F(PictureLoadFiles, AbandonedLoadsEndAndTheWorkersGoOn)
{
    const std::string big = Jpeg("big.jpg", 2400, 1800);
    {
        std::vector<PictureLoad> loads;
        for (int i = 0; i < 40; ++i)
            loads.push_back(PictureLoad::Start({ big, { 2400, 1800 } }));
    } // dropped unfinished: cancelled
    StopPictureLoads(); // returns once every worker is idle
    PictureLoad again = PictureLoad::Start({ big, { 300, 225 } });
    const LoadedPicture p = again.Take();
    EXPECT_EQ(p.bitmap.size(), QSize(300, 225));
}

TEST_F(PictureLoadFiles, ACancelledLoadKillsItsDecodingChild)
{
    if (const std::string why = sd::test::ProcessTreeUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    av_log_set_level(AV_LOG_QUIET);
    const std::string picture = dir_.Write(
        "photo.jp2", sd::test::EncodeJpeg2000(sd::test::QuadrantImage(1600, 1200)).toStdString());
    const std::string video = dir_ / "clip.mp4";
    ASSERT_TRUE(sd::test::WriteVideo(video, "mp4", AV_CODEC_ID_MPEG4, 320, 240, 50, 25,
        [](AVFrame* f, int i) { sd::test::FillGrey(f, 16 + 4 * i, 8); }));
    // A job's handle, and once it is dropped, whether the job ended
    // cancelled (it waits for the end).
    struct Started {
        std::shared_ptr<void> handle;
        std::function<bool()> cancelled;
    };
    const auto started = [](auto job, auto failed) {
        auto future = job.Future();
        return Started { std::make_shared<decltype(job)>(std::move(job)),
            [future, failed]() mutable {
                future.waitForFinished();
                return failed(future.result());
            } };
    };
    const auto noPicture = [](const LoadedPicture& p) { return p.bitmap.isNull(); };
    struct Case {
        const char* name;
        std::function<Started()> start;
    };
    const Case cases[] = {
        { "JPEG 2000 picture",
            [&] {
                return started(PictureLoad::Start({ picture, { 1600, 1200 } }), noPicture);
            } },
        { "video",
            [&] {
                return started(WorkerJob<OpenedVideo>::Start(
                                   [video](const std::atomic<bool>&) { return OpenVideo(video); }),
                    [](const OpenedVideo& v) { return !v.source; });
            } },
        { "video frame",
            [&] {
                const OpenedVideo opened = OpenVideo(video);
                return started(WorkerJob<LoadedPicture>::Start([opened](const std::atomic<bool>&) {
                    return DecodeVideoFrame(opened, 40, { "clip.mp4", { 320, 240 } });
                }),
                    noPicture);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child is held in the middle of its decode, which then never
        // ends by itself. Decoding helpers that wait for work are ended first,
        // so the one caught is the job's; a job that finished before its
        // helper was caught (which then waits for the next job) is tried
        // again.
        pid_t child = 0;
        for (int attempt = 0; attempt < 20 && child == 0; ++attempt) {
            StopPictureLoads();
            Started job = c.start();
            child = sd::test::CatchChild(::getpid(), "PictureWorkers", 5s);
            if (child == 0)
                continue;
            const auto cancelledAt = std::chrono::steady_clock::now();
            job.handle.reset(); // dropped unfinished: cancelled
            // Seen ended once is enough: a child that is collected then
            // frees its id for another process.
            bool ended = false;
            while (!(ended = sd::test::Ended(child))
                && std::chrono::steady_clock::now() - cancelledAt < 60s)
                std::this_thread::sleep_for(5ms);
            if (!ended)
                ::kill(child, SIGCONT); // a helper left behind must not hold its job for ever
            if (!job.cancelled()) {
                child = 0;
                continue;
            }
            EXPECT_TRUE(ended) << "the decoding child outlived its load";
        }
        EXPECT_NE(child, 0) << "no decoding child was caught at work";
        StopPictureLoads();
    }
}

} // namespace
