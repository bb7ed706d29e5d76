/*
 * Runs the main display window: its timers, start-up sequence, settings round trips, screen
 * layout, window modes, input handling and shutdown. The constructor creates the timers, the
 * single-instance guard, the command adapter, the quote runner and End, built with one lambda that
 * sets Exiting and stops the timers and one that closes the form. StartUp parses the command line
 * twice around loading settings and then starts the periodic TimerStuff tick. That tick arms
 * wake-up, keeps the window on top and performs a pending relayout once no scene is being built. A
 * relayout rebuilds VMonitors and asks the MainFormScene builder for a new scene, and closeEvent
 * saves if needed and runs ShutDownOnce.
 */
#include "display/qt/MainFormUnit.h"

#include "common/core/StringUtils.h"
#include "common/core/SystemLock.h"
#include "common/qt/TVekAppRunner.h"
#include "common/qt/WindowFunctions.h"
#include "display/core/CommandLineModes.h"
#include "display/core/CreditsText.h"
#include "display/core/KoVMonitorBuild.h"
#include "display/core/SaverWindowView.h"
#include "display/qt/DebugFrameUnit.h"
#include "display/qt/MainFormCommands.h"
#include "display/qt/MainFormScene.h"
#include "display/qt/SBaseFrameUnit.h"
#include "platform/core/QtText.h"
#include "platform/core/Random.h"
#include "platform/core/Services.h"
#include "platform/core/XDisplayName.h"
#include "platform/qt/ProgramEnd.h"
#include "platform/qt/Shell.h"
#include "platform/qt/SingleInstance.h"
#include "update/core/UpdaterCall.h"
#include "update/qt/UpdateCheck.h"
#include "update/qt/UpdateResultDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

QTimer* MakeTimer(QObject* owner, const char* name, int interval)
{
    // The timer gets the owner as its parent, so it is deleted with the owner, and it is returned
    // stopped.
    auto* timer = new QTimer(owner);
    timer->setObjectName(QString::fromUtf8(name));
    timer->setInterval(interval);
    return timer;
}

void ShowMessage(const std::string& text)
{
    sd::platform::MessageRequest request;
    request.text = text;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

// Changing a shown window's flags hides it: show it again.
// Only the window type and the frame and on-top hints are compared: Qt adds
// hints of its own once the window exists.
void SetWindowFlagsKeepingShown(QWidget* window, Qt::WindowFlags flags)
{
    const Qt::WindowFlags relevant
        = Qt::WindowType_Mask | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if ((window->windowFlags() & relevant) == (flags & relevant))
        return;
    const bool shown = window->isVisible();
    window->setWindowFlags(flags);
    if (shown)
        window->show();
}

// What the cursor calls did last, process-wide: shown at first.
bool CursorShown = true;

VRect ToVRect(const QRect& r)
{
    return { r.x(), r.y(), r.width(), r.height() };
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent)
    , rsPropSaver(this)
{
    setObjectName(QStringLiteral("MainForm"));
    // A running update check is abandoned at the request itself: it never
    // waits for its transfer or name lookup. No timer acts any more: a tick
    // would ask for the end again and so end the close's own message box.
    const auto requested = [this] {
        Exiting = true;
        StopTimers();
        EndUpdateChecks();
    };
    // A close of the window has run the close already.
    const auto finish = [this] {
        // IsShutDown is set by ShutDownOnce, which closeEvent runs, so a form already closed that
        // way is not closed again.
        if (!IsShutDown)
            close();
    };
    End = new sd::platform::ProgramEnd({ requested, finish }, this);
    setWindowTitle(QStringLiteral("Sundrift"));
    setWindowFlags(Qt::Window);
    resize(353, 241);
    setMinimumSize(100, 100);
    // The display's own colour: black behind and between the frames.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);

    // These intervals are only defaults, and none of the timers starts here: TimerStuff's 99999 is
    // replaced with 10 at the end of StartUp, and TimerWatchSSClose starts only when a parent
    // watch is asked for.
    TimerWatchSSClose = MakeTimer(this, "TimerWatchSSClose", 250);
    TimerStuff = MakeTimer(this, "TimerStuff", 99999);
    connect(TimerStuff, &QTimer::timeout, this, [this] { TimerStuffTimer(); });
    OneInstance = new sd::platform::SingleInstance(DisplayInstanceName(), this);
    // One copy per display: a second session's screensaver runs there.
    OneInstance->SetDisplay(sd::platform::ProgramDisplayName());
    OneInstance->setObjectName(QStringLiteral("OneInstance"));
    // Commands receives the scene sources and their scripted image lists; sources_ is a member, so
    // it already exists when the body runs.
    Commands = std::make_unique<MainFormCommands>(
        *this, sources_, sources_.ForScene().scriptedImageLists);
    // Notices reported anywhere, including the image scripts refused below, end up in
    // ShowDebugNotice on this form.
    Notices.SetListener([this](const std::string& line) { ShowDebugNotice(this, line); });
    Commands->Scripts().SetRefusedReport([this](const std::string& line) { Notices.Report(line); });
    TimerScreenAdvance = MakeTimer(this, "TimerScreenAdvance", 99999);
    TimerFastFrameUpdate = MakeTimer(this, "TimerFastFrameUpdate", 250);
    connect(TimerWatchSSClose, &QTimer::timeout, this, [this] { TimerWatchSSCloseTimer(); });
    connect(TimerScreenAdvance, &QTimer::timeout, this, [this] { TimerScreenAdvanceTimer(); });
    connect(TimerFastFrameUpdate, &QTimer::timeout, this, [this] { TimerFastFrameUpdateTimer(); });
    VekAppRunner = new TVekAppRunner(this);
    VekAppRunner->setObjectName(QStringLiteral("VekAppRunner"));
    DynamicQuoteProcessor::ConfigureRunner(*VekAppRunner);

    rsPropSaver.SetRootSection(kMainFormSection);
    rsPropSaver.SetWhenLoad(wlManual);
    rsPropSaver.SetWhenSave(wsManual);
    // Loading and saving are manual: LoadSettings, SaveSettings and the backup calls decide when
    // the saver runs.
    rsPropSaver.SetOptions({ poStoreDefValues });
    Settings.SetMainSaver(&rsPropSaver);

    // Monitors added, removed or changed: the cells are read afresh.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, [this] { RequestRelayout(); });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { RequestRelayout(); });
        for (QScreen* screen : QGuiApplication::screens())
            connect(screen, &QScreen::geometryChanged, this, [this] { RequestRelayout(); });
        // A second handler on screenAdded connects the new screen's geometry signal too, so a
        // screen added later also triggers a relayout when it changes.
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, [this] { RequestRelayout(); });
        });
    }

    // Keys and mouse of the form and of every frame on it.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // An application-wide filter sees events for every object; eventFilter keeps only those of
    // widgets inside this window.
    QCoreApplication::instance()->installEventFilter(this);

    // If the folders cannot be set up, the message has already been shown; nothing is saved and
    // the end is requested straight away.
    if (!SetupPathsAndCaption()) {
        DontSave = true;
        RequestExit();
    }
}

