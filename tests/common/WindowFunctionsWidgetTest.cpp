// Window functions without an X server: two simulated screens, and the
// embedding refusals that need no host window.
#include "common/qt/WindowFunctions.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Before the test main creates the application: two screens side by side,
// the second one higher up.
const bool kTwoScreens = [] {
    return setenv("QT_QPA_PLATFORM",
               "offscreen:configfile=" SD_TEST_DATA_DIR "/WindowFunctions/screens.json", 1)
        == 0;
}();

TEST(WindowFunctions, DesktopRectBoundsAllScreens)
{
    ASSERT_TRUE(kTwoScreens);
    EXPECT_EQ(GetDesktopRect(), QRect(0, -200, 3200, 1280));
}

TEST(WindowFunctions, EmbeddingNeedsAWindowAndAnX11Parent)
{
    EXPECT_FALSE(EmbedWindowInParent(nullptr, 0x1234));

    QWidget w;
    w.setGeometry(10, 20, 300, 200);
    w.show();
    EXPECT_FALSE(EmbedWindowInParent(&w, 0x1234)) << "no X11 here";
    EXPECT_TRUE(w.isVisible()) << "nothing done";
    FitWindowToParentClient(&w, 0x1234);
    EXPECT_EQ(w.geometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(sd::NativeWindowClientSize(0x1234), std::nullopt);
    EXPECT_FALSE(sd::IsNativeWindowVisible(0x1234));
}

} // namespace
