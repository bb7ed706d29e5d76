/*
 * Checks the builder's file helpers inside a temporary folder: writing text with CRLF line ends,
 * reading text back with LF line ends, copying, deleting, saving raw bytes, file sizes, and how
 * sizes and shortened paths are shown. Most tests run a table of cases through one helper and
 * compare the bytes on disk, read with ReadAll, against the expected bytes. Each test then checks
 * how the helper reports a missing path, a missing parent folder or a folder given where a file is
 * expected.
 */
#include "builder/core/BuilderFileUtils.h"

#include "tests/support/lib/GermanLocale.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using sd::test::ReadAll;
using sd::test::TempDir;

// The table fixes how line ends are normalised. A lone CR and a lone LF each become CRLF, and an
// existing CRLF stays a single line end. In "a\r\r\n" the first CR stands alone, so the output has
// two CRLFs. A last line without a line end gets none added.
TEST(WriteTextFileLines, WritesCrLfLineEndsExactly)
{
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        { "[InternetShortcut]\r\nURL=http://x.org/", "[InternetShortcut]\r\nURL=http://x.org/" },
        { "a\r\n", "a\r\n" },
        { "a\r\n\r\nb", "a\r\n\r\nb" },
        { "a\rb", "a\r\nb" },
        { "a\nb", "a\r\nb" },
        { "a\r\r\n", "a\r\n\r\n" },
        { "", "" },
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Every case writes to the same path, so each write must replace the earlier content
        // rather than append to it.
        const std::string path = dir / "out.url";
        ASSERT_TRUE(WriteTextFileLines(c.text, path)) << c.text;
        EXPECT_EQ(ReadAll(path), c.bytes) << c.text;
    }
    // A parent folder that does not exist makes the write fail; the write does not create it.
    EXPECT_FALSE(WriteTextFileLines("x", dir / "missing/out.url"));
}

// Reading works the other way. CRLF and LF both become LF, a last line without a line end gets
// one, a lone CR is kept as text, and an embedded NUL is read through instead of ending the text.
TEST(ReadTextFile, EveryLineEndsInLf)
{
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        { "a\r\nb", "a\nb\n" },
        { "a\nb\n", "a\nb\n" },
        { "a\r\n\r\n", "a\n\n" },
        { "", "" },
        { "a\rb\n", "a\rb\n" }, // a lone CR is no line end
        { "caf\xe9\n", "caf\xc3\xa9\n" }, // Windows-1252 is converted once
        { std::string("a\0b", 3), std::string("a\0b\n", 4) },
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("in.txt", c.bytes);
        // Starting from "stale" shows that the read replaces the output instead of appending to
        // it.
        std::string out = "stale";
        ASSERT_TRUE(ReadTextFile(out, path));
        EXPECT_EQ(out, c.text);
    }
    std::string out = "stale";
    EXPECT_FALSE(ReadTextFile(out, dir / "missing.txt"));
    // On failure the output is cleared, not left holding the text from an earlier read.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(ReadTextFile(out, dir.path())) << "a folder is no text file";
}

TEST(CopyFileByName, FailIfExistsLeavesTheTargetAlone)
{
    TempDir dir;
    const std::string source = dir.Write("a.iss", "new");
    const std::string target = dir.Write("b.iss", "old");
    // With the fail-if-exists flag set, an existing target makes the copy fail and keeps its
    // bytes. With the flag clear, the same target is overwritten.
    EXPECT_FALSE(CopyFileByName(source, target, true));
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_TRUE(CopyFileByName(source, target, false));
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_TRUE(CopyFileByName(source, dir / "c.iss", true));
    EXPECT_EQ(ReadAll(dir / "c.iss"), "new");
    // A missing source fails without leaving an empty target behind.
    EXPECT_FALSE(CopyFileByName(dir / "none", dir / "d.iss", false));
    EXPECT_FALSE(std::filesystem::exists(dir / "d.iss"));
    EXPECT_FALSE(CopyFileByName(dir.path(), dir / "e.iss", false)) << "folders are not copied";
}

TEST(DeleteFileQuietly, DeletesExactlyThePathGiven)
{
    TempDir dir;
    EXPECT_TRUE(DeleteFileQuietly(dir / "missing.txt", false)) << "nothing to do";
    const std::string file = dir.Write("gone.txt", "x");
    EXPECT_TRUE(DeleteFileQuietly(file, false));
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::string folder = dir.MakeDir("sub");
    EXPECT_TRUE(DeleteFileQuietly(folder, false)) << "a folder is no file: nothing to delete";
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // A long path is never cut: the cut path could name another file.
    const std::string longName(200, 'n');
    // The folder name alone is 200 characters and the file name 44, so longPath is longer than 257
    // characters. A bystander file is then placed at exactly the first 257 characters of that
    // path, which is where a cut would land.
    const std::string deep = dir.MakeDir("d/" + longName);
    const std::string longPath = deep + "/" + std::string(40, 'f') + ".txt";
    ASSERT_GT(longPath.size(), 257u);
    dir.Write("d/" + longName + "/" + std::string(40, 'f') + ".txt", "long");
    const std::string cutPath = longPath.substr(0, 257);
    std::filesystem::create_directories(std::filesystem::path(cutPath).parent_path());
    {
        const std::string rel = cutPath.substr(dir.path().size() + 1);
        dir.Write(rel, "bystander");
    }
    // Only the long path may go; the bystander keeping its content shows that the cut path was
    // never touched.
    EXPECT_TRUE(DeleteFileQuietly(longPath, false));
    EXPECT_FALSE(std::filesystem::exists(longPath));
    EXPECT_EQ(ReadAll(cutPath), "bystander");
}

