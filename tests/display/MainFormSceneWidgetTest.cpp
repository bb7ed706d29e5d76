// The display's main road: the real main form and options dialog on a small
// media folder build timed scenes of quote, date and image frames; keys,
// wake-up and the scene timers act on the running form.
#include "DisplayProgram.h"
#include "common/qt/TVekAppRunner.h"
#include "display/core/KoVMonitorBuild.h"
#include "display/core/SceneBuilder.h"
#include "display/qt/DateFrameUnit.h"
#include "display/qt/DebugFrameUnit.h"
#include "display/qt/ImageFrameUnit.h"
#include "display/qt/MainFormUnit.h"
#include "display/qt/OptionsFormUnit.h"
#include "display/qt/QuoteFrameUnit.h"
#include "display/qt/SceneFrameFactory.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <unistd.h>

using namespace sd::test;

namespace {

// While it lives, timers of the given name never fire: their events are
// dropped before they reach them, whenever the timers are started.
class HeldTimers : public QObject {
public:
    // Installed on the application itself, so the filter sees every event of every object,
    // including timers started after it was installed.
    explicit HeldTimers(QString name)
        : name_(std::move(name))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~HeldTimers() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true drops the event: only timer events for objects with the held name are
        // dropped. The QTimer stays active but never times out, as the cut-layout test checks.
        return event->type() == QEvent::Timer && watched->objectName() == name_;
    }

private:
    QString name_;
};

// Returns the working directory, or an empty string when getcwd fails, so the fixture can restore
// it afterwards.
std::string CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Gives each test a program folder with four 160x120 images, each a different solid colour, and a
// book of two sayings.
class MainFormSceneTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeMachine machine;
    std::string savedCwd = CurrentDir();

    MainFormSceneTest()
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
        const std::string images = dir.MakeDir("prog/QavMedia/DefaultImages");
        const QColor colours[] = { Qt::red, Qt::green, Qt::blue, Qt::yellow };
        int n = 0;
        for (const QColor& colour : colours) {
            QImage image(160, 120, QImage::Format_RGB32);
            image.fill(colour);
            // n++ names the files picture0.png to picture3.png, so there are four distinct files.
            image.save(QString::fromStdString(images + "/picture" + std::to_string(n++) + ".png"));
        }
        dir.Write("prog/QavMedia/Books/Sayings.txt",
            "QmQuoteFile|Sayings|Old sayings\r\nFirst saying.\r\nSecond saying.\r\n");
    }
    ~MainFormSceneTest() override
    {
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
};

struct Program : DisplayProgram {
    using DisplayProgram::DisplayProgram;
    // One quote, one date and two images per scene.
    void AskForEveryKind()
    {
        // The date group is turned on with exactly one date, and the image minimum and maximum are
        // both 2, which pins the image count.
        Check("acCheckGroupBoxDateMessages", true);
        Number("acNumberEditDateItemsMin", 1);
        Number("acNumberEditDateItemsMax", 1);
        Number("acNumberEditImageItemsMin", 2);
        Number("acNumberEditImageItemsMax", 2);
    }
    // Walks the builder's current scene frames and keeps the Qt widgets of type Frame. Because
    // qobject_cast also matches subclasses, a TDateFrame is counted among the TQuoteFrames.
    template <class Frame> std::vector<Frame*> FramesOf() const
    {
        std::vector<Frame*> found;
        for (const auto& frame : main.Builder()->SceneFrames())
            if (auto* qt = dynamic_cast<QtSceneFrame*>(frame.get()))
                if (auto* widget = qobject_cast<Frame*>(qt->Widget()))
                    found.push_back(widget);
        return found;
    }
};