TMainForm::~TMainForm()
{
    // Shuts down only if StartUp ran and no close has done it already.
    ShutDownOnce();
    // The frames go while the form and everything they point into still exist.
    scene_.reset();
}

void TMainForm::AttachOptionsForm(TOptionsForm* form)
{
    OptionsForm = form;
    if (form)
        form->Host = this;
    LinkSavers();
    // The scene holds the previous options by reference, so it goes before the new one is built; a
    // null form leaves no scene, and Builder and Busy then report none.
    scene_.reset();
    if (form)
        scene_ = std::make_unique<MainFormScene>(*this, *form, sources_);
}

void TMainForm::LinkSavers()
{
    // Called before every load and save, so the savers follow whichever options dialog is attached
    // now, or none.
    Settings.SetMainSaver(&rsPropSaver);
    Settings.SetOptionsSaver(OptionsForm ? &OptionsForm->rsPropSaver : nullptr);
    Settings.SetFirstUseCheckBox(
        OptionsForm ? OptionsForm->ControlAs<QAbstractButton>("CheckBoxFirstUse") : nullptr);
}

// ---- folders -------------------------------------------------------------------

bool TMainForm::SetupPathsAndCaption()
{
    DisplayPaths paths;
    std::string error;
    const bool found = ::SetupPathsAndCaption(paths, error);
    // The program folder, base name and caption are taken even on failure; the other paths only
    // when they were found.
    ProgramDir = paths.ProgramDir;
    AppBaseName = paths.AppBaseName;
    setWindowTitle(sd::ToQ(paths.Caption));
    if (!found) {
        ShowMessage(error);
        return false;
    }
    ConfigDir = paths.ConfigDir;
    Portable = paths.Portable;
    DefaultImagesDir = paths.DefaultImagesDir;
    IniFileName = paths.IniFileName;
    SetIniFileLocation();
    // The updater redirect is written only for an installed copy, not for a portable one.
    if (!Portable)
        WriteUpdaterRedirect();
    return true;
}

void TMainForm::SetIniFileLocation()
{
    Settings.SetIniFileLocation(ConfigDir + IniFileName);
}

// ---- start-up ---------------------------------------------------------------------

