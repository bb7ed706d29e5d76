/*
 * Decodes TGA bytes into a 32-bit QImage. ParseHeader reads and checks the 18-byte little-endian
 * header and works out where the colour map and pixel data start; ReadTgaHeader stops there.
 * DecodeTga goes on to build a PixelReader, which turns each stored pixel into a QRgb through the
 * colour map, the colour bits or the grey level. It then walks the pixel data raw or packet by
 * packet and hands each pixel to a lambda that places it by the header's corner order.
 */
#include "imaging/TgaDecoder.h"

#include "imaging/BufferPool.h"

#include <vector>

namespace sd::imaging {

namespace {

constexpr qsizetype kHeaderBytes = 18;
// A run-length packet is at least two bytes and repeats at most 128 pixels.
constexpr std::int64_t kMaxPixelsPerPacketByte = 64;

// The header fields as read, plus two offsets derived from them. The helpers read the run-length
// flag (types 9 to 11), the kind, the alpha bit count (the descriptor's low four bits) and the
// bytes per pixel rounded up, so 15 bits count as 2.
struct TgaHeader {
    int colorMapType = 0;
    int imageType = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    int width = 0;
    int height = 0;
    int pixelBits = 0;
    int descriptor = 0;
    qsizetype mapOffset = 0; // the colour map's first byte
    qsizetype dataOffset = 0; // the pixel data's first byte

    bool RunLength() const { return imageType >= 9; }
    int Kind() const { return RunLength() ? imageType - 8 : imageType; } // 1 map, 2 colour, 3 grey
    bool Alpha() const { return (descriptor & 0x0F) != 0; }
    int PixelBytes() const { return (pixelBits + 7) / 8; }
};

// Little-endian, as every multi-byte TGA field is; p must have two readable bytes.
int U16(const uchar* p)
{
    return p[0] | (p[1] << 8);
}

bool IsColourDepth(int bits)
{
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Every field a value the format allows, and room for what it promises.
bool ParseHeader(const QByteArray& bytes, TgaHeader& h)
{
    if (bytes.size() < kHeaderBytes)
        return false;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    h.colorMapType = p[1];
    h.imageType = p[2];
    h.mapFirst = U16(p + 3);
    h.mapLength = U16(p + 5);
    h.mapEntryBits = p[7];
    h.width = U16(p + 12);
    h.height = U16(p + 14);
    h.pixelBits = p[16];
    h.descriptor = p[17];
    const int type = h.imageType;
    if ((type < 1 || type > 3) && (type < 9 || type > 11))
        return false;
    if (h.width < 1 || h.height < 1 || h.colorMapType > 1 || (h.descriptor & 0xC0) != 0)
        return false;
    switch (h.Kind()) {
    case 1:
        if (h.colorMapType != 1 || (h.pixelBits != 8 && h.pixelBits != 16))
            return false;
        break;
    case 2:
        if (!IsColourDepth(h.pixelBits))
            return false;
        break;
    default:
        if (h.pixelBits != 8 && h.pixelBits != 16)
            return false;
        break;
    }
    if (h.colorMapType == 1 && (h.mapLength < 1 || !IsColourDepth(h.mapEntryBits)))
        return false;
    // Byte 0 is the length of the ID field that lies between the header and the colour map.
    h.mapOffset = kHeaderBytes + p[0];
    h.dataOffset = h.mapOffset
        + (h.colorMapType == 1 ? qsizetype(h.mapLength) * ((h.mapEntryBits + 7) / 8) : 0);
    // The map ends where the pixel data starts, so this also keeps every map entry inside the
    // bytes PixelReader reads.
    if (h.dataOffset >= bytes.size())
        return false;
    const std::int64_t pixels = std::int64_t(h.width) * h.height;
    const std::int64_t dataBytes = bytes.size() - h.dataOffset;
    // A plausibility test run before anything is allocated: 100 by 100 pixels need 30000 bytes
    // uncompressed at 24 bits, but only 157 run-length bytes, since 157 * 64 >= 10000.
    return h.RunLength() ? pixels <= dataBytes * kMaxPixelsPerPacketByte
                         : pixels * h.PixelBytes() <= dataBytes;
}

// A 15/16, 24 or 32-bit colour stored blue first.
QRgb Colour(const uchar* p, int bits, bool alpha)
{
    if (bits == 24)
        return qRgb(p[2], p[1], p[0]);
    if (bits == 32)
        return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
    const int v = U16(p);
    // Stretches 5 bits to 8 by repeating the top bits: 31 gives 255, 16 gives 132.
    const auto widen = [](int five) { return (five << 3) | (five >> 2); };
    // In 16-bit colour the top bit is alpha, and it counts only when the descriptor claims alpha
    // bits; 15-bit colour is always opaque.
    const int a = bits == 16 && alpha && (v & 0x8000) == 0 ? 0 : 255;
    return qRgba(widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31), a);
}

// Converts one stored pixel, with the colour map decoded once up front. It keeps a reference to
// the header, which must outlive it.
class PixelReader {
public:
    PixelReader(const QByteArray& bytes, const TgaHeader& h)
        : h_(h)
    {
        if (h.colorMapType != 1)
            return;
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + h.mapOffset;
        const int step = (h.mapEntryBits + 7) / 8;
        map_.reserve(static_cast<size_t>(h.mapLength));
        for (int i = 0; i < h.mapLength; ++i)
            map_.push_back(Colour(p + i * step, h.mapEntryBits, h.Alpha()));
    }

