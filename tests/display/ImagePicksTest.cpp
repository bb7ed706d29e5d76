// Non-repeating picks from image lists: pools, scenes, give-backs and lists
// that change under them.
#include "display/core/ImagePicks.h"

#include "common/core/StringUtils.h"
#include "platform/core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace {

class ImagePicksTest : public testing::Test {
protected:
    void SetUp() override
    {
        RandomInt(0, 0); // the first call seeds from the clock; take it here
        sd::platform::ProcessRandom().Seed(31337);
    }

    // A list of `count` entries; no file is read.
    static void Fill(ImageList& list, int count, const std::string& prefix = "img")
    {
        for (int i = 0; i < count; ++i)
            list.AddFile("/pictures/" + prefix + std::to_string(i) + ".jpg", nullptr);
    }

    static std::vector<int> Sorted(std::vector<int> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    static std::vector<int> Ascending(int n)
    {
        std::vector<int> v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), 0);
        return v;
    }

    ImagePicks picks;
};

} // namespace

TEST_F(ImagePicksTest, ShuffleFollowsTheDrawsFrontToBack)
{
    // Hand-worked for five entries: for k = 1..4, j = draw mod (k + 1).
    sd::platform::Random15 model;
    model.Seed(5);
    std::vector<int> expected = Ascending(5);
    for (size_t k = 1; k < 5; ++k)
        std::swap(expected[k], expected[static_cast<size_t>(model.Next()) % (k + 1)]);

    ImageList list;
    Fill(list, 5);
    sd::platform::ProcessRandom().Seed(5);
    RecycleRandomIndices(list);
    EXPECT_EQ(list.indexPool, expected);
}

TEST_F(ImagePicksTest, LongListsShuffleBeyondOneDraw)
{
    // One 15-bit draw can only swap a position past 32767 with one before
    // it, which leaves every value past 32767 in front; the widened draw
    // lets values past 32767 stay or land behind it too.
    ImageList list;
    list.markDuplicates = false; // keeps filling quick
    Fill(list, 70000);
    RecycleRandomIndices(list);
    EXPECT_EQ(Sorted(list.indexPool), Ascending(70000));
    int highBehind = 0;
    for (size_t p = 32768; p < list.indexPool.size(); ++p)
        highBehind += list.indexPool[p] >= 32768;
    EXPECT_GT(highBehind, 1000);
}

TEST_F(ImagePicksTest, EveryPictureOnceBeforeAnyAgain)
{
    ImageList list;
    Fill(list, 3);
    for (int round = 0; round < 4; ++round) {
        std::set<int> seen;
        for (int scene = 0; scene < 3; ++scene) {
            const int index = picks.get_NonRepeating_RandomImageIndex(&list);
            picks.AddPotentiallyUnusedImages_One(&list, index);
            picks.ClearTempUsedImageArray(); // the scene is drawn
            EXPECT_TRUE(seen.insert(index).second) << "round " << round;
        }
        EXPECT_EQ(seen, (std::set<int> { 0, 1, 2 }));
        EXPECT_TRUE(list.indexPool.empty());
    }
}

TEST_F(ImagePicksTest, OnePictureTwiceInOneSceneWhenThereIsNoOther)
{
    ImageList list;
    Fill(list, 1);
    const int first = picks.get_NonRepeating_RandomImageIndex(&list);
    picks.AddPotentiallyUnusedImages_One(&list, first);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(picks.get_NonRepeating_RandomImageIndex(&list), 0);
}

TEST_F(ImagePicksTest, PicturesPlacedInTheSceneAreSkipped)
{
    ImageList list;
    Fill(list, 4);
    list.indexPool = { 3, 2, 1, 0 }; // drawn from the back: 0, 1, 2, 3
    picks.AddPotentiallyUnusedImages_One(&list, 0);
    picks.AddPotentiallyUnusedImages_One(&list, 1);
    EXPECT_EQ(picks.get_NonRepeating_RandomImageIndex(&list), 2);
    // The skipped draws stay consumed.
    EXPECT_EQ(list.indexPool, (std::vector<int> { 3 }));
    // Another list's pair does not count.
    ImageList other;
    Fill(other, 4);
    other.indexPool = { 1 };
    EXPECT_EQ(picks.get_NonRepeating_RandomImageIndex(&other), 1);
}

TEST_F(ImagePicksTest, AFailedAttemptGivesItsPicturesBack)
{
    ImageList list;
    Fill(list, 10);
    list.indexPool = { 0, 1, 2, 3, 5, 6, 8, 9 }; // 4 and 7 are placed
    picks.AddPotentiallyUnusedImages_One(&list, 4);
    picks.AddPotentiallyUnusedImages_One(&list, 7);
    picks.AddPotentiallyUnusedImages_One(&list, -1); // a repeated single picture
    picks.GiveBackUnusedImages();
    EXPECT_TRUE(picks.UsedImagePairs.empty());
    EXPECT_EQ(Sorted(list.indexPool), Ascending(10));

    // Nothing goes back twice, and -1 never enters a pool.
    const std::vector<int> before = list.indexPool;
    GiveBackUnusedImages_One(&list, 4);
    GiveBackUnusedImages_One(&list, -1);
    GiveBackUnusedImages_One(nullptr, 4);
    EXPECT_EQ(list.indexPool, before);

    // Forgotten pairs are not given back.
    list.indexPool = { 0 };
    picks.AddPotentiallyUnusedImages_One(&list, 5);
    picks.ClearTempUsedImageArray();
    picks.GiveBackUnusedImages();
    EXPECT_EQ(list.indexPool, (std::vector<int> { 0 }));
}

