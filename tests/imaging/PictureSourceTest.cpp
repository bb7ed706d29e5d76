// Pictures by content: every accepted format, EXIF orientation, reduced-size
// decoding, and the files that must fail without crashing, blocking or
// allocating without bound.
#include "imaging/PictureSource.h"

#include "imaging/BufferPool.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace sd::imaging;
using sd::test::Encode;
using sd::test::EncodeJpeg2000;
using sd::test::QuadrantImage;

namespace {

// Converts through toStdString, which copies by size rather than stopping at a zero byte, so
// binary image data reaches TempDir::Write unchanged.
std::string Bytes(const QByteArray& b)
{
    return b.toStdString();
}

// Colours near the middle of each quadrant.
void ExpectQuadrants(const QImage& image, QRgb topLeft, QRgb topRight, QRgb bottomLeft,
    QRgb bottomRight, const std::string& what)
{
    // Samples the middle of each quadrant; a 64x48 image is probed at (16,12), (48,12), (16,36)
    // and (48,36), well away from the edges where lossy formats blur neighbouring colours
    // together.
    const int w = image.width(), h = image.height();
    // Each colour channel must differ by less than 40 and alpha is ignored, which leaves room for
    // JPEG and lossy WebP error.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
            && std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    EXPECT_TRUE(near(image.pixel(w / 4, h / 4), topLeft)) << what;
    EXPECT_TRUE(near(image.pixel(3 * w / 4, h / 4), topRight)) << what;
    EXPECT_TRUE(near(image.pixel(w / 4, 3 * h / 4), bottomLeft)) << what;
    EXPECT_TRUE(near(image.pixel(3 * w / 4, 3 * h / 4), bottomRight)) << what;
}

// These follow the layout QuadrantImage is checked against throughout: red top-left, green
// top-right, blue bottom-left, white bottom-right.
const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
           kWhite = qRgb(255, 255, 255);

// Each case is written to disk under its name and opened by path, so the last three cases show
// that the format comes from the bytes and the file name plays no part. Boxed and bare JPEG 2000
// both report "jp2".
TEST(PictureSource, EveryFormatLoadsByContentWhateverItsName)
{
    const QImage quad = QuadrantImage(64, 48);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* format;
    };
    const Case cases[] = {
        { "a.jpg", Encode(quad, "jpeg"), "jpeg" },
        { "a.png", Encode(quad, "png"), "png" },
        { "a.bmp", Encode(quad, "bmp"), "bmp" },
        { "a.gif", sd::test::EncodeGif(quad), "gif" },
        { "a.tif", Encode(quad, "tiff"), "tiff" },
        { "a.webp", Encode(quad, "webp", 100), "webp" },
        { "a.jpg2000", EncodeJpeg2000(quad), "jp2" },
        { "a.j2k", EncodeJpeg2000(quad, true), "jp2" },
        // named for another format than it holds
        { "png-named.jpg", Encode(quad, "png"), "png" },
        { "jpeg-named.bmp", Encode(quad, "jpeg"), "jpeg" },
        { "jp2-named.tif", EncodeJpeg2000(quad), "jp2" },
    };
    sd::test::TempDir dir;
    for (const Case& c : cases) {
        // An empty encoding would otherwise show up as a failed open, which would look like a
        // decoder fault.
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name << ": fixture not written";
        const std::string path = dir.Write(c.name, Bytes(c.bytes));
        // A fresh source per case, so nothing from an earlier file carries over.
        PictureSource source;
        ASSERT_TRUE(source.OpenFile(path)) << c.name << ": " << source.ErrorText();
        EXPECT_EQ(source.Format(), QByteArray(c.format)) << c.name;
        EXPECT_EQ(source.Size(), QSize(64, 48)) << c.name;
        // Decode with no size asks for the full stored size.
        const QImage image = source.Decode();
        ASSERT_EQ(image.size(), QSize(64, 48)) << c.name << ": " << source.ErrorText();
        ExpectQuadrants(image, kRed, kGreen, kBlue, kWhite, c.name);
    }
}

