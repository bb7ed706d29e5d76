// The reading of ~/.xscreensaver and the edit of its "programs:" list.

#include "setup/core/XScreenSaverFile.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sd::setup {
namespace {

// The lines, each ended by eol.
std::string Lines(std::initializer_list<std::string_view> lines, std::string_view eol = "\n")
{
    // Each line gets eol appended, the last one included, so Lines({"a", "b"}) gives "a\nb\n" and
    // an empty list gives "". With "\r\n" every line ends in CR LF, which the reader treats as a
    // line ending at the CR.
    std::string text;
    for (const std::string_view line : lines)
        text.append(line).append(eol);
    return text;
}

// Each input is checked through three encoders at once. ShellWord leaves a word bare unless a byte
// needs quoting, then wraps it in single quotes, writing an inner quote as '\''. Escaped(...,
// true) only doubles "\" and escapes TAB and CR. EntryLabel turns a double quote into a single one
// and every control byte into a blank.
TEST(XScreenSaverFileTest, TextsForTheShellAndTheFiles)
{
    // word is the form sh reads back as in, path the form written inside the resource file, and
    // label the form put between the label's double quotes.
    struct Case {
        std::string in;
        std::string word;
        std::string path;
        std::string label;
    };
    const Case cases[] = {
        { "/h/i/A/ssA-1.0_x+y,z:@%=", "/h/i/A/ssA-1.0_x+y,z:@%=", "/h/i/A/ssA-1.0_x+y,z:@%=",
            "/h/i/A/ssA-1.0_x+y,z:@%=" },
        { "", "", "", "" },
        // Bytes from 0x80 need no quoting: a UTF-8 name stays findable.
        { "/h/été", "/h/été", "/h/été", "/h/été" },
        { "/h/A B/ss", "'/h/A B/ss'", "/h/A B/ss", "/h/A B/ss" },
        { "it's", "'it'\\''s'", "it's", "it's" },
        { "a\"b$c`d", "'a\"b$c`d'", "a\"b$c`d", "a'b$c`d" },
        // No "\n" can form: a "\" always doubled; TAB and CR escaped in a
        // path, blanked in a label with every other control character.
        { "a\\nb", "'a\\nb'", "a\\\\nb", "a\\\\nb" },
        { "a\tb\rc\nd\x01g\x7f", "'a\tb\rc\nd\x01g\x7f'", "a\\tb\\rc\nd\x01g\x7f", "a b c d g " },
    };
    // SCOPED_TRACE tags each failure with the input, since the cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ShellWord(c.in), c.word);
        EXPECT_EQ(Escaped(c.in, true), c.path);
        EXPECT_EQ(EntryLabel(c.in), c.label);
    }
    // Unlike ShellWord, which leaves "/h/A" bare as the first case shows for a similar path,
    // ShellQuoted adds the quotes even when no byte needs them.
    EXPECT_EQ(ShellQuoted("/h/A"), "'/h/A'");
}

// selected is -1 where the file names no number. text is an entry as the reader decodes it.
// command drops a leading "-", a visual such as "GL:" and a quoted label. program is the command's
// first word as sh reads it, with its path folded.
struct ReadCase {
    const char* name;
    std::string file;
    bool hasList;
    long selected;
    std::vector<ListEntry> entries;
};

