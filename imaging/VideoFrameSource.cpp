#include "imaging/VideoFrameSource.h"

#include "imaging/IsolatedChild.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::imaging {

namespace {

// A video still that takes longer than this is not worth the wait.
constexpr unsigned kDecodeSeconds = 60;

// What the decoding child leaves at the start of the shared block; a frame's
// pixels follow at kPixelsAt.
struct ChildReport {
    std::int64_t frameCount = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    char error[240] = {};

    void SetError(const std::string& text)
    {
        const size_t n = std::min(text.size(), sizeof error - 1);
        std::memcpy(error, text.data(), n);
        error[n] = '\0';
    }
    std::string Error() const { return std::string(error, strnlen(error, sizeof error)); }
};

void NoLog(void*, int, const char*, va_list)
{
}

constexpr size_t kPixelsAt = (sizeof(ChildReport) + 63) / 64 * 64;

// Runs `work` on a freshly opened decoder in a child; its report comes back
// in `block`, which starts with room for it.
template <class Work>
bool InChild(const VideoInput& input, const VideoLimits& limits, SharedBlock& block, Work work,
    std::string& error)
{
    auto* report = new (block.data()) ChildReport;
    const bool ok = RunInChild(kDecodeSeconds, [&] {
        // FFmpeg's default log takes a lock of its own, which a thread of the
        // parent may have held at the fork; nobody reads the child's log.
        av_log_set_callback(NoLog);
        VideoDecoder decoder;
        const bool done = decoder.Open(input, limits) && work(decoder, *report);
        if (!done)
            report->SetError(decoder.ErrorText());
        return done;
    });
    if (!ok)
        error = report->error[0] ? report->Error() : "the video decoder failed";
    return ok;
}

} // namespace

struct VideoFrameSource::State {
    VideoInput input;
    VideoLimits limits;
    std::int64_t frameCount = 0;
    QSize size;

    ~State()
    {
        if (input.fd >= 0)
            ::close(input.fd);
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
    state_->input.fd = fd;
    state_->input.size = st.st_size;
    state_->limits = limits;
    if (!Open())
        return Fail(error_ + ": " + path);
    return true;
}

bool VideoFrameSource::OpenBytes(QByteArray bytes, const VideoLimits& limits)
{
    Close();
    error_.clear();
    state_ = std::make_unique<State>();
    state_->input.size = bytes.size();
    state_->input.bytes = std::move(bytes);
    state_->limits = limits;
    return Open();
}

bool VideoFrameSource::Open()
{
    State& s = *state_;
    if (s.input.size <= 0)
        return Fail("empty video file");
    SharedBlock block(sizeof(ChildReport));
    if (!block.data())
        return Fail("out of memory");
    const auto probe = [](VideoDecoder& decoder, ChildReport& report) {
        report.frameCount = decoder.FrameCount();
        report.width = decoder.Size().width();
        report.height = decoder.Size().height();
        return true;
    };
    if (!InChild(s.input, s.limits, block, probe, error_))
        return Fail(error_);
    const auto* report = static_cast<const ChildReport*>(block.data());
    const QSize size(report->width, report->height);
    if (size.isEmpty()
        || static_cast<std::int64_t>(size.width()) * size.height() > s.limits.maxPixels)
        return Fail("video picture size out of range");
    s.frameCount = std::max<std::int64_t>(0, report->frameCount);
    s.size = size;
    return true;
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
        && static_cast<std::int64_t>(outputSize.width()) * outputSize.height() <= s.limits.maxPixels;
    const QSize size = asked ? outputSize : s.size;
    const qsizetype stride = static_cast<qsizetype>(size.width()) * 4;
    SharedBlock block(kPixelsAt + static_cast<size_t>(stride) * static_cast<size_t>(size.height()));
    if (!block.data()) {
        error_ = "out of memory";
        return {};
    }
    auto* pixels = static_cast<uchar*>(block.data()) + kPixelsAt;
    const auto decode = [&](VideoDecoder& decoder, ChildReport&) {
        return decoder.LoadFrameInto(index, size, pixels, stride);
    };
    if (!InChild(s.input, s.limits, block, decode, error_))
        return {};
    QImage frame = QImage(pixels, size.width(), size.height(), stride, QImage::Format_RGB32).copy();
    if (frame.isNull())
        error_ = "out of memory";
    return frame;
}

} // namespace sd::imaging
