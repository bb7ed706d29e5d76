#pragma once
// One frame of a video file through FFmpeg: open, count the frames, decode
// frame i, close.
//
// The bytes reach FFmpeg only through our own reader (a regular file opened
// without blocking, or bytes in memory), never as a URL: a file name is
// never taken for a protocol, and a container that refers to other files or
// addresses (playlists, concat lists) cannot open them. Only the usual video
// containers are probed.
//
// Failure: OpenFile/OpenBytes return false when the input is no regular
// file, not a video, has no video stream, or its picture exceeds the pixel
// limit; LoadFrame returns a null image when no frame decodes. Nothing
// throws. Work per call is bounded: a frame is searched for in at most
// kMaxPacketsPerFrame packets, all seeks together (a file whose index
// promises more than it holds, or with very long groups of pictures, then
// gives the nearest frame decoded before the target). Not thread-safe per
// object.

#include <QByteArray>
#include <QImage>
#include <QSize>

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

class VideoFrameSource {
public:
    static constexpr int kMaxPacketsPerFrame = 3000;

    VideoFrameSource();
    ~VideoFrameSource();
    VideoFrameSource(const VideoFrameSource&) = delete;
    VideoFrameSource& operator=(const VideoFrameSource&) = delete;

    bool OpenFile(const std::string& path, const VideoLimits& limits = {});
    bool OpenBytes(QByteArray bytes, const VideoLimits& limits = {});
    bool IsOpen() const;
    void Close();

    // The stream's frame count: as the container states it, else its
    // duration times its frame rate, else 0.
    std::int64_t FrameCount() const;
    // The coded picture size.
    QSize Size() const;

    // Decodes the frame with index `index` (0-based, by its time at the
    // stream's frame rate; the last decodable frame when past the end) as an
    // RGB32 bitmap, scaled to `outputSize` when that is valid. Null when no
    // frame decodes.
    QImage LoadFrame(std::int64_t index, QSize outputSize = QSize());

    const std::string& ErrorText() const { return error_; }

private:
    struct State;
    bool Open(const VideoLimits& limits);
    bool Fail(std::string text);

    std::unique_ptr<State> state_;
    std::string error_;
};

} // namespace sd::imaging
