// Image scripts: which "runimages.dat" may run, and how its lines run.
#include "display/core/DisplayNotices.h"
#include "display/core/ImageScripts.h"
#include "display/core/SourceWatch.h"

#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using sd::test::TempDir;

namespace {

// Builds a fresh temporary tree for each test: a media folder, a picture folder two levels inside
// it, and a folder "stick" that lies outside it. Script() places a runimages.dat in any of these
// with a chosen mode.
class ScriptTree : public ::testing::Test {
protected:
    // The root is set to 0755 so that the only folders with group or other write permission are
    // the ones a case opens on purpose.
    void SetUp() override
    {
        ::chmod(dir.path().c_str(), 0755);
        media = dir.MakeDir("QavMedia");
        pictures = dir.MakeDir("QavMedia/DefaultImages/trip");
        elsewhere = dir.MakeDir("stick");
    }
    // TempDir::Write takes a path relative to its root, so the root and its slash are cut off. For
    // example, ".../QavMedia/DefaultImages/trip" becomes
    // "QavMedia/DefaultImages/trip/runimages.dat". The mode is applied after the file is written.
    std::string Script(const std::string& folder, const std::string& text, mode_t mode = 0644)
    {
        const std::string path = folder + "/runimages.dat";
        dir.Write(path.substr(dir.path().size() + 1), text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    TempDir dir;
    std::string media, pictures, elsewhere;
};

} // namespace

TEST_F(ScriptTree, OnlyTheUsersOwnScriptsInTrustedFoldersRun)
{
    const std::string good = Script(pictures, "x");
    const std::string outside = Script(elsewhere, "x");
    const std::string shared = dir.MakeDir("QavMedia/shared");
    const std::string inShared = Script(shared, "x");
    ::chmod(shared.c_str(), 0777);
    const std::string foreign = dir.MakeDir("QavMedia/foreign");
    const std::string foreignScript = Script(foreign, "x");
    const std::string foreignFolder = dir.MakeDir("QavMedia/foreignfolder");
    const std::string inForeignFolder = Script(foreignFolder, "x");
    const std::string linkFolder = dir.path() + "/QavMedia/link";
    // Two kinds of link: a folder inside media that points outside it, and a script file that
    // points at the trusted script in "trip".
    ASSERT_EQ(::symlink(elsewhere.c_str(), linkFolder.c_str()), 0);
    const std::string linked = dir.path() + "/QavMedia/DefaultImages/runimages.dat";
    ASSERT_EQ(::symlink(good.c_str(), linked.c_str()), 0);
    // Another owner: the tests may run as root, which can hand files away.
    const bool canChown = ::geteuid() == 0;
    // Only root can hand the script and a folder to another uid and gid, so the NotOwned checks
    // are skipped otherwise.
    if (canChown) {
        EXPECT_EQ(::chown(foreignScript.c_str(), 65534, 65534), 0);
        EXPECT_EQ(::chown(foreignFolder.c_str(), 65534, 65534), 0);
    }

    struct Case {
        std::string path;
        std::vector<std::string> trusted;
        mode_t mode;
        ScriptTrust expected;
    };
    // The trusted list may hold several folders joined by '|', as "/nowhere|" + pictures shows.
    // Because chmod runs per case, "good" keeps the mode of the last case that touched it.
    const std::vector<Case> cases = {
        { good, { media }, 0644, ScriptTrust::Trusted },
        { good, { media }, 0600, ScriptTrust::Trusted },
        { good, { "/nowhere|" + pictures }, 0644, ScriptTrust::Trusted },
        { good, { media }, 0664, ScriptTrust::Writable },
        { good, { media }, 0646, ScriptTrust::Writable },
        { inShared, { media }, 0644, ScriptTrust::Writable },
        { outside, { media }, 0644, ScriptTrust::Outside },
        { outside, { elsewhere }, 0644, ScriptTrust::Trusted }, // a folder the user named
        { outside, {}, 0644, ScriptTrust::Outside },
        // A name prefix is no parent folder: "stick" is not inside "stic".
        { outside, { dir.path() + "/stic" }, 0644, ScriptTrust::Outside },
        { linkFolder + "/runimages.dat", { media }, 0644, ScriptTrust::Link },
        { linked, { media }, 0644, ScriptTrust::Link },
        { dir.path() + "/QavMedia/none.dat", { media }, 0644, ScriptTrust::Missing },
        { media, { media }, 0755, ScriptTrust::Missing },
    };
    for (const Case& c : cases) {
        // Only real runimages.dat files get the case's mode. The size check keeps substr in range,
        // since 13 characters are taken from the end. Links are left out because chmod would
        // follow them and change the target, and missing files and folders have nothing to set.
        if (c.path.size() > 12 && c.path.substr(c.path.size() - 13) == "runimages.dat"
            && c.path != linked && c.path.find("/link/") == std::string::npos)
            ::chmod(c.path.c_str(), c.mode);
        EXPECT_EQ(CheckImageScript(c.path, c.trusted), c.expected)
            << c.path << " mode " << std::oct << c.mode;
    }
    // Both a foreign file and a file in a foreign folder are refused.
    if (canChown) {
        EXPECT_EQ(CheckImageScript(foreignScript, { media }), ScriptTrust::NotOwned);
        EXPECT_EQ(CheckImageScript(inForeignFolder, { media }), ScriptTrust::NotOwned);
    }
}

TEST_F(ScriptTree, LinesRunOncePerListAndScene)
{
    // The expected lines show the rules: surrounding spaces and "\r" are trimmed, blank lines are
    // skipped, and lines starting with '/' are comments.
    Script(pictures, "  first $$$cmd  \r\n/ a comment\n\n//another\nsecond\n");
    const std::string deeper = dir.MakeDir("QavMedia/DefaultImages/trip/skipme");
    Script(deeper, "from a rejected folder\n");
    const std::string untrusted = dir.MakeDir("QavMedia/DefaultImages/open");
    Script(untrusted, "from an open folder\n", 0666);

    std::vector<std::string> ran;
    std::vector<std::string> folders;
    std::vector<KoConfigEntryManager*> scripted;
    // The handler may rewrite its text; the recorded copy is taken first, so "thrown away" never
    // shows up in ran.
    ImageScripts scripts(scripted, [&](std::string& text, BookStore*& book, ConfigEntryBook*& entry) {
        ASSERT_NE(book, nullptr);
        ASSERT_NE(entry, nullptr);
        ran.push_back(text);
        text = "thrown away";
    });
    scripts.SetTrustedFolders({ media });

    KoConfigEntryManager list;
    list.SetFolders(dir.path() + "/QavMedia/DefaultImages");
    list.SetRejectText("skipme");
    list.SetFileFilter("*.jpg", false, true);
    // With recursion on, scripts are gathered from the folder tree, except in the rejected
    // "skipme" folder and in "open", whose mode is 0666.
    EXPECT_TRUE(scripts.RunImageScriptsOnce(&list));
    EXPECT_EQ(ran, (std::vector<std::string> { "first $$$cmd", "second" }));
    // The list is recorded in scripted, so a second call in the same scene runs nothing and
    // returns false; clearing scripted starts a new scene.
    EXPECT_FALSE(scripts.RunImageScriptsOnce(&list)) << "once per scene";
    EXPECT_FALSE(scripts.RunImageScriptsOnce(nullptr));
    EXPECT_EQ(ran.size(), 2u);

    scripted.clear(); // the next scene
    ran.clear();
    // The call still returns true, but only the top folder is searched and it holds no script.
    list.SetFileFilter("*.jpg", false, false); // not recursing: no script at the top
    EXPECT_TRUE(scripts.RunImageScriptsOnce(&list));
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(scripts.DoDynamicImageManagerRefresh(list));
}

TEST_F(ScriptTree, ReadsAtMostTheSmallFileLimit)
{
    // The 127990 spaces and "\nearly\n" take 127997 bytes, and "late" starts at byte 128098. The
    // read limit falls between the two, and the all-space line is blank, so "early" is the first
    // line run.
    std::string text(127990, ' ');
    text += "\nearly\n";
    text += std::string(100, 'x') + "\nlate\n";
    const std::string path = Script(pictures, text);
    std::vector<std::string> ran;
    std::vector<KoConfigEntryManager*> scripted;
    ImageScripts scripts(scripted, [&](std::string& line, BookStore*&, ConfigEntryBook*&) {
        ran.push_back(line);
    });
    scripts.SetTrustedFolders({ media });
    EXPECT_TRUE(scripts.RunImageScript(path));
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.front(), "early");
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "late"), 0);
    // The same file now lies outside every trusted folder, so it is refused before any line runs.
    scripts.SetTrustedFolders({ elsewhere });
    ran.clear();
    EXPECT_FALSE(scripts.RunImageScript(path));
    EXPECT_TRUE(ran.empty());
}

