#pragma once
// TMainForm: the display program's main form: the display surface and the
// owner of everything shown on it (cells, image lists, books, scene frames)
// and of the program's components (settings storage, timers, single
// instance, runner, folder watch).
//
// A thin owner: names and folders come from DisplayPaths, the settings file
// from DisplaySettings, the options from TOptionsForm (through
// IDisplayOptions). Scenes come from the scene builder over the cell model
// (VMonitors), the image picks and the books; the form is their host through
// SceneHost. Entry points for outside work: AdvanceNow (next scene),
// RequestRelayout (cells and scene rebuilt at the next TimerStuff tick),
// RunWhenIdle (work that must not run inside a scene build).
//
// The books, the image lists and the picks belong to the form's
// SceneSources, which alone frees or rebuilds them and keeps every rebuild
// asked for during a scene build waiting until the build is over. The
// options dialog gets its narrow book interface, the command units the
// marks; everyone else reads them through Sources(). The command line is
// parsed into the form's own CommandLine state; the fields of the same
// names refer into it. GUI thread only.

#include "common/core/KoConfigManager.h"
#include "common/core/KoRandVectT.h"
#include "display/core/CommandLineModes.h"
#include "display/core/DisplayNotices.h"
#include "display/core/DisplayPaths.h"
#include "display/core/KoVMonitor.h"
#include "display/core/SceneSources.h"
#include "display/qt/DisplaySettings.h"
#include "display/qt/MainFormQuoteHost.h"
#include "display/qt/OptionsFormUnit.h"
#include "quotes/core/BookStore.h"
#include "storage/qt/rsPropSaver.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MainFormScene;
class SceneBuilder;
class QTimer;
class MainFormCommands;
namespace sd::platform {
class ProgramEnd;
class SingleInstance;
} // namespace sd::platform
class TSBaseFrame;
class TVekAppRunner;

class TMainForm : public QWidget, public OptionsHost {
    Q_OBJECT
public:
    static constexpr int kMaxAdvanceSeconds = 9999;
    // A mouse move wakes up beyond this many pixels (x plus y distance).
    static constexpr int kWakeupMoveLimit = 10;

    // Sets Exiting (and DontSave) when the media folder cannot be found,
    // after showing why.
    //
    // Every end goes through End (platform/qt/ProgramEnd.h): RequestExit,
    // the window's close and the entry's signals ask it; its first request
    // sets Exiting and stops the timers, its finish closes this form unless
    // the window's close did (the close query saves, a failed save's message
    // waiting for the user's answer; ShutDownOnce gives back the screen).
    // The entry runs the event loop through End->Run().
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- components ----
    DisplaySettings Settings; // the settings tree and its INI back end
    TrsStorage& rsStorage = Settings.rsStorage;
    TrsIniData& rsIniData = Settings.rsIniData;
    TrsPropSaver rsPropSaver; // "MainForm.rsPropSaver": the window placement only
    sd::platform::ProgramEnd* End = nullptr;
    QTimer* TimerWatchSSClose = nullptr;
    QTimer* TimerStuff = nullptr;
    sd::platform::SingleInstance* OneInstance = nullptr;
    QTimer* TimerScreenAdvance = nullptr;
    QTimer* TimerFastFrameUpdate = nullptr;
    TVekAppRunner* VekAppRunner = nullptr;
    // The folder watch; set up by SetupDirectoryWatch once it exists.
    QObject* OxygenDirectorySpy = nullptr;

    // What the command line sets (both passes and their defaults).
    CommandLineState CommandLine;

