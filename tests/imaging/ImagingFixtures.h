#pragma once
// Pictures and videos made on the spot for the imaging tests and benchmarks:
// Qt writes the common formats, OpenJPEG the JPEG 2000 files, FFmpeg's
// libraries the videos. Nothing here is copied from elsewhere.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#include <openjpeg.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace sd::test {

// Four quadrants: red top left, green top right, blue bottom left, white
// bottom right, so a rotation or mirror shows in where each colour ends up.
inline QImage QuadrantImage(int w, int h, bool alpha = false)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    return image;
}

// The picture in a Qt format ("jpeg", "png", "bmp", "gif", "tiff", "webp").
inline QByteArray Encode(const QImage& image, const char* format, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// The picture as a GIF (Qt reads GIF but cannot write it). Colours are
// matched to a 4-entry palette of red, green, blue and white; the LZW data
// sends a clear code before every pixel, so the code width stays 3 bits.
inline QByteArray EncodeGif(const QImage& image)
{
    const QRgb palette[4]
        = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255) };
    const int w = image.width(), h = image.height();
    QByteArray out("GIF89a");
    const auto put16 = [&out](int v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    };
    put16(w);
    put16(h);
    out.append(static_cast<char>(0x81)); // global palette of 2^(1+1) entries
    out.append('\0');
    out.append('\0');
    for (QRgb c : palette) {
        out.append(static_cast<char>(qRed(c)));
        out.append(static_cast<char>(qGreen(c)));
        out.append(static_cast<char>(qBlue(c)));
    }
    out.append(',');
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    out.append('\0');
    out.append('\x02'); // minimum code size
    QByteArray data;
    unsigned bits = 0;
    int count = 0;
    const auto putCode = [&](unsigned code) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            data.append(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            int best = 0, bestDist = 1 << 30;
            for (int i = 0; i < 4; ++i) {
                const int d = std::abs(qRed(p) - qRed(palette[i]))
                    + std::abs(qGreen(p) - qGreen(palette[i]))
                    + std::abs(qBlue(p) - qBlue(palette[i]));
                if (d < bestDist) {
                    best = i;
                    bestDist = d;
                }
            }
            putCode(4); // clear
            putCode(static_cast<unsigned>(best));
        }
    putCode(5); // end of information
    if (count > 0)
        data.append(static_cast<char>(bits & 0xFF));
    for (int at = 0; at < data.size(); at += 255) {
        const int n = static_cast<int>(std::min<qsizetype>(255, data.size() - at));
        out.append(static_cast<char>(n));
        out.append(data.mid(at, n));
    }
    out.append('\0');
    out.append(';');
    return out;
}

// A JPEG with an EXIF orientation tag (1..8) inserted after its start marker.
inline QByteArray WithExifOrientation(const QByteArray& jpeg, int orientation)
{
    // APP1 "Exif\0\0", big-endian TIFF header, one IFD entry: tag 0x0112
    // (orientation), type SHORT, count 1, the value, no next IFD.
    // clang-format off
    const unsigned char app1[] = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0x00, 0x00,
        'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
        0x00, 0x01,
        0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,
        0x00, static_cast<unsigned char>(orientation), 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,
    };
    // clang-format on
    QByteArray out = jpeg.left(2);
    out.append(reinterpret_cast<const char*>(app1), sizeof app1);
    out.append(jpeg.mid(2));
    return out;
}

namespace detail {
struct OpjWriter {
    QByteArray bytes;
    OPJ_OFF_T pos = 0;
};
inline OPJ_SIZE_T OpjWrite(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* w = static_cast<OpjWriter*>(user);
    const OPJ_OFF_T end = w->pos + static_cast<OPJ_OFF_T>(n);
    if (end > w->bytes.size())
        w->bytes.resize(end);
    std::memcpy(w->bytes.data() + w->pos, buffer, n);
    w->pos = end;
    return n;
}
inline OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user)
{
    auto* w = static_cast<OpjWriter*>(user);
    w->pos += n;
    if (w->pos > w->bytes.size())
        w->bytes.resize(w->pos);
    return n;
}
inline OPJ_BOOL OpjSeek(OPJ_OFF_T pos, void* user)
{
    auto* w = static_cast<OpjWriter*>(user);
    w->pos = pos;
    if (w->pos > w->bytes.size())
        w->bytes.resize(w->pos);
    return OPJ_TRUE;
}
} // namespace detail

