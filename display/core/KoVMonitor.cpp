#include "display/core/KoVMonitor.h"

#include "common/core/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

int SaturateToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(
        value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool WithinLimit(std::int64_t value)
{
    return value >= -KoVMonitorManager::kCoordLimit && value <= KoVMonitorManager::kCoordLimit;
}

// A cell of no area cannot hold a frame, and the limit keeps every sum of two
// cells' edges inside 32 bits.
bool Acceptable(int left, int top, int width, int height)
{
    return width >= 1 && height >= 1 && WithinLimit(left) && WithinLimit(top)
        && WithinLimit(std::int64_t(left) + width) && WithinLimit(std::int64_t(top) + height);
}

// What one ordered pair of cells would add, as the plain merge sees it.
struct MergeCandidate {
    int left, top, width, height, hspan, vspan, id;
    bool unequal;
    bool side; // side by side, else stacked
};

bool MakeCandidate(const KoVMonitor& a, const KoVMonitor& b, MergeCandidate& out)
{
    const int id = a.singlemonid == b.singlemonid ? a.singlemonid : -1;
    bool unequal = id == -1 && (a.unequal || b.unequal);
    if (a.left + a.width == b.left && a.top == b.top && a.height == b.height) {
        if (id == -1 && a.width != b.width)
            unequal = true;
        out = { a.left, a.top, a.width + b.width, a.height, a.hspan + b.hspan, a.vspan, id, unequal,
            true };
        return true;
    }
    if (a.top + a.height == b.top && a.left == b.left && a.width == b.width) {
        if (id == -1 && a.height != b.height)
            unequal = true;
        out = { a.left, a.top, a.width, a.height + b.height, a.hspan, a.vspan + b.vspan, id,
            unequal, false };
        return true;
    }
    return false;
}

// Adds the candidate unless its rectangle is there already; true when added.
template <class Find>
bool ApplyCandidate(KoVMonitorManager& monitors, const MergeCandidate& c, Find find)
{
    if (KoVMonitor* found = find(c.left, c.top, c.width, c.height)) {
        if (!c.unequal && found->unequal)
            found->unequal = false;
        return false;
    }
    return monitors.AddVMonitor(
        c.left, c.top, c.width, c.height, c.hspan, c.vspan, c.unequal, c.id, false, std::string());
}

// The merge's own arrays grow to several megabytes (KoVMonitorMemory.h).
template <class T> using LargeVector = std::vector<T, CellBlockAllocator<T>>;

// The indexed merge. It gives the list the plain merge gives, in the same
// order, but looks only at pairs that touch.
//
// A group is the cells sharing left, top and height (a side group: what a
// side-by-side union keeps of its left part) or left, top and width (a
// stack group). Cell A's right-hand partners are the side group at A's
// right edge, its lower partners the stack group at its bottom edge; each
// cell keeps those two groups as its links. A side-by-side union of A and B
// is in A's side group, and it is the member whose right-hand link is B's:
// so one walk marks the links of A's group members in an array by group
// number and finds each union with one read, with no search (stacked
// unions alike with the lower links).
//
// Each pass lays the groups out in one array, each group's cells in index
// order (a counting sort); the cells a pass appends wait in short per-group
// lists until the next pass. Everything lives in a few flat arrays: a list
// may grow to the cell bound, and memory touched for the first time is a
// good part of what such a build costs.
class CellMerger {
public:
    // One cell as the merge sees it: the fields it reads and its groups.
    struct Cell {
        int left, top, width, height, hspan, vspan, singlemonid;
        bool unequal;
        int side = -1, stack = -1, right = -1, below = -1;
        int sideEntry = -1, stackEntry = -1; // its two entries in the layout of the pass
    };

    explicit CellMerger(const KoVMonitorList& cells)
    {
        cells_.reserve(std::min<size_t>(cells.size() * 4, KoVMonitorManager::kMaxCells));
        for (const KoVMonitor& c : cells)
            Append(
                { c.left, c.top, c.width, c.height, c.hspan, c.vspan, c.singlemonid, c.unequal });
    }

    void Run();
    const LargeVector<Cell>& Cells() const { return cells_; }
    // The merge stopped at kMaxCells.
    bool Cut() const { return cut_; }

private:
    // A cell in one of its groups: what a walk reads of a partner.
    struct Entry {
        int index;
        int extent; // width in a side group, height in a stack group
        int span; // hspan in a side group, vspan in a stack group
        int singlemonid;
        int link; // the right-hand group in a side group, the lower one in a stack group
        bool unequal;
    };
    // A cell appended during the pass, in its group's list.
    struct Pending {
        int index;
        int link;
        int next; // -1 ends the list
    };
    // Per group: the member whose link this group is, for the current walk.
    struct Mark {
        int walk = -1;
        int entry; // >= 0: an entry of the layout; else -1 - the index of a pending cell
    };
    struct Key {
        int a, b, c, kind;
        bool operator==(const Key&) const = default;
    };
    struct Slot {
        Key key;
        int group; // -1: free
    };
    static size_t Hash(const Key& key, size_t slots);

    int GroupOf(const Key& key);
    // Fills the cell's unknown groups and appends it; while a pass runs,
    // also to the pending lists of its side and stack groups.
    void Append(Cell cell);
    void LayOutGroups(int previous);
    // Marks the links of the group's members for the current walk; the
    // first member wins, as the first match of the plain merge does.
    void MarkLinks(int group);
    int FoundIndex(const Mark& mark) const
    {
        return mark.entry >= 0 ? entries_[static_cast<size_t>(mark.entry)].index : -1 - mark.entry;
    }
    bool FoundUnequal(const Mark& mark) const
    {
        return mark.entry >= 0 ? entries_[static_cast<size_t>(mark.entry)].unequal
                               : cells_[static_cast<size_t>(-1 - mark.entry)].unequal;
    }
    void ClearUnequal(int index);

    LargeVector<Cell> cells_;
    LargeVector<int> clearedInPass_; // per cell, -1: never
    std::vector<int> groupClearedInPass_; // per group, -1: never
    std::vector<Mark> marks_; // per group
    int pass_ = -1;
    int walk_ = 0;
    int markedSide_ = -1, markedStack_ = -1; // the groups the current walk has marked
    int n_ = 0; // cells present when the pass began
    bool cut_ = false;

    // Group keys -> group numbers, open addressing, at most half full.
    std::vector<Slot> slots_;
    int groupCount_ = 0;

    // The groups of the cells 0..n_-1: group g's entries are entries_[at_[g]]
    // to entries_[at_[g + 1] - 1], in index order; from newAt_[g] on they
    // are the cells appended by the previous pass.
    std::vector<int> at_, newAt_, fill_;
    LargeVector<Entry> entries_;
    std::vector<int> pendingHead_; // per group, -1: none
    std::vector<Pending> pending_;
};

size_t CellMerger::Hash(const Key& k, size_t slots)
{
    const std::uint64_t x = (std::uint64_t(std::uint32_t(k.a)) << 32) | std::uint32_t(k.b);
    const std::uint64_t y = (std::uint64_t(std::uint32_t(k.c)) << 32) | std::uint32_t(k.kind);
    std::uint64_t h
        = x * 0x9e3779b97f4a7c15ull ^ (y + 0x632be59bd9b4e019ull) * 0xc2b2ae3d27d4eb4full;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h) & (slots - 1);
}

