#include "imaging/PictureSource.h"

#include "common/core/FileUtils.h"
#include "imaging/Jpeg2000Decoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstring>

namespace sd::imaging {

namespace {

// The formats a picture may have; anything else Qt could read (SVG, icons,
// cursors, raw bitmaps) is refused, which also keeps rarely used decoders
// away from outside files.
bool IsAcceptedFormat(const QByteArray& format)
{
    static const char* const kFormats[]
        = { "jpeg", "jpg", "png", "bmp", "gif", "tiff", "tif", "webp" };
    for (const char* f : kFormats)
        if (format == f)
            return true;
    return false;
}

bool IsJpeg(const QByteArray& format)
{
    return format == "jpeg" || format == "jpg";
}

bool Rotates(QImageIOHandler::Transformations t)
{
    return t.testFlag(QImageIOHandler::TransformationRotate90);
}

int CeilDiv(int v, int d)
{
    return (v + d - 1) / d;
}

} // namespace

bool JpegLooksComplete(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return true;
    qsizetype pos = 2;
    for (;;) {
        if (pos >= n)
            return false;
        if (b[pos] != 0xFF)
            return true; // not a marker where one belongs: leave it to the decoder
        while (pos < n && b[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            return false;
        const unsigned char marker = b[pos++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (pos + 2 > n)
            return false;
        const int length = (b[pos] << 8) | b[pos + 1];
        if (length < 2)
            return true;
        if (marker == 0xDA) {
            // Entropy-coded data never holds FF D9 (a data FF is followed by
            // 00), so an end marker after the first scan is the image's own.
            for (qsizetype i = pos + length; i + 1 < n; ++i) {
                const void* ff = std::memchr(b + i, 0xFF, static_cast<size_t>(n - i - 1));
                if (!ff)
                    return false;
                i = static_cast<const unsigned char*>(ff) - b;
                if (b[i + 1] == 0xD9)
                    return true;
            }
            return false;
        }
        pos += length;
    }
}

bool PngChunksFit(const QByteArray& bytes)
{
    static const unsigned char kSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 8 || std::memcmp(b, kSignature, 8) != 0)
        return true;
    qsizetype pos = 8;
    // Length, type, data, CRC. A length past the end makes libpng allocate and
    // clear the claimed size (up to 2 GiB) before it finds the data missing.
    while (pos + 8 <= n) {
        const std::uint32_t length = (std::uint32_t(b[pos]) << 24) | (std::uint32_t(b[pos + 1]) << 16)
            | (std::uint32_t(b[pos + 2]) << 8) | std::uint32_t(b[pos + 3]);
        if (length > 0x7FFFFFFFu || static_cast<qsizetype>(length) + 12 > n - pos)
            return false;
        if (std::memcmp(b + pos + 4, "IEND", 4) == 0)
            return true;
        pos += 12 + static_cast<qsizetype>(length);
    }
    return false;
}

bool PictureSource::Fail(std::string text)
{
    error_ = std::move(text);
    return false;
}

bool PictureSource::OpenFile(const std::string& path, const PictureLimits& limits)
{
    limits_ = limits;
    bytes_.clear();
    fileBytes_.clear();
    format_.clear();
    size_ = storedSize_ = {};
    transform_ = QImageIOHandler::TransformationNone;
    error_.clear();
    std::string bytes;
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(0, limits.maxFileBytes));
    if (!sd::ReadFileBytes(path, bytes, cap + 1))
        return Fail("cannot read picture file " + path);
    if (bytes.size() > cap)
        return Fail("picture file too large: " + path);
    if (bytes.empty())
        return Fail("empty picture file " + path);
    // The readers work on the file's bytes in place: no second copy of a
    // photo of many megabytes.
    fileBytes_ = std::move(bytes);
    bytes_ = QByteArray::fromRawData(fileBytes_.data(), static_cast<qsizetype>(fileBytes_.size()));
    if (!ReadHeader())
        return Fail(error_ + ": " + path);
    return true;
}

bool PictureSource::OpenBytes(QByteArray bytes, const PictureLimits& limits)
{
    limits_ = limits;
    bytes_ = std::move(bytes);
    fileBytes_.clear();
    format_.clear();
    size_ = storedSize_ = {};
    transform_ = QImageIOHandler::TransformationNone;
    error_.clear();
    if (static_cast<std::int64_t>(bytes_.size()) > limits_.maxFileBytes)
        return Fail("picture too large");
    if (bytes_.isEmpty())
        return Fail("empty picture file");
    return ReadHeader();
}

bool PictureSource::ReadHeader()
{
    if (IsJpeg2000(bytes_)) {
        format_ = "jp2";
        if (!ReadJpeg2000Size(bytes_, storedSize_, limits_.maxHeaderPixels))
            return Fail("unreadable JPEG 2000 header");
    } else {
        QBuffer buffer(&bytes_);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        reader.setAllocationLimit(limits_.allocationLimitMiB);
        format_ = reader.format();
        if (format_.isEmpty())
            return Fail("not a picture");
        if (!IsAcceptedFormat(format_))
            return Fail("unsupported picture format " + format_.toStdString());
        storedSize_ = reader.size();
        transform_ = reader.transformation();
        // Some readers cannot tell the size without decoding; the allocation
        // limit still guards those.
    }
    if (storedSize_.isValid()) {
        if (storedSize_.isEmpty())
            return Fail("picture has no pixels");
        if (static_cast<std::int64_t>(storedSize_.width()) * storedSize_.height()
            > limits_.maxHeaderPixels)
            return Fail("picture dimensions too large");
    }
    size_ = Rotates(transform_) ? storedSize_.transposed() : storedSize_;
    return true;
}

QImage PictureSource::Decode(QSize atLeast)
{
    if (bytes_.isEmpty() || format_.isEmpty()) {
        Fail("no picture open");
        return {};
    }
    QImage image;
    if (format_ == "jp2") {
        image = DecodeJpeg2000(bytes_, atLeast, limits_.maxHeaderPixels);
        if (image.isNull())
            Fail("cannot decode JPEG 2000 picture");
        return image;
    }

    if (IsJpeg(format_) && !JpegLooksComplete(bytes_)) {
        Fail("JPEG picture is cut off");
        return {};
    }
    if (format_ == "png" && !PngChunksFit(bytes_)) {
        Fail("PNG picture is cut off or damaged");
        return {};
    }
    QBuffer buffer(&bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(limits_.allocationLimitMiB);
    reader.setAutoTransform(true);
    if (IsJpeg(format_) && atLeast.isValid() && storedSize_.isValid()) {
        // libjpeg scales by 1/2, 1/4 or 1/8 while decoding, nearly for free.
        // Ask for exactly such a size (in stored orientation) so Qt adds no
        // scaling pass of its own.
        const QSize need = Rotates(transform_) ? atLeast.transposed() : atLeast;
        int denom = 1;
        for (int d : { 8, 4, 2 }) {
            if (CeilDiv(storedSize_.width(), d) >= need.width()
                && CeilDiv(storedSize_.height(), d) >= need.height()) {
                denom = d;
                break;
            }
        }
        if (denom > 1)
            reader.setScaledSize(
                QSize(CeilDiv(storedSize_.width(), denom), CeilDiv(storedSize_.height(), denom)));
    }
    if (!reader.read(&image) || image.isNull()) {
        Fail("cannot decode picture: " + reader.errorString().toStdString());
        return {};
    }
    // A header may understate what the decoder then paints (GIF frames).
    if (static_cast<std::int64_t>(image.width()) * image.height() > limits_.maxHeaderPixels) {
        Fail("picture dimensions too large");
        return {};
    }
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(
            image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return image;
}

} // namespace sd::imaging
