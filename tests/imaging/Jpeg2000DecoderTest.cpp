// JPEG 2000 pictures of every component layout the decoder takes (grey,
// grey with alpha, RGB, RGBA; 4, 8 and 16 bits; signed samples; subsampled
// YCbCr), written losslessly here, come back as the 8-bit colours their
// samples stand for.
#include "imaging/Jpeg2000Decoder.h"

#include "tests/imaging/ImagingFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using namespace sd::imaging;

namespace {

// Both sizes are even, so a component at step 2 is 18 x 11 samples and each chroma sample sits
// under a whole 2 x 2 block of pixels.
constexpr int kW = 36, kH = 22; // even: a subsampled sample covers 2 x 2 pixels

// One component as it is written: its bit depth, whether samples are signed, its subsampling step,
// and a function giving each stored sample from the component's own coordinates.
struct Component {
    int prec = 8;
    bool sgnd = false;
    int step = 1; // subsampling in both directions
    std::function<int(int x, int y)> sample; // at the component's own position
};

// Builds an OpenJPEG image from the components, fills every sample from its function, and encodes
// it as a lossless JP2 into an in-memory writer; it returns an empty array if creation or any
// encoding stage fails.
QByteArray Encode(const std::vector<Component>& components, OPJ_COLOR_SPACE space)
{
    std::vector<opj_image_cmptparm_t> params(components.size());
    for (size_t c = 0; c < components.size(); ++c) {
        opj_image_cmptparm_t& p = params[c];
        p = {};
        p.dx = p.dy = static_cast<OPJ_UINT32>(components[c].step);
        // Ceiling division keeps the edge pixels covered: 36 at step 2 gives 18, and 22 at step 2
        // gives 11.
        p.w = static_cast<OPJ_UINT32>((kW + components[c].step - 1) / components[c].step);
        p.h = static_cast<OPJ_UINT32>((kH + components[c].step - 1) / components[c].step);
        p.prec = static_cast<OPJ_UINT32>(components[c].prec);
        p.sgnd = components[c].sgnd ? 1 : 0;
    }
    opj_image_t* image
        = opj_image_create(static_cast<OPJ_UINT32>(params.size()), params.data(), space);
    if (!image)
        return {};
    // The image extent is the full picture, so a subsampled component is still placed over all kW
    // x kH pixels.
    image->x1 = kW;
    image->y1 = kH;
    for (size_t c = 0; c < components.size(); ++c) {
        opj_image_comp_t& comp = image->comps[c];
        // Samples are stored row by row with the component's own width as stride; signed values
        // are stored as they are.
        for (OPJ_UINT32 y = 0; y < comp.h; ++y)
            for (OPJ_UINT32 x = 0; x < comp.w; ++x)
                comp.data[y * comp.w + x]
                    = components[c].sample(static_cast<int>(x), static_cast<int>(y));
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    // One quality layer at rate 0 keeps every sample, which the per-pixel comparisons below rely
    // on.
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0; // lossless
    settings.cp_disto_alloc = 1;
    settings.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    sd::test::detail::OpjWriter writer;
    // OPJ_FALSE makes this an output stream; the write, skip and seek callbacks all act on the
    // writer's bytes.
    opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_FALSE);
    opj_stream_set_user_data(stream, &writer, nullptr);
    opj_stream_set_write_function(stream, sd::test::detail::OpjWrite);
    opj_stream_set_skip_function(stream, sd::test::detail::OpjSkip);
    opj_stream_set_seek_function(stream, sd::test::detail::OpjSeek);
    // The && chain stops at the first failing stage, and the stream, codec and image are freed
    // whatever the outcome.
    const bool ok = opj_setup_encoder(codec, &settings, image)
        && opj_start_compress(codec, image, stream) && opj_encode(codec, stream)
        && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? writer.bytes : QByteArray();
}

// Sample patterns that differ between pixels, components and rows.
std::function<int(int, int)> Ramp(int seed, int range, int low = 0)
{
    // Values run from low to low + range - 1; for example, Ramp(1, 256)(2, 3) = (14 + 39 + 31) %
    // 256 = 84.
    return [=](int x, int y) { return low + (x * 7 + y * 13 + seed * 31) % range; };
}

int Clamp8(double v)
{
    // Rounds half up, then clamps: 255.7 becomes 255, and -0.3 becomes 0.
    return std::clamp(static_cast<int>(v + 0.5), 0, 255);
}

TEST(Jpeg2000Decoder, EveryComponentLayoutComesBackAsItsColours)
{
    const auto grey = Ramp(0, 256), second = Ramp(1, 256), third = Ramp(2, 256),
               alpha = Ramp(3, 256);
    struct Case {
        const char* name;
        std::vector<Component> components;
        OPJ_COLOR_SPACE space;
        bool alpha;
        std::function<QRgb(int x, int y)> expected;
    };
    // The signed case uses the same ramps moved down by 128, so its colours are the unsigned grey,
    // second and third values.
    const Case cases[] = {
        { "grey", { { 8, false, 1, grey } }, OPJ_CLRSPC_GRAY, false,
            [&](int x, int y) { return qRgb(grey(x, y), grey(x, y), grey(x, y)); } },
        { "grey with alpha", { { 8, false, 1, grey }, { 8, false, 1, alpha } }, OPJ_CLRSPC_GRAY,
            true,
            [&](int x, int y) { return qRgba(grey(x, y), grey(x, y), grey(x, y), alpha(x, y)); } },
        { "4-bit grey", { { 4, false, 1, Ramp(0, 16) } }, OPJ_CLRSPC_GRAY, false,
            [](int x, int y) {
                // A 4-bit sample is widened by a shift, so the largest value, 15, is expected as
                // 240.
                const int v = Ramp(0, 16)(x, y) << 4;
                return qRgb(v, v, v);
            } },
        { "RGB", { { 8, false, 1, grey }, { 8, false, 1, second }, { 8, false, 1, third } },
            OPJ_CLRSPC_SRGB, false,
            [&](int x, int y) { return qRgb(grey(x, y), second(x, y), third(x, y)); } },
        { "RGBA",
            { { 8, false, 1, grey }, { 8, false, 1, second }, { 8, false, 1, third },
                { 8, false, 1, alpha } },
            OPJ_CLRSPC_SRGB, true,
            [&](int x, int y) {
                return qRgba(grey(x, y), second(x, y), third(x, y), alpha(x, y));
            } },
        { "16-bit RGB",
            { { 16, false, 1, Ramp(0, 65536) }, { 16, false, 1, Ramp(1, 65536) },
                { 16, false, 1, Ramp(2, 65536) } },
            OPJ_CLRSPC_SRGB, false,
            [](int x, int y) {
                // Only the high byte of a 16-bit sample is kept: 65535 gives 255 and 300 gives 1.
                return qRgb(Ramp(0, 65536)(x, y) >> 8, Ramp(1, 65536)(x, y) >> 8,
                    Ramp(2, 65536)(x, y) >> 8);
            } },
        { "signed RGB",
            { { 8, true, 1, Ramp(0, 256, -128) }, { 8, true, 1, Ramp(1, 256, -128) },
                { 8, true, 1, Ramp(2, 256, -128) } },
            OPJ_CLRSPC_SRGB, false,
            [&](int x, int y) { return qRgb(grey(x, y), second(x, y), third(x, y)); } },
        { "YCbCr with chroma at half size",
            { { 8, false, 1, grey }, { 8, false, 2, second }, { 8, false, 2, third } },
            OPJ_CLRSPC_SYCC, false,
            [&](int x, int y) {
                // Each chroma sample is looked up at half the pixel coordinates and centred on
                // zero before the JFIF YCbCr-to-RGB conversion.
                const double Y = grey(x, y), cb = second(x / 2, y / 2) - 128.0,
                             cr = third(x / 2, y / 2) - 128.0;
                return qRgb(Clamp8(Y + 1.402 * cr), Clamp8(Y - 0.344136 * cb - 0.714136 * cr),
                    Clamp8(Y + 1.772 * cb));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = Encode(c.components, c.space);
        ASSERT_FALSE(bytes.isEmpty());
        const QImage image = DecodeJpeg2000(bytes, QSize(), 1 << 20);
        ASSERT_EQ(image.size(), QSize(kW, kH));
        // Only the cases with an alpha component should come back with an alpha channel.
        EXPECT_EQ(image.format(), c.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const QRgb got = image.pixel(x, y), want = c.expected(x, y);
                // A difference of one per colour channel allows for rounding in the colour
                // conversion, but alpha must match exactly.
                const bool near = std::abs(qRed(got) - qRed(want)) <= 1
                    && std::abs(qGreen(got) - qGreen(want)) <= 1
                    && std::abs(qBlue(got) - qBlue(want)) <= 1
                    && (!c.alpha || qAlpha(got) == qAlpha(want));
                // Only the first three wrong pixels are reported, to keep the output short; the
                // count still includes every wrong pixel.
                if (!near && ++wrong <= 3)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " not " << want;
            }
        // A case passes only if no pixel at all was counted as wrong.
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
