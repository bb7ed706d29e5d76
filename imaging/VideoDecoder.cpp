/*
 * Decodes single frames of a video held in memory or behind a file descriptor and scales them into
 * the caller's RGB32 buffer. Open connects FFmpeg's demuxer to ReadPacket and Seek over a
 * ByteSource, restricts demuxers and decoders to the whitelists, picks the best video stream and
 * opens its decoder, keeping every FFmpeg object in State. While State exists, FrameCount and Size
 * read the stream's metadata, and LoadFrameInto seeks, decodes up to the frame for the requested
 * index and passes it to ScaleToRgb32. Any failure in Open drops State through Fail, so the other
 * methods then see no open video.
 */
#include "imaging/VideoDecoder.h"

#include "imaging/Scaler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sd::imaging {

namespace {

// Demuxers for the video files the display shows (.avi, .mpg/.mpeg, .mp4,
// .wmv and what such files really hold).
const char kFormatWhitelist[] = "avi,mpeg,mpegts,mpegvideo,mov,mp4,m4a,3gp,3g2,mj2,asf,"
                                "matroska,webm,h264,hevc,m4v,flv,mjpeg";

// Decoders for the video codecs such files hold: MPEG-1/2/4 and their
// Microsoft variants, H.263/H.264/H.265, Windows Media, Motion JPEG, VP8/9.
const char kCodecWhitelist[] = "mpeg1video,mpeg2video,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4,h263,"
                               "h264,hevc,wmv1,wmv2,wmv3,vc1,mjpeg,vp8,vp9";

// Size of the buffer that FFmpeg's custom I/O reads through.
constexpr int kIoBufferSize = 64 * 1024;

// The read position over the input.
struct ByteSource {
    // Points at the VideoInput given to Open, which is read again by every later LoadFrameInto, so
    // it must stay alive while the decoder is open.
    const VideoInput* input = nullptr;
    std::int64_t pos = 0;
};

// With a descriptor it reads at `pos` with pread, which leaves the descriptor's own file offset
// alone, and retries on EINTR; zero bytes read means end of file. Without one it copies from
// `bytes`, bounded by the smaller of `size` and the array's length: with size 1000, 800 bytes held
// and pos 700, at most 100 bytes come back.
int ReadPacket(void* opaque, uint8_t* buf, int bufSize)
{
    auto* s = static_cast<ByteSource*>(opaque);
    const VideoInput& in = *s->input;
    if (bufSize <= 0)
        return 0;
    if (in.fd >= 0) {
        for (;;) {
            const ssize_t n = ::pread(in.fd, buf, static_cast<size_t>(bufSize), s->pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return AVERROR(EIO);
            if (n == 0)
                return AVERROR_EOF;
            s->pos += n;
            return static_cast<int>(n);
        }
    }
    const std::int64_t left = std::min<std::int64_t>(in.size, in.bytes.size()) - s->pos;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, bufSize));
    std::memcpy(buf, in.bytes.constData() + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return n;
}

// AVSEEK_SIZE asks for the total length, which is answered from `size`, and the AVSEEK_FORCE hint
// bit is masked off. Positions past the end are accepted, and the next read then reports end of
// file; only negative positions are refused.
int64_t Seek(void* opaque, int64_t offset, int whence)
{
    auto* s = static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE)
        return s->input->size;
    std::int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = s->pos + offset;
        break;
    case SEEK_END:
        target = s->input->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    s->pos = target;
    return target;
}

// A container never opens further files or addresses.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Both parts are positive, so av_q2d and av_inv_q on it never divide by zero or give a negative
// frame time.
bool ValidRate(AVRational r)
{
    return r.num > 0 && r.den > 0;
}

} // namespace

// Owns every FFmpeg object of one open video. The destructor frees the frames and the decoder
// first, then closes the demuxer while its I/O context still exists, and frees that context last.
// The demuxer does not free custom I/O, and the buffer is taken from the context because the
// context may have replaced the one allocated in Open.
struct VideoDecoder::State {
    ByteSource source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* kept = nullptr;
    int stream = -1;
    std::int64_t maxPixels = 0;

