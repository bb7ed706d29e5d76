#include "imaging/Jpeg2000Decoder.h"

#include "imaging/IsolatedChild.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace sd::imaging {

namespace {

const unsigned char kJp2Signature[] = { 0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20 };
const unsigned char kJ2kSignature[] = { 0xFF, 0x4F, 0xFF, 0x51 };

bool StartsWith(const QByteArray& bytes, const unsigned char* sig, size_t n)
{
    return static_cast<size_t>(bytes.size()) >= n && std::memcmp(bytes.constData(), sig, n) == 0;
}

// The read position over the caller's bytes.
struct MemoryReader {
    const QByteArray* bytes = nullptr;
    OPJ_OFF_T pos = 0;
};

OPJ_SIZE_T ReadBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    const OPJ_OFF_T left = r->bytes->size() - r->pos;
    if (left <= 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(count, static_cast<OPJ_SIZE_T>(left));
    std::memcpy(buffer, r->bytes->constData() + r->pos, n);
    r->pos += static_cast<OPJ_OFF_T>(n);
    return n;
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    const OPJ_OFF_T size = r->bytes->size();
    const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(r->pos + count, 0, size);
    const OPJ_OFF_T skipped = target - r->pos;
    r->pos = target;
    return skipped;
}

OPJ_BOOL SeekBytes(OPJ_OFF_T pos, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    if (pos < 0 || pos > r->bytes->size())
        return OPJ_FALSE;
    r->pos = pos;
    return OPJ_TRUE;
}

void Quiet(const char*, void*)
{
}

std::uint64_t Be(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Where the codestream starts: at 0 for a bare one, else inside the JP2
// file's "jp2c" box. -1 when there is none.
qsizetype CodestreamOffset(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (StartsWith(bytes, kJ2kSignature, sizeof kJ2kSignature))
        return 0;
    qsizetype pos = 0;
    while (pos + 8 <= n) {
        std::uint64_t length = Be(b + pos, 4);
        qsizetype header = 8;
        if (length == 1) {
            if (pos + 16 > n)
                return -1;
            length = Be(b + pos + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = static_cast<std::uint64_t>(n - pos);
        }
        if (std::memcmp(b + pos + 4, "jp2c", 4) == 0)
            return pos + header;
        if (length < static_cast<std::uint64_t>(header)
            || length > static_cast<std::uint64_t>(n - pos))
            return -1;
        pos += static_cast<qsizetype>(length);
    }
    return -1;
}

// Reads the codestream's size marker with our own code before OpenJPEG sees
// anything and checks it: the picture within the pixel limit, at most four
// components and a bounded number of tiles (OpenJPEG allocates per tile
// while reading the header, so a header claiming millions of tiny tiles
// alone costs gigabytes, and every tile costs set-up time while decoding).
// Many tiles are accepted only where they are not tiny: about 64 x 64 pixels
// each on average. The picture's size on success.
bool ParseSizeMarker(const QByteArray& bytes, std::int64_t maxPixels, QSize& size)
{
    constexpr std::uint64_t kMaxTiles = 16384;
    constexpr std::uint64_t kFreeTiles = 64;
    constexpr std::uint64_t kMinTileArea = 4096;
    const qsizetype at = CodestreamOffset(bytes);
    if (at < 0 || at + 4 + 38 > bytes.size())
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    if (b[0] != 0xFF || b[1] != 0x4F || b[2] != 0xFF || b[3] != 0x51)
        return false;
    const unsigned char* siz = b + 4;
    const std::uint64_t xsiz = Be(siz + 4, 4), ysiz = Be(siz + 8, 4);
    const std::uint64_t x0 = Be(siz + 12, 4), y0 = Be(siz + 16, 4);
    const std::uint64_t tw = Be(siz + 20, 4), th = Be(siz + 24, 4);
    const std::uint64_t tx0 = Be(siz + 28, 4), ty0 = Be(siz + 32, 4);
    const std::uint64_t comps = Be(siz + 36, 2);
    if (xsiz <= x0 || ysiz <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0 || comps < 1
        || comps > 4)
        return false;
    const std::uint64_t w = xsiz - x0, h = ysiz - y0;
    if (w * h > static_cast<std::uint64_t>(std::max<std::int64_t>(0, maxPixels)))
        return false;
    const std::uint64_t tilesX = (xsiz - tx0 + tw - 1) / tw, tilesY = (ysiz - ty0 + th - 1) / th;
    const std::uint64_t tiles = tilesX * tilesY;
    if (tiles > kMaxTiles || (tiles > kFreeTiles && tiles > w * h / kMinTileArea))
        return false;
    size = QSize(static_cast<int>(w), static_cast<int>(h));
    return true;
}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// One decoder over the bytes with its header read.
struct Session {
    MemoryReader reader;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_image_t, ImageDeleter> image;

    bool Open(const QByteArray& bytes)
    {
        OPJ_CODEC_FORMAT format;
        if (StartsWith(bytes, kJp2Signature, sizeof kJp2Signature))
            format = OPJ_CODEC_JP2;
        else if (StartsWith(bytes, kJ2kSignature, sizeof kJ2kSignature))
            format = OPJ_CODEC_J2K;
        else
            return false;
        reader.bytes = &bytes;
        codec.reset(opj_create_decompress(format));
        if (!codec)
            return false;
        opj_set_info_handler(codec.get(), Quiet, nullptr);
        opj_set_warning_handler(codec.get(), Quiet, nullptr);
        opj_set_error_handler(codec.get(), Quiet, nullptr);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        if (!opj_setup_decoder(codec.get(), &params))
            return false;
        stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
        if (!stream)
            return false;
        opj_stream_set_user_data(stream.get(), &reader, nullptr);
        opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(bytes.size()));
        opj_stream_set_read_function(stream.get(), ReadBytes);
        opj_stream_set_skip_function(stream.get(), SkipBytes);
        opj_stream_set_seek_function(stream.get(), SeekBytes);
        opj_image_t* raw = nullptr;
        const bool ok = opj_read_header(stream.get(), codec.get(), &raw);
        image.reset(raw);
        return ok && image && image->x1 > image->x0 && image->y1 > image->y0
            && image->numcomps >= 1;
    }
};

int CeilDivPow2(OPJ_UINT32 v, int r)
{
    return static_cast<int>((v + (1u << r) - 1) >> r);
}

// One component's sample scaled to 8 bits.
struct Channel {
    const opj_image_comp_t* comp = nullptr;
    int shift = 0; // right shift for precisions above 8
    int up = 0; // left shift for precisions below 8
    int offset = 0; // added to signed samples

    explicit Channel(const opj_image_comp_t* c)
        : comp(c)
    {
        const int prec = static_cast<int>(std::clamp<OPJ_UINT32>(c->prec, 1, 31));
        shift = prec > 8 ? prec - 8 : 0;
        up = prec < 8 ? 8 - prec : 0;
        offset = c->sgnd ? 1 << (prec - 1) : 0;
    }
    int At(int x, int y, int w, int h) const
    {
        // Subsampled components are sampled at the nearest position.
        const int cx = std::min<int>(static_cast<int>(comp->w) - 1,
            static_cast<int>(static_cast<long long>(x) * comp->w / w));
        const int cy = std::min<int>(static_cast<int>(comp->h) - 1,
            static_cast<int>(static_cast<long long>(y) * comp->h / h));
        long long v = comp->data[static_cast<size_t>(cy) * comp->w + cx];
        v = ((v + offset) >> shift) << up;
        return static_cast<int>(std::clamp<long long>(v, 0, 255));
    }
};

int Clamp8(double v)
{
    return static_cast<int>(std::clamp(v + 0.5, 0.0, 255.0));
}

// What the decoding child leaves in the shared block, before the pixels.
struct DecodedHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t alpha = 0;
};

// The decoding itself: OpenJPEG reads the bytes and the picture is written
// upright as 8-bit RGB32/ARGB32 into `pixels` (room for `full` pixels).
bool DecodeInto(
    const QByteArray& bytes, QSize atLeast, QSize full, DecodedHeader& header, QRgb* pixels)
{
    Session s;
    if (!s.Open(bytes))
        return false;
    opj_image_t* image = s.image.get();
    if (image->numcomps > 4)
        return false;

    // Drop resolution levels while the result stays large enough; the codec
    // refuses a factor beyond the picture's own levels.
    int reduce = 0;
    if (atLeast.isValid()) {
        for (int r = 1; r <= 8; ++r) {
            if (CeilDivPow2(image->x1, r) - CeilDivPow2(image->x0, r) < atLeast.width()
                || CeilDivPow2(image->y1, r) - CeilDivPow2(image->y0, r) < atLeast.height())
                break;
            reduce = r;
        }
    }
    // A refused factor stays set in the codec, which then decodes with it and
    // crashes: the factor used, 0 included, is always one it accepted.
    while (!opj_set_decoded_resolution_factor(s.codec.get(), static_cast<OPJ_UINT32>(reduce)))
        if (reduce-- == 0)
            return false;

    if (!opj_decode(s.codec.get(), s.stream.get(), image)
        || !opj_end_decompress(s.codec.get(), s.stream.get()))
        return false;

    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (!image->comps[c].data || image->comps[c].w < 1 || image->comps[c].h < 1)
            return false;
    const int w = CeilDivPow2(image->x1, reduce) - CeilDivPow2(image->x0, reduce);
    const int h = CeilDivPow2(image->y1, reduce) - CeilDivPow2(image->y0, reduce);
    // The header OpenJPEG read must be the one we checked.
    if (w < 1 || h < 1
        || static_cast<std::int64_t>(w) * h
            > static_cast<std::int64_t>(full.width()) * full.height())
        return false;

    const int n = static_cast<int>(image->numcomps);
    const bool alpha = n == 2 || n == 4;
    const bool colour = n >= 3;
    const Channel c0(&image->comps[0]);
    const Channel c1(&image->comps[std::min(1, n - 1)]);
    const Channel c2(&image->comps[std::min(2, n - 1)]);
    const Channel ca(&image->comps[n - 1]);
    const bool ycc = colour && image->color_space == OPJ_CLRSPC_SYCC;
    for (int y = 0; y < h; ++y) {
        QRgb* line = pixels + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            int r = c0.At(x, y, w, h), g = r, b = r;
            if (colour) {
                g = c1.At(x, y, w, h);
                b = c2.At(x, y, w, h);
                if (ycc) {
                    const double Y = r, cb = g - 128.0, cr = b - 128.0;
                    r = Clamp8(Y + 1.402 * cr);
                    g = Clamp8(Y - 0.344136 * cb - 0.714136 * cr);
                    b = Clamp8(Y + 1.772 * cb);
                }
            }
            line[x] = qRgba(r, g, b, alpha ? ca.At(x, y, w, h) : 255);
        }
    }
    header.width = w;
    header.height = h;
    header.alpha = alpha ? 1 : 0;
    return true;
}

