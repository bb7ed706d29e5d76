#include "imaging/Jpeg2000Decoder.h"

#include "imaging/DecodingHelper.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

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

// One component's samples scaled to 8 bits, a row of the picture at a time.
// Subsampled components are sampled at the nearest position.
class Channel {
public:
    Channel(const opj_image_comp_t& c, int w, int h)
        : comp_(c)
        , h_(h)
    {
        const int prec = static_cast<int>(std::clamp<OPJ_UINT32>(c.prec, 1, 31));
        shift_ = prec > 8 ? prec - 8 : 0;
        up_ = prec < 8 ? 8 - prec : 0;
        offset_ = c.sgnd ? std::int64_t(1) << (prec - 1) : 0;
        if (static_cast<int>(c.w) != w) {
            columns_.resize(static_cast<size_t>(w));
            for (int x = 0; x < w; ++x)
                columns_[static_cast<size_t>(x)]
                    = std::min<std::int64_t>(c.w - 1, static_cast<std::int64_t>(x) * c.w / w);
        }
    }

    // Row y of the picture (w samples) into `out`.
    void Row(int y, std::uint8_t* out) const
    {
        const std::int64_t cy = static_cast<int>(comp_.h) == h_
            ? y
            : std::min<std::int64_t>(comp_.h - 1, static_cast<std::int64_t>(y) * comp_.h / h_);
        const OPJ_INT32* row = comp_.data + static_cast<size_t>(cy) * comp_.w;
        if (columns_.empty() && shift_ == 0 && up_ == 0 && offset_ == 0) {
            // 8-bit samples, the common case: only clamped (a loop the
            // compiler turns into vector code).
            for (OPJ_UINT32 x = 0; x < comp_.w; ++x)
                out[x] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(row[x], 0, 255));
        } else if (columns_.empty()) {
            for (OPJ_UINT32 x = 0; x < comp_.w; ++x)
                out[x] = Scaled(row[x]);
        } else {
            for (size_t x = 0; x < columns_.size(); ++x)
                out[x] = Scaled(row[columns_[x]]);
        }
    }

private:
    std::uint8_t Scaled(OPJ_INT32 v) const
    {
        const std::int64_t s = ((v + offset_) >> shift_) << up_;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(s, 0, 255));
    }

    const opj_image_comp_t& comp_;
    int h_;
    int shift_ = 0; // right shift for precisions above 8
    int up_ = 0; // left shift for precisions below 8
    std::int64_t offset_ = 0; // added to signed samples
    std::vector<std::int64_t> columns_; // source column per picture column, when subsampled
};

int Clamp8(double v)
{
    return static_cast<int>(std::clamp(v + 0.5, 0.0, 255.0));
}

// What the helper is given.
struct DecodeArgs {
    std::int64_t bytes = 0; // the input's length
    std::int32_t atLeastWidth = -1; // -1: full size
    std::int32_t atLeastHeight = -1;
    std::int32_t fullWidth = 0;
    std::int32_t fullHeight = 0;
};

// What it found; the pixels come as its output, rows w * 4 bytes apart.
struct Decoded {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t alpha = 0;
};

// The decoding itself: OpenJPEG reads the bytes and the picture is written
// upright as 8-bit RGB32/ARGB32 into the job's output.
bool DecodeInto(const QByteArray& bytes, QSize atLeast, QSize full, Decoded& header, HelperJob& job)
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
    const bool ycc = colour && image->color_space == OPJ_CLRSPC_SYCC;
    // Grey uses its one channel three times; the alpha is the last.
    const int used = colour ? (alpha ? 4 : 3) : (alpha ? 2 : 1);
    std::vector<Channel> channels;
    channels.reserve(static_cast<size_t>(used));
    for (int c = 0; c < used; ++c)
        channels.emplace_back(image->comps[c], w, h);
    void* mapped = job.Output(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    if (!mapped)
        return false;
    std::vector<std::uint8_t> rows(static_cast<size_t>(w) * static_cast<size_t>(used));
    const auto row = [&](int c) { return rows.data() + static_cast<size_t>(c) * w; };
    const std::uint8_t* r = row(0);
    const std::uint8_t* g = colour ? row(1) : r;
    const std::uint8_t* b = colour ? row(2) : r;
    const std::uint8_t* a = alpha ? row(used - 1) : nullptr;
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < used; ++c)
            channels[static_cast<size_t>(c)].Row(y, row(c));
        QRgb* line = static_cast<QRgb*>(mapped) + static_cast<size_t>(y) * w;
        if (ycc) {
            for (int x = 0; x < w; ++x) {
                const double Y = r[x], cb = g[x] - 128.0, cr = b[x] - 128.0;
                line[x] = qRgba(Clamp8(Y + 1.402 * cr), Clamp8(Y - 0.344136 * cb - 0.714136 * cr),
                    Clamp8(Y + 1.772 * cb), a ? a[x] : 255);
            }
        } else if (a) {
            for (int x = 0; x < w; ++x)
                line[x] = qRgba(r[x], g[x], b[x], a[x]);
        } else {
            for (int x = 0; x < w; ++x)
                line[x] = qRgb(r[x], g[x], b[x]);
        }
    }
    header.width = w;
    header.height = h;
    header.alpha = alpha ? 1 : 0;
    return true;
}

// In the helper: the bytes handed over, decoded.
bool DecodeInHelper(const DecodeArgs& args, Decoded& decoded, HelperJob& job)
{
    if (!job.InputBytes() || job.InputSize() != static_cast<std::uint64_t>(args.bytes)
        || job.InputSize() > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
        return false;
    const QByteArray bytes = QByteArray::fromRawData(
        static_cast<const char*>(job.InputBytes()), static_cast<qsizetype>(job.InputSize()));
    return DecodeInto(bytes, QSize(args.atLeastWidth, args.atLeastHeight),
        QSize(args.fullWidth, args.fullHeight), decoded, job);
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
    // make first: it runs in a decoding helper.
    HelperInput input;
    input.bytes = bytes.constData();
    input.size = static_cast<std::size_t>(bytes.size());
    DecodeArgs args;
    args.bytes = bytes.size();
    if (atLeast.isValid()) {
        args.atLeastWidth = atLeast.width();
        args.atLeastHeight = atLeast.height();
    }
    args.fullWidth = full.width();
    args.fullHeight = full.height();
    Decoded decoded;
    HelperOutput pixels;
    if (!RunInHelper(kDecodeSeconds, DecodeInHelper, args, input, decoded, &pixels))
        return {};
    const std::int64_t w = decoded.width, h = decoded.height;
    if (w < 1 || h < 1 || w * h > static_cast<std::int64_t>(full.width()) * full.height())
        return {};
    return pixels.CopyImage(static_cast<int>(w), static_cast<int>(h), static_cast<qsizetype>(w) * 4,
        decoded.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

} // namespace sd::imaging
