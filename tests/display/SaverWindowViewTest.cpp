// What a window of the screensaver daemon shows: the monitors it holds
// whole, at their own size, or (none) the desktop scaled into it.
#include "display/core/SaverWindowView.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SaverWindowView, MonitorsWhollyInsideTheWindow)
{
    // Left and right sit side by side with no gap, because right starts at x 1920, exactly where
    // left ends. The clone repeats left's rectangle to the pixel.
    const VRect left { 0, 0, 1920, 1080 };
    const VRect right { 1920, 0, 1280, 1024 };
    const VRect clone { 0, 0, 1920, 1080 };
    struct Case {
        const char* what;
        VRect window;
        std::vector<VRect> monitors;
        std::vector<VRect> shown;
    };
    // Each expected list keeps the monitors' input order. Edges count as inside: the 0,0,3200,1080
    // window holds right whole because 1920 + 1280 = 3200. Yet 1919 wide, or shifted by 1, drops
    // the monitor.
    const Case cases[] = {
        { "one window per monitor: the left", left, { left, right }, { left } },
        { "one window per monitor: the right", right, { left, right }, { right } },
        { "one window over both", { 0, 0, 3200, 1080 }, { left, right }, { left, right } },
        { "a clone lies inside as well", left, { left, clone, right }, { left, clone } },
        { "the settings dialog's preview", { 700, 400, 320, 240 }, { left, right }, {} },
        { "a window one pixel short", { 0, 0, 1919, 1080 }, { left }, {} },
        { "a window shifted off the monitor", { 1, 0, 1920, 1080 }, { left }, {} },
        { "a monitor left of the origin", { -1280, 0, 1280, 1024 },
            { { -1280, 0, 1280, 1024 }, left }, { { -1280, 0, 1280, 1024 } } },
        { "a monitor of no size counts for nothing", left, { { 10, 10, 0, 0 } }, {} },
        { "no monitors", left, {}, {} },
    };
    // The case's description is streamed after the check, so a failure names the row that broke.
    for (const Case& c : cases)
        EXPECT_EQ(MonitorsInSaverWindow(c.window, c.monitors), c.shown) << c.what;
}
