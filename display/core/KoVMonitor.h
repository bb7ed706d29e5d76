#pragma once
// Virtual monitor cells: the rectangles a scene frame may fill.
//
// KoVMonitor is one cell; KoVMonitorManager is the ordered cell list that
// BuildVirtualMonitors (KoVMonitorBuild.h) fills. The list order is part of
// the contract: cells are appended and never reordered, lookups return the
// first match, and the lowest-penalty fallback of a pick takes the first cell
// with the lowest score.
//
// Cell pointers handed out by the manager point into its vector: they stay
// valid until the next append or Clear(), so a pick is made only on a built
// list. GUI thread only.

#include "display/core/KoVMonitorMemory.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A rectangle in pixels: left, top, width and height.
struct VRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const VRect&) const = default;
};

class KoVMonitor {
public:
    static constexpr int kMarkCount = 10;
    static constexpr int kMarkReserved = 0; // never set by the display itself
    static constexpr int kMarkTaken = 1; // taken by the scene being built

    KoVMonitor() = default;
    KoVMonitor(const KoVMonitor&) = default;
    KoVMonitor(KoVMonitor&&) noexcept = default;
    KoVMonitor& operator=(const KoVMonitor&) = default;
    KoVMonitor& operator=(KoVMonitor&&) noexcept = default;
    virtual ~KoVMonitor() = default;

    // False for null; true for this very cell; otherwise whether the
    // interiors intersect (cells that only share an edge do not overlap).
    bool Overlaps(const KoVMonitor* other) const;

    VRect Rect() const { return { left, top, width, height }; }
    bool IsTaken() const { return marks[kMarkReserved] != 0 || marks[kMarkTaken] != 0; }

    bool operator==(const KoVMonitor&) const = default;

    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int hspan = 1; // side-by-side merges add the spans of both parts
    int vspan = 1; // stacked merges add the spans of both parts
    int singlemonid = -1; // monitor index or tiling line number; -1 across monitors
    bool unequal = false; // joins monitor parts of different extents
    bool fullmonitor = false; // a whole monitor or a whole tiling line
    std::string name; // the tiling line's flags text, carried along only
    std::array<int, kMarkCount> marks {};
};

// Interior-intersection test of two rectangles.
bool RectsOverlap(const VRect& a, const VRect& b);

// left += marginX, top += marginY, width -= 2 * marginX, height -= 2 * marginY,
// saturating at the 32-bit range.
void ShrinkRectByMargins(int& left, int& top, int& width, int& height, int marginX, int marginY);

// The cells in list order; big lists are held in large pages where the
// system has them (KoVMonitorMemory.h).
using KoVMonitorList = std::vector<KoVMonitor, CellBlockAllocator<KoVMonitor>>;

class KoVMonitorManager {
public:
    // The most cells a list holds, merged cells included. Split counts have
    // no limit of their own (tiling lines may ask for any); this bound keeps
    // every layout's build within half a timer tick and its cells to some
    // 11 MB (a 20 x 20 split, the options dialog's largest, makes 44,100
    // cells on one monitor; on two side by side it would merge into 172,200
    // and is cut). A list that reached it is Cut().
    static constexpr int kMaxCells = 100000;
    // Cells reaching beyond +-kCoordLimit are refused, so that adding two
    // adjacent cells' extents can never leave the 32-bit range.
    static constexpr int kCoordLimit = 1 << 29;

    KoVMonitorManager() = default;
    KoVMonitorManager(const KoVMonitorManager&) = delete;
    KoVMonitorManager& operator=(const KoVMonitorManager&) = delete;
    virtual ~KoVMonitorManager() = default;

    // Appends one cell with all marks 0. A cell whose width or height is
    // below 1, or that reaches beyond kCoordLimit, is not added: false then;
    // likewise any cell once the list holds kMaxCells (Cut() is set).
    bool AddVMonitor(int left, int top, int width, int height, int hspan, int vspan, bool unequal,
        int singlemonid, bool fullmonitor, const std::string& name);

    // Appends the whole rectangle (a fullmonitor cell) unless noWholeCell,
    // then the hsplit x vsplit grid, column by column and top to bottom
    // within a column; grid cells are width / hsplit by height / vsplit
    // (truncated) from the top-left corner, so remainder pixels at the right
    // and bottom belong to the whole cell only. A split count below 1 adds no
    // grid. Stops at kMaxCells.
    void AddSplitVMonitors(bool noWholeCell, int left, int top, int width, int height, int hsplit,
        int vsplit, int singlemonid, const std::string& name);

    // Appends merged cells pass after pass until a pass adds none. A pass
    // looks at the ordered pairs (A, B) of the cells present at its start, in
    // index order: B right of A with the same top and height gives the
    // side-by-side union, else B below A with the same left and width gives
    // the stacked union. A union already in the list is not added again (and
    // loses that cell's unequal mark when the union's own is clear). Cells
    // are found through groups of cells sharing an edge, so a pass costs
    // about the number of adjacent pairs rather than the square of the cell
    // count; the result is the same list, in the same order, as comparing
    // every pair. Once the list holds kMaxCells the merge stops (Cut()).
    void MergeAdjacentVMonitors();

    // The first cell with exactly this rectangle; null when none.
    KoVMonitor* FindByRect(int left, int top, int width, int height);

    // Sets mark markIndex (0..9; others are ignored) of the cell, and with
    // alsoOverlapping of every other cell that overlaps it; with no cell and
    // alsoOverlapping, of every cell.
    void MarkCell(int markIndex, int value, KoVMonitor* cell, bool alsoOverlapping);
    // Sets marks 0 and 1 of every cell to 0: no cell is taken.
    void ClearTakenMarks();

    // Picks a free cell for a frame kind. Every cell gets a penalty (even
    // spans across monitors, unequal parts, spanning monitors, not a whole
    // monitor, each size and ratio limit missed; ratio = trunc(100 * width /
    // height), 0 for height 0). A free cell of penalty 0 is drawn at random
    // (RandomInt) among all such cells. When there is none, no taken cell
    // has penalty 0, and fixups is set, the first free cell with the lowest
    // penalty is taken. Otherwise null.
    KoVMonitor* ScoreAndPickVMonitor(bool evenRule, bool allowUnequal, bool allowSpanAcross,
        bool wantFull, int minWidth, int maxWidth, int minHeight, int maxHeight, int minRatio,
        int maxRatio, bool fixups);

    // True when some cell overlaps the rectangle.
    bool OverlapsAny(int left, int top, int width, int height) const;

    // Empties the list (and clears Cut()).
    void Clear();
    // True when a cell was left out because the list held kMaxCells.
    bool Cut() const { return cut_; }
    int Count() const { return static_cast<int>(cells_.size()); }
    // 0 <= index < Count().
    KoVMonitor* Cell(int index) { return &cells_[static_cast<size_t>(index)]; }
    const KoVMonitor* Cell(int index) const { return &cells_[static_cast<size_t>(index)]; }
    const KoVMonitorList& Cells() const { return cells_; }

private:
    KoVMonitorList cells_;
    bool cut_ = false;
};

// The merge done the plain way: every ordered pair per pass, rectangles found
// by a linear scan. Quadratic (and worse) in the cell count; kept as the
// reference that tests and benchmarks hold MergeAdjacentVMonitors against.
void MergeAdjacentVMonitorsPlain(KoVMonitorManager& monitors);
