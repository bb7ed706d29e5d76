#include "display/core/KoVMonitor.h"

#include "common/core/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

int SaturateToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max()));
}

bool WithinLimit(std::int64_t value)
{
    return value >= -KoVMonitorManager::kCoordLimit && value <= KoVMonitorManager::kCoordLimit;
}

// What one ordered pair of cells would add; shared by both merges so that
// they can differ only in how they find the pairs.
struct MergeCandidate {
    int left, top, width, height, hspan, vspan, id;
    bool unequal;
};

bool MakeCandidate(const KoVMonitor& a, const KoVMonitor& b, MergeCandidate& out)
{
    const int id = a.singlemonid == b.singlemonid ? a.singlemonid : -1;
    bool unequal = id == -1 && (a.unequal || b.unequal);
    if (a.left + a.width == b.left && a.top == b.top && a.height == b.height) {
        if (id == -1 && a.width != b.width)
            unequal = true;
        out = { a.left, a.top, a.width + b.width, a.height, a.hspan + b.hspan, a.vspan, id,
            unequal };
        return true;
    }
    if (a.top + a.height == b.top && a.left == b.left && a.width == b.width) {
        if (id == -1 && a.height != b.height)
            unequal = true;
        out = { a.left, a.top, a.width, a.height + b.height, a.hspan, a.vspan + b.vspan, id,
            unequal };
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

size_t KoVMonitorManager::KeyHash::operator()(const Key& k) const noexcept
{
    std::uint64_t h = static_cast<std::uint32_t>(k.a);
    for (int v : { k.b, k.c, k.d }) {
        h ^= static_cast<std::uint32_t>(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
    }
    return static_cast<size_t>(h ^ (h >> 33));
}

bool KoVMonitorManager::AddVMonitor(int left, int top, int width, int height, int hspan,
    int vspan, bool unequal, int singlemonid, bool fullmonitor, const std::string& name)
{
    // A cell of no area cannot hold a frame, and the limit keeps every sum of
    // two cells' edges inside 32 bits.
    if (width < 1 || height < 1 || !WithinLimit(left) || !WithinLimit(top)
        || !WithinLimit(std::int64_t(left) + width) || !WithinLimit(std::int64_t(top) + height))
        return false;
    const int index = Count();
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
    byRect_.try_emplace(Key { left, top, width, height }, index);
    byLeftTopHeight_[Key { left, top, height, 0 }].push_back(index);
    byLeftTopWidth_[Key { left, top, width, 0 }].push_back(index);
    return true;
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
    const auto find = [this](int l, int t, int w, int h) { return FindByRect(l, t, w, h); };
    bool added = true;
    while (added) {
        added = false;
        const int n = Count();
        for (int i = 0; i < n; ++i) {
            // The partners of cell i: the right-hand ones share (left, top,
            // height) keys, the lower ones (left, top, width). Both lists are
            // in index order; walking them merged visits j as the full pair
            // loop would. Appends during the walk only add indices >= n, and
            // the lists live in map nodes, so indexing them stays valid.
            const KoVMonitor& a = cells_[static_cast<size_t>(i)];
            const std::vector<int>* right = nullptr;
            const std::vector<int>* below = nullptr;
            if (auto it = byLeftTopHeight_.find(Key { a.left + a.width, a.top, a.height, 0 });
                it != byLeftTopHeight_.end())
                right = &it->second;
            if (auto it = byLeftTopWidth_.find(Key { a.left, a.top + a.height, a.width, 0 });
                it != byLeftTopWidth_.end())
                below = &it->second;
            size_t p = 0, q = 0;
            for (;;) {
                const int r = right && p < right->size() ? (*right)[p] : n;
                const int b = below && q < below->size() ? (*below)[q] : n;
                const int j = std::min(r, b);
                if (j >= n)
                    break;
                if (r == j)
                    ++p;
                if (b == j)
                    ++q;
                if (j == i)
                    continue;
                MergeCandidate c;
                // cells_ may have moved since the last append: index afresh.
                if (MakeCandidate(cells_[static_cast<size_t>(i)], cells_[static_cast<size_t>(j)], c)
                    && ApplyCandidate(*this, c, find))
                    added = true;
            }
        }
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
    const auto it = byRect_.find(Key { left, top, width, height });
    return it == byRect_.end() ? nullptr : &cells_[static_cast<size_t>(it->second)];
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
        const std::int64_t ratio = cell.height == 0
            ? 0
            : static_cast<std::int64_t>(100.0 * cell.width / cell.height);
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
    byRect_.clear();
    byLeftTopHeight_.clear();
    byLeftTopWidth_.clear();
}