    ~State()
    {
        av_frame_free(&kept);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

// Records the reason and drops all state, so after any failure FrameCount gives 0, Size gives an
// empty size and LoadFrameInto refuses.
bool VideoDecoder::Fail(std::string text)
{
    error_ = std::move(text);
    state_.reset();
    return false;
}

bool VideoDecoder::Open(const VideoInput& input, const VideoLimits& limits)
{
    // Any video opened earlier is closed first.
    state_ = std::make_unique<State>();
    error_.clear();
    State& s = *state_;
    s.source.input = &input;
    s.maxPixels = limits.maxPixels;
    if (input.size <= 0)
        return Fail("empty video file");
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return Fail("out of memory");
    s.io = avio_alloc_context(buffer, kIoBufferSize, 0, &s.source, ReadPacket, nullptr, Seek);
    if (!s.io) {
        // The I/O context was not made, so State does not own the buffer yet.
        av_free(buffer);
        return Fail("out of memory");
    }
    s.format = avformat_alloc_context();
    if (!s.format)
        return Fail("out of memory");
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = RefuseNestedOpen;
    // Copied with av_strdup because the context frees its whitelists itself.
    s.format->format_whitelist = av_strdup(kFormatWhitelist);
    // Probing the streams opens decoders too: only ours.
    s.format->codec_whitelist = av_strdup(kCodecWhitelist);
    if (avformat_open_input(&s.format, "", nullptr, nullptr) < 0) {
        s.format = nullptr; // freed by the failed open
        return Fail("not a video");
    }
    if (avformat_find_stream_info(s.format, nullptr) < 0)
        return Fail("unreadable video");
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s.stream < 0)
        return Fail("no video stream");
    const AVCodecParameters* par = s.format->streams[s.stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        return Fail("no decoder");
    // av_match_list is positive only when the decoder's name is one of the list's entries.
    if (av_match_list(decoder->name, kCodecWhitelist, ',') <= 0)
        return Fail(std::string("video codec not accepted (") + decoder->name + ")");
    // Checked against maxPixels before the decoder opens; setting max_pixels below makes the
    // decoder refuse larger frames as well.
    if (par->width < 1 || par->height < 1
        || static_cast<std::int64_t>(par->width) * par->height > s.maxPixels)
        return Fail("video picture size out of range");
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec || avcodec_parameters_to_context(s.codec, par) < 0)
        return Fail("no decoder");
    s.codec->max_pixels = s.maxPixels;
    s.codec->thread_count = limits.threads;
    s.codec->codec_whitelist = av_strdup(kCodecWhitelist);
    if (avcodec_open2(s.codec, decoder, nullptr) < 0)
        return Fail("cannot open the video decoder");
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    s.kept = av_frame_alloc();
    if (!s.packet || !s.frame || !s.kept)
        return Fail("out of memory");
    return true;
}

// Uses the container's frame count when it has one, otherwise duration times average rate: a
// 10-second stream at 25 fps gives 250. The stream's own duration is preferred, then the
// container's, which is in AV_TIME_BASE units. An unknown or implausibly large result gives 0.
std::int64_t VideoDecoder::FrameCount() const
{
    if (!state_)
        return 0;
    const AVStream* st = state_->format->streams[state_->stream];
    if (st->nb_frames > 0)
        return st->nb_frames;
    const AVRational fps = st->avg_frame_rate;
    if (!ValidRate(fps))
        return 0;
    double seconds = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && ValidRate(st->time_base))
        seconds = st->duration * av_q2d(st->time_base);
    else if (state_->format->duration != AV_NOPTS_VALUE && state_->format->duration > 0)
        seconds = state_->format->duration / double(AV_TIME_BASE);
    const double n = seconds * av_q2d(fps);
    return n > 0 && n < 1e12 ? static_cast<std::int64_t>(n) : 0;
}

QSize VideoDecoder::Size() const
{
    if (!state_)
        return {};
    const AVCodecParameters* par = state_->format->streams[state_->stream]->codecpar;
    return QSize(par->width, par->height);
}

