// The display's window modes on a real X server (xvfb-run, no window
// manager): the preview inside a host window of another X client, full
// screen over the whole screen, and the end through SIGTERM.
#include "platform/qt/ExitSignals.h"
#include "display/qt/MainFormUnit.h"
#include "DisplayProgram.h"
#include "display/qt/OptionsFormUnit.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace sd::test;

namespace {

void Sync(xcb_connection_t* c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A top-level window of another X client, as the preview host is.
class HostWindow {
public:
    HostWindow(int width, int height)
        : c_(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const uint32_t values[] = { screen->black_pixel };
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 10, 10, uint16_t(width),
            uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
            XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, id_);
        Sync(c_);
    }
    ~HostWindow()
    {
        xcb_destroy_window(c_, id_);
        Sync(c_);
        xcb_disconnect(c_);
    }
    xcb_window_t id() const { return id_; }
    void Unmap()
    {
        xcb_unmap_window(c_, id_);
        Sync(c_);
    }
    xcb_window_t ParentOf(WId w) const
    {
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, xcb_window_t(w)), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        std::free(tree);
        return parent;
    }
    QRect GeometryOf(WId w) const
    {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, xcb_window_t(w)), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
        std::free(g);
        return r;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t id_ = 0;
};

std::string CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

class MainFormXcbTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeMachine machine;
    std::string savedCwd = CurrentDir();

    MainFormXcbTest()
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
        dir.MakeDir("prog/QavMedia/DefaultImages");
        dir.Write("prog/QavMedia/Books/Sayings.txt",
            "QmQuoteFile|Sayings|Old sayings\r\nFirst saying.\r\nSecond saying.\r\n");
    }
    ~MainFormXcbTest() override
    {
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
};

using Program = DisplayProgram;

QRect ScreenRect()
{
    QRect r;
    for (const QScreen* s : QGuiApplication::screens())
        r = r.united(s->geometry());
    return r;
}

bool CursorHidden()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BlankCursor;
}

TEST_F(MainFormXcbTest, PreviewEmbedsIntoTheHostAndEndsWhenTheHostGoes)
{
    HostWindow host(152, 112);
    Program program({ QStringLiteral("/p"), QString::number(host.id()) });
    TMainForm& form = program.main;
    form.StartUp();
    EXPECT_TRUE(form.PreviewMode);
    EXPECT_FALSE(form.WakeOnInput);
    EXPECT_EQ(form.EmbedParent, host.id());
    EXPECT_EQ(form.WatchedParent, host.id());
    EXPECT_TRUE(form.TimerWatchSSClose->isActive());
    ASSERT_TRUE(WaitFor([&] { return host.ParentOf(form.winId()) == host.id(); }));
    EXPECT_TRUE(WaitFor([&] { return host.GeometryOf(form.winId()) == QRect(0, 0, 152, 112); }));
    EXPECT_FALSE(CursorHidden()) << "the preview never touches the cursor";

    // The first scene is built inside the host.
    ASSERT_TRUE(WaitFor([&] { return !form.RelayoutPending && !form.Busy(); }));
    EXPECT_EQ(form.size(), QSize(152, 112));

    // Not before arming; then within a watch tick.
    host.Unmap();
    form.TimerWatchSSCloseTimer();
    EXPECT_FALSE(form.Exiting);
    form.Armed = true;
    ASSERT_TRUE(WaitFor([&] { return form.Exiting; }));
    EXPECT_TRUE(form.DontSave);
}

TEST_F(MainFormXcbTest, FullScreenCoversTheWholeScreenAndHidesTheCursor)
{
    Program program({ QStringLiteral("/s") });
    TMainForm& form = program.main;
    form.StartUp();
    form.show();
    const QRect screen = ScreenRect();
    ASSERT_TRUE(WaitFor([&] { return form.geometry() == screen; })) << form.geometry().width();
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form.windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_DOUBLE_EQ(form.ScaleX, 1.0);
    EXPECT_TRUE(CursorHidden());

    // The options dialog shows the cursor; the return hides it again.
    form.ShowOptions(false);
    EXPECT_FALSE(CursorHidden());
    EXPECT_TRUE(form.IsOptionsShowing());
    program.options.ButtonCancelClick();
    ASSERT_TRUE(WaitFor([&] { return !form.OptionsShowing; }));
    EXPECT_TRUE(CursorHidden());
    EXPECT_FALSE(form.Armed) << "the return disarms wake-up for a second";

    form.ShutDownOnce();
    EXPECT_FALSE(CursorHidden());
}

TEST_F(MainFormXcbTest, SigtermClosesThroughTheEventLoopAndRestoresTheCursor)
{
    Program program({ QStringLiteral("/s") });
    TMainForm& form = program.main;
    sd::platform::ExitSignals handoff([&form](int) { form.RequestExit(); });
    ASSERT_TRUE(handoff.Installed());
    form.StartUp();
    form.show();
    ASSERT_TRUE(WaitFor([] { return CursorHidden(); }));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return form.IsShutDown; }));
    EXPECT_TRUE(form.Exiting);
    EXPECT_FALSE(CursorHidden());
    EXPECT_FALSE(form.isVisible());
}

} // namespace
