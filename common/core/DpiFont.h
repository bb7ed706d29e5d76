#pragma once
// The screen-DPI font fix of the program's forms: every form gets the font
// "Microsoft Sans Serif" (the font system picks its stand-in), and at a
// screen resolution other than 96 pixels per inch (and above 40) the size
// becomes size * 96 / dpi + 0.7, cut towards zero.

inline constexpr char kDpiFontName[] = "Microsoft Sans Serif";

// The font size for a designed size at a screen resolution; dpi -1 (no
// screen), 96 and anything up to 40 keep the size.
int DpiAdjustedFontSize(int size, int dpi);