int CellMerger::GroupOf(const Key& key)
{
    if ((static_cast<size_t>(groupCount_) + 1) * 2 > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), Slot { {}, -1 });
        for (const Slot& slot : old)
            if (slot.group >= 0)
                for (size_t i = Hash(slot.key, slots_.size());; i = (i + 1) & (slots_.size() - 1))
                    if (slots_[i].group < 0) {
                        slots_[i] = slot;
                        break;
                    }
    }
    for (size_t i = Hash(key, slots_.size());; i = (i + 1) & (slots_.size() - 1)) {
        Slot& slot = slots_[i];
        if (slot.group < 0) {
            slot = { key, groupCount_++ };
            // The arrays per group cover groups made during a pass as well.
            groupClearedInPass_.push_back(-1);
            pendingHead_.push_back(-1);
            marks_.emplace_back();
            return slot.group;
        }
        if (slot.key == key)
            return slot.group;
    }
}

void CellMerger::Append(Cell c)
{
    if (c.side < 0)
        c.side = GroupOf({ c.left, c.top, c.height, 0 });
    if (c.stack < 0)
        c.stack = GroupOf({ c.left, c.top, c.width, 1 });
    if (c.right < 0)
        c.right = GroupOf({ c.left + c.width, c.top, c.height, 0 });
    if (c.below < 0)
        c.below = GroupOf({ c.left, c.top + c.height, c.width, 1 });
    const int index = static_cast<int>(cells_.size());
    cells_.push_back(c);
    clearedInPass_.push_back(-1);
    if (pass_ < 0)
        return;
    for (const auto& [group, link] : { std::pair { c.side, c.right }, { c.stack, c.below } }) {
        int& head = pendingHead_[static_cast<size_t>(group)];
        pending_.push_back({ index, link, head });
        head = static_cast<int>(pending_.size()) - 1;
        // A group whose links the current walk has marked takes the new
        // member's at once (no member has that link, or the new cell would
        // have been found).
        if (group == markedSide_ || group == markedStack_)
            marks_[static_cast<size_t>(link)] = { walk_, -1 - index };
    }
}

