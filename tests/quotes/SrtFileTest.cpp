/*
 * Checks the subtitle line helpers against tables of input lines: sd::IsSubtitleTextLine decides
 * whether a line holds text, and sd::TrimSubtitleJunk edits a line in place. It also checks that
 * BookStore, given a missing .srt file, still records its path and title while holding no quotes
 * and staying unloaded.
 */
#include "quotes/core/SrtFile.h"
#include "quotes/core/BookStore.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

using sd::test::TempDir;

// The table expects text to need at least two letters, with a multi-byte UTF-8 letter counted as
// one. Digits, a timing line and a line starting with "//" are not text.
TEST(SrtFile, TextLinesAndSeparators)
{
    struct Case {
        const char* line;
        bool text;
    } cases[] = {
        { "Hello", true }, { "", false }, { "x", false }, { "\xC3\xA9", false }, // one letter
        { "ab", true }, { "12", false }, { "00:00:01,000 --> 00:00:02,000", false },
        { "//x", false }, { "/x", true }, { "\xC3\xA9t\xC3\xA9", true },
        { "\xEF\xBB\xBF"
          "1",
            true }, // only a reader that keeps the mark sees this
    };
    for (const Case& c : cases)
        EXPECT_EQ(sd::IsSubtitleTextLine(c.line), c.text) << c.line;
}

// Junk at either end goes as whole UTF-8 characters: dashes, dots, ¿, « », CR and LF. Letters,
// "?", ",", TAB and ♪ stay, so a line of junk alone ends empty.
TEST(SrtFile, JunkTrimKeepsLettersWhole)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "- Home.", "Home" },
        { "...", "" },
        { "Where?", "Where?" },
        { "Wait,", "Wait," },
        { "\tTabbed\t", "\tTabbed\t" }, // TAB is not junk
        { "caf\xC3\xA9.", "caf\xC3\xA9" }, // é stays
        { "\xC2\xBFQu\xC3\xA9?", "Qu\xC3\xA9?" }, // ¿ goes
        { "\xC2\xAB"
          "quoted"
          "\xC2\xBB",
            "quoted" }, // « » go
        { "\xE2\x99\xAA la \xE2\x99\xAA", "\xE2\x99\xAA la \xE2\x99\xAA" }, // ♪ stays whole
        { "\xEF\xBB\xBF"
          "1",
            "1" },
        { "-\r\n-", "" },
    };
    for (const Case& c : cases) {
        std::string line = c.in;
        sd::TrimSubtitleJunk(line);
        EXPECT_EQ(line, c.out) << c.in;
    }
}

TEST(SrtFile, MissingFileStillSetsTheFields)
{
    TempDir dir;
    BookStore book;
    EXPECT_FALSE(book.LoadQuoteFile(dir / "gone.srt", true, true));
    EXPECT_EQ(book.GetPath(), dir / "gone.srt"); // a later load tries it again
    EXPECT_EQ(book.GetTitle(), "gone.srt (srt subtitles)");
    EXPECT_EQ(book.count, 0);
    EXPECT_FALSE(book.loaded);
}
