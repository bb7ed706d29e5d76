// Picture and video loading into an image frame, each against a baseline run
// in the same process on the same file:
//   - a 24-megapixel JPEG fitted into a 960 x 540 cell, against libjpeg-turbo
//     decoding the same file at the same DCT scale (goal: at most 1.3);
//   - a 12-megapixel PNG against Qt's PNG reader in this process;
//   - a JPEG 2000 photo, decoded in a child, against OpenJPEG's own decode
//     in this process at the same reduced resolution (goal: at most 1.3);
//   - a random frame of a 1080p H.264 file (10 minutes with SD_BENCH_FULL,
//     1 minute otherwise) into the cell, against FFmpeg's open, seek, decode
//     and convert of the same frame to the same size in this process (goal:
//     at most 1.3), and against the ffmpeg command's "-ss T -frames:v 1" at
//     the same time, what a user would run instead (goal: at most 1.0);
//   - bytes kept per frame in the minimal-memory mode against the cell's
//     width x height x 4 (goal: at most 1.1).
// The JPEG, JPEG 2000 and in-process video goals count with paired rounds
// (PairedRatio): both sides run on the same processors at the same time of
// the machine's load, and on a loaded machine the medians of separately
// timed runs can fall into different phases of it.
#include "BenchSupport.h"

#include "display/qt/ImageFrameUnit.h"
#include "imaging/FitGeometry.h"
#include "imaging/Jpeg2000Decoder.h"
#include "tests/imaging/ImagingFixtures.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <jpeglib.h>
#include <openjpeg.h>
#include <string>
#include <vector>

namespace {

using sd::bench::TempFolder;

constexpr int kCellW = 960, kCellH = 540;
constexpr int kVideoFps = 25;

struct Inputs {
    TempFolder dir;
    std::string jpeg24, png12, jp2, video;
    QByteArray jp2Bytes;
    QSize jpegSize { 6000, 4000 };
    QSize jp2Size { 2400, 1600 };
    int videoFrames = 0;
    std::vector<int> videoPicks;
};
Inputs* g_in = nullptr;

// A photo-like picture: smooth gradients with fine noise, so the coders see
// about the entropy a camera picture has.
QImage PhotoLike(int w, int h, int noise)
{
    QImage image(w, h, QImage::Format_RGB32);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise;
            line[x] = qRgb(std::clamp(x * 255 / w + n, 0, 255), std::clamp(y * 255 / h + n, 0, 255),
                std::clamp((x + y) * 255 / (w + h) - n, 0, 255));
        }
    }
    return image;
}

