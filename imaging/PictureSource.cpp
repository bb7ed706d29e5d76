#include "imaging/PictureSource.h"

#include "common/core/FileUtils.h"
#include "imaging/Jpeg2000Decoder.h"
#include "imaging/TgaDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cstring>

namespace sd::imaging {

namespace {

// The formats a picture may have through Qt's readers; anything else Qt
// could read (SVG, icons, cursors, wireless bitmaps) is refused, which also
// keeps rarely used decoders away from outside files. The portable bitmaps
// are pictures the builder packs; TGA has a decoder of our own.
bool IsAcceptedFormat(const QByteArray& format)
{
    static const char* const kFormats[]
        = { "jpeg", "jpg", "png", "bmp", "gif", "tiff", "tif", "webp", "ppm", "pgm", "pbm" };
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

// A 32-bit bitmap turned as `t` says, mirrors first (Qt's order): mirrored
// in place, turned into a new pooled bitmap. Qt's own transforms would copy
// a pooled bitmap into the heap first.
QImage Upright(QImage image, QImageIOHandler::Transformations t)
{
    const int w = image.width(), h = image.height();
    const bool mirror = t.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = t.testFlag(QImageIOHandler::TransformationFlip);
    if (mirror || flip) {
        const auto row = [&image](int y) { return reinterpret_cast<quint32*>(image.scanLine(y)); };
        if (mirror)
            for (int y = 0; y < h; ++y)
                std::reverse(row(y), row(y) + w);
        if (flip)
            for (int y = 0; y < h / 2; ++y)
                std::swap_ranges(row(y), row(y) + w, row(h - 1 - y));
    }
    if (!Rotates(t))
        return image;
    QImage turned = PooledImage(QSize(h, w), image.format());
    if (turned.isNull())
        return image.transformed(QTransform().rotate(90));
    // Clockwise: (x, y) goes to (h - 1 - y, x). In tiles, so both sides
    // stay in the cache.
    constexpr int kTile = 32;
    const uchar* const from = image.constBits();
    uchar* const to = turned.bits();
    const qsizetype fromLine = image.bytesPerLine(), toLine = turned.bytesPerLine();
    for (int ty = 0; ty < h; ty += kTile)
        for (int tx = 0; tx < w; tx += kTile)
            for (int y = ty; y < std::min(h, ty + kTile); ++y) {
                const auto* in = reinterpret_cast<const quint32*>(from + y * fromLine);
                for (int x = tx; x < std::min(w, tx + kTile); ++x)
                    reinterpret_cast<quint32*>(to + x * toLine)[h - 1 - y] = in[x];
            }
    return turned;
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
        const std::uint32_t length = (std::uint32_t(b[pos]) << 24)
            | (std::uint32_t(b[pos + 1]) << 16) | (std::uint32_t(b[pos + 2]) << 8)
            | std::uint32_t(b[pos + 3]);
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
    fileBytes_.Reset();
    format_.clear();
    size_ = storedSize_ = {};
    transform_ = QImageIOHandler::TransformationNone;
    error_.clear();
    // The file's bytes go straight into a pooled block and the readers work
    // on them in place: no second copy of a photo of many megabytes, and no
    // photo in the heap.
    bool tooLarge = false;
    bool noMemory = false;
    std::size_t size = 0;
    const bool read = sd::ReadFileInto(
        path,
        [&](std::size_t bytes) -> char* {
            if (static_cast<std::int64_t>(bytes) > limits.maxFileBytes) {
                tooLarge = true;
                return nullptr;
            }
            fileBytes_ = PooledBuffer(std::max<std::size_t>(bytes, 1));
            noMemory = fileBytes_.IsNull();
            return reinterpret_cast<char*>(fileBytes_.Data());
        },
        size);
    if (tooLarge)
        return Fail("picture file too large: " + path);
    if (noMemory)
        return Fail("out of memory reading picture file " + path);
    if (!read) {
        fileBytes_.Reset();
        return Fail("cannot read picture file " + path);
    }
    if (size == 0) {
        fileBytes_.Reset();
        return Fail("empty picture file " + path);
    }
    bytes_ = QByteArray::fromRawData(
        reinterpret_cast<const char*>(fileBytes_.Data()), static_cast<qsizetype>(size));
    if (!ReadHeader())
        return Fail(error_ + ": " + path);
    return true;
}

bool PictureSource::OpenBytes(QByteArray bytes, const PictureLimits& limits)
{
    limits_ = limits;
    bytes_ = std::move(bytes);
    fileBytes_.Reset();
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
        if (IsAcceptedFormat(format_)) {
            storedSize_ = reader.size();
            transform_ = reader.transformation();
            // Some readers cannot tell the size without decoding; the
            // allocation limit still guards those.
        } else if (ReadTgaHeader(bytes_, storedSize_)) {
            // TGA has no signature: bytes that are no other picture may be one.
            format_ = "tga";
        } else if (format_.isEmpty()) {
            return Fail("not a picture");
        } else {
            return Fail("unsupported picture format " + format_.toStdString());
        }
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

bool PictureSource::DecodesReduced() const
{
    return IsJpeg(format_) || format_ == "jp2";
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

    if (format_ == "tga") {
        image = DecodeTga(bytes_, limits_.maxHeaderPixels);
        if (image.isNull())
            Fail("cannot decode TGA picture");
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
    // A JPEG is turned upright here, keeping its pooled bitmap.
    reader.setAutoTransform(!IsJpeg(format_));
    if (IsJpeg(format_) && atLeast.isValid() && storedSize_.isValid()) {
        // libjpeg scales by 1/2, 1/4 or 1/8 while decoding, nearly for free.
        // Qt keeps to such a scale only where the size divides by it; for
        // other sizes it decodes larger and adds a smooth scaling pass of its
        // own. So the decode is clipped to the part that divides (at most
        // denom - 1 pixels fewer at the right and bottom edges: less than one
        // pixel of the result) and asks for exactly that part, scaled.
        const QSize need = Rotates(transform_) ? atLeast.transposed() : atLeast;
        const int w = storedSize_.width(), h = storedSize_.height();
        int denom = 1;
        for (int d : { 8, 4, 2 }) {
            if (w / d >= need.width() && h / d >= need.height()) {
                denom = d;
                break;
            }
        }
        if (denom > 1) {
            const QSize part(w / denom * denom, h / denom * denom);
            if (part != storedSize_)
                reader.setClipRect(QRect(QPoint(0, 0), part));
            reader.setScaledSize(QSize(w / denom, h / denom));
        }
    }
    if (IsJpeg(format_) && storedSize_.isValid() && reader.imageFormat() == QImage::Format_RGB32) {
        // Qt's JPEG reader decodes into a destination of the right size and
        // format as it is: a pooled one keeps the bitmap out of the heap.
        // Anything else (a clipped or rescaled decode) replaces it.
        const QSize size = reader.scaledSize().isValid() ? reader.scaledSize() : storedSize_;
        if (static_cast<std::int64_t>(size.width()) * size.height() * 4
            <= (static_cast<std::int64_t>(limits_.allocationLimitMiB) << 20))
            image = PooledImage(size, QImage::Format_RGB32);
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
    if (IsJpeg(format_))
        image = Upright(std::move(image), transform_);
    return image;
}

} // namespace sd::imaging