// A refused script is named with its reason once, on standard error and to
// the debug frame's listener, however many scenes meet it.
TEST_F(ScriptTree, RefusedScriptIsReportedOnceWithTheReason)
{
    // The group write bit makes this script Writable; the one in "stick" is Outside.
    const std::string open = Script(pictures, "x\n", 0664); // umask 002
    const std::string outside = Script(elsewhere, "x\n");
    // A temporary file stands in for standard error, so the lines DisplayNotices writes can be
    // read back.
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    DisplayNotices notices(errors);
    std::vector<std::string> shown;
    notices.SetListener([&](const std::string& line) { shown.push_back(line); });
    std::vector<KoConfigEntryManager*> scripted;
    int ran = 0;
    ImageScripts scripts(scripted, [&](std::string&, BookStore*&, ConfigEntryBook*&) { ++ran; });
    scripts.SetTrustedFolders({ media });
    scripts.SetRefusedReport([&](const std::string& line) { notices.Report(line); });

    KoConfigEntryManager list;
    list.SetFolders(media + "/DefaultImages");
    list.SetFileFilter("*.jpg", false, true);
    // Each scene clears scripted, so the refused script is met three times and still yields one
    // report. RunImageScriptsOnce returns true for the list even though nothing ran.
    for (int scene = 0; scene < 3; ++scene) {
        scripted.clear();
        EXPECT_TRUE(scripts.RunImageScriptsOnce(&list));
    }
    EXPECT_FALSE(scripts.RunImageScript(outside));
    EXPECT_FALSE(scripts.RunImageScript(media + "/none.dat")); // missing: no word
    EXPECT_EQ(ran, 0);

    const std::vector<std::string> expected = {
        "Image script not run: " + open
            + ": group or others may write to the file or its folder (chmod go-w)",
        "Image script not run: " + outside
            + ": it lies outside the media folder and the configured image folders",
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(notices.Lines(), expected);
    std::rewind(errors);
    std::string written;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, errors))
        written += buffer;
    std::fclose(errors);
    // Each line on the stream gets a fixed prefix and a newline; the listener and Lines() get the
    // bare text.
    EXPECT_EQ(written, "Sundrift: " + expected[0] + "\nSundrift: " + expected[1] + "\n");
}