bool WriteFile(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool MakeInputs()
{
    Inputs& in = *g_in;
    in.jpeg24 = in.dir.path() + "/photo24.jpg";
    in.png12 = in.dir.path() + "/photo12.png";
    in.jp2 = in.dir.path() + "/photo.jpg2000";
    in.video = in.dir.path() + "/clip.mp4";
    if (!WriteFile(in.jpeg24, sd::test::Encode(PhotoLike(6000, 4000, 12), "jpeg", 90)))
        return false;
    if (!WriteFile(in.png12, sd::test::Encode(PhotoLike(4000, 3000, 2), "png")))
        return false;
    in.jp2Bytes = sd::test::EncodeJpeg2000(
        PhotoLike(in.jp2Size.width(), in.jp2Size.height(), 8), false, 20);
    if (in.jp2Bytes.isEmpty() || !WriteFile(in.jp2, in.jp2Bytes))
        return false;
    const int seconds = sd::bench::FullSize() ? 600 : 60;
    in.videoFrames = seconds * kVideoFps;
    std::fprintf(stderr, "writing a %d-second 1080p H.264 video...\n", seconds);
    const bool video = sd::test::WriteVideo(
        in.video, "mp4", AV_CODEC_ID_H264, 1920, 1080, in.videoFrames, kVideoFps,
        [](AVFrame* f, int i) {
            for (int y = 0; y < f->height; ++y) {
                uint8_t* row = f->data[0] + y * f->linesize[0];
                for (int x = 0; x < f->width; ++x)
                    row[x] = static_cast<uint8_t>(16 + ((x + y + 3 * i) & 127));
            }
            for (int p = 1; p <= 2; ++p)
                for (int y = 0; y < f->height / 2; ++y)
                    std::memset(
                        f->data[p] + y * f->linesize[p], 100 + 20 * p + (i & 15), f->width / 2);
        },
        250, "ultrafast");
    // Fixed picks inside the frame's range, the same for both sides.
    for (int k = 1; k <= 5; ++k)
        in.videoPicks.push_back(100 + (in.videoFrames - 200) * k / 6 + 37 * k);
    return video;
}

// ---- JPEG --------------------------------------------------------------------

// The smallest libjpeg scale whose output still covers what the stretched
// cell needs: the same scale the frame asks for.
int DctDenominator(QSize full)
{
    const QSize need = sd::imaging::NeededDecodeSize(
        full, double(kCellW) / full.width(), double(kCellH) / full.height());
    for (int d : { 8, 4, 2 })
        if ((full.width() + d - 1) / d >= need.width()
            && (full.height() + d - 1) / d >= need.height())
            return d;
    return 1;
}

// One decode of the 24 MP JPEG at that scale into BGRX rows; the decoded
// width.
int TurboJpegScaledDecode(int denom, std::vector<unsigned char>& out)
{
    const QByteArray bytes = ReadFile(g_in->jpeg24);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denom);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    out.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p
            = out.data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &p, 1);
    }
    const int width = static_cast<int>(cinfo.output_width);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
    return width;
}

void BM_TurboJpegScaledDecode(benchmark::State& state)
{
    const int denom = DctDenominator(g_in->jpegSize);
    std::vector<unsigned char> out;
    for (auto _ : state)
        state.counters["decoded_w"] = TurboJpegScaledDecode(denom, out);
}

// A frame of the scene's cell size, in either memory mode, that loads one
// picture file.
struct CellFrame {
    explicit CellFrame(bool minimal)
    {
        frame.resize(kCellW + 2, kCellH + 2);
        frame.ResampleToView = minimal;
    }
    bool Load(const std::string& path)
    {
        frame.SetFileName(path);
        return frame.LoadContent();
    }
    TImageFrame frame;
};

void FrameLoad(benchmark::State& state, const std::string& path, bool minimal, QSize full)
{
    CellFrame cell(minimal);
    for (auto _ : state) {
        if (!cell.Load(path)) {
            state.SkipWithError("load failed");
            return;
        }
    }
    const QSize kept = cell.frame.View()->Bitmap.size();
    state.counters["kept_w"] = kept.width();
    state.counters["kept_h"] = kept.height();
    state.counters["kept_bytes"] = static_cast<double>(cell.frame.KeptBytes());
    if (full.isValid() && kept == full)
        state.SkipWithError("decoded at full size");
}

void BM_FrameJpeg24Fast(benchmark::State& s)
{
    FrameLoad(s, g_in->jpeg24, false, g_in->jpegSize);
}
void BM_FrameJpeg24Minimal(benchmark::State& s)
{
    FrameLoad(s, g_in->jpeg24, true, g_in->jpegSize);
}

// ---- PNG ---------------------------------------------------------------------

void BM_QtPngPlainDecode(benchmark::State& state)
{
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(g_in->png12));
        reader.setAllocationLimit(1024);
        QImage image = reader.read();
        if (image.isNull())
            state.SkipWithError("png decode failed");
        benchmark::DoNotOptimize(image.constBits());
    }
}
void BM_FramePng12Fast(benchmark::State& s)
{
    FrameLoad(s, g_in->png12, false, QSize());
}
void BM_FramePng12Minimal(benchmark::State& s)
{
    FrameLoad(s, g_in->png12, true, QSize());
}

// ---- JPEG 2000 ---------------------------------------------------------------