void CellMerger::LayOutGroups(int previous)
{
    const auto groups = static_cast<size_t>(groupCount_);
    at_.assign(groups + 1, 0);
    newAt_.assign(groups, 0);
    for (int k = 0; k < n_; ++k) {
        const Cell& c = cells_[static_cast<size_t>(k)];
        for (const int g : { c.side, c.stack }) {
            ++at_[static_cast<size_t>(g) + 1];
            newAt_[static_cast<size_t>(g)] += k < previous;
        }
    }
    for (size_t g = 0; g < groups; ++g) {
        at_[g + 1] += at_[g];
        newAt_[g] += at_[g];
    }
    fill_.assign(at_.begin(), at_.end() - 1);
    // Every pass rewrites the layout whole: a larger pass takes a new block
    // instead of having the old contents copied over.
    const auto size = 2 * static_cast<size_t>(n_);
    if (entries_.capacity() < size) {
        entries_ = {};
        entries_.reserve(size);
    }
    entries_.resize(size);
    for (int k = 0; k < n_; ++k) {
        Cell& c = cells_[static_cast<size_t>(k)];
        c.sideEntry = fill_[static_cast<size_t>(c.side)]++;
        entries_[static_cast<size_t>(c.sideEntry)]
            = { k, c.width, c.hspan, c.singlemonid, c.right, c.unequal };
        c.stackEntry = fill_[static_cast<size_t>(c.stack)]++;
        entries_[static_cast<size_t>(c.stackEntry)]
            = { k, c.height, c.vspan, c.singlemonid, c.below, c.unequal };
    }
    pendingHead_.assign(groups, -1);
    pending_.clear();
}

void CellMerger::MarkLinks(int group)
{
    const auto g = static_cast<size_t>(group);
    // The cells appended in this pass are unique, and so are all the others
    // but for copies among the cells the merge began with: where links
    // repeat, the first cell must win, so the layout is marked last and
    // backwards.
    for (int p = pendingHead_[g]; p >= 0; p = pending_[static_cast<size_t>(p)].next)
        marks_[static_cast<size_t>(pending_[static_cast<size_t>(p)].link)]
            = { walk_, -1 - pending_[static_cast<size_t>(p)].index };
    for (int e = at_[g + 1] - 1; e >= at_[g]; --e)
        marks_[static_cast<size_t>(entries_[static_cast<size_t>(e)].link)] = { walk_, e };
}