TEST_F(MainFormSceneTest, StartUpShowsASceneOfEveryKindInsideTheWindow)
{
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    program.AskForEveryKind();
    form.StartUp();
    form.resize(640, 400);
    form.show();
    ASSERT_NE(form.Builder(), nullptr);
    // These are the four pictures written by the fixture.
    EXPECT_EQ(form.Sources().DefaultImageList().Count(), 4);

    // The first TimerStuff tick lays out the cells and shows the scene.
    ASSERT_TRUE(WaitFor([&] { return !form.Builder()->SceneFrames().empty() && !form.Busy(); }));
    EXPECT_FALSE(form.RelayoutPending);
    EXPECT_GT(form.VMonitors.Count(), 0);

    const auto quotes = program.FramesOf<TQuoteFrame>();
    const auto dates = program.FramesOf<TDateFrame>();
    const auto images = program.FramesOf<TImageFrame>();
    // Date frames are quote frames too.
    EXPECT_EQ(quotes.size() - dates.size(), 1u);
    EXPECT_EQ(dates.size(), 1u);
    ASSERT_EQ(images.size(), 2u);
    for (TImageFrame* image : images) {
        EXPECT_TRUE(image->isVisible());
        EXPECT_FALSE(image->View()->Bitmap.isNull()) << image->FileName;
        EXPECT_EQ(image->parentWidget(), &form);
        EXPECT_TRUE(form.rect().contains(image->geometry())) << "cells are scaled into the window";
    }
    EXPECT_NE(images[0]->FileName, images[1]->FileName);
    for (TQuoteFrame* quote : quotes)
        EXPECT_TRUE(form.rect().contains(quote->geometry()));

    // The advance timer is armed from the options.
    EXPECT_TRUE(form.TimerScreenAdvance->isActive());
    // 30 * 1000 ms means the options' default of 30 seconds between scenes.
    EXPECT_EQ(form.TimerScreenAdvance->interval(), 30 * 1000);
}

TEST_F(MainFormSceneTest, AdvanceReplacesTheSceneAndZeroSecondsStopsTheTimer)
{
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    program.AskForEveryKind();
    form.StartUp();
    form.show();
    ASSERT_TRUE(WaitFor([&] { return !form.Builder()->SceneFrames().empty() && !form.Busy(); }));
    const auto first = program.FramesOf<TImageFrame>();

    // AdvanceNow re-arms the timer at 5 ms, so the next scene starts almost at once.
    form.AdvanceNow();
    EXPECT_EQ(form.TimerScreenAdvance->interval(), 5);
    ASSERT_TRUE(WaitFor([&] {
        const auto now = program.FramesOf<TImageFrame>();
        // The vectors of widget pointers are compared, so new widgets count as a new scene even
        // when they show the same files.
        return !form.Busy() && !now.empty() && now != first;
    }));

    program.Number("acNumberEditAutoAdvanceSeconds", 0);
    // With 0 seconds set, re-arming stops the timer instead of starting it.
    form.ArmAutoAdvance();
    EXPECT_FALSE(form.TimerScreenAdvance->isActive());

    // While the options show, the advance waits (at least 100 ms apart).
    program.Number("acNumberEditAutoAdvanceSeconds", 30);
    form.OptionsShowing = true;
    form.TimerScreenAdvance->setInterval(5);
    // A tick while the options show does not advance; it only pushes the timer out to 100 ms.
    form.TimerScreenAdvanceTimer();
    EXPECT_EQ(form.TimerScreenAdvance->interval(), 100);
    form.OptionsShowing = false;
}

TEST_F(MainFormSceneTest, RelayoutDuringABuildStopsItAndRebuildsAtTheNextTick)
{
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    form.StartUp();
    form.show();
    ASSERT_TRUE(WaitFor([&] { return !form.Builder()->SceneFrames().empty() && !form.Busy(); }));
    // A pending re-layout blocks scene starts until a later tick clears it.
    form.RequestRelayout();
    EXPECT_TRUE(form.RelayoutPending);
    // No scene starts while a re-layout is pending.
    form.TimerScreenAdvanceTimer();
    EXPECT_FALSE(form.Busy());
    ASSERT_TRUE(WaitFor([&] { return !form.RelayoutPending && !form.Busy(); }));
    EXPECT_FALSE(form.Builder()->SceneFrames().empty());
}

TEST_F(MainFormSceneTest, WindowCoordinatesAreTheDesktopScaledIntoTheForm)
{
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    // The form is 400x300 at 100,50, so ScaleX is 400 / desktop width and ScaleY is 300 / desktop
    // height.
    form.setGeometry(100, 50, 400, 300);
    form.ComputePreviewScale();
    const QRect desktop = form.DesktopRect;
    ASSERT_GT(desktop.width(), 0);
    EXPECT_DOUBLE_EQ(form.ScaleX, 400.0 / desktop.width());
    EXPECT_DOUBLE_EQ(form.ScaleY, 300.0 / desktop.height());
    // This rectangle is the right half of the desktop. Scaled, it becomes left 100 + 400/2 = 300,
    // top 50, width 200 and height 300. Shifting into form coordinates then subtracts the form's
    // position: 300 - 100 = 200 and 50 - 50 = 0.
    int l = desktop.left() + desktop.width() / 2, t = desktop.top(), w = desktop.width() / 2,
        h = desktop.height();
    form.ScaleDesktopRectToWindow(l, t, w, h);
    EXPECT_EQ(l, 300);
    EXPECT_EQ(t, 50);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 300);
    form.ToFormCoordinates(l, t);
    EXPECT_EQ(l, 200);
    EXPECT_EQ(t, 0);
}