// Each case traces one rule of the reader. Lines ending in "\" join the next line. "\n" splits
// entries. Blank entries are dropped. The last "programs:" and the last "selected:" win, whatever
// their case. "+2" counts as 2, but "1x" names none even after a valid "selected: 1". A blank
// before the colon, or a line starting with "#", "!", ";" or "*", gives no list in the user's
// file.
TEST(XScreenSaverFileTest, ReadsTheFileAsXScreenSaverDoes)
{
    const ReadCase cases[] = {
        { "a list on lines going on",
            Lines({ R"(selected: 1)", R"(programs: \)", R"(  swirl --root \n\)",
                R"(-  GL: "Deco"  deco --root -x\n\)", R"(  maze)" }),
            true, 1,
            { { "swirl --root", "swirl --root", "swirl" },
                { R"(-  GL: "Deco"  deco --root -x)", "deco --root -x", "deco" },
                { "maze", "maze", "maze" } } },
        { "escapes, blank entries and a closing \"\\\" dropped",
            Lines({ R"(programs: a\tb \n \n\n c\\d\"e \r\)" }), true, -1,
            { { "a\tb", "a\tb", "a" }, { "c\\d\"e", "c\\d\"e", "cde" } } },
        { "the last list and the last selected count; names in any case",
            Lines({ "programs: first", "selected: 0", "PROGRAMS:\tsecond", "Selected: +2" }), true,
            2, { { "second", "second", "second" } } },
        { "a selected that is no number names none",
            Lines({ "selected: 1", "programs: a", "selected: 1x" }), true, -1,
            { { "a", "a", "a" } } },
        { "a name with a blank before its colon is none, nor a comment",
            Lines({ "programs : a", "# programs: b", "! programs: c", "; programs: d",
                "*programs: e" }),
            false, -1, {} },
        // A CR ends the line for the reader: the "\" before it escapes the
        // CR, and the next line is one of its own.
        { "CRLF lines do not go on", Lines({ R"(programs: a \n\)", R"(  b \n)" }, "\r\n"), true, -1,
            { { "a", "a", "a" } } },
        { "a line of one \"\\\" does not go on", Lines({ R"(\)", "programs: a" }), true, -1,
            { { "a", "a", "a" } } },
        // The doubled "\" at a line's end: the last one joins the lines,
        // the first escapes the next line's first character.
        { "a line ending in a doubled \"\\\"",
            Lines({ R"(programs: deco -x a\\)", R"(  maze \n b)" }), true, -1,
            { { "deco -x a  maze", "deco -x a  maze", "deco" }, { "b", "b", "b" } } },
        { "the program as sh reads it, folded",
            Lines(
                { R"(programs: '/h/a b'//c/./ss -x\n\)", R"(  "Label"  "/h/\"q\"/\$x\\"/ss;ls\n\)",
                    R"(  /h/\ /ss|x\n\)", R"(  GL:"unclosed /h/ss)" }),
            true, -1,
            { { "'/h/a b'//c/./ss -x", "'/h/a b'//c/./ss -x", "/h/a b/c/ss" },
                { R"("Label"  "/h/"q"/$x\"/ss;ls)", R"("/h/"q"/$x\"/ss;ls)", "/h/q/$x\"/ss;ls" },
                { "/h/ /ss|x", "/h/ /ss|x", "/h/" }, { R"(GL:"unclosed /h/ss)", "", "" } } },
    };
    // Every field of every entry is compared, so a change in how text, command or program is
    // derived shows up per case.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ResourceFile read = ReadResourceFile(c.file);
        EXPECT_EQ(read.hasList, c.hasList);
        EXPECT_EQ(read.selected, c.selected);
        // ASSERT rather than EXPECT, so the loop below never indexes past the entries read.
        ASSERT_EQ(read.entries.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(read.entries[i].text, c.entries[i].text);
            EXPECT_EQ(read.entries[i].command, c.entries[i].command);
            EXPECT_EQ(read.entries[i].program, c.entries[i].program);
        }
    }
}

// An app-defaults text. It has a comment line, a "programs" resource written with blanks around
// the "*" and before the colon, and a second "*programs" later, so the first and the last resource
// can be told apart.
const std::string kAppDefaults = Lines({ "! The daemon's defaults.", "*mode:\t\trandom",
    R"(  * programs :	\)", R"(		maze --root	\n\)",
    R"(- GL:	qix --root	\n)", "*programs: second", "*nice:\t10" });

// The true argument reads the text as app defaults, where "*programs" counts. Here both names
// count and the later one wins: two entries, "a" and "b". In kAppDefaults the last resource gives
// "second" as the first command.
TEST(XScreenSaverFileTest, ReadsTheAppDefaultsList)
{
    const ResourceFile read
        = ReadResourceFile(Lines({ "programs: c", "*programs: a \\n b" }), true);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].command, "b");
    EXPECT_EQ(ReadResourceFile(kAppDefaults, true).entries[0].command, "second");
}

