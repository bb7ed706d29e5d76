#pragma once
// One picture file, read by its content, never by its name: JPEG, PNG, BMP,
// GIF, TIFF, WebP and the portable bitmaps (PBM, PGM, PPM) through Qt's
// image readers, JPEG 2000 through OpenJPEG, TGA through our own decoder.
//
// Open reads the bytes and the header (size, format, EXIF orientation)
// without decoding; Decode then produces the bitmap, at a reduced size where
// the format allows it cheaply (JPEG by libjpeg's DCT scaling, JPEG 2000 by
// dropping resolution levels), so a photo shown in a small cell is never
// decoded at full size. EXIF orientation is always applied: Size() and the
// bitmap are upright.
//
// Failure: Open and Decode return false or a null image and set ErrorText;
// nothing throws. Limits bound the work any file can cause: only regular
// files are opened (never a folder, FIFO or device, so no open blocks), the
// file size, the header's pixel count and Qt's allocation limit are capped.
// A picture cut off before the end of its data counts as unreadable (JPEG,
// PNG, BMP, GIF here; the TIFF, WebP, PNM and TGA readers refuse one
// themselves), and a reader that leaves pixels unwritten (a run-length BMP
// that skips some) leaves them zero: no bitmap shows what its memory held
// before.
//
// Not thread-safe per object; separate objects may decode on separate threads.

#include "imaging/BufferPool.h"

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>

#include <cstdint>
#include <string>

namespace sd::imaging {

struct PictureLimits {
    // Larger files are refused before they are read.
    std::int64_t maxFileBytes = std::int64_t(512) << 20;
    // Pictures whose header promises more pixels are refused before any
    // decoding (a 250-megapixel panorama still loads; a decompression bomb
    // of 50000 x 50000 does not).
    std::int64_t maxHeaderPixels = 250'000'000;
    // Qt's per-image allocation limit in MiB, set on every reader: Qt's
    // default (128 or 256 MiB by version) would refuse ordinary 40-megapixel
    // photos, so it is raised deliberately to the pixel cap above at 32 bits.
    int allocationLimitMiB = 1024;
};

class PictureSource {
public:
    PictureSource() = default;
    // bytes_ may refer into fileBytes_: no copies.
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    // Reads a regular file. False when the path is no regular file, cannot be
    // read, exceeds the limits or holds no picture of a supported format.
    bool OpenFile(const std::string& path, const PictureLimits& limits = {});
    // The same over bytes already in memory.
    bool OpenBytes(QByteArray bytes, const PictureLimits& limits = {});

    // Upright size as the header gives it (EXIF orientation applied).
    QSize Size() const { return size_; }
    // Qt's format name ("jpeg", "png", "gif", "bmp", "tiff", "webp", "ppm",
    // "pgm", "pbm"), "jp2" or "tga".
    const QByteArray& Format() const { return format_; }
    const std::string& ErrorText() const { return error_; }
    // Decode reduces this format while decoding (JPEG, JPEG 2000); others
    // come at full size.
    bool DecodesReduced() const;

    // Decodes the picture upright. With a valid `atLeast` (upright size) a
    // reduced bitmap no smaller than it in both directions may come back;
    // otherwise, and for formats without cheap reduction, the full size.
    // A reduced JPEG may leave out up to 7 pixels of the picture's right and
    // bottom edges, less than one pixel of the reduced bitmap. RGB32, or
    // ARGB32 when the picture has alpha. Null on failure. May be called more
    // than once.
    QImage Decode(QSize atLeast = QSize());

private:
    bool Fail(std::string text);
    bool ReadHeader();

    PictureLimits limits_;
    PooledBuffer fileBytes_; // a file's content; bytes_ then refers to it
    QByteArray bytes_;
    QByteArray format_;
    QSize storedSize_; // as stored, before the orientation
    QSize size_;
    QImageIOHandler::Transformations transform_ = QImageIOHandler::TransformationNone;
    std::string error_;
};

// True when a JPEG's bytes reach an end-of-image marker after the image data
// (a file cut off in transit does not). Bytes that are no JPEG, or whose
// segments cannot be followed, count as complete: the decoder judges them.
bool JpegLooksComplete(const QByteArray& bytes);

// False when a PNG's chunks run past the end of the bytes or never reach
// IEND; true for anything that is not a PNG.
bool PngChunksFit(const QByteArray& bytes);

// False when a BMP ends before the pixel data its header declares: the rows
// of an uncompressed one, the data size a run-length one gives (when it
// gives one). True for anything that is not a BMP, and for headers the
// reader refuses anyway.
bool BmpDataFits(const QByteArray& bytes);

// False when a GIF ends before the data of its first frame (the one shown)
// has ended; true for anything that is not a GIF, and for blocks that cannot
// be followed (the decoder judges those).
bool GifFirstFrameFits(const QByteArray& bytes);

} // namespace sd::imaging
