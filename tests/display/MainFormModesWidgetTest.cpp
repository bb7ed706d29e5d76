// The display's modes offscreen: what each command line makes of the window
// and the cursor, kiosk locks through the lock library, and the ordered
// shutdown (settings saved, locks released, cursor shown, once).
#include "common/core/SystemLock.h"
#include "display/qt/MainFormUnit.h"
#include "DisplayProgram.h"
#include "display/qt/OptionsFormUnit.h"
#include "platform/qt/QtMessageBoxes.h"
#include "platform/qt/Shell.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeOpener.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QCheckBox>
#include <QCursor>
#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

using namespace sd::test;

namespace {

// Returns the working directory, or an empty string when getcwd fails, so the fixture can return
// to it whatever the test leaves behind.
std::string CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// The cursor counts as hidden only when an override cursor is set and its shape is BlankCursor;
// with no override at all it counts as shown.
bool CursorHidden()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BlankCursor;
}

// Stands in for the platform shell: each document it is asked to open is recorded in order, and
// `opens` decides the answer, so a test can choose between success and failure; StartProgram never
// starts anything and returns -1.
class RecordingShell : public sd::platform::Shell {
public:
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string& path, sd::platform::OpenFailed) override
    {
        opened.push_back(path);
        return opens;
    }
    std::vector<std::string> opened;
    bool opens = true;
};

class MainFormModesTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeMachine machine;
    // Taken when the fixture is constructed, before the constructor body runs, so it holds the
    // directory the test started in.
    std::string savedCwd = CurrentDir();
    std::string programDir;

    MainFormModesTest()
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        // Keeps the trailing slash, so tests can append file names directly and compare it with
        // library.folder() as it stands.
        programDir = dir / "prog/";
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
        dir.MakeDir("prog/QavMedia/DefaultImages");
        // The book has a header line and one saying, with CRLF line ends.
        dir.Write("prog/QavMedia/Books/Sayings.txt",
            "QmQuoteFile|Sayings|Old sayings\r\nFirst saying.\r\n");
    }
    ~MainFormModesTest() override
    {
        // The result is tested only to consume it; a failed chdir does not affect the test's
        // outcome.
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
};

using Program = DisplayProgram;

// ---- the mode table -----------------------------------------------------------------

