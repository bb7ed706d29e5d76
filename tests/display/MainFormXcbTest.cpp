// The display's window modes on a real X server (xvfb-run, no window
// manager): the preview inside a host window of another X client, full
// screen over the whole screen, and the end through SIGTERM.
#include "platform/qt/ExitSignals.h"
#include "display/qt/MainFormUnit.h"
#include "DisplayProgram.h"
#include "ForeignWindow.h"
#include "display/qt/OptionsFormUnit.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace sd::test;

namespace {

// Returns the working directory, or an empty string if getcwd fails; the destructor changes back
// to it.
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

    // Unlike the widget tests, media is always created, so each test can start directly.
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

// The union of all screen geometries, compared against full-screen and daemon windows; with no
// screens it stays a null rectangle.
QRect ScreenRect()
{
    QRect r;
    for (const QScreen* s : QGuiApplication::screens())
        r = r.united(s->geometry());
    return r;
}

// True only when an override cursor is set with a blank shape; with no override the cursor counts
// as shown.
bool CursorHidden()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BlankCursor;
}

TEST_F(MainFormXcbTest, PreviewEmbedsIntoTheHostAndEndsWhenTheHostGoes)
{
    ForeignWindow host(QRect(10, 10, 152, 112));
    // The preview gets the host's X window id as its argument; it is expected to fill the host at
    // (0, 0) with the host's size.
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
    // Calling the watch timer directly after unmapping shows that an unarmed form ignores the host
    // being gone.
    form.TimerWatchSSCloseTimer();
    EXPECT_FALSE(form.Exiting);
    form.Armed = true;
    // Once armed, a timer tick ends the program without saving.
    ASSERT_TRUE(WaitFor([&] { return form.Exiting; }));
    EXPECT_TRUE(form.DontSave);
}

// Started by the screensaver daemon in a window it made: drawn into that
// window, with the full-screen rules when it covers the screen and the
// preview's when it is small; input, cursor and grabs stay the daemon's.
TEST_F(MainFormXcbTest, DaemonWindowTakesTheDisplayButNoInput)
{
    const QRect screen = ScreenRect();
    struct Case {
        QRect window;
        bool fullScreen;
        QRect desktop;
        double scale;
    };
    // A quarter-size window, so the expected scale is 0.25 and DesktopRect stays the whole screen.
    const QRect small(40, 30, screen.width() / 4, screen.height() / 4);
    const Case cases[] = {
        { screen, true, screen, 1.0 },
        { small, false, screen, 0.25 },
    };
    for (const Case& c : cases) {
        ForeignWindow host(c.window);
        // The daemon's window id is passed as "0x" plus hex; each case overwrites it for its own
        // host.
        machine.environment.vars["XSCREENSAVER_WINDOW"]
            = "0x" + QString::number(host.id(), 16).toStdString();
        Program program({});
        // The wake options are switched on, yet WakeOnInput must stay false under the daemon.
        program.Check("acCheckBoxWakupOnKey", true);
        program.Check("acCheckBoxWakeupOnMouse", true);
        TMainForm& form = program.main;
        form.StartUp();
        EXPECT_TRUE(form.SaverWindowMode);
        EXPECT_TRUE(form.PreviewMode);
        EXPECT_FALSE(form.WakeOnInput);
        EXPECT_EQ(form.EmbedParent, host.id());
        ASSERT_TRUE(WaitFor([&] { return host.ParentOf(form.winId()) == host.id(); }));
        EXPECT_TRUE(WaitFor([&] {
            return host.GeometryOf(form.winId()) == QRect(QPoint(0, 0), c.window.size());
        }));
        ASSERT_TRUE(WaitFor([&] { return !form.RelayoutPending && !form.Busy(); }));
        EXPECT_EQ(form.SaverFullScreen, c.fullScreen) << c.window.width();
        EXPECT_EQ(form.DesktopRect, c.desktop) << c.window.width();
        EXPECT_DOUBLE_EQ(form.ScaleX, c.scale);
        EXPECT_DOUBLE_EQ(form.ScaleY, c.scale);

        EXPECT_FALSE(CursorHidden());
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        form.Armed = true;
        // Even armed, these keys and a TimerStuff tick must not end the program.
        for (int key : { int(Qt::Key_A), int(Qt::Key_Space), int(Qt::Key_Escape) })
            form.HandleKey(key, Qt::NoModifier);
        form.TimerStuffTimer();
        EXPECT_FALSE(form.Exiting) << "keys and the foreground are the daemon's";
    }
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
    // The window covers the screen through frameless, stay-on-top geometry, not through the
    // full-screen window state.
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
    // Coming back from the dialog disarms wake-up, so the returning input does not end the program
    // at once.
    EXPECT_FALSE(form.Armed) << "the return disarms wake-up for a second";

    // Shutting down must give the cursor back.
    form.ShutDownOnce();
    EXPECT_FALSE(CursorHidden());
}

TEST_F(MainFormXcbTest, SigtermClosesThroughTheEventLoopAndRestoresTheCursor)
{
    Program program({ QStringLiteral("/s") });
    TMainForm& form = program.main;
    // The signal handler only calls RequestExit; the test then waits in WaitFor for the shutdown
    // to finish while events are pumped.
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
