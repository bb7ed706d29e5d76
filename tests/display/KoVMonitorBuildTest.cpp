// Building the cell list from monitor layouts and tiling lines.
#include "display/core/KoVMonitorBuild.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// One expected cell as ExpectCells checks it. The defaults (spans 1 by 1, equal, no name) let most
// rows give only the rectangle, the monitor id and whether it is a whole-monitor cell.
struct CellRow {
    CellRow(VRect r, int i, bool f, int h = 1, int v = 1, bool u = false, std::string n = {})
        : rect(r)
        , id(i)
        , full(f)
        , hspan(h)
        , vspan(v)
        , unequal(u)
        , name(std::move(n))
    {
    }
    VRect rect;
    int id;
    bool full;
    int hspan, vspan;
    bool unequal;
    std::string name;
};

// The count is asserted before the loop so that a wrong count stops the test before Cell(i) is
// asked for a cell the list lacks. Cells are then compared in list order, so each expected list
// must follow the build's own order, not just hold the same cells.
void ExpectCells(const KoVMonitorManager& m, const std::vector<CellRow>& rows)
{
    ASSERT_EQ(m.Count(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const KoVMonitor& c = *m.Cell(static_cast<int>(i));
        const CellRow& r = rows[i];
        SCOPED_TRACE("cell " + std::to_string(i));
        EXPECT_EQ(c.Rect(), r.rect);
        EXPECT_EQ(c.singlemonid, r.id);
        EXPECT_EQ(c.fullmonitor, r.full);
        EXPECT_EQ(c.hspan, r.hspan);
        EXPECT_EQ(c.vspan, r.vspan);
        EXPECT_EQ(c.unequal, r.unequal);
        EXPECT_EQ(c.name, r.name);
    }
}

// The settings as the options dialog's defaults have them, merging on.
class KoVMonitorBuildTest : public testing::Test {
protected:
    // Margins of 0 by 200 do nothing until acCheckGroupBoxMonitorMargins is switched on:
    // MonitorLayouts gets unshrunk 1920 x 1080 cells with them in place.
    KoVMonitorBuildTest()
    {
        options.SetBool("acCheckGroupBoxAdvancedMonitorTiling", true);
        options.SetInt("acNumberEditMonMarginX", 0);
        options.SetInt("acNumberEditMonMarginY", 200);
    }

    // Each call rebuilds into the same cells manager, and options carries over from earlier calls.
    // The desktop is always the monitors' bounding box here, so a test that needs another desktop
    // fills screens itself and calls BuildVirtualMonitors directly.
    void Build(const std::vector<VRect>& monitors, VMonitorSplit split = {})
    {
        screens.monitors = monitors;
        screens.desktop = Bounding(monitors);
        BuildVirtualMonitors(cells, options, screens, split);
    }

    // The memo stays in options, so later Build calls in the same test still see it.
    void BuildTiling(const std::string& memo, const std::vector<VRect>& monitors)
    {
        options.SetText("MemoAdvancedCustomTiling", memo);
        Build(monitors);
    }

    // Example: {0,0,1920,1080} and {-1920,0,1920,1080} give l -1920, t 0, r 1920, b 1080, so
    // {-1920, 0, 3840, 1080}. No rectangles give a default VRect.
    static VRect Bounding(const std::vector<VRect>& rects)
    {
        if (rects.empty())
            return {};
        int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
        for (const VRect& x : rects) {
            l = std::min(l, x.left);
            t = std::min(t, x.top);
            r = std::max(r, x.left + x.width);
            b = std::max(b, x.top + x.height);
        }
        return { l, t, r - l, b - t };
    }

    MapDisplayOptions options;
    VMonitorScreens screens;
    KoVMonitorManager cells;
};

} // namespace