void TMainForm::StartUp()
{
    // Runs at most once, and never after an exit was requested.
    if (Started || Exiting)
        return;
    Started = true;
    SeedRandomFromClock();
    // The first pass sees the arguments before any window shows or any setting loads; the second
    // runs after LoadSettings, with the loaded settings in place.
    ParseCommandLine(true);
    ShowDisplayEarly();
    LoadSettings(true);
    ParseCommandLine(false);
    // Asked to end meanwhile (the away dialog cancelled, input, a signal):
    // nothing more to set up.
    if (Exiting)
        return;
    SetupBookDirectory();
    HandBooksToOptions();
    if (OptionsForm) {
        OptionsForm->ApplyDisabledBooks();
        OptionsForm->RescanBookDirectoryItemClick();
        OptionsForm->ImagesChanged = false;
    }
    ApplySettings();
    BuildCreditsText();
    ApplyWindowMode();
    StayOnTop = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    RefreshDefaultImages();
    // Running is set before SetupDirectoryWatch; from here on ApplySettings also refreshes the
    // watch itself.
    Running = true;
    SetupDirectoryWatch();
    ResetWakeupArming();
    // Lets queued events, a pending exit request included, run before the first scene is asked
    // for.
    if (!PumpMessagesCheckExit())
        return;
    RequestRelayout();
    // A 10 ms first tick: TimerStuffTimer then switches to 1000 ms, and only a tick at 800 ms or
    // more arms wake-up, so arming comes about a second later.
    TimerStuff->setInterval(10);
    TimerStuff->start();
    // Second-start commands held back during start-up are released from here on.
    Commands->StartUpFinished();
}

void TMainForm::SeedRandomFromClock()
{
    // Seeded with whole seconds, so two starts within the same second get the same sequence.
    sd::platform::ProcessRandom().Seed(
        static_cast<uint32_t>(sd::platform::Get<sd::platform::Clock>().UnixTime()));
}

void TMainForm::ShowDisplayEarly()
{
    // Only full-screen and preview modes show before settings load; processEvents lets the window
    // appear at once.
    if (WindowMode)
        return;
    ApplyWindowMode();
    setVisible(true);
    QCoreApplication::processEvents();
}

void TMainForm::SetupBookDirectory()
{
    sources_.SetFolders(ProgramDir + std::string(sd::display::kMediaFolderName),
        std::string(sd::display::kBooksFolder), DefaultImagesDir);
}

void TMainForm::HandBooksToOptions()
{
    if (!OptionsForm)
        return;
    OptionsForm->Books = &sources_;
    OptionsForm->FillBooksListOnce();
}

bool TMainForm::PumpMessagesCheckExit()
{
    QCoreApplication::processEvents();
    return !Exiting;
}

bool TMainForm::ParseCommandLine(bool firstPass)
{
    return Commands->ParseCommandLine(firstPass);
}

void TMainForm::OneInstanceInstanceStarted(QObject*, const QStringList& arguments)
{
    Commands->InstanceStarted(arguments);
}

// ---- settings ------------------------------------------------------------------

bool TMainForm::LoadSettings(bool first)
{
    LinkSavers();
    // The outcome is kept in LastLoadOutcome; the return value is always true.
    LastLoadOutcome
        = Settings.LoadSettings(first, WindowMode, OptionsForm && OptionsForm->isVisible());
    return true;
}

bool TMainForm::SaveSettings()
{
    LinkSavers();
    return Settings.SaveSettings(WindowMode, isVisible());
}

bool TMainForm::BackupSettingsTo(const std::string& file)
{
    LinkSavers();
    return Settings.SaveSettingsTo(file, WindowMode, isVisible());
}

bool TMainForm::RestoreSettingsFrom(const std::string& file)
{
    LinkSavers();
    return Settings.LoadSettingsFrom(file, WindowMode, OptionsForm && OptionsForm->isVisible());
}

// ---- scenes ---------------------------------------------------------------------------

SceneBuilder* TMainForm::Builder() const
{
    return scene_ ? &scene_->builder : nullptr;
}

bool TMainForm::Busy() const
{
    return scene_ && scene_->builder.Busy();
}

void TMainForm::RunWhenIdle(std::function<void()> action)
{
    // Without a scene the action runs at once, and an empty action is then ignored.
    if (scene_)
        scene_->builder.RunWhenIdle(std::move(action));
    else if (action)
        action();
}

void TMainForm::ShowNewScene()
{
    if (scene_)
        scene_->builder.ShowNewScene();
}

void TMainForm::AdvanceNow()
{
    // A 5 ms shot: the next TimerScreenAdvanceTimer tick shows a new scene, or waits while a build
    // or the options dialog is in the way.
    TimerScreenAdvance->setInterval(5);
    TimerScreenAdvance->start();
}