TEST_F(ImagePicksTest, GivenBackAtARandomPlace)
{
    ImageList list;
    Fill(list, 6);
    sd::platform::Random15 model;
    model.Seed(11);
    sd::platform::ProcessRandom().Seed(11);
    std::vector<int> expected = { 0, 1, 2 };
    list.indexPool = expected;
    for (int index : { 3, 4, 5 }) {
        const int at = sd::RandomIntFrom(model, 0, static_cast<int>(expected.size()));
        expected.insert(expected.begin() + at, index);
        GiveBackUnusedImages_One(&list, index);
    }
    EXPECT_EQ(list.indexPool, expected);
}

TEST_F(ImagePicksTest, EmptyAndMissingLists)
{
    ImageList list;
    EXPECT_EQ(get_NonRepeating_RandomIndex(&list), -1);
    EXPECT_EQ(picks.get_NonRepeating_RandomImageIndex(&list), -1);
    EXPECT_EQ(get_NonRepeating_RandomIndex(nullptr), -1);
    EXPECT_EQ(picks.get_NonRepeating_RandomImageIndex(nullptr), -1);
    EXPECT_TRUE(list.indexPool.empty());
}

TEST_F(ImagePicksTest, ARescanThatShrinksTheListLeavesNoIndexOutOfRange)
{
    ImageList list;
    Fill(list, 8);
    RecycleRandomIndices(list);
    picks.AddPotentiallyUnusedImages_One(&list, 6);
    picks.AddPotentiallyUnusedImages_One(&list, 1);

    // Rescanned: three other files.
    list.Clear();
    Fill(list, 3, "new");
    ASSERT_EQ(list.indexPool.size(), 8u); // scans leave the pool alone
    picks.GiveBackUnusedImages(); // 6 is out of range, 1 is another picture now
    EXPECT_EQ(list.indexPool.size(), 8u);

    std::vector<int> drawn;
    for (int i = 0; i < 9; ++i) {
        const int index = get_NonRepeating_RandomIndex(&list);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 3);
        drawn.push_back(index);
    }
    // Three full rounds once the stale indices are gone.
    EXPECT_EQ(Sorted({ drawn[3], drawn[4], drawn[5] }), Ascending(3));
    EXPECT_EQ(Sorted({ drawn[6], drawn[7], drawn[8] }), Ascending(3));

    GiveBackUnusedImages_One(&list, 3); // beyond the new count
    EXPECT_EQ(std::count(list.indexPool.begin(), list.indexPool.end(), 3), 0);
}

TEST_F(ImagePicksTest, ForgettingAListDropsOnlyItsPairs)
{
    ImageList a, b;
    Fill(a, 4);
    Fill(b, 4);
    picks.AddPotentiallyUnusedImages_One(&a, 1);
    picks.AddPotentiallyUnusedImages_One(&b, 2);
    picks.AddPotentiallyUnusedImages_One(&a, 3);
    picks.ForgetImageList(&a);
    ASSERT_EQ(picks.UsedImagePairs.size(), 1u);
    EXPECT_EQ(picks.UsedImagePairs[0].list, &b);
    EXPECT_TRUE(picks.IsInTempUsedImageArray(&b, 2));
    EXPECT_FALSE(picks.IsInTempUsedImageArray(&a, 1));
    picks.GiveBackUnusedImages();
    EXPECT_EQ(b.indexPool, (std::vector<int> { 2 }));
    EXPECT_TRUE(a.indexPool.empty());
}

TEST_F(ImagePicksTest, ScenesWithFailedAttemptsStillShowEveryPictureOncePerRound)
{
    // Attempts that fail give their pictures back; only drawn scenes consume.
    ImageList list;
    Fill(list, 7);
    std::vector<int> shown;
    for (int scene = 0; scene < 14; ++scene) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            picks.GiveBackUnusedImages();
            const int index = picks.get_NonRepeating_RandomImageIndex(&list);
            picks.AddPotentiallyUnusedImages_One(&list, index);
            if (attempt < 2 && RandomInt(0, 1) == 0)
                continue; // this attempt failed
            shown.push_back(index);
            picks.ClearTempUsedImageArray();
            break;
        }
    }
    picks.GiveBackUnusedImages();
    ASSERT_GE(shown.size(), 7u);
    EXPECT_EQ(Sorted({ shown.begin(), shown.begin() + 7 }), Ascending(7));
}
