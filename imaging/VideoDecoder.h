#pragma once
// One frame of a video through FFmpeg, in this process: open, count the
// frames, decode frame i into a caller's buffer. VideoFrameSource runs it in
// a child process; only code that may end with a decoder fault (the fuzz
// target) uses it directly.
//
// The bytes reach FFmpeg only through our own reader (a regular file's
// descriptor, or bytes in memory), never as a URL: a file name is never
// taken for a protocol, and a container that refers to other files or
// addresses (playlists, concat lists) cannot open them. Only the usual
// video containers are probed, and only the usual camera, phone and web
// video codecs are decoded.
//
// Failure: Open returns false when the input is not a video, has no video
// stream, its codec is not one of ours, or its picture exceeds the pixel
// limit; LoadFrameInto returns false when no frame decodes. Nothing throws.
// Work per call is bounded: a frame is searched for in at most
// kMaxPacketsPerFrame packets, all seeks together (a file whose index
// promises more than it holds, or with very long groups of pictures, then
// gives the nearest frame decoded before the target). Not thread-safe per
// object.

#include <QByteArray>
#include <QSize>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <string>

namespace sd::imaging {

struct VideoLimits {
    // Larger pictures (width x height) are refused at open.
    std::int64_t maxPixels = 8192LL * 8192;
    // Decoder threads; 0 lets FFmpeg choose.
    int threads = 0;
};

// The bytes of a video: a regular file's descriptor (read with pread, never
// closed here) when fd >= 0, else `bytes`. `size` is the byte count.
struct VideoInput {
    int fd = -1;
    QByteArray bytes;
    std::int64_t size = 0;
};

class VideoDecoder {
public:
    static constexpr int kMaxPacketsPerFrame = 3000;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // `input` must outlive the decoder.
    bool Open(const VideoInput& input, const VideoLimits& limits = {});

    // The stream's frame count: as the container states it, else its
    // duration times its frame rate, else 0.
    std::int64_t FrameCount() const;
    // The coded picture size.
    QSize Size() const;

    // Decodes the frame with index `index` (0-based, by its time at the
    // stream's frame rate; the last decodable frame when past the end) and
    // writes it as RGB32 scaled to `size` into `out`, rows `stride` bytes
    // apart (`outPadded`: laid out as ScaleToRgb32 says, so the scaler
    // writes into it directly). False when no frame decodes or it cannot be
    // converted.
    bool LoadFrameInto(
        std::int64_t index, QSize size, uchar* out, qsizetype stride, bool outPadded = false);

    const std::string& ErrorText() const { return error_; }

private:
    struct State;
    bool Fail(std::string text);

    std::unique_ptr<State> state_;
    std::string error_;
};

} // namespace sd::imaging