// ComposeWatchText joins the '|'-separated folders and the extra path with newlines and drops
// empty parts. WatchTextChanged is false when the new text equals either earlier text.
TEST(SourceWatch, WatchTextAndMarks)
{
    EXPECT_EQ(ComposeWatchText("/a|/b", "/c"), "/a\n/b\n/c");
    EXPECT_EQ(ComposeWatchText("/a", ""), "/a");
    EXPECT_EQ(ComposeWatchText("", "/c"), "/c");
    EXPECT_TRUE(WatchTextChanged("/a", "", ""));
    EXPECT_FALSE(WatchTextChanged("/a", "/a", ""));
    EXPECT_FALSE(WatchTextChanged("/a", "", "/a"));

    struct Case {
        SourceChange kind;
        const char* path;
        bool quotes, images;
    };
    // Book text files (.TXT in any case, .zida, .srt) mark quotes dirty. Any other file, even one
    // without an extension, marks images. An attribute change marks nothing, and an overflow marks
    // both.
    const Case cases[] = {
        { SourceChange::File, "/m/Books/a.TXT", true, false },
        { SourceChange::File, "/m/Books/a.zida", true, false },
        { SourceChange::File, "/m/Books/a.srt", true, false },
        { SourceChange::File, "/m/pic.jpg", false, true },
        { SourceChange::File, "/m/new.folder/noext", false, true },
        { SourceChange::Attributes, "/m/pic.jpg", false, false },
        { SourceChange::Overflow, "", true, true },
    };
    // Records which refresh MarkChangedSource asked for; a fresh instance is used for each case.
    struct Marks : ISourceRefreshes {
        bool quotes = false;
        bool images = false;
        void MarkQuotesDirty() override { quotes = true; }
        void MarkImagesDirty() override { images = true; }
    };
    for (const Case& c : cases) {
        Marks marks;
        MarkChangedSource(c.kind, c.path, marks);
        EXPECT_EQ(marks.quotes, c.quotes) << c.path;
        EXPECT_EQ(marks.images, c.images) << c.path;
    }
}
