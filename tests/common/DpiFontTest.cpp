/*
 * Checks DpiAdjustedFontSize: at 96 dpi, or at 40 dpi and below, the size is kept; otherwise the
 * table fits size times 96 over dpi rounded up, e.g. 8 at 120 dpi is 6.4, so 7.
 */
#include "common/core/DpiFont.h"

#include <gtest/gtest.h>

TEST(DpiFont, SizeFollowsTheScreenResolution)
{
    const int cases[][3] = {
        // dpi, designed size, size
        { 96, 8, 8 },
        { 120, 8, 7 },
        { 144, 8, 6 },
        { 40, 8, 8 },
        { 41, 8, 19 },
        { -1, 8, 8 },
        { 72, 8, 11 },
        { 192, 10, 5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DpiAdjustedFontSize(c[1], c[0]), c[2]) << "dpi " << c[0];
}