bool VideoDecoder::LoadFrameInto(
    std::int64_t index, QSize size, uchar* out, qsizetype stride, bool outPadded)
{
    if (!state_) {
        error_ = "no video open";
        return false;
    }
    State& s = *state_;
    AVStream* st = s.format->streams[s.stream];
    const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // Falls back to r_frame_rate when the average rate is unknown.
    AVRational fps = ValidRate(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    std::int64_t target = start;
    // Converts the frame index to a timestamp: at 25 fps and time base 1/90000, index 50 is 2
    // seconds, 180000 ticks after start. Without usable rates any index maps to the start.
    if (index > 0 && ValidRate(fps) && ValidRate(st->time_base))
        target = start + av_rescale_q(index, av_inv_q(fps), st->time_base);
    // Frames shortly before the target still feed the ones after it; frames
    // long before it that nothing refers to are skipped undecoded.
    const std::int64_t nearTarget = ValidRate(fps) && ValidRate(st->time_base)
        ? target - av_rescale_q(8, av_inv_q(fps), st->time_base)
        : target;

    // The frame kept is the latest decoded by any attempt: a later attempt
    // that decodes nothing leaves an earlier attempt's frame in place.
    av_frame_unref(s.kept);
    // Each round of the loop below, whether it reads a packet or drains, costs one unit, so a
    // damaged file cannot keep decoding without end.
    int budget = kMaxPacketsPerFrame; // shared by every seek below
    // Decodes forward from a seek to `from` until a frame at or after the
    // target; the last frame decoded stands for frames past the end. False
    // when nothing decoded, or when the first frame already lies past the
    // target (the seek landed too late).
    const auto decodeFrom = [&](std::int64_t from, int flags) {
        // A backward seek lands on a keyframe at or before `from`, and the decoder is flushed so
        // that no frame from before the seek comes out after it.
        if (av_seek_frame(s.format, s.stream, from, flags) < 0)
            return false;
        bool first = true;
        avcodec_flush_buffers(s.codec);
        bool draining = false;
        for (; budget > 0; --budget) {
            if (!draining) {
                // At end of stream or on a read error, a null packet starts draining, and the
                // receive loop below then takes out every frame still buffered in the decoder.
                if (av_read_frame(s.format, s.packet) < 0) {
                    draining = true;
                    avcodec_send_packet(s.codec, nullptr);
                } else {
                    // Packets of other streams are dropped, but each still uses up budget.
                    if (s.packet->stream_index == s.stream) {
                        const std::int64_t pts
                            = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
                        // With the example rates above, packets more than 8 frames (28800 ticks)
                        // before the target have their non-reference frames skipped.
                        s.codec->skip_frame = pts != AV_NOPTS_VALUE && pts < nearTarget
                            ? AVDISCARD_NONREF
                            : AVDISCARD_DEFAULT;
                        avcodec_send_packet(s.codec, s.packet);
                    }
                    av_packet_unref(s.packet);
                }
            }
            // Each decoded frame replaces the kept one, so kept always holds the latest frame. A
            // frame without a timestamp is taken as it stands.
            while (avcodec_receive_frame(s.codec, s.frame) >= 0) {
                const std::int64_t pts = s.frame->best_effort_timestamp;
                av_frame_unref(s.kept);
                av_frame_move_ref(s.kept, s.frame);
                if (pts == AV_NOPTS_VALUE || pts == target)
                    return true;
                // Past the target, the kept frame stands in for the wanted one, unless it was the
                // first frame after the seek, which means the seek landed too late.
                if (pts > target)
                    return !first;
                first = false;
            }
            if (draining)
                break;
        }
        // Budget spent or stream drained: true when a frame before the target was decoded, and the
        // last such frame is kept.
        return !first;
    };
    // Containers without an index (MPEG program streams) seek by byte
    // position and may land after the target or past the last frame that
    // still decodes: then seek further back, in the end to the start.
    bool ok = decodeFrom(target, AVSEEK_FLAG_BACKWARD);
    // With target 2 s and start 0, one second earlier is tried first. Five seconds earlier would
    // lie before the start, so the loop stops and the final attempt decodes from the start.
    for (int seconds : { 1, 5, 30 }) {
        if (ok || budget <= 0 || !ValidRate(st->time_base))
            break;
        const std::int64_t earlier
            = target - av_rescale_q(seconds, AVRational { 1, 1 }, st->time_base);
        if (earlier <= start)
            break;
        ok = decodeFrom(earlier, AVSEEK_FLAG_BACKWARD);
    }
    if (!ok && budget > 0)
        decodeFrom(start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    const AVFrame* f = s.kept;
    // The check uses the decoded frame's own size, not the stream's.
    if (!f->data[0] || f->width < 1 || f->height < 1
        || static_cast<std::int64_t>(f->width) * f->height > s.maxPixels) {
        error_ = "no frame decodes";
        return false;
    }
    // Only the pointers are copied: the pixels stay in kept until the next call unrefs it.
    PlanarPicture picture;
    picture.format = static_cast<AVPixelFormat>(f->format);
    picture.width = f->width;
    picture.height = f->height;
    for (int p = 0; p < 4; ++p) {
        picture.data[p] = f->data[p];
        picture.linesize[p] = f->linesize[p];
    }
    if (!ScaleToRgb32(picture, size, SWS_BILINEAR, out, stride, outPadded)) {
        error_ = "frame conversion failed";
        return false;
    }
    return true;
}

} // namespace sd::imaging
