/*
 * Scales a designed font size to the screen resolution.
 */
#include "common/core/DpiFont.h"

int DpiAdjustedFontSize(int size, int dpi)
{
    if (dpi == 96 || dpi <= 40)
        return size;
    return static_cast<int>(size * 96.0 / dpi + 0.7);
}
