#include "builder/core/ImageFileList.h"

#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using sd::test::TempDir;

namespace {

// A sparse file of the given size: no disk space used.
std::string Sparse(const TempDir& dir, const std::string& name, off_t size)
{
    const std::string path = dir / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (f) {
        EXPECT_EQ(::ftruncate(::fileno(f), size), 0);
        std::fclose(f);
    }
    return path;
}

} // namespace

TEST(ImageFileList, SupportedExtensions)
{
    struct Case {
        const char* path;
        bool supported;
    } cases[] = {
        { "photo.JPG", true },
        { "/p/a.jpg", true },
        { "/p/a.Png", true },
        { "x.j2k", true },
        { "x.dcx", true },
        { "x.TGA", true },
        { "x.pxm", true },
        { "photo.JPEG", false },
        { "a.tiff", false },
        { "README", false },
        { "/a.jpg/file", false },
        { "x.jpg.txt", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSupportedImageFile(c.path), c.supported) << c.path;
}

// The list takes PCX and DCX pictures, which the screensaver cannot read:
// the author is told which, that they are packed all the same, and what
// to convert them to, once for all the files added together.
TEST(ImageFileList, PicturesTheScreensaverCannotShowAreNamed)
{
    const std::string types = "(.bmp, .png, .tif, .gif, .jpg, .jp2, .j2k, .tga, .ppm, .pgm, "
                              ".pbm or .pxm)";
    std::vector<std::string> many;
    for (int i = 1; i <= 12; ++i)
        many.push_back("/p/" + std::to_string(i) + ".pcx");
    std::string firstTen;
    for (int i = 1; i <= 10; ++i)
        firstTen += "\r\n/p/" + std::to_string(i) + ".pcx";
    struct Case {
        std::vector<std::string> paths;
        std::string text;
    } cases[] = {
        { {}, "" },
        { { "/p/a.jp2", "/p/b.J2K", "/p/c.tga", "/p/d.ppm", "/p/e.pgm", "/p/f.pbm", "/p/g.pxm",
              "/p/h.JPG", "/p/i.tif" },
            "" },
        { { "/p/a.jpg", "/p/Old.PCX" },
            "The screensaver cannot show .pcx pictures. This one is packed into the installer "
            "all the same, but the screensaver will not show it:\r\n\r\n/p/Old.PCX\r\n\r\n"
            "To show it, convert it to a type the screensaver shows "
                + types + " and add the converted file instead." },
        { { "/p/x.pcx", "/p/y.dcx", "/p/z.png", "/p/w.Pcx" },
            "The screensaver cannot show .dcx or .pcx pictures. These 3 are packed into the "
            "installer all the same, but the screensaver will not show them:\r\n"
            "\r\n/p/x.pcx\r\n/p/y.dcx\r\n/p/w.Pcx\r\n\r\n"
            "To show them, convert them to a type the screensaver shows "
                + types + " and add the converted files instead." },
        { many,
            "The screensaver cannot show .pcx pictures. These 12 are packed into the installer "
            "all the same, but the screensaver will not show them:\r\n"
                + firstTen
                + "\r\n(and 2 more)\r\n\r\nTo show them, convert them to a type the screensaver "
                  "shows "
                + types + " and add the converted files instead." },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnshownImagesText(c.paths), c.text) << (c.paths.empty() ? "" : c.paths[0]);
        for (const std::string& path : c.paths)
            EXPECT_TRUE(IsSupportedImageFile(path)) << path;
    }
    // A project file may list names the builder would not add: what decides
    // is whether the screensaver's lists take them once installed.
    EXPECT_EQ(UnshownImagesText({ "/p/a.tiff", "/p/b.mp4" }), "");
    EXPECT_EQ(UnshownImagesText({ "/p/a.JPEG", "/p/b" }).substr(0, 75),
        "The screensaver cannot show .jpeg pictures. These 2 are packed into the ins");
}

// A name with a line break cannot be kept in the project: it is refused,
// and the author is told which, with the break made visible.
TEST(ImageFileList, NamesWithALineBreakAreRefused)
{
    ImageFileList list;
    struct Case {
        std::vector<std::string> paths;
        std::string text;
    } cases[] = {
        { { "/p/a.jpg", "/p/tab\there.jpg" }, "" },
        { { "/p/c.jpg", "/p/cr\rname.jpg" },
            "This picture was not added: the project keeps its pictures one name a line, and "
            "its name holds a line break (shown as \\r or \\n):\r\n\r\n/p/cr\\rname.jpg\r\n\r\n"
            "Rename it without the line break to add it." },
        { { "/p/crlf\r\n.jpg", "/p/b.jpg", "/p/lf\n.jpg" },
            "These 2 pictures were not added: the project keeps its pictures one name a line, "
            "and their names hold a line break (shown as \\r or \\n):\r\n\r\n/p/crlf\\r\\n.jpg\r\n"
            "/p/lf\\n.jpg\r\n\r\nRename them without the line break to add them." },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnholdableImagesText(c.paths), c.text) << c.paths.back();
        for (const std::string& path : c.paths)
            EXPECT_EQ(list.Add(path), ImageListCanHold(path)) << path;
    }
    EXPECT_EQ(list.Paths(),
        (std::vector<std::string> { "/p/a.jpg", "/p/tab\there.jpg", "/p/c.jpg", "/p/b.jpg" }));
}

