#pragma once
// The screen-DPI font fix applied to the programs' forms at start-up (the
// rule itself: common/core/DpiFont.h). GUI thread only.

#include <initializer_list>

class QWidget;

// The horizontal logical pixels per inch of the primary screen; -1 without one.
int GetScreenDpi();
// The fix on one form: the family always, the point size away from 96 dpi.
void ApplyDpiFont(QWidget* form, int dpi);
// The fix on each form with one screen resolution; null forms are skipped.
void ApplyDpiFontToForms(std::initializer_list<QWidget*> forms);
