// TGA pictures through the picture loader: every layout writers use (corner
// order, run-length packets, colour maps, grey, 15- to 32-bit colour, alpha),
// found by content whatever the name, and damaged files that fail cleanly.
#include "imaging/PictureSource.h"

#include "tests/imaging/ImagingFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <vector>

using sd::imaging::PictureSource;
using sd::test::QuadrantImage;

namespace {

// One layout for MakeTga to write. The low two bits of imageType pick the kind, and 9 and above
// means run-length. bits is the width of one stored pixel, whether index, grey or colour.
// alphaBits goes into the low bits of the descriptor byte. mapFirst is the index of the first
// colour-map entry.
struct TgaShape {
    const char* name;
    int imageType; // 1 map, 2 colour, 3 grey; +8 run-length
    int bits;
    bool topDown = false; // writers mostly store the bottom row first
    bool rightToLeft = false;
    int alphaBits = 0;
    int mapFirst = 0;
};

// Appends one pixel, low byte first as TGA stores it. At 15 or 16 bits each channel keeps its top
// five bits, packed as red, green, blue from bit 10 down, and bit 15 is set when alpha is over
// 127. For example, opaque red (255,0,0,255) packs to 0x7C00 | 0x8000 = 0xFC00 and is written as
// 0x00 then 0xFC. Wider pixels are blue, green, red, with alpha added at 32 bits.
void PutColour(QByteArray& out, QRgb c, int bits)
{
    if (bits == 15 || bits == 16) {
        const int v = ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3)
            | (qAlpha(c) > 127 ? 0x8000 : 0);
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>(v >> 8));
        return;
    }
    out.append(static_cast<char>(qBlue(c)));
    out.append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qRed(c)));
    if (bits == 32)
        out.append(static_cast<char>(qAlpha(c)));
}

// The image as a TGA of the given shape, written as the format says.
QByteArray MakeTga(const QImage& image, const TgaShape& s)
{
    // Drops the run-length flag: 9 & 3 = 1, 10 & 3 = 2, 11 & 3 = 3.
    const int kind = s.imageType & 3;
    // Colours get map indices in the order they are first met, scanning rows from the top. emplace
    // refuses repeats, so each colour is listed once, at mapFirst plus its position.
    std::map<QRgb, int> map;
    std::vector<QRgb> mapOrder;
    if (kind == 1)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (map.emplace(image.pixel(x, y), s.mapFirst + int(mapOrder.size())).second)
                    mapOrder.push_back(image.pixel(x, y));
    // Header fields not set below stay zero, such as the high bytes of the map start and length
    // and the image origin.
    QByteArray out(18, '\0');
    // The id length matches the three bytes appended after the header, so a reader must skip them
    // before the colour map.
    out[0] = 3; // an image id, skipped
    out[1] = kind == 1 ? 1 : 0;
    out[2] = static_cast<char>(s.imageType);
    out[3] = static_cast<char>(s.mapFirst & 0xFF);
    // Only the low byte of the map length is written, so the map holds at most 255 entries.
    out[5] = static_cast<char>(mapOrder.size());
    // Map entries are 24 bits, matching how the map is written after the id.
    out[7] = kind == 1 ? 24 : 0;
    out[12] = static_cast<char>(image.width() & 0xFF);
    out[13] = static_cast<char>(image.width() >> 8);
    out[14] = static_cast<char>(image.height() & 0xFF);
    out[15] = static_cast<char>(image.height() >> 8);
    out[16] = static_cast<char>(s.bits);
    // The descriptor byte: alpha bit count in the low four bits, 0x20 for top row first, 0x10 for
    // right to left.
    out[17] = static_cast<char>(s.alphaBits | (s.topDown ? 0x20 : 0) | (s.rightToLeft ? 0x10 : 0));
    out.append("id!");
    for (QRgb c : mapOrder)
        PutColour(out, c, 24);
    // The bytes of one pixel: a one-byte map index, a one-byte grey from qGray, or a colour at
    // s.bits.
    const auto pixelBytes = [&](QRgb c) {
        QByteArray p;
        if (kind == 1)
            p.append(static_cast<char>(map.at(c)));
        else if (kind == 3)
            p.append(static_cast<char>(qGray(c)));
        else
            PutColour(p, c, s.bits);
        return p;
    };
    // Pixels in file order: rows from the bottom unless topDown, and columns mirrored when
    // rightToLeft. For 40x30 bottom-up, the first stored pixel is image pixel (0,29).
    std::vector<QRgb> stored;
    for (int r = 0; r < image.height(); ++r)
        for (int col = 0; col < image.width(); ++col)
            stored.push_back(image.pixel(s.rightToLeft ? image.width() - 1 - col : col,
                s.topDown ? r : image.height() - 1 - r));
    if (s.imageType < 9) {
        for (QRgb c : stored)
            out.append(pixelBytes(c));
        return out;
    }
    // Runs of equal pixels as run packets (across rows too), single pixels raw.
    for (size_t i = 0; i < stored.size();) {
        size_t run = 1;
        // A packet's count field holds run minus one in seven bits, so a run stops at 128.
        while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i])
            ++run;
        // The packet header: 0x80 plus run minus one for a run, so five equal pixels give 0x84.
        // Zero means a raw packet of one pixel.
        out.append(static_cast<char>(run > 1 ? 0x80 | (run - 1) : 0));
        out.append(pixelBytes(stored[i]));
        i += run;
    }
    return out;
}

} // namespace