// OpenJPEG's own decode in this process, from the file's bytes in memory,
// dropping `reduce` resolution levels, and the RGB picture every caller
// needs made from its components.
struct OpjMemory {
    const QByteArray* bytes;
    OPJ_SIZE_T pos = 0;
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    const OPJ_SIZE_T left = OPJ_SIZE_T(m->bytes->size()) - m->pos;
    if (left == 0)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = std::min(size, left);
    std::memcpy(buffer, m->bytes->constData() + m->pos, n);
    m->pos += n;
    return n;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(OPJ_OFF_T(m->pos) + count, 0, m->bytes->size());
    const OPJ_OFF_T moved = to - OPJ_OFF_T(m->pos);
    m->pos = OPJ_SIZE_T(to);
    return moved;
}

OPJ_BOOL OpjSeek(OPJ_OFF_T to, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    if (to < 0 || to > m->bytes->size())
        return OPJ_FALSE;
    m->pos = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

QImage OpenJpegDecode(const QByteArray& bytes, int reduce)
{
    OpjMemory memory { &bytes };
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, OPJ_UINT64(bytes.size()));
    opj_stream_set_read_function(stream, OpjRead);
    opj_stream_set_skip_function(stream, OpjSkip);
    opj_stream_set_seek_function(stream, OpjSeek);
    const bool jp2 = bytes.startsWith(QByteArray("\0\0\0\x0cjP  ", 8));
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* image = nullptr;
    QImage out;
    if (opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image)
        && opj_set_decoded_resolution_factor(codec, OPJ_UINT32(reduce))
        && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)
        && image->numcomps >= 3) {
        const opj_image_comp_t* c = image->comps;
        const int w = int(c[0].w), h = int(c[0].h);
        out = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            const size_t row = size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(c[0].data[row + x], c[1].data[row + x], c[2].data[row + x]);
        }
    }
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return out;
}

// The resolution levels the frame drops: as many as keep the picture at
// least the size the stretched cell needs (the same rule as the JPEG's DCT
// scale).
int Jp2ReduceFactor(QSize full)
{
    const QSize need = sd::imaging::NeededDecodeSize(
        full, double(kCellW) / full.width(), double(kCellH) / full.height());
    int reduce = 0;
    for (int r = 1; r <= 8; ++r) {
        const int d = 1 << r;
        if ((full.width() + d - 1) / d < need.width()
            || (full.height() + d - 1) / d < need.height())
            break;
        reduce = r;
    }
    return reduce;
}

void BM_OpenJpegReducedDecode(benchmark::State& state)
{
    const int reduce = Jp2ReduceFactor(g_in->jp2Size);
    for (auto _ : state) {
        const QImage image = OpenJpegDecode(ReadFile(g_in->jp2), reduce);
        if (image.isNull()) {
            state.SkipWithError("jp2 decode failed");
            return;
        }
        state.counters["decoded_w"] = image.width();
        benchmark::DoNotOptimize(image.constBits());
    }
}
void BM_FrameJp2Fast(benchmark::State& s)
{
    FrameLoad(s, g_in->jp2, false, g_in->jp2Size);
}
void BM_FrameJp2Minimal(benchmark::State& s)
{
    FrameLoad(s, g_in->jp2, true, g_in->jp2Size);
}

// ---- video -------------------------------------------------------------------

std::string SecondsText(int frame)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(frame) / kVideoFps);
    return text;
}

void BM_FfmpegCommandSeekFrame(benchmark::State& state)
{
    size_t k = 0;
    for (auto _ : state) {
        const int pick = g_in->videoPicks[k++ % g_in->videoPicks.size()];
        if (!sd::bench::RunQuiet({ "ffmpeg", "-nostdin", "-v", "quiet", "-ss", SecondsText(pick),
                "-i", g_in->video, "-frames:v", "1", "-f", "null", "-" })) {
            state.SkipWithError("ffmpeg command failed");
            return;
        }
    }
}

