#pragma once
// Building the cell list from the settings: from the monitors (whole or
// split into a grid) or from the advanced tiling lines, then merging.
//
// The main form's BuildVirtualMonitors stops the advance timer, frees the
// current scene's frames and runs ComputePreviewScale, then calls the
// function below with the screens and its split flags, then ArmAutoAdvance.
// No widgets and no screen queries here: the caller hands in the monitor
// rectangles, so tests give layouts directly. GUI thread only.

#include "display/core/DisplayOptions.h"
#include "display/core/KoVMonitor.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Maps a desktop rectangle into the display window in place (window and
// preview modes): the main form's ScaleDesktopRectToWindow.
using DesktopRectMapper = std::function<void(int& left, int& top, int& width, int& height)>;

struct VMonitorScreens {
    // Each monitor's bounds as x, y, width, height (QScreen::geometry()), in
    // the order of the screen list: a monitor's index there is its cells'
    // singlemonid.
    std::vector<VRect> monitors;
    // The bounding rectangle of all monitors (DesktopRect): tiling lines are
    // relative to its top-left corner.
    VRect desktop;
    // Set in window and preview modes (configuration mode included); empty in
    // the full-screen modes, where cells stay in desktop coordinates.
    DesktopRectMapper mapToWindow;
};

// The main form's SplitMonitors, SplitColumns and SplitRows.
struct VMonitorSplit {
    bool splitMonitors = false;
    int splitColumns = 0;
    int splitRows = 0;
};

// Reads "VirtMonitor#, Left, Top, Width, Height, HSplit, VSplit [,FLAGS]":
// seven comma-separated integers (leading blanks, an optional sign, digits
// up to the first non-digit; no digits read as 0; values beyond 32 bits are
// clamped to the 32-bit range) and the trimmed rest after the seventh comma
// as flags. False, with the outputs unspecified, when the text runs out
// before the seventh field.
bool ParseCustomTilingLine(std::string_view line, int& virtualMonitor, int& left, int& top,
    int& width, int& height, int& hsplit, int& vsplit, std::string& flags);

// Empties the list and rebuilds it. Settings read (by control name):
// acCheckBoxDontMergeCells, acCheckBoxNoMergeNotEvenFull,
// acCheckGroupBoxAdvancedMonitorTiling with MemoAdvancedCustomTiling,
// acCheckGroupBoxMonitorMargins with acNumberEditMonMarginX and
// acNumberEditMonMarginY.
//
// With tiling on and a non-empty memo the monitors are not used, even when no
// line parses ("//" lines and unparsable lines add nothing; a line's monitor
// number -1 becomes its zero-based line index). Otherwise each monitor that
// does not overlap the cells made so far (clones) adds its whole cell or, when
// splitting, its grid. Margins shrink each rectangle before it is mapped to
// the window. Cells of no area are dropped. Merges unless
// acCheckBoxDontMergeCells. The list stops at KoVMonitorManager::kMaxCells
// (monitors.Cut() tells; CutLayoutText says it to the user).
void BuildVirtualMonitors(KoVMonitorManager& monitors, const IDisplayOptions& options,
    const VMonitorScreens& screens, const VMonitorSplit& split);

// The notice for a layout cut by the cell bound.
std::string CutLayoutText();
