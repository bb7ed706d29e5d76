/*
 * Tests the text helpers behind FormText.h: delimiter splitting, file-name and command-line
 * splitting, replacing, line-break and escape handling, reading text files, joining memo lines,
 * formatting the current time and resolving the on-disk case of a path. Most tests run a table of
 * cases through one helper. Outputs are seeded with "stale" or "x" first, so a helper that leaves
 * an output unwritten fails the case. File tests write their input into a TempDir. Time tests fix
 * the clock through a FakeMachine.
 */
#include "common/core/FormText.h"
#include "common/core/NumberText.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/GermanLocale.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using sd::test::TempDir;

// The token gets what follows the last separator and the text keeps what precedes it. A text with
// no separator becomes the whole token with an empty rest and still returns true. Only empty input
// returns false. Trimming strips bytes up to 0x20 from both pieces but leaves 0x7f.
TEST(FormText, SplitAtLastDelimiter)
{
    struct Case {
        std::string text;
        char sep;
        bool trim;
        bool result;
        std::string token, rest;
    };
    const Case cases[] = {
        { "a b c", ' ', false, true, "c", "a b" },
        { "abc", ' ', false, true, "abc", "" },
        { "abc/", '/', false, true, "", "abc" },
        { "/abc", '/', false, true, "abc", "" },
        { "", '/', false, false, "", "" },
        { " a . b ", '.', false, true, " b ", " a " },
        { " a . b ", '.', true, true, "b", "a" },
        { "\x01"
          "a\t.b\x7f",
            '.', true, true, "b\x7f", "a" }, // bytes up to 0x20 go
        { "  ", '.', true, true, "", "" },
    };
    for (const auto& c : cases) {
        // Seeding the token with "stale" proves that cases expecting an empty token really write
        // it.
        std::string text = c.text, token = "stale";
        EXPECT_EQ(SplitAtLastDelimiter(text, token, c.sep, c.trim), c.result) << c.text;
        // PrintToString escapes the control bytes, so a failure message stays readable.
        EXPECT_EQ(token, c.token) << testing::PrintToString(c.text);
        EXPECT_EQ(text, c.rest) << testing::PrintToString(c.text);
    }
}