// A picture that takes longer than this is no photo worth the wait.
constexpr unsigned kDecodeSeconds = 60;

} // namespace

bool IsJpeg2000(const QByteArray& bytes)
{
    return StartsWith(bytes, kJp2Signature, sizeof kJp2Signature)
        || StartsWith(bytes, kJ2kSignature, sizeof kJ2kSignature);
}

bool ReadJpeg2000Size(const QByteArray& bytes, QSize& size, std::int64_t maxPixels)
{
    return ParseSizeMarker(bytes, maxPixels, size);
}

QImage DecodeJpeg2000(const QByteArray& bytes, QSize atLeast, std::int64_t maxPixels)
{
    QSize full;
    if (!ParseSizeMarker(bytes, maxPixels, full))
        return {};
    // OpenJPEG has crashed on damaged files that pass every check we can
    // make first: it runs in a child process.
    const size_t pixels = static_cast<size_t>(full.width()) * static_cast<size_t>(full.height());
    SharedBlock shared(sizeof(DecodedHeader) + pixels * sizeof(QRgb));
    if (!shared.data())
        return {};
    auto* header = new (shared.data()) DecodedHeader;
    auto* out = reinterpret_cast<QRgb*>(static_cast<char*>(shared.data()) + sizeof(DecodedHeader));
    if (!RunInChild(kDecodeSeconds, [&] { return DecodeInto(bytes, atLeast, full, *header, out); }))
        return {};
    const std::int64_t w = header->width, h = header->height;
    if (w < 1 || h < 1 || static_cast<size_t>(w * h) > pixels)
        return {};
    return QImage(reinterpret_cast<const uchar*>(out), static_cast<int>(w), static_cast<int>(h),
        static_cast<qsizetype>(w) * 4, header->alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32)
        .copy();
}

} // namespace sd::imaging
