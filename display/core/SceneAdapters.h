/*
 * Adapts the cell manager and the main form's image picks to the builder's ISceneCells and
 * ISceneImagePicks interfaces, holding both by reference. Cells cross the interface as indices: a
 * picked cell pointer becomes its distance from cell 0, and every other call turns the index back
 * into a pointer with Cell.
 */
#pragma once
// The cell manager and the image picks as the scene builder's collaborators.

#include "display/core/ImagePicks.h"
#include "display/core/KoVMonitor.h"
#include "display/core/SceneInterfaces.h"

#include <functional>
#include <utility>

// VMonitors for the builder: cells by index (the list does not change during
// a build); toForm makes a cell's rectangle form-relative (ToFormCoordinates).
class KoVMonitorSceneCells : public ISceneCells {
public:
    using ToForm = std::function<SceneRect(const KoVMonitor&)>;
    // toForm may be empty; FormRect then returns the cell's own rectangle unchanged.
    KoVMonitorSceneCells(KoVMonitorManager& monitors, ToForm toForm)
        : monitors_(monitors)
        , toForm_(std::move(toForm))
    {
    }
    int Count() const override { return monitors_.Count(); }
    int ScoreAndPickVMonitor(const SceneCellRequest& q) override
    {
        const KoVMonitor* cell = monitors_.ScoreAndPickVMonitor(q.evenRule, q.allowUnequal,
            q.allowSpanAcross, q.wantFull, q.minWidth, q.maxWidth, q.minHeight, q.maxHeight,
            q.minRatio, q.maxRatio, q.fixups);
        // The index is the pointer's distance from Cell(0), which holds only while the cells sit
        // contiguously in one array; a null pick becomes -1.
        return cell ? static_cast<int>(cell - monitors_.Cell(0)) : -1;
    }
    void ClearMarks() override { monitors_.ClearTakenMarks(); }
    void MarkCell(int cell) override
    {
        monitors_.MarkCell(KoVMonitor::kMarkTaken, 1, monitors_.Cell(cell), true);
    }
    bool IsTaken(int cell) const override { return monitors_.Cell(cell)->IsTaken(); }
    SceneRect FormRect(int cell) const override
    {
        const KoVMonitor& m = *monitors_.Cell(cell);
        return toForm_ ? toForm_(m) : SceneRect { m.left, m.top, m.width, m.height };
    }
    bool IsFullMonitor(int cell) const override { return monitors_.Cell(cell)->fullmonitor; }

private:
    // Referenced, not owned: the manager must outlive the adapter.
    KoVMonitorManager& monitors_;
    ToForm toForm_;
};

// The main form's non-repeating picks for the builder.
class ImagePicksSceneAdapter : public ISceneImagePicks {
public:
    explicit ImagePicksSceneAdapter(ImagePicks& picks)
        : picks_(picks)
    {
    }
    int get_NonRepeating_RandomImageIndex(KoConfigEntryManager* list) override
    {
        return picks_.get_NonRepeating_RandomImageIndex(list);
    }
    void AddPotentiallyUnusedImages_One(KoConfigEntryManager* list, int index) override
    {
        picks_.AddPotentiallyUnusedImages_One(list, index);
    }
    void GiveBackUnusedImages_One(KoConfigEntryManager* list, int index) override
    {
        ::GiveBackUnusedImages_One(list, index);
    }
    void GiveBackUnusedImages() override { picks_.GiveBackUnusedImages(); }
    void ClearTempUsedImageArray() override { picks_.ClearTempUsedImageArray(); }

private:
    // Referenced, not owned.
    ImagePicks& picks_;
};
