// The video-frame grab on arbitrary bytes read from memory: open, count the
// frames, decode the first, a middle and a past-the-end frame (scaled on
// conversion once). The decoder runs in this process, where a fault is seen
// (the program runs it in a child). Pictures are capped small, decoding
// runs on one thread.
#include "imaging/VideoDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    sd::imaging::VideoLimits limits;
    limits.maxPixels = 512 * 512;
    limits.threads = 1;
    sd::imaging::VideoInput input;
    input.bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    input.size = input.bytes.size();
    sd::imaging::VideoDecoder video;
    if (!video.Open(input, limits))
        return 0;
    const int64_t count = video.FrameCount();
    QImage first(video.Size(), QImage::Format_RGB32);
    video.LoadFrameInto(0, first.size(), first.bits(), first.bytesPerLine());
    QImage scaled(8, 6, QImage::Format_RGB32);
    video.LoadFrameInto(count / 2, scaled.size(), scaled.bits(), scaled.bytesPerLine());
    video.LoadFrameInto(count + 10, first.size(), first.bits(), first.bytesPerLine());
    return 0;
}
