/*
 * These tests exercise SceneBuilder on the SceneRig fakes. Each test sets named options, scripts
 * the random draws or hangs callbacks on numbered pumps, then calls putonshow or ShowNewScene.
 * Afterwards it checks the frames made, the host's counters and what is left in the image pools.
 * Callbacks keyed by pump number let a test act at a chosen point where events run in the middle
 * of a build: exits, aborts, rescans, or actions queued through RunWhenIdle. MainFormActions plays
 * the main form's handling of such events, so the last tests can check that nothing frees the
 * books or images until the build is over.
 */
#include "tests/display/SceneFakes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sd::test;

namespace {

// A free cell that an image could still take under the default limits.
bool FreePerfectImageCell(const SceneRig& rig)
{
    for (const auto& c : rig.cells.cells) {
        // The ratio is width over height in hundredths, truncated by the int cast. A 640 x 360
        // cell gives 177, inside 100..600. A portrait 360 x 640 cell gives 56 and fails.
        const int ratio = static_cast<int>(100.0 * c.rect.width / c.rect.height);
        if (!c.taken && c.rect.width >= 100 && c.rect.height >= 100 && c.rect.height <= 1300
            && ratio >= 100 && ratio <= 600)
            return true;
    }
    // False only when every cell is taken or fails one of these limits.
    return false;
}

TEST(SceneBuilder, DefaultsPlaceOneQuoteAndImagesUntilNoCellIsFree)
{
    SceneRig rig;
    rig.builder.ShowNewScene();

    EXPECT_EQ(rig.builder.LastAttempts(), 1);
    ASSERT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
    EXPECT_EQ(rig.Frames(FrameKind::Quote)[0]->text, "Quote one");
    EXPECT_GE(rig.Frames(FrameKind::Image).size(), 1u);
    EXPECT_TRUE(rig.Frames(FrameKind::Date).empty());
    // With the default fill on, images keep being placed until no free cell passes the image
    // limits.
    EXPECT_FALSE(FreePerfectImageCell(rig));
    for (const auto& f : rig.builder.SceneFrames())
        EXPECT_TRUE(static_cast<FakeFrame*>(f.get())->shown);
    // Every picture of the scene is a different one.
    std::vector<std::string> files;
    for (auto* f : rig.Frames(FrameKind::Image))
        files.push_back(f->settings.fileName);
    std::sort(files.begin(), files.end());
    // After sorting, adjacent_find returns end only when no two neighbours match, that is, when no
    // file name repeats.
    EXPECT_EQ(std::adjacent_find(files.begin(), files.end()), files.end());
    EXPECT_TRUE(rig.host.timersOn);
    // In window mode the window is not raised, so raised stays 0 here and becomes 1 once
    // windowMode is cleared below.
    EXPECT_EQ(rig.host.raised, 0); // window mode
    EXPECT_TRUE(rig.host.messages.empty());
    // Picks drawn for frames that were placed are consumed, so none stay in the pairs list after a
    // good scene.
    EXPECT_TRUE(rig.picks.pairs.empty()); // drawn: consumed
    EXPECT_FALSE(rig.builder.Busy());

    // The next scene replaces this one: only its frames stay alive.
    rig.host.windowMode = false;
    rig.builder.ShowNewScene();
    EXPECT_EQ(rig.host.raised, 1);
    // Only the new scene's frames are alive, so every frame of the first scene was freed.
    EXPECT_EQ(rig.frames.log.alive, static_cast<int>(rig.builder.SceneFrames().size()));
    EXPECT_TRUE(rig.builder.PreviousSceneFrames().empty());
}

TEST(SceneBuilder, ImageFramesGetTheImageOptions)
{
    SceneRig rig;
    rig.options.SetInt("ComboBoxCropOrStretch", 1);
    // Crop sizing item 3 comes out as 50 percent, the same value that CropSizingPercent(3) gives
    // in CropRatioModes.
    rig.options.SetInt("ComboBoxCropSizing", 3);
    // Rescale memory mode 0 turns off resampleToView. The filter and the size-to item pass through
    // as 2 and 1.
    rig.options.SetInt("ComboBoxRescaleMemoryMode", 0);
    rig.options.SetInt("ComboBoxImageRescaleFilter", 2);
    rig.options.SetInt("ComboBoxSizeTo", 1);
    rig.builder.putonshow();
    ASSERT_FALSE(rig.Frames(FrameKind::Image).empty());
    const ImageFrameSettings& s = rig.Frames(FrameKind::Image)[0]->settings;
    EXPECT_TRUE(s.crop);
    EXPECT_EQ(s.cropPercent, 50);
    EXPECT_FALSE(s.resampleToView);
    EXPECT_EQ(s.rescaleFilter, 2);
    EXPECT_EQ(s.cropGoal, 1);
}

// Each row is one override case: the away message, the override group switch, the override memo,
// and the hide-date box, together with the quote text and date count they should produce.
struct OverrideCase {
    const char* name;
    std::string away;
    bool groupOn;
    std::string memo;
    bool hideDate;
    std::string expectedQuote; // "" : no override, the books' first quote
    size_t expectedDates;
};

TEST(SceneBuilder, AwayMessageAndOverrideText)
{
    // The away text is trimmed of spaces and CR LF. A blank one counts as none, and then the memo
    // is not used even with the group on. The memo is used only when the away text is empty and
    // the group is on, and it is trimmed too. Hiding dates takes effect only when an override text
    // is shown: the blank-away row keeps its date.
    const OverrideCase cases[] = {
        { "away, dates hidden", "  Back at three \r\n", true, "memo", true, "Back at three", 0 },
        { "away, dates shown", "Back at three", true, "", false, "Back at three", 1 },
        { "blank away: memo not consulted", "   ", true, "memo", true, "Quote one", 1 },
        { "override memo", "", true, "\tGone fishing\n", true, "Gone fishing", 0 },
        { "override group off", "", false, "Gone fishing", true, "Quote one", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRig rig;
        // Min and max of 1 make exactly one date wanted, fed by the single custom text "date".
        rig.options.SetInt("acNumberEditDateItemsMin", 1);
        rig.options.SetInt("acNumberEditDateItemsMax", 1);
        // Up to three quotes are allowed, but the script asks for one, so the override cases
        // differ only in which text fills it.
        rig.options.SetInt("acNumberEditMaxQuoteCells", 3);
        rig.options.SetInt("RadioGroupShowQuote", 0);
        rig.options.SetText("MemoCustomTexts", "date");
        rig.options.SetInt("acNumberEditQuoteMaxYCells", 600); // never the whole monitor
        rig.random.script = { 0, 1, 1 }; // the pool shuffle, one quote, one date
        rig.host.awayMessage = c.away;
        rig.options.SetBool("acCheckGroupBoxCustomOveride", c.groupOn);
        rig.options.SetText("MemoCutomQuoteOveride", c.memo);
        rig.options.SetBool("CheckBoxHideDateOnQuickMessage", c.hideDate);
        rig.builder.putonshow();
        ASSERT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
        EXPECT_EQ(rig.Frames(FrameKind::Quote)[0]->text, c.expectedQuote);
        EXPECT_EQ(rig.Frames(FrameKind::Date).size(), c.expectedDates);
        EXPECT_FALSE(rig.Frames(FrameKind::Image).empty());
    }
}

TEST(SceneBuilder, OverrideForcesExactlyOneQuote)
{
    SceneRig rig;
    rig.options.SetInt("acNumberEditMaxQuoteCells", 5);
    rig.options.SetText("MemoCustomTexts", "");
    // With no custom texts there is no shuffle draw, so 5 is the quote count and 0 the date count.
    // The away message still cuts the quotes to one.
    rig.random.script = { 5, 0 };
    rig.host.awayMessage = "Away";
    rig.builder.putonshow();
    EXPECT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
}

TEST(SceneBuilder, NoQuotesInTheBooksMeansNoQuoteFrame)
{
    SceneRig rig;
    // The book has no quotes and no pictures. The scene goes without a quote frame, takes its
    // images from the default list and still succeeds on the first attempt.
    rig.library.SetBooks({ { {}, 0 } });
    rig.builder.putonshow();
    EXPECT_TRUE(rig.Frames(FrameKind::Quote).empty());
    EXPECT_FALSE(rig.Frames(FrameKind::Image).empty());
    EXPECT_EQ(rig.builder.LastAttempts(), 1);
}

TEST(SceneBuilder, EmptyDynamicQuoteEndsTheQuotesAndLeavesTheCellFree)
{
    SceneRig rig;
    rig.options.SetInt("acNumberEditMaxQuoteCells", 3);
    // Image min 0 with fill off means no images at all, so an unplaced quote leaves every cell
    // free.
    rig.options.SetInt("acNumberEditImageItemsMin", 0);
    rig.options.SetBool("acCheckBoxImageCellFill", false);
    rig.options.SetText("MemoCustomTexts", "");
    rig.random.script = { 3, 0 };
    // Only the first quote gets processed (processed is 1). Its empty result stops the other two
    // wanted quotes without failing the attempt.
    rig.library.SetBooks({ { { "$$$noquote", "b", "c" }, 0 } });
    rig.builder.putonshow();
    EXPECT_TRUE(rig.Frames(FrameKind::Quote).empty());
    EXPECT_EQ(rig.library.processed, 1);
    EXPECT_EQ(rig.builder.LastAttempts(), 1);
    EXPECT_EQ(rig.FreeCells(), static_cast<int>(rig.cells.cells.size()));
}

TEST(SceneBuilder, QuotesGoThroughEscapeExpansionWithTheirCell)
{
    SceneRig rig;
    // In the source, "\\n" and "\\t" are a backslash followed by a letter. The builder expands
    // them to CR LF and to three spaces.
    rig.library.SetBooks({ { { "line one\\nline two\\tend" }, 0 } });
    rig.builder.putonshow();
    ASSERT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
    EXPECT_EQ(rig.Frames(FrameKind::Quote)[0]->text, "line one\r\nline two   end");
    // The library received the quote's own cell when it processed the text, so a dynamic quote can
    // depend on its size.
    EXPECT_EQ(rig.library.lastCell, rig.Frames(FrameKind::Quote)[0]->rect);
}

// Each row gives image min and max, the fill switch, the grid split, and the image count expected
// after one quote has taken its cell.
struct ImageCountCase {
    const char* name;
    int min;
    int max;
    bool fill;
    int rows;
    int columns;
    size_t expectedImages;
};

TEST(SceneBuilder, ImageCounts)
{
    // One quote takes one cell (and the cells overlapping it).
    const ImageCountCase cases[] = {
        { "fill to max 4", 1, 4, true, 3, 3, 4 },
        { "fill off, min 0", 0, 5, false, 3, 3, 0 },
        { "fill off, min 2", 2, 9, false, 3, 3, 2 },
        { "max 0", 1, 0, true, 3, 3, 0 },
        // 2 x 1 split: the quote and one image fit, nothing more.
        { "fill until no cell", 1, 99, true, 2, 1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRig rig(c.rows, c.columns);
        rig.options.SetInt("acNumberEditImageItemsMin", c.min);
        rig.options.SetInt("acNumberEditImageItemsMax", c.max);
        rig.options.SetBool("acCheckBoxImageCellFill", c.fill);
        // With the quote held below the whole monitor, each row's image count depends on the image
        // options and the grid.
        rig.options.SetInt("acNumberEditQuoteMaxYCells", 600); // never the whole monitor
        rig.builder.putonshow();
        EXPECT_EQ(rig.Frames(FrameKind::Image).size(), c.expectedImages);
        EXPECT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
        EXPECT_EQ(rig.builder.LastAttempts(), 1);
    }
}

TEST(SceneBuilder, NoImagesAnywhereStillPlacesAllQuotes)
{
    SceneRig rig;
    // No default pictures exist, so the wanted 2 images cannot be met. The attempt still counts as
    // good and all three scripted quotes are placed.
    rig.library.SetDefaultImages(0);
    rig.options.SetInt("acNumberEditMaxQuoteCells", 3);
    rig.options.SetInt("acNumberEditImageItemsMin", 2);
    rig.options.SetInt("acNumberEditQuoteMaxYCells", 600);
    rig.options.SetText("MemoCustomTexts", "");
    // The first draw asks for three quotes and the second for no dates, since empty custom texts
    // give no shuffle draw.
    rig.random.script = { 3, 0 };
    rig.builder.putonshow();
    EXPECT_EQ(rig.Frames(FrameKind::Quote).size(), 3u);
    EXPECT_TRUE(rig.Frames(FrameKind::Image).empty());
    EXPECT_EQ(rig.builder.LastAttempts(), 1);
}

TEST(SceneBuilder, TwentyFiveFailingAttemptsEndWithTheLastOneDrawn)
{
    // One cell: the quote takes it, the two images wanted find none.
    SceneRig rig(1, 1);
    // Two images are wanted, but the quote fills the single cell, so every attempt fails until
    // kMaxAttempts.
    rig.options.SetInt("acNumberEditImageItemsMin", 2);
    rig.options.SetBool("CheckBoxDoCellFixups", false);
    rig.builder.putonshow();
    EXPECT_EQ(rig.builder.LastAttempts(), SceneBuilder::kMaxAttempts);
    ASSERT_EQ(rig.builder.SceneFrames().size(), 1u);
    EXPECT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
    EXPECT_TRUE(rig.Frames(FrameKind::Quote)[0]->shown);
    EXPECT_EQ(rig.frames.log.alive, 1); // the failed attempts' frames are gone
    // The last failed attempt is still shown, with timers on and the builder idle again.
    EXPECT_TRUE(rig.host.timersOn);
    EXPECT_FALSE(rig.builder.Busy());
    // Every picture drawn went back to the pool.
    EXPECT_EQ(rig.library.defaultList->indexPool.size(), 10u);
}

TEST(SceneBuilder, FailedAttemptsGiveTheirPicturesBack)
{
    // 2 x 1: the quote and one picture fit; a second is wanted.
    SceneRig rig(2, 1);
    rig.options.SetInt("acNumberEditQuoteMaxYCells", 600);
    rig.options.SetInt("acNumberEditImageItemsMin", 2);
    rig.options.SetBool("CheckBoxDoCellFixups", false);
    rig.builder.putonshow();
    // Every attempt fails for want of a second picture. The pool ends at 9, one below the full 10
    // of the previous test, because only the final attempt's single picture stays consumed.
    EXPECT_EQ(rig.builder.LastAttempts(), SceneBuilder::kMaxAttempts);
    ASSERT_EQ(rig.Frames(FrameKind::Image).size(), 1u);
    // The last attempt's picture stays consumed, all others are back.
    EXPECT_EQ(rig.library.defaultList->indexPool.size(), 9u);
}

struct StopCase {
    const char* name;
    bool exit;
};

TEST(SceneBuilder, ExitOrRelayoutInTheMiddleOfABuild)
{
    // The same stop is run twice: once as an exit and once as an abort through RequestAbort.
    for (const StopCase c : { StopCase { "exit", true }, StopCase { "relayout", false } }) {
        SCOPED_TRACE(c.name);
        SceneRig rig(1, 1);
        rig.builder.putonshow(); // a scene on screen
        ASSERT_EQ(rig.builder.SceneFrames().size(), 1u);
        // Arms are counted before the stopped build, so the test can show that the build arms
        // nothing more.
        const int armsBefore = rig.host.arms;

        rig.options.SetInt("acNumberEditImageItemsMin", 2);
        rig.options.SetBool("CheckBoxDoCellFixups", false);
        // Each failing attempt pumps twice (start, one placing pass):
        // pump 5 is the start of attempt 3.
        rig.pump.calls = 0;
        // The stop lands at the start of attempt 3, after attempts 1 and 2 have used pumps 1 to 4.
        rig.pump.at[5] = [&] {
            if (c.exit)
                rig.host.exiting = true;
            else
                rig.builder.RequestAbort();
        };
        // A stopped build still ends its hold on the sources, once the
        // builder is free and the pictures it held are back.
        bool endedFree = false;
        rig.host.endBuild = [&] { endedFree = !rig.builder.Busy() && rig.picks.pairs.empty(); };
        rig.builder.putonshow();
        // Two refreshes and two build ends: one each for the first good build and one each for the
        // stopped build.
        EXPECT_EQ(rig.host.refreshes, 2);
        EXPECT_EQ(rig.host.buildsEnded, 2);
        EXPECT_TRUE(endedFree);
        EXPECT_EQ(rig.builder.LastAttempts(), 3);
        // A stopped build leaves nothing on screen. Both the old scene and its own frames are
        // freed, alive drops to 0, and timers stay off.
        EXPECT_TRUE(rig.builder.SceneFrames().empty());
        EXPECT_TRUE(rig.builder.PreviousSceneFrames().empty());
        EXPECT_EQ(rig.frames.log.alive, 0);
        EXPECT_FALSE(rig.host.timersOn);
        EXPECT_EQ(rig.host.arms, armsBefore);
        EXPECT_FALSE(rig.builder.Busy());
        // AbortScene is false afterwards, so the abort request does not carry over into the next
        // build.
        EXPECT_FALSE(rig.builder.AbortScene());
        EXPECT_TRUE(rig.picks.pairs.empty());
    }
}

TEST(SceneBuilder, DoesNotStartWhileExitingOrWithARelayoutPending)
{
    SceneRig rig;
    // A pending relayout, and then an exit, each make putonshow return before doing anything: no
    // stop, refresh, build end or frame.
    rig.host.relayoutPending = true;
    rig.builder.putonshow();
    rig.host.relayoutPending = false;
    rig.host.exiting = true;
    rig.builder.putonshow();
    EXPECT_EQ(rig.host.stops, 0);
    EXPECT_EQ(rig.host.refreshes, 0);
    EXPECT_EQ(rig.host.buildsEnded, 0);
    EXPECT_EQ(rig.frames.created, 0);
}

TEST(SceneBuilder, ASecondBuildDuringAPumpReturnsAtOnce)
{
    SceneRig rig;
    // Pump 2 calls putonshow again while the outer build runs. That inner call must return at
    // once.
    rig.pump.at[2] = [&] { rig.builder.putonshow(); };
    rig.builder.putonshow();
    // stops and buildsEnded stay at 1, so only the outer build touched the host. The alive frames
    // are exactly its scene.
    EXPECT_EQ(rig.host.stops, 1);
    EXPECT_EQ(rig.host.buildsEnded, 1);
    EXPECT_EQ(rig.frames.log.alive, static_cast<int>(rig.builder.SceneFrames().size()));
}

TEST(SceneBuilder, ClearPreviousFirstDecidesWhenTheOldSceneGoes)
{
    for (const bool clearFirst : { false, true }) {
        SCOPED_TRACE(clearFirst);
        // The 2 x 1 split keeps the scene small, and the quote height limit leaves a cell for a
        // picture.
        SceneRig rig(2, 1);
        rig.options.SetInt("acNumberEditQuoteMaxYCells", 600);
        rig.builder.putonshow();
        // The old scene's frame whose id equals the count created so far is the one whose "free"
        // event is searched for below.
        const int oldFrames = rig.frames.created;
        // Clearing the log keeps only the second build's events, so finding "show" and "free"
        // compares this build's order alone.
        rig.frames.log.events.clear();
        rig.options.SetBool("CheckBoxClearPreviousFirst", clearFirst);
        rig.builder.putonshow();
        const auto& ev = rig.frames.log.events;
        const auto firstShow = std::find_if(
            ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("show", 0) == 0; });
        const auto lastOldFree
            = std::find(ev.begin(), ev.end(), "free " + std::to_string(oldFrames));
        ASSERT_NE(firstShow, ev.end());
        ASSERT_NE(lastOldFree, ev.end());
        // With clearFirst, the old frame is freed before the first new frame shows. Without it,
        // the old scene stays up until the new one is showing.
        EXPECT_EQ(lastOldFree < firstShow, clearFirst);
    }
}

TEST(SceneBuilder, PreloadLoadsEveryFrameBeforeShowingAny)
{
    SceneRig rig;
    rig.options.SetBool("CheckBoxPreloadPanelsFirst", true);
    int shownWhenLastLoaded = -1;
    // The load hook works as a probe here. It records how many frames are shown at each load and
    // returns false, so no load fails.
    rig.frames.failLoad = [&](const std::string&) {
        int shown = 0;
        for (const auto& f : rig.builder.SceneFrames())
            shown += static_cast<FakeFrame*>(f.get())->shown;
        shownWhenLastLoaded = shown;
        return false;
    };
    rig.library.SetDefaultImages(200);
    rig.builder.putonshow();
    // The value left is from the last load, and it is 0, so every load came before any frame was
    // shown.
    EXPECT_EQ(shownWhenLastLoaded, 0);
    for (const auto& f : rig.builder.SceneFrames())
        EXPECT_TRUE(static_cast<FakeFrame*>(f.get())->shown);
}

TEST(SceneBuilder, APictureThatDoesNotLoadIsReplacedFromItsList)
{
    SceneRig rig;
    rig.options.SetInt("acNumberEditImageItemsMax", 1);
    // Only img9 fails. The builder must then draw a replacement from the same list into the same
    // frame.
    rig.frames.failLoad = [](const std::string& file) { return file == "/default/img9.jpg"; };
    rig.builder.putonshow(); // the pool is drawn from its back: img9 first
    ASSERT_EQ(rig.Frames(FrameKind::Image).size(), 1u);
    FakeFrame* f = rig.Frames(FrameKind::Image)[0];
    EXPECT_NE(f->settings.fileName, "/default/img9.jpg");
    // Two loads: the failed img9 and its replacement.
    EXPECT_EQ(f->loads, 2);
    // The broken one stays consumed.
    const auto& pool = rig.library.defaultList->indexPool;
    // The broken index 9 is not put back into the pool, so later draws cannot pick it again.
    EXPECT_EQ(std::count(pool.begin(), pool.end(), 9), 0);
}

TEST(SceneBuilder, EveryPictureStartsLoadingBeforeTheFirstIsTaken)
{
    SceneRig rig;
    // Each load needs two waits before it completes, so loads that run in parallel share their
    // waits.
    rig.frames.loadWaits = 2;
    rig.builder.putonshow();
    const auto images = rig.Frames(FrameKind::Image);
    ASSERT_GE(images.size(), 2u);
    const auto& ev = rig.frames.log.events;
    const auto firstLoad = std::find_if(
        ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("load", 0) == 0; });
    for (FakeFrame* f : images) {
        EXPECT_EQ(f->startLoads, 1);
        EXPECT_EQ(f->loads, 1);
        EXPECT_TRUE(f->shown);
        // Each frame's "start" event comes before the first "load" event: all loads begin before
        // any is collected.
        EXPECT_LT(std::find(ev.begin(), ev.end(), "start " + std::to_string(f->id)), firstLoad);
    }
    // They load side by side: the waits of one cover the others'.
    EXPECT_EQ(rig.frames.log.waits, 2);
}

// The failed first load and the replacement each start in the background, at three waits apiece.
TEST(SceneBuilder, AReplacementPictureAlsoLoadsInTheBackground)
{
    SceneRig rig;
    rig.options.SetInt("acNumberEditImageItemsMax", 1);
    rig.frames.loadWaits = 3;
    rig.frames.failLoad = [](const std::string& file) { return file == "/default/img9.jpg"; };
    rig.builder.putonshow();
    ASSERT_EQ(rig.Frames(FrameKind::Image).size(), 1u);
    FakeFrame* f = rig.Frames(FrameKind::Image)[0];
    EXPECT_EQ(f->startLoads, 2);
    EXPECT_EQ(f->loads, 2);
    // Six waits: three for the broken img9 and three for its replacement, run one after the other
    // since only one frame loads.
    EXPECT_EQ(rig.frames.log.waits, 6);
    EXPECT_TRUE(f->shown);
}

TEST(SceneBuilder, AnEndWhileAPictureLoadsStopsTheBuildWithoutTakingIt)
{
    for (const bool exiting : { true, false }) {
        SCOPED_TRACE(exiting ? "exit" : "abort");
        SceneRig rig;
        // Loads never finish on their own. The third wait raises the exit or the abort.
        rig.frames.loadWaits = 1000;
        rig.pump.onWait = [&] {
            if (++rig.frames.log.waits == 3) {
                if (exiting)
                    rig.host.exiting = true;
                else
                    rig.builder.RequestAbort();
            }
        };
        rig.builder.putonshow();
        // Waits stop at exactly 3, so the build notices the stop at once. No frame is loaded or
        // shown.
        EXPECT_EQ(rig.frames.log.waits, 3);
        EXPECT_FALSE(rig.builder.Busy());
        for (FakeFrame* f : rig.Frames(FrameKind::Image)) {
            EXPECT_EQ(f->loads, 0);
            EXPECT_FALSE(f->shown);
        }
    }
}

TEST(SceneBuilder, RepeatSingleImageReusesTheFirstPictureWithoutAPoolIndex)
{
    SceneRig rig;
    rig.options.SetBool("acCheckBoxRepeatSingleImage", true);
    // Only one pick is drawn, and every image frame repeats its file name.
    rig.builder.putonshow();
    const auto images = rig.Frames(FrameKind::Image);
    ASSERT_GE(images.size(), 2u);
    for (auto* f : images)
        EXPECT_EQ(f->settings.fileName, images[0]->settings.fileName);
    EXPECT_EQ(rig.picks.draws, 1);
}

TEST(SceneBuilder, DateFramesTakeTheShuffledCustomTexts)
{
    SceneRig rig;
    rig.options.SetInt("acNumberEditDateItemsMin", 2);
    rig.options.SetInt("acNumberEditDateItemsMax", 2);
    // Lines beginning with "//" or a backslash are dropped. That leaves first, second and third
    // for the three shuffled positions.
    rig.options.SetText("MemoCustomTexts", "first\n// a comment\nsecond\n\\skipped\nthird");
    // quote count, date count, then the pool shuffle (positions 0..2).
    rig.random.script = { 2, 1, 2, 1, 2 };
    rig.builder.putonshow();
    // Shuffle: swap 0<->2 (2,1,0), 1<->1, 2<->2 stays.
    const auto dates = rig.Frames(FrameKind::Date);
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0]->text, "third");
    EXPECT_EQ(dates[1]->text, "second");
    // Date frames are the fast ones: FastUpdateFrames updates them and leaves the quote alone.
    EXPECT_TRUE(rig.builder.HasFastFrames());
    rig.builder.FastUpdateFrames();
    EXPECT_EQ(dates[0]->fastUpdates, 1);
    EXPECT_EQ(rig.Frames(FrameKind::Quote)[0]->fastUpdates, 0);
}

