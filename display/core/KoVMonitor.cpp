#include "display/core/KoVMonitor.h"

#include "common/core/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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

size_t KoVMonitorManager::KeyIndex::Hash(const Key& k)
{
    const std::uint64_t x = (std::uint64_t(std::uint32_t(k.a)) << 32) | std::uint32_t(k.b);
    const std::uint64_t y = (std::uint64_t(std::uint32_t(k.c)) << 32) | std::uint32_t(k.d);
    std::uint64_t h
        = x * 0x9e3779b97f4a7c15ull ^ (y + 0x632be59bd9b4e019ull) * 0xc2b2ae3d27d4eb4full;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

int KoVMonitorManager::KeyIndex::Find(const Key& key) const
{
    if (slots_.empty())
        return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.value < 0)
            return -1;
        if (slot.key == key)
            return slot.value;
    }
}

int KoVMonitorManager::KeyIndex::FindOrInsert(const Key& key, int valueIfNew)
{
    if ((used_ + 1) * 2 > slots_.size())
        Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.value < 0) {
            slot.key = key;
            slot.value = valueIfNew;
            ++used_;
            return valueIfNew;
        }
        if (slot.key == key)
            return slot.value;
    }
}

void KoVMonitorManager::KeyIndex::Grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot {});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.value < 0)
            continue;
        size_t i = Hash(slot.key) & mask;
        while (slots_[i].value >= 0)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void KoVMonitorManager::KeyIndex::Clear()
{
    slots_.clear();
    used_ = 0;
}

int KoVMonitorManager::GroupOf(const Key& key)
{
    const int group = groupByKey_.FindOrInsert(key, static_cast<int>(groups_.size()));
    if (group == static_cast<int>(groups_.size()))
        groups_.emplace_back();
    return group;
}

const KoVMonitorManager::GroupEntry* KoVMonitorManager::FindInGroup(int group, int extent) const
{
    for (const GroupEntry& entry : groups_[static_cast<size_t>(group)])
        if (entry.extent == extent)
            return &entry;
    return nullptr;
}

bool KoVMonitorManager::Acceptable(int left, int top, int width, int height)
{
    // A cell of no area cannot hold a frame, and the limit keeps every sum of
    // two cells' edges inside 32 bits.
    return width >= 1 && height >= 1 && WithinLimit(left) && WithinLimit(top)
        && WithinLimit(std::int64_t(left) + width) && WithinLimit(std::int64_t(top) + height);
}

bool KoVMonitorManager::AddVMonitor(int left, int top, int width, int height, int hspan, int vspan,
    bool unequal, int singlemonid, bool fullmonitor, const std::string& name)
{
    if (!Acceptable(left, top, width, height))
        return false;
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
    IndexCell(Count() - 1, { left, top, width, height, hspan, vspan, singlemonid, unequal }, {});
    return true;
}

void KoVMonitorManager::IndexCell(int index, const Geometry& c, const CellGroups& known)
{
    // The partner groups are made now, empty when no partner exists yet, so
    // that a merge pass needs no lookup to find them.
    CellGroups g = known;
    if (g.side < 0)
        g.side = GroupOf(Key { c.left, c.top, c.height, 0 });
    if (g.stack < 0)
        g.stack = GroupOf(Key { c.left, c.top, c.width, 1 });
    if (g.right < 0)
        g.right = GroupOf(Key { c.left + c.width, c.top, c.height, 0 });
    if (g.below < 0)
        g.below = GroupOf(Key { c.left, c.top + c.height, c.width, 1 });
    Group& side = groups_[static_cast<size_t>(g.side)];
    g.sidePos = static_cast<int>(side.size());
    side.push_back({ index, c.width, c.hspan, c.singlemonid, c.unequal });
    Group& stack = groups_[static_cast<size_t>(g.stack)];
    g.stackPos = static_cast<int>(stack.size());
    stack.push_back({ index, c.height, c.vspan, c.singlemonid, c.unequal });
    cellGroups_.push_back(g);
}