// PNG keeps per-pixel alpha, so the one cleared corner must come back fully transparent while a
// pixel inside its quadrant stays opaque.
TEST(PictureSource, AlphaIsKept)
{
    QImage image = QuadrantImage(32, 32, true);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    PictureSource source;
    ASSERT_TRUE(source.OpenBytes(Encode(image, "png")));
    const QImage decoded = source.Decode();
    ASSERT_TRUE(decoded.hasAlphaChannel());
    EXPECT_EQ(qAlpha(decoded.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(decoded.pixel(20, 20)), 255);
}

// Orientation 6 traced: stored red/blue down the left edge becomes the top row after a clockwise
// turn, with blue on the left, giving blue, red / white, green at 48x64.
TEST(PictureSource, ExifOrientationIsApplied)
{
    // Stored 64x48 with the quadrants red, green / blue, white.
    const QByteArray jpeg = Encode(QuadrantImage(64, 48), "jpeg");
    struct Case {
        int orientation;
        QSize size;
        QRgb tl, tr, bl, br;
    };
    const Case cases[] = {
        { 1, { 64, 48 }, kRed, kGreen, kBlue, kWhite },
        { 2, { 64, 48 }, kGreen, kRed, kWhite, kBlue }, // mirrored
        { 3, { 64, 48 }, kWhite, kBlue, kGreen, kRed }, // upside down
        { 6, { 48, 64 }, kBlue, kRed, kWhite, kGreen }, // turned clockwise to be upright
        { 8, { 48, 64 }, kGreen, kWhite, kRed, kBlue }, // turned counter-clockwise
    };
    for (const Case& c : cases) {
        PictureSource source;
        ASSERT_TRUE(source.OpenBytes(sd::test::WithExifOrientation(jpeg, c.orientation)));
        // Size already reports the upright dimensions before any decoding, since callers plan
        // layouts from it.
        EXPECT_EQ(source.Size(), c.size) << c.orientation;
        const QImage image = source.Decode();
        ASSERT_EQ(image.size(), c.size) << c.orientation;
        ExpectQuadrants(
            image, c.tl, c.tr, c.bl, c.br, "orientation " + std::to_string(c.orientation));
    }
}

// Reductions are 1/1, 1/2, 1/4 and 1/8, and the smallest one still covering both requested sides
// is chosen. For a 201x150 request, 1/8 gives 200 wide, one pixel short, so 1/4 gives 400x300. For
// 799x10, 1/2 gives 800x600.
TEST(PictureSource, JpegDecodesAtReducedSizeNoSmallerThanAsked)
{
    const QByteArray jpeg = Encode(QuadrantImage(1600, 1200), "jpeg");
    struct Case {
        QSize atLeast;
        QSize decoded;
    };
    const Case cases[] = {
        { { 200, 150 }, { 200, 150 } }, // 1/8
        { { 201, 150 }, { 400, 300 } }, // 1/4
        { { 300, 300 }, { 400, 300 } },
        { { 799, 10 }, { 800, 600 } }, // 1/2
        { { 801, 10 }, { 1600, 1200 } }, // full
        { {}, { 1600, 1200 } },
    };
    // A size that does not divide: the decode leaves out the last pixels
    // rather than decoding larger and scaling down.
    const QByteArray odd = Encode(QuadrantImage(1603, 1205), "jpeg");
    // Reduced sizes round down. 1603/4 is 400 and 1205/4 is 301, giving 400x301. A request for 801
    // fits 1/2 exactly at 801x602, while 802 falls through to full size.
    const Case oddCases[] = {
        { { 200, 150 }, { 200, 150 } },
        { { 201, 150 }, { 400, 301 } },
        { { 801, 10 }, { 801, 602 } },
        { { 802, 10 }, { 1603, 1205 } },
    };
    // Pairs each encoded image with its own table so one loop runs both.
    const std::pair<const QByteArray*, std::vector<Case>> tables[]
        = { { &jpeg, { std::begin(cases), std::end(cases) } },
              { &odd, { std::begin(oddCases), std::end(oddCases) } } };
    for (const auto& [bytes, table] : tables) {
        for (const Case& c : table) {
            PictureSource source;
            ASSERT_TRUE(source.OpenBytes(*bytes));
            const QImage image = source.Decode(c.atLeast);
            EXPECT_EQ(image.size(), c.decoded) << c.atLeast.width() << "x" << c.atLeast.height();
            ExpectQuadrants(image, kRed, kGreen, kBlue, kWhite, "reduced JPEG");
        }
    }
    // Turned by EXIF: the request is upright, the reduction still applies.
    PictureSource turned;
    // The stored image is 1600x1200 and the upright image 1200x1600; requests are upright and are
    // compared after swapping.
    ASSERT_TRUE(turned.OpenBytes(sd::test::WithExifOrientation(jpeg, 6)));
    // 150x200 upright means 200x150 stored, which 1/8 covers exactly.
    EXPECT_EQ(turned.Decode(QSize(150, 200)).size(), QSize(150, 200));
    // 200x150 upright needs 200 stored rows; 1/8 gives only 150, so 1/4 gives 400x300 stored,
    // 300x400 upright.
    EXPECT_EQ(turned.Decode(QSize(200, 150)).size(), QSize(300, 400));
}

// Qt's own reader, with the same reduction and EXIF turn, supplies the reference pixels. The
// source must match them exactly while its pixels live in a BufferPool block that earlier held
// garbage.
TEST(PictureSource, JpegDecodesIntoAPooledBitmapWithQtsOwnPixels)
{
    // Fine detail everywhere, so a pixel left from a block's earlier use or
    // written at the wrong place shows.
    QImage detail(1600, 1200, QImage::Format_RGB32);
    // Pixel values change at almost every step in x and y, so a shifted row or a stale byte
    // changes the comparison.
    for (int y = 0; y < detail.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(detail.scanLine(y));
        for (int x = 0; x < detail.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (x * y / 64) & 0xFF);
    }
    const QByteArray plain = Encode(detail, "jpeg", 85);
    struct Case {
        int orientation;
        int reduction;
    };
    const Case cases[] = {
        { 1, 1 },
        { 1, 2 },
        { 1, 4 },
        { 1, 8 }, // the last small enough for malloc
        { 2, 2 },
        { 3, 2 },
        { 4, 2 },
        { 5, 2 },
        { 6, 2 },
        { 7, 2 },
        { 8, 2 },
    };
    BufferPool& pool = BufferPool::Shared();
    for (const Case& c : cases) {
        const std::string what
            = "orientation " + std::to_string(c.orientation) + ", 1/" + std::to_string(c.reduction);
        const QByteArray jpeg = sd::test::WithExifOrientation(plain, c.orientation);
        // For example, 1/4 of 1600x1200 gives 400x300; orientations 5 to 8 swap the axes, so their
        // upright size is transposed.
        const QSize stored = detail.size() / c.reduction;
        const QSize upright = c.orientation >= 5 ? stored.transposed() : stored;
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        // Without a reduction the reader decodes at full size; setting a scaled size equal to the
        // stored size would be redundant.
        if (c.reduction > 1)
            reader.setScaledSize(stored);
        const QImage expected = reader.read();
        ASSERT_EQ(expected.size(), upright) << what;

        // Blocks left dirty by an earlier user, one for the decode and one
        // for turning it.
        const auto bytesFor = [](QSize size) {
            return std::size_t(PooledBytesPerLine(size.width(), QImage::Format_RGB32))
                * (size.height() + 1)
                + BufferPool::kAlign;
        };
        const std::size_t bytes = std::max(bytesFor(stored), bytesFor(upright));
        // Both blocks are acquired before either is released, so they are distinct, and filling
        // them with 0xAB makes any pixel the decode fails to write differ from the reference.
        const BufferPool::Block dirty[2] = { pool.Acquire(bytes), pool.Acquire(bytes) };
        for (const BufferPool::Block& b : dirty) {
            ASSERT_TRUE(b);
            std::memset(b.data, 0xAB, bytes);
            pool.Release(b);
        }

        PictureSource source;
        ASSERT_TRUE(source.OpenBytes(jpeg));
        const QImage image = source.Decode(upright);
        ASSERT_EQ(image.size(), upright) << what;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << what;
        EXPECT_TRUE(image == expected) << what;
        // The pixel address is tested against the two dirtied ranges to confirm the result really
        // sits in a reused block.
        const auto* bits = reinterpret_cast<const char*>(image.constBits());
        const auto inBlock = [&](const BufferPool::Block& b) {
            return bits >= static_cast<const char*>(b.data)
                && bits < static_cast<const char*>(b.data) + bytes;
        };
        // The location check runs only when the pool reuses blocks and the request reaches the
        // pooled minimum; smaller images may come from elsewhere.
        if (pool.Reuses() && bytes >= BufferPool::kMinPooledBytes) {
            EXPECT_TRUE(inBlock(dirty[0]) || inBlock(dirty[1])) << what;
        }
    }
}

// A 256x128 image with four levels offers 256x128, 128x64, 64x32 and 32x16. A request of 65x30
// overshoots 64x32, so 128x64 is decoded, while 60x30 fits 64x32. With two levels, 128x64 is the
// smallest available.
TEST(PictureSource, Jpeg2000DropsTheResolutionLevelsItHas)
{
    // 256 x 128 with one, two or four resolution levels: a file decodes at
    // the smallest level it has that is still large enough, down to its
    // full size when it has no other.
    struct Case {
        const char* what;
        int levels;
        bool codestream;
        QSize atLeast;
        QSize decoded;
    };
    const Case cases[] = {
        { "one level, full size", 1, false, {}, { 256, 128 } },
        { "one level, half size", 1, false, { 128, 64 }, { 256, 128 } },
        { "one level, an eighth", 1, false, { 32, 16 }, { 256, 128 } },
        { "one level, an eighth, bare codestream", 1, true, { 32, 16 }, { 256, 128 } },
        { "two levels, an eighth", 2, false, { 32, 16 }, { 128, 64 } },
        { "four levels, full size", 4, false, {}, { 256, 128 } },
        { "four levels, half size", 4, false, { 128, 64 }, { 128, 64 } },
        { "four levels, an eighth", 4, false, { 32, 16 }, { 32, 16 } },
        { "four levels, just above a quarter", 4, false, { 65, 30 }, { 128, 64 } },
        { "four levels, just below a quarter", 4, false, { 60, 30 }, { 64, 32 } },
    };
    for (const Case& c : cases) {
        // Labels every failure inside the iteration with the case name.
        SCOPED_TRACE(c.what);
        PictureSource source;
        ASSERT_TRUE(
            source.OpenBytes(EncodeJpeg2000(QuadrantImage(256, 128), c.codestream, 20, c.levels)));
        const QImage image = source.Decode(c.atLeast);
        ASSERT_EQ(image.size(), c.decoded) << source.ErrorText();
        ExpectQuadrants(image, kRed, kGreen, kBlue, kWhite, c.what);
    }
}

// A uniform fill at quality 50 keeps the encoded bytes small even though the decoded bitmap is
// large.
TEST(PictureSource, LargePhotoLoadsWholeDespiteQtsDefaultLimit)
{
    // 6000 x 5800 at 32 bits is 139 MB: above the 128 MiB Qt 6.4 allows by default.
    QImage big(6000, 5800, QImage::Format_RGB32);
    big.fill(qRgb(10, 200, 30));
    const QByteArray jpeg = Encode(big, "jpeg", 50);
    // Frees the source bitmap before decoding so the test does not hold two large images at once.
    big = QImage();
    PictureSource source;
    ASSERT_TRUE(source.OpenBytes(jpeg)) << source.ErrorText();
    EXPECT_EQ(source.Decode().size(), QSize(6000, 5800)) << source.ErrorText();
}

// A PNG whose header claims the given size (CRC fixed up), with tiny data.
QByteArray PngClaiming(std::uint32_t w, std::uint32_t h)
{
    // A real 8x8 PNG supplies valid chunks; only the width, height and IHDR CRC are rewritten.
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    QByteArray png = Encode(tiny, "png");
    // Writes v big-endian, as PNG stores integers.
    const auto put32 = [&png](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    // The IHDR width sits after the 8-byte signature, the 4-byte length and the 4-byte type; the
    // height follows at 20.
    put32(16, w);
    put32(20, h);
    std::uint32_t crc = 0xFFFFFFFFu; // over chunk type and data: bytes 12..28
    // A bitwise reflected CRC-32, as PNG uses. `0u - (crc & 1u)` is all ones when the low bit is
    // set and zero otherwise, so the polynomial is XORed in only then.
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The CRC is stored inverted, right after the 13 data bytes.
    put32(29, ~crc);
    return png;
}

// A JPEG whose frame header claims the given size.
QByteArray JpegClaiming(int w, int h)
{
    QByteArray jpeg = Encode(QuadrantImage(16, 16), "jpeg");
    // Finds the baseline frame header. After the marker come a two-byte length and a precision
    // byte, so height is at +5 and width at +7, both big-endian.
    const int sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
}

// A bare JPEG 2000 codestream whose size marker claims w x h pixels in
// tiles of tile x tile.
QByteArray J2kClaiming(std::uint32_t w, std::uint32_t h, std::uint32_t tile)
{
    // In a bare codestream the SIZ segment starts right after the two-byte start marker; its
    // fields are at fixed offsets from the file start.
    QByteArray j2k = EncodeJpeg2000(QuadrantImage(16, 16), true);
    const auto put32 = [&j2k](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            j2k[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    put32(8, w); // Xsiz
    put32(12, h); // Ysiz
    // The tile width and height; with a tile size of 1, a 2000x2000 image claims four million
    // tiles.
    put32(24, tile);
    put32(28, tile);
    return j2k;
}

// An ancillary chunk after the image data claiming `length` bytes that are not there.
QByteArray PngWithChunkBeforeEnd(const QByteArray& png, quint32 length)
{
    // Big-endian length field; it may claim far more than the 16 data bytes that follow.
    QByteArray chunk(4, '\0');
    for (int i = 0; i < 4; ++i)
        chunk[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    chunk += QByteArray("tEXtdate:create\0"
                        "2026"
                        "CRC!",
        24); // 16 bytes of data
    // The last 12 bytes are the empty IEND chunk (length, type, CRC), so the new chunk goes just
    // before it.
    return png.left(png.size() - 12) + chunk + png.right(12);
}

// Each file must be refused either when opened or when decoded, and an error text must be left in
// both cases.
TEST(PictureSource, BadFilesFailCleanly)
{
    sd::test::TempDir dir;
    const QImage quad = QuadrantImage(64, 48);
    const QByteArray jpeg = Encode(quad, "jpeg");
    const QByteArray png = Encode(quad, "png");
    const QByteArray jp2 = EncodeJpeg2000(quad);
    const std::pair<const char*, QByteArray> cases[] = {
        { "empty.jpg", QByteArray() },
        { "text.png", QByteArray("just some text, no picture") },
        { "cut-header.jpg", jpeg.left(100) },
        { "cut-off.jpg", jpeg.left(jpeg.size() * 2 / 3) },
        { "cut-off.png", png.left(png.size() - 30) },
        { "huge-chunk-after-data.png", PngWithChunkBeforeEnd(png, 0x67000025) },
        { "cut-off.jpg2000", jp2.left(jp2.size() / 2) },
        { "jp2-signature-only.jpg2000", jp2.left(12) },
        { "garbage-after-signature.jpg", jpeg.left(2) + QByteArray(3000, '\x5a') },
        { "bomb.png", PngClaiming(50000, 50000) },
        { "wide.png", PngClaiming(0x7FFFFFFF, 1) },
        { "bomb.jpg", JpegClaiming(65000, 65000) },
        { "bomb.j2k", J2kClaiming(60000, 60000, 1024) },
        { "many-tiles.j2k", J2kClaiming(2000, 2000, 1) },
        { "tiny-tiles.j2k", J2kClaiming(2000, 2000, 16) },
        { "svg.png",
            QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>") },
        { "xbm.bmp",
            QByteArray(
                "#define a_width 8\n#define a_height 1\nstatic char a_bits[] = { 0x01 };\n") },
    };
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir.Write(name, Bytes(bytes));
        PictureSource source;
        // Refused at the header or at decoding, never a picture.
        if (source.OpenFile(path)) {
            // A small target keeps any accidental success cheap, while header bombs must still be
            // refused rather than decoded at reduced size.
            EXPECT_TRUE(source.Decode(QSize(10, 10)).isNull()) << name;
        }
        EXPECT_FALSE(source.ErrorText().empty()) << name;
    }
}

// Either result is accepted; reaching the checks at all shows the test process survived.
TEST(PictureSource, ADecoderCrashIsAFailedDecode)
{
    // A damaged codestream on which OpenJPEG 2.5.0 reads out of bounds.
    PictureSource source;
    // SD_TEST_DATA_DIR is supplied by the build.
    ASSERT_TRUE(source.OpenFile(std::string(SD_TEST_DATA_DIR) + "/imaging/decoder-crash.j2k"));
    // Tries both a reduced and a full decode, since each can take a different path through the
    // decoder.
    for (const QSize atLeast : { QSize(16, 16), QSize() }) {
        const QImage image = source.Decode(atLeast);
        // Here at all: the crash stayed in the decoding child.
        if (!image.isNull()) {
            EXPECT_LE(image.width(), source.Size().width());
        }
    }
}

TEST(PictureSource, OnlyRegularFilesAreRead)
{
    sd::test::TempDir dir;
    const std::string folder = dir.MakeDir("folder.jpg");
    const std::string fifo = dir / "fifo.jpg";
    // A FIFO with no writer is exactly the case where opening it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
        { folder, fifo, dir / "missing.jpg", std::string("/dev/zero") }) {
        PictureSource source; // a FIFO without a writer would block an ordinary open
        EXPECT_FALSE(source.OpenFile(path)) << path;
        EXPECT_TRUE(source.Decode().isNull()) << path;
    }
}

// Both limits are inclusive. A 100x100 PNG is refused at 9900 pixels but accepted at 10000, and
// refused one byte under its size but accepted at exactly its size.
TEST(PictureSource, LimitsAreTheCallers)
{
    const QByteArray png = Encode(QuadrantImage(100, 100), "png");
    PictureLimits small;
    small.maxHeaderPixels = 100 * 99;
    PictureSource source;
    EXPECT_FALSE(source.OpenBytes(png, small));
    small.maxHeaderPixels = 100 * 100;
    small.maxFileBytes = png.size() - 1;
    EXPECT_FALSE(source.OpenBytes(png, small));
    small.maxFileBytes = png.size();
    EXPECT_TRUE(source.OpenBytes(png, small));
}

TEST(PictureSource, JpegCompleteness)
{
    const QByteArray jpeg = Encode(QuadrantImage(64, 48), "jpeg");
    // An end marker inside a segment before the image data (as in an EXIF
    // thumbnail) is not the image's own.
    const QByteArray withThumbnailEnd
        = jpeg.left(2) + QByteArray("\xFF\xE2\x00\x06\xFF\xD9\xFF\xD9", 8) + jpeg.mid(2);
    EXPECT_TRUE(JpegLooksComplete(jpeg));
    EXPECT_TRUE(JpegLooksComplete(jpeg + QByteArray(5000, '\0'))); // trailing bytes after the end
    EXPECT_FALSE(JpegLooksComplete(jpeg.left(jpeg.size() - 2)));
    EXPECT_FALSE(JpegLooksComplete(withThumbnailEnd.left(withThumbnailEnd.size() - 2)));
    EXPECT_FALSE(JpegLooksComplete(jpeg.left(4)));
    // Bytes that are not JPEG are not judged here and pass.
    EXPECT_TRUE(JpegLooksComplete(QByteArray("not a jpeg")));
}

TEST(PictureSource, PngChunkStructure)
{
    const QByteArray png = Encode(QuadrantImage(16, 16), "png");
    // The honest case: the claimed length matches the 16 bytes present.
    const QByteArray withText = PngWithChunkBeforeEnd(png, 16); // 16 bytes really follow
    const std::pair<QByteArray, bool> cases[] = {
        { png, true },
        { withText, true },
        { png + QByteArray(100, 'x'), true }, // trailing bytes after IEND
        { png.left(png.size() - 12), false }, // no IEND
        { png.left(png.size() - 1), false }, // IEND's CRC cut
        { PngWithChunkBeforeEnd(png, 0x67000025), false },
        { PngWithChunkBeforeEnd(png, 0x80000000u), false },
        { QByteArray("not a png"), true },
    };
    // Data that is not PNG is not judged and reports true.
    for (const auto& [bytes, fits] : cases)
        EXPECT_EQ(PngChunksFit(bytes), fits) << bytes.size();
}

} // namespace
