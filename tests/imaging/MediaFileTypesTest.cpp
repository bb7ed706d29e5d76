// The one table of media file types: every picture the display's image lists
// take decodes through the imaging unit, the lists take exactly those types
// whatever the case of the name, and the frame treats the table's videos as
// videos.
#include "common/core/MediaFileTypes.h"
#include "common/core/KoConfigManager.h"
#include "imaging/FitGeometry.h"
#include "imaging/PictureSource.h"
#include "platform/core/AsciiCase.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using sd::test::Encode;
using sd::test::EncodeJpeg2000;
using sd::test::QuadrantImage;

namespace {

// An uncompressed true-colour TGA stored top row first, without the
// version 2 footer: Qt's guess by content takes it for a cursor.
QByteArray EncodeTga(const QImage& image)
{
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // true colour, no colour map
    bytes[12] = static_cast<char>(image.width() & 0xFF);
    bytes[13] = static_cast<char>(image.width() >> 8);
    bytes[14] = static_cast<char>(image.height() & 0xFF);
    bytes[15] = static_cast<char>(image.height() >> 8);
    bytes[16] = 24;
    bytes[17] = 0x20; // origin at the top left
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            bytes.append(static_cast<char>(qBlue(p)));
            bytes.append(static_cast<char>(qGreen(p)));
            bytes.append(static_cast<char>(qRed(p)));
        }
    return bytes;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = sd::UpperAscii(c);
    return out;
}

} // namespace

TEST(MediaFileTypes, EveryListedPictureDecodesAndTheListsTakeExactlyTheTable)
{
    const QImage quad = QuadrantImage(64, 48);
    const QByteArray tiff = Encode(quad, "tiff");
    const QByteArray jp2 = EncodeJpeg2000(quad);
    const QByteArray ppm = Encode(quad, "ppm");
    // A file of each picture type the display shows, as such files are made.
    const std::map<std::string_view, QByteArray> samples = {
        { ".bmp", Encode(quad, "bmp") },
        { ".png", Encode(quad, "png") },
        { ".jpg2000", jp2 },
        { ".tif", tiff },
        { ".tiff", tiff },
        { ".gif", sd::test::EncodeGif(quad) },
        { ".jpg", Encode(quad, "jpeg") },
        { ".jp2", jp2 },
        { ".j2k", EncodeJpeg2000(quad, true) },
        { ".tga", EncodeTga(quad) },
        { ".ppm", ppm },
        { ".pgm", Encode(quad, "pgm") },
        { ".pbm", Encode(quad, "pbm") },
        { ".pxm", ppm },
    };
    sd::test::TempDir dir;
    std::set<std::string> listed;
    for (const sd::MediaFileType& type : sd::MediaFileTypes()) {
        const std::string ext(type.extension);
        EXPECT_EQ(ext, sd::ToLowerAscii(ext)) << "compared lower-cased";
        EXPECT_TRUE(type.builderAdds || type.displayShows) << ext << " is no one's";
        // Upper case: camera files are named so.
        const std::string name = "PHOTO" + Upper(ext);
        EXPECT_EQ(sd::FindMediaFileType("/p/" + name), &type) << name;
        EXPECT_EQ(sd::imaging::IsVideoFile(name), type.video) << name;
        if (type.displayShows)
            listed.insert(name);
        if (!type.displayShows || type.video) {
            dir.Write(name, "not a picture this test decodes");
            continue;
        }
        const auto sample = samples.find(type.extension);
        ASSERT_NE(sample, samples.end()) << "no sample file for " << ext;
        ASSERT_FALSE(sample->second.isEmpty()) << ext << ": sample not written";
        sd::imaging::PictureSource source;
        ASSERT_TRUE(source.OpenFile(dir.Write(name, sample->second.toStdString())))
            << ext << ": " << source.ErrorText();
        EXPECT_EQ(source.Size(), QSize(64, 48)) << ext;
        EXPECT_EQ(source.Decode().size(), QSize(64, 48)) << ext << ": " << source.ErrorText();
    }

    KoConfigEntryManager list;
    list.SetFileFilter(sd::MediaFileFilter(), false, false);
    list.SetFolders(dir.path());
    list.Scan(true);
    std::set<std::string> found;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string path = list.Entry(i)->GetPath();
        found.insert(path.substr(path.find_last_of('/') + 1));
    }
    EXPECT_EQ(found, listed);
    // The patterns the lists always had keep their scan order at the front.
    EXPECT_EQ(
        sd::MediaFileFilter().rfind(
            "*.bmp|*.png|*.jpg2000|*.tif|*.tiff|*.gif|*.jpg|*.avi|*.mpg|*.mpeg|*.mp4|*.wmv|", 0),
        0u)
        << sd::MediaFileFilter();
    EXPECT_EQ(sd::FindMediaFileType("/p.jpg/README"), nullptr);
    EXPECT_EQ(sd::FindMediaFileType("photo.jpeg"), nullptr);
}