// Each shape of the 40x30 quadrant picture must be found as tga, report its size and decode
// upright, with one sample taken from each quadrant.
TEST(TgaDecoder, EveryLayoutDecodesUprightByContent)
{
    QImage quad = QuadrantImage(40, 30, true);
    // Wherever the layout stores this pixel, its alpha must come back as 0 only when the shape
    // declares alpha bits, and as 255 otherwise.
    quad.setPixel(39, 29, qRgba(0, 0, 255, 0)); // one clear pixel, bottom right
    const TgaShape shapes[] = {
        { "colour 24 bottom-up", 2, 24 },
        { "colour 24 top-down", 2, 24, true },
        { "colour 24 right to left", 2, 24, false, true },
        { "colour 24 run-length", 10, 24 },
        { "colour 32 alpha", 2, 32, true, false, 8 },
        { "colour 32 run-length alpha", 10, 32, false, false, 8 },
        { "colour 16 alpha bit", 2, 16, false, false, 1 },
        { "colour 15", 2, 15 },
        { "colour map", 1, 8, false, false, 0, 5 },
        { "colour map run-length", 9, 8, true, false, 0, 2 },
        { "grey", 3, 8 },
        { "grey run-length", 11, 8 },
    };
    for (const TgaShape& s : shapes) {
        PictureSource source;
        ASSERT_TRUE(source.OpenBytes(MakeTga(quad, s))) << s.name << ": " << source.ErrorText();
        EXPECT_EQ(source.Format(), QByteArray("tga")) << s.name;
        EXPECT_EQ(source.Size(), QSize(40, 30)) << s.name;
        const QImage image = source.Decode();
        ASSERT_EQ(image.size(), QSize(40, 30)) << s.name << ": " << source.ErrorText();
        // These points are the middles of the four 20x15 quadrants, so a missed vertical or
        // horizontal flip moves each one into another quadrant's colour.
        for (const QPoint at : { QPoint(10, 7), QPoint(30, 7), QPoint(10, 22), QPoint(30, 22) }) {
            const QRgb want = quad.pixel(at);
            const QRgb got = image.pixel(at);
            // Grey shapes store qGray of the source, so only the decoded red is compared with it.
            // Colour shapes compare RGB with alpha left out.
            if ((s.imageType & 3) == 3)
                EXPECT_EQ(qRed(got), qGray(want)) << s.name << " at " << at.x() << "," << at.y();
            else
                EXPECT_EQ(qRgb(qRed(got), qGreen(got), qBlue(got)),
                    qRgb(qRed(want), qGreen(want), qBlue(want)))
                    << s.name << " at " << at.x() << "," << at.y();
        }
        const bool alpha = s.alphaBits > 0;
        EXPECT_EQ(image.hasAlphaChannel(), alpha) << s.name;
        EXPECT_EQ(qAlpha(image.pixel(39, 29)), alpha ? 0 : 255) << s.name;
    }
}

// Each damaged input must either be refused by OpenBytes or decode to a null image, and in both
// cases leave an error text.
TEST(TgaDecoder, DamagedFilesFailCleanly)
{
    const QImage quad = QuadrantImage(40, 30);
    const QByteArray rle = MakeTga(quad, { "rle", 10, 24 });
    const QByteArray plain = MakeTga(quad, { "plain", 2, 24 });
    QByteArray mapped = MakeTga(quad, { "map", 1, 8, false, false, 0, 5 });
    // A raw colour-mapped file ends with the index of its last stored pixel, one byte per pixel.
    mapped[mapped.size() - 1] = 100; // an index past the colour map
    // Takes bytes by value, so each case edits its own copy.
    const auto withByte = [](QByteArray bytes, int at, char value) {
        bytes[at] = value;
        return bytes;
    };
    // Header plus id is 21 bytes, so "half the rows" keeps 21 + 15 rows × 40 pixels × 3 bytes =
    // 1821. The bomb keeps 40 bytes of a run-length file but sets the height to 0xFFFF, claiming
    // 65535 rows of 40 pixels. 0x40 sets descriptor bits 6 and 7 to 01.
    const std::pair<const char*, QByteArray> cases[] = {
        { "run-length cut off", rle.left(rle.size() - 6) },
        { "pixels cut off", plain.left(plain.size() - 1) },
        { "half the rows", plain.left(21 + 40 * 15 * 3) },
        { "colour-mapped, half the rows", mapped.left(mapped.size() - 40 * 15) },
        { "index past the map", mapped },
        { "unknown image type", withByte(plain, 2, 4) },
        { "interleaved rows", withByte(plain, 17, char(0x40)) },
        { "no width", withByte(withByte(plain, 12, 0), 13, 0) },
        { "odd colour depth", withByte(plain, 16, 20) },
        { "header only", plain.left(18) },
        { "a run-length bomb", withByte(withByte(rle.left(40), 14, char(0xFF)), 15, char(0xFF)) },
    };
    for (const auto& [name, bytes] : cases) {
        PictureSource source;
        // Refusal at open is accepted as a clean failure too, so Decode is only tried on what
        // opened.
        if (source.OpenBytes(bytes)) {
            EXPECT_TRUE(source.Decode().isNull()) << name;
        }
        EXPECT_FALSE(source.ErrorText().empty()) << name;
    }
}
