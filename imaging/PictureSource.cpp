#include "imaging/PictureSource.h"

#include "common/core/FileUtils.h"
#include "imaging/Jpeg2000Decoder.h"
#include "imaging/TgaDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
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

bool BmpDataFits(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 2 || b[0] != 'B' || b[1] != 'M')
        return true;
    const auto u16 = [b](int at) { return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8); };
    const auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
    if (n < 18)
        return false;
    const std::uint32_t dataOffset = u32(10);
    const std::uint32_t infoSize = u32(14);
    // The reader takes the Windows info headers whole and anything else as
    // the old 12-byte one, whatever size that header gives.
    const bool windows = infoSize == 40 || infoSize == 64 || infoSize == 108 || infoSize == 124;
    if (n < 14 + (windows ? 40 : 12))
        return false;
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, dataBytes = 0, colours = 0;
    if (windows) {
        width = static_cast<std::int32_t>(u32(18));
        height = static_cast<std::int32_t>(u32(22));
        bits = u16(28);
        compression = u32(30);
        dataBytes = u32(34);
        colours = u32(46);
    } else {
        width = static_cast<std::int16_t>(u16(18));
        height = static_cast<std::int16_t>(u16(20));
        bits = u16(24);
    }
    height = std::abs(height);
    if (width <= 0 || height == 0 || width * height > (std::int64_t(1) << 28) || bits > 32
        || (bits <= 8 && colours > 256))
        return true; // the reader refuses these
    // The rows start after the headers, the colour masks and the colour
    // table, or where the file header says when that is further on.
    std::int64_t start = 14 + std::int64_t(infoSize);
    if (infoSize < 108 && compression == 3)
        start += 12;
    if (bits <= 8)
        start += std::int64_t(colours ? colours : 1u << bits) * (infoSize == 12 ? 3 : 4);
    start = std::max<std::int64_t>(start, dataOffset);
    const bool runLength = compression == 1 || compression == 2;
    const std::int64_t need = runLength ? dataBytes : (width * bits + 31) / 32 * 4 * height;
    return start + need <= n;
}

bool GifFirstFrameFits(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 6 || (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0))
        return true;
    const auto colourTable
        = [](unsigned char flags) { return flags & 0x80 ? qsizetype(3) << ((flags & 7) + 1) : 0; };
    // Data sub-blocks: a length byte and that many bytes, up to a length 0.
    qsizetype pos = 0;
    const auto subBlocksEnd = [&] {
        while (pos < n) {
            const int length = b[pos++];
            if (length == 0)
                return true;
            pos += length;
        }
        return false;
    };
    if (n < 13)
        return false;
    pos = 13 + colourTable(b[10]);
    while (pos < n) {
        switch (b[pos++]) {
        case 0x21: // an extension: its label, then sub-blocks
            ++pos;
            if (!subBlocksEnd())
                return false;
            break;
        case 0x2C: // the first frame: descriptor, colour table, code size, data
            if (pos + 9 > n)
                return false;
            pos += 9 + colourTable(b[pos + 8]) + 1;
            return subBlocksEnd();
        default: // the trailer before any frame, or no block at all
            return true;
        }
    }
    return false;
}

namespace {

// Formats whose readers take a cut-off picture for a whole one and fill the
// missing part with what the library makes up (JPEG), the background (GIF)
// or nothing (BMP: whatever the bitmap's memory held); and PNG, whose chunk
// lengths past the end make libpng allocate what they claim. Checked on the
// bytes before decoding.
struct WholeCheck {
    const char* format;
    bool (*whole)(const QByteArray&);
    const char* error;
};
const WholeCheck kWholeChecks[] = {
    { "jpeg", JpegLooksComplete, "JPEG picture is cut off" },
    { "jpg", JpegLooksComplete, "JPEG picture is cut off" },
    // A PNG's chunk lengths past the end are also refused before libpng
    // allocates what they claim.
    { "png", PngChunksFit, "PNG picture is cut off or damaged" },
    { "bmp", BmpDataFits, "BMP picture is cut off" },
    { "gif", GifFirstFrameFits, "GIF picture is cut off" },
};

// A zero bitmap for a reader to decode into: Qt's readers that allocate
// their bitmap through QImageIOHandler::allocateImage take one of the size
// and format they would allocate as it is, so pixels they leave unwritten
// stay zero. Null when it would break the allocation limit (the reader
// then refuses as usual).
QImage ClearedImage(QSize size, QImage::Format format, int allocationLimitMiB)
{
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return {};
    const std::int64_t rowBytes
        = (std::int64_t(size.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
    if (rowBytes * size.height() > (std::int64_t(allocationLimitMiB) << 20))
        return {};
    QImage image(size, format);
    if (!image.isNull())
        image.fill(0);
    return image;
}

} // namespace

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

    for (const WholeCheck& check : kWholeChecks) {
        if (format_ == check.format && !check.whole(bytes_)) {
            Fail(check.error);
            return {};
        }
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
    } else if (!IsJpeg(format_) && storedSize_.isValid()) {
        image = ClearedImage(storedSize_, reader.imageFormat(), limits_.allocationLimitMiB);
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