// Whole-monitor cells come first, each carrying the monitor's index in the input list as its id. A
// merged cell follows with id -1 and its spans. The zero-size case shows this: the only cell keeps
// id 1, because the monitor of no size is dropped, not renumbered.
TEST_F(KoVMonitorBuildTest, MonitorLayouts)
{
    struct Case {
        const char* what;
        std::vector<VRect> monitors;
        std::vector<CellRow> cells;
    };
    const Case cases[] = {
        { "one monitor", { { 0, 0, 1920, 1080 } }, { { { 0, 0, 1920, 1080 }, 0, true } } },
        { "two side by side", { { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } },
            { { { 0, 0, 1920, 1080 }, 0, true }, { { 1920, 0, 1920, 1080 }, 1, true },
                { { 0, 0, 3840, 1080 }, -1, false, 2, 1 } } },
        { "different widths side by side", { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1080 } },
            { { { 0, 0, 1920, 1080 }, 0, true }, { { 1920, 0, 1280, 1080 }, 1, true },
                { { 0, 0, 3200, 1080 }, -1, false, 2, 1, true } } },
        { "stacked, the second listed first", { { 0, 1080, 1920, 1080 }, { 0, 0, 1920, 1080 } },
            { { { 0, 1080, 1920, 1080 }, 0, true }, { { 0, 0, 1920, 1080 }, 1, true },
                { { 0, 0, 1920, 2160 }, -1, false, 1, 2 } } },
        { "different heights and an offset: no merge",
            { { 0, 0, 1920, 1080 }, { 1920, 56, 1280, 1024 } },
            { { { 0, 0, 1920, 1080 }, 0, true }, { { 1920, 56, 1280, 1024 }, 1, true } } },
        { "a monitor left of the primary", { { 0, 0, 1920, 1080 }, { -1920, 0, 1920, 1080 } },
            { { { 0, 0, 1920, 1080 }, 0, true }, { { -1920, 0, 1920, 1080 }, 1, true },
                { { -1920, 0, 3840, 1080 }, -1, false, 2, 1 } } },
        { "cloned monitors: the first makes the cells",
            { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 }, { 100, 100, 800, 600 } },
            { { { 0, 0, 1920, 1080 }, 0, true } } },
        { "no monitors", {}, {} },
        { "a monitor of no size", { { 0, 0, 0, 0 }, { 0, 0, 640, 480 } },
            { { { 0, 0, 640, 480 }, 1, true } } },
    };
    // Every case runs with the constructor's options, since none of them changes options.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(c.monitors);
        ExpectCells(cells, c.cells);
    }
}

// Each monitor is cut 3 x 3. Cell 0 is the first whole monitor and cells 1 to 9 are its grid, so
// cell 10 is the second whole monitor. Together they form 6 columns by 3 rows: 6*7/2 = 21 column
// runs times 3*4/2 = 6 row runs gives 126 cells.
TEST_F(KoVMonitorBuildTest, SplitMonitorsSideBySideMergeIntoOneGrid)
{
    Build({ { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } }, { true, 3, 3 });
    // Side by side the grids form one 6 x 3 grid with 21 x 6 aligned blocks;
    // the whole monitors are two of those blocks.
    EXPECT_EQ(cells.Count(), 21 * 6);
    EXPECT_EQ(cells.Cell(0)->Rect(), (VRect { 0, 0, 1920, 1080 }));
    EXPECT_EQ(cells.Cell(10)->Rect(), (VRect { 1920, 0, 1920, 1080 }));
    EXPECT_TRUE(cells.Cell(10)->fullmonitor);
    // The union is looked up by its rectangle, since its place in the list is not fixed here.
    const KoVMonitor* both = nullptr;
    for (const KoVMonitor& c : cells.Cells())
        if (c.Rect() == VRect { 0, 0, 3840, 1080 })
            both = &c;
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->singlemonid, -1);
    // The two whole cells meet first, so the union counts two spans.
    EXPECT_EQ(both->hspan, 2);
    EXPECT_EQ(both->vspan, 1);
}

// A 2 x 1 split of 800 x 600 gives the whole cell and two 400-wide halves.
TEST_F(KoVMonitorBuildTest, MergeOptions)
{
    const VMonitorSplit split { true, 2, 1 };
    options.SetBool("acCheckBoxDontMergeCells", true);
    Build({ { 0, 0, 800, 600 } }, split);
    ExpectCells(cells,
        { { { 0, 0, 800, 600 }, 0, true }, { { 0, 0, 400, 600 }, 0, false },
            { { 400, 0, 400, 600 }, 0, false } });

    options.SetBool("acCheckBoxNoMergeNotEvenFull", true);
    Build({ { 0, 0, 800, 600 } }, split);
    ExpectCells(cells, { { { 0, 0, 400, 600 }, 0, false }, { { 400, 0, 400, 600 }, 0, false } });

    // Not even full applies only together with not merging.
    options.SetBool("acCheckBoxDontMergeCells", false);
    // With merging back on, the halves join into an 800 x 600 union, but the whole cell already
    // has that rectangle, so the count stays at three.
    Build({ { 0, 0, 800, 600 } }, split);
    ExpectCells(cells,
        { { { 0, 0, 800, 600 }, 0, true }, { { 0, 0, 400, 600 }, 0, false },
            { { 400, 0, 400, 600 }, 0, false } });
}