TEST(SceneBuilder, DatesOffWhenTheirGroupIsOff)
{
    SceneRig rig;
    rig.options.SetInt("acNumberEditDateItemsMin", 1);
    rig.options.SetInt("acNumberEditDateItemsMax", 3);
    // The group switch wins over a date min of 1, and the scene still succeeds on its first
    // attempt.
    rig.options.SetBool("acCheckGroupBoxDateMessages", false);
    rig.builder.putonshow();
    EXPECT_TRUE(rig.Frames(FrameKind::Date).empty());
    EXPECT_EQ(rig.builder.LastAttempts(), 1);
}

TEST(SceneBuilder, ShowQuoteItemOutsideItsRangeCountsAsAlways)
{
    // Items outside the radio group's range act as "always" and give one quote. Item 2 alone gives
    // none.
    for (const int item : { -1, 3, 1000 }) {
        SCOPED_TRACE(item);
        SceneRig rig;
        rig.options.SetInt("RadioGroupShowQuote", item);
        rig.builder.putonshow();
        EXPECT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
    }
    SceneRig never;
    never.options.SetInt("RadioGroupShowQuote", 2);
    never.builder.putonshow();
    EXPECT_TRUE(never.Frames(FrameKind::Quote).empty());
}

TEST(SceneBuilder, PreviewAndScaleDecideTheLimits)
{
    // In preview the 152 x 112 monitor split 3 x 3 makes cells of 50 x 37 (152 / 3 and 112 / 3,
    // truncated).
    SceneRig rig(3, 3, 152, 112);
    rig.host.previewMode = true;
    rig.host.scaleX = 0.1;
    rig.host.scaleY = 0.25;
    rig.cells.recordRequests = true;
    rig.builder.putonshow();
    ASSERT_GE(rig.cells.requests.size(), 2u);
    // The quote request's 10, 25 and 325 match 100 × 0.1, 100 × 0.25 and 1300 × 0.25. The max
    // width of 999 stays unscaled.
    const SceneCellRequest& quote = rig.cells.requests[0];
    EXPECT_EQ(quote.minWidth, 10);
    EXPECT_EQ(quote.maxWidth, 999);
    EXPECT_EQ(quote.minHeight, 25);
    EXPECT_EQ(quote.maxHeight, 325);
    EXPECT_EQ(quote.minRatio, 100);
    EXPECT_FALSE(quote.allowSpanAcross);
    EXPECT_TRUE(quote.evenRule);
    // Images get 30 x 30 minimums in preview and may span across cells, which quotes may not.
    const SceneCellRequest& image = rig.cells.requests[1];
    EXPECT_EQ(image.minWidth, 30);
    EXPECT_EQ(image.minHeight, 30);
    EXPECT_EQ(image.maxWidth, 999);
    EXPECT_TRUE(image.allowSpanAcross);
    // 50 x 37 grid cells suit images in preview.
    EXPECT_GE(rig.Frames(FrameKind::Image).size(), 2u);
}