    // ---- fields, in declaration order ----
    std::string WatchedFolderList;
    std::string ProgramDir;
    std::string ConfigDir;
    std::string DefaultImagesDir;
    std::string AppBaseName;
    std::string IniFileName;
    bool Portable = false;
    bool Exiting = false;
    bool Started = false;
    bool IsShutDown = false;
    bool Running = false;
    bool& WindowMode = CommandLine.modes.WindowMode;
    bool& PreviewMode = CommandLine.modes.PreviewMode;
    bool& ScreensaverMode = CommandLine.modes.ScreensaverMode;
    bool& ConfigMode = CommandLine.modes.ConfigMode;
    // Drawing into a window of the screensaver daemon (with PreviewMode):
    // the daemon keeps input, cursor and locking.
    bool& SaverWindowMode = CommandLine.modes.SaverWindowMode;
    // In that mode, set by ComputePreviewScale when the window holds whole
    // monitors: they are the desktop, shown at their own size.
    bool SaverFullScreen = false;
    bool KioskLocked = false;
    bool& WakeOnInput = CommandLine.modes.WakeOnInput;
    bool& DontSave = CommandLine.DontSave;
    bool HadForeground = false;
    bool& SettingsDirty = Settings.SettingsDirty;
    bool OptionsShowing = false;
    bool HasFastFrames = false;
    bool RelayoutPending = false;
    bool& SplitMonitors = CommandLine.SplitMonitors;
    int& SplitColumns = CommandLine.SplitColumns;
    int& SplitRows = CommandLine.SplitRows;
    bool Armed = false;
    uintptr_t& EmbedParent = CommandLine.EmbedParent; // X11 window id
    uintptr_t& WatchedParent = CommandLine.WatchedParent;
    bool StayOnTop = true;
    QPoint ArmCursorPos;
    double ScaleX = 0;
    double ScaleY = 0;
    QRect DesktopRect;
    std::string CaptureBuffer;

    // ---- member objects ----
    // The virtual monitor cells.
    KoVMonitorManager VMonitors;
    std::vector<std::string> CustomTexts;
    KoRandVectT CustomTextPool;
    BookStore OwnBookStore;
    ConfigEntryBook OwnBookEntry;
    std::string& AwayMessage = CommandLine.AwayMessage;
    // Refused image scripts, cut cell layouts: on standard error and in the
    // debug frame over the display.
    DisplayNotices Notices;

    // The book collection (BookCollection), the default image list
    // (DefaultImageList), the picks (UsedImagePairs), ScriptedImageLists,
    // QuotesDirty and ImagesDirty, and their generation: read-only here.
    const SceneSources& Sources() const { return sources_; }

    // Dynamic quotes: variables and commands of the quotes shown; "appcap"
    // runs through VekAppRunner.
    MainFormQuoteHost QuoteHost { *this };
    DynamicQuoteProcessor DynamicQuotes { QuoteHost };

    // ---- the other forms (not owned) ----
    QPointer<TOptionsForm> OptionsForm;
    QPointer<QWidget> QuickAwayForm;
    void AttachOptionsForm(TOptionsForm* form);

    // The command line without the program (set by the entry before StartUp).
    QStringList Arguments;

    // ---- start-up ----
    bool SetupPathsAndCaption();
    void SetIniFileLocation();
    void StartUp();
    void SeedRandomFromClock();
    void ShowDisplayEarly();
    void SetupBookDirectory();
    void HandBooksToOptions();
    bool PumpMessagesCheckExit();
    bool ParseCommandLine(bool firstPass);
    void OneInstanceInstanceStarted(QObject* sender, const QStringList& arguments);
    // Command line, second-start commands and their hand-over limits.
    std::unique_ptr<MainFormCommands> Commands;

    // ---- settings ----
    // Always true, as callers expect; the outcome of the load or save is in
    // LastLoadOutcome / the return of DisplaySettings.
    bool LoadSettings(bool first);
    bool SaveSettings();
    SettingsLoadOutcome LastLoadOutcome = SettingsLoadOutcome::Loaded;

