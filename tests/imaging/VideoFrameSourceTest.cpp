// One frame of a video: tiny videos written here whose frame k is grey level
// 8k, so the grey of a decoded frame tells which frame came back.
#include "imaging/VideoFrameSource.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sd::imaging;

namespace {

constexpr int kFrames = 25; // one second at 25 frames per second

int GreyOf(int frame)
{
    return 16 + 8 * frame;
}

// The frame index whose grey level is nearest the picture's centre (video
// luma 16..235 spans 0..255 in RGB).
int FrameFromGrey(const QImage& image)
{
    const double luma
        = qGray(image.pixel(image.width() / 2, image.height() / 2)) * 219.0 / 255 + 16;
    return static_cast<int>((luma - 16) / 8 + 0.5);
}

struct VideoKind {
    const char* name;
    const char* format;
    AVCodecID codec;
};

void PrintTo(const VideoKind& k, std::ostream* os)
{
    *os << k.name;
}

const VideoKind kKinds[] = {
    { "grey.mpg", "mpeg", AV_CODEC_ID_MPEG1VIDEO },
    { "grey.avi", "avi", AV_CODEC_ID_MPEG4 },
    { "grey.mp4", "mp4", AV_CODEC_ID_MPEG4 },
};

class VideoFrameSourceTest : public ::testing::TestWithParam<VideoKind> {
protected:
    std::string WriteGreyVideo()
    {
        const VideoKind& k = GetParam();
        const std::string path = dir_ / k.name;
        EXPECT_TRUE(sd::test::WriteVideo(path, k.format, k.codec, 64, 48, kFrames, 25,
            [](AVFrame* f, int i) { sd::test::FillGrey(f, GreyOf(i), 8); }));
        return path;
    }
    sd::test::TempDir dir_;
};

TEST_P(VideoFrameSourceTest, DecodesTheAskedFrame)
{
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = WriteGreyVideo();
    VideoFrameSource video;
    ASSERT_TRUE(video.OpenFile(path)) << video.ErrorText();
    EXPECT_EQ(video.Size(), QSize(64, 48));
    EXPECT_NEAR(static_cast<double>(video.FrameCount()), kFrames, 1);
    // Forward, backward, across the group-of-pictures boundary at 12.
    for (int index : { 0, 5, 13, 24, 11, 3, 12 }) {
        const QImage frame = video.LoadFrame(index);
        ASSERT_EQ(frame.size(), QSize(64, 48)) << index << ": " << video.ErrorText();
        EXPECT_EQ(FrameFromGrey(frame), index);
    }
    // Past the end: the last frame.
    EXPECT_EQ(FrameFromGrey(video.LoadFrame(1000)), kFrames - 1);
    // Scaled on conversion.
    EXPECT_EQ(video.LoadFrame(7, QSize(32, 24)).size(), QSize(32, 24));
}

TEST_P(VideoFrameSourceTest, ReadsFromMemory)
{
    const std::string bytes = sd::test::ReadAll(WriteGreyVideo());
    VideoFrameSource video;
    ASSERT_TRUE(video.OpenBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    EXPECT_EQ(FrameFromGrey(video.LoadFrame(9)), 9);
}

TEST_P(VideoFrameSourceTest, CutOffVideoStillGivesAFrameOrFailsCleanly)
{
    const std::string bytes = sd::test::ReadAll(WriteGreyVideo());
    for (size_t keep : { size_t(0), size_t(10), bytes.size() / 3, bytes.size() - 7 }) {
        VideoFrameSource video;
        if (!video.OpenBytes(QByteArray(bytes.data(), static_cast<qsizetype>(keep))))
            continue;
        const QImage frame = video.LoadFrame(20);
        if (!frame.isNull()) {
            EXPECT_EQ(frame.size(), QSize(64, 48));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoFrameSourceTest, ::testing::ValuesIn(kKinds), [](const auto& info) {
        std::string n = info.param.name;
        n[4] = '_';
        return n;
    });

TEST(VideoFrameSource, InputsWithoutAVideoFail)
{
    sd::test::TempDir dir;
    const std::string audio = dir / "audio-only.avi";
    ASSERT_TRUE(sd::test::WriteAudioOnly(audio));
    const std::string folder = dir.MakeDir("folder.mp4");
    const std::string fifo = dir / "fifo.avi";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = dir.Write("empty.mpg", "");
    const std::string text = dir.Write("text.wmv", std::string(5000, 'x'));
    const std::string picture = dir.Write(
        "picture.mp4", sd::test::Encode(sd::test::QuadrantImage(16, 16), "png").toStdString());
    // A playlist would make the demuxer open the file it names.
    const std::string playlist = dir.Write("list.mp4", "#EXTM3U\n#EXTINF:1,\n" + audio + "\n");
    for (const std::string& path : { audio, folder, fifo, empty, text, picture, playlist,
             dir / "missing.avi", std::string("/dev/zero") }) {
        VideoFrameSource video;
        EXPECT_FALSE(video.OpenFile(path)) << path;
        EXPECT_FALSE(video.ErrorText().empty()) << path;
        EXPECT_TRUE(video.LoadFrame(0).isNull()) << path;
    }
}

TEST(VideoFrameSource, IndexPromisingMoreThanTheFileHoldsGivesTheLastFrameThere)
{
    // The index at the front promises 100 frames; the file is cut after
    // about half of them, as a download that stopped.
    sd::test::TempDir dir;
    const std::string whole = dir / "whole.mp4";
    ASSERT_TRUE(sd::test::WriteVideo(
        whole, "mp4", AV_CODEC_ID_MPEG4, 64, 48, 100, 25,
        [](AVFrame* f, int i) { sd::test::FillGrey(f, 16 + 2 * i, 8); }, 12, nullptr,
        "movflags=faststart"));
    const std::string bytes = sd::test::ReadAll(whole);
    const std::string cut = dir.Write("cut.mp4", bytes.substr(0, bytes.size() / 2));
    VideoFrameSource video;
    ASSERT_TRUE(video.OpenFile(cut)) << video.ErrorText();
    EXPECT_EQ(video.FrameCount(), 100);
    const auto frameOf = [](const QImage& image) {
        const double luma = qGray(image.pixel(32, 24)) * 219.0 / 255 + 16;
        return static_cast<int>((luma - 16) / 2 + 0.5);
    };
    EXPECT_NEAR(frameOf(video.LoadFrame(10)), 10, 1);
    const QImage late = video.LoadFrame(95);
    ASSERT_FALSE(late.isNull()) << video.ErrorText();
    EXPECT_GT(frameOf(late), 20);
    EXPECT_LT(frameOf(late), 80);
}

TEST(VideoFrameSource, PictureLimitIsTheCallers)
{
    sd::test::TempDir dir;
    const std::string path = dir / "v.avi";
    ASSERT_TRUE(sd::test::WriteVideo(path, "avi", AV_CODEC_ID_MPEG4, 64, 48, 3, 25,
        [](AVFrame* f, int) { sd::test::FillGrey(f, 100); }));
    VideoLimits limits;
    limits.maxPixels = 64 * 48 - 1;
    VideoFrameSource video;
    EXPECT_FALSE(video.OpenFile(path, limits));
    limits.maxPixels = 64 * 48;
    EXPECT_TRUE(video.OpenFile(path, limits));
}

// Stills of every narrow width and of the common sizes: the picture comes
// back whole, its top half one grey and its bottom half another, up to the
// last column and row (the halves meet on a block boundary, so the encoder
// keeps them apart). Under valgrind or ASan this also shows that the
// conversion never writes outside its buffers.
struct StillKind {
    const char* name;
    AVCodecID codec;
    AVPixelFormat pixels;
    bool fullRange; // luma 0..255 rather than 16..235
};

const StillKind kStillKinds[] = {
    { "mpeg4", AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, false },
    { "mjpeg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, true },
};

constexpr int kTopLuma = 60, kBottomLuma = 190;

int HalvesSplit(QSize size)
{
    return size.height() / 16 * 8;
}

// A one-frame clip of the two greys; its path.
std::string WriteHalves(const sd::test::TempDir& dir, const StillKind& k, QSize size)
{
    const std::string path = dir
        / (std::string(k.name) + "-" + std::to_string(size.width()) + "x"
            + std::to_string(size.height()) + ".avi");
    const int split = HalvesSplit(size);
    const auto halves = [split](AVFrame* f, int) {
        sd::test::FillGrey(f, kTopLuma);
        for (int y = split; y < f->height; ++y)
            std::memset(
                f->data[0] + y * f->linesize[0], kBottomLuma, static_cast<size_t>(f->width));
    };
    EXPECT_TRUE(sd::test::WriteVideo(path, "avi", k.codec, size.width(), size.height(), 1, 25,
        halves, 12, nullptr, nullptr, k.pixels));
    return path;
}

// The first and last row and the last column hold the greys of their halves.
void ExpectHalves(const QImage& still, const StillKind& k)
{
    const int split = HalvesSplit(still.size());
    const auto expect = [&](int x, int y) {
        const int luma = y < split ? kTopLuma : kBottomLuma;
        const int want = k.fullRange ? luma : (luma - 16) * 255 / 219;
        const QRgb got = still.pixel(x, y);
        EXPECT_NEAR(qRed(got), want, 12) << x << "," << y;
        EXPECT_NEAR(qGreen(got), want, 12) << x << "," << y;
        EXPECT_NEAR(qBlue(got), want, 12) << x << "," << y;
    };
    for (int x = 0; x < still.width(); ++x) {
        expect(x, 0);
        expect(x, still.height() - 1);
    }
    for (int y = 0; y < still.height(); ++y)
        if (y < split - 4 || y >= split + 4)
            expect(still.width() - 1, y);
}

TEST(VideoDecoder, StillsOfEveryWidthComeBackWhole)
{
    // In this process, where a write past the picture's own rows is seen.
    av_log_set_level(AV_LOG_QUIET);
    std::vector<QSize> sizes;
    for (int w = 1; w <= 64; ++w)
        sizes.emplace_back(w, 16);
    for (QSize common : { QSize(1080, 1920), QSize(856, 480), QSize(424, 240), QSize(200, 200) })
        sizes.push_back(common);
    sd::test::TempDir dir;
    for (const StillKind& k : kStillKinds)
        for (const QSize size : sizes) {
            SCOPED_TRACE(
                testing::Message() << k.name << " " << size.width() << "x" << size.height());
            const int fd = ::open(WriteHalves(dir, k, size).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            VideoInput input;
            input.fd = fd;
            input.size = ::lseek(fd, 0, SEEK_END);
            VideoDecoder video;
            const bool opened = video.Open(input);
            QImage still(size, QImage::Format_RGB32);
            const bool decoded
                = opened && video.LoadFrameInto(0, size, still.bits(), still.bytesPerLine());
            ::close(fd);
            ASSERT_TRUE(opened && decoded) << video.ErrorText();
            EXPECT_EQ(video.Size(), size);
            ExpectHalves(still, k);
            if (HasFailure())
                return;
        }
}

TEST(VideoFrameSource, StillsComeBackWholeFromTheDecodingChild)
{
    av_log_set_level(AV_LOG_QUIET);
    sd::test::TempDir dir;
    for (const StillKind& k : kStillKinds)
        for (const QSize size : { QSize(24, 16), QSize(1, 16), QSize(17, 16), QSize(856, 480) }) {
            SCOPED_TRACE(
                testing::Message() << k.name << " " << size.width() << "x" << size.height());
            VideoFrameSource video;
            ASSERT_TRUE(video.OpenFile(WriteHalves(dir, k, size))) << video.ErrorText();
            EXPECT_EQ(video.Size(), size);
            const QImage still = video.LoadFrame(0);
            ASSERT_EQ(still.size(), size) << video.ErrorText();
            ExpectHalves(still, k);
        }
}

TEST(VideoFrameSource, FramesFromTheHelperEqualThoseDecodedHere)
{
    // Detail in every row and column, odd sizes: a row or column that slips
    // where the helper writes its padded rows or where they are copied out
    // shows as a difference.
    av_log_set_level(AV_LOG_QUIET);
    sd::test::TempDir dir;
    const std::string path = dir / "detail.avi";
    ASSERT_TRUE(sd::test::WriteVideo(
        path, "avi", AV_CODEC_ID_MPEG4, 61, 37, 10, 25,
        [](AVFrame* f, int i) {
            for (int y = 0; y < f->height; ++y)
                for (int x = 0; x < f->width; ++x)
                    f->data[0][y * f->linesize[0] + x]
                        = static_cast<uint8_t>(16 + (x * 29 + y * 11 + i * 40) % 200);
            for (int p = 1; p <= 2; ++p)
                for (int y = 0; y < (f->height + 1) / 2; ++y)
                    for (int x = 0; x < (f->width + 1) / 2; ++x)
                        f->data[p][y * f->linesize[p] + x]
                            = static_cast<uint8_t>(60 + (x * 9 + y * p * 7) % 120);
        },
        4));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    VideoInput input;
    input.fd = fd;
    input.size = ::lseek(fd, 0, SEEK_END);
    VideoDecoder here;
    ASSERT_TRUE(here.Open(input)) << here.ErrorText();
    VideoFrameSource video;
    ASSERT_TRUE(video.OpenFile(path)) << video.ErrorText();
    for (const int index : { 0, 6 })
        for (const QSize size : { QSize(61, 37), QSize(32, 20), QSize(7, 5), QSize(120, 74) }) {
            SCOPED_TRACE(testing::Message()
                << "frame " << index << " at " << size.width() << "x" << size.height());
            QImage expected(size, QImage::Format_RGB32);
            ASSERT_TRUE(here.LoadFrameInto(index, size, expected.bits(), expected.bytesPerLine()));
            const QImage frame = video.LoadFrame(index, size);
            ASSERT_EQ(frame.size(), size) << video.ErrorText();
            EXPECT_EQ(frame.format(), QImage::Format_RGB32);
            EXPECT_TRUE(frame == expected);
        }
    ::close(fd);
}

TEST(VideoFrameSource, CodecsOutsideTheListAreRefused)
{
    av_log_set_level(AV_LOG_QUIET);
    sd::test::TempDir dir;
    const std::string path = dir / "lossless.avi";
    ASSERT_TRUE(sd::test::WriteVideo(path, "avi", AV_CODEC_ID_FFV1, 32, 16, 2, 25,
        [](AVFrame* f, int) { sd::test::FillGrey(f, 100); }));
    VideoFrameSource video;
    EXPECT_FALSE(video.OpenFile(path));
    EXPECT_NE(video.ErrorText().find("ffv1"), std::string::npos) << video.ErrorText();
    EXPECT_TRUE(video.LoadFrame(0).isNull());
}

TEST(VideoFrameSource, TheDecodingChildNeverWaitsForTheLogLockOfTheParent)
{
    // A video cut off before its index: the decoder logs while it fails.
    sd::test::TempDir dir;
    const std::string whole = dir / "whole.mp4";
    ASSERT_TRUE(sd::test::WriteVideo(whole, "mp4", AV_CODEC_ID_MPEG4, 64, 48, kFrames, 25,
        [](AVFrame* f, int i) { sd::test::FillGrey(f, GreyOf(i)); }));
    const std::string bytes = sd::test::ReadAll(whole);
    ASSERT_GT(bytes.size(), 1000u);
    const std::string cut = dir.Write("cut.mp4", bytes.substr(0, bytes.size() / 2));
    // Another thread logs without pause: FFmpeg's default log holds its lock
    // at most forks. Empty lines print nothing. A plain thread: the state of
    // a std::thread would look lost in every child, where only its memory
    // is left.
    av_log_set_level(AV_LOG_INFO);
    std::atomic<bool> done { false };
    pthread_t logger;
    ASSERT_EQ(::pthread_create(
                  &logger, nullptr,
                  [](void* stop) -> void* {
                      while (!*static_cast<std::atomic<bool>*>(stop))
                          av_log(nullptr, AV_LOG_INFO, "%s", "");
                      return nullptr;
                  },
                  &done),
        0);
    // Each open fails with the decoder's own reason. A child stuck on the
    // lock says nothing: it is killed at the job's time limit, and the open
    // fails with the helper's plain failure instead.
    for (int i = 0; i < 50; ++i) {
        VideoFrameSource video;
        const bool opened = video.OpenFile(cut);
        if (opened || video.ErrorText() == "the video decoder failed") {
            ADD_FAILURE() << "open " << i << ": " << video.ErrorText();
            break;
        }
    }
    done = true;
    ::pthread_join(logger, nullptr);
    av_log_set_level(AV_LOG_QUIET);
}

} // namespace