    // False for an index outside the colour map.
    bool Read(const uchar* p, QRgb& out) const
    {
        switch (h_.Kind()) {
        case 1: {
            // Stored indices count from mapFirst, so index mapFirst is map entry 0.
            const int index = (h_.pixelBits == 8 ? p[0] : U16(p)) - h_.mapFirst;
            if (index < 0 || index >= h_.mapLength)
                return false;
            out = map_[static_cast<size_t>(index)];
            return true;
        }
        case 2:
            out = Colour(p, h_.pixelBits, h_.Alpha());
            return true;
        default:
            // Grey: the second byte of a 16-bit pixel is its alpha when the descriptor has alpha
            // bits; otherwise it is ignored.
            out = qRgba(p[0], p[0], p[0], h_.pixelBits == 16 && h_.Alpha() ? p[1] : 255);
            return true;
        }
    }

private:
    const TgaHeader& h_;
    std::vector<QRgb> map_;
};

} // namespace

bool ReadTgaHeader(const QByteArray& bytes, QSize& size)
{
    TgaHeader h;
    if (!ParseHeader(bytes, h))
        return false;
    size = QSize(h.width, h.height);
    return true;
}

QImage DecodeTga(const QByteArray& bytes, std::int64_t maxPixels)
{
    TgaHeader h;
    if (!ParseHeader(bytes, h) || std::int64_t(h.width) * h.height > maxPixels)
        return {};
    QImage image = PooledImage(
        QSize(h.width, h.height), h.Alpha() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const PixelReader reader(bytes, h);
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + h.dataOffset;
    const auto* end = reinterpret_cast<const uchar*>(bytes.constData()) + bytes.size();
    const int step = h.PixelBytes();
    const bool topDown = (h.descriptor & 0x20) != 0;
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    const std::int64_t total = std::int64_t(h.width) * h.height;
    // Pixels come in stored order; `put` places each at its upright spot.
    std::int64_t done = 0;
    const auto put = [&](QRgb pixel) {
        const int row = static_cast<int>(done / h.width);
        const int column = static_cast<int>(done % h.width);
        // Bottom-up is the default: with height 3, stored row 0 lands on y = 2.
        const int y = topDown ? row : h.height - 1 - row;
        const int x = rightToLeft ? h.width - 1 - column : column;
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = pixel;
        ++done;
    };
    QRgb pixel = 0;
    while (done < total) {
        int count = 1;
        bool repeat = false;
        if (h.RunLength()) {
            if (p >= end)
                return {}; // cut off
            // Packet header: the low 7 bits give 1 to 128 pixels, and the top bit marks one pixel
            // value repeated rather than that many raw pixels.
            count = (*p & 0x7F) + 1;
            repeat = (*p & 0x80) != 0;
            ++p;
        }
        // Packets may cross row ends, and `done < total` drops whatever a last packet promises
        // past the picture's end. The outer loop ends only once every pixel has been put, so no
        // part of the image is left unwritten.
        for (int i = 0; i < count && done < total; ++i) {
            if (i == 0 || !repeat) {
                if (end - p < step || !reader.Read(p, pixel))
                    return {};
                p += step;
            }
            put(pixel);
        }
    }
    return image;
}

} // namespace sd::imaging
