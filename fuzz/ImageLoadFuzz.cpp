// The picture loader on arbitrary bytes, JPEG 2000 included: the header is
// read or refused, then decoding at a reduced and at the full size either
// gives a bitmap of the promised size or fails. Limits kept small so a
// claimed size can never drive memory past the fuzzer's budget.
#include "imaging/PictureSource.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sd::imaging::PictureLimits limits;
    limits.maxHeaderPixels = 4'000'000;
    limits.allocationLimitMiB = 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    sd::imaging::JpegLooksComplete(bytes);
    sd::imaging::PictureSource source;
    if (!source.OpenBytes(bytes, limits))
        return 0;
    const QSize size0 = source.Size();
    const QImage reduced = source.Decode(QSize(16, 16));
    // The formats that decode reduced derive the size from their header
    // (others, such as GIF, may paint a picture of another size than their
    // header states).
    const bool reduces = source.Format() == "jpeg" || source.Format() == "jp2";
    if (reduces && !reduced.isNull() && size0.isValid()
        && (reduced.width() > size0.width() || reduced.height() > size0.height()))
        std::abort();
    const QImage full = source.Decode();
    if (!full.isNull()
        && full.width() * static_cast<int64_t>(full.height()) > limits.maxHeaderPixels)
        std::abort();
    return 0;
}