// With 10 by 200 margins each monitor shrinks to 1920 - 20 by 1080 - 400, which is 1900 x 680. The
// two monitors are then 20 pixels apart, so nothing merges.
TEST_F(KoVMonitorBuildTest, Margins)
{
    options.SetBool("acCheckGroupBoxMonitorMargins", true);
    options.SetInt("acNumberEditMonMarginX", 10);
    options.SetInt("acNumberEditMonMarginY", 200);
    Build({ { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } });
    // Shrunk monitors no longer touch: no merged cell.
    ExpectCells(
        cells, { { { 10, 200, 1900, 680 }, 0, true }, { { 1930, 200, 1900, 680 }, 1, true } });

    // Margins larger than half a monitor leave no cell.
    options.SetInt("acNumberEditMonMarginY", 600);
    // With a 600 margin the height is 1080 - 1200, which is negative, so no cell is made.
    Build({ { 0, 0, 1920, 1080 } });
    EXPECT_EQ(cells.Count(), 0);
}

TEST_F(KoVMonitorBuildTest, MappingIntoAWindow)
{
    // A preview of 192 x 54 at 50, 20 showing a 3840 x 1080 desktop: scale
    // 0.05, applied after the margins.
    const VRect desktop { 0, 0, 3840, 1080 };
    const VRect window { 50, 20, 192, 54 };
    // Both scales come to 0.05: 192 / 3840 and 54 / 1080.
    const double sx = double(window.width) / desktop.width;
    const double sy = double(window.height) / desktop.height;
    screens.mapToWindow = [&](int& l, int& t, int& w, int& h) {
        w = static_cast<int>(std::trunc(w * sx));
        h = static_cast<int>(std::trunc(h * sy));
        l = window.left + static_cast<int>(std::trunc((l - desktop.left) * sx));
        t = window.top + static_cast<int>(std::trunc((t - desktop.top) * sy));
    };
    options.SetBool("acCheckGroupBoxMonitorMargins", true);
    options.SetInt("acNumberEditMonMarginX", 20);
    options.SetInt("acNumberEditMonMarginY", 0);
    // After the margins the first monitor is {20,0,1880,1080}. That maps to left 50 + trunc(20 *
    // 0.05) = 51 and width trunc(94) = 94. The second, at left 1940, maps to 50 + 97 = 147.
    Build({ { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } });
    ExpectCells(cells, { { { 51, 20, 94, 54 }, 0, true }, { { 147, 20, 94, 54 }, 1, true } });

    // Clones are found after mapping as well.
    options.SetBool("acCheckGroupBoxMonitorMargins", false);
    // Two identical monitors map to the same 96 x 54 rectangle, and only the first makes a cell.
    Build({ { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } });
    ExpectCells(cells, { { { 50, 20, 96, 54 }, 0, true } });

    // Tiling lines too, relative to the desktop's corner.
    screens.monitors = { { -1920, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } };
    screens.desktop = { -1920, 0, 3840, 1080 };
    options.SetText("MemoAdvancedCustomTiling", "0, 1920, 0, 1920, 1080, 1, 1");
    // The mapping is set again so it reads screens.desktop, which now begins at -1920. The tiling
    // line's left of 1920, taken from that corner, is 0 on the desktop. It maps to 50 + trunc(1920
    // * 0.05) = 146.
    screens.mapToWindow = [&](int& l, int& t, int& w, int& h) {
        w = static_cast<int>(std::trunc(w * sx));
        h = static_cast<int>(std::trunc(h * sy));
        l = window.left + static_cast<int>(std::trunc((l - screens.desktop.left) * sx));
        t = window.top + static_cast<int>(std::trunc((t - screens.desktop.top) * sy));
    };
    // Called directly so the hand-set monitors and desktop are used as they are. A 1 x 1 split
    // gives the whole cell plus an identical grid cell, hence the two rows.
    BuildVirtualMonitors(cells, options, screens, {});
    ExpectCells(cells, { { { 146, 20, 96, 54 }, 0, true }, { { 146, 20, 96, 54 }, 0, false } });
}

