// Pictures cut off in transit, in every format the loader reads, through the
// path a scene loads them by: a cut-off picture is a missing picture, never
// one shown with what the bitmap's memory held before; the whole file still
// loads as Qt reads it. The files are made here from whole pictures. Run
// under scripts/memcheck.sh, where any pixel left unwritten is reported.
#include "imaging/PictureLoad.h"
#include "imaging/PictureSource.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace sd::imaging;
using sd::test::Encode;
using sd::test::QuadrantImage;

namespace {

void Put16(QByteArray& out, std::uint32_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(QByteArray& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::uint32_t Get32(const QByteArray& bytes, int at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Palette of the run-length BMPs; entry 0 is what skipped pixels show.
const QRgb kRlePalette[] = { qRgb(10, 20, 30), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255) };

// An 8-bit run-length BMP, `w` (at most 255) x `rows.size()`, bottom row
// first as stored: each row one run of its palette index. A row of -1 is
// jumped over with a delta, and the data ends (end-of-bitmap) after
// `codedRows` rows; both leave pixels the format does not define.
// `declareSize` writes the data size into the header.
QByteArray RunLengthBmp(int w, const std::vector<int>& rows, int codedRows, bool declareSize)
{
    QByteArray data;
    for (int y = 0; y < codedRows; ++y) {
        if (rows[y] < 0) {
            data.append(QByteArray("\0\x02\0\x01", 4)); // down one row, same column
            continue;
        }
        data.append(static_cast<char>(w));
        data.append(static_cast<char>(rows[y]));
        data.append(QByteArray("\0\0", 2)); // end of line
    }
    data.append(QByteArray("\0\x01", 2)); // end of bitmap
    const int offset = 14 + 40 + 4 * 4;
    QByteArray out("BM");
    Put32(out, offset + data.size());
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, w);
    Put32(out, static_cast<std::uint32_t>(rows.size()));
    Put16(out, 1);
    Put16(out, 8);
    Put32(out, 1); // run-length, 8 bits
    Put32(out, declareSize ? data.size() : 0);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 4);
    Put32(out, 4);
    for (QRgb c : kRlePalette) {
        out.append(static_cast<char>(qBlue(c)));
        out.append(static_cast<char>(qGreen(c)));
        out.append(static_cast<char>(qRed(c)));
        out.append('\0');
    }
    return out + data;
}

// An RGB TIFF whose directory comes first and whose rows follow in strips
// of `rowsPerStrip`, as scanners and cameras write it (Qt's writer puts the
// directory last, so a cut there loses the header instead of the rows).
QByteArray TiffDirectoryFirst(const QImage& image, int rowsPerStrip)
{
    const int w = image.width(), h = image.height();
    const int strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    const int entries = 10;
    const std::uint32_t bitsAt = 8 + 2 + entries * 12 + 4;
    const std::uint32_t offsetsAt = bitsAt + 6, countsAt = offsetsAt + 4 * strips;
    const std::uint32_t dataAt = countsAt + 4 * strips;
    QByteArray out("II*\0", 4);
    Put32(out, 8);
    Put16(out, entries);
    const auto entry = [&out](int tag, int type, std::uint32_t count, std::uint32_t value) {
        Put16(out, tag);
        Put16(out, type);
        Put32(out, count);
        Put32(out, value); // a SHORT sits in the low half, little-endian
    };
    entry(256, 3, 1, w);
    entry(257, 3, 1, h);
    entry(258, 3, 3, bitsAt); // 8, 8, 8
    entry(259, 3, 1, 1); // uncompressed
    entry(262, 3, 1, 2); // RGB
    entry(273, 4, strips, offsetsAt);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, rowsPerStrip);
    entry(279, 4, strips, countsAt);
    entry(284, 3, 1, 1); // interleaved
    Put32(out, 0);
    for (int i = 0; i < 3; ++i)
        Put16(out, 8);
    for (int s = 0; s < strips; ++s)
        Put32(out, dataAt + s * rowsPerStrip * w * 3);
    for (int s = 0; s < strips; ++s)
        Put32(out, std::min(rowsPerStrip, h - s * rowsPerStrip) * w * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            out.append(static_cast<char>(qRed(c)));
            out.append(static_cast<char>(qGreen(c)));
            out.append(static_cast<char>(qBlue(c)));
        }
    return out;
}

// Bytes up to and including the n-th line end (the portable bitmaps'
// text header).
int AfterLines(const QByteArray& bytes, int n)
{
    int at = -1;
    while (n-- > 0)
        at = bytes.indexOf('\n', at + 1);
    return at + 1;
}

// Bytes up to the end of the segment that starts a JPEG's image data.
int JpegHeaderBytes(const QByteArray& jpeg)
{
    const int sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return sos + 2 + (static_cast<unsigned char>(jpeg[sos + 2]) << 8)
        + static_cast<unsigned char>(jpeg[sos + 3]);
}

// The picture as Qt's reader gives it, opaque as a view gets it.
QImage QtReads(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// Leaves a freed heap block of `bytes` full of a pattern, so a bitmap of
// that size allocated next likely starts with it: a pixel the decoder does
// not write then shows the pattern even outside valgrind.
void DirtyTheHeap(std::size_t bytes)
{
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, bytes);
    std::free(block);
}