    // ---- scenes ----
    // The scene builder; null until the options dialog is attached.
    SceneBuilder* Builder() const;
    // True while a scene is being built.
    bool Busy() const;
    // Runs the action now, or after the scene being built (work that must
    // not run inside a build: option changes, second-start commands).
    void RunWhenIdle(std::function<void()> action);
    void ShowNewScene();
    // The next scene within about 5 ms.
    void AdvanceNow();
    void ArmAutoAdvance();
    void UpdateFastFrameTimer();
    // Cells and scene are rebuilt at the next TimerStuff tick; a scene being
    // built stops.
    void RequestRelayout();
    void RelayoutNow();
    void BuildVirtualMonitors();
    void ComputePreviewScale();
    void ScaleDesktopRectToWindow(int& left, int& top, int& width, int& height) const;
    void ToFormCoordinates(int& x, int& y) const;
    // ImagesDirty: the images are rescanned before the next scene.
    void MarkDefaultImagesRefreshPending() { sources_.MarkImagesDirty(); }
    // Image scripts of a list, once per scene (DoDynamicImageManagerRefresh).
    bool RunImageScriptsOnce(KoConfigManager<ConfigEntry>* list);
    // The font of one checked quote font label, chosen at random.
    DisplayFont PickRandomQuoteFont() const;

    // The settings: the options dialog's controls (design defaults absent).
    const IDisplayOptions& Options() const;

    // ---- settings applied, sources ----
    void ApplySettings() override;
    void BuildCreditsText();
    // Rescans the default images now, or after the scene being built.
    int RefreshDefaultImages();
    void SetupDirectoryWatch();
    void WriteUpdaterRedirect();

    // ---- modes ----
    bool IsFullScreenMode() const;
    void ApplyWindowMode();
    void RestoreWindowMode();
    void CoverDesktop();
    void SetCursorHidden(bool show);
    // The preview or configuration host window (EmbedParent) took the form.
    bool EmbedInParent(uintptr_t parent);

    // ---- timers, input, wake-up, shutdown ----
    void ResetWakeupArming();
    void RememberCursorPos();
    bool IsOwnForegroundWindow(const QWidget* window) const;
    bool IsOptionsShowing() const;
    // The window a message box belongs to: the modal dialog that asked, the
    // options dialog when it shows, else this form; null when none shows.
    QWidget* MessageOwner() const;
    // Around a message box: the mouse and the cursor are given back, and
    // taken again afterwards unless the program is ending.
    void MessageOpening();
    void MessageClosed();
    void StartParentWatch();
    void CheckPreviewParentGone();
    void RequestExit();
    // The four timers of the form stop (at the end).
    void StopTimers();
    void ShutDownOnce();
    void TimerStuffTimer();
    void TimerScreenAdvanceTimer();
    void TimerWatchSSCloseTimer();
    void TimerFastFrameUpdateTimer();
    // One key (Qt key code and modifiers): what FormKeyDown does with it. O
    // opens the options dialog at once, also during a scene build.
    void HandleKey(int key, Qt::KeyboardModifiers modifiers);

    // ---- OptionsHost ----
    void OptionsClosed(bool accepted) override;
    bool BackupSettingsTo(const std::string& file) override;
    bool RestoreSettingsFrom(const std::string& file) override;
    std::string ConfigFolder() const override { return ConfigDir; }
    QWidget* MainWindow() override { return this; }
    void ShowHelpFile() override;
    void StartUpdateCheck(const std::string& arguments) override;
    void ShowOptions(bool modal);
    void ShowCursorForOptions() { SetCursorHidden(true); }
    void OptionsAccepted(bool save);
    void OptionsCancelled();
    void ReshowDisplay();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LinkSavers();
    // Each screen's geometry, in the order of the screen list.
    std::vector<VRect> ScreenRects() const;
    bool WakeupAllowed() const;
    // Declared before the scene, which holds parts of it.
    SceneSources sources_ { [this]() -> const IDisplayOptions& { return Options(); } };
    std::unique_ptr<MainFormScene> scene_;
};