// Same shape as above, but the split is at the first occurrence of a separator that may be several
// characters long. The matched separator is consumed, so "a;;b;;c" leaves "b;;c" as the rest.
TEST(FormText, SplitFirstToken)
{
    struct Case {
        std::string text, sep;
        bool trim;
        bool result;
        std::string token, rest;
    };
    const Case cases[] = {
        { "a;;b;;c", ";;", false, true, "a", "b;;c" },
        { "abc", "x", false, true, "abc", "" },
        { ";;b", ";;", false, true, "", "b" },
        { "a;;", ";;", false, true, "a", "" },
        { "", ";;", false, false, "", "" },
        { "a b", "", false, true, "a b", "" }, // an empty separator is never found
        { " a , b ", ",", true, true, "a", "b" },
        { " a , b ", ",", false, true, " a ", " b " },
        { " whole ", ",", true, true, "whole", "" },
    };
    for (const auto& c : cases) {
        std::string text = c.text, token = "stale";
        EXPECT_EQ(SplitFirstToken(text, token, c.sep, c.trim), c.result) << c.text;
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

// The folder ends at the last '/', and the extension starts after the last dot of the final name.
// A name that starts with a dot therefore has an empty name and the rest as extension. A trailing
// dot gives an empty extension.
TEST(FormText, SplitFileNameAndExtension)
{
    struct Case {
        std::string path, folder, name, extension;
    };
    const Case cases[] = {
        { "/dir/file.tar.gz", "/dir", "file.tar", "gz" },
        { "/dir/.profile", "/dir", "", "profile" }, { "README", "", "README", "" },
        { "/dir/", "/dir", "", "" }, { "file.", "", "file", "" }, { "/a.b/c", "/a.b", "c", "" },
        { "", "", "", "" }, { "/my docs/a b.txt", "/my docs", "a b", "txt" },
        { "C:\\dir\\file.txt", "", "C:\\dir\\file", "txt" }, // "\" is no separator here
    };
    for (const auto& c : cases) {
        // Each output starts as "x", so an expected empty string shows the helper cleared it.
        std::string folder = "x", name = "x", extension = "x";
        SplitFileName(c.path, folder, name, extension);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }

    // Only the final name is searched for a dot: "/x.d/a" has none, although its folder does.
    const std::pair<std::string, std::string> extensions[] = {
        { "a.txt", "txt" },
        { "a", "" },
        { "/x.d/a", "" },
        { ".profile", "profile" },
        { "a.", "" },
        { "a.tar.gz", "gz" },
        { "", "" },
    };
    for (const auto& [name, extension] : extensions)
        EXPECT_EQ(ExtensionWithoutDot(name), extension) << name;
}

// The program is the longest prefix, ended at a blank, that names an existing file. The program's
// folder and name both contain blanks, so splitting at the first blank would be wrong. When no
// prefix names a file, the whole line is the program and the arguments are empty. A leading blank
// keeps the path from matching.
TEST(FormText, SplitCommandAtExistingFile)
{
    TempDir dir;
    // The folder and the file both contain a blank, so every blank in the line is a possible split
    // point.
    const std::string program = dir.Write("my tools/run me", "#!/bin/sh\n");

    struct Case {
        std::string line, program, arguments;
    };
    const Case cases[] = {
        { program + " -a b", program, "-a b" },
        { program + "  -a", program, " -a" }, // one blank goes, the next stays
        { program, program, "" },
        { program + " ", program, "" },
        { "nosuch arg", "nosuch arg", "" },
        { dir / "my tools x", dir / "my tools x", "" }, // a folder is no program
        { "", "", "" },
        { " " + program, " " + program, "" },
    };
    for (const auto& c : cases) {
        std::string p = "stale", a = "stale";
        SplitCommandAtExistingFile(c.line, p, a);
        EXPECT_EQ(p, c.program) << c.line;
        EXPECT_EQ(a, c.arguments) << c.line;
    }

    // A long line of words ends quickly: nothing that long is looked up.
    std::string words;
    // 300000 pairs give a 600000-byte line with as many blanks, each one a possible split point.
    for (int i = 0; i < 300000; ++i)
        words += "w ";
    std::string p, a;
    SplitCommandAtExistingFile(words, p, a);
    EXPECT_EQ(p, words);
    EXPECT_EQ(a, "");
}

// Inserted text is not searched again, so "aaa" with "a"→"aa" makes six a's with count 3 instead
// of looping. An empty search string replaces nothing and returns 0. The return value is the
// number of replacements made.
TEST(FormText, ReplaceAllText)
{
    struct Case {
        std::string text, find, replacement, result;
        int count;
    };
    const Case cases[] = {
        { "aaa", "a", "aa", "aaaaaa", 3 },
        { "abc", "", "x", "abc", 0 },
        { "ab\0ab"s, "ab", "x", "x\0ab"s, 1 }, // the search stops at NUL
        { "\0ab"s, "ab", "x", "\0ab"s, 0 },
        { "%name% and %name%", "%name%", "Sundrift", "Sundrift and Sundrift", 2 },
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(ReplaceAllText(text, c.find, c.replacement), c.count) << c.text;
        EXPECT_EQ(text, c.result) << testing::PrintToString(c.text);
    }
}

// A lone "\n" becomes "\r\n". Existing "\r\n" pairs and lone "\r" stay as they are. So "\n\r"
// becomes "\r\n\r".
TEST(FormText, LineBreaksAndEscapes)
{
    const std::pair<std::string, std::string> breaks[] = {
        { "a\r\nb\r\n", "a\r\nb\r\n" },
        { "a\nb", "a\r\nb" },
        { "a\rb", "a\rb" },
        { "\r\r\n", "\r\r\n" },
        { "\n\r", "\r\n\r" },
        { "", "" },
    };
    for (const auto& [in, out] : breaks) {
        std::string t = in;
        NormalizeLineBreaksToCrLf(t);
        EXPECT_EQ(t, out) << testing::PrintToString(in);
    }

    // "\\n", "\\s", "\\t" and "\\r" become newline, blank, tab and CR. A doubled backslash becomes
    // one backslash and consumes both characters, so "\\\\n" leaves a backslash followed by n.
    // Unknown letters and a trailing backslash stay as written.
    const std::pair<std::string, std::string> escapes[] = {
        { "\\n\\n", "\n\n" },
        { "\\x", "\\x" },
        { "\\\\n", "\\n" },
        { "a\\", "a\\" },
        { "\\s\\t\\r", " \t\r" },
        { "\\N\\S", "\\N\\S" }, // lower case only
        { "\\\\\\n", "\\\n" },
        { "", "" },
        { "\\", "\\" },
    };
    for (const auto& [in, out] : escapes) {
        std::string t = in;
        UnescapeBackslashSequences(t);
        EXPECT_EQ(t, out) << in;
    }
}

// Every line in the result ends in "\r\n", including a last line that had no break. An empty file
// stays empty. A missing file, a folder or a FIFO returns false and leaves the result empty.
TEST(FormText, ReadTextFileLines)
{
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        { "a\nb", "a\r\nb\r\n" },
        { "a\r\nb\r\n", "a\r\nb\r\n" },
        { "", "" },
        { "a\rb\n", "a\rb\r\n" },
        { "\n\n", "\r\n\r\n" },
        { "caf\xE9\n", "caf\xC3\xA9\r\n" }, // Windows-1252 is decoded
        { "\xFF\xFEh\0i\0\n\0"s, "hi\r\n" }, // so is UTF-16
        { "\xEF\xBB\xBFx", "x\r\n" },
    };
    int n = 0;
    for (const auto& [bytes, lines] : cases) {
        // Each case gets its own file, f0, f1 and so on.
        const std::string path = dir.Write("f" + std::to_string(n++), bytes);
        std::string result = "stale";
        EXPECT_TRUE(ReadTextFileLines(result, path)) << testing::PrintToString(bytes);
        EXPECT_EQ(result, lines) << testing::PrintToString(bytes);
    }
    std::string result = "stale";
    EXPECT_FALSE(ReadTextFileLines(result, dir / "missing"));
    EXPECT_EQ(result, "");
    EXPECT_FALSE(ReadTextFileLines(result, dir.path()));
    // A pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadTextFileLines(result, dir / "fifo"));
}

// At most 128000 bytes are kept: 200000 a's give 128000. Reading stops at a NUL, trailing control
// bytes are stripped, and Windows-1252 input comes out as UTF-8. straddle is 2 + 127997 + 2 =
// 128001 bytes. The limit falls after the first byte of the last letter, and that byte is dropped,
// leaving 127999 bytes.
TEST(FormText, ReadSmallTextFile)
{
    TempDir dir;
    const std::string big(200000, 'a');
    const std::string straddle
        = "\xC3\x96" + std::string(127997, 'a') + "\xC3\xA9"; // é cut in half
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        { big, std::string(128000, 'a') },
        { "abc \t\r\n", "abc " }, // trailing controls go, the blank stays
        { "ab\xC3\xA9", "ab\xC3\xA9" }, // a final letter above 127 stays
        { "ab\xE9", "ab\xC3\xA9" }, // also from Windows-1252
        { "ab\0cd"s, "ab" },
        { "ab\n\0x"s, "ab\n" },
        { "", "" },
        { "\n\n", "" },
        { straddle, "\xC3\x96" + std::string(127997, 'a') },
        { "\xFF\xFEh\0i\0\n\0"s, "hi" },
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.Write("f" + std::to_string(n++), c.bytes);
        std::string result = "stale";
        ReadSmallTextFile(result, path);
        // The test compares with == instead of EXPECT_EQ, so a failure prints only the size and
        // the first 20 bytes instead of a 128000-byte string.
        EXPECT_TRUE(result == c.text) << "case " << n << ": " << result.size() << " bytes, "
                                      << testing::PrintToString(result.substr(0, 20));
    }
    std::string result = "stale";
    // Here nothing is returned to check. The emptied result is the only sign of failure.
    ReadSmallTextFile(result, dir / "missing");
    EXPECT_EQ(result, "");
    result = "stale";
    ReadSmallTextFile(result, dir.path());
    EXPECT_EQ(result, "");
}