void CellMerger::ClearUnequal(int index)
{
    const auto k = static_cast<size_t>(index);
    Cell& c = cells_[k];
    c.unequal = false;
    if (index < n_) {
        entries_[static_cast<size_t>(c.sideEntry)].unequal = false;
        entries_[static_cast<size_t>(c.stackEntry)].unequal = false;
    }
    clearedInPass_[k] = pass_;
    groupClearedInPass_[static_cast<size_t>(c.side)] = pass_;
    groupClearedInPass_[static_cast<size_t>(c.stack)] = pass_;
}

void CellMerger::Run()
{
    // A pair looked at in the previous pass finds its union in the list now
    // (it was there or was added then); looking again can only clear the
    // found cell's unequal mark, and only when the union's own unequal value
    // has changed since, which needs a mark of one of the pair to have been
    // cleared since. So old pairs are looked at again only after such a
    // clear; every other old pair would change nothing and is skipped.
    int previous = 0; // cells present at the start of the previous pass
    for (pass_ = 0;; ++pass_) {
        n_ = static_cast<int>(cells_.size());
        LayOutGroups(previous);
        const auto recent
            = [this](int k) { return clearedInPass_[static_cast<size_t>(k)] >= pass_ - 1; };
        const auto groupRecent
            = [this](int g) { return groupClearedInPass_[static_cast<size_t>(g)] >= pass_ - 1; };
        bool added = false;
        for (int i = 0; i < n_; ++i) {
            // Cell i's partners: its right-hand and its lower group, both in
            // index order; walking them merged visits j as the full pair loop
            // would (a cell in both would have no width). The layout does
            // not change shape during the pass, and cell i's own unequal mark
            // cannot change during its walk: every union found or made is
            // larger than it.
            const Cell a = cells_[static_cast<size_t>(i)];
            const Entry* right = entries_.data() + at_[static_cast<size_t>(a.right)];
            const Entry* const rightEnd = entries_.data() + at_[static_cast<size_t>(a.right) + 1];
            const Entry* below = entries_.data() + at_[static_cast<size_t>(a.below)];
            const Entry* const belowEnd = entries_.data() + at_[static_cast<size_t>(a.below) + 1];
            const bool oldI = i < previous && !recent(i);
            if (oldI) {
                // Old partners matter only in a group where a mark was
                // cleared since the previous pass; elsewhere start at the
                // partners new since then.
                if (!groupRecent(a.right))
                    right = entries_.data() + newAt_[static_cast<size_t>(a.right)];
                if (!groupRecent(a.below))
                    below = entries_.data() + newAt_[static_cast<size_t>(a.below)];
            }
            if (right == rightEnd && below == belowEnd)
                continue;
            ++walk_;
            markedSide_ = markedStack_ = -1;
            while (right != rightEnd || below != belowEnd) {
                const bool side
                    = below == belowEnd || (right != rightEnd && right->index < below->index);
                const Entry& b = side ? *right++ : *below++;
                if (oldI && b.index < previous && !recent(b.index))
                    continue;

                const int id = a.singlemonid == b.singlemonid ? a.singlemonid : -1;
                const bool unequal = id == -1
                    && (a.unequal || b.unequal || (side ? a.width : a.height) != b.extent);
                if (side && markedSide_ < 0)
                    MarkLinks(markedSide_ = a.side);
                if (!side && markedStack_ < 0)
                    MarkLinks(markedStack_ = a.stack);
                // The union's own link is B's.
                const Mark& found = marks_[static_cast<size_t>(b.link)];
                if (found.walk == walk_) {
                    if (!unequal && FoundUnequal(found))
                        ClearUnequal(FoundIndex(found));
                    continue;
                }
                Cell u { a.left, a.top, a.width, a.height, a.hspan, a.vspan, id, unequal };
                if (side) {
                    u.width += b.extent;
                    u.hspan += b.span;
                    u.side = a.side;
                    u.right = b.link;
                } else {
                    u.height += b.extent;
                    u.vspan += b.span;
                    u.stack = a.stack;
                    u.below = b.link;
                }
                if (Acceptable(u.left, u.top, u.width, u.height)) {
                    if (cells_.size() >= size_t(KoVMonitorManager::kMaxCells)) {
                        cut_ = true;
                        return; // no more cells: nothing left to do
                    }
                    Append(u);
                    added = true;
                }
            }
        }
        if (!added)
            break;
        previous = n_;
    }
}

} // namespace

