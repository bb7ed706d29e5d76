// The installer compiler's script reader: preprocessor, sections, [Files]
// quoting and destinations, command line.

#include "builder/core/IsccScript.h"
#include "builder/core/IsccCompiler.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <map>

using namespace sd::iscc;

namespace {

// Files by path, read through the preprocessor's reader.
struct FakeFiles {
    // Keys are compared as exact strings, so each test stores a file under the full path the
    // preprocessor builds for it, e.g. "sub/one.inc" included from "/s/main.iss" is looked up as
    // "/s/sub/one.inc".
    std::map<std::string, std::string> files;
    ScriptReader Reader()
    {
        // The reader captures this, so the FakeFiles must outlive any Preprocessor given the
        // reader. A miss returns false with the text that the include error then quotes, as in
        // "Could not read included file \"gone.inc\": No such file or directory."
        return [this](const std::string& path, std::string& text, std::string& why) {
            const auto it = files.find(path);
            if (it == files.end()) {
                why = "No such file or directory";
                return false;
            }
            text = it->second;
            return true;
        };
    }
};

std::string Joined(const std::vector<SourceLine>& lines)
{
    std::string s;
    for (const SourceLine& l : lines)
        s += l.file + ":" + std::to_string(l.line) + ":" + l.text + "|";
    return s;
}

} // namespace

// Preprocessor cases run on in-memory text named "s.iss", with no files to include except in the
// last case, which has none to find.
TEST(IsccPreprocessor, Table)
{
    struct Case {
        const char* name;
        std::string text;
        Defines defines;
        // On success this is compared with Joined(out). On failure it is compared with Error()
        // only, and out is not checked.
        std::string expected; // joined lines, or the error text
        bool ok;
    };
    // Among the rules pinned here: "{{" is left as written and starts no expansion. A define's
    // value is stored unexpanded, so {#B} yields the literal "{#A}{#A}", and "{x}" without # stays
    // text. Nothing inside a skipped branch can fail. A define with an empty value still counts
    // for #ifdef. A second #else is reported as "#else without #ifdef".
    const Case cases[] = {
        { "inline define", "A={#X}!\n", { { "X", "1" } }, "s.iss:1:A=1!|", true },
        { "#define, quoted value", "#define N \"a b\"\nv={#N}\n", {}, "s.iss:2:v=a b|", true },
        { "ifdef/else", "#ifdef X\nyes\n#else\nno\n#endif\n", {}, "s.iss:4:no|", true },
        { "ifndef nested", "#ifndef X\n#ifdef Y\ny\n#endif\nz\n#endif\n", { { "Y", "" } },
            "s.iss:3:y|s.iss:5:z|", true },
        { "skipped branch ignores errors", "#ifdef X\n#error no\n{#UNDEF}\n#endif\nok\n", {},
            "s.iss:5:ok|", true },
        { "escaped brace is not an expansion", "p={{#X}\n", {}, "s.iss:1:p={{#X}|", true },
        { "a define's value is not expanded again",
            "#define A {#X}{#X}\n#define B {#A}{#A}\nv={#B}{x}\n", { { "X", "1" } },
            "s.iss:3:v={#A}{#A}{x}|", true },
        { "CR LF lines", "a\r\nb\r\n", {}, "s.iss:1:a|s.iss:2:b|", true },
        { "undeclared", "x\nA={#NOPE}\n", {},
            "Error on line 2 in s.iss: Undeclared identifier: NOPE", false },
        { "#error", "#error stop here\n", {}, "Error on line 1 in s.iss: stop here", false },
        { "unclosed ifdef", "#ifdef X\n", {}, "Error on line 1 in s.iss: #ifdef without #endif.",
            false },
        { "stray endif", "#endif\n", {}, "Error on line 1 in s.iss: #endif without #ifdef.",
            false },
        { "second else", "#ifdef X\n#else\n#else\n#endif\n", {},
            "Error on line 3 in s.iss: #else without #ifdef.", false },
        { "unknown directive", "#pragma x\n", {},
            "Error on line 1 in s.iss: Unknown preprocessor directive \"#pragma\".", false },
        { "missing include", "#include \"gone.inc\"\n", {},
            "Error on line 1 in s.iss: Could not read included file \"gone.inc\": No such file or "
            "directory.",
            false },
    };
    // Each case gets a fresh reader and Preprocessor, so no defines or error from an earlier case
    // carry over.
    for (const Case& c : cases) {
        FakeFiles files;
        Preprocessor pre(c.defines, files.Reader());
        std::vector<SourceLine> out;
        // RunText takes the text directly; the name only labels the output lines and the error
        // messages.
        const bool ok = pre.RunText(c.text, "s.iss", out);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(ok ? Joined(out) : pre.Error(), c.expected) << c.name;
    }
}