TEST(SceneBuilder, WantFullAsksForAWholeMonitorOnce)
{
    SceneRig rig;
    rig.options.SetBool("acCheckBoxAtLeastOneFullScreen", true);
    // Item 2 turns the quote off, so the first request is the full-screen image and fills the
    // whole 1920 x 1080 monitor.
    rig.options.SetInt("RadioGroupShowQuote", 2);
    rig.cells.recordRequests = true;
    rig.builder.putonshow();
    ASSERT_EQ(rig.Frames(FrameKind::Image).size(), 1u);
    EXPECT_EQ(rig.Frames(FrameKind::Image)[0]->rect, (SceneRect { 0, 0, 1920, 1080 }));
    EXPECT_TRUE(rig.cells.requests[0].wantFull);
    // Only the first request asks for a whole monitor. Later ones ask for ordinary cells.
    EXPECT_FALSE(rig.cells.requests[1].wantFull);
}

TEST(SceneBuilder, CropRatioModes)
{
    struct Case {
        int mode, min, max, wantMin, wantMax;
    };
    // Mode 0 keeps the range. Mode 1 turns 150..80 into 100..150 and 50..600 into 50..900. Mode 2
    // turns 100..600 into 25..900, keeps a min of 10, and leaves the inverted 100..1 alone. Mode 3
    // opens it to 0..9999. Mode 7 changes nothing.
    const Case cases[] = {
        { 0, 100, 600, 100, 600 },
        { 1, 150, 80, 100, 150 },
        { 1, 50, 600, 50, 900 },
        { 2, 100, 600, 25, 900 },
        { 2, 10, 600, 10, 900 },
        { 2, 100, 1, 100, 1 },
        { 3, 100, 600, 0, 9999 },
        { 7, 100, 600, 100, 600 },
    };
    for (const auto& c : cases) {
        int lo = c.min;
        int hi = c.max;
        SceneBuilder::ApplyCropRatioMode(c.mode, lo, hi);
        EXPECT_EQ(lo, c.wantMin) << c.mode << " " << c.min << ".." << c.max;
        EXPECT_EQ(hi, c.wantMax) << c.mode << " " << c.min << ".." << c.max;
    }
    // The table maps items 0..7 to percents. Item 7 and anything outside 0..7 give -1.
    const int percents[] = { 100, 0, 75, 50, 25, 10, 5, -1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(SceneBuilder::CropSizingPercent(i), percents[i]);
    EXPECT_EQ(SceneBuilder::CropSizingPercent(-1), -1);
    EXPECT_EQ(SceneBuilder::CropSizingPercent(8), -1);

    // Cropping with "Allow Inverse" widens the picks of a real build.
    SceneRig rig;
    rig.options.SetInt("ComboBoxCropOrStretch", 1);
    // With cropping on, mode 2 turns the image request's range into mode 2's 25..900 row, the same
    // as for 100..600.
    rig.options.SetInt("ComboBoxCropRatioLimits", 2);
    rig.cells.recordRequests = true;
    rig.builder.putonshow();
    EXPECT_EQ(rig.cells.requests[1].minRatio, 25);
    EXPECT_EQ(rig.cells.requests[1].maxRatio, 900);
}

TEST(SceneBuilder, BookImagesByTheImageFolderChoice)
{
    struct Case {
        int item;
        bool firstFromBook;
        bool othersFromBook;
    };
    // Item 0 takes every picture from the book. Item 1 takes only the first. Items 3 and 4 take
    // none.
    for (const Case c : { Case { 0, true, true }, Case { 1, true, false }, Case { 3, false, false },
             Case { 4, false, false } }) {
        SCOPED_TRACE(c.item);
        SceneRig rig;
        rig.library.SetBooks({ { { "q" }, 5 } });
        rig.options.SetInt("ComboBoxImageCellImageDir", c.item);
        rig.builder.putonshow();
        const auto images = rig.Frames(FrameKind::Image);
        ASSERT_GE(images.size(), 2u);
        // rfind with position 0 finds the prefix only at the start, so this is a starts-with test.
        EXPECT_EQ(images[0]->settings.fileName.rfind("/books/", 0) == 0, c.firstFromBook);
        EXPECT_EQ(images[1]->settings.fileName.rfind("/books/", 0) == 0, c.othersFromBook);
    }
    // Item 2: both lists' scripts run once, then a draw over both counts.
    SceneRig rig;
    rig.library.SetBooks({ { { "q" }, 5 } });
    rig.options.SetInt("ComboBoxImageCellImageDir", 2);
    rig.options.SetInt("acNumberEditImageItemsMax", 1);
    rig.options.SetText("MemoCustomTexts", "");
    // One quote, no date, the quote's cell, then r = 15 > 5 book images.
    rig.random.script = { 1, 0, 0, 15 };
    rig.builder.putonshow();
    ASSERT_EQ(rig.Frames(FrameKind::Image).size(), 1u);
    EXPECT_EQ(rig.Frames(FrameKind::Image)[0]->settings.fileName.rfind("/default/", 0), 0u);
    // Item 2 runs the scripts of both the book list and the default list, one run each.
    EXPECT_EQ(rig.library.scriptRuns, 2);
}

TEST(SceneBuilder, ImageScriptsRunOncePerListPerScene)
{
    SceneRig rig;
    rig.builder.putonshow();
    EXPECT_EQ(rig.library.scriptRuns, 1);
    rig.builder.putonshow();
    // One script run per list per scene: the count rises by one with each build.
    EXPECT_EQ(rig.library.scriptRuns, 2);
}

TEST(SceneBuilder, AGetPickErrorIsReportedAndTheAttemptAbandoned)
{
    struct BrokenPicks : FakePicks {
        using FakePicks::FakePicks;
        // The pick reports -1 for every draw. Each attempt is abandoned, and all kMaxAttempts are
        // used.
        int get_NonRepeating_RandomImageIndex(KoConfigEntryManager*) override { return -1; }
    };
    SceneRig rig;
    BrokenPicks broken(rig.random);
    // The same rig parts are passed in the builder's dependency order, with the broken picks in
    // place of rig.picks.
    SceneBuilder builder({ rig.options, rig.host, rig.library, rig.library, broken, rig.cells,
        rig.frames, rig.pump, rig.random, rig.customTexts, rig.customTextPool });
    builder.putonshow();
    EXPECT_EQ(builder.LastAttempts(), SceneBuilder::kMaxAttempts);
    ASSERT_FALSE(rig.host.messages.empty());
    // Only the first message is checked. The error text carries a contact address and the function
    // name.
    EXPECT_EQ(rig.host.messages[0],
        "ATTN: Error in get_NonRepeating_RandomImageIndex; please report to bugs@sundrift.invalid");
}

TEST(SceneBuilder, ANullFrameIsReportedAndNotKept)
{
    struct NullQuotes : FakeFrameFactory {
        // Every quote frame comes back null. The builder reports that once and keeps going without
        // the quote, so the first attempt still succeeds.
        std::unique_ptr<ISceneFrame> CreateQuoteFrame(const SceneRect&) override { return nullptr; }
    };
    SceneRig rig;
    NullQuotes factory;
    SceneBuilder builder({ rig.options, rig.host, rig.library, rig.library, rig.picks, rig.cells,
        factory, rig.pump, rig.random, rig.customTexts, rig.customTextPool });
    builder.putonshow();
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0],
        "ATTN: INTERNAL ERROR -- NULL framep passed to AddFrameToKeepListOrError");
    EXPECT_EQ(builder.LastAttempts(), 1);
}