void TMainForm::ArmAutoAdvance()
{
    // Example: 30 seconds gives a 30000 ms interval; values above kMaxAdvanceSeconds are capped,
    // and zero or less leaves the timer stopped.
    const int seconds = Options().Int("acNumberEditAutoAdvanceSeconds");
    TimerScreenAdvance->stop();
    if (seconds <= 0)
        return;
    TimerScreenAdvance->setInterval(std::min(seconds, kMaxAdvanceSeconds) * 1000);
    TimerScreenAdvance->start();
}

void TMainForm::UpdateFastFrameTimer()
{
    HasFastFrames = scene_ && scene_->builder.HasFastFrames();
    if (HasFastFrames)
        TimerFastFrameUpdate->start();
    else
        TimerFastFrameUpdate->stop();
}

void TMainForm::RequestRelayout()
{
    // Only aborts and flags: the rebuild happens on a TimerStuff tick once no build is running.
    if (scene_)
        scene_->builder.RequestAbort();
    RelayoutPending = true;
}

void TMainForm::RelayoutNow()
{
    // The flag is cleared first, so a request made during the rebuild leads to another one.
    RelayoutPending = false;
    BuildVirtualMonitors();
    // Full screen covers the desktop again and an embedded preview fits its parent again before
    // the scene is built against the new cells.
    if (IsFullScreenMode())
        CoverDesktop();
    if (PreviewMode && EmbedParent != 0)
        FitWindowToParentClient(this, static_cast<WId>(EmbedParent));
    ShowNewScene();
}

void TMainForm::BuildVirtualMonitors()
{
    TimerScreenAdvance->stop();
    // Frames of a scene still in preparation are freed before VMonitors is rebuilt.
    if (scene_)
        scene_->builder.FreeNewSceneFrames();
    ComputePreviewScale();
    VMonitorScreens screens;
    screens.monitors = ScreenRects();
    // Inside a full-screen saver window, only the monitors within it count.
    if (SaverFullScreen)
        screens.monitors = MonitorsInSaverWindow(ToVRect(DesktopRect), screens.monitors);
    screens.desktop
        = { DesktopRect.x(), DesktopRect.y(), DesktopRect.width(), DesktopRect.height() };
    // Windowed and preview modes map each desktop rectangle into the smaller window through
    // ScaleDesktopRectToWindow.
    if (WindowMode || PreviewMode)
        screens.mapToWindow
            = [this](int& l, int& t, int& w, int& h) { ScaleDesktopRectToWindow(l, t, w, h); };
    ::BuildVirtualMonitors(
        VMonitors, Options(), screens, { SplitMonitors, SplitColumns, SplitRows });
    // A cut layout is reported through Notices.
    if (VMonitors.Cut())
        Notices.Report(CutLayoutText());
    ArmAutoAdvance();
}

std::vector<VRect> TMainForm::ScreenRects() const
{
    std::vector<VRect> rects;
    for (const QScreen* screen : QGuiApplication::screens())
        rects.push_back(ToVRect(screen->geometry()));
    return rects;
}

void TMainForm::ComputePreviewScale()
{
    DesktopRect = GetDesktopRect();
    // A window of the screensaver daemon over whole monitors is the desktop.
    SaverFullScreen = false;
    // Checked first: a daemon's saver window over whole monitors replaces the desktop, with no
    // scaling.
    if (SaverWindowMode && EmbedParent != 0) {
        const auto window = sd::NativeWindowRect(static_cast<WId>(EmbedParent));
        if (window && !MonitorsInSaverWindow(ToVRect(*window), ScreenRects()).empty()) {
            SaverFullScreen = true;
            DesktopRect = *window;
            ScaleX = ScaleY = 1.0;
            return;
        }
    }
    // No screen (or one of no size): nothing to scale against.
    if (DesktopRect.width() <= 0 || DesktopRect.height() <= 0) {
        ScaleX = ScaleY = 1.0;
        return;
    }
    // Example: a 400 by 300 window over a 1920 by 1080 desktop gives ScaleX of about 0.208 and
    // ScaleY of about 0.278.
    ScaleX = double(width()) / DesktopRect.width();
    ScaleY = double(height()) / DesktopRect.height();
}

void TMainForm::ScaleDesktopRectToWindow(int& left, int& top, int& width, int& height) const
{
    // Every result truncated towards zero.
    const QPoint origin = geometry().topLeft();
    width = static_cast<int>(width * ScaleX);
    height = static_cast<int>(height * ScaleY);
    // Example: with the desktop at left 0, ScaleX 0.25 and the window at x 100, a monitor at left
    // 1920 with width 1920 maps to left 580 and width 480.
    left = static_cast<int>(origin.x() + (double(left) - DesktopRect.left()) * ScaleX);
    top = static_cast<int>(origin.y() + (double(top) - DesktopRect.top()) * ScaleY);
}