TEST_F(KoVMonitorBuildTest, TilingLines)
{
    struct Case {
        const char* what;
        std::string memo;
        std::vector<CellRow> cells;
    };
    const Case cases[] = {
        { "monitor number -1 becomes the line index",
            "// my layout\n0, 5000, 0, 10, 10, 1, 1, gone\n-1, 0, 0, 800, 600, 2, 1",
            // the second line lies outside the desktop but is taken as it is
            { { { 5000, 0, 10, 10 }, 0, true, 1, 1, false, "gone" },
                { { 5000, 0, 10, 10 }, 0, false, 1, 1, false, "gone" },
                { { 0, 0, 800, 600 }, 2, true }, { { 0, 0, 400, 600 }, 2, false },
                { { 400, 0, 400, 600 }, 2, false } } },
        { "flags name the cells", "0, 0, 0, 800, 600, 1, 1, big",
            { { { 0, 0, 800, 600 }, 0, true, 1, 1, false, "big" },
                { { 0, 0, 800, 600 }, 0, false, 1, 1, false, "big" } } },
        { "six fields, or a valid line commented out: nothing",
            "0, 0, 0, 800, 600, 1\n//0, 0, 0, 800, 600, 1, 1", {} },
        { "only unparsable lines: no cells and no monitors", "hello\n\n", {} },
        { "two lines side by side merge across",
            "3, 0, 0, 400, 300, 1, 1\r\n4, 400, 0, 400, 300, 1, 1\r",
            { { { 0, 0, 400, 300 }, 3, true }, { { 0, 0, 400, 300 }, 3, false },
                { { 400, 0, 400, 300 }, 4, true }, { { 400, 0, 400, 300 }, 4, false },
                { { 0, 0, 800, 300 }, -1, false, 2, 1 } } },
        { "tiling lines may overlap", "0, 0, 0, 400, 300, 0, 0\n1, 100, 100, 400, 300, -3, 2",
            { { { 0, 0, 400, 300 }, 0, true }, { { 100, 100, 400, 300 }, 1, true } } },
    };
    // Only the memo changes between cases; merging stays on throughout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildTiling(c.memo, { { 0, 0, 1920, 1080 } });
        ExpectCells(cells, c.cells);
    }

    // Tiling off, or an empty memo: the monitors.
    options.SetBool("acCheckGroupBoxAdvancedMonitorTiling", false);
    BuildTiling("0, 0, 0, 800, 600, 1, 1", { { 0, 0, 1920, 1080 } });
    ExpectCells(cells, { { { 0, 0, 1920, 1080 }, 0, true } });
    options.SetBool("acCheckGroupBoxAdvancedMonitorTiling", true);
    BuildTiling("", { { 0, 0, 1920, 1080 } });
    ExpectCells(cells, { { { 0, 0, 1920, 1080 }, 0, true } });
}

// Splitting 3000 into 30 columns makes 100-wide cells. Cell 0 is the whole cell and cells 1 to 30
// are the grid, so cell 30 is the last column, at 2900. Runs of 30 columns number 30*31/2 = 465,
// and that total includes the whole cell.
TEST_F(KoVMonitorBuildTest, TilingLineLimits)
{
    // Split counts have no limit of their own: 30 columns merge into every
    // run of them (30 x 31 / 2), the whole cell being the run of all 30.
    BuildTiling("0, 0, 0, 3000, 100, 30, 1", { { 0, 0, 1920, 1080 } });
    EXPECT_EQ(cells.Count(), 30 * 31 / 2);
    EXPECT_FALSE(cells.Cut());
    EXPECT_EQ(cells.Cell(30)->Rect(), (VRect { 2900, 0, 100, 100 }));

    // Numbers beyond 32 bits, and edges beyond the coordinate limit.
    BuildTiling("99999999999999, 0, 0, 99999999999, 100, 1, 1\n"
                "-99999999999999, 2147483647, 0, 100, 100, 1, 1\n"
                "7, -2147483648, -2147483648, 100, 100, 1, 1\n"
                "8, 10, 10, 100, 100, 1, 1",
        { { -100, -100, 1920, 1080 } });
    ExpectCells(
        cells, { { { -90, -90, 100, 100 }, 8, true }, { { -90, -90, 100, 100 }, 8, false } });
}

