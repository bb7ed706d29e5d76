/*
 * Tests the string helpers case by case: tokenisers that consume a text from either end, trims,
 * quote and markup cleaning, replacement, case and list matching, path texts, file checks and the
 * bounded random integer. TakeToken lets one case table drive three tokenisers that follow the
 * same loop protocol. Each call moves one item from text into token, and the call returns false
 * once text is empty. The RandomInt tests control a Random15 by searching for a seed whose next
 * draw is a chosen value, so the mapping from one draw onto a range can be checked exactly.
 */
#include "common/core/StringUtils.h"
#include "platform/core/Random.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace std::string_literals;
using sd::platform::Random15;

namespace {

// Selects the tokeniser that TakeToken calls. Front and End split on one character, while AtText
// splits on a whole separator string.
enum class Tokeniser { Front, End, AtText };

// Front and End read only sep[0], so their cases pass a one-character sep. The final return is
// reached only by a value outside the enum.
bool TakeToken(Tokeniser kind, std::string& text, std::string& token, const std::string& sep)
{
    switch (kind) {
    case Tokeniser::Front:
        return NextToken(text, token, sep[0]);
    case Tokeniser::End:
        return NextTokenFromEnd(text, token, sep[0]);
    case Tokeniser::AtText:
        return NextTokenAtText(text, token, sep);
    }
    return false;
}

} // namespace

TEST(Tokenisers, YieldItemsUntilTheTextIsEmpty)
{
    struct Case {
        Tokeniser kind;
        std::string text;
        std::string sep;
        std::vector<std::string> tokens;
    };
    // Separators inside quotes do not split, and the quotes stay in the token. White space around
    // each token is trimmed. A leading separator yields an empty item, but a trailing one does
    // not. End reads the last item first, which swaps the roles of leading and trailing. For
    // AtText, a partial separator such as ";;" counts as content.
    const Case cases[] = {
        { Tokeniser::Front, "a|b|c", "|", { "a", "b", "c" } },
        { Tokeniser::Front, " a | b ", "|", { "a", "b" } },
        { Tokeniser::Front, "a||b", "|", { "a", "", "b" } },
        { Tokeniser::Front, "|a", "|", { "", "a" } }, { Tokeniser::Front, "a|", "|", { "a" } },
        { Tokeniser::Front, "|", "|", { "" } }, { Tokeniser::Front, "a|   ", "|", { "a" } },
        { Tokeniser::Front, " \t\r\n", "|", { "" } },
        { Tokeniser::Front, "\"x|y\"|z", "|", { "\"x|y\"", "z" } },
        { Tokeniser::Front, "\"x|y", "|", { "\"x|y" } }, // unbalanced quote
        { Tokeniser::Front, "a\"b|c\"d|e", "|", { "a\"b|c\"d", "e" } },
        { Tokeniser::Front, "a\"b", "\"", { "a\"b" } }, // a quote never separates
        { Tokeniser::Front, "\xC3\x96|\xD0\x96", "|", { "\xC3\x96", "\xD0\x96" } },
        { Tokeniser::End, "a|b|c", "|", { "c", "b", "a" } },
        { Tokeniser::End, "a|", "|", { "", "a" } }, { Tokeniser::End, "|a", "|", { "a" } },
        { Tokeniser::End, "a|\"b|c\"", "|", { "\"b|c\"", "a" } },
        { Tokeniser::AtText, "a;;;b", ";;;", { "a", "b" } },
        { Tokeniser::AtText, "ab", ";;;", { "ab" } }, { Tokeniser::AtText, "a;;;", ";;;", { "a" } },
        { Tokeniser::AtText, "a;;b;;;c", ";;;", { "a;;b", "c" } },
        { Tokeniser::AtText, "\"a;;;b\";;;c", ";;;", { "\"a;;;b\"", "c" } },
        { Tokeniser::AtText, " a ;;; b ", ";;;", { "a", "b" } },
        { Tokeniser::AtText, "a b", "", { "a b" } }, // empty separator
        { Tokeniser::AtText, "a\"b\"c", "\"b", { "a\"b\"c" } }, // separator starting with a quote
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " at " + c.sep);
        // Token starts as "stale" so the test can show that the final, failing call clears it.
        std::string text = c.text, token = "stale";
        std::vector<std::string> got;
        // The guard caps the loop at 20 calls. A tokeniser that never empties text therefore fails
        // its case instead of hanging.
        for (int guard = 0; guard < 20 && TakeToken(c.kind, text, token, c.sep); ++guard)
            got.push_back(token);
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(text, "");
        EXPECT_EQ(token, "");
    }
}

