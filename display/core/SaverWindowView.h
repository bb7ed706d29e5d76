#pragma once
// What the display shows in a window of the screensaver daemon. The daemon
// makes one window over each monitor and runs one copy of the program in
// each: a window that holds whole monitors shows just those, each at its own
// size, as the full-screen display shows the desktop (the window is the
// desktop then); a smaller window (the preview in the daemon's settings
// dialog) shows the whole desktop scaled into it, as the preview does.

#include "display/core/KoVMonitor.h"

#include <vector>

// The monitors that lie wholly inside `window`, in their order; none when the
// preview's rules apply. All in desktop coordinates.
std::vector<VRect> MonitorsInSaverWindow(const VRect& window, const std::vector<VRect>& monitors);
