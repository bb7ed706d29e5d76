// A picture loaded for a view as an image frame loads it, on arbitrary file
// bytes and an arbitrary view: the first 7 input bytes choose the request
// (view size, device ratio, crop and its goal and percent, resampling and
// its filter), the rest is the file. The load is followed by the frame's
// own step in crop mode, the visible part resampled to the view, so every
// scaling a picture meets on its way to the screen is reached.
//
// Header layout: width (2 bytes, low 12 bits), height (2 bytes, low 12
// bits), flags (bit 0 crop, bit 1 resample, bits 2-3 filter, bits 4-5
// goal, 3 being outside the known goals), crop percent (-1..100), device
// ratio in quarters (0 counting as 1). Pictures whose header claims more
// than 16 megapixels, and views beyond 16 megapixels of device pixels, are
// skipped, so no input drives memory past the fuzzer's budget.
#include "imaging/FitGeometry.h"
#include "imaging/PictureLoad.h"
#include "imaging/PictureSource.h"
#include "imaging/Resample.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kHeaderBytes = 7;
constexpr std::int64_t kMaxPixels = 16'000'000;

// The file the loader reads, made once per process and rewritten for every input.
const std::string& FilePath()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/PictureViewFuzz-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            std::abort();
        ::close(fd);
        static const std::string removed = name;
        std::atexit([] { ::unlink(removed.c_str()); });
        return name;
    }();
    return path;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace sd::imaging;
    if (size < kHeaderBytes)
        return 0;
    const std::uint8_t flags = data[4];
    PictureViewRequest request;
    request.viewSize = QSize((data[0] | data[1] << 8) & 0xFFF, (data[2] | data[3] << 8) & 0xFFF);
    request.crop = flags & 1;
    request.resampleToView = flags & 2;
    request.filter = static_cast<ScaleFilter>((flags >> 2) & 3);
    request.cropGoal = (flags >> 4) & 3;
    request.cropPercent = data[5] % 102 - 1;
    request.deviceRatio = data[6] % 16 * 0.25;
    const double ratio = request.deviceRatio > 0 ? request.deviceRatio : 1.0;
    const QSize device = DeviceSize(request.viewSize, ratio);
    if (std::int64_t(device.width()) * device.height() > kMaxPixels)
        return 0;

    const std::uint8_t* file = data + kHeaderBytes;
    const std::size_t fileSize = size - kHeaderBytes;
    PictureLimits limits;
    limits.maxHeaderPixels = kMaxPixels;
    PictureSource claimed;
    if (!claimed.OpenBytes(
            QByteArray(reinterpret_cast<const char*>(file), static_cast<qsizetype>(fileSize)),
            limits))
        return 0;
    request.fileName = FilePath();
    if (!WriteFile(request.fileName, file, fileSize))
        std::abort();

    const LoadedPicture p = LoadPictureForView(request);
    if (p.bitmap.isNull())
        return 0;
    if (p.bitmap.format() != QImage::Format_RGB32)
        std::abort();
    if (p.resampled && p.bitmap.size() != device)
        std::abort();
    if (!request.crop || !p.zoomChosen)
        return 0;

    // The frame's crop: the part of the picture the view shows, resampled
    // to the view's device pixels less the margins.
    ZoomPlacement placement;
    if (!PlaceZoomed(
            request.viewSize, p.full, p.zoom, [](int lo, int) { return lo; }, placement))
        return 0;
    const QSize target = DeviceSize(ResampleTargetSize(request.viewSize, placement), ratio);
    if (std::int64_t(target.width()) * target.height() > kMaxPixels)
        std::abort();
    const QRect part = ResampleSourceRect(request.viewSize, p.full, p.zoom, placement);
    const QImage shown = ResampleRect(
        p.bitmap, MapToBitmap(part, p.full, p.bitmap.size()), target, request.filter);
    if (!shown.isNull() && shown.size() != target)
        std::abort();
    return 0;
}
