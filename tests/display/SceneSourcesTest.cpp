#include "display/core/SceneSources.h"

#include "display/core/DisplayOptions.h"
#include "display/core/SceneOptionDefaults.h"
#include "quotes/core/KoBookManager.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

using sd::test::TempDir;

namespace {

std::vector<std::string> Paths(const KoConfigEntryManager& list, const std::string& strip)
{
    std::vector<std::string> paths;
    for (const auto& e : list.Entries())
        paths.push_back(e->GetPath().substr(strip.size()));
    return paths;
}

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
    const std::vector<std::string> all = { "/QavMedia/DefaultImages/B.JPG",
        "/QavMedia/DefaultImages/Private/p.jpg", "/QavMedia/DefaultImages/a.png",
        "/QavMedia/DefaultImages/b.jpg", "/QavMedia/DefaultImages/sub/clip.mp4" };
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
        if (auto at = memo.find('@'); at != std::string::npos)
            memo.replace(at, 1, tree.extra);
        options.SetText("MemoAdditionalDefaultDirectories", memo);
        options.SetBool("CheckGroupBoxIgnoreImagePatterns", c.rejectOn);
        options.SetText("MemoIgnoreImagePatterns", c.rejectMemo);

        KoConfigEntryManager list;
        list.indexPool = { 3, 1 };
        const int n = RefreshDefaultImages(list, options, tree.defaults);
        EXPECT_EQ(n, list.Count());
        EXPECT_EQ(Paths(list, tree.dir.path()), c.expected);
        EXPECT_FALSE(list.markDuplicates);
        EXPECT_EQ(list.indexPool, (std::vector<int> { 3, 1 })); // the picks' business
    }
}

TEST(RefreshDefaultImages, ADoubleSlashLineStaysInTheFolderText)
{
    MapDisplayOptions options;
    FillSceneOptionDefaults(options);
    options.SetText("MemoAdditionalDefaultDirectories", "//x\n\n\\\\net\\share\n/y");
    KoConfigEntryManager list;
    RefreshDefaultImages(list, options, "/media/DefaultImages");
    EXPECT_EQ(list.GetFolders(), "/media/DefaultImages|//x|/y");
}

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

    options.SetText("MemoCustomTexts", "");
    BuildCustomTexts(texts, pool, options);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(pool.count, 0);
}

TEST(ApplyPendingRefreshes, ReloadsAndRescansOnlyWhatIsMarked)
{
    TempDir dir;
    dir.Write("Books/a.txt", "one\ntwo\n");
    dir.Write("Books/img/pic.jpg", "x");
    KoBookManager books;
    books.SetFolders(dir / "Books");
    books.RescanBooks();
    ASSERT_EQ(books.totalQuotes, 2);

    struct Case {
        bool quotes;
        bool images;
    };
    for (const Case c : { Case { false, false }, Case { true, false }, Case { false, true },
             Case { true, true } }) {
        SCOPED_TRACE(testing::Message() << c.quotes << c.images);
        dir.Write("Books/a.txt", "one\ntwo\nthree\n");
        bool quotesDirty = c.quotes;
        bool imagesDirty = c.images;
        SourceGeneration generation;
        int imageRescans = 0;
        ApplyPendingRefreshes(
            quotesDirty, imagesDirty, books, [&] { return ++imageRescans; }, generation);
        EXPECT_FALSE(quotesDirty);
        EXPECT_FALSE(imagesDirty);
        EXPECT_EQ(imageRescans, c.images ? 1 : 0);
        EXPECT_EQ(generation.value, std::uint64_t(c.quotes) + std::uint64_t(c.images));
        EXPECT_EQ(books.totalQuotes, c.quotes ? 3 : 2);
        dir.Write("Books/a.txt", "one\ntwo\n");
        books.ReloadBooks();
    }
}

} // namespace