// A frame as a program takes it with FFmpeg in its own process: open the
// file, its best video stream and its decoder, seek back from the frame's
// time (AVSEEK_FLAG_BACKWARD), decode up to the first frame at or after it
// (the last one at the end), and convert that with the scaler's bilinear
// filter to an RGB32 picture of `size`. The decoder's threads are FFmpeg's
// choice, as the frame's decoder leaves them. Opened each time, as the frame
// opens each video it loads. Null when any step fails.
QImage FfmpegFrame(const std::string& path, int index, QSize size)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return {};
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* last = av_frame_alloc();
    QImage out;
    const AVCodec* decoder = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
        : -1;
    if (stream >= 0 && packet && frame && last && (codec = avcodec_alloc_context3(decoder))
        && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0) {
        codec->thread_count = 0;
        const AVStream* st = format->streams[stream];
        const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const std::int64_t target
            = start + av_rescale_q(index, av_inv_q(st->avg_frame_rate), st->time_base);
        bool found = false, ended = false;
        if (avcodec_open2(codec, decoder, nullptr) >= 0
            && av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            while (!found && !ended) {
                if (av_read_frame(format, packet) < 0) {
                    ended = true;
                    avcodec_send_packet(codec, nullptr);
                } else {
                    if (packet->stream_index == stream)
                        avcodec_send_packet(codec, packet);
                    av_packet_unref(packet);
                }
                while (!found && avcodec_receive_frame(codec, frame) >= 0) {
                    found = frame->best_effort_timestamp >= target;
                    av_frame_unref(last);
                    av_frame_move_ref(last, frame);
                }
            }
        }
        // The last frame decoded stands for one past the end.
        if (last->data[0]) {
            SwsContext* sws = sws_getContext(last->width, last->height,
                AVPixelFormat(last->format), size.width(), size.height(), AV_PIX_FMT_RGB32,
                SWS_BILINEAR, nullptr, nullptr, nullptr);
            out = QImage(size, QImage::Format_RGB32);
            uint8_t* dst[4] = { out.bits() };
            const int dstLinesize[4] = { int(out.bytesPerLine()) };
            if (!sws
                || sws_scale(sws, last->data, last->linesize, 0, last->height, dst, dstLinesize)
                    != size.height())
                out = QImage();
            sws_freeContext(sws);
        }
    }
    av_frame_free(&last);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return out;
}

void BM_FrameVideoRandomFrame(benchmark::State& state)
{
    CellFrame cell(true);
    size_t k = 0;
    cell.frame.Random = [&k](int, int) { return g_in->videoPicks[k++ % g_in->videoPicks.size()]; };
    for (auto _ : state) {
        if (!cell.Load(g_in->video)) {
            state.SkipWithError("video frame failed");
            return;
        }
    }
}

constexpr int kJpegRuns = 10, kPngRuns = 5, kJp2Runs = 3, kVideoRuns = 5;
BENCHMARK(BM_TurboJpegScaledDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kJpegRuns);
BENCHMARK(BM_FrameJpeg24Fast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kJpegRuns);
BENCHMARK(BM_FrameJpeg24Minimal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kJpegRuns);
BENCHMARK(BM_QtPngPlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kPngRuns);
BENCHMARK(BM_FramePng12Fast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kPngRuns);
BENCHMARK(BM_FramePng12Minimal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kPngRuns);
BENCHMARK(BM_OpenJpegReducedDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kJp2Runs);
BENCHMARK(BM_FrameJp2Fast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kJp2Runs);
BENCHMARK(BM_FrameJp2Minimal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kJp2Runs);
BENCHMARK(BM_FfmpegCommandSeekFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kVideoRuns);
BENCHMARK(BM_FrameVideoRandomFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kVideoRuns);

std::string Name(const char* bench, int runs)
{
    return std::string(bench) + "/iterations:" + std::to_string(runs) + "/real_time";
}

// Keeps the counters as the benchmarks reported them (the kept bytes of the
// minimal-memory mode, the decoded widths).
class Reporter : public sd::bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            for (const auto& [name, counter] : r.counters)
                counters_[r.benchmark_name()][name] = counter.value;
        RatioReporter::ReportRuns(runs);
    }
    // The counter's last value; -1 when the benchmark did not report it.
    double Counter(const std::string& bench, const std::string& name) const
    {
        const auto b = counters_.find(bench);
        if (b == counters_.end())
            return -1;
        const auto c = b->second.find(name);
        return c == b->second.end() ? -1 : c->second;
    }