void KoVMonitorManager::AddSplitVMonitors(bool noWholeCell, int left, int top, int width,
    int height, int hsplit, int vsplit, int singlemonid, const std::string& name)
{
    if (!noWholeCell)
        AddVMonitor(left, top, width, height, 1, 1, false, singlemonid, true, name);
    if (hsplit < 1 || vsplit < 1)
        return;
    hsplit = std::min(hsplit, kMaxSplit);
    vsplit = std::min(vsplit, kMaxSplit);
    const int cellWidth = width / hsplit;
    const int cellHeight = height / vsplit;
    if (cellWidth < 1 || cellHeight < 1)
        return;
    for (int column = 0; column < hsplit; ++column)
        for (int row = 0; row < vsplit; ++row)
            AddVMonitor(SaturateToInt(std::int64_t(left) + std::int64_t(column) * cellWidth),
                SaturateToInt(std::int64_t(top) + std::int64_t(row) * cellHeight), cellWidth,
                cellHeight, 1, 1, false, singlemonid, false, name);
}

void KoVMonitorManager::MergeAdjacentVMonitors()
{
    // The cells' fields may have been changed through pointers since they
    // were indexed: the groups take them afresh.
    for (int k = 0; k < Count(); ++k) {
        const KoVMonitor& c = cells_[static_cast<size_t>(k)];
        const CellGroups& g = cellGroups_[static_cast<size_t>(k)];
        groups_[static_cast<size_t>(g.side)][static_cast<size_t>(g.sidePos)]
            = { k, c.width, c.hspan, c.singlemonid, c.unequal };
        groups_[static_cast<size_t>(g.stack)][static_cast<size_t>(g.stackPos)]
            = { k, c.height, c.vspan, c.singlemonid, c.unequal };
    }

    // A pair looked at in the previous pass finds its union in the list now
    // (it was there or was added then); looking again can only clear the
    // found cell's unequal mark, and only when the union's own unequal value
    // has changed since, which needs a mark of one of the pair to have been
    // cleared since. So old pairs are looked at again only after such a
    // clear; every other old pair would change nothing and is skipped.
    std::vector<int> clearedInPass(cells_.size(), -1);
    // The merge works on packed copies; the new cells join the list at the
    // end, in the order they were made, so that the list grows once.
    std::vector<Geometry> geo;
    geo.reserve(cells_.size() * 4);
    for (const KoVMonitor& c : cells_)
        geo.push_back(
            { c.left, c.top, c.width, c.height, c.hspan, c.vspan, c.singlemonid, c.unequal });
    const size_t firstNew = cells_.size();
    // Per group, the last pass that cleared a mark of one of its cells.
    std::vector<int> groupClearedInPass;
    // Per group, its size when the previous pass and when this pass began.
    // A group's entries are in index order and a pass appends only cells
    // numbered from its start count on, so these are where the cells new
    // since the previous pass begin and where the cells of this pass end:
    // no search and no index test is needed to find either.
    std::vector<int> startPrevious, startNow;

    int previous = 0; // cells present at the start of the previous pass
    bool added = true;
    for (int pass = 0; added; ++pass) {
        added = false;
        const int n = static_cast<int>(geo.size());
        startPrevious.swap(startNow);
        startPrevious.resize(groups_.size(), 0); // groups made since hold new cells only
        startNow.resize(groups_.size());
        for (size_t g = 0; g < groups_.size(); ++g)
            startNow[g] = static_cast<int>(groups_[g].size());
        groupClearedInPass.resize(groups_.size(), -1);
        const auto recent
            = [&](int index) { return clearedInPass[static_cast<size_t>(index)] >= pass - 1; };
        const auto groupRecent
            = [&](int g) { return groupClearedInPass[static_cast<size_t>(g)] >= pass - 1; };
        for (int i = 0; i < n; ++i) {
            // The partners of cell i: its right-hand group and its lower
            // group, both in index order; walking them merged visits j as the
            // full pair loop would (a cell in both would have no width).
            //
            // The walk reads both groups in place: a union of cell i has its
            // left and top, so it joins groups other than these two (their
            // left or top differ from i's by its width or height), and the
            // groups live in a deque, which does not move its elements when
            // groups are added. Cell i's own unequal mark cannot change
            // during its walk: every union found or made is larger than it.
            const CellGroups own = cellGroups_[static_cast<size_t>(i)];
            const Geometry a = geo[static_cast<size_t>(i)];
            const Group& rightGroup = groups_[static_cast<size_t>(own.right)];
            const Group& belowGroup = groups_[static_cast<size_t>(own.below)];
            const GroupEntry* right = rightGroup.data();
            const GroupEntry* below = belowGroup.data();
            const GroupEntry* const rightEnd = right + startNow[static_cast<size_t>(own.right)];
            const GroupEntry* const belowEnd = below + startNow[static_cast<size_t>(own.below)];
            const bool oldI = i < previous && !recent(i);
            if (oldI) {
                // Old partners matter only in a group where a mark was
                // cleared since the previous pass; elsewhere start at the
                // partners new since then.
                if (!groupRecent(own.right))
                    right += startPrevious[static_cast<size_t>(own.right)];
                if (!groupRecent(own.below))
                    below += startPrevious[static_cast<size_t>(own.below)];
            }
            while (right != rightEnd || below != belowEnd) {
                const bool side
                    = below == belowEnd || (right != rightEnd && right->index < below->index);
                const GroupEntry& e = side ? *right++ : *below++;
                const int j = e.index;
                if (oldI && j < previous && !recent(j))
                    continue;

                const int id = a.singlemonid == e.singlemonid ? a.singlemonid : -1;
                bool unequal = id == -1 && (a.unequal || e.unequal);
                int width = a.width, height = a.height, hspan = a.hspan, vspan = a.vspan;
                if (side) {
                    unequal = unequal || (id == -1 && a.width != e.extent);
                    width += e.extent;
                    hspan += e.span;
                } else {
                    unequal = unequal || (id == -1 && a.height != e.extent);
                    height += e.extent;
                    vspan += e.span;
                }
                // A side-by-side union keeps A's left, top and height, a
                // stacked one A's left, top and width: its rectangle can only
                // be in A's own group of that kind.
                const GroupEntry* entry
                    = side ? FindInGroup(own.side, width) : FindInGroup(own.stack, height);
                if (entry) {
                    if (!unequal && entry->unequal) {
                        const int found = entry->index;
                        const CellGroups& fg = cellGroups_[static_cast<size_t>(found)];
                        geo[static_cast<size_t>(found)].unequal = false;
                        groups_[static_cast<size_t>(fg.side)][static_cast<size_t>(fg.sidePos)]
                            .unequal
                            = false;
                        groups_[static_cast<size_t>(fg.stack)][static_cast<size_t>(fg.stackPos)]
                            .unequal
                            = false;
                        clearedInPass[static_cast<size_t>(found)] = pass;
                        groupClearedInPass.resize(groups_.size(), -1);
                        groupClearedInPass[static_cast<size_t>(fg.side)] = pass;
                        groupClearedInPass[static_cast<size_t>(fg.stack)] = pass;
                    }
                } else {
                    // A side-by-side union shares A's side-by-side key and
                    // B's right-hand partners; a stacked one A's stacked key
                    // and B's lower partners.
                    CellGroups known;
                    const CellGroups& partner = cellGroups_[static_cast<size_t>(j)];
                    if (side) {
                        known.side = own.side;
                        known.right = partner.right;
                    } else {
                        known.stack = own.stack;
                        known.below = partner.below;
                    }
                    if (!Acceptable(a.left, a.top, width, height))
                        continue;
                    const Geometry cell { a.left, a.top, width, height, hspan, vspan, id, unequal };
                    IndexCell(static_cast<int>(geo.size()), cell, known);
                    geo.push_back(cell);
                    added = true;
                    clearedInPass.push_back(-1);
                }
            }
        }
        previous = n;
    }
    for (size_t k = 0; k < firstNew; ++k)
        cells_[k].unequal = geo[k].unequal;
    cells_.reserve(geo.size());
    for (size_t k = firstNew; k < geo.size(); ++k) {
        const Geometry& g = geo[k];
        KoVMonitor& cell = cells_.emplace_back();
        cell.left = g.left;
        cell.top = g.top;
        cell.width = g.width;
        cell.height = g.height;
        cell.hspan = g.hspan;
        cell.vspan = g.vspan;
        cell.singlemonid = g.singlemonid;
        cell.unequal = g.unequal;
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
    const int group = groupByKey_.Find(Key { left, top, height, 0 });
    const GroupEntry* entry = group < 0 ? nullptr : FindInGroup(group, width);
    return entry ? &cells_[static_cast<size_t>(entry->index)] : nullptr;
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
    groupByKey_.Clear();
    groups_.clear();
    cellGroups_.clear();
}