struct Whole {
    const char* what;
    QByteArray bytes;
    int header; // bytes of the headers before the pixel data
    bool lastByteShows = true; // false: it ends the file, after the picture
};

std::vector<Whole> WholePictures()
{
    const QImage quad = QuadrantImage(61, 41);
    // More than 16 colours: Qt's writer would use 4 bits a pixel below that.
    // Its rows as wide as the bitmap's: Qt's writer copies 8-bit rows with
    // the padding of their bitmap, unset after a conversion.
    QImage many = QuadrantImage(64, 41);
    for (int x = 0; x < 20; ++x)
        many.setPixel(x, 0, qRgb(x * 12, 100, 200));
    const QImage indexed8 = many.convertToFormat(QImage::Format_Indexed8);
    const QImage indexed4 = quad.convertToFormat(QImage::Format_Indexed8);
    const QImage mono = quad.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const QImage grey = quad.convertToFormat(QImage::Format_Grayscale8);
    const QByteArray bmp24 = Encode(quad, "bmp");
    const QByteArray bmp8 = Encode(indexed8, "bmp");
    const QByteArray bmp4 = Encode(indexed4, "bmp");
    const QByteArray bmp1 = Encode(mono, "bmp");
    const QByteArray rle = RunLengthBmp(40, { 1, 2, 3, 1, 2, 3, 1, 2, 3, 1 }, 10, true);
    const QByteArray tiff = TiffDirectoryFirst(quad, 8);
    const QByteArray ppm = Encode(quad, "ppm");
    const QByteArray pgm = Encode(grey, "pgm");
    const QByteArray pbm = Encode(mono, "pbm");
    const QByteArray jpeg = Encode(quad, "jpeg");
    return {
        { "BMP 24-bit", bmp24, int(Get32(bmp24, 10)) },
        { "BMP 8-bit", bmp8, int(Get32(bmp8, 10)) },
        { "BMP 4-bit", bmp4, int(Get32(bmp4, 10)) },
        { "BMP 1-bit", bmp1, int(Get32(bmp1, 10)) },
        { "BMP run-length", rle, int(Get32(rle, 10)) },
        { "GIF", sd::test::EncodeGif(quad), 13 + 12, false }, // the last byte: the trailer
        { "TIFF, directory first", tiff, int(tiff.size()) - 61 * 41 * 3 },
        { "TIFF, directory last", Encode(quad, "tiff"), 8 },
        { "PPM", ppm, AfterLines(ppm, 3) },
        { "PGM", pgm, AfterLines(pgm, 3) },
        { "PBM", pbm, AfterLines(pbm, 2) },
        { "WebP lossy", Encode(quad, "webp", 80), 30 },
        { "WebP lossless", Encode(quad, "webp", 100), 25 },
        { "PNG", Encode(quad, "png"), 33 },
        { "JPEG", jpeg, JpegHeaderBytes(jpeg) },
    };
}

TEST(CutOffPicture, EveryFormatRefusesACutAndLoadsTheWhole)
{
    sd::test::TempDir dir;
    for (const Whole& w : WholePictures()) {
        SCOPED_TRACE(w.what);
        ASSERT_GT(w.header, 0);
        ASSERT_LT(w.header, w.bytes.size() - 1);
        const QImage expected = QtReads(w.bytes);
        ASSERT_FALSE(expected.isNull()) << "fixture not readable";
        const PictureViewRequest whole { dir.Write("whole", w.bytes.toStdString()),
            expected.size() };
        const LoadedPicture p = LoadPictureForView(whole);
        EXPECT_TRUE(p.bitmap == expected) << p.error;

        const struct {
            const char* what;
            qsizetype bytes;
            bool refused;
        } cuts[] = {
            { "header only", w.header, true },
            { "half the rows", w.header + (w.bytes.size() - w.header) / 2, true },
            { "one byte short", w.bytes.size() - 1, w.lastByteShows },
        };
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.what);
            const std::string path = dir.Write("cut", w.bytes.left(cut.bytes).toStdString());
            const LoadedPicture c = LoadPictureForView({ path, expected.size() });
            if (cut.refused) {
                EXPECT_TRUE(c.bitmap.isNull());
                EXPECT_FALSE(c.error.empty());
            } else {
                EXPECT_TRUE(c.bitmap == expected) << c.error;
            }
        }
    }
}