// DefaultList returns the first programs resource of the app defaults as its raw lines. The "*"
// and leading blanks are stripped, so "  * programs :" becomes "programs :", and the continuation
// lines keep their tabs and escapes. Without a file, or with only "*Programs", it falls back to an
// empty "programs:\n".
TEST(XScreenSaverFileTest, DefaultListIsTheFirstProgramsResourceAsItStands)
{
    EXPECT_EQ(DefaultList(kAppDefaults),
        Lines({ R"(programs :	\)", R"(		maze --root	\n\)",
            R"(- GL:	qix --root	\n)" }));
    EXPECT_EQ(DefaultList(std::nullopt), "programs:\n");
    EXPECT_EQ(DefaultList("*mode: one\n*Programs: x\n"), "programs:\n");
    // A file ending inside the resource: its lines as far as they go.
    EXPECT_EQ(DefaultList("*programs: a \\n\\\n  b\\"), "programs: a \\n\\\n  b\\\n");
}

// Programs are collected from every list in the file, not only the last. Each is folded
// ("/h/a//ss" gives "/h/a/ss", "/h/./d/ss" gives "/h/d/ss"), and relative ones such as "swirl" and
// "./x" are left out.
TEST(XScreenSaverFileTest, ListedProgramsAreEveryListsAbsoluteOnes)
{
    EXPECT_EQ(ListedPrograms(Lines({ R"(programs: /h/a//ss \n swirl\n "L" '/h/b c/ss')",
                  "selected: 0", "programs: ./x \\n /h/./d/ss" })),
        (std::vector<std::string> { "/h/a/ss", "/h/b c/ss", "/h/d/ss" }));
}