bool RectsOverlap(const VRect& a, const VRect& b)
{
    // 64-bit sums: rectangles given by callers need not respect the cell limit.
    return a.left < std::int64_t(b.left) + b.width && b.left < std::int64_t(a.left) + a.width
        && a.top < std::int64_t(b.top) + b.height && b.top < std::int64_t(a.top) + a.height;
}

bool KoVMonitor::Overlaps(const KoVMonitor* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    return RectsOverlap(Rect(), other->Rect());
}

void ShrinkRectByMargins(int& left, int& top, int& width, int& height, int marginX, int marginY)
{
    left = SaturateToInt(std::int64_t(left) + marginX);
    top = SaturateToInt(std::int64_t(top) + marginY);
    width = SaturateToInt(std::int64_t(width) - 2 * std::int64_t(marginX));
    height = SaturateToInt(std::int64_t(height) - 2 * std::int64_t(marginY));
}

bool KoVMonitorManager::AddVMonitor(int left, int top, int width, int height, int hspan, int vspan,
    bool unequal, int singlemonid, bool fullmonitor, const std::string& name)
{
    if (!Acceptable(left, top, width, height))
        return false;
    if (cells_.size() >= size_t(kMaxCells)) {
        cut_ = true;
        return false;
    }
    KoVMonitor& cell = cells_.emplace_back();
    cell.left = left;
    cell.top = top;
    cell.width = width;
    cell.height = height;
    cell.hspan = hspan;
    cell.vspan = vspan;
    cell.unequal = unequal;
    cell.singlemonid = singlemonid;
    cell.fullmonitor = fullmonitor;
    cell.name = name;
    return true;
}

void KoVMonitorManager::AddSplitVMonitors(bool noWholeCell, int left, int top, int width,
    int height, int hsplit, int vsplit, int singlemonid, const std::string& name)
{
    if (!noWholeCell)
        AddVMonitor(left, top, width, height, 1, 1, false, singlemonid, true, name);
    if (hsplit < 1 || vsplit < 1)
        return;
    const int cellWidth = width / hsplit;
    const int cellHeight = height / vsplit;
    if (cellWidth < 1 || cellHeight < 1)
        return;
    for (int column = 0; column < hsplit && !cut_; ++column)
        for (int row = 0; row < vsplit && !cut_; ++row)
            AddVMonitor(SaturateToInt(std::int64_t(left) + std::int64_t(column) * cellWidth),
                SaturateToInt(std::int64_t(top) + std::int64_t(row) * cellHeight), cellWidth,
                cellHeight, 1, 1, false, singlemonid, false, name);
}

void KoVMonitorManager::MergeAdjacentVMonitors()
{
    CellMerger merger(cells_);
    merger.Run();
    cut_ = cut_ || merger.Cut();
    const auto& merged = merger.Cells();
    for (size_t k = 0; k < cells_.size(); ++k)
        cells_[k].unequal = merged[k].unequal;
    cells_.reserve(merged.size());
    for (size_t k = cells_.size(); k < merged.size(); ++k) {
        const CellMerger::Cell& m = merged[k];
        KoVMonitor& cell = cells_.emplace_back();
        cell.left = m.left;
        cell.top = m.top;
        cell.width = m.width;
        cell.height = m.height;
        cell.hspan = m.hspan;
        cell.vspan = m.vspan;
        cell.singlemonid = m.singlemonid;
        cell.unequal = m.unequal;
    }
}

