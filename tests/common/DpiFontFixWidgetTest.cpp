/*
 * Tests ApplyDpiFont on a widget: at 120 dpi an 8-point form gets Microsoft Sans Serif at 7
 * points, and a later call at 96 dpi keeps the 7 points.
 */
#include "common/qt/DpiFontFix.h"

#include <QWidget>

#include <gtest/gtest.h>

TEST(DpiFontFix, FamilyAlwaysSizeAwayFrom96Dpi)
{
    QWidget form;
    QFont font = form.font();
    font.setPointSize(8);
    form.setFont(font);
    ApplyDpiFont(&form, 120);
    EXPECT_EQ(form.font().family(), QStringLiteral("Microsoft Sans Serif"));
    EXPECT_EQ(form.font().pointSize(), 7);
    ApplyDpiFont(&form, 96);
    EXPECT_EQ(form.font().pointSize(), 7);
    EXPECT_GT(GetScreenDpi(), 0);

    // Every form given gets the screen's fix; a missing one is skipped.
    QWidget other;
    ApplyDpiFontToForms({ &other, nullptr });
    EXPECT_EQ(other.font().family(), QStringLiteral("Microsoft Sans Serif"));
}