void TMainForm::ToFormCoordinates(int& x, int& y) const
{
    const QPoint origin = geometry().topLeft();
    x -= origin.x();
    y -= origin.y();
}

bool TMainForm::RunImageScriptsOnce(KoConfigManager<ConfigEntry>* list)
{
    return Commands->Scripts().RunImageScriptsOnce(list);
}

DisplayFont TMainForm::PickRandomQuoteFont() const
{
    const IDisplayOptions& options = Options();
    std::vector<std::string> labels;
    // Each of the four font groups that is checked adds its label: groups 2 and 4 give LabelFont2
    // and LabelFont4, and one of them is picked at random.
    for (int i = 1; i <= 4; ++i)
        if (options.Bool("acCheckGroupBoxFont" + std::to_string(i)))
            labels.push_back("LabelFont" + std::to_string(i));
    // With no group checked, the first font is used.
    if (labels.empty())
        labels.push_back("LabelFont1");
    const int pick = RandomInt(0, static_cast<int>(labels.size()) - 1);
    // The clamp keeps the index inside the list whatever RandomInt returns.
    return options.Font(labels[static_cast<size_t>(std::clamp(pick, 0, int(labels.size()) - 1))]);
}

const IDisplayOptions& TMainForm::Options() const
{
    // Without an options dialog every option is read from this static empty set, so callers always
    // get a valid reference.
    static const MapDisplayOptions none;
    if (OptionsForm)
        return *OptionsForm;
    return none;
}

// ---- settings applied, sources -------------------------------------------------------

void TMainForm::ApplySettings()
{
    // Not inside a scene build: the texts and the cells it reads change here.
    if (Busy()) {
        RunWhenIdle([this] { ApplySettings(); });
        return;
    }
    const IDisplayOptions& options = Options();
    SplitMonitors = options.Bool("GroupBoxMonitorSplitting");
    SplitColumns = options.Int("NumberEditSplitColumns");
    SplitRows = options.Int("NumberEditSplitRows");
    // The split values just read take effect only at the relayout requested here.
    RequestRelayout();
    sources_.ReloadBooksIfNeeded();
    BuildCustomTexts(CustomTexts, CustomTextPool, options);
    // Images are rescanned only when the dialog marked them changed; OptionsCancelled sets the
    // flag to force a rescan.
    if (OptionsForm && OptionsForm->ImagesChanged)
        RefreshDefaultImages();
    // Before Running is set, StartUp sets up the watch itself after this call.
    if (Running)
        SetupDirectoryWatch();
    ArmAutoAdvance();
}

void TMainForm::BuildCreditsText()
{
    if (OptionsForm)
        OptionsForm->SetExtraAboutInfo(::BuildCreditsText(ProgramDir));
}

int TMainForm::RefreshDefaultImages()
{
    return sources_.RefreshDefaultImages();
}

void TMainForm::SetupDirectoryWatch()
{
    Commands->SetupDirectoryWatch();
}

void TMainForm::WriteUpdaterRedirect()
{
    WriteUpdaterRedirectFile(AppBaseName, ProgramDir);
}

// ---- modes -----------------------------------------------------------------------------

bool TMainForm::IsFullScreenMode() const
{
    return !WindowMode && !PreviewMode;
}