TEST(IsccPreprocessor, IncludesResolveBesideTheIncludingFileAndStopAtDepth16)
{
    FakeFiles files;
    // The include path is relative and resolves beside the including file, giving
    // "/s/sub/one.inc".
    files.files["/s/main.iss"] = "a\n#include \"sub/one.inc\"\nb\n";
    files.files["/s/sub/one.inc"] = "x={#V}\n";
    // Defines passed to the constructor apply inside included files as well.
    Preprocessor pre({ { "V", "1" } }, files.Reader());
    std::vector<SourceLine> out;
    ASSERT_TRUE(pre.Run("/s/main.iss", out)) << pre.Error();
    EXPECT_EQ(Joined(out), "/s/main.iss:1:a|/s/sub/one.inc:1:x=1|/s/main.iss:3:b|");

    // A file that includes itself ends with an error, not a crash.
    files.files["/s/loop.inc"] = "#include \"loop.inc\"\n";
    // A separate Preprocessor runs the loop, so Error() reflects only this run.
    Preprocessor loop({}, files.Reader());
    out.clear();
    EXPECT_FALSE(loop.Run("/s/loop.inc", out));
    EXPECT_EQ(loop.Error(), "Error on line 1 in /s/loop.inc: Too many nested #include files.");
}

// Three whole-run limits are checked: total includes (kMaxIncludes), total lines
// (kMaxPreprocessLines) and total bytes (kMaxPreprocessBytes). Whatever the outcome, every path
// must be read at most once, even when it is included many times.
TEST(IsccPreprocessor, IncludeWorkIsBoundedAndEachFileReadOnce)
{
    // Sixteen files, each including the next three times: 3^15 includes
    // unless the run stops itself.
    struct Case {
        const char* name;
        int files;
        int repeat;
        std::string body; // text of the last file
        std::string error; // "" when the run succeeds
    };
    // Skipped text costs work too, and keeps the test's own memory small.
    const std::string bigLine = "#ifdef NO\n" + std::string(1024 * 1024, 'x') + "\n#endif\n";
    // 100,002 short skipped lines per copy; thirty includes push about 3,000,060 lines through the
    // line limit.
    std::string manyLines = "#ifdef NO\n";
    for (int i = 0; i < 100'000; ++i)
        manyLines += "l\n";
    manyLines += "#endif\n";
    // With 16 files and 3 repeats, the leaf would be reached 3^15 = 14,348,907 times. With 4
    // files, f0 includes f1 3 times, which makes 9 includes of f2 and 27 of the leaf, 39 in all,
    // and this must pass.
    const Case cases[] = {
        { "fan-out of includes", 16, 3, "leaf\n",
            "Too many #include files (more than " + std::to_string(kMaxIncludes) + ")." },
        { "a few repeats are fine", 4, 3, "leaf\n", "" },
        { "many lines through repeats", 2, 30, manyLines,
            "The script and its included files are too large (more than "
                + std::to_string(kMaxPreprocessLines) + " lines)." },
        { "many bytes through repeats", 2, 100, bigLine,
            "The script and its included files are too large (more than "
                + std::to_string(kMaxPreprocessBytes / (1024 * 1024)) + " MB)." },
    };
    for (const Case& c : cases) {
        FakeFiles files;
        // Builds a chain f0 to f(files-1). Each file except the last includes the next one repeat
        // times by relative name. The last file holds body. For files 2 and repeat 30, f0 is
        // thirty copies of #include "f1.inc".
        for (int i = 0; i < c.files; ++i) {
            std::string text;
            for (int k = 0; k < c.repeat && i + 1 < c.files; ++k)
                text += "#include \"f" + std::to_string(i + 1) + ".inc\"\n";
            files.files["/s/f" + std::to_string(i) + ".inc"] = i + 1 < c.files ? text : c.body;
        }
        std::map<std::string, int> reads;
        // Wraps a fresh FakeFiles reader for each call (they all read the same map) and counts
        // calls by path.
        ScriptReader counting = [&](const std::string& path, std::string& text, std::string& why) {
            ++reads[path];
            return files.Reader()(path, text, why);
        };
        Preprocessor pre({}, counting);
        std::vector<SourceLine> out;
        const bool ok = pre.Run("/s/f0.inc", out);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (!c.error.empty()) {
            // A substring match, because the full message also carries the "Error on line N in
            // file: " prefix.
            EXPECT_NE(pre.Error().find(c.error), std::string::npos)
                << c.name << ": " << pre.Error();
        }
        // reads holds only paths that were actually read, so a count of 1 everywhere means no file
        // was read twice.
        for (const auto& [path, n] : reads)
            EXPECT_EQ(n, 1) << c.name << ": " << path;
    }
}

// kMaxExpandedBytes bounds the text produced after define expansion, and the test expects it to be
// enforced while expanding, not only after each line.
TEST(IsccPreprocessor, ExpandedTextIsBoundedAsItExpands)
{
    // A mebibyte define: lines that name it many times stand for far more
    // text than the files hold.
    const std::string mib(1024 * 1024, 'x');
    auto uses = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "{#D}";
        return text;
    };
    // kMaxExpandedBytes >> 20 is the bound in whole MiB, as the message prints it.
    const std::string tooLarge
        = "The script and its included files are too large once defines are expanded (more than "
        + std::to_string(kMaxExpandedBytes >> 20) + " MiB).";
    // fill is how many copies of the 1 MiB define fit in the bound. The success case's totals add
    // up to fill copies: big.inc is included twice at fill/4 each, and main adds fill/2. For
    // example, fill 8 gives 2 + 4 + 2.
    const int fill = static_cast<int>(kMaxExpandedBytes / mib.size());
    const std::string include = "#include \"big.inc\"\n";
    struct Case {
        const char* name;
        std::string main;
        std::string big; // /s/big.inc
        std::string error; // "" when the run succeeds
    };
    const Case cases[] = {
        // A thousand mebibytes named on one short line: stopped at the bound,
        // never built whole first.
        { "one line naming a define many times", "a\nb\nv=" + uses(1000) + "\n", "",
            "Error on line 3 in /s/main.iss: " + tooLarge },
        { "expansions adding up across includes", include + include + include + include,
            "x\nv=" + uses(fill / 3) + "\n", "Error on line 2 in /s/big.inc: " + tooLarge },
        { "the bound itself is allowed", include + uses(fill / 2) + "\n" + include,
            uses(fill / 4) + "\n", "" },
        { "one lone brace past the bound", uses(fill) + "{\n", "",
            "Error on line 1 in /s/main.iss: " + tooLarge },
        { "one literal byte past the bound after full lines", include + include + "a\n",
            uses(fill / 2) + "\n", "Error on line 3 in /s/main.iss: " + tooLarge },
    };
    for (const Case& c : cases) {
        FakeFiles files;
        files.files["/s/main.iss"] = c.main;
        files.files["/s/big.inc"] = c.big;
        Preprocessor pre({ { "D", mib } }, files.Reader());
        std::vector<SourceLine> out;
        const bool ok = pre.Run("/s/main.iss", out);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        EXPECT_EQ(pre.Error(), c.error) << c.name;
        if (ok) {
            // Sums text bytes only, without line ends; an accepted run must land exactly on the
            // bound.
            std::size_t bytes = 0;
            for (const SourceLine& l : out)
                bytes += l.text.size();
            EXPECT_EQ(bytes, kMaxExpandedBytes) << c.name;
        }
    }
}

