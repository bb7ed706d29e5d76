// The scene builder on the real cell manager and image picks.
#include "display/core/SceneAdapters.h"
#include "common/core/StringUtils.h"
#include "platform/core/Random.h"
#include "tests/display/SceneFakes.h"

#include <gtest/gtest.h>

using namespace sd::test;

namespace {

// The rig runs the builder on the real monitor manager, cell adapter and image picks, with fakes
// around them. Members initialise in declaration order, and several brace initialisers read
// earlier members: the library reads host.generation, the cells read monitors, and the builder
// reads nearly all. So this order must stay.
struct RealRig {
    MapDisplayOptions options;
    ScriptedRandom random { 3 };
    FakeHost host;
    FakeLibrary library { host.generation };
    KoVMonitorManager monitors;
    ImagePicks imagePicks;
    KoVMonitorSceneCells cells { monitors, {} };
    ImagePicksSceneAdapter picks { imagePicks };
    FakeFrameFactory frames;
    ScriptedPump pump;
    std::vector<std::string> customTexts;
    KoRandVectT customTextPool;
    SceneBuilder builder { { options, host, library, library, picks, cells, frames, pump, random,
        customTexts, customTextPool } };

    RealRig()
    {
        // The cells and picks draw from the process's generator, which its
        // first use seeds from the clock: take that here and pin the draws.
        RandomInt(0, 0);
        sd::platform::ProcessRandom().Seed(4242);
        FillSceneOptionDefaults(options);
        // The split of the 1920 x 1080 desktop, followed by the merge, leaves the 36 cells that
        // the first test asserts before it builds.
        monitors.AddSplitVMonitors(false, 0, 0, 1920, 1080, 3, 3, 0, "");
        monitors.MergeAdjacentVMonitors();
        // There is one book with the quotes "one" and "two" and three pictures of its own, beside
        // 20 default pictures.
        library.SetBooks({ { { "one", "two" }, 3 } });
        library.SetDefaultImages(20);
    }
};

TEST(SceneAdapters, DefaultsOnTheRealCellsAndPicks)
{
    RealRig rig;
    ASSERT_EQ(rig.monitors.Count(), 36);
    // The build runs on the real cells, so each frame's rectangle must match a cell that the
    // monitor manager can find again.
    rig.builder.putonshow();
    EXPECT_EQ(rig.builder.LastAttempts(), 1);
    int quotes = 0;
    int images = 0;
    for (const auto& f : rig.builder.SceneFrames()) {
        const auto* frame = static_cast<FakeFrame*>(f.get());
        quotes += frame->kind == FrameKind::Quote;
        images += frame->kind == FrameKind::Image;
        // Every frame sits on a cell, and that cell is taken.
        const KoVMonitor* cell = rig.monitors.FindByRect(
            frame->rect.left, frame->rect.top, frame->rect.width, frame->rect.height);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->IsTaken());
    }
    EXPECT_EQ(quotes, 1);
    EXPECT_GE(images, 1);
    // Once the scene is drawn, the real picks hold no used image pairs.
    EXPECT_TRUE(rig.imagePicks.UsedImagePairs.empty());
}

TEST(SceneAdapters, RescansDuringABuildNeverReachFreedLists)
{
    // The rescan fires at each pump number from 1 to 12, with a fresh rig for each, so that every
    // point in the build where events run gets hit once.
    for (int call = 1; call <= 12; ++call) {
        SCOPED_TRACE(call);
        RealRig rig;
        // Item 1 draws the first picture from a book, so book image lists are in use when the
        // rescan frees them.
        rig.options.SetInt("ComboBoxImageCellImageDir", 1);
        // The picks forget each list before RescanBooks and RefreshDefaultImages free it.
        // Reversed, the picks would be left holding pointers into freed lists.
        rig.pump.at[call] = [&] {
            for (const auto& book : rig.library.books)
                rig.imagePicks.ForgetImageList(book->imageList.get());
            rig.imagePicks.ForgetImageList(rig.library.defaultList.get());
            rig.library.RescanBooks();
            rig.library.RefreshDefaultImages();
        };
        rig.builder.putonshow();
        EXPECT_FALSE(rig.builder.SceneFrames().empty());
        // A second build on the same rig must start cleanly from the rescanned books and the new
        // default list.
        rig.builder.putonshow();
        EXPECT_FALSE(rig.builder.SceneFrames().empty());
    }
}

} // namespace