void TMainForm::ApplyWindowMode()
{
    if (WindowMode) {
        SetWindowFlagsKeepingShown(this, Qt::Window);
        return;
    }
    if (PreviewMode) {
        // Embedded, the window is the host's child already: flags stay.
        if (EmbedParent == 0)
            SetWindowFlagsKeepingShown(this, Qt::Window | Qt::FramelessWindowHint);
        return;
    }
    const IDisplayOptions& options = Options();
    const bool blockTaskbar = options.Bool("acCheckBoxKioskBlockTaskbar");
    const bool blockKeys = options.Bool("acCheckBoxKioskBlockStartMenuKeys");
    const bool blockCad = options.Bool("acCheckBoxKioskBlockCAD");
    // The system UI is locked at most once per run, and only when the lock group and at least one
    // lock are enabled; RestoreWindowMode unlocks it.
    if (!KioskLocked && options.Bool("acCheckGroupBoxKiosLocks")
        && (blockTaskbar || blockKeys || blockCad)) {
        KioskLocked = true;
        SetLockLibraryFolder(ProgramDir);
        LockSystemUI(blockTaskbar, blockKeys, blockCad);
    }
    // Never the platform's full-screen state: one frameless window over the
    // bounding rectangle of every screen.
    SetWindowFlagsKeepingShown(
        this, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    CoverDesktop();
    // The argument says whether the cursor shows: false hides it, subject to SetCursorHidden's own
    // checks.
    SetCursorHidden(false);
    CoverDesktop();
}

void TMainForm::RestoreWindowMode()
{
    if (!IsFullScreenMode())
        return;
    // The cursor is shown again before the system UI is unlocked.
    SetCursorHidden(true);
    if (KioskLocked)
        UnlockSystemUI();
}

void TMainForm::CoverDesktop()
{
    const QRect desktop = GetDesktopRect();
    // An empty desktop rectangle leaves the geometry as it is; the scale is reset to 1 either way.
    if (!desktop.isEmpty())
        setGeometry(desktop);
    ScaleX = ScaleY = 1.0;
}

void TMainForm::SetCursorHidden(bool show)
{
    // Only a full-screen display that wakes on input ever hides the cursor.
    if (WindowMode || PreviewMode || !WakeOnInput)
        return;
    // Hiding also needs the hide-mouse option; without it, the call shows the cursor.
    if (!show && !Options().Bool("acCheckBoxHideMouse"))
        show = true;
    // Qt's override cursor is a stack: the process-wide flag keeps each set matched by exactly one
    // restore, with no double pushes.
    if (show == CursorShown)
        return;
    if (show) {
        releaseMouse();
        QGuiApplication::restoreOverrideCursor();
    } else {
        // The mouse is grabbed only while the window is visible.
        if (isVisible())
            grabMouse();
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    }
    CursorShown = show;
}

bool TMainForm::EmbedInParent(uintptr_t parent)
{
    if (!EmbedWindowInParent(this, static_cast<WId>(parent)))
        return false;
    return true;
}

// ---- timers, input, wake-up, shutdown ------------------------------------------------

void TMainForm::ResetWakeupArming()
{
    TimerStuff->stop();
    Armed = false;
    // Restarted at its current interval with Armed cleared, so the next tick of 800 ms or more
    // arms again; the cursor position becomes the new reference for movement.
    TimerStuff->start();
    RememberCursorPos();
}

void TMainForm::RememberCursorPos()
{
    ArmCursorPos = QCursor::pos();
}

bool TMainForm::IsOwnForegroundWindow(const QWidget* window) const
{
    return window && (window == this || (OptionsForm && window == OptionsForm.data()));
}

bool TMainForm::IsOptionsShowing() const
{
    return OptionsShowing || (OptionsForm && OptionsForm->isVisible());
}

QWidget* TMainForm::MessageOwner() const
{
    // A message goes over any modal dialog first, then over the visible options dialog, then over
    // this window if it is visible, and otherwise has no owner.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (OptionsForm && OptionsForm->isVisible())
        return OptionsForm.data();
    return isVisible() ? const_cast<TMainForm*>(this) : nullptr;
}

void TMainForm::MessageOpening()
{
    // The cursor shows while a message box is open.
    SetCursorHidden(true);
}

void TMainForm::MessageClosed()
{
    // The cursor hides again only when the display is back in front.
    if (!Exiting && !IsOptionsShowing() && isVisible())
        SetCursorHidden(false);
}

void TMainForm::CheckPreviewParentGone()
{
    // Only once armed: if the watched parent window is no longer visible, the program ends without
    // saving.
    if (Armed && WatchedParent != 0
        && !sd::IsNativeWindowVisible(static_cast<WId>(WatchedParent))) {
        DontSave = true;
        RequestExit();
    }
}

void TMainForm::RequestExit()
{
    End->Request();
}

void TMainForm::StopTimers()
{
    TimerStuff->stop();
    TimerScreenAdvance->stop();
    TimerFastFrameUpdate->stop();
    TimerWatchSSClose->stop();
}

void TMainForm::StartParentWatch()
{
    TimerWatchSSClose->start();
}

void TMainForm::ShutDownOnce()
{
    // There is nothing to undo before StartUp, and the shutdown runs at most once.
    if (IsShutDown || !Started)
        return;
    IsShutDown = true;
    // A running quote program is stopped before the window mode is undone.
    if (VekAppRunner && VekAppRunner->roIsRunning())
        VekAppRunner->Stop();
    RestoreWindowMode();
}

void TMainForm::TimerStuffTimer()
{
    // A scene being built (a quote's program may take seconds) holds back
    // the rest of the tick, but never the arming: input must still end the
    // program.
    const bool busy = Busy();
    if (!busy && StayOnTop)
        RestoreAppTopMosts(true);
    if (!busy && IsFullScreenMode()) {
        // The lose-foreground exit needs the option on, wake-up armed and this window having been
        // in front once; otherwise the window is put back on top, and an open options dialog also
        // prevents the exit.
        if (IsOwnForegroundWindow(QApplication::activeWindow()))
            HadForeground = true;
        else if (!Options().Bool("acCheckBoxOnLoseForeground") || !Armed || !HadForeground)
            RestoreAppTopMosts(true);
        else if (!IsOptionsShowing())
            RequestExit();
    }
    // Example: the first tick runs at 10 ms and does not arm; it switches to 1000 ms, and the
    // following tick arms.
    if (TimerStuff->interval() >= 800)
        Armed = true;
    if (TimerStuff->interval() != 1000)
        TimerStuff->setInterval(1000);
    // A relayout waits until no build is running.
    if (!busy && RelayoutPending)
        RelayoutNow();
    // Mouse-move wake-up measures from the position taken on the latest armed tick.
    if (Armed)
        RememberCursorPos();
}

void TMainForm::TimerScreenAdvanceTimer()
{
    if (Busy() || IsOptionsShowing()) {
        // The timer keeps running and retries at least every 100 ms: an AdvanceNow of 5 ms during
        // a build becomes 100.
        if (TimerScreenAdvance->interval() < 100)
            TimerScreenAdvance->setInterval(100);
        return;
    }
    TimerScreenAdvance->stop();
    // A pending relayout brings its own scene, so none is shown here; the timer is armed again for
    // the next advance.
    if (!Exiting && !RelayoutPending)
        ShowNewScene();
    ArmAutoAdvance();
}

void TMainForm::TimerWatchSSCloseTimer()
{
    CheckPreviewParentGone();
}

void TMainForm::TimerFastFrameUpdateTimer()
{
    if (Exiting || Busy() || !scene_)
        return;
    scene_->builder.FastUpdateFrames();
}

void TMainForm::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrlAlt
        = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::AltModifier);
    // Ctrl+Alt with Delete or Escape requests the end in every mode, even an embedded preview;
    // outside that preview, handling then goes on below.
    if (ctrlAlt && (key == Qt::Key_Delete || key == Qt::Key_Escape))
        RequestExit();
    // An embedded preview ignores every other key.
    if (PreviewMode && EmbedParent != 0)
        return;
    const bool wakeOnKey = Options().Bool("acCheckBoxWakupOnKey");
    const auto wakeUp = [&] {
        if (WakeOnInput && wakeOnKey)
            RequestExit();
    };
    switch (key) {
    case Qt::Key_Space:
        // Space wakes a full-screen screensaver when key wake-up is on; otherwise, once armed, it
        // advances the scene.
        if (wakeOnKey && !WindowMode && ScreensaverMode)
            wakeUp();
        else if (Armed)
            AdvanceNow();
        else
            wakeUp();
        return;
    case Qt::Key_O:
        // After the key's own handling. A scene being built waits under the
        // dialog (its program or script included): the rebuilds of its
        // sources wait for its end, and OptionsClosed stops it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs, since an exit or another dialog may
                // come in between.
                if (!Exiting && !IsOptionsShowing())
                    ShowOptions(true);
            },
            Qt::QueuedConnection);
        return;
    case Qt::Key_N:
        AdvanceNow();
        return;
    case Qt::Key_Escape:
        RequestExit();
        return;
    case Qt::Key_M:
        // Flags a relayout and reshows; the rebuild follows on the next TimerStuff tick.
        RelayoutPending = true;
        ReshowDisplay();
        return;
    default:
        // Any other key counts as input: it ends the program only when wake-on-input and key
        // wake-up are both on.
        wakeUp();
    }
}