// The picture as a JPEG 2000 file (JP2) or bare codestream, lossless or at a
// compression ratio, with `levels` resolution levels (0: as many as its size
// allows, at most 6).
inline QByteArray EncodeJpeg2000(
    const QImage& source, bool codestream = false, float ratio = 0, int levels = 0)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = ratio;
    params.cp_disto_alloc = 1;
    if (levels < 1) {
        levels = 1;
        while (levels < 6 && (1 << levels) <= std::min(w, h))
            ++levels;
    }
    params.numresolution = levels;
    opj_image_cmptparm_t comps[3];
    std::memset(comps, 0, sizeof comps);
    for (auto& c : comps) {
        c.dx = c.dy = 1;
        c.w = static_cast<OPJ_UINT32>(w);
        c.h = static_cast<OPJ_UINT32>(h);
        c.prec = 8;
        c.sgnd = 0;
    }
    opj_image_t* img = opj_image_create(3, comps, OPJ_CLRSPC_SRGB);
    if (!img)
        return {};
    img->x0 = img->y0 = 0;
    img->x1 = static_cast<OPJ_UINT32>(w);
    img->y1 = static_cast<OPJ_UINT32>(h);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            img->comps[0].data[y * w + x] = qRed(line[x]);
            img->comps[1].data[y * w + x] = qGreen(line[x]);
            img->comps[2].data[y * w + x] = qBlue(line[x]);
        }
    }
    opj_codec_t* codec = opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    detail::OpjWriter writer;
    opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_FALSE);
    opj_stream_set_user_data(stream, &writer, nullptr);
    opj_stream_set_write_function(stream, detail::OpjWrite);
    opj_stream_set_skip_function(stream, detail::OpjSkip);
    opj_stream_set_seek_function(stream, detail::OpjSeek);
    const bool ok = opj_setup_encoder(codec, &params, img) && opj_start_compress(codec, img, stream)
        && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    return ok ? writer.bytes : QByteArray();
}

// Writes a video of `frames` frames at `fps` in the container `format`
// ("mpeg", "avi", "mp4") with the encoder `codec`; `fill` paints frame i
// (YUV 4:2:0, `pixelFormat`: yuvj420p for Motion JPEG). `preset` is handed
// to encoders that know one (x264), `muxerOptions` ("movflags=faststart")
// to the container.
inline bool WriteVideo(const std::string& path, const char* format, AVCodecID codecId, int w, int h,
    int frames, int fps, const std::function<void(AVFrame*, int)>& fill, int gop = 12,
    const char* preset = nullptr, const char* muxerOptions = nullptr,
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P)
{
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, format, path.c_str()) < 0 || !oc)
        return false;
    const AVCodec* codec = avcodec_find_encoder(codecId);
    AVStream* st = codec ? avformat_new_stream(oc, nullptr) : nullptr;
    AVCodecContext* c = st ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = c && frame && pkt;
    if (ok) {
        c->width = w;
        c->height = h;
        c->time_base = AVRational { 1, fps };
        c->framerate = AVRational { fps, 1 };
        c->pix_fmt = pixelFormat;
        c->gop_size = gop;
        c->max_b_frames = 0;
        c->bit_rate = static_cast<int64_t>(w) * h * fps / 4;
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (preset)
            av_opt_set(c->priv_data, "preset", preset, 0);
        ok = avcodec_open2(c, codec, nullptr) >= 0
            && avcodec_parameters_from_context(st->codecpar, c) >= 0;
    }
    if (ok) {
        st->time_base = c->time_base;
        AVDictionary* options = nullptr;
        if (muxerOptions)
            av_dict_parse_string(&options, muxerOptions, "=", ",", 0);
        ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0
            && avformat_write_header(oc, &options) >= 0;
        av_dict_free(&options);
    }
    if (ok) {
        frame->format = c->pix_fmt;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    const auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) >= 0) {
            pkt->duration = 1; // one frame: the last frame's length counts too
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_frame_make_writable(frame) >= 0;
        fill(frame, i);
        frame->pts = i;
        ok = ok && avcodec_send_frame(c, frame) >= 0;
        drain();
    }
    if (ok) {
        avcodec_send_frame(c, nullptr);
        drain();
        ok = av_write_trailer(oc) >= 0;
    }
    if (oc->pb)
        avio_closep(&oc->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    return ok;
}

// Fills a YUV 4:2:0 frame with one grey level; with `noisyRows`, that many
// rows at the top and bottom get noise instead, which makes every frame large
// enough to carry its own time stamp in an MPEG program stream.
inline void FillGrey(AVFrame* f, int level, int noisyRows = 0)
{
    unsigned seed = static_cast<unsigned>(level) * 2654435761u;
    for (int y = 0; y < f->height; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        if (y < noisyRows || y >= f->height - noisyRows) {
            for (int x = 0; x < f->width; ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = static_cast<uint8_t>(16 + (seed >> 16) % 200);
            }
        } else {
            std::memset(row, level, static_cast<size_t>(f->width));
        }
    }
    for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < (f->height + 1) / 2; ++y)
            std::memset(
                f->data[p] + y * f->linesize[p], 128, static_cast<size_t>((f->width + 1) / 2));
}

// An AVI holding one second of silence and no video stream.
inline bool WriteAudioOnly(const std::string& path)
{
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0 || !oc)
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = 8000;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c->ch_layout, 1);
    c->time_base = AVRational { 1, 8000 };
    bool ok = avcodec_open2(c, codec, nullptr) >= 0
        && avcodec_parameters_from_context(st->codecpar, c) >= 0;
    st->time_base = c->time_base;
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0
        && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    if (ok) {
        av_new_packet(pkt, 16000);
        std::memset(pkt->data, 0, 16000);
        pkt->pts = pkt->dts = 0;
        pkt->duration = 8000;
        pkt->stream_index = st->index;
        ok = av_interleaved_write_frame(oc, pkt) >= 0 && av_write_trailer(oc) >= 0;
    }
    if (oc->pb)
        avio_closep(&oc->pb);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    return ok;
}

} // namespace sd::test