void MergeAdjacentVMonitorsPlain(KoVMonitorManager& monitors)
{
    const auto find = [&monitors](int l, int t, int w, int h) -> KoVMonitor* {
        for (int k = 0; k < monitors.Count(); ++k) {
            KoVMonitor* cell = monitors.Cell(k);
            if (cell->left == l && cell->top == t && cell->width == w && cell->height == h)
                return cell;
        }
        return nullptr;
    };
    bool added = true;
    while (added) {
        added = false;
        const int n = monitors.Count();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                if (i == j)
                    continue;
                MergeCandidate c;
                if (MakeCandidate(*monitors.Cell(i), *monitors.Cell(j), c)
                    && ApplyCandidate(monitors, c, find))
                    added = true;
            }
    }
}

KoVMonitor* KoVMonitorManager::FindByRect(int left, int top, int width, int height)
{
    const VRect rect { left, top, width, height };
    const auto it = std::find_if(
        cells_.begin(), cells_.end(), [&](const KoVMonitor& cell) { return cell.Rect() == rect; });
    return it == cells_.end() ? nullptr : &*it;
}

void KoVMonitorManager::MarkCell(int markIndex, int value, KoVMonitor* cell, bool alsoOverlapping)
{
    if (markIndex < 0 || markIndex >= KoVMonitor::kMarkCount)
        return;
    const auto mark = static_cast<size_t>(markIndex);
    if (cell)
        cell->marks[mark] = value;
    if (!alsoOverlapping)
        return;
    for (KoVMonitor& other : cells_)
        if (&other != cell && (!cell || other.Overlaps(cell)))
            other.marks[mark] = value;
}

void KoVMonitorManager::ClearTakenMarks()
{
    for (KoVMonitor& cell : cells_) {
        cell.marks[KoVMonitor::kMarkReserved] = 0;
        cell.marks[KoVMonitor::kMarkTaken] = 0;
    }
}

KoVMonitor* KoVMonitorManager::ScoreAndPickVMonitor(bool evenRule, bool allowUnequal,
    bool allowSpanAcross, bool wantFull, int minWidth, int maxWidth, int minHeight, int maxHeight,
    int minRatio, int maxRatio, bool fixups)
{
    std::vector<int> candidates;
    bool takenPerfect = false;
    int best = -1;
    int bestPenalty = 99999;
    for (int i = 0; i < Count(); ++i) {
        const KoVMonitor& cell = cells_[static_cast<size_t>(i)];
        const std::int64_t ratio
            = cell.height == 0 ? 0 : static_cast<std::int64_t>(100.0 * cell.width / cell.height);
        int penalty = 0;
        if (evenRule && (cell.hspan % 2 == 0 || cell.vspan % 2 == 0) && cell.singlemonid == -1)
            ++penalty;
        if (!allowUnequal && cell.unequal)
            ++penalty;
        if (!allowSpanAcross && cell.singlemonid == -1)
            penalty += 2;
        if (wantFull && !cell.fullmonitor)
            ++penalty;
        penalty += (cell.width < minWidth) + (cell.width > maxWidth);
        penalty += (cell.height < minHeight) + (cell.height > maxHeight);
        penalty += (ratio < minRatio) + (ratio > maxRatio);

        if (penalty == 0) {
            if (cell.IsTaken())
                takenPerfect = true;
            else
                candidates.push_back(i);
        } else if (!cell.IsTaken() && penalty < bestPenalty) {
            bestPenalty = penalty;
            best = i;
        }
    }
    if (!candidates.empty()) {
        const int pick = RandomInt(0, static_cast<int>(candidates.size()) - 1);
        // RandomInt keeps to its range; the clamp guards the index all the same.
        const int k = std::clamp(pick, 0, static_cast<int>(candidates.size()) - 1);
        return &cells_[static_cast<size_t>(candidates[static_cast<size_t>(k)])];
    }
    if (!takenPerfect && fixups && best >= 0)
        return &cells_[static_cast<size_t>(best)];
    return nullptr;
}

bool KoVMonitorManager::OverlapsAny(int left, int top, int width, int height) const
{
    const VRect rect { left, top, width, height };
    return std::any_of(cells_.begin(), cells_.end(),
        [&](const KoVMonitor& cell) { return RectsOverlap(cell.Rect(), rect); });
}

void KoVMonitorManager::Clear()
{
    cells_.clear();
    cut_ = false;
}