// However generous the layout, the list stops at the cell bound, keeps the
// cells made first, and says it was cut; a layout within the bound is whole.
TEST_F(KoVMonitorBuildTest, CellBound)
{
    // Eight 1920-wide lines placed edge to edge, each cut 20 x 20. Merging across them joins all
    // eight grids into one wide grid.
    std::string eightLines;
    for (int k = 0; k < 8; ++k)
        eightLines
            += std::to_string(k) + ", " + std::to_string(k * 1920) + ", 0, 1920, 1080, 20, 20\n";
    struct Case {
        const char* name;
        std::string tiling;
        bool merge;
        bool cut;
        // Cases with -1 are checked against kMaxCells.
        int count; // -1: the bound
    };
    const Case cases[] = {
        { "a million grid cells", "0, 0, 0, 1000, 1000, 1000, 1000", true, true, -1 },
        { "a million grid cells, no merge", "0, 0, 0, 1000, 1000, 1000, 1000", false, true, -1 },
        { "eight 20 x 20 lines side by side", eightLines, true, true, -1 },
        { "splits beyond any count", "0, 0, 0, 500000000, 500000000, 100000000, 100000000", true,
            true, -1 },
        { "one 20 x 20 line", "0, 0, 0, 1920, 1080, 20, 20", true, false, 210 * 210 },
        { "two 20 x 20 lines side by side (172,200 cells unbounded)",
            "0, 0, 0, 1920, 1080, 20, 20\n1, 1920, 0, 1920, 1080, 20, 20", true, true, -1 },
        { "two 20 x 20 lines, no merge",
            "0, 0, 0, 1920, 1080, 20, 20\n1, 1920, 0, 1920, 1080, 20, 20", false, false, 2 * 401 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge option is set per case, because the previous case may have changed it.
        options.SetBool("acCheckBoxDontMergeCells", !c.merge);
        BuildTiling(c.tiling, { { 0, 0, 1920, 1080 } });
        EXPECT_EQ(cells.Cut(), c.cut);
        EXPECT_EQ(cells.Count(), c.count < 0 ? KoVMonitorManager::kMaxCells : c.count);
        ASSERT_GT(cells.Count(), 1);
        // The first line's whole cell and grid come first, as without a bound.
        EXPECT_TRUE(cells.Cell(0)->fullmonitor);
        EXPECT_EQ(cells.Cell(0)->singlemonid, 0);
        EXPECT_FALSE(cells.Cell(1)->fullmonitor);
        EXPECT_EQ(cells.Cell(1)->left, 0);
        EXPECT_EQ(cells.Cell(1)->top, 0);
    }
    // The next build starts afresh.
    options.SetBool("acCheckBoxDontMergeCells", false);
    // A 2 x 2 split merged gives 3 column runs times 3 row runs = 9 cells, with the whole cell
    // among them. Cut() is false again, so each build resets the flag.
    BuildTiling("0, 0, 0, 800, 600, 2, 2", { { 0, 0, 1920, 1080 } });
    EXPECT_FALSE(cells.Cut());
    EXPECT_EQ(cells.Count(), 9);
    EXPECT_NE(
        CutLayoutText().find(std::to_string(KoVMonitorManager::kMaxCells)), std::string::npos);
}

// A field reads its leading number: "4px" gives 4 and "5 6" gives 5. Non-numbers and empty fields
// give 0, and values beyond int clamp to INT_MAX or INT_MIN. Text after the seventh field becomes
// the flags, trimmed at both ends. A trailing empty field does not count as a seventh field.
TEST(ParseCustomTilingLineTest, Fields)
{
    struct Case {
        const char* line;
        bool ok;
        int fields[7];
        const char* flags;
    };
    const Case cases[] = {
        { "-1, 0, 0, 800, 600, 2, 1", true, { -1, 0, 0, 800, 600, 2, 1 }, "" },
        { "1,2,3,4,5,6,7", true, { 1, 2, 3, 4, 5, 6, 7 }, "" },
        { " 1 , +2 , -3 ,4px,5 6,,7 ,  some flags , more ", true, { 1, 2, -3, 4, 5, 0, 7 },
            "some flags , more" },
        { "1,2,3,4,5,6,7,", true, { 1, 2, 3, 4, 5, 6, 7 }, "" },
        { "a,b,c,d,e,f,g", true, { 0, 0, 0, 0, 0, 0, 0 }, "" },
        { "4294967297, -4294967297, 2147483648, -2147483649, 1, 1, 1", true,
            { INT_MAX, INT_MIN, INT_MAX, INT_MIN, 1, 1, 1 }, "" },
        { "1,2,3,4,5,6", false, {}, "" },
        { "1,2,3,4,5,6,", false, {}, "" },
        { "", false, {}, "" },
        { "   ", false, {}, "" },
    };
    for (const Case& c : cases) {
        int f[7] = {};
        // Starting as "unset" shows whether a successful parse wrote the flags, even an empty one.
        std::string flags = "unset";
        const bool ok
            = ParseCustomTilingLine(c.line, f[0], f[1], f[2], f[3], f[4], f[5], f[6], flags);
        EXPECT_EQ(ok, c.ok) << c.line;
        // Fields are compared only when both the expected and the actual result are success, so a
        // failed parse is never checked field by field.
        if (!ok || !c.ok)
            continue;
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(f[k], c.fields[k]) << c.line << " field " << k;
        EXPECT_EQ(flags, c.flags) << c.line;
    }
}