TEST(ImageFileList, DisplayLabels)
{
    const std::string path = "/home/zud/Pictures/Trip/a.jpg";
    struct Case {
        int mode;
        bool front;
        const char* label;
    } cases[] = {
        { 0, true, "/home/zud/Pictures/Trip/a.jpg" },
        { 1, true, "a.jpg" },
        { 2, true, "/home/.../Trip/a.jpg" },
        { 2, false, ".../Trip/a.jpg" },
        { 3, false, ".../Pictures/Trip/a.jpg" },
        // Head and tail overlap on short paths.
        { 4, true, "/home/zud/Pictures/.../zud/Pictures/Trip/a.jpg" },
        // The leading "/" is never counted from the end: too few separators.
        { 5, false, "/home/zud/Pictures/Trip/a.jpg" },
        { -1, true, "/home/zud/Pictures/Trip/a.jpg" },
        { 6, true, "/home/zud/Pictures/Trip/a.jpg" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageDisplayLabel(path, c.mode, c.front), c.label) << c.mode << c.front;
    // Too few separators: unchanged.
    EXPECT_EQ(ImageDisplayLabel("/a.jpg", 3, true), "/a.jpg");
    EXPECT_EQ(ImageDisplayLabel("/a.jpg", 3, false), "/a.jpg");
}

TEST(ImageFileList, AddDuplicateRemoveAndTotals)
{
    TempDir dir;
    const std::string a = dir.Write("a.jpg", std::string(1000, 'a'));
    const std::string b = dir.Write("b.jpg", std::string(2000, 'b'));
    const std::string c = dir.Write("c.jpg", std::string(3000, 'c'));
    dir.MakeDir("folder.jpg");

    ImageFileList list;
    EXPECT_EQ(list.StatusText(), "Contents: 0 image file(s) totalling approximately 0b.");
    EXPECT_TRUE(list.Add(a));
    EXPECT_TRUE(list.Add(b));
    EXPECT_TRUE(list.Add(c));
    EXPECT_FALSE(list.Add(a));
    EXPECT_EQ(list.StatusText(), "Contents: 3 image file(s) totalling approximately 5.86kb.");

    // Missing files, folders and empty paths are listed as missing and count nothing.
    EXPECT_TRUE(list.Add(dir / "gone.jpg"));
    EXPECT_TRUE(list.Add(dir / "folder.jpg"));
    EXPECT_TRUE(list.Add(""));
    EXPECT_EQ(list.Count(), 6u);
    EXPECT_EQ(list.Row(3).status, kImageMissing);
    EXPECT_EQ(list.Row(4).status, kImageMissing);
    EXPECT_EQ(list.Row(5).status, kImageMissing);
    EXPECT_EQ(list.TotalBytes(), 6000u);

    // Paths compare exactly: another letter case is another file.
    EXPECT_TRUE(list.Add(dir / "A.jpg"));

    // A file that grew after it was counted: removing it takes away what it added.
    dir.Write("b.jpg", std::string(9000, 'b'));
    list.RemoveRows({ 1, 1, 99, -1 });
    EXPECT_EQ(list.TotalBytes(), 4000u);
    EXPECT_FALSE(list.Contains(b));
    EXPECT_TRUE(list.Add(b)); // may come back once removed
    EXPECT_EQ(list.TotalBytes(), 13000u);

    ::unlink(c.c_str());
    EXPECT_EQ(list.Recheck(), 5);
    EXPECT_EQ(list.TotalBytes(), 10000u);
    EXPECT_EQ(list.Paths().front(), a);

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.TotalBytes(), 0u);
    EXPECT_TRUE(list.Add(a));
}

TEST(ImageFileList, TotalsAbove4GiB)
{
    TempDir dir;
    ImageFileList list;
    const off_t three = off_t(3) << 30;
    ASSERT_TRUE(list.Add(Sparse(dir, "a.jpg", three)));
    ASSERT_TRUE(list.Add(Sparse(dir, "b.jpg", three)));
    EXPECT_EQ(list.TotalBytes(), 6ull << 30);
    EXPECT_EQ(list.StatusText(), "Contents: 2 image file(s) totalling approximately 6.00gb.");
    list.RemoveRows({ 0 });
    EXPECT_EQ(list.TotalBytes(), 3ull << 30);
}
