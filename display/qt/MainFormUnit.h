#pragma once
// TMainForm: the display program's main form: the display surface and the
// owner of everything shown on it (cells, image lists, books, scene frames)
// and of the program's components (settings storage, timers, single
// instance, runner, folder watch).
//
// A thin owner: names and folders come from DisplayPaths, the settings file
// from DisplaySettings, the options from TOptionsForm (through
// IDisplayOptions). Steps that later work fills in (scene building through a
// re-layout, the folder watch, second-start commands, credits, window modes)
// are members that do nothing visible yet. GUI thread only.

#include "common/core/KoConfigManager.h"
#include "common/core/KoRandVectT.h"
#include "display/core/DisplayPaths.h"
#include "display/qt/DisplaySettings.h"
#include "display/qt/MainFormQuoteHost.h"
#include "display/qt/OptionsFormUnit.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/KoBookManager.h"
#include "storage/qt/rsPropSaver.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KoVMonitorManager;
class QTimer;
class MainFormCommands;
namespace sd::platform {
class SingleInstance;
}
class TSBaseFrame;
class TVekAppRunner;

class TMainForm : public QWidget, public OptionsHost {
    Q_OBJECT
public:
    // Sets Exiting (and DontSave) when the media folder cannot be found,
    // after showing why.
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- components ----
    DisplaySettings Settings; // the settings tree and its INI back end
    TrsStorage& rsStorage = Settings.rsStorage;
    TrsIniData& rsIniData = Settings.rsIniData;
    TrsPropSaver rsPropSaver; // "MainForm.rsPropSaver": the window placement only
    QTimer* TimerWatchSSClose = nullptr;
    QTimer* TimerStuff = nullptr;
    sd::platform::SingleInstance* OneInstance = nullptr;
    QTimer* TimerScreenAdvance = nullptr;
    QTimer* TimerFastFrameUpdate = nullptr;
    TVekAppRunner* VekAppRunner = nullptr;
    // The folder watch; set up by SetupDirectoryWatch once it exists.
    QObject* OxygenDirectorySpy = nullptr;

    // ---- fields, in declaration order ----
    bool QuotesDirty = false;
    bool ImagesDirty = false;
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
    bool WindowMode = false;
    bool PreviewMode = false;
    bool ScreensaverMode = false;
    bool ConfigMode = false;
    bool KioskLocked = false;
    bool WakeOnInput = true;
    bool DontSave = false;
    bool HadForeground = false;
    bool& SettingsDirty = Settings.SettingsDirty;
    bool OptionsShowing = false;
    bool Busy = false;
    bool AbortScene = false;
    bool HasFastFrames = false;
    bool RelayoutPending = false;
    bool SplitMonitors = false;
    int SplitColumns = 0;
    int SplitRows = 0;
    bool Armed = false;
    uintptr_t EmbedParent = 0; // X11 window id
    uintptr_t WatchedParent = 0;
    bool StayOnTop = true;
    QPoint ArmCursorPos;
    double ScaleX = 0;
    double ScaleY = 0;
    QRect DesktopRect;
    std::string CaptureBuffer;

    // ---- member objects ----
    // The virtual monitor cells; owned, created with the cell model.
    KoVMonitorManager* VMonitors = nullptr;
    KoConfigManager<ConfigEntry> DefaultImageList;
    KoBookManager BookCollection;
    std::vector<TSBaseFrame*> SceneFrames; // not owned: frames are children of the form
    std::vector<TSBaseFrame*> PreviousSceneFrames;
    std::vector<std::string> CustomTexts;
    KoRandVectT CustomTextPool;
    BookStore OwnBookStore;
    ConfigEntryBook OwnBookEntry;
    std::vector<KoConfigManager<ConfigEntry>*> ScriptedImageLists;
    // UsedImagePairs (image list and entry index per placed image) joins
    // with the image pools.
    std::string AwayMessage;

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

    // ---- steps later work fills in ----
    void ApplySettings() override;
    void BuildCreditsText();
    void ApplyWindowMode();
    int RefreshDefaultImages();
    void SetupDirectoryWatch();
    void ResetWakeupArming();
    void RequestRelayout();
    void RequestExit();
    void WriteUpdaterRedirect();

    // ---- OptionsHost ----
    void OptionsClosed(bool accepted) override;
    bool BackupSettingsTo(const std::string& file) override;
    bool RestoreSettingsFrom(const std::string& file) override;
    std::string ConfigFolder() const override { return ConfigDir; }
    QWidget* MainWindow() override { return this; }
    void ShowHelpFile() override;
    void StartUpdateCheck(const std::string& arguments) override;
    void ShowOptions(bool modal);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void TimerStuffTimer();
    void LinkSavers();
};

// The running main form (the entry's), or null.
extern TMainForm* MainForm;