TEST(CutOffPicture, PartlyCopiedBmpsAreRefused)
{
    // 32 x 32 at one bit a pixel: 62 bytes of headers and colours, 128 of
    // rows, of which 16 to 39 arrived.
    const QImage mono = QuadrantImage(32, 32).convertToFormat(QImage::Format_Mono);
    const QByteArray bmp1 = Encode(mono, "bmp");
    ASSERT_EQ(bmp1.size(), 62 + 128);
    std::vector<std::pair<std::string, QByteArray>> cases;
    for (int rowBytes = 16; rowBytes <= 39; ++rowBytes)
        cases.emplace_back(
            "1-bit, " + std::to_string(rowBytes) + " row bytes", bmp1.left(62 + rowBytes));
    // 64 x 40 at 24 bits: 3,000 of 7,734 bytes.
    const QByteArray bmp24 = Encode(QuadrantImage(64, 40), "bmp");
    ASSERT_EQ(bmp24.size(), 7734);
    cases.emplace_back("24-bit, 3000 bytes", bmp24.left(3000));
    for (const auto& [what, bytes] : cases) {
        PictureSource source;
        ASSERT_TRUE(source.OpenBytes(bytes)) << what; // the header is whole
        EXPECT_TRUE(source.Decode().isNull()) << what;
        EXPECT_EQ(source.ErrorText(), "BMP picture is cut off") << what;
    }
}

TEST(CutOffPicture, RunLengthBmpPixelsLeftUndefinedAreZero)
{
    // Whole files that leave pixels to the reader: a row jumped over, rows
    // after an early end of the data, and a cut-off file that declares no
    // data size (nothing tells it is cut off). They show palette entry 0.
    const std::vector<int> rows = { 1, 2, 3, 1, 2, 3, 1, 2, 3, 1 };
    std::vector<int> jumped = rows;
    jumped[3] = -1;
    const QByteArray undeclared = RunLengthBmp(40, rows, 10, false);
    const struct {
        const char* what;
        QByteArray bytes;
        int codedRows; // stored rows, bottom first, that hold their run
        int skippedRow; // stored row jumped over, or -1
    } cases[] = {
        { "a row jumped over", RunLengthBmp(40, jumped, 10, true), 10, 3 },
        { "data ending after four rows", RunLengthBmp(40, rows, 4, true), 4, -1 },
        { "cut after six rows, no size declared", undeclared.left(70 + 6 * 4), 6, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DirtyTheHeap(40 * 10); // the reader's 8-bit bitmap
        PictureSource source;
        ASSERT_TRUE(source.OpenBytes(c.bytes));
        const QImage image = source.Decode();
        ASSERT_EQ(image.size(), QSize(40, 10)) << source.ErrorText();
        for (int stored = 0; stored < 10; ++stored) {
            const bool coded = stored < c.codedRows && stored != c.skippedRow;
            const QRgb want = coded ? kRlePalette[rows[stored]] : kRlePalette[0];
            const int y = 9 - stored;
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(image.pixel(x, y), want) << "x " << x << ", stored row " << stored;
        }
    }
}

TEST(CutOffPicture, BmpAndGifStructureChecks)
{
    const QByteArray bmp = Encode(QuadrantImage(61, 41), "bmp");
    const QByteArray rle = RunLengthBmp(40, { 1, 2, 3, 1 }, 4, true);
    QByteArray farData = bmp; // pixel data declared to start past the end
    farData[10] = '\xFF';
    farData[11] = '\xFF';
    QByteArray manyColours = bmp; // a colour count, which 24 bits a pixel ignore
    manyColours[46] = '\xE8';
    manyColours[47] = '\x03';
    const QByteArray gif = sd::test::EncodeGif(QuadrantImage(16, 16));
    // An extension before the frame, as animated GIFs have.
    const QByteArray loop
        = QByteArray("\x21\xFF\x0B", 3) + "NETSCAPE2.0" + QByteArray("\x03\x01\x00\x00\x00", 5);
    const QByteArray gifWithLoop = gif.left(25) + loop + gif.mid(25);
    const struct {
        const char* what;
        bool (*check)(const QByteArray&);
        QByteArray bytes;
        bool whole;
    } cases[] = {
        { "BMP", BmpDataFits, bmp, true },
        { "BMP with bytes after the rows", BmpDataFits, bmp + "xyz", true },
        { "BMP without its last row's padding", BmpDataFits, bmp.left(bmp.size() - 1), false },
        { "BMP cut in its headers", BmpDataFits, bmp.left(30), false },
        { "BMP whose data starts past the end", BmpDataFits, farData, false },
        { "24-bit BMP naming 1000 colours", BmpDataFits, manyColours, true },
        { "24-bit BMP naming 1000 colours, cut", BmpDataFits,
            manyColours.left(manyColours.size() - 1), false },
        { "run-length BMP", BmpDataFits, rle, true },
        { "run-length BMP short of its declared size", BmpDataFits, rle.left(rle.size() - 1),
            false },
        { "not a BMP", BmpDataFits, QByteArray("not a bmp"), true },
        { "GIF", GifFirstFrameFits, gif, true },
        { "GIF without its trailer", GifFirstFrameFits, gif.left(gif.size() - 1), true },
        { "GIF without its frame's terminator", GifFirstFrameFits, gif.left(gif.size() - 2),
            false },
        { "GIF cut in its frame descriptor", GifFirstFrameFits, gif.left(30), false },
        { "GIF with a loop extension", GifFirstFrameFits, gifWithLoop, true },
        { "GIF cut in its loop extension", GifFirstFrameFits, gifWithLoop.left(40), false },
        { "not a GIF", GifFirstFrameFits, QByteArray("GIF90a, no picture"), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.check(c.bytes), c.whole) << c.what;
}

} // namespace