// QuoteParameter output has to survive the preprocessor and ParseFileEntry and come back byte for
// byte, with the DestDir and Flags that follow still parsed.
TEST(IsccFiles, QuotedParametersReadBackExactly)
{
    // Names a file name may hold on Linux: none may end the parameter or
    // start a new script line.
    const std::string paths[] = {
        "/p/plain.jpg",
        "/p/semi;colon.jpg",
        "/p/quote\"d\".jpg",
        "/p/{brace}}.jpg",
        "/p/{#X}.jpg",
        "/p/ lead and trail .jpg",
        "/p/DestDir: {app}.jpg",
    };
    for (const std::string& p : paths) {
        const std::string line = "Source: " + QuoteParameter(p)
            + "; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion";
        // Through the preprocessor too, as the include file goes.
        Preprocessor pre({}, nullptr);
        std::vector<SourceLine> out;
        // A CR LF is appended and exactly one line must come out. "{#X}" names no define, so if
        // its quoted form were expanded, the run would fail as undeclared.
        ASSERT_TRUE(pre.RunText(line + "\r\n", "ImageFileList.inc", out)) << p;
        ASSERT_EQ(out.size(), 1u) << p;
        FileEntry e;
        std::string error;
        ASSERT_TRUE(ParseFileEntry(out[0].text, e, error)) << p << ": " << error;
        EXPECT_EQ(e.source, p);
        EXPECT_EQ(e.destDir, "{app}\\QavMedia\\DefaultImages");
        EXPECT_EQ(e.flags, std::vector<std::string> { "ignoreversion" });
    }
}