// ---- events during a build --------------------------------------------------------

// What the main form does with the actions that can arrive while a scene is
// built: each goes through the builder's idle queue or the pending marks.
struct MainFormActions {
    // The helper keeps a reference to the rig, so it must not outlive the SceneRig it was made
    // with.
    SceneRig& rig;
    struct {
        bool ImagesDirty = false;
    } pending;
    int optionsShown = 0;

    explicit MainFormActions(SceneRig& r)
        : rig(r)
    {
        // The host calls applyPending before a new build. A refresh marked during a build runs
        // there, once the build is over.
        rig.host.applyPending = [this] {
            if (pending.ImagesDirty) {
                rig.library.RefreshDefaultImages();
                pending.ImagesDirty = false;
            }
        };
    }
    // The O key: the options dialog, whose Cancel rescans the books.
    void OptionsKey()
    {
        // RunWhenIdle runs at once outside a build. During a build it posts the job, and the job
        // runs when the test calls RunPosted.
        rig.builder.RunWhenIdle([this] {
            ++optionsShown;
            rig.library.RescanBooks();
        });
    }
    // A second start with "/refresh".
    void SecondStartRefresh()
    {
        rig.builder.RunWhenIdle([this] {
            rig.library.RefreshDefaultImages();
            rig.library.RescanBooks();
        });
    }
    // The "refreshdefaultimages" quote command.
    void RefreshDefaultImagesCommand()
    {
        // While the builder is busy only the mark is set, so the default list is not freed under
        // the build.
        if (rig.builder.Busy())
            pending.ImagesDirty = true;
        else
            rig.library.RefreshDefaultImages();
    }
};