bool TMainForm::WakeupAllowed() const
{
    // Mouse wake-up needs wake-on-input mode, arming, a visible window, no options dialog and the
    // mouse option.
    return WakeOnInput && Armed && isVisible() && !IsOptionsShowing()
        && Options().Bool("acCheckBoxWakeupOnMouse");
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseMove)
        return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets inside this window are handled; the options dialog and other windows pass
    // through.
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        HandleKey(key->key(), key->modifiers());
        return true; // no control of the form sees a key
    }
    if (!WakeupAllowed())
        return false;
    if (type == QEvent::MouseButtonPress) {
        RequestExit();
        // Mouse events are never consumed, even when they end the program.
        return false;
    }
    const QPoint pos = QCursor::pos();
    // Manhattan distance since the last armed tick: from (100, 100) to (103, 104) it is 7, which
    // ends the program only if greater than kWakeupMoveLimit.
    if (std::abs(pos.x() - ArmCursorPos.x()) + std::abs(pos.y() - ArmCursorPos.y())
        > kWakeupMoveLimit)
        RequestExit();
    return false;
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Every size change rebuilds the cells on the next tick.
    RequestRelayout();
}

void TMainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Losing activation is also a moment to check whether a watched parent window is gone.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        CheckPreviewParentGone();
}

// ---- options round trip ------------------------------------------------------------

