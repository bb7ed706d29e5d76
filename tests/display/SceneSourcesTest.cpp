/*
 * Tests how scene sources are gathered from files written into a temp folder, with options read
 * from a map filled with defaults. RefreshDefaultImages lists pictures from the default image
 * folder and from extra folder lines, drops rejected paths, and sorts the paths by bytes.
 * BuildCustomTexts turns memo lines into texts with their escapes expanded. SceneSources defers
 * rescans, reloads and refreshes asked for between BeginBuild and EndBuild until EndBuild. Dirty
 * marks take effect once, at the next BeginBuild.
 */
#include "display/core/SceneSources.h"

#include "display/core/DisplayOptions.h"
#include "display/core/SceneOptionDefaults.h"
#include "quotes/core/KoBookManager.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

using sd::test::TempDir;

namespace {

// Drops the first strip.size() characters of each entry's path, so paths compare relative to the
// temp folder; every path must begin with strip.
std::vector<std::string> Paths(const KoConfigEntryManager& list, const std::string& strip)
{
    std::vector<std::string> paths;
    for (const auto& e : list.Entries())
        paths.push_back(e->GetPath().substr(strip.size()));
    return paths;
}

// A default folder holding two case variants of one name, a text file, a video in a subfolder and
// a Private subfolder, plus an extra folder. The expected lists show notes.txt is never listed,
// while clip.mp4 and e.jpg2000 are.
struct ImageTree {
    TempDir dir;
    std::string defaults;
    std::string extra;
    ImageTree()
    {
        dir.Write("QavMedia/DefaultImages/b.jpg", "x");
        dir.Write("QavMedia/DefaultImages/B.JPG", "x");
        dir.Write("QavMedia/DefaultImages/a.png", "x");
        dir.Write("QavMedia/DefaultImages/notes.txt", "x");
        dir.Write("QavMedia/DefaultImages/sub/clip.mp4", "x");
        dir.Write("QavMedia/DefaultImages/Private/p.jpg", "x");
        dir.Write("extra/e.gif", "x");
        dir.Write("extra/e.jpg2000", "x");
        // Absolute paths: defaults is passed as the default folder, and extra replaces "@" in a
        // memo.
        defaults = dir / "QavMedia/DefaultImages";
        extra = dir / "extra";
    }
};

TEST(RefreshDefaultImages, FoldersPatternsRejectsAndByteOrder)
{
    struct Case {
        const char* name;
        int folderChoice;
        bool extraOn;
        std::string extraMemo; // "@" stands for the extra folder
        bool rejectOn;
        std::string rejectMemo;
        std::vector<std::string> expected; // relative to the temp folder
    };
    // Every default-folder file the cases expect, in byte order: "B.JPG" and "Private" come before
    // "a.png" because uppercase letters sort before lowercase ones.
    const std::vector<std::string> all = { "/QavMedia/DefaultImages/B.JPG",
        "/QavMedia/DefaultImages/Private/p.jpg", "/QavMedia/DefaultImages/a.png",
        "/QavMedia/DefaultImages/b.jpg", "/QavMedia/DefaultImages/sub/clip.mp4" };
    // Choice 4 leaves the default folder out, and the memo's folders are then read even with their
    // group off. A line starting with two backslashes is skipped. Reject text drops any path
    // containing it, and a backslash in it matches the path separator.
    const Case cases[] = {
        { "default folder only, sorted by bytes", 0, true, "", false, "", all },
        { "extra folder added", 0, true, "@", false, "",
            { all[0], all[1], all[2], all[3], all[4], "/extra/e.gif", "/extra/e.jpg2000" } },
        { "extra group off", 0, false, "@", false, "", all },
        { "ignore default, empty memo", 4, true, "", false, "", {} },
        { "ignore default uses the memo with its group off", 4, false, "@", false, "",
            { "/extra/e.gif", "/extra/e.jpg2000" } },
        { "network line left out", 4, true, "\\\\server\\share\n@", false, "",
            { "/extra/e.gif", "/extra/e.jpg2000" } },
        { "reject text on", 0, true, "", true, "Private", { all[0], all[2], all[3], all[4] } },
        { "reject with a backslash", 0, true, "", true, "DefaultImages\\sub",
            { all[0], all[1], all[2], all[3] } },
        { "reject group off", 0, true, "", false, "Private", all },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageTree tree;
        MapDisplayOptions options;
        FillSceneOptionDefaults(options);
        options.SetInt("ComboBoxImageCellImageDir", c.folderChoice);
        options.SetBool("CheckGroupBoxAdditionalDefaultDirectories", c.extraOn);
        std::string memo = c.extraMemo;
        // Only the first "@" is replaced.
        if (auto at = memo.find('@'); at != std::string::npos)
            memo.replace(at, 1, tree.extra);
        options.SetText("MemoAdditionalDefaultDirectories", memo);
        options.SetBool("CheckGroupBoxIgnoreImagePatterns", c.rejectOn);
        options.SetText("MemoIgnoreImagePatterns", c.rejectMemo);

        KoConfigEntryManager list;
        // A preset pool that the refresh must leave alone, as checked below.
        list.indexPool = { 3, 1 };
        const int n = RefreshDefaultImages(list, options, tree.defaults);
        EXPECT_EQ(n, list.Count());
        EXPECT_EQ(Paths(list, tree.dir.path()), c.expected);
        EXPECT_FALSE(list.markDuplicates);
        EXPECT_EQ(list.indexPool, (std::vector<int> { 3, 1 })); // the picks' business
    }
}

// The folder text joins the default folder and the memo's lines with "|". Empty and
// double-backslash lines are dropped, while "//x" is kept.
TEST(RefreshDefaultImages, ADoubleSlashLineStaysInTheFolderText)
{
    MapDisplayOptions options;
    FillSceneOptionDefaults(options);
    options.SetText("MemoAdditionalDefaultDirectories", "//x\n\n\\\\net\\share\n/y");
    KoConfigEntryManager list;
    RefreshDefaultImages(list, options, "/media/DefaultImages");
    EXPECT_EQ(list.GetFolders(), "/media/DefaultImages|//x|/y");
}

// Old texts are replaced. Empty lines and lines starting with "/" or "\" are skipped. "\n" becomes
// CR LF, "\\" a backslash, "\t" a tab and "\s" a space, and a trailing CR is cut. The pool holds
// one index per text, in order.
TEST(BuildCustomTexts, SkipsCommentsAndExpandsEscapes)
{
    MapDisplayOptions options;
    options.SetText("MemoCustomTexts",
        "%l:%M %p\n\n// comment\n/x\n\\y\nfirst\\nsecond\nback\\\\slash\\ttab\\sblank\ncr\r");
    std::vector<std::string> texts = { "old" };
    KoRandVectT pool;
    BuildCustomTexts(texts, pool, options);
    const std::vector<std::string> expected
        = { "%l:%M %p", "first\r\nsecond", "back\\slash\ttab blank", "cr" };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(pool.count, 4);
    EXPECT_EQ(pool.indices, (std::vector<int> { 0, 1, 2, 3 }));

    // An empty memo empties both the texts and the pool.
    options.SetText("MemoCustomTexts", "");
    BuildCustomTexts(texts, pool, options);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(pool.count, 0);
}

// A book folder "Books" with one book and a picture in its subfolder, a
// second folder "Other" with another book, and a default image folder.
struct SourceTree {
    TempDir dir;
    MapDisplayOptions options;
    // The sources read options through this callback, so changes made to options later are seen.
    // options must be declared before sources.
    SceneSources sources { [this]() -> const IDisplayOptions& { return options; } };
    SourceTree()
    {
        FillSceneOptionDefaults(options);
        dir.Write("Books/Sub/a.txt", "one\ntwo\n");
        dir.Write("Books/Sub/pic.jpg", "x");
        dir.Write("Other/b.txt", "only\n");
        dir.Write("Images/d0.jpg", "x");
        // SetFolders takes the base, book and default image folders; after this setup there are
        // two quotes, one book picture and one default image.
        sources.SetFolders(dir.path(), dir / "Books", dir / "Images");
        sources.RescanBooks(dir / "Books", nullptr);
        sources.RefreshDefaultImages();
    }
};

// For each request, run once directly and once between BeginBuild and EndBuild. Inside a build,
// the generation, the entry pointers, the image counts and the callback stay untouched until
// EndBuild. After that, or at once outside a build, the new state shows and the generation has
// grown.
TEST(SceneSources, RebuildsAskedForDuringABuildRunAtItsEndInOrder)
{
    enum Request { Rescan, Reload, DefaultImages };
    struct Case {
        const char* name;
        Request request;
    };
    const Case cases[] = {
        { "book rescan", Rescan },
        { "book reload when flagged", Reload },
        { "default image rescan", DefaultImages },
    };
    for (const Case& c : cases) {
        for (const bool building : { false, true }) {
            SCOPED_TRACE(testing::Message() << c.name << (building ? " in a build" : ""));
            SourceTree t;
            ASSERT_EQ(t.sources.Books().totalQuotes, 2);
            ASSERT_EQ(t.sources.DefaultImageList().Count(), 1);
            // What a build holds: a book entry, its image list and an entry
            // of the default list.
            const ConfigEntryBook* held = t.sources.Books().Entry(0);
            ASSERT_EQ(held->GetImageCount(), 1);
            const ConfigEntry* heldImage = t.sources.DefaultImageList().Entry(0);

            // The files change first, so each rebuild has something new to find.
            t.dir.Write("Books/Sub/a.txt", "one\ntwo\nthree\n");
            t.dir.Write("Images/d1.jpg", "x");
            if (building)
                t.sources.BeginBuild();
            const std::uint64_t generation = t.sources.Generation();
            int done = 0;
            switch (c.request) {
            case Rescan:
                // Rescanning only "Other" replaces the book set, which leaves one quote.
                t.sources.RescanBooks(t.dir / "Other", [&] { ++done; });
                break;
            case Reload:
                t.sources.MarkReloadNeeded();
                t.sources.ReloadBooksIfNeeded();
                break;
            case DefaultImages:
                // Returns the list's count: it is still 1 inside a build, because the new picture
                // waits for EndBuild.
                EXPECT_EQ(t.sources.RefreshDefaultImages(), building ? 1 : 2);
                break;
            }
            if (building) {
                // Nothing the build holds has been touched.
                EXPECT_EQ(t.sources.Generation(), generation);
                EXPECT_EQ(t.sources.Books().Entry(0), held);
                EXPECT_EQ(held->GetImageCount(), 1);
                EXPECT_EQ(t.sources.DefaultImageList().Entry(0)->GetPath(), heldImage->GetPath());
                EXPECT_EQ(done, 0);
                t.sources.EndBuild();
            }
            EXPECT_GT(t.sources.Generation(), generation);
            switch (c.request) {
            case Rescan:
                EXPECT_EQ(done, 1);
                EXPECT_EQ(t.sources.Books().totalQuotes, 1);
                break;
            case Reload:
                EXPECT_EQ(t.sources.Books().totalQuotes, 3);
                break;
            case DefaultImages:
                EXPECT_EQ(t.sources.DefaultImageList().Count(), 2);
                break;
            }
        }
    }
}

// All four combinations of the two marks. BeginBuild applies the marks and clears them. The quotes
// mark reloads the books (three quotes). Either mark rescans the book pictures, and the images
// mark also rescans the default list. The generation grows only when a mark was set.
TEST(SceneSources, MarksApplyOnceWhenTheNextBuildBegins)
{
    struct Case {
        bool quotes;
        bool images;
    };
    for (const Case c : { Case { false, false }, Case { true, false }, Case { false, true },
             Case { true, true } }) {
        SCOPED_TRACE(testing::Message() << "quotes " << c.quotes << " images " << c.images);
        SourceTree t;
        t.dir.Write("Books/Sub/a.txt", "one\ntwo\nthree\n");
        t.dir.Write("Books/Sub/pic2.jpg", "x");
        t.dir.Write("Images/d1.jpg", "x");
        if (c.quotes)
            t.sources.MarkQuotesDirty();
        if (c.images)
            t.sources.MarkImagesDirty();
        const std::uint64_t generation = t.sources.Generation();
        EXPECT_EQ(t.sources.Books().totalQuotes, 2) << "nothing before the scene";
        t.sources.BeginBuild();
        EXPECT_FALSE(t.sources.QuotesDirty());
        EXPECT_FALSE(t.sources.ImagesDirty());
        EXPECT_EQ(t.sources.Generation() > generation, c.quotes || c.images);
        EXPECT_EQ(t.sources.Books().totalQuotes, c.quotes ? 3 : 2);
        // A reload rescans the book images too.
        EXPECT_EQ(t.sources.Books().Entry(0)->GetImageCount(), c.quotes || c.images ? 2 : 1);
        EXPECT_EQ(t.sources.DefaultImageList().Count(), c.images ? 2 : 1);
        // A mark made during the build waits for the next one.
        t.sources.MarkImagesDirty();
        t.sources.EndBuild();
        EXPECT_TRUE(t.sources.ImagesDirty());
    }
}

// A picture picked for the scene is given back to the pool before the default list is rescanned:
// the used pairs empty, and the pool goes from one index left of two to two.
TEST(SceneSources, PicturesOfTheSceneGoBackBeforeTheirListIsRescanned)
{
    SourceTree t;
    t.dir.Write("Images/d1.jpg", "x");
    t.sources.RefreshDefaultImages();
    auto parts = t.sources.ForScene();
    const int index = parts.picks.get_NonRepeating_RandomImageIndex(&parts.defaultImages);
    parts.picks.AddPotentiallyUnusedImages_One(&parts.defaultImages, index);
    ASSERT_EQ(parts.defaultImages.indexPool.size(), 1u);
    t.sources.RefreshDefaultImages();
    EXPECT_TRUE(t.sources.Picks().UsedImagePairs.empty());
    EXPECT_EQ(parts.defaultImages.indexPool.size(), 2u) << "given back, not lost";
}

// SetDisabledBooks drops later duplicates but keeps an empty name. MarkReloadNeeded only sets the
// flag and leaves the generation unchanged. Entry returns null for an index outside the list.
TEST(SceneSources, TheOptionsPageChangesOnlyNamesAndFlags)
{
    SourceTree t;
    IOptionsBooks& page = t.sources;
    page.SetDisabledBooks({ "a", "", "a" });
    EXPECT_EQ(t.sources.Books().disabledBooks, (std::vector<std::string> { "a", "" }));
    EXPECT_FALSE(t.sources.Books().reloadNeeded);
    const std::uint64_t generation = page.Generation();
    page.MarkReloadNeeded();
    EXPECT_TRUE(t.sources.Books().reloadNeeded);
    EXPECT_EQ(page.Generation(), generation);
    EXPECT_EQ(page.Entry(-1), nullptr);
    EXPECT_EQ(page.Entry(page.Count()), nullptr);
}

} // namespace