TEST(SceneBuilder, ActionsThatFreeSourcesWaitForTheBuild)
{
    enum Action { OptionsKey, SecondStart, QuoteCommand, ImageScript };
    // Every action is tried at each pump number from 1 to 12. The quote and script actions do not
    // depend on pumps, so they run only once.
    for (const Action action : { OptionsKey, SecondStart, QuoteCommand, ImageScript }) {
        // Fire at every pump of a build, one build per pump number.
        for (int call = 1; call <= 12; ++call) {
            SCOPED_TRACE(testing::Message() << "action " << action << " at pump " << call);
            SceneRig rig;
            // The second quote gives the quote command a processed line during the build. The
            // book's 4 pictures come into play through item 1.
            rig.library.SetBooks({ { { "q1", "$$$refresh", "q3" }, 4 } });
            rig.options.SetInt("ComboBoxImageCellImageDir", 1);
            MainFormActions form(rig);
            const int rescans = rig.library.rescans;
            const int refreshes = rig.library.imageRefreshes;
            switch (action) {
            case OptionsKey:
                rig.pump.at[call] = [&] { form.OptionsKey(); };
                break;
            case SecondStart:
                rig.pump.at[call] = [&] { form.SecondStartRefresh(); };
                break;
            case QuoteCommand:
                // onProcess fires while quotes are processed, when Busy is true, so the command
                // only marks the refresh.
                rig.library.onProcess = [&](std::string&) { form.RefreshDefaultImagesCommand(); };
                break;
            case ImageScript:
                // A script line runs the command, and waits for a program
                // (events run) while a key arrives.
                rig.library.onScript = [&](KoConfigEntryManager*) {
                    form.RefreshDefaultImagesCommand();
                    // The script runs the event pump itself, so the options key below arrives in
                    // the middle of a build, as a real key would.
                    rig.pump.ProcessMessages();
                    form.OptionsKey();
                };
                break;
            }
            rig.builder.putonshow();
            // An action scheduled on a pump number did fire during the build.
            EXPECT_TRUE(rig.pump.at.empty());
            // Nothing rescanned or refreshed during the build, and the build finished in one
            // attempt.
            EXPECT_EQ(rig.library.rescans, rescans);
            EXPECT_EQ(rig.library.imageRefreshes, refreshes);
            EXPECT_EQ(rig.builder.LastAttempts(), 1);
            EXPECT_FALSE(rig.builder.SceneFrames().empty());

            rig.pump.RunPosted();
            // The second build applies the pending refresh mark, and RunPosted then runs the
            // queued idle jobs.
            rig.builder.putonshow(); // pending marks are applied first
            rig.pump.RunPosted();
            // Every action except the quote command queues a rescan. Every action except the
            // options key ends in an image refresh.
            const bool freesBooks = action != QuoteCommand;
            EXPECT_EQ(rig.library.rescans > rescans, freesBooks);
            EXPECT_EQ(rig.library.imageRefreshes > refreshes, action != OptionsKey);
            if (action == QuoteCommand || action == ImageScript)
                break; // not tied to a pump number
        }
    }
}