void TMainForm::ShowOptions(bool modal)
{
    if (!OptionsForm)
        return;
    const auto centre = [this] {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = OptionsForm->frameGeometry();
            r.moveCenter(screen->geometry().center());
            OptionsForm->move(r.topLeft());
        }
    };
    // Embedded, the dialog is not a separate window; otherwise it is windowed and centred on the
    // primary screen, or, in configuration mode, centred only when no stored placement was
    // restored or shown.
    if (EmbedParent != 0) {
        OptionsForm->SetWindowed(false);
    } else if (!ConfigMode) {
        OptionsForm->SetWindowed(true);
        // Above the full-screen display.
        if (StayOnTop && IsFullScreenMode())
            OptionsForm->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        centre();
    } else if (!OptionsForm->property("placementRestored").toBool()
        && !OptionsForm->property("placementShown").toBool()) {
        // Configuration mode keeps the stored place; with none, the centre.
        centre();
    }
    ShowCursorForOptions();
    // OptionsShowing stays set until OptionsClosed clears it, and meanwhile blocks advances and
    // wake-up.
    OptionsShowing = true;
    const QRect desktop = GetDesktopRect();
    OptionsForm->ShowDesktopExtent(desktop.width(), desktop.height());
    if (modal)
        OptionsForm->RunModal();
    else
        OptionsForm->ShowModeless();
}

void TMainForm::OptionsClosed(bool accepted)
{
    if (ConfigMode || Exiting) {
        // The close ends the program, also while a scene is being built
        // (a quote's program is stopped): keep what the close accepted, or
        // put the saved values back so the close query saves nothing else.
        OptionsShowing = false;
        if (accepted) {
            SettingsDirty = true;
            SaveSettings();
        } else {
            LoadSettings(false);
        }
        RequestExit();
        return;
    }
    // A scene being built under the dialog reads the settings that change
    // now: it stops, and the re-layout brings the next scene. The change
    // itself waits until it has stopped.
    if (Busy())
        RequestRelayout();
    // The accept or cancel runs once no build is running; configuration mode or an exit requested
    // meanwhile ends the program instead of reshowing.
    RunWhenIdle([this, accepted] {
        OptionsShowing = false;
        if (accepted)
            OptionsAccepted(true);
        else
            OptionsCancelled();
        if (ConfigMode || Exiting) {
            RequestExit();
            return;
        }
        // A preview parent that vanished while the dialog was open ends the program here.
        CheckPreviewParentGone();
        if (!Exiting)
            ReshowDisplay();
    });
}

void TMainForm::OptionsAccepted(bool save)
{
    if (save) {
        // SettingsDirty is set before saving; closeEvent also saves whenever it is set.
        SettingsDirty = true;
        SaveSettings();
    }
    ApplySettings();
}

void TMainForm::OptionsCancelled()
{
    // Undo every change made in the dialog.
    LoadSettings(false);
    if (OptionsForm) {
        OptionsForm->ApplyDisabledBooks();
        OptionsForm->RescanBookDirectoryItemClick();
        // Forces ApplySettings to rescan the default images from the reloaded settings.
        OptionsForm->ImagesChanged = true;
    }
    ApplySettings();
}

void TMainForm::ReshowDisplay()
{
    if (!isVisible())
        show();
    SetCursorHidden(false);
    if (StayOnTop)
        RestoreAppTopMosts(true);
    if (IsFullScreenMode())
        CoverDesktop();
    // Wake-up is disarmed until the next qualifying TimerStuff tick, and the cursor position is
    // taken afresh.
    ResetWakeupArming();
}

void TMainForm::ShowHelpFile()
{
    // The HTML help shipped beside the program. Where no program opens it, a
    // message says where it is.
    sd::platform::OpenDocumentOrTell(ProgramDir + AppBaseName + ".html");
}

void TMainForm::StartUpdateCheck(const std::string& arguments)
{
    CheckForUpdates(AppBaseName, this, ProgramDir, "", arguments, "", false);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The close query: save, and always allow closing. A failed save shows
    // its message and waits for the answer (unless a signal ended the
    // program: then nobody may be there); no timer acts meanwhile.
    Exiting = true;
    StopTimers();
    // Saves only when saving is allowed and something changed.
    if (!DontSave && SettingsDirty)
        SaveSettings();
    // A close from outside (the window's close button) is a request to end
    // like any other, made once the save is answered: End's finish, which
    // ends the event loops, then finds the form closed.
    End->Request();
    // ShutDownOnce sets IsShutDown, so End's finish does not call close again.
    ShutDownOnce();
    event->accept();
    // A visible options dialog is hidden along with the display.
    if (OptionsForm && OptionsForm->isVisible())
        OptionsForm->hide();
}