// ---- keys and wake-up -------------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* argument;
    // armed sets form.Armed before the key; advances expects the timer to be active at
    // AdvanceNow's 5 ms.
    bool armed;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool exits;
    bool advances;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainFormKeyTest : public MainFormSceneTest, public ::testing::WithParamInterface<KeyCase> { };

TEST_P(MainFormKeyTest, KeyActsAsTheModeSays)
{
    const KeyCase& c = GetParam();
    Program program({ QString::fromUtf8(c.argument) });
    TMainForm& form = program.main;
    // Only the command line is parsed here, with no StartUp, and the timer is stopped, so it can
    // be active afterwards only if the key started it.
    form.ParseCommandLine(true);
    form.Armed = c.armed;
    form.TimerScreenAdvance->stop();
    form.HandleKey(c.key, c.modifiers);
    EXPECT_EQ(form.Exiting, c.exits);
    EXPECT_EQ(form.TimerScreenAdvance->isActive() && form.TimerScreenAdvance->interval() == 5,
        c.advances);
}

const Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

// For example, Space wakes the saver only when armed but advances the window; any key wakes an
// unarmed saver; N advances without arming; and Escape, with or without Ctrl+Alt, ends the window.
INSTANTIATE_TEST_SUITE_P(Keys, MainFormKeyTest,
    ::testing::Values(KeyCase { "SaverSpaceWakes", "/s", true, Qt::Key_Space, kNone, true, false },
        KeyCase {
            "WindowSpaceAdvancesOnceArmed", "/window", true, Qt::Key_Space, kNone, false, true },
        KeyCase { "WindowSpaceBeforeArming", "/window", false, Qt::Key_Space, kNone, false, false },
        KeyCase { "SaverKeyWakesBeforeArming", "/s", false, Qt::Key_A, kNone, true, false },
        KeyCase { "WindowOtherKeyStays", "/window", true, Qt::Key_A, kNone, false, false },
        KeyCase { "NAdvances", "/s", false, Qt::Key_N, kNone, false, true },
        KeyCase { "EscapeEnds", "/window", false, Qt::Key_Escape, kNone, true, false },
        KeyCase {
            "PreviewWithoutParentEscapeEnds", "/p", true, Qt::Key_Escape, kNone, true, false },
        KeyCase { "CtrlAltEscapeEnds", "/window", false, Qt::Key_Escape, kCtrlAlt, true, false }),
    [](const auto& info) { return std::string(info.param.name); });

// O during a scene build that waits for programs: the options dialog opens
// at once, over the build, which goes on once the dialog is closed, stops
// without drawing, and leaves the next scene to the re-layout.
struct SlowBuild {
    const char* name;
    const char* quote; // the book's only quote ("" keeps the plain sayings)
    const char* script; // the default images' runimages.dat ("" for none)
};

void PrintTo(const SlowBuild& b, std::ostream* os)
{
    *os << b.name;
}

class OptionsDuringASlowBuild : public MainFormSceneTest,
                                public ::testing::WithParamInterface<SlowBuild> { };