private:
    std::map<std::string, std::map<std::string, double>> counters_;
};

// ---- paired rounds behind the goals of the decodes in this process ----------

// One call's time in seconds; -1 when it failed.
template <class Work> double Timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return ok ? took.count() : -1;
}

// The frame's load against a baseline decode, in paired rounds (see
// PairedRatio): both run on this thread alone, so a machine whose load
// changes over seconds would otherwise tilt the medians of separate runs.
template <class Baseline>
sd::bench::PairedFigures PairedFrameLoad(
    const std::string& path, bool minimal, int rounds, Baseline baseline)
{
    CellFrame cell(minimal);
    return sd::bench::PairedRatio(rounds, [&](bool isBaseline) {
        return isBaseline ? Timed(baseline) : Timed([&] { return cell.Load(path); });
    });
}

// The frame's video still (minimal memory: the frame as the cell shows it)
// against FfmpegFrame on the same picks, in paired rounds. Both must end as
// the same picture first, the same frame at the same size, or the figure
// means nothing: `differs` then says how they differ, and no rounds run.
sd::bench::PairedFigures PairedVideoStill(int rounds, std::string& differs)
{
    const std::vector<int>& picks = g_in->videoPicks;
    const QSize size(kCellW, kCellH);
    CellFrame cell(true);
    int pick = picks.front();
    cell.frame.Random = [&pick](int, int) { return pick; };
    const QImage ours = cell.Load(g_in->video) ? cell.frame.View()->Bitmap : QImage();
    const QImage theirs = FfmpegFrame(g_in->video, pick, size);
    if (ours.isNull() || theirs.isNull()) {
        differs = "a side decoded nothing";
        return {};
    }
    if (ours.size() != theirs.size()) {
        differs = "sizes " + std::to_string(ours.width()) + "x" + std::to_string(ours.height())
            + " and " + std::to_string(theirs.width()) + "x" + std::to_string(theirs.height());
        return {};
    }
    // Neighbouring frames of the clip differ by several levels on average.
    double sum = 0;
    for (int y = 0; y < size.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(theirs.constScanLine(y));
        for (int x = 0; x < size.width(); ++x)
            sum += std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x]))
                + std::abs(qBlue(a[x]) - qBlue(b[x]));
    }
    const double mean = sum / (3.0 * size.width() * size.height());
    if (mean > 0.5) {
        differs = "pixels differ by " + std::to_string(mean) + " levels on average";
        return {};
    }
    // Each side takes the next pick in each round.
    size_t taken[2] = {};
    return sd::bench::PairedRatio(rounds, [&](bool isBaseline) {
        const int next = picks[taken[isBaseline]++ % picks.size()];
        if (isBaseline)
            return Timed([&] { return !FfmpegFrame(g_in->video, next, size).isNull(); });
        pick = next;
        return Timed([&] { return cell.Load(g_in->video); });
    });
}

constexpr int kJpegRounds = 21, kJp2Rounds = 15, kVideoRounds = 21;

} // namespace