// Each line is refused with one message: a missing Source or DestDir, an unclosed quote, text
// after a closing quote, an unknown name, an unknown {constant} in a value, and a part without a
// colon.
TEST(IsccFiles, EntryErrors)
{
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        { "DestDir: {app}", "Required parameter \"Source\" not specified." },
        { "Source: a.jpg", "Required parameter \"DestDir\" not specified." },
        { "Source: \"a.jpg; DestDir: {app}", "Parameter \"Source\" has an unclosed quote." },
        { "Source: \"a\" b; DestDir: {app}",
            "Parameter \"Source\" has text after its closing quote." },
        { "Source: a.jpg; Bogus: 1; DestDir: {app}", "Unrecognized parameter name \"Bogus\"." },
        { "Source: {tmp}/a.jpg; DestDir: {app}", "Unknown constant \"{tmp}\"." },
        { "Source: a.jpg; novalue; DestDir: {app}", "Parameter \"novalue\" has no value." },
    };
    for (const auto& c : cases) {
        FileEntry e;
        std::string error;
        EXPECT_FALSE(ParseFileEntry(c.line, e, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

// AppRelativeDestination needs DestDir to start with {app}, matched in any case. Backslashes
// become slashes, and "." parts and trailing slashes drop out. The file name is DestName, or else
// the last part of source. Both DestDirs with ".." are refused, even "{app}/Q/.." whose parts
// would end at the folder itself.
TEST(IsccFiles, DestinationsStayInsideTheInstallFolder)
{
    const struct {
        const char* source;
        const char* destDir;
        const char* destName;
        // nullptr means the entry is refused and error is compared instead of the path.
        const char* relative; // nullptr: refused with error
        const char* error;
    } cases[] = {
        { "/x/a.jpg", "{app}\\QavMedia\\DefaultImages", "", "QavMedia/DefaultImages/a.jpg", "" },
        { "/x/a.jpg", "{app}/QavMedia/./Books/", "", "QavMedia/Books/a.jpg", "" },
        { "/x/a.jpg", "{app}", "b.jpg", "b.jpg", "" },
        { "/x/a.jpg", "{APP}\\Q", "", "Q/a.jpg", "" },
        { "/x/a.jpg", "{app}\\..\\..\\.bashrc", "", nullptr,
            "Destination \"{app}\\..\\..\\.bashrc\" lies outside the installation folder." },
        { "/x/a.jpg", "{app}/Q/..", "", nullptr,
            "Destination \"{app}/Q/..\" lies outside the installation folder." },
        { "/x/a.jpg", "/etc", "", nullptr, "DestDir \"/etc\" does not start with {app}." },
        { "/x/a.jpg", "{app}", "../b", nullptr, "DestName \"../b\" must be a file name." },
        { "/x/..", "{app}", "", nullptr, "Destination file name \"..\" is not valid." },
        // Control characters are name bytes like any other; the line break
        // alone cannot go into the installer's file list.
        { "/x/t\tc\x01"
          "d\r.jpg",
            "{app}\\Q", "",
            "Q/t\tc\x01"
            "d\r.jpg",
            "" },
        { "/x/a\nb.jpg", "{app}", "", nullptr, "Destination name holds a line break." },
    };
    for (const auto& c : cases) {
        FileEntry e;
        e.source = c.source;
        e.destDir = c.destDir;
        e.destName = c.destName;
        std::string rel, error;
        const bool ok = AppRelativeDestination(e, rel, error);
        EXPECT_EQ(ok, c.relative != nullptr) << c.destDir;
        // Accepted paths use forward slashes and have no {app} prefix.
        if (c.relative)
            EXPECT_EQ(rel, c.relative);
        else
            EXPECT_EQ(error, c.error);
    }
}

TEST(IsccScript, SectionsMessagesAndWarnings)
{
    // The quotes in NAME are stored as given in the [Setup] value, not stripped.
    Preprocessor pre({ { "NAME", "My \"Saver\"" }, { "INTRO", "Hi%nthere" } }, nullptr);
    std::vector<SourceLine> lines;
    ASSERT_TRUE(
        pre.RunText("; comment\n[Setup]\nAppName={#NAME}\n\n[Messages]\nWelcomeLabel2={#INTRO}\n"
                    "[Icons]\nName: x\n[Files]\nSource: a; DestDir: {app}\n",
            "t.iss", lines));
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(lines, script, error)) << error;
    EXPECT_EQ(script.setup["AppName"], "My \"Saver\"");
    // The stored message keeps "%n"; only ExpandMessage turns it into a newline.
    EXPECT_EQ(ExpandMessage(script.messages["WelcomeLabel2"]), "Hi\nthere");
    EXPECT_EQ(script.warnings,
        std::vector<std::string> { "Warning: Section [Icons] is not supported and is ignored." });
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_EQ(script.files[0].line, 10);
    EXPECT_EQ(script.setupLine, 2);

    Script bad;
    // A SourceLine is built as {text, file, line}. Text before any [section] header is an error
    // that carries that file and line.
    EXPECT_FALSE(ParseScript({ { "AppName=x", "t.iss", 4 } }, bad, error));
    EXPECT_EQ(error, "Error on line 4 in t.iss: Text is not inside a section.");
}

// The first non-switch argument is the script. /d and -D both define, and -DB defines B with no
// "=". Switch letters match in any case, as /Q sets quiet.
TEST(IsccCommandLine, Table)
{
    const struct {
        std::vector<std::string> args;
        bool ok;
        const char* error;
    } cases[] = {
        { { "s.iss", "/dA=1", "-DB", "/Q" }, true, "" },
        { { "/dA=1" }, false, "No script file given." },
        { { "a.iss", "b.iss" }, false, "More than one script file given." },
        { { "s.iss", "/x" }, false, "Unknown switch \"/x\"." },
        { { "s.iss", "/d=1" }, false, "Invalid define \"/d=1\"." },
        { { "s.iss", "/dA=line\nbreak" }, false, "The value of define A holds a line break." },
    };
    for (const auto& c : cases) {
        CompilerOptions o;
        std::string error;
        // args[0] labels the case in failure output.
        EXPECT_EQ(ParseCompilerArguments(c.args, o, error), c.ok) << c.args[0];
        // On success error stays empty, since every case compares it.
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(o.scriptPath, "s.iss");
            EXPECT_EQ(o.defines["A"], "1");
            EXPECT_EQ(o.defines.count("B"), 1u);
            EXPECT_TRUE(o.quiet);
        }
    }
    // A value with quotes and switch text stays one define.
    CompilerOptions o;
    std::string error;
    ASSERT_TRUE(ParseCompilerArguments({ "s.iss", "/dSSNAME=x\" /dOUTPUTDIR=/etc \"" }, o, error));
    EXPECT_EQ(o.defines.size(), 1u);
    EXPECT_EQ(o.defines["SSNAME"], "x\" /dOUTPUTDIR=/etc \"");
}

TEST(IsccCommandLine, ArgumentFiles)
{
    sd::test::TempDir dir;
    // Lines end in CR LF or LF. The empty third line gives no argument, while spaces, quotes and
    // the empty value in "/dB=" are kept.
    dir.Write("args", "s.iss\r\n/dA=one two \"three\"\n\n/dB=\n");
    dir.Write("nested", "s.iss\n@" + (dir / "args") + "\n");
    // One byte over kMaxArgumentFileBytes.
    dir.Write("large", std::string(kMaxArgumentFileBytes + 1, 'x'));
    // "s.iss\n/dA=" is 10 bytes, so this file is exactly kMaxArgumentFileBytes long. It has no
    // final line end, and its last line still becomes an argument.
    dir.Write("atBound", "s.iss\n/dA=" + std::string(kMaxArgumentFileBytes - 10, 'a'));
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> expanded; // empty when refused
        std::string error;
    } cases[] = {
        { "lines are arguments, CRLF or LF, blanks kept", { "/q", "@" + (dir / "args") },
            { "/q", "s.iss", "/dA=one two \"three\"", "/dB=" }, "" },
        { "a lone @ is a name", { "@", "s.iss" }, { "@", "s.iss" }, "" },
        { "at the bound", { "@" + (dir / "atBound") },
            { "s.iss", "/dA=" + std::string(kMaxArgumentFileBytes - 10, 'a') }, "" },
        { "missing", { "@" + (dir / "none") }, {},
            "Cannot read argument file \"" + (dir / "none") + "\"." },
        { "a folder", { "@" + dir.path() }, {},
            "Cannot read argument file \"" + dir.path() + "\"." },
        { "too large", { "@" + (dir / "large") }, {},
            "Argument file \"" + (dir / "large") + "\" is too large (more than 1 MiB)." },
        { "nested", { "@" + (dir / "nested") }, {},
            "Argument file \"" + (dir / "nested") + "\" names another argument file." },
    };
    for (const auto& c : cases) {
        std::vector<std::string> expanded;
        std::string error;
        // The return value is true exactly when no error is set.
        EXPECT_EQ(ExpandArgumentFiles(c.args, expanded, error), c.error.empty()) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (c.error.empty()) {
            EXPECT_EQ(expanded, c.expanded) << c.what;
        }
    }
}

// DesktopEntryId keeps ASCII letters, digits and '-'. Every other byte, '_' included, becomes '_'
// and two uppercase hex digits, such as ' ' → _20, '_' → _5F and the UTF-8 bytes of é → _C3_A9,
// all after a fixed prefix. Because '_' is encoded too, "a_20" gives "a_5F20", which differs from
// "a "'s "a_20".
TEST(IsccDesktop, IdAndValues)
{
    // One install folder name, one entry name: no two names meet.
    EXPECT_EQ(DesktopEntryId("My Saver_Co.$(x)"), "sundrift-My_20Saver_5FCo_2E_24_28x_29");
    EXPECT_EQ(DesktopEntryId("Caf\xC3\xA9-2"), "sundrift-Caf_C3_A9-2");
    EXPECT_NE(DesktopEntryId("a b"), DesktopEntryId("a_b"));
    EXPECT_NE(DesktopEntryId("a_20"), DesktopEntryId("a "));
    // DesktopValue doubles each backslash.
    EXPECT_EQ(DesktopValue("a\\b"), "a\\\\b");
}
