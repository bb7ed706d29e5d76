// The credits text of the about page: which files below the base folder
// count, their order, labels, trimming and the separator, byte for byte.
#include "display/core/CreditsText.h"

#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using sd::test::TempDir;

namespace {

const std::string kSeparator = "\r\n\r\n" + std::string(80, '-') + "\r\n\r\n";

} // namespace

TEST(CreditsText, SeparatorIsEightyDashesBetweenTwoBlankLines)
{
    EXPECT_EQ(std::string(sd::display::kCreditsSeparator), kSeparator);
    EXPECT_EQ(kSeparator.size(), 88u);
}

// A small install: credits beside books and images, files in rejected
// folders, blank and unmatched files, a name in capitals.
TEST(CreditsText, CollectsMatchingFilesInPathOrderWithLabels)
{
    TempDir dir;
    const std::string base = dir.MakeDir("Sundrift") + "/";
    dir.Write("Sundrift/QavMedia/Books/credits.txt",
        "\r\n  Quotes gathered by Ann.\r\nSecond line  \n\n");
    dir.Write("Sundrift/QavMedia/DefaultImages/photo-credits.txt", "\tPhotos: Bo\n");
    dir.Write("Sundrift/Extra/Credits.TXT", "Upper case name");
    // Byte order puts "Z" before "a" (a walk lists them the other way round).
    dir.Write("Sundrift/a-credits.txt", "small a");
    dir.Write("Sundrift/Z-credits.txt", "capital Z");
    dir.Write("Sundrift/more.credits.v2.txt", "label ends at the first dot");
    // Not shown: blank, not matching, rejected folders.
    dir.Write("Sundrift/Blank/credits.txt", " \r\n\t\r\n\x01\n");
    dir.Write("Sundrift/readme.txt", "no");
    dir.Write("Sundrift/credits.doc", "no");
    dir.Write("Sundrift/Junk/credits.txt", "no");
    dir.Write("Sundrift/Stuff/Internal/credits.txt", "no");
    dir.Write("Sundrift/MyBuilderFiles/credits.txt", "no");
    dir.Write("Sundrift/Pack/Distribution/Distribution/credits.txt", "no");
    dir.Write("Sundrift/Pack/Distribution/Other/credits.txt", "kept");
    // A name that spells the token with a backslash is rejected too.
    dir.Write("Sundrift/Pack/Distribution\\Distribution/credits.txt", "no");

    // Full paths in byte order: "Extra" < "Pack" < "QavMedia" < "Z-" < "a-" < "more".
    const std::string expected = "Credits:\r\nUpper case name" + kSeparator //
        + "credits:\r\nkept" + kSeparator //
        + "credits:\r\nQuotes gathered by Ann.\r\nSecond line" + kSeparator //
        + "photo-credits:\r\nPhotos: Bo" + kSeparator //
        + "Z-credits:\r\ncapital Z" + kSeparator //
        + "a-credits:\r\nsmall a" + kSeparator //
        + "more:\r\nlabel ends at the first dot";
    EXPECT_EQ(BuildCreditsText(base), expected);
    // The same without the trailing "/".
    EXPECT_EQ(BuildCreditsText(dir / "Sundrift"), expected);
}

TEST(CreditsText, NothingToShow)
{
    TempDir dir;
    EXPECT_EQ(BuildCreditsText(""), "");
    EXPECT_EQ(BuildCreditsText(dir / "missing"), "");
    dir.Write("Empty/credits.txt", "\r\n\r\n");
    EXPECT_EQ(BuildCreditsText(dir / "Empty"), "");
    // A base folder whose own path holds a reject token is not scanned.
    dir.Write("Internal/Sundrift/credits.txt", "hidden");
    EXPECT_EQ(BuildCreditsText(dir / "Internal/Sundrift"), "");
}

TEST(CreditsText, LinkLoopEndsAndNothingIsShownTwice)
{
    TempDir dir;
    dir.Write("Base/credits.txt", "once");
    dir.MakeDir("Base/Sub");
    std::filesystem::create_directory_symlink(dir / "Base", dir / "Base/Sub/loop");
    EXPECT_EQ(BuildCreditsText(dir / "Base"), "credits:\r\nonce");
}

TEST(CreditsText, Windows1252FileIsConverted)
{
    TempDir dir;
    dir.Write("Base/credits.txt", "Caf\xe9 photos");
    EXPECT_EQ(BuildCreditsText(dir / "Base"), "credits:\r\nCaf\xc3\xa9 photos");
}