struct ModeCase {
    // Printed through PrintTo and used by the name generator as the test-name suffix, so each name
    // must be unique and a valid identifier.
    const char* name;
    const char* argument;
    // window, preview, saver and wake are the values expected of the form's mode flags after
    // StartUp.
    bool window;
    bool preview;
    bool saver;
    bool wake;
    // frameless and onTop are the window flags expected after show; cursorHidden is the expected
    // override-cursor state.
    bool frameless;
    bool onTop;
    bool cursorHidden;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainFormModeTest : public MainFormModesTest, public ::testing::WithParamInterface<ModeCase> {
};

TEST_P(MainFormModeTest, ModeShapesWindowAndCursor)
{
    const ModeCase& c = GetParam();
    Program program({ QString::fromUtf8(c.argument) });
    TMainForm& form = program.main;
    // StartUp runs before show so that the mode parsed from the argument has shaped the window
    // before it appears.
    form.StartUp();
    form.show();
    EXPECT_EQ(form.WindowMode, c.window);
    EXPECT_EQ(form.PreviewMode, c.preview);
    EXPECT_EQ(form.ScreensaverMode, c.saver);
    EXPECT_EQ(form.WakeOnInput, c.wake);
    EXPECT_EQ(form.windowFlags().testFlag(Qt::FramelessWindowHint), c.frameless);
    EXPECT_EQ(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTop);
    EXPECT_EQ(CursorHidden(), c.cursorHidden);
    // Full-screen modes must cover the union of all screens; for example, two 1920x1080 screens
    // side by side give a geometry of 0,0 3840x1080. A window or a preview keeps its own size.
    if (!c.window && !c.preview) {
        QRect desktop;
        for (const QScreen* s : QGuiApplication::screens())
            desktop = desktop.united(s->geometry());
        EXPECT_EQ(form.geometry(), desktop);
    }
    // Whatever the mode, the shutdown must give the cursor back.
    form.ShutDownOnce();
    EXPECT_FALSE(CursorHidden());
}

// In this table /a sets no saver flag but still wakes on input, goes frameless and on top and
// hides the cursor. /p without a host is frameless but not on top and keeps the cursor.
INSTANTIATE_TEST_SUITE_P(Modes, MainFormModeTest,
    ::testing::Values(
        ModeCase { "Window", "/window", true, false, false, false, false, false, false },
        ModeCase { "Saver", "/s", false, false, true, true, true, true, true },
        ModeCase { "NoSwitch", "/a", false, false, false, true, true, true, true },
        ModeCase { "PreviewWithoutHost", "/p", false, true, false, true, true, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormModesTest, CursorStaysWhenHidingIsOff)
{
    Program program({ QStringLiteral("/s") });
    program.main.StartUp();
    // With mouse hiding turned off, ReshowDisplay must not hide the cursor, even in saver mode,
    // which hides it by default.
    program.Check("acCheckBoxHideMouse", false);
    program.main.ReshowDisplay();
    EXPECT_FALSE(CursorHidden());
    program.main.ShutDownOnce();
}

// ---- kiosk locks and the shutdown ------------------------------------------------------

std::string LockCalls(const sd::LockLibrary& library)
{
    // module() is null until a lock has actually loaded the library.
    if (!library.module())
        return "(not loaded)";
    // The fake library exports FakeLockCalls, which returns a record of the calls it received;
    // comparing records before and after a step shows whether that step reached the library.
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(library.module(), "FakeLockCalls"));
    return calls ? calls() : "(no recorder)";
}

TEST_F(MainFormModesTest, KioskLocksAreTakenOnceAndReleasedAtTheOneShutdown)
{
    // The fake library is copied beside the program, and the lock is expected to load it from that
    // folder (see the folder() check below).
    std::filesystem::copy_file(std::string(SD_FAKELOCK_DIR) + "/full/dwlGina3.dll",
        programDir + "dwlGina3.dll");
    sd::LockLibrary library;
    // The library is declared outside the inner block, so it outlives the Program; the checks
    // after shutdown therefore still read the same library.
    sd::ScopedLockLibrary scoped(library);
    {
        Program program({ QStringLiteral("/s") });
        TMainForm& form = program.main;
        form.StartUp();
        EXPECT_FALSE(form.KioskLocked);

        // The group alone locks nothing.
        program.Check("acCheckGroupBoxKiosLocks", true);
        program.Check("acCheckBoxKioskBlockTaskbar", false);
        program.Check("acCheckBoxKioskBlockStartMenuKeys", false);
        program.Check("acCheckBoxKioskBlockCAD", false);
        // With the group checked but all three blocks off, no lock is taken and the library is not
        // even loaded.
        form.ApplyWindowMode();
        EXPECT_FALSE(form.KioskLocked);
        EXPECT_EQ(library.module(), nullptr);

        program.Check("acCheckBoxKioskBlockCAD", true);
        form.ApplyWindowMode();
        EXPECT_TRUE(form.KioskLocked);
        EXPECT_TRUE(library.lockedMark());
        EXPECT_EQ(library.folder(), programDir);
        // A second apply while locked; the record is taken only after this call, so any later
        // change to it comes from the shutdown.
        form.ApplyWindowMode();
        const std::string locked = LockCalls(library);

        form.SettingsDirty = true;
        form.RequestExit();
        // RequestExit only begins the close, so the test waits for IsShutDown.
        ASSERT_TRUE(WaitFor([&] { return form.IsShutDown; }));
        EXPECT_FALSE(library.lockedMark());
        EXPECT_NE(LockCalls(library), locked) << "the release reached the library";
        EXPECT_NE(LockCalls(library).find("wlRestoreAll"), std::string::npos);
        EXPECT_FALSE(CursorHidden());
        EXPECT_FALSE(form.SettingsDirty) << "the close saved first";
        // The library's mark is cleared, but the form's KioskLocked flag stays true after the
        // release.
        EXPECT_TRUE(form.KioskLocked) << "the mark stays";
        const std::string afterShutdown = LockCalls(library);
        // A second ShutDownOnce must leave the call record unchanged: the release runs only once.
        form.ShutDownOnce();
        EXPECT_EQ(LockCalls(library), afterShutdown);
    }
}

TEST_F(MainFormModesTest, ShutdownBeforeStartUpDoesNothing)
{
    Program program({ QStringLiteral("/s") });
    program.main.ShutDownOnce();
    // Without a StartUp, ShutDownOnce does not even mark the form as shut down.
    EXPECT_FALSE(program.main.IsShutDown);
}

TEST_F(MainFormModesTest, HelpOpensTheProgramsHelpFileThroughTheShell)
{
    // Each pass builds a new shell and a new program; the shell must receive the request, as the
    // size check below requires.
    for (const bool opens : { true, false }) {
        SCOPED_TRACE(opens ? "opened" : "nothing opens it");
        RecordingShell shell;
        shell.opens = opens;
        sd::platform::ScopedOverride<sd::platform::Shell> o(shell);
        // The fake machine is shared by both passes, so its messages are cleared each time.
        machine.messages.shown.clear();
        Program program({ QStringLiteral("/window") });
        program.main.ShowHelpFile();
        ASSERT_EQ(shell.opened.size(), 1u);
        EXPECT_EQ(shell.opened[0], programDir + "Foo.html");
        // Where nothing opens it, the user is told where it is.
        if (opens) {
            EXPECT_TRUE(machine.messages.shown.empty());
        } else {
            ASSERT_EQ(machine.messages.shown.size(), 1u);
            EXPECT_NE(machine.messages.shown[0].text.find(programDir + "Foo.html"),
                std::string::npos)
                << machine.messages.shown[0].text;
        }
    }
}

// The second script delays the opener's failure by six seconds, long after the dialog was
// cancelled, and the message must still arrive.
TEST_F(MainFormModesTest, HelpInTheOptionsDialogTellsOfAnOpenerThatFails)
{
    // The production shell; the desktop's opener fails as it does where
    // nothing handles the file, once the dialog that asked has closed: at
    // once, and after some seconds as on a loaded machine.
    for (const std::string& script :
        { std::string(kOpenerThatFails), "sleep 6\n" + std::string(kOpenerThatFails) }) {
        SCOPED_TRACE(script);
        machine.messages.shown.clear();
        FakeOpener opener(script);
        Program program({ QStringLiteral("/c") });
        program.main.StartUp();
        program.main.ShowOptions(false);
        QPushButton* help = program.options.ControlAs<QPushButton>("ButtonHelp");
        ASSERT_NE(help, nullptr);
        help->click();
        // Cancelling straight after the click makes the failure arrive once the dialog that asked
        // has already closed.
        program.options.ButtonCancelClick();
        ASSERT_TRUE(WaitFor([&] { return !machine.messages.shown.empty(); }));
        ASSERT_EQ(machine.messages.shown.size(), 1u);
        // The path must stand on a line of its own in the message, with a newline before and after
        // it.
        EXPECT_NE(machine.messages.shown[0].text.find("\n" + programDir + "Foo.html\n"),
            std::string::npos)
            << machine.messages.shown[0].text;
    }
}

TEST_F(MainFormModesTest, ConfigurationModeEndsWhenTheDialogCloses)
{
    Program program({ QStringLiteral("/c") });
    TMainForm& form = program.main;
    form.StartUp();
    // The /c argument puts the form into configuration mode.
    EXPECT_TRUE(form.ConfigMode);
    form.ShowOptions(false);
    EXPECT_TRUE(form.IsOptionsShowing());
    program.options.ButtonCancelClick();
    // Closing the dialog in configuration mode starts the exit.
    EXPECT_TRUE(form.Exiting);
}

// ---- message boxes ---------------------------------------------------------------------

TEST_F(MainFormModesTest, AFullScreenBoxBelongsToTheDisplayWithMouseAndCursorGivenBack)
{
    Program program({ QStringLiteral("/s") });
    TMainForm& form = program.main;
    form.StartUp();
    form.show();
    // The cursor is hidden once the shown form has taken effect, which may happen after show
    // returns, so the test waits for it.
    ASSERT_TRUE(WaitFor([] { return CursorHidden(); }));
    // Shown, the display hides the cursor with the mouse grabbed.
    form.SetCursorHidden(true);
    form.SetCursorHidden(false);
    // The grab must belong to the form before the box opens, so that its release while the box
    // shows, and its return afterwards, can both be seen.
    ASSERT_EQ(QWidget::mouseGrabber(), &form);

    sd::platform::QtMessageBoxes boxes;
    bool quiet = false;
    // The four callbacks, in order: the widget that owns the box, the step taken before it opens,
    // the step taken after it closes, and whether to stay silent.
    boxes.SetScope({ [&] { return form.MessageOwner(); }, [&] { form.MessageOpening(); },
        [&] { form.MessageClosed(); }, [&] { return quiet; } });
    // Holds what was seen from inside the box's modal loop, because Show does not return until the
    // box is answered.
    struct Seen {
        bool shown = false;
        QWidget* parent = nullptr;
        bool onTop = false;
        bool cursorShown = false;
        QWidget* grabber = nullptr;
    } seen;
    QTimer answer;
    answer.setInterval(10);
    // The timer keeps running inside the modal loop; the first time it finds a QMessageBox, it
    // records that box's state and accepts it.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen.shown)
            return;
        seen = { true, box->parentWidget(), box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
            !CursorHidden(), QWidget::mouseGrabber() };
        box->accept();
    });
    answer.start();
    sd::platform::MessageRequest request;
    request.text = "ERROR: settings could not be saved.";
    boxes.Show(request);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.parent, &form) << "owned by the display, so above it";
    EXPECT_TRUE(seen.onTop);
    EXPECT_TRUE(seen.cursorShown);
    EXPECT_EQ(seen.grabber, nullptr) << "the mouse reaches the box";
    // Once the box has closed, the cursor is hidden again and the form holds the grab once more.
    EXPECT_TRUE(CursorHidden()) << "taken again once the box is gone";
    EXPECT_EQ(QWidget::mouseGrabber(), &form);

    // The options dialog, when it shows, owns the box instead.
    form.ShowOptions(false);
    EXPECT_EQ(form.MessageOwner(), program.options.window());
    program.options.hide();
    // The dialog is hidden and the flag cleared by hand, so the next box does not take the options
    // dialog as its owner.
    form.OptionsShowing = false;

    // After a request from outside nobody may answer: no box at all.
    quiet = true;
    seen = {};
    request.defaultButton = sd::platform::MsgResult::Cancel;
    request.buttons = sd::platform::MsgButtons::OkCancel;
    // When quiet, Show opens no box and returns the request's default button: here Cancel, from
    // OkCancel.
    EXPECT_EQ(boxes.Show(request), sd::platform::MsgResult::Cancel);
    EXPECT_FALSE(seen.shown);
}

} // namespace
