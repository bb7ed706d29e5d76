// The video-frame grab on arbitrary bytes read from memory: open, count the
// frames, decode the first, a middle and a past-the-end frame (scaled on
// conversion once). Pictures are capped small, decoding runs on one thread.
#include "imaging/VideoFrameSource.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    sd::imaging::VideoLimits limits;
    limits.maxPixels = 512 * 512;
    limits.threads = 1;
    sd::imaging::VideoFrameSource video;
    if (!video.OpenBytes(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), limits))
        return 0;
    const int64_t count = video.FrameCount();
    const QImage first = video.LoadFrame(0);
    if (!first.isNull() && first.width() * static_cast<int64_t>(first.height()) > limits.maxPixels)
        std::abort();
    const QImage scaled = video.LoadFrame(count / 2, QSize(8, 6));
    if (!scaled.isNull() && scaled.size() != QSize(8, 6))
        std::abort();
    video.LoadFrame(count + 10);
    return 0;
}