int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    sd::bench::InitializeInterleaved(&argc, argv);
    Inputs inputs;
    g_in = &inputs;
    if (!MakeInputs()) {
        std::fprintf(stderr, "cannot write the benchmark's inputs\n");
        return 1;
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Figures without a goal are shown for comparison only.
    const auto print = [&](const std::string& what, double ratio, double goal) {
        if (goal > 0)
            sd::bench::PrintGoal("  " + what, ratio, "<=", goal);
        else if (ratio < 0)
            std::printf("  %s = not measured\n", what.c_str());
        else
            std::printf("  %s = %.3f\n", what.c_str(), ratio);
    };
    std::printf("\nRatios against baselines measured in this run:\n");
    // The goals of the decodes in this process count with paired rounds.
    const auto printPaired = [&](const std::string& what, const sd::bench::PairedFigures& f) {
        print(what, f.ratio, 1.3);
        if (f.ratio >= 0)
            std::printf("    (paired rounds; one load %.1f ms, its baseline %.1f ms)\n",
                f.measured * 1e3, f.baseline * 1e3);
    };
    const int denom = DctDenominator(inputs.jpegSize);
    std::vector<unsigned char> turboOut;
    const auto turbo = [&] { return TurboJpegScaledDecode(denom, turboOut) > 0; };
    for (const auto& [minimal, mode] : { std::pair { false, "fast mode" },
             std::pair { true, "minimal memory" } })
        printPaired(std::string("24 MP JPEG into 960x540, ") + mode + " / libjpeg-turbo scaled",
            PairedFrameLoad(inputs.jpeg24, minimal, kJpegRounds, turbo));
    print("12 MP PNG into 960x540, fast mode / Qt PNG decode",
        reporter.Ratio(Name("BM_FramePng12Fast", kPngRuns), Name("BM_QtPngPlainDecode", kPngRuns)),
        0);
    print("12 MP PNG into 960x540, minimal memory / Qt PNG decode",
        reporter.Ratio(
            Name("BM_FramePng12Minimal", kPngRuns), Name("BM_QtPngPlainDecode", kPngRuns)),
        0);
    // Both sides decode at the same resolution, or the ratio means nothing.
    const std::string jp2Baseline = Name("BM_OpenJpegReducedDecode", kJp2Runs);
    const double baselineWidth = reporter.Counter(jp2Baseline, "decoded_w");
    const double keptWidth = reporter.Counter(Name("BM_FrameJp2Fast", kJp2Runs), "kept_w");
    const bool sameResolution = baselineWidth < 0 || keptWidth < 0 || baselineWidth == keptWidth;
    if (!sameResolution)
        std::printf("  JPEG 2000: the frame kept %g pixels wide, OpenJPEG decoded %g\n", keptWidth,
            baselineWidth);
    const int reduce = Jp2ReduceFactor(inputs.jp2Size);
    const auto openJpeg = [&] { return !OpenJpegDecode(ReadFile(inputs.jp2), reduce).isNull(); };
    for (const auto& [minimal, mode] : { std::pair { false, "fast mode" },
             std::pair { true, "minimal memory" } }) {
        const std::string what = std::string("JPEG 2000 photo into 960x540, ") + mode
            + " / OpenJPEG reduced decode in process";
        if (sameResolution)
            printPaired(what, PairedFrameLoad(inputs.jp2, minimal, kJp2Rounds, openJpeg));
        else
            print(what, -1, 1.3);
    }
    std::string differs;
    const sd::bench::PairedFigures video = PairedVideoStill(kVideoRounds, differs);
    if (!differs.empty())
        std::printf("  video still: the frame and FFmpeg in process differ (%s)\n", differs.c_str());
    printPaired("random 1080p H.264 frame into 960x540 / FFmpeg open+seek+decode+convert in "
                "process",
        video);
    print("random 1080p H.264 frame / ffmpeg -ss T -frames:v 1 (the user's alternative command)",
        reporter.Ratio(Name("BM_FrameVideoRandomFrame", kVideoRuns),
            Name("BM_FfmpegCommandSeekFrame", kVideoRuns)),
        1.0);
    const double cellBytes = double(kCellW) * kCellH * 4;
    for (const char* bench :
        { "BM_FrameJpeg24Minimal", "BM_FramePng12Minimal", "BM_FrameJp2Minimal" }) {
        const int runs = std::string(bench).find("Jpeg24") != std::string::npos ? kJpegRuns
            : std::string(bench).find("Png") != std::string::npos               ? kPngRuns
                                                                                : kJp2Runs;
        const double kept = reporter.Counter(Name(bench, runs), "kept_bytes");
        print(std::string("bytes kept, ") + bench + " / cell w x h x 4",
            kept < 0 ? -1 : kept / cellBytes, 1.1);
    }
    std::printf(
        "Both sides warm: the files in the page cache, each repetition after a first run.\n");
    return 0;
}