TEST_P(OptionsDuringASlowBuild, OpenAtOnceOverTheBuild)
{
    const SlowBuild& b = GetParam();
    // The first program waits until the dialog has been seen; a dialog that
    // waits for the build never shows.
    const std::string go = dir / "go";
    // Each HELD is replaced with a child line that waits for the go file, and each CHILD with a
    // plain child line.
    const auto withChild = [&](std::string text) {
        for (size_t at; (at = text.find("HELD")) != std::string::npos;)
            text.replace(at, 4, ChildLine({ "waitfile:" + go }));
        for (size_t at; (at = text.find("CHILD")) != std::string::npos;)
            text.replace(at, 5, ChildLine({}));
        return text;
    };
    if (*b.quote)
        dir.Write("prog/QavMedia/Books/Sayings.txt",
            "QmQuoteFile|Sayings|Old sayings\r\n" + withChild(b.quote) + "\r\n");
    if (*b.script)
        ::chmod(dir.Write("prog/QavMedia/DefaultImages/runimages.dat", withChild(b.script)).c_str(),
            0644);
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    form.StartUp();
    form.show();

    // Both from timers: the build runs its programs inside event pumps.
    struct Seen {
        bool shown = false;
        bool overTheBuild = false;
    } seen;
    QTimer press;
    press.setInterval(10);
    // Sends O only once a build is busy and its runner has a program running, then stops, so the
    // key is pressed exactly once and during the build.
    QObject::connect(&press, &QTimer::timeout, &press, [&] {
        if (!form.Busy() || !form.VekAppRunner->roIsRunning())
            return;
        press.stop();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &key);
    });
    QTimer answer;
    answer.setInterval(10);
    // The first time the dialog is visible, it records whether the build is still busy, writes go
    // to release the held program, and cancels.
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        if (seen.shown || !program.options.isVisible())
            return;
        seen = { true, form.Busy() };
        dir.Write("go", "");
        program.options.ButtonCancelClick();
    });
    press.start();
    answer.start();
    const bool shown = WaitFor([&] { return seen.shown; });
    // go is written again before the assertion, so the held program is released even when the
    // dialog never showed.
    dir.Write("go", ""); // the program never waits past the test
    ASSERT_TRUE(shown);
    EXPECT_TRUE(seen.overTheBuild) << "the dialog waited for the build";
    // The dialog's close is done once the build is over.
    ASSERT_TRUE(WaitFor([&] { return !form.Busy() && !form.OptionsShowing; }));
    // The build stopped without drawing, so no frames remain from it.
    EXPECT_TRUE(form.Builder()->SceneFrames().empty())
        << "the build drew its scene with the settings the dialog changes";
    EXPECT_TRUE(form.RelayoutPending) << "the next scene follows at the next tick";
}