// Install folder A of the installs in /h/i, beside B.
const std::string kA = "/h/i/A";
// The program the add writes. The folders in each edit are matched against entries' programs to
// find ones already there.
const std::string kProgramA = "/h/i/A/ssA";
// The list used when the file has none. Removing gets it back to recognize a list the add appended
// and still left unchanged.
const std::string kDefaults
    = Lines({ R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n)" });

// An add leaves the last two fields empty and false. Those fields only tell a remove what list the
// add appended and whether it wrote a line break first.
ListEdit Adding(std::vector<std::string> folders = { kA })
{
    return { ListEdit::Mode::Add, std::move(folders), kProgramA, "Saver A", kDefaults, {}, false };
}

// added and addedNewline carry an add's appended list text and its newline flag, so the remove can
// undo exactly that list.
ListEdit Removing(std::vector<std::string> folders = { kA },
    std::optional<std::string> added = std::nullopt, bool addedNewline = false)
{
    return { ListEdit::Mode::Remove, std::move(folders), "", "", "", std::move(added),
        addedNewline };
}

// mine is the count of entries of the edit's folders found before the edit: 3 in the "every
// spelling" case, and 2 where an add replaces two older entries. appended and newline mirror the
// EditResult flags an add sets when it writes a whole list from the defaults.
struct EditCase {
    const char* name;
    std::string before;
    ListEdit edit;
    std::string after;
    int ours;
    int mine;
    bool appended = false;
    bool newline = false;
};

// Each case gives the whole file before and after, so any byte changed outside the list, or around
// it, fails. "selected:" moves with its entry. In one case it goes from 2 to 3 to stay past the
// end of a list that grew by one. In another, an index on a dropped entry (3, "Older") becomes
// that of the replacing entry (1).
TEST(XScreenSaverFileTest, EditsTheListAndNothingElse)
{
    const EditCase cases[] = {
        { "a file without a list or a final line break gets the defaults' list", "mode: one",
            Adding(),
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)" }),
            1, 0, true, true },
        { "an empty file gets the defaults' list", "", Adding(),
            Lines({ R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)" }),
            1, 0, true },
        { "appended on a line of its own; selected stays",
            Lines({ "selected: 1", R"(programs: \)", R"(  swirl --root \n\)",
                R"(  deco --root \n)" }),
            Adding(),
            Lines({ "selected: 1", R"(programs: \)", R"(  swirl --root \n\)",
                R"(  deco --root \n\)", R"(  "Saver A"  /h/i/A/ssA\n)" }),
            1, 0 },
        { "after a last entry without a line break; selected past the end moves with it",
            Lines({ "selected: 2", R"(programs: swirl --root \n deco --root)" }), Adding(),
            Lines({ "selected: 3", R"(programs: swirl --root \n deco --root\)",
                R"(  \n  "Saver A"  /h/i/A/ssA\n)" }),
            1, 0 },
        { "an earlier entry replaced where it stands, keeping its \"-\" and visual; "
          "selected on a dropped one names the replacing one",
            Lines({ "selected: 3", R"(programs: \)", R"(  swirl \n\)",
                R"(-  GL: "Old"  /h/i/A/ssA -x\n\)", R"(  deco \n\)", R"(  "Older" /h/i/A/ssA\n\)",
                R"(  maze\n)" }),
            Adding(),
            Lines({ "selected: 1", R"(programs: \)", R"(  swirl \n\)",
                R"(-  GL: "Saver A"  /h/i/A/ssA\n\)", R"(  deco \n\)", R"(  maze\n)" }),
            1, 2 },
        { "the folder's entry in an earlier list goes",
            Lines({ "programs: /h/i/A/ssA", "selected: 0", "programs: swirl" }), Adding(),
            Lines({ "programs: ", "selected: 0", R"(programs: swirl\)",
                R"(  \n  "Saver A"  /h/i/A/ssA\n)" }),
            1, 1 },
        // The CR keeps the list to its first line: the entry goes there.
        { "CRLF lines", Lines({ "selected: 0", R"(programs: \)", R"(  swirl \n)" }, "\r\n"),
            Adding(),
            "selected: 1\r\nprograms: \\\\\n  \"Saver A\"  /h/i/A/ssA\\n\r\n  swirl \\n\r\n", 1,
            0 },
        { "names with a blank or another case",
            Lines({ "programs : /h/i/A/ssA", "PROGRAMS:\tswirl" }), Adding(),
            Lines({ "programs : /h/i/A/ssA", R"(PROGRAMS:	swirl\)",
                R"(  \n  "Saver A"  /h/i/A/ssA\n)" }),
            1, 0 },
        { "removed from the middle; selected follows its entry",
            Lines({ "selected: 2", R"(programs: \)", R"(  swirl \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n\)", R"(  deco \n\)", R"(  "Saver B"  /h/i/B/ssB\n)" }),
            Removing(),
            Lines({ "selected: 1", R"(programs: \)", R"(  swirl \n\)", R"(  deco \n\)",
                R"(  "Saver B"  /h/i/B/ssB\n)" }),
            1, 1 },
        { "the chosen entry removed",
            Lines({ "selected: 1", R"(programs: \)", R"(  swirl \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n\)", R"(  deco \n)" }),
            Removing(),
            Lines({ "selected: -1", R"(programs: \)", R"(  swirl \n\)", R"(  deco \n)" }), 0, 1 },
        { "the last entry removed: the line before ends the list",
            Lines({ "selected: 2", R"(programs: \)", R"(  swirl \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)" }),
            Removing(), Lines({ "selected: 1", R"(programs: \)", R"(  swirl \n)" }), 0, 1 },
        { "a line left holding only line breaks stays inside the list, goes at its end",
            Lines({ R"(programs: \)", R"(  swirl \n\)", R"(  /h/i/A/ssA \n \n\)", R"(  deco \n\)",
                R"(  /h/i/A/ssA \n \n)" }),
            Removing(), Lines({ R"(programs: \)", R"(  swirl \n\)", R"(   \n\)", R"(  deco \n)" }),
            0, 2 },
        // As appended after a last entry without a line break: the "\n"
        // moves on to the next entry.
        { "an entry on its own line after the line break",
            Lines({ R"(programs: swirl \n deco\)", R"(  \n  "Saver A"  /h/i/A/ssA\n\)",
                R"(  "Saver B"  /h/i/B/ssB\n)" }),
            Removing(),
            Lines({ R"(programs: swirl \n deco\)", R"(  \n  "Saver B"  /h/i/B/ssB\n)" }), 1, 1 },
        { "every spelling of the folder, and one linked to it; not a label or a folder beside it",
            Lines({ R"(programs: \)", R"(  '/h/i//A/ssA' \n\)", R"(  /h/i/./A/ssA\n\)",
                R"(  /h/j/A/ssA\n\)", R"(  /h/l/ssA\n\)", R"(  "/h/i/A"/ssA\n\)",
                R"(  /h/i/AB/ssA\n)" }),
            Removing({ kA, "/h//i/A", "", "/h/l" }),
            Lines({ R"(programs: \)", R"(  /h/j/A/ssA\n\)", R"(  "/h/i/A"/ssA\n\)",
                R"(  /h/i/AB/ssA\n)" }),
            2, 3 },
        { "the list the installs added goes with their last entry",
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)", "timeout: 1" }),
            Removing({ kA }, kDefaults, true), Lines({ "mode: one", "timeout: 1" }), 0, 1 },
        { "with the line break added before it",
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)" }),
            Removing({ kA }, kDefaults, true), "mode: one", 0, 1 },
        { "without one",
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)" }),
            Removing({ kA }, kDefaults, false), "mode: one\n", 0, 1 },
        { "a list the user changed stays",
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(  qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n)" }),
            Removing({ kA }, kDefaults, true),
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(  qix --root \n)" }),
            0, 1 },
        { "a list still holding an entry of ours stays",
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver A"  /h/i/A/ssA\n\)", R"(  "Saver B"  /h/i/B/ssB\n)" }),
            Removing({ kA }, kDefaults, true),
            Lines({ "mode: one", R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)",
                R"(  "Saver B"  /h/i/B/ssB\n)" }),
            1, 1 },
        { "nothing of the folder", "programs: swirl", Removing(), "programs: swirl", 0, 0 },
    };
    // All five fields of the result are checked for each case, the flags included, since the
    // remove in the next test relies on them.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EditResult result = EditList(c.before, c.edit);
        EXPECT_EQ(result.text, c.after);
        EXPECT_EQ(result.ours, c.ours);
        EXPECT_EQ(result.mine, c.mine);
        EXPECT_EQ(result.appended, c.appended);
        EXPECT_EQ(result.newline, c.newline);
    }
}