// Non-empty lines are appended after whatever the target already holds, with the separator between
// them. A line starting with two backslashes is skipped, and one starting with a single backslash
// is kept. With the start "z", a separator also goes between "z" and the first line.
TEST(FormText, JoinMemoLines)
{
    const std::vector<std::string> lines = { "a", "", "\\\\skipped", "b", "\\kept" };
    std::string joined;
    JoinMemoLines(joined, lines, ",");
    EXPECT_EQ(joined, "a,b,\\kept");
    std::string start = "z";
    JoinMemoLines(start, lines, "|");
    EXPECT_EQ(start, "z|a|b|\\kept");
}

namespace {

// Puts 400 'x' before the piece repeated, so the format is short but its expansion is long.
std::string XsThen(const std::string& piece, int times)
{
    std::string out(400, 'x');
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// %l gives the 12-hour hour without a leading zero: 13:05 gives "1", and both 00:30 and 12:00 give
// "12". A 1022-character result passes but 1023 yields an empty string. XsThen("%A", 100) is a
// 600-character format whose expansion is 400 + 100 × 7 = 1100 characters, over the limit.
TEST(FormText, FormatNow)
{
    sd::test::FakeMachine machine; // local time is UTC
    struct Case {
        std::int64_t now;
        std::string format, text;
    };
    const Case cases[] = {
        { 1700000000, "%l:%M %p", "10:13 PM" }, // 22:13:20
        { 1700000000, "%A, %B %d, %Y", "Tuesday, November 14, 2023" },
        { 1699967100, "%l", "1" }, // 13:05
        { 1699921800, "%l", "12" }, // 00:30
        { 1699963200, "%l", "12" }, // 12:00
        { 1700000000, "", "" }, { 1700000000, "plain", "plain" },
        { 1700000000, std::string(1022, 'x'), std::string(1022, 'x') },
        { 1700000000, std::string(1023, 'x'), "" }, // too long: nothing
        { 1700000000, XsThen("%A", 100), "" }, // 700 letters: still too long with the x's
    };
    for (const auto& c : cases) {
        // The FakeMachine in scope serves the time, so each case sets its own instant.
        machine.clock.now = c.now;
        std::string result = "stale";
        FormatNow(result, c.format);
        EXPECT_TRUE(result == c.text) << c.format.substr(0, 40) << " gave " << result.substr(0, 40);
    }
}

// Both values are taken inside the locale scope and compared only after the ScopedGermanLocale has
// been destroyed. TimeToText gives the fixed asctime layout with a trailing newline.
TEST(FormText, TimeNamesStayEnglishUnderAnotherLocale)
{
    std::string result, time;
    {
        sd::test::ScopedGermanLocale german;
        if (!german.active())
            GTEST_SKIP() << "localedef or the de_DE locale sources are missing";

        sd::test::FakeMachine machine;
        machine.clock.now = 1700000000;
        FormatNow(result, "%A %a %B %b %p");
        time = TimeToText(1700000000);
    }

    EXPECT_EQ(result, "Tuesday Tue November Nov PM");
    EXPECT_EQ(time, "Tue Nov 14 22:13:20 2023\n");
}

// Each path component is matched case-insensitively against the disk and replaced by its stored
// spelling. Trailing and doubled slashes are dropped, and the result stops at the deepest
// component that exists. When the first component does not resolve, the input comes back
// unchanged. With both "same/a" and "same/A" present, an exact spelling is preferred.
TEST(FormText, ExactPathCase)
{
    TempDir dir;
    dir.Write("Photos/Trip/Beach.JPG", "x");
    dir.MakeDir("same/a");
    dir.MakeDir("same/A");

    struct Case {
        std::string path, result;
    };
    const Case cases[] = {
        { dir / "Photos/Trip/Beach.JPG", dir / "Photos/Trip/Beach.JPG" },
        { dir / "photos/TRIP/beach.jpg", dir / "Photos/Trip/Beach.JPG" },
        { dir / "Photos/Trip/", dir / "Photos/Trip" },
        { dir.path() + "//photos//", dir / "Photos" },
        { dir / "photos/missing/x", dir / "Photos" }, // the part that exists
        { dir / "Photos/Trip/Beach.JPG/x", dir / "Photos/Trip/Beach.JPG" },
        { dir / "same/A", dir / "same/A" }, // an exact match wins
        { "nosuch-sdtest/x", "nosuch-sdtest/x" }, // nothing resolved: the input
        { "", "" },
        { "/", "/" },
        { dir.path() + "/a\0b"s, dir.path() + "/a\0b"s },
    };
    for (const auto& c : cases) {
        std::string result = "stale";
        ExactPathCase(result, c.path);
        EXPECT_EQ(result, c.result) << c.path;
    }
}
