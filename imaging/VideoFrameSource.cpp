#include "imaging/VideoFrameSource.h"

#include "imaging/DecodingHelper.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::imaging {

namespace {

// A video still that takes longer than this is not worth the wait.
constexpr unsigned kDecodeSeconds = 60;

// Why a job failed, as the helper tells it.
struct Reason {
    char text[240] = {};

    void Set(const std::string& s)
    {
        const size_t n = std::min(s.size(), sizeof text - 1);
        std::memcpy(text, s.data(), n);
        text[n] = '\0';
    }
    std::string Get() const
    {
        const std::string s(text, strnlen(text, sizeof text));
        return s.empty() ? "the video decoder failed" : s;
    }
};

// The limits and the input's length, field by field (VideoLimits has
// padding).
struct OpenArgs {
    std::int64_t maxPixels = 0;
    std::int64_t bytes = 0;
    std::int32_t threads = 0;
    std::int32_t unused = 0;

    OpenArgs() = default;
    OpenArgs(const VideoLimits& limits, std::int64_t inputBytes)
        : maxPixels(limits.maxPixels)
        , bytes(inputBytes)
        , threads(limits.threads)
    {
    }
    VideoLimits Limits() const
    {
        VideoLimits limits;
        limits.maxPixels = maxPixels;
        limits.threads = threads;
        return limits;
    }
};

struct OpenAnswer {
    std::int64_t frameCount = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Reason reason;
};

struct FrameArgs {
    OpenArgs open;
    std::int64_t index = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

void NoLog(void*, int, const char*, va_list)
{
}

// In the helper: the decoder on the job's input, which `input` describes
// and which must outlive it.
bool OpenDecoder(VideoDecoder& decoder, VideoInput& input, const OpenArgs& args,
    const HelperJob& job, Reason& reason)
{
    // FFmpeg's default log takes a lock of its own, which a thread of the
    // parent may have held at the fork; nobody reads the helper's log.
    av_log_set_callback(NoLog);
    // A file, or the bytes handed over.
    input.fd = job.Input();
    if (input.fd < 0 && job.InputBytes())
        input.bytes = QByteArray::fromRawData(
            static_cast<const char*>(job.InputBytes()), static_cast<qsizetype>(job.InputSize()));
    input.size = args.bytes;
    if (decoder.Open(input, args.Limits()))
        return true;
    reason.Set(decoder.ErrorText());
    return false;
}

bool ProbeVideo(const OpenArgs& args, OpenAnswer& answer, HelperJob& job)
{
    VideoInput input;
    VideoDecoder decoder;
    if (!OpenDecoder(decoder, input, args, job, answer.reason))
        return false;
    answer.frameCount = decoder.FrameCount();
    answer.width = decoder.Size().width();
    answer.height = decoder.Size().height();
    return true;
}

// A frame's pixels, laid out for the scaler to write into directly: rows
// 64-byte aligned, a spare row and 64 bytes after the last.
qsizetype FrameStride(QSize size)
{
    return (static_cast<qsizetype>(size.width()) * 4 + 63) / 64 * 64;
}

std::size_t FrameBytes(QSize size)
{
    return static_cast<std::size_t>(FrameStride(size)) * static_cast<std::size_t>(size.height() + 1)
        + 64;
}

// Opens, seeks and decodes in one job, straight into the memory we get.
bool DecodeFrame(const FrameArgs& args, Reason& reason, HelperJob& job)
{
    const QSize size(args.width, args.height);
    if (size.isEmpty()
        || static_cast<std::int64_t>(size.width()) * size.height() > args.open.maxPixels) {
        reason.Set("frame size out of range");
        return false;
    }
    VideoInput input;
    VideoDecoder decoder;
    if (!OpenDecoder(decoder, input, args.open, job, reason))
        return false;
    auto* out = static_cast<uchar*>(job.Output(FrameBytes(size)));
    if (!out) {
        reason.Set("out of memory");
        return false;
    }
    if (decoder.LoadFrameInto(args.index, size, out, FrameStride(size), true))
        return true;
    reason.Set(decoder.ErrorText());
    return false;
}

} // namespace

struct VideoFrameSource::State {
    int fd = -1; // the file, else
    QByteArray bytes; // the bytes
    OpenArgs open;
    std::int64_t frameCount = 0;
    QSize size;

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

VideoFrameSource::VideoFrameSource() = default;
VideoFrameSource::~VideoFrameSource() = default;

bool VideoFrameSource::Fail(std::string text)
{
    error_ = std::move(text);
    state_.reset();
    return false;
}

bool VideoFrameSource::IsOpen() const
{
    return state_ != nullptr;
}

void VideoFrameSource::Close()
{
    state_.reset();
}

bool VideoFrameSource::OpenFile(const std::string& path, const VideoLimits& limits)
{
    Close();
    error_.clear();
    if (path.empty() || path.find('\0') != std::string::npos)
        return Fail("no video file name");
    // Non-blocking open: a FIFO or device named like a video never blocks,
    // and fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return Fail("cannot read video file " + path);
    }
    state_ = std::make_unique<State>();
    state_->fd = fd;
    state_->open = OpenArgs(limits, st.st_size);
    if (!Open())
        return Fail(error_ + ": " + path);
    return true;
}

bool VideoFrameSource::OpenBytes(QByteArray bytes, const VideoLimits& limits)
{
    Close();
    error_.clear();
    state_ = std::make_unique<State>();
    state_->open = OpenArgs(limits, bytes.size());
    state_->bytes = std::move(bytes);
    return Open();
}

bool VideoFrameSource::Open()
{
    State& s = *state_;
    if (s.open.bytes <= 0)
        return Fail("empty video file");
    OpenAnswer answer;
    if (!RunInHelper(kDecodeSeconds, ProbeVideo, s.open, Input(), answer))
        return Fail(answer.reason.Get());
    const QSize size(answer.width, answer.height);
    if (size.isEmpty()
        || static_cast<std::int64_t>(size.width()) * size.height() > s.open.maxPixels)
        return Fail("video picture size out of range");
    s.frameCount = std::max<std::int64_t>(0, answer.frameCount);
    s.size = size;
    return true;
}

HelperInput VideoFrameSource::Input() const
{
    HelperInput input;
    input.fd = state_->fd;
    if (input.fd < 0) {
        input.bytes = state_->bytes.constData();
        input.size = static_cast<std::size_t>(state_->bytes.size());
    }
    return input;
}

std::int64_t VideoFrameSource::FrameCount() const
{
    return state_ ? state_->frameCount : 0;
}

QSize VideoFrameSource::Size() const
{
    return state_ ? state_->size : QSize();
}

QImage VideoFrameSource::LoadFrame(std::int64_t index, QSize outputSize)
{
    if (!state_) {
        error_ = "no video open";
        return {};
    }
    const State& s = *state_;
    const bool asked = outputSize.isValid() && !outputSize.isEmpty()
        && static_cast<std::int64_t>(outputSize.width()) * outputSize.height() <= s.open.maxPixels;
    const QSize size = asked ? outputSize : s.size;
    FrameArgs args;
    args.open = s.open;
    args.index = index;
    args.width = size.width();
    args.height = size.height();
    Reason reason;
    HelperOutput pixels;
    if (!RunInHelper(kDecodeSeconds, DecodeFrame, args, Input(), reason, &pixels)) {
        error_ = reason.Get();
        return {};
    }
    QImage frame
        = pixels.CopyImage(size.width(), size.height(), FrameStride(size), QImage::Format_RGB32);
    if (frame.isNull())
        error_ = "out of memory";
    return frame;
}

} // namespace sd::imaging
