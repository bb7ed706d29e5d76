#pragma once
// One frame of a video file through FFmpeg: open, count the frames, decode
// frame i, close.
//
// FFmpeg never runs in this process: a VideoDecoder (see there for what is
// read and accepted) runs in the calling thread's decoding helper (a fork of
// this one that stays for the next picture; each job ended after 60 seconds
// at most, and at once when the calling thread's load is stopped: see
// RunInHelper), so a decoder crash or hang on a damaged file is a failed
// open or a null frame, never the caller's end. A frame is opened, sought
// and decoded there in one job and comes back in the memory it was written
// into, without a copy. A file is opened here (without blocking: a FIFO or
// device named like a video is refused) and kept open until Close, so every
// call reads the same file.
//
// Failure: OpenFile/OpenBytes return false when the input is no regular
// file, not a video, has no video stream, its codec is not accepted, or its
// picture exceeds the pixel limit; LoadFrame returns a null image when no
// frame decodes. ErrorText says why. Nothing throws. Blocks the calling
// thread while decoding. Not thread-safe per object.

#include "imaging/DecodingHelper.h"
#include "imaging/VideoDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <string>

namespace sd::imaging {

class VideoFrameSource {
public:
    static constexpr int kMaxPacketsPerFrame = VideoDecoder::kMaxPacketsPerFrame;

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
    // RGB32 bitmap of `outputSize` when that is valid and within the pixel
    // limit, else of Size(). Null when no frame decodes.
    QImage LoadFrame(std::int64_t index, QSize outputSize = QSize());

    const std::string& ErrorText() const { return error_; }

private:
    struct State;
    bool Open();
    // What a job in the helper reads.
    HelperInput Input() const;
    bool Fail(std::string text);

    std::unique_ptr<State> state_;
    std::string error_;
};

} // namespace sd::imaging
