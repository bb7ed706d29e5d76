/*
 * Keeps, in order, the monitors of positive area that lie wholly inside the window; a monitor edge
 * may touch the window's edge.
 */
#include "display/core/SaverWindowView.h"

std::vector<VRect> MonitorsInSaverWindow(const VRect& window, const std::vector<VRect>& monitors)
{
    std::vector<VRect> inside;
    for (const VRect& m : monitors)
        if (m.width > 0 && m.height > 0 && m.left >= window.left && m.top >= window.top
            && m.left + m.width <= window.left + window.width
            && m.top + m.height <= window.top + window.height)
            inside.push_back(m);
    return inside;
}