// For a file without an entry of the folder, the remove gives back every
// byte the add changed, a second add changing nothing; "selected:" names
// the same entry, or none, after the add. Each case was a fault: the index
// moved only from just past the end, or its digits were written anew; a
// list appended after a line going on became part of that line.
TEST(XScreenSaverFileTest, AnAddAndItsRemoveGiveBackEveryByte)
{
    struct Case {
        const char* name;
        std::string before;
        std::string added; // the file after the add
    };
    // Three entries, so "selected: 4" in the first case is two past the end. After the add there
    // are four entries, and 5 keeps it two past.
    const std::string list = Lines({ R"(programs: \)", R"(  a \n\)", R"(  b \n\)", R"(  c \n)" });
    const std::string mine = R"(  "Saver A"  /h/i/A/ssA\n)";
    const std::string defaults
        = Lines({ R"(programs:\)", R"(  maze --root \n\)", R"(- GL: qix --root \n\)", mine });
    const Case cases[] = {
        { "two past the end", "selected: 4\n" + list,
            "selected: 5\n" + list.substr(0, list.size() - 1) + "\\\n" + mine + "\n" },
        // The CR ends the list's line: the list is empty.
        { "CRLF, past the end of the empty list",
            Lines({ "selected: 1", R"(programs: \)", R"(  a \n\)", R"(  b \n)" }, "\r\n"),
            "selected: 2\r\nprograms: \\\\\n" + mine + "\r\n  a \\n\\\r\n  b \\n\r\n" },
        { "just past the end of an empty list", Lines({ "selected: 0", "programs:" }),
            Lines({ "selected: 1", R"(programs:\)", mine }) },
        { "a sign, leading zeros and a carry", Lines({ "selected: +09", "programs: a \\n b" }),
            Lines(
                { "selected: +010", R"(programs: a \n b\)", R"(  \n  "Saver A"  /h/i/A/ssA\n)" }) },
        { "digits escaped and on joined lines",
            Lines({ R"(selected: \1\)", R"(9\9)", "programs: a \\n b" }),
            Lines({ R"(selected: \2\)", R"(0\0)", R"(programs: a \n b\)",
                R"(  \n  "Saver A"  /h/i/A/ssA\n)" }) },
        { "beyond a long", Lines({ "selected: 99999999999999999999", "programs: a" }),
            Lines({ "selected: 100000000000000000000", R"(programs: a\)",
                R"(  \n  "Saver A"  /h/i/A/ssA\n)" }) },
        { "a negative zero", Lines({ "selected: -0", "programs:" }),
            Lines({ "selected: -0", R"(programs:\)", mine }) },
        // An empty line ends the line going on before the list appended.
        { "no list after a line going on", "timeout: 0:05:00\\\n",
            "timeout: 0:05:00\\\n\n" + defaults },
        { "the same without a final line break", "timeout: 0:05:00\\",
            "timeout: 0:05:00\\\n\n" + defaults },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditResult added = EditList(c.before, Adding());
        EXPECT_EQ(added.text, c.added);
        // A second add finds the entry already written and replaces it with the same bytes, so the
        // text is unchanged.
        EXPECT_EQ(EditList(added.text, Adding()).text, added.text);
        const ResourceFile before = ReadResourceFile(c.before);
        const ResourceFile after = ReadResourceFile(added.text);
        // If the index named an entry before, it must name the entry with the same text after.
        // Otherwise, once the list holds more than one entry, it must name none: below 0 or at or
        // past the end.
        if (before.hasList && before.selected >= 0
            && before.selected < static_cast<long>(before.entries.size())) {
            EXPECT_EQ(after.entries[static_cast<size_t>(after.selected)].text,
                before.entries[static_cast<size_t>(before.selected)].text);
        } else if (after.entries.size() > 1) {
            EXPECT_TRUE(
                after.selected < 0 || after.selected >= static_cast<long>(after.entries.size()))
                << after.selected;
        }
        // The appended list is passed to the remove only when the add wrote one, so the remove can
        // drop that whole list if it still matches.
        const std::optional<std::string> appended
            = added.appended ? std::optional(added.added) : std::nullopt;
        // The remove must restore the original bytes exactly and report the one entry of the
        // folder it found.
        const EditResult removed = EditList(added.text, Removing({ kA }, appended, added.newline));
        EXPECT_EQ(removed.text, c.before);
        EXPECT_EQ(removed.mine, 1);
    }
}

