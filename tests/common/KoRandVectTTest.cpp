/*
 * Tests KoRandVectT, a pool of indices that Reset fills in ascending order and Shuffle permutes in
 * place with draws from the process random generator. The fixture reseeds that generator before
 * each test so that shuffles repeat from run to run. One test rebuilds the expected order with a
 * separately seeded Random15 and RandomIntFrom, which pins the exact swap pattern. Other tests
 * cover empty, negative and overstated counts.
 */
#include "common/core/KoRandVectT.h"
#include "common/core/StringUtils.h"
#include "platform/core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

class KoRandVectTTest : public testing::Test {
protected:
    void SetUp() override
    {
        // This call must come before the Seed call below. Otherwise the first RandomInt made
        // during a test would reseed from the clock, and shuffles would stop repeating.
        RandomInt(0, 0); // the first call seeds from the clock; take it here
        sd::platform::ProcessRandom().Seed(2024);
    }

    static std::vector<int> Ascending(int n)
    {
        std::vector<int> v(static_cast<size_t>(n));
        // Fills in 0, 1, ..., n-1, so Ascending(3) is {0, 1, 2}, the order that Reset is expected
        // to produce.
        std::iota(v.begin(), v.end(), 0);
        return v;
    }
};

} // namespace

TEST_F(KoRandVectTTest, EmptyAndSinglePools)
{
    KoRandVectT pool;
    EXPECT_EQ(pool.count, 0);
    pool.Shuffle();
    EXPECT_TRUE(pool.indices.empty());
    pool.Reset(0);
    pool.Shuffle();
    EXPECT_TRUE(pool.indices.empty());
    // A negative count is clamped: count reads back as 0 and no indices are made.
    pool.Reset(-3);
    EXPECT_EQ(pool.count, 0);
    EXPECT_TRUE(pool.indices.empty());
    pool.Reset(1);
    pool.Shuffle();
    EXPECT_EQ(pool.indices, std::vector<int> { 0 });
}

TEST_F(KoRandVectTTest, ShufflesStayPermutationsAndResetRestoresOrder)
{
    KoRandVectT pool;
    pool.Reset(5);
    EXPECT_EQ(pool.indices, Ascending(5));
    bool changed = false;
    for (int round = 0; round < 200; ++round) {
        pool.Shuffle();
        // One shuffle that differs from ascending order in any of the 200 rounds is enough to set
        // changed.
        changed |= pool.indices != Ascending(5);
        std::vector<int> sorted = pool.indices;
        std::sort(sorted.begin(), sorted.end());
        // Each shuffle must still hold every index exactly once, which is checked by sorting a
        // copy.
        ASSERT_EQ(sorted, Ascending(5));
    }
    EXPECT_TRUE(changed);
    pool.Reset(3);
    EXPECT_EQ(pool.count, 3);
    EXPECT_EQ(pool.indices, Ascending(3));
}

TEST_F(KoRandVectTTest, PartnerIsDrawnOverTheWholePool)
{
    // The order the algorithm gives for a seed: each position swaps with a
    // partner from 0..n-1, not only from the positions still to come.
    for (int n : { 2, 3, 7, 40000 }) {
        sd::platform::Random15 model;
        model.Seed(77);
        std::vector<int> expected = Ascending(n);
        // Draws are consumed in the same order that Shuffle must consume them from the process
        // generator seeded with 77. With n = 40000 the partner range is wider than one 15-bit
        // draw.
        for (int i = 0; i < n; ++i)
            std::swap(expected[static_cast<size_t>(i)],
                expected[static_cast<size_t>(sd::RandomIntFrom(model, 0, n - 1))]);

        sd::platform::ProcessRandom().Seed(77);
        KoRandVectT pool;
        pool.Reset(n);
        pool.Shuffle();
        EXPECT_EQ(pool.indices, expected) << n;
    }
}

TEST_F(KoRandVectTTest, CountBeyondTheVectorIsNotFollowed)
{
    KoRandVectT pool;
    pool.Reset(4);
    // The count claims 100 entries while the vector holds 4. Shuffle must stay within the vector
    // and leave a permutation of 0..3.
    pool.count = 100;
    pool.Shuffle();
    std::vector<int> sorted = pool.indices;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Ascending(4));
}