TEST(SaveStringToFile, WritesTheBytesUnchanged)
{
    TempDir dir;
    // The length 6 keeps the trailing NUL in the string, so the save must neither convert CRLF nor
    // stop at the NUL.
    const std::string bytes("a\r\nb\0\n", 6);
    ASSERT_TRUE(SaveStringToFile(bytes, dir / "q.txt"));
    EXPECT_EQ(ReadAll(dir / "q.txt"), bytes);
    ASSERT_TRUE(SaveStringToFile("", dir / "q.txt"));
    EXPECT_EQ(ReadAll(dir / "q.txt"), "");
    EXPECT_FALSE(SaveStringToFile("x", dir / "no/q.txt"));
}

// Sizes below 1024 show as whole bytes. From 1024 up, the value is divided by 1024 for each unit
// and shown with two decimals: 6000 / 1024 = 5.859, shown as 5.86kb. 1048575 is one byte short of
// 1048576, so it stays in kb as 1024.00.
TEST(FileSizeToText, UnitsAndTwoDecimalsWithAPoint)
{
    struct Case {
        double size;
        const char* text;
    } cases[] = {
        { 0, "0b" },
        { 1023, "1023b" },
        { 1024, "1.00kb" },
        { 6000, "5.86kb" },
        { 1048575, "1024.00kb" },
        { 1048576, "1.00mb" },
        { 1073741824, "1.00gb" },
        { 5.0 * 1073741824, "5.00gb" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSizeToText(c.size), c.text) << c.size;

    // A German locale uses a comma as its decimal separator. Expecting "5.86kb" under that locale
    // requires the formatting to ignore the process locale.
    sd::test::ScopedGermanLocale german;
    if (!german.active())
        GTEST_SKIP() << "no German locale could be built";
    EXPECT_EQ(FileSizeToText(6000), "5.86kb");
}

// front is how many leading parts of the path are kept and back how many trailing parts, joined by
// the ellipsis. For win with 2 and 2, the head is "C:\Users" and the tail is "Trip\a.jpg". The
// short cases, and those whose count reaches the first character, come back unchanged.
TEST(ShortenPathForDisplay, HeadEllipsisTail)
{
    const std::string win = "C:\\Users\\Zud\\Pictures\\Trip\\a.jpg";
    const std::string nix = "/home/zud/Pictures/Trip/a.jpg";
    struct Case {
        std::string path;
        int front;
        int back;
        const char* ellipsis;
        std::string result;
    } cases[] = {
        { win, 2, 2, "\\...\\", "C:\\Users\\...\\Trip\\a.jpg" },
        { win, 0, 2, "...\\", "...\\Trip\\a.jpg" },
        { win, 5, 5, "\\...\\",
            "C:\\Users\\Zud\\Pictures\\Trip\\...\\Users\\Zud\\Pictures\\Trip\\a.jpg" },
        { "C:\\a.jpg", 2, 2, "\\...\\", "C:\\a.jpg" },
        { "C:\\a.jpg", 0, 2, "...\\", "C:\\a.jpg" },
        { nix, 3, 2, "/.../", "/home/zud/.../Trip/a.jpg" },
        { nix, 1, 2, "/.../", nix }, // the head before the leading "/" is empty
        { nix, 0, 4, ".../", ".../zud/Pictures/Trip/a.jpg" },
        { nix, 0, 5, ".../", nix }, // the first character is not looked at
        { nix, 0, 0, ".../", nix },
        { "", 2, 2, "/.../", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenPathForDisplay(c.path, c.front, c.back, c.ellipsis), c.result)
            << c.path << " " << c.front << "/" << c.back;
}

// GetFileSizeByName gives 0 for a missing path and for a folder, so 0 alone does not tell an empty
// file from a missing one. CopyFileBytes appends the source to an existing target and creates a
// target that is missing.
TEST(FileBytes, SizeAndAppend)
{
    TempDir dir;
    EXPECT_EQ(GetFileSizeByName(dir / "missing"), 0);
    EXPECT_EQ(GetFileSizeByName(dir.path()), 0);
    const std::string a = dir.Write("a", std::string(5000, 'a'));
    EXPECT_EQ(GetFileSizeByName(a), 5000);
    const std::string b = dir.Write("b", "bb");
    EXPECT_TRUE(CopyFileBytes(a, b));
    EXPECT_EQ(ReadAll(b), "bb" + std::string(5000, 'a'));
    EXPECT_TRUE(CopyFileBytes(a, dir / "new"));
    EXPECT_EQ(GetFileSizeByName(dir / "new"), 5000);
    EXPECT_FALSE(CopyFileBytes(dir / "missing", b));
    EXPECT_FALSE(CopyFileBytes(a, dir.path())) << "a folder cannot be appended to";
}