// Whatever its folder and label hold, an entry reads back as the program
// written, is found again by its folder, and its removal gives the file
// back byte for byte.
TEST(XScreenSaverFileTest, HostileNamesComeBackAndGo)
{
    // entry is the line the add writes after its two leading blanks, without the trailing "\n"
    // that the check adds.
    struct Case {
        std::string folder;
        std::string label;
        std::string entry; // as written in the file
    };
    // Take the first case. The label's double quote becomes a single quote, its control bytes
    // become blanks, and its "\" is doubled. The folder's quote is written as '\'' inside single
    // quotes, and the resource escape then doubles that "\", giving '\\''.
    const Case cases[] = {
        { "/h/i/A 'x", "a\"b\\c\x01z\x7fy\tfé", R"("a'b\\c z y fé"  '/h/i/A '\\''x/ss')" },
        { "/h/i/t\tc\rn\\n", "", R"('/h/i/t\tc\rn\\n/ss')" },
        { "/h/i/$(x)`y`;z|w&", "\\n", R"("\\n"  '/h/i/$(x)`y`;z|w&/ss')" },
        { "/h/i/é-1.0", "-", R"("-"  /h/i/é-1.0/ss)" },
    };
    const std::string before
        = Lines({ "selected: 1", R"(programs: \)", R"(  swirl \n\)", R"(  deco \n)" });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // No defaults list is given, since every file here already has a list to append to.
        ListEdit add { ListEdit::Mode::Add, { c.folder }, c.folder + "/ss", c.label, "", {},
            false };
        const EditResult added = EditList(before, add);
        // The entry is appended after "deco", whose line gains a "\" to continue. "selected: 1"
        // stays, since it named an entry within the list.
        EXPECT_EQ(added.text,
            Lines({ "selected: 1", R"(programs: \)", R"(  swirl \n\)", R"(  deco \n\)" }) + "  "
                + c.entry + "\\n\n");
        const ResourceFile read = ReadResourceFile(added.text);
        ASSERT_EQ(read.entries.size(), 3u);
        // Whatever quoting was written, sh-style reading gives back exactly the folder plus "/ss".
        EXPECT_EQ(read.entries[2].program, c.folder + "/ss");

        // Adding the same folder again replaces its own entry with identical bytes and counts it
        // as one entry of the folder.
        const EditResult again = EditList(added.text, add);
        EXPECT_EQ(again.text, added.text);
        EXPECT_EQ(again.mine, 1);
        // A remove of the raw folder string finds the quoted entry, because matching goes through
        // the program as read back, not the text as written.
        const EditResult removed = EditList(added.text, Removing({ c.folder }));
        EXPECT_EQ(removed.text, before);
        EXPECT_EQ(removed.mine, 1);
    }
}

} // namespace
} // namespace sd::setup