TEST(SceneBuilder, SourcesFreedDuringAPumpAreNeverTouchedAgain)
{
    // A path that frees the books and images without waiting (it bumps the
    // generation as every rescan must): the attempt is dropped and redone.
    for (int call = 1; call <= 12; ++call) {
        SCOPED_TRACE(call);
        SceneRig rig;
        rig.library.SetBooks({ { { "q1", "q2" }, 4 } });
        rig.options.SetInt("ComboBoxImageCellImageDir", 1);
        // Even calls use repeat-single-image and odd calls draw normally, so both pick paths meet
        // the freed lists.
        rig.options.SetBool("acCheckBoxRepeatSingleImage", call % 2 == 0);
        rig.pump.at[call] = [&] {
            rig.library.RescanBooks();
            rig.library.RefreshDefaultImages();
        };
        rig.builder.putonshow();
        EXPECT_FALSE(rig.builder.SceneFrames().empty());
        EXPECT_EQ(rig.Frames(FrameKind::Quote).size(), 1u);
        EXPECT_TRUE(rig.picks.pairs.empty());
        // Only pictures of the lists alive now are in the scene's pools.
        for (const auto& book : rig.library.books)
            for (int i : book->imageList->indexPool)
                EXPECT_LT(i, book->imageList->Count());
        // The next build starts from the new lists with no leftover picks.
        rig.builder.putonshow();
        EXPECT_FALSE(rig.builder.SceneFrames().empty());
    }
}

TEST(SceneBuilder, RunWhenIdleRunsAtOnceOutsideABuild)
{
    SceneRig rig;
    int runs = 0;
    // Outside a build the job runs at once.
    rig.builder.RunWhenIdle([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // Queued in the middle of a build, the job waits in posted until RunPosted.
    rig.pump.at[1] = [&] { rig.builder.RunWhenIdle([&] { ++runs; }); };
    rig.builder.putonshow();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(rig.pump.posted.size(), 1u);
    rig.pump.RunPosted();
    EXPECT_EQ(runs, 2);
}

} // namespace