TEST(Tokenisers, OneStepLeavesTheRest)
{
    struct Case {
        Tokeniser kind;
        std::string text;
        std::string sep;
        std::string token;
        std::string rest;
    };
    // One call takes the first item (Front, AtText) or the last one (End) and leaves the remainder
    // without the separator. For example, End on "a|" returns an empty token and leaves "a".
    const Case cases[] = {
        { Tokeniser::Front, "\"a|b\"|c", "|", "\"a|b\"", "c" },
        { Tokeniser::End, "a|b|c", "|", "c", "a|b" },
        { Tokeniser::End, "a|", "|", "", "a" },
        { Tokeniser::End, "|a", "|", "a", "" },
        { Tokeniser::AtText, "a;;;b;;;c", ";;;", "a", "b;;;c" },
    };
    for (const auto& c : cases) {
        std::string text = c.text, token;
        EXPECT_TRUE(TakeToken(c.kind, text, token, c.sep)) << c.text;
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(Trims, BlankSetIsBlankTabCrLfOnly)
{
    struct Case {
        std::string text;
        std::string both; // TrimBlanks, TrimWhitespace
        std::string right; // TrimRightWhitespace
        std::string none; // RemoveAllWhitespace
    };
    // Only blank, tab, CR and LF are removed. RemoveAllWhitespace removes them anywhere, the
    // two-sided trims only at the ends, and TrimRightWhitespace only at the right end.
    const Case cases[] = {
        { " \t\r\n", "", "", "" },
        { "", "", "", "" },
        { " a b\t", "a b", " a b", "ab" },
        { "\va ", "\va", "\va", "\va" }, // vertical tab is not blank
        { "\0a "s, "\0a"s, "\0a"s, "\0a"s }, // nor is NUL
        { "\r\nx\r\ny\r\n", "x\r\ny", "\r\nx\r\ny", "xy" },
        { "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0" },
    };
    for (const auto& c : cases) {
        // Every function under test changes its argument in place, so each one gets its own copy.
        std::string a = c.text, b = c.text, r = c.text, n = c.text;
        TrimBlanks(a);
        TrimWhitespace(b);
        TrimRightWhitespace(r);
        RemoveAllWhitespace(n);
        EXPECT_EQ(a, c.both) << testing::PrintToString(c.text);
        EXPECT_EQ(b, c.both) << testing::PrintToString(c.text);
        EXPECT_EQ(r, c.right) << testing::PrintToString(c.text);
        EXPECT_EQ(n, c.none) << testing::PrintToString(c.text);
    }
}

TEST(Trims, BlanksAndControlsAreBytesUpTo0x20)
{
    // Every byte at or below 0x20, NUL included, is trimmed from both ends. 0x7F and the bytes
    // above it are kept, so the DEL before the trailing blanks stays.
    const std::pair<std::string, std::string> cases[] = {
        { "\x01 a\x7f \0"s, "a\x7f" },
        { "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0" }, // no-break space is a letter's bytes here
        { " \x1F\x20", "" },
        { "a b", "a b" },
    };
    for (const auto& [in, out] : cases) {
        std::string t = in;
        sd::TrimBlanksAndControls(t);
        EXPECT_EQ(t, out) << testing::PrintToString(in);
    }
}

TEST(Trims, StripSurroundingQuotes)
{
    // Quotes are removed only as a pair at both ends, and only one layer at a time. A lone quote
    // of length 1 is not a pair.
    const std::pair<std::string, std::string> cases[] = {
        { "\"abc\"", "abc" },
        { "\"\"", "" },
        { "\"", "\"" },
        { "\"abc", "\"abc" },
        { "abc\"", "abc\"" },
        { "\"\"x\"\"", "\"x\"" },
        { "", "" },
    };
    for (const auto& [in, out] : cases) {
        std::string t = in;
        StripSurroundingQuotes(t);
        EXPECT_EQ(t, out) << in;
    }
}

TEST(Trims, CutAtControlCharKeepsMultiByteLetters)
{
    // The cases cut at the first byte from 0x01 to 0x0D or at a NUL. 0x0E is kept, and so are the
    // high bytes of both multi-byte and single-byte encodings.
    const std::pair<std::string, std::string> cases[] = {
        { "abc\r\n", "abc" },
        { "a\tb", "a" },
        { "\x01x", "" },
        { "a\x0E"
          "b",
            "a\x0E"
            "b" }, // 14 is not a control character here
        { "caf\xC3\xA9\n", "caf\xC3\xA9" }, // café
        { "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C" },
        { "caf\xE9", "caf\xE9" }, // Windows-1252 byte stays too
        { "", "" },
    };
    for (const auto& [in, out] : cases) {
        std::string s = in;
        CutAtControlChar(s);
        EXPECT_EQ(s, out) << testing::PrintToString(in);

        // The same table runs through the char* overload on a NUL-terminated copy, which must
        // truncate in place by the same rule.
        std::vector<char> array(in.begin(), in.end());
        array.push_back('\0');
        CutAtControlChar(array.data());
        EXPECT_EQ(std::string(array.data()), out) << testing::PrintToString(in);
    }
    // For a std::string, an embedded NUL also counts as a cut point.
    std::string withNul = "ab\0cd"s;
    CutAtControlChar(withNul);
    EXPECT_EQ(withNul, "ab");
    // A null pointer must be accepted.
    CutAtControlChar(static_cast<char*>(nullptr));
}

TEST(ReplaceAllString, Cases)
{
    struct Case {
        std::string text, search, replacement;
        bool skip;
        std::string result;
        int count;
    };
    // The return value is the number of replacements. Replacement text is never searched again, so
    // "aaa" with a replaced by aa gives 3 rather than an endless loop. With skip set, a match that
    // directly follows a backslash is left alone, judged on the text as changed by earlier
    // replacements.
    const Case cases[] = {
        { "aaa", "a", "aa", false, "aaaaaa", 3 },
        { "ab", "a", "aa", false, "aab", 1 },
        { "abc", "x", "y", false, "abc", 0 },
        { "abc", "", "y", false, "abc", 0 }, // empty search: nothing, and it returns
        { "abc", "", "y", true, "abc", 0 },
        { "", "a", "b", false, "", 0 },
        { "abcabc", "abc", "", false, "", 2 },
        { "x\\\\ny", "\\n", "\n", true, "x\\\\ny", 0 }, // escaped backslash-n stays
        { "x\\ny", "\\n", "\n", true, "x\ny", 1 },
        { "x\\\\ny", "\\n", "\n", false, "x\\\ny", 1 }, // without the flag it is replaced
        { "\\nab", "\\n", "\n", true, "\nab", 1 }, // position 0 is never skipped
        { "\\ab", "ab", "X", true, "\\X", 1 }, // search without a leading backslash
        // The test looks at the text after the earlier replacements: the
        // first "\n" becomes "\", which then escapes the second one.
        { "\\n\\n", "\\n", "\\", true, "\\\\n", 1 },
        { "\\\\n\\n", "\\n", "N", true, "\\\\nN", 1 },
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(ReplaceAllString(text, c.search, c.replacement, c.skip), c.count)
            << testing::PrintToString(c.text) << " " << c.search;
        EXPECT_EQ(text, c.result) << testing::PrintToString(c.text) << " " << c.search;
    }
}

TEST(ReplaceAllString, LinearOnManyOccurrences)
{
    // There are two million matches, and each one grows the text by a byte. A scheme that shifts
    // the remaining text for every match would be quadratic here.
    std::string text(2'000'000, 'a');
    EXPECT_EQ(ReplaceAllString(text, "a", "bb", false), 2'000'000);
    EXPECT_EQ(text.size(), 4'000'000u);
}

TEST(CleanQuoteMarkup, Cases)
{
    // The exact-case forms <br/> and <BR/>, with or without a space, become newlines first. Then
    // &lt;, &gt; and &quot; are decoded, so an encoded tag survives as text and &amp; is not
    // decoded. Listed UTF-8 punctuation and the matching single bytes map to ASCII. A byte inside
    // a longer UTF-8 letter is left as part of that letter.
    const std::pair<std::string, std::string> cases[] = {
        { "a<br />b &lt;c&gt;", "a\nb <c>" },
        { "&amp;quot;", "&amp;quot;" },
        { "&lt;br/&gt;", "<br/>" }, // entities decoded last
        { "<br/><BR/><br /><BR />", "\n\n\n\n" },
        { "<Br/><br>", "<Br/><br>" },
        { "say &quot;hi&quot;", "say \"hi\"" },
        // Typographic punctuation as UTF-8.
        { "it\xE2\x80\x99s", "it's" },
        { "wait\xE2\x80\xA6", "wait..." },
        { "a\xE2\x80\x94"
          "b\xE2\x80\x93"
          "c",
            "a--b--c" },
        // Letters whose UTF-8 bytes include 0x85, 0x92, 0x96 and 0x97 stay whole.
        { "\xC3\x96 \xC3\x85 \xC3\x97 \xD0\x96 \xC4\x92 \xE2\x80\x9C",
            "\xC3\x96 \xC3\x85 \xC3\x97 \xD0\x96 \xC4\x92 \xE2\x80\x9C" },
        // Windows-1252 text (not valid UTF-8): the bytes themselves.
        { "it\x92s\x85 a\x97"
          "b\x96"
          "c",
            "it's... a--b--c" },
        { "", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CleanQuoteMarkup(in), out) << testing::PrintToString(in);
}

TEST(CaseAndLists, ToLowerAsciiAndEndsWithNoCase)
{
    EXPECT_EQ(ToLowerAscii("ABC xyz @[`{"), "abc xyz @[`{");
    std::string high;
    // High bytes must pass through unchanged: only A..Z are lowered, and the neighbours @ [ ` {
    // are untouched.
    for (int b = 0xC0; b <= 0xDE; ++b)
        high += static_cast<char>(b);
    EXPECT_EQ(ToLowerAscii(high), high);

    struct Case {
        std::string text, suffix;
        bool result;
    };
    // Only the text is lower-cased before comparing, and the text must be strictly longer than the
    // suffix. An equal-length match and "" against "" are therefore false, while any non-empty
    // text ends with "".
    const Case cases[] = {
        { "/Books/ReadMe.TXT", "readme.txt", true },
        { "readme.txt", "readme.txt", false }, // strictly longer only
        { "xREADME.TXT", "README.TXT", false }, // the suffix is not lower-cased
        { "a.txt", "", true },
        { "", "", false },
        { "credits.txt.bak", "credits.txt", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndsWithNoCase(c.text, c.suffix), c.result) << c.text << " " << c.suffix;
}

TEST(CaseAndLists, IsInCommaList)
{
    struct Case {
        std::string value, list;
        bool result;
    };
    // The list is split on commas and each entry is trimmed. Values match exactly, case and quotes
    // included. A quoted entry does not protect its comma, so "a,b" never matches. An empty value
    // matches an empty entry, but an empty list has none.
    const Case cases[] = {
        { "b", "a, b ,c", true },
        { "B", "a,b", false },
        { "", "a,,b", true },
        { "", "", false },
        { "a", "", false },
        { "\"a\"", "\"a\",b", true },
        { "a", "\"a\"", false },
        { "a,b", "\"a,b\"", false },
        { "c", "a,b", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInCommaList(c.value, c.list), c.result) << c.value << " in " << c.list;
}

TEST(PathTexts, LastPathComponent)
{
    // Returns the text after the last separator of either kind that is not the final byte, so a
    // trailing separator stays on the last name. A text whose only separator is at the end comes
    // back whole.
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "\\", "\\" },
        { "/", "/" },
        { "a\\", "a\\" },
        { "a", "a" },
        { "/a/b/", "b/" },
        { "C:\\a\\b\\", "b\\" },
        { "C:\\a\\b.txt", "b.txt" },
        { "/x", "x" },
        { "/m/a\\b", "b" },
        { "//", "/" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(LastPathComponent(in), out) << in;
}

TEST(PathTexts, NormalizeAndRemoveTrailingSlash)
{
    // NormalizeFolderPath turns backslashes into slashes and drops one trailing separator, so a
    // bare root becomes empty. RemoveTrailingSlash drops one only when something comes before it.
    const std::pair<std::string, std::string> normalize[] = {
        { "", "" },
        { "/", "" },
        { "\\", "" },
        { "/Photos/", "/Photos" },
        { "a\\b\\", "a/b" },
        { "a//", "a/" },
        { "/a b/c ", "/a b/c " },
    };
    for (const auto& [in, out] : normalize) {
        std::string p = in;
        NormalizeFolderPath(p);
        EXPECT_EQ(p, out) << in;
    }
    const std::pair<std::string, std::string> trailing[] = {
        { "", "" },
        { "/", "/" },
        { "\\", "\\" },
        { "a/", "a" },
        { "a\\", "a" },
        { "ab", "ab" },
        { "a//", "a/" },
    };
    for (const auto& [in, out] : trailing) {
        std::string p = in;
        RemoveTrailingSlash(p);
        EXPECT_EQ(p, out) << in;
    }
}

TEST(PathTexts, IsPathInList)
{
    struct Case {
        std::string list, path;
        bool result;
    };
    // Entries are split on | and trimmed. Both sides are normalised for separator kind and one
    // trailing separator, and the comparison is exact and case-sensitive. The path itself is not
    // trimmed.
    const Case cases[] = {
        { "/p/pics/|/q", "/p/pics", true },
        { "/p/pics/|/q", "\\p\\pics\\", true }, // both separators, one trailing dropped
        { " /p/pics | /q ", "/q", true }, // entries are trimmed
        { "/p/pics|/q", " /q", false }, // the path is not
        { "/p/Pics|/q", "/p/pics", false }, // folder names compare exactly
        { "", "", false },
        { "", "/q", false },
        { "/a|/b", "/c", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathInList(c.list, c.path), c.result) << c.list << " / " << c.path;
}

TEST(Files, FileExistsAndRemoveFile)
{
    sd::test::TempDir dir;
    const std::string file = dir.Write("f.txt", "x");
    const std::string folder = dir.MakeDir("sub");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
    // A name with an embedded NUL must not be checked by its prefix up to the NUL, because that
    // prefix would find the file.
    EXPECT_FALSE(FileExists(file + "\0junk"s));
    EXPECT_FALSE(FileExists("//server/share/missing.txt"));
    // FileExists follows a symbolic link to the regular file it names.
    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_TRUE(FileExists(dir / "link"));

    // RemoveFile refuses a folder, reports false and leaves the folder in place. Only an existing
    // regular file is removed.
    EXPECT_FALSE(RemoveFile(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(RemoveFile(dir / "missing"));
    EXPECT_FALSE(RemoveFile(""));
    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(FileExists(file));
}

namespace {

// A generator whose next draw is r (found by trying seeds).
Random15 GeneratorDrawingNext(int r)
{
    // Seeds are tried in order, and the search is bounded at 2^26. The draw is taken from probe
    // while g is returned, so the caller's first draw from g is expected to be r.
    for (std::uint32_t seed = 0; seed < (1u << 26); ++seed) {
        Random15 g;
        g.Seed(seed);
        Random15 probe = g;
        if (probe.Next() == r)
            return g;
    }
    ADD_FAILURE() << "no seed draws " << r;
    return {};
}

} // namespace

TEST(RandomInt, FormulaForOneDraw)
{
    struct Case {
        int a, b, r, result;
    };
    // For a ≤ b, the results match rounding a + (b - a) * r / 32767 to the nearest integer. For
    // example, 0..2 with r = 8192 gives 0.50003, which rounds to 1. Each end value therefore gets
    // half the draws of an inner value. A reversed range has its own listed results.
    const Case cases[] = {
        { 0, 1, 0, 0 },
        { 0, 1, 16383, 0 },
        { 0, 1, 16384, 1 },
        { 0, 1, 32767, 1 },
        { 0, 2, 8191, 0 },
        { 0, 2, 8192, 1 },
        { 0, 2, 24575, 1 },
        { 0, 2, 24576, 2 },
        { 5, 5, 0, 5 },
        { 5, 5, 32767, 5 },
        { 0, -1, 0, 0 },
        { 0, -1, 32767, 0 },
        { 10, 20, 0, 10 },
        { 10, 20, 32767, 20 },
        { -3, 3, 16384, 0 },
        { 0, 16384, 32767, 16384 },
        { 0, 16384, 0, 0 },
        { 0, -4, 32767, -3 },
        { INT_MAX, INT_MAX, 7, INT_MAX },
    };
    for (const auto& c : cases) {
        Random15 g = GeneratorDrawingNext(c.r);
        EXPECT_EQ(sd::RandomIntFrom(g, c.a, c.b), c.result)
            << c.a << ".." << c.b << " draw " << c.r;
    }
}

TEST(RandomInt, WideRangeReachesEveryValueWithHalfWeightEnds)
{
    // One 15-bit draw could reach at most 32768 of these 40000 values.
    constexpr int kHigh = 39999;
    Random15 g;
    g.Seed(1);
    std::vector<int> hits(kHigh + 1);
    for (int i = 0; i < 1'200'000; ++i) {
        const int v = sd::RandomIntFrom(g, 0, kHigh);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, kHigh);
        ++hits[v];
    }
    for (int v = 0; v <= kHigh; ++v)
        ASSERT_GT(hits[v], 0) << "never drew " << v;
    // 30 draws per inner value on average, half that at the ends.
    EXPECT_LT(hits[0], 25);
    // The limit of 25 lies between the ends' expected 15 and the inner average of 30, so ends
    // drawn at full weight would usually fail.
    EXPECT_LT(hits[kHigh], 25);

    // Just above the one-draw limit the top value still comes up.
    bool top = false;
    // The loop stops at the first draw of the top value.
    for (int i = 0; i < 200'000 && !top; ++i)
        top = sd::RandomIntFrom(g, 0, 16385) == 16385;
    EXPECT_TRUE(top);
}

TEST(RandomInt, ExtremeBoundsStayInRange)
{
    Random15 g;
    g.Seed(99);
    bool negative = false, positive = false;
    for (int i = 0; i < 10000; ++i) {
        // The full int range is wider than int can hold as a difference. Seeing large values of
        // both signs shows that the whole range is reached.
        const int v = sd::RandomIntFrom(g, INT_MIN, INT_MAX);
        negative |= v < -1'000'000;
        positive |= v > 1'000'000;
        const int w = sd::RandomIntFrom(g, -5, 1'000'000'000);
        ASSERT_GE(w, -5);
        ASSERT_LE(w, 1'000'000'000);
        const int down = sd::RandomIntFrom(g, INT_MAX, INT_MIN); // b < a
        ASSERT_LE(down, INT_MAX);
    }
    EXPECT_TRUE(negative);
    EXPECT_TRUE(positive);
}

// The only test here that calls RandomInt itself: the first call seeds.
TEST(RandomInt, SeedsFromTheClockOnceThenDrawsFromTheProcessGenerator)
{
    // The fake clock supplies the value that RandomInt's first call uses to seed the process
    // generator.
    sd::test::FakeMachine machine;
    machine.clock.now = 1234567;
    Random15 expected;
    expected.Seed(1234567);
    std::vector<int> want, got;
    for (int i = 0; i < 50; ++i) {
        // The expected sequence comes from a separate Random15 seeded with the same clock value
        // and drawn in step with RandomInt.
        want.push_back(sd::RandomIntFrom(expected, 0, 1000));
        got.push_back(RandomInt(0, 1000));
        machine.clock.now += 1; // never seeds again
    }
    EXPECT_EQ(got, want);

    // Reseeding the process generator repeats the sequence.
    sd::platform::ProcessRandom().Seed(42);
    std::vector<int> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(RandomInt(-100, 100000));
    sd::platform::ProcessRandom().Seed(42);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(RandomInt(-100, 100000), first[i]);
}