// ImageScript has the held line followed by eleven more child lines, each with sleep:500, which
// keeps the build busy after go is written.
INSTANTIATE_TEST_SUITE_P(Builds, OptionsDuringASlowBuild,
    ::testing::Values(SlowBuild { "QuoteProgram", "$$$appcap HELD", "" },
        SlowBuild { "ImageScript", "",
            "$$$appcap HELD\n$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n"
            "$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n"
            "$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n"
            "$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n$$$appcap CHILD sleep:500\n" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormSceneTest, PreviewWithAParentDropsEveryKeyButCtrlAltDelete)
{
    Program program({ QStringLiteral("/p") });
    TMainForm& form = program.main;
    form.ParseCommandLine(true);
    // With a host parent set, Escape and N are ignored; of these keys, only Ctrl+Alt+Delete ends
    // the preview.
    form.EmbedParent = 1234;
    form.HandleKey(Qt::Key_Escape, kNone);
    form.HandleKey(Qt::Key_N, kNone);
    EXPECT_FALSE(form.Exiting);
    EXPECT_FALSE(form.TimerScreenAdvance->isActive());
    form.HandleKey(Qt::Key_Delete, kCtrlAlt);
    EXPECT_TRUE(form.Exiting);
}

TEST_F(MainFormSceneTest, MouseWakesOnlyWhenArmedAndBeyondTenPixels)
{
    Program program({ QStringLiteral("/s") });
    TMainForm& form = program.main;
    form.ParseCommandLine(true);
    form.show();
    const QPoint start = QCursor::pos();
    const auto move = [&](QPoint to) {
        // Both the event and the real cursor are moved, so the wake check sees the same point
        // whichever one it reads.
        QMouseEvent event(QEvent::MouseMove, form.mapFromGlobal(to), to, Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QCursor::setPos(to);
        QCoreApplication::sendEvent(&form, &event);
    };
    // Not armed: nothing wakes.
    move(start + QPoint(50, 50));
    EXPECT_FALSE(form.Exiting);
    // Where setPos has no effect, the distance checks cannot be made, so the test is skipped.
    if (QCursor::pos() != start + QPoint(50, 50))
        GTEST_SKIP() << "the platform does not move the cursor";
    form.Armed = true;
    form.ArmCursorPos = QCursor::pos();
    const QPoint base = form.ArmCursorPos;
    // The distance is counted as |dx| + |dy|: 6 + 4 = 10 does not wake, while 6 + 5 = 11 does.
    move(base + QPoint(6, 4)); // exactly 10
    EXPECT_FALSE(form.Exiting);
    move(base + QPoint(6, 5)); // 11
    EXPECT_TRUE(form.Exiting);
}

// A layout cut by the cell bound says so once, over the display and on
// standard error, and the display goes on with the cells it kept.
TEST_F(MainFormSceneTest, CutLayoutIsReportedInTheDebugFrame)
{
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    form.StartUp();
    form.resize(640, 400);
    form.show();
    ASSERT_TRUE(WaitFor([&] { return !form.Builder()->SceneFrames().empty() && !form.Busy(); }));
    EXPECT_EQ(form.findChild<TDebugFrame*>(QStringLiteral("DebugNotices")), nullptr);

    program.Check("acCheckGroupBoxAdvancedMonitorTiling", true);
    // The custom tiling asks for more cells than kMaxCells allows, so the layout is cut.
    program.options.ControlAs<QPlainTextEdit>("MemoAdvancedCustomTiling")
        ->setPlainText(QStringLiteral("0, 0, 0, 100000, 100000, 1000, 1000"));
    // The notice's hide timer is held from the start: a scene of this many
    // cells, sanitized on a busy machine, can take longer than the notice
    // stays (its hiding is tested on its own).
    HeldTimers held(QStringLiteral("HideTimer"));
    // Two re-layouts are captured, yet the notice must appear only once on standard error.
    testing::internal::CaptureStderr();
    form.RelayoutNow();
    form.RelayoutNow();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(form.VMonitors.Cut());
    EXPECT_EQ(form.VMonitors.Count(), KoVMonitorManager::kMaxCells);
    EXPECT_FALSE(form.Builder()->SceneFrames().empty());

    const std::string line = "Sundrift: " + CutLayoutText() + "\n";
    // Equal first and last positions mean the line appears at most once; the next check makes sure
    // it appears at all.
    EXPECT_EQ(errors.find(line), errors.rfind(line)) << errors;
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    auto* debug = form.findChild<TDebugFrame*>(QStringLiteral("DebugNotices"));
    ASSERT_NE(debug, nullptr); // shown then; it hides itself later (DebugNotices test)
    EXPECT_EQ(debug->Memo->toPlainText(),
        QStringLiteral("Debug Info:\n") + QString::fromStdString(CutLayoutText()));
    EXPECT_EQ(form.Notices.Lines(), std::vector<std::string> { CutLayoutText() });

    // The scenes that follow stack their frames below the notice.
    auto* hideTimer = debug->findChild<QTimer*>(QStringLiteral("HideTimer"));
    ASSERT_NE(hideTimer, nullptr);
    EXPECT_TRUE(hideTimer->isActive());
    // Pointers to every frame are snapshotted so that a new scene can be told apart after the
    // advance.
    const auto before = program.FramesOf<TSBaseFrame>();
    form.AdvanceNow();
    ASSERT_TRUE(WaitFor([&] {
        const auto now = program.FramesOf<TSBaseFrame>();
        return !form.Busy() && !now.empty() && now != before;
    }));
    EXPECT_TRUE(debug->isVisible());
    // Children are walked in stacking order, so the last visible one is drawn on top; the notice
    // must be that one.
    QWidget* top = nullptr; // the last visible child is drawn over the others
    for (QObject* child : form.children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisibleTo(&form))
            top = widget;
    EXPECT_EQ(top, debug);
}

TEST_F(MainFormSceneTest, TimerStuffArmsOnTheSecondTick)
{
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    form.ResetWakeupArming();
    // A first tick at 10 ms does not arm; it resets the interval to 1000 ms, and the second tick
    // arms.
    form.TimerStuff->setInterval(10);
    form.TimerStuffTimer();
    EXPECT_FALSE(form.Armed) << "a 10 ms tick never arms";
    EXPECT_EQ(form.TimerStuff->interval(), 1000);
    form.TimerStuffTimer();
    EXPECT_TRUE(form.Armed);
    form.ResetWakeupArming();
    EXPECT_FALSE(form.Armed);
}

TEST_F(MainFormSceneTest, PickRandomQuoteFontTakesCheckedGroupsOrTheFirstLabel)
{
    Program program({ QStringLiteral("/window") });
    // With all four font groups unchecked, the pick falls back to LabelFont1's font; ten tries
    // show that the choice is not random.
    for (const char* name : { "acCheckGroupBoxFont1", "acCheckGroupBoxFont2",
             "acCheckGroupBoxFont3", "acCheckGroupBoxFont4" })
        program.Check(name, false);
    const DisplayFont first = program.options.Font("LabelFont1");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(program.main.PickRandomQuoteFont(), first);
}

} // namespace
