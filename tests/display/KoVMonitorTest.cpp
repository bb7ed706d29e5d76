// The cell list itself: splitting, merging (the indexed merge against the
// plain one), marks and the penalty picks.
#include "display/core/KoVMonitor.h"

#include "common/core/StringUtils.h"
#include "platform/core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

namespace {

std::string Describe(const KoVMonitor& c)
{
    return "(" + std::to_string(c.left) + "," + std::to_string(c.top) + " "
        + std::to_string(c.width) + "x" + std::to_string(c.height) + " span "
        + std::to_string(c.hspan) + "," + std::to_string(c.vspan) + " id "
        + std::to_string(c.singlemonid) + (c.unequal ? " unequal" : "")
        + (c.fullmonitor ? " full" : "") + ")";
}

void ExpectSameCells(const KoVMonitorManager& a, const KoVMonitorManager& b)
{
    ASSERT_EQ(a.Count(), b.Count());
    for (int i = 0; i < a.Count(); ++i)
        ASSERT_EQ(*a.Cell(i), *b.Cell(i))
            << "cell " << i << ": " << Describe(*a.Cell(i)) << " vs " << Describe(*b.Cell(i));
}

class SeededRandom : public testing::Test {
protected:
    void SetUp() override
    {
        RandomInt(0, 0); // the first call seeds from the clock; take it here
        sd::platform::ProcessRandom().Seed(4242);
    }
};

// Random numbers from lo to hi inclusive, the same for a seed.
struct Picker {
    explicit Picker(unsigned seed)
        : gen(seed)
    {
    }
    int operator()(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    std::mt19937 gen;
};

// The same cells merged by the indexed and by the plain merge.
void MergeBoth(KoVMonitorManager& indexed, KoVMonitorManager& plain)
{
    indexed.MergeAdjacentVMonitors();
    MergeAdjacentVMonitorsPlain(plain);
}

} // namespace

TEST(KoVMonitorTest, OverlapIsInteriorOnly)
{
    KoVMonitorManager m;
    m.AddVMonitor(0, 0, 100, 100, 1, 1, false, 0, true, "");
    m.AddVMonitor(100, 0, 100, 100, 1, 1, false, 0, true, ""); // touches the first
    m.AddVMonitor(99, 99, 10, 10, 1, 1, false, 0, true, ""); // one pixel inside it
    EXPECT_FALSE(m.Cell(0)->Overlaps(nullptr));
    EXPECT_TRUE(m.Cell(0)->Overlaps(m.Cell(0)));
    EXPECT_FALSE(m.Cell(0)->Overlaps(m.Cell(1)));
    EXPECT_TRUE(m.Cell(0)->Overlaps(m.Cell(2)));
    EXPECT_TRUE(m.Cell(2)->Overlaps(m.Cell(1)));
    EXPECT_FALSE(m.OverlapsAny(0, 110, 200, 50)); // touches the first two only
    EXPECT_TRUE(m.OverlapsAny(150, 50, 1, 1));
}

TEST(KoVMonitorTest, SplitAddsWholeCellThenGridColumnByColumn)
{
    KoVMonitorManager m;
    m.AddSplitVMonitors(false, 0, 0, 1000, 600, 3, 2, 5, "tag");
    ASSERT_EQ(m.Count(), 7);
    const KoVMonitor& whole = *m.Cell(0);
    EXPECT_EQ(whole.Rect(), (VRect { 0, 0, 1000, 600 }));
    EXPECT_TRUE(whole.fullmonitor);
    EXPECT_EQ(whole.name, "tag");
    // 1000 / 3 = 333: the last pixel column belongs to the whole cell only.
    const VRect grid[] = { { 0, 0, 333, 300 }, { 0, 300, 333, 300 }, { 333, 0, 333, 300 },
        { 333, 300, 333, 300 }, { 666, 0, 333, 300 }, { 666, 300, 333, 300 } };
    for (int i = 0; i < 6; ++i) {
        const KoVMonitor& c = *m.Cell(i + 1);
        EXPECT_EQ(c.Rect(), grid[i]) << i;
        EXPECT_FALSE(c.fullmonitor);
        EXPECT_EQ(c.singlemonid, 5);
        EXPECT_EQ(c.name, "tag");
        EXPECT_EQ(c.hspan, 1);
        EXPECT_EQ(c.vspan, 1);
        for (int mark : c.marks)
            EXPECT_EQ(mark, 0);
    }
}

TEST(KoVMonitorTest, SplitCountsOutsideTheRange)
{
    struct Case {
        int width, height, hsplit, vsplit;
        bool noWhole;
        int expected;
    };
    const Case cases[] = {
        { 800, 600, 0, 3, false, 1 }, // no grid: no division by zero
        { 800, 600, 3, -2, false, 1 },
        { 800, 600, 0, 0, true, 0 },
        { 2, 600, 3, 1, false, 1 }, // grid cells 0 pixels wide are dropped
        { 800, 600, 1, 1, false, 2 }, // whole cell and an identical grid cell
        { 800, 600, 1000, 1000, true, 0 }, // grid cells of no size
        { 800, 600, 100, 60, true, 6000 }, // no limit on the counts themselves
        { 0, 600, 2, 2, false, 0 }, // a monitor of no width
        { -50, 600, 2, 2, false, 0 },
    };
    for (const Case& c : cases) {
        KoVMonitorManager m;
        m.AddSplitVMonitors(c.noWhole, 0, 0, c.width, c.height, c.hsplit, c.vsplit, 0, "");
        EXPECT_EQ(m.Count(), c.expected)
            << c.width << "x" << c.height << " split " << c.hsplit << "x" << c.vsplit;
    }
}

TEST(KoVMonitorTest, CellsBeyondTheCoordinateLimitAreRefused)
{
    KoVMonitorManager m;
    constexpr int big = KoVMonitorManager::kCoordLimit;
    EXPECT_FALSE(m.AddVMonitor(big, 0, 10, 10, 1, 1, false, 0, true, ""));
    EXPECT_FALSE(m.AddVMonitor(-big - 1, 0, 10, 10, 1, 1, false, 0, true, ""));
    EXPECT_FALSE(m.AddVMonitor(0, 0, 2147483647, 10, 1, 1, false, 0, true, ""));
    EXPECT_TRUE(m.AddVMonitor(big - 10, -big, 10, 10, 1, 1, false, 0, true, ""));
    EXPECT_EQ(m.Count(), 1);
}

TEST(KoVMonitorTest, ThreeByThreeOnOneMonitor)
{
    KoVMonitorManager m;
    m.AddSplitVMonitors(false, 0, 0, 1920, 1080, 3, 3, 0, "");
    m.MergeAdjacentVMonitors();
    ASSERT_EQ(m.Count(), 36);
    EXPECT_EQ(m.Cell(0)->Rect(), (VRect { 0, 0, 1920, 1080 }));
    EXPECT_TRUE(m.Cell(0)->fullmonitor);
    for (int i = 1; i <= 9; ++i) {
        const int column = (i - 1) / 3, row = (i - 1) % 3;
        EXPECT_EQ(m.Cell(i)->Rect(), (VRect { column * 640, row * 360, 640, 360 }));
    }
    // The first pass joins cell 1 with its neighbour below (cell 2) before
    // the one to its right (cell 4): pairs go by the partner's index.
    EXPECT_EQ(m.Cell(10)->Rect(), (VRect { 0, 0, 640, 720 }));
    EXPECT_EQ(m.Cell(10)->vspan, 2);
    EXPECT_EQ(m.Cell(11)->Rect(), (VRect { 0, 0, 1280, 360 }));
    EXPECT_EQ(m.Cell(11)->hspan, 2);
    std::set<std::tuple<int, int, int, int>> rects;
    for (const KoVMonitor& c : m.Cells()) {
        EXPECT_TRUE(rects.emplace(c.left, c.top, c.width, c.height).second)
            << "twice: " << Describe(c);
        EXPECT_EQ(c.singlemonid, 0);
        EXPECT_FALSE(c.unequal);
        EXPECT_EQ(c.fullmonitor, &c == m.Cell(0));
        if (&c != m.Cell(0)) {
            EXPECT_EQ(c.hspan, c.width / 640);
            EXPECT_EQ(c.vspan, c.height / 360);
        }
    }
}

TEST(KoVMonitorTest, AlignedBlockCountsOfAGrid)
{
    // Every aligned block of an R x C grid, the whole cell being the block of
    // all: R(R+1)/2 x C(C+1)/2 (1920 x 1080 divides by every count here).
    for (int rows = 1; rows <= 6; ++rows)
        for (int columns = 1; columns <= 6; ++columns) {
            if (rows == 1 && columns == 1)
                continue; // whole cell and grid cell are two identical cells
            KoVMonitorManager m;
            m.AddSplitVMonitors(false, 0, 0, 1920, 1080, columns, rows, 0, "");
            m.MergeAdjacentVMonitors();
            EXPECT_EQ(m.Count(), rows * (rows + 1) / 2 * columns * (columns + 1) / 2)
                << rows << " x " << columns;
        }
}

TEST(KoVMonitorTest, TheLargestSplitGivesEveryAlignedBlockOnce)
{
    // 20 x 20: 44,100 cells, a list large enough to be held in blocks of its
    // own (the plain merge would take minutes to compare).
    KoVMonitorManager m;
    m.AddSplitVMonitors(false, 0, 0, 1920, 1080, 20, 20, 3, "");
    m.MergeAdjacentVMonitors();
    ASSERT_EQ(m.Count(), 210 * 210);
    std::vector<std::tuple<int, int, int, int>> rects;
    for (const KoVMonitor& c : m.Cells()) {
        rects.emplace_back(c.left, c.top, c.width, c.height);
        if (c.left % 96 != 0 || c.width % 96 != 0 || c.top % 54 != 0 || c.height % 54 != 0
            || c.left + c.width > 1920 || c.top + c.height > 1080 || c.singlemonid != 3
            || c.unequal)
            ADD_FAILURE() << Describe(c);
    }
    std::sort(rects.begin(), rects.end());
    EXPECT_EQ(std::adjacent_find(rects.begin(), rects.end()), rects.end());
    EXPECT_EQ(m.FindByRect(0, 0, 1920, 1080), m.Cell(0));
}

TEST(KoVMonitorTest, MergingAgainAfterMoreCellsEqualsThePlainMerge)
{
    // The merge starts from whatever the list holds: merged cells, marks
    // changed since, cells added after an earlier merge.
    Picker pick(515);
    for (int layout = 0; layout < 200; ++layout) {
        KoVMonitorManager indexed, plain;
        const auto add = [&](int count) {
            for (int k = 0; k < count; ++k) {
                const int left = 10 * pick(0, 5), top = 10 * pick(0, 3);
                const int width = 10 * pick(1, 3), height = 10 * pick(1, 2);
                const int id = pick(-1, 3);
                const bool unequal = pick(0, 2) == 0;
                for (KoVMonitorManager* m : { &indexed, &plain })
                    m->AddVMonitor(left, top, width, height, 1, 1, unequal, id, false, "");
            }
        };
        add(pick(2, 8));
        MergeBoth(indexed, plain);
        const int flip = pick(0, indexed.Count() - 1);
        for (KoVMonitorManager* m : { &indexed, &plain })
            m->Cell(flip)->unequal = !m->Cell(flip)->unequal;
        add(pick(1, 4));
        MergeBoth(indexed, plain);
        SCOPED_TRACE("layout " + std::to_string(layout));
        ExpectSameCells(indexed, plain);
        if (HasFatalFailure())
            return;
    }
}

TEST(KoVMonitorTest, MergesAcrossMonitors)
{
    struct Case {
        const char* what;
        VRect a, b;
        VRect merged;
        int hspan, vspan;
        bool unequal;
    };
    const Case cases[] = {
        { "equal side by side", { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 }, { 0, 0, 3840, 1080 },
            2, 1, false },
        { "unequal widths", { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1080 }, { 0, 0, 3200, 1080 }, 2,
            1, true },
        { "stacked", { 0, 0, 1920, 1080 }, { 0, 1080, 1920, 1080 }, { 0, 0, 1920, 2160 }, 1, 2,
            false },
        { "stacked unequal heights", { 0, 0, 1920, 1080 }, { 0, 1080, 1920, 1200 },
            { 0, 0, 1920, 2280 }, 1, 2, true },
        { "second one left of the first", { 1920, 0, 1920, 1080 }, { 0, 0, 1920, 1080 },
            { 0, 0, 3840, 1080 }, 2, 1, false },
    };
    for (const Case& c : cases) {
        KoVMonitorManager m;
        m.AddVMonitor(c.a.left, c.a.top, c.a.width, c.a.height, 1, 1, false, 0, true, "");
        m.AddVMonitor(c.b.left, c.b.top, c.b.width, c.b.height, 1, 1, false, 1, true, "");
        m.MergeAdjacentVMonitors();
        ASSERT_EQ(m.Count(), 3) << c.what;
        const KoVMonitor& merged = *m.Cell(2);
        EXPECT_EQ(merged.Rect(), c.merged) << c.what;
        EXPECT_EQ(merged.hspan, c.hspan) << c.what;
        EXPECT_EQ(merged.vspan, c.vspan) << c.what;
        EXPECT_EQ(merged.unequal, c.unequal) << c.what;
        EXPECT_EQ(merged.singlemonid, -1) << c.what;
        EXPECT_FALSE(merged.fullmonitor) << c.what;
    }

    // Different heights side by side, or an offset: nothing to merge.
    KoVMonitorManager m;
    m.AddVMonitor(0, 0, 1920, 1080, 1, 1, false, 0, true, "");
    m.AddVMonitor(1920, 0, 1280, 1024, 1, 1, false, 1, true, "");
    m.AddVMonitor(0, 1100, 1920, 1080, 1, 1, false, 2, true, "");
    m.MergeAdjacentVMonitors();
    EXPECT_EQ(m.Count(), 3);
}

TEST(KoVMonitorTest, AnEqualMergeClearsTheUnequalMarkOfTheSameRectangle)
{
    KoVMonitorManager m;
    m.AddVMonitor(0, 0, 100, 100, 1, 1, false, 0, false, "");
    m.AddVMonitor(100, 0, 100, 100, 1, 1, false, 0, false, "");
    m.AddVMonitor(0, 0, 200, 100, 1, 1, true, 0, false, "");
    m.MergeAdjacentVMonitors();
    ASSERT_EQ(m.Count(), 3);
    EXPECT_FALSE(m.Cell(2)->unequal);
}

TEST(KoVMonitorTest, IndexedMergeEqualsThePlainMergeOnRandomLayouts)
{
    Picker pick(20261214);
    for (int layout = 0; layout < 300; ++layout) {
        KoVMonitorManager indexed, plain;
        const int monitorCount = pick(1, 4);
        for (int k = 0; k < monitorCount; ++k) {
            // Monitors on a coarse grid so that edges often meet; sizes from
            // a few values so that heights and widths often agree; now and
            // then a clone, a flagged cell or an odd size.
            const int width = 120 * pick(1, 3) + (pick(0, 5) == 0 ? 7 : 0);
            const int height = 120 * pick(1, 2);
            const int left = 120 * pick(-2, 4);
            const int top = 120 * pick(0, 3);
            const int hsplit = pick(1, 4);
            const int vsplit = pick(1, 4);
            const bool noWhole = pick(0, 4) == 0;
            const int id = pick(0, 3) == 0 ? 0 : k; // sometimes the same id twice
            const bool flagged = pick(0, 6) == 0; // an unmerged cell already marked unequal
            for (KoVMonitorManager* m : { &indexed, &plain }) {
                if (flagged)
                    m->AddVMonitor(left, top, width, height, 1, 1, true, -1, false, "");
                else
                    m->AddSplitVMonitors(noWhole, left, top, width, height, hsplit, vsplit, id, "");
            }
        }
        MergeBoth(indexed, plain);
        SCOPED_TRACE("layout " + std::to_string(layout));
        ExpectSameCells(indexed, plain);
        if (HasFatalFailure())
            return;
    }
}

TEST(KoVMonitorTest, AMarkClearedLaterClearsTheUnionsMadeWhileItWasSet)
{
    // The union of cells 0 and 1 is made unequal in the first pass, because
    // cell 1 is; cells 2 and 3 then clear cell 1. The second pass looks at
    // cells 0 and 1 again and clears their union as well.
    for (bool plainMerge : { false, true }) {
        KoVMonitorManager m;
        m.AddVMonitor(0, 0, 20, 10, 1, 1, false, 5, false, "");
        m.AddVMonitor(20, 0, 20, 10, 1, 1, true, 6, false, "");
        m.AddVMonitor(20, 0, 10, 10, 1, 1, false, 0, false, "");
        m.AddVMonitor(30, 0, 10, 10, 1, 1, false, 1, false, "");
        if (plainMerge)
            MergeAdjacentVMonitorsPlain(m);
        else
            m.MergeAdjacentVMonitors();
        const KoVMonitor* both = m.FindByRect(0, 0, 40, 10);
        ASSERT_NE(both, nullptr);
        EXPECT_FALSE(m.Cell(1)->unequal) << plainMerge;
        EXPECT_FALSE(both->unequal) << plainMerge;
    }
}

TEST(KoVMonitorTest, IndexedMergeEqualsThePlainMergeOnRandomRectangles)
{
    // Loose rectangles on a small lattice: the same union is often reached
    // through parts of equal and of unequal extents, in many orders, so the
    // unequal marks are set and cleared again across passes.
    Picker pick(77);
    for (int layout = 0; layout < 400; ++layout) {
        KoVMonitorManager indexed, plain;
        const int count = pick(2, 14);
        for (int k = 0; k < count; ++k) {
            const int left = 10 * pick(0, 5), top = 10 * pick(0, 3);
            const int width = 10 * pick(1, 3), height = 10 * pick(1, 2);
            const int id = pick(0, 3) == 0 ? pick(-1, 3) : 10 + k; // mostly all different
            const bool unequal = pick(0, 2) == 0;
            for (KoVMonitorManager* m : { &indexed, &plain })
                m->AddVMonitor(left, top, width, height, 1, 1, unequal, id, false, "");
        }
        MergeBoth(indexed, plain);
        SCOPED_TRACE("layout " + std::to_string(layout));
        ExpectSameCells(indexed, plain);
        if (HasFatalFailure())
            return;
    }
}

TEST(KoVMonitorTest, MarkCellSetsOverlappingCellsOnly)
{
    KoVMonitorManager m;
    m.AddSplitVMonitors(false, 0, 0, 200, 100, 2, 1, 0, ""); // whole, left half, right half
    m.AddVMonitor(200, 0, 100, 100, 1, 1, false, 1, true, ""); // touches the whole cell
    m.MarkCell(KoVMonitor::kMarkTaken, 1, m.Cell(1), true);
    EXPECT_EQ(m.Cell(0)->marks[1], 1); // the whole cell contains the left half
    EXPECT_EQ(m.Cell(1)->marks[1], 1);
    EXPECT_EQ(m.Cell(2)->marks[1], 0); // the right half only touches it
    EXPECT_EQ(m.Cell(3)->marks[1], 0);

    m.MarkCell(3, 7, m.Cell(3), false);
    EXPECT_EQ(m.Cell(3)->marks[3], 7);
    EXPECT_EQ(m.Cell(0)->marks[3], 0);

    m.MarkCell(5, 2, nullptr, true); // no cell: every cell
    for (const KoVMonitor& c : m.Cells())
        EXPECT_EQ(c.marks[5], 2);
    m.MarkCell(6, 2, nullptr, false); // no cell, not overlapping: nothing
    m.MarkCell(10, 1, m.Cell(0), true); // no such mark
    m.MarkCell(-1, 1, m.Cell(0), true);
    for (const KoVMonitor& c : m.Cells())
        EXPECT_EQ(c.marks[6], 0);

    m.ClearTakenMarks();
    for (const KoVMonitor& c : m.Cells())
        EXPECT_FALSE(c.IsTaken());
}

namespace {

struct PickArgs {
    bool evenRule = false, allowUnequal = true, allowSpanAcross = true, wantFull = false;
    int minWidth = 0, maxWidth = 99999, minHeight = 0, maxHeight = 99999;
    int minRatio = 0, maxRatio = 99999;
    bool fixups = false;
};

KoVMonitor* Pick(KoVMonitorManager& m, const PickArgs& a)
{
    return m.ScoreAndPickVMonitor(a.evenRule, a.allowUnequal, a.allowSpanAcross, a.wantFull,
        a.minWidth, a.maxWidth, a.minHeight, a.maxHeight, a.minRatio, a.maxRatio, a.fixups);
}

} // namespace

using KoVMonitorPickTest = SeededRandom;

TEST_F(KoVMonitorPickTest, EachPenaltyTermKeepsASingleCellFromBeingPerfect)
{
    struct Case {
        const char* what;
        int width, height, hspan, vspan, id;
        bool unequal, full;
        PickArgs args;
    };
    const auto with = [](auto change) {
        PickArgs a;
        change(a);
        return a;
    };
    const Case cases[] = {
        { "even span across monitors", 200, 100, 2, 1, -1, false, false,
            with([](PickArgs& a) { a.evenRule = true; }) },
        { "unequal", 200, 100, 1, 1, 0, true, false,
            with([](PickArgs& a) { a.allowUnequal = false; }) },
        { "spans monitors", 200, 100, 1, 1, -1, false, false,
            with([](PickArgs& a) { a.allowSpanAcross = false; }) },
        { "not a whole monitor", 200, 100, 1, 1, 0, false, false,
            with([](PickArgs& a) { a.wantFull = true; }) },
        { "too narrow", 200, 100, 1, 1, 0, false, true,
            with([](PickArgs& a) { a.minWidth = 201; }) },
        { "too wide", 200, 100, 1, 1, 0, false, true, with([](PickArgs& a) { a.maxWidth = 199; }) },
        { "too low", 200, 100, 1, 1, 0, false, true, with([](PickArgs& a) { a.minHeight = 101; }) },
        { "too high", 200, 100, 1, 1, 0, false, true, with([](PickArgs& a) { a.maxHeight = 99; }) },
        { "ratio too small", 200, 100, 1, 1, 0, false, true,
            with([](PickArgs& a) { a.minRatio = 201; }) },
        { "ratio too large", 200, 100, 1, 1, 0, false, true,
            with([](PickArgs& a) { a.maxRatio = 199; }) },
        // 100 * 200 / 300 = 66.67 is taken as 66.
        { "ratio truncated", 200, 300, 1, 1, 0, false, true,
            with([](PickArgs& a) { a.minRatio = 67; }) },
    };
    for (const Case& c : cases) {
        KoVMonitorManager m;
        m.AddVMonitor(0, 0, c.width, c.height, c.hspan, c.vspan, c.unequal, c.id, c.full, "");
        EXPECT_EQ(Pick(m, c.args), nullptr) << c.what;
        PickArgs fixups = c.args;
        fixups.fixups = true;
        EXPECT_EQ(Pick(m, fixups), m.Cell(0)) << c.what;
    }
    // The limits themselves are inside.
    KoVMonitorManager m;
    m.AddVMonitor(0, 0, 200, 300, 1, 1, false, 0, false, "");
    PickArgs exact;
    exact.minWidth = exact.maxWidth = 200;
    exact.minHeight = exact.maxHeight = 300;
    exact.minRatio = exact.maxRatio = 66;
    EXPECT_EQ(Pick(m, exact), m.Cell(0));
    // Odd spans across monitors, or even spans on one monitor, are fine.
    KoVMonitorManager spans;
    spans.AddVMonitor(0, 0, 300, 100, 3, 1, false, -1, false, "");
    spans.AddVMonitor(0, 200, 200, 100, 2, 1, false, 0, false, "");
    PickArgs even;
    even.evenRule = true;
    int seen = 0;
    for (int i = 0; i < 50; ++i)
        seen |= Pick(spans, even) == spans.Cell(0) ? 1 : 2;
    EXPECT_EQ(seen, 3);
}

TEST_F(KoVMonitorPickTest, ZeroPenaltyCellsAreDrawnAtRandomAmongTheFreeOnes)
{
    KoVMonitorManager m;
    for (int i = 0; i < 3; ++i)
        m.AddVMonitor(i * 100, 0, 100, 100, 1, 1, false, i, true, "");
    m.Cell(1)->marks[KoVMonitor::kMarkTaken] = 1;
    sd::platform::Random15 model;
    model.Seed(99);
    sd::platform::ProcessRandom().Seed(99);
    for (int i = 0; i < 40; ++i) {
        const int expected = sd::RandomIntFrom(model, 0, 1) == 0 ? 0 : 2;
        EXPECT_EQ(Pick(m, PickArgs {}), m.Cell(expected)) << i;
    }
}

TEST_F(KoVMonitorPickTest, FallbackOnlyWhenNoCellIsPerfect)
{
    // Penalties 2, 1, 1 in list order: the first cell with the lowest wins.
    KoVMonitorManager m;
    m.AddVMonitor(0, 0, 100, 100, 1, 1, false, 0, true, ""); // too narrow and too low
    m.AddVMonitor(100, 0, 300, 100, 1, 1, false, 1, true, ""); // too low
    m.AddVMonitor(400, 0, 300, 100, 1, 1, false, 2, true, ""); // too low
    PickArgs args;
    args.minWidth = 200;
    args.minHeight = 200;
    EXPECT_EQ(Pick(m, args), nullptr);
    args.fixups = true;
    EXPECT_EQ(Pick(m, args), m.Cell(1));
    m.Cell(1)->marks[KoVMonitor::kMarkReserved] = 1;
    EXPECT_EQ(Pick(m, args), m.Cell(2));
    m.Cell(2)->marks[KoVMonitor::kMarkTaken] = 1;
    EXPECT_EQ(Pick(m, args), m.Cell(0));
    m.Cell(0)->marks[KoVMonitor::kMarkTaken] = 1;
    EXPECT_EQ(Pick(m, args), nullptr);

    // A taken perfect cell blocks the fallback: the frame kind has a place,
    // it is merely full.
    KoVMonitorManager blocked;
    blocked.AddVMonitor(0, 0, 300, 300, 1, 1, false, 0, true, "");
    blocked.AddVMonitor(300, 0, 100, 300, 1, 1, false, 1, true, "");
    blocked.Cell(0)->marks[KoVMonitor::kMarkTaken] = 1;
    EXPECT_EQ(Pick(blocked, args), nullptr);

    // A span across monitors costs 2: a cell missing one limit beats it.
    KoVMonitorManager spans;
    spans.AddVMonitor(0, 0, 300, 300, 2, 1, false, -1, false, "");
    spans.AddVMonitor(0, 400, 300, 100, 1, 1, false, 0, false, "");
    PickArgs noSpan = args;
    noSpan.allowSpanAcross = false;
    EXPECT_EQ(Pick(spans, noSpan), spans.Cell(1));

    KoVMonitorManager empty;
    EXPECT_EQ(Pick(empty, args), nullptr);
}
