#pragma once
// The builder's main window: the project pages with their tree, the
// settings of all forms, the operations log and the tool files, and the
// one-time start-up that sets up the data folders.
//
// The window is a thin owner: folders, log, tool files, file functions, the
// project files (ProjectFile.h), the image list model (ImageFileList.h) and
// the installer build (InstallerBuild.h) live in builder/core. Its code is
// split by what it does:
//   MainFormUnit.cpp      window, start-up, log, status, window messages
//   MainFormSettings.cpp  settings and the options dialog
//   MainFormProject.cpp   project files: new, load, save, the save question
//   MainFormImages.cpp    the image list page
//   MainFormBuild.cpp     the build session and its progress dialog
//   MainFormMenus.cpp     menus, the recent-projects entries and keys
//
// Start-up order (the program entry): construct, give it the options
// dialog (SetOptionsForm) and the progress dialog (SetProgressForm),
// CheckOneInstance, StartUp, then show and run the event loop unless this is
// a second copy. GUI thread only; the one exception is the compiler's output
// hand-over, which the build host posts to the GUI thread.
#include "builder/core/BuilderFolders.h"
#include "builder/core/ImageFileList.h"
#include "builder/core/KOtlog.h"
#include "builder/core/KoFileTool.h"
#include "builder/core/ProjectFile.h"
#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"
#include "imaging/PictureLoad.h"
#include "platform/core/Services.h"
#include "platform/core/WindowMessages.h"

#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

#include <QFutureWatcher>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QTreeWidget;
class TMRUFiles;
class TQmOptionsTree_Connector;
class TrsPropSaver;
class TFileDropper;
class TMemoFindDialog;
class InstallerBuildHost;
struct BuildInputs;
class BuildProgress;
class BuildSession;
struct ProjectLoad;

namespace sd::platform {
class SingleInstance;
}

// What a project file dialog asks; the hook answers with a path or nullopt
// (cancelled).
struct ProjectFileDialogRequest {
    bool save = false; // a save dialog (overwrite prompt) or an open dialog
    std::string title;
    std::string folder; // initial folder
    std::string fileName; // initial file name
};

class TMainForm : public QMainWindow, public OptionsHost, public ProgressHost {
public:
    // programFolder: the folder the program's files lie in ("" for the
    // running program's own); tests place it.
    explicit TMainForm(const std::string& programFolder = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The options dialog, created after the main form; it must live as long
    // as this form (it is usually its child).
    void SetOptionsForm(TOptionsForm* form);
    TOptionsForm* OptionsForm() const { return optionsForm_; }
    // The progress dialog's saver, when there is one (section
    // "ProgressForm.rsPropSaver").
    void SetProgressPropSaver(TrsPropSaver* saver) { progressSaver_ = saver; }

    // The single-instance check under the name "Fernquill". True when another
    // copy runs and was handed the arguments: this copy then still runs
    // StartUp but shows no window and ends. socketFolder: "" for the user's
    // runtime folder.
    bool CheckOneInstance(
        const std::vector<std::string>& arguments, const std::string& socketFolder = {});
    bool IsSecondInstance() const { return secondInstance_; }
    sd::platform::SingleInstance& OneInstanceComponent() { return *OneInstance; }

    void StartUp();
    void InitFolders();
    void SetIniFileLocation();
    void FirstUseNewProject();
    void LoadToolFiles();

    void OpenOperationsLog();
    void LogLine(const std::string& text);
    void FinishOperationsLog();

    // False, after showing "ERROR: settings could not be saved." with the
    // file and the reason, when the settings file could not be written.
    bool SaveSettings() override;
    bool LoadSettings() override;
    // The values of the three forms' settings when the options dialog
    // opened, and back to them on Cancel (whatever the file holds).
    void RememberSettings() override;
    void RestoreSettings() override;
    void ApplyOptions() override;
    void ShowHelpFile() override;
    void ClearOperationsLog() override;
    void ShowOptionsDialog();

    void ShowStatus(const std::string& text);
    void SetModified(bool modified);
    void SetCurrentProjectFile(const std::string& file);
    void UpdateStatusBar();
    void UpdateCaption();
    void UpdatePreviewVisibility();
    void ClearBuildStatus();
    void RequestExit();

    // ---- project files --------------------------------------------------------
    // The project: the eight stored fields, the quotes memo and the image
    // list. Every operation runs on the GUI thread and reports failure by its
    // result after showing its message (see each).

    // True when the caller may go on: nothing to save, saved, or the user
    // declined; false when cancelled or a needed save failed.
    bool AskSaveChanges(bool prompt);
    // Save (saveAs false) or Save As; an empty file asks for a name.
    bool SaveProject(const std::string& file, bool saveAs);
    // Backs up and writes the project file and its side files in one call
    // into core. On any failure: "ERROR: ScreenSaver Project File (<file>)
    // could not be saved." followed by the reason (the file it concerns and
    // the system's word for it), shown and logged; the project stays
    // modified and no file is lost.
    bool WriteProjectFile(const std::string& file);
    bool LoadProjectDialog();
    // A project file, a template ("NewProjectTemplate...") or an imposed
    // settings file ("Settings..."): read whole by core, then shown once.
    // A file that cannot be read changes nothing.
    bool LoadProject(const std::string& file);
    void NewProject();
    void NewProjectState(bool clear, const std::string& templateName);
    void ClearProjectContent();
    void ShowErrorMessage(const std::string& text);
    // A plain message box captioned with the program's title.
    void ShowMessage(const std::string& text, sd::platform::MsgIcon icon);
    // A Yes/No question captioned "Confirmation"; the answer.
    static sd::platform::MsgResult AskConfirmation(
        const std::string& text, sd::platform::MsgResult defaultButton);
    // The stored fields by key (ProjectFile.h), as the project file holds them.
    ProjectValues ProjectFieldValues() const;
    void SetProjectFieldValues(const ProjectValues& values);
    // The quotes memo's text with LF between lines.
    std::string QuotesText() const;
    void AddRecentFile(const std::string& file);
    void RecentFileClick(const std::string& file);

    // Answers the project file dialogs (tests); unset: Qt's file dialog.
    std::function<std::optional<std::string>(const ProjectFileDialogRequest&)> FileDialogHook;

    // ---- image list ----------------------------------------------------------------
    void AddImageFile(const std::string& path);
    // Adds in order, skipping (with the status text) paths already listed.
    void AddImageFiles(const std::vector<std::string>& paths);
    // The list emptied and filled with paths in one go (a project load).
    void ReplaceImages(const std::vector<std::string>& paths);
    void RemoveSelectedImages();
    void ClearImages();
    void RefreshImageRows();
    // Status and total from the disk; the number of missing files.
    int RecheckImageFiles();
    // Shows the picture in the preview once it has loaded in the background
    // (a newer preview replaces one still loading).
    void PreviewImageFile(const std::string& path, int row);
    std::string ImageDisplayLabel(const std::string& path) const;
    int ImageFileStatus(const std::string& path) const;
    bool IsSupportedImageFile(const std::string& path) const;
    void UpdateFileStatusLabel();
    // The build's check of the four required fields and of at least one
    // image; shows the errors and switches page when it fails.
    bool ValidateForBuild();
    // Each dropped name: an image is gathered for FileDropperDone (the end of
    // the drop), anything else beeps.
    void FileDropperDrop(const std::string& filename);
    // The images of the drop that ended, added in one go.
    void FileDropperDone();
    void ClearListItemClick();
    // The image paths in row order (what the build packs).
    std::vector<std::string> ImagePaths() const { return imageList_.Paths(); }
    const ImageFileList& ImageList() const { return imageList_; }
    TFileDropper* FileDropper = nullptr;

    // ---- progress and pages -----------------------------------------------------------
    void GotoPage(QWidget* page, bool pump);
    // The progress dialog becomes this window's: a child window that stays
    // above it. It is not modal: from the first StartProgress of a run to
    // CloseProgress the program's other windows are disabled instead, so
    // none takes input, yet the window system's close still reaches this
    // window (Qt drops it for a window that a modal dialog blocks). A dialog
    // made elsewhere is re-parented; it must then be destroyed before this
    // form or left to it.
    void SetProgressForm(TProgressForm* form);
    TProgressForm* ProgressForm() const { return progressForm_; }
    void StartProgress(const std::string& title, bool clear, const std::string& header);
    void FinishProgress(bool ok, const std::string& title, bool showOk);
    void RestartProgressCloseTimer(bool showOk);
    void DelayedProgressClose();
    void CloseProgress() override;
    // Records the start tick of a run (the clock service's ticks).
    void RecordStartTick();
    void ReportElapsed(bool ok);
    // Sets the abort flag and calls OnStopRun, which the build pipeline sets
    // to stop its child program.
    void StopRun() override;
    std::function<void()> OnStopRun;
    QWidget* HostWindow() override { return this; }
    bool AbortFlag() const { return abortFlag_; }
    void SetAbortFlag(bool value) { abortFlag_ = value; }
    bool RunOk() const { return runOk_; }
    int BeepCount() const { return beeps_; }
    void Beep();
    // ---- installer build (MainFormBuild.cpp) ----
    // "Build ScreenSaver Now": checks the project, asks about missing
    // pictures and builds with the progress dialog. False when refused or
    // failed (the dialog and the log say why).
    bool BuildScreenSaver();
    // The same with given inputs and progress (no check of the fields). One
    // build session at a time; while it runs, closing the window asks
    // whether to abort, and an agreed close follows once the run returned.
    bool BuildScreenSaver(const BuildInputs& inputs, BuildProgress& progress);
    BuildInputs ProjectBuildInputs() const;
    bool BuildRunning() const { return session_ != nullptr; }
    // The build's runner and output timer, made with the form; a child of
    // it, so destroying the form during a build stops the compiler. The
    // pointer never changes, so any thread may read it.
    InstallerBuildHost* BuildHost() const { return buildHost_; }

    // ---- window messages and session end ----
    // Close, WM_USER and the end-session pair; closing the window runs the
    // close query, SIGTERM arrives as EndSession.
    sd::platform::WinMsgResult HandleWindowMessage(
        sd::platform::WinMsg message, std::uintptr_t wParam, std::intptr_t lParam);
    bool SessionEnding() const { return sessionEnding_; }
    // The session ends (SIGTERM): the end-session messages, a running build
    // stopped, then the event loop ends without the close query; nothing is
    // saved.
    void EndSession();

    // Handlers.
    // The close question (save changes, then the settings); false refuses
    // the close.
    bool FormCloseQuery();
    void ButtonDoAllClick();
    void OpenUrl(const std::string& address);
    // The quotes editor's popup menu and find dialog.
    void PopupMenu_TextInputPopup();
    void ItemInput_FindClick();
    // Help menu: the update check (the updater tool, else the built-in check).
    bool StartUpdateCheck(const std::string& options);
    void OneInstanceInstanceStarted(const std::vector<std::string>& arguments);
    void ButtonBrowseCreatedFilesClick();
    void MainPageControlChange();
    void ONSSInfoChange();
    void AdvMemoInputChange();
    void AdvMemoCreditsChange();

    const BuilderFolders& Folders() const { return folders_; }
    bool Started() const { return started_; }
    bool Modified() const { return modified_; }
    const std::string& CurrentProjectFile() const { return currentProjectFile_; }
    TKOtlog_Memo& OperationsLog() { return operationsLog_; }
    TKoFileToolManager& ToolFiles() { return toolFiles_; }
    TrsStorage& Storage() { return rsStorage; }
    TrsPropSaver& PropSaver() { return *rsPropSaver; }
    std::string StatusText() const;
    std::string ModifiedPanelText() const;

    // Controls, named as the settings and the later parts address them.
    QTreeWidget* MainTreeTreeView = nullptr;
    QTabWidget* MainPageControl = nullptr;
    TQmOptionsTree_Connector* QmOptionsTree_Connector = nullptr;
    QWidget* TabSheetInternal = nullptr;
    QWidget* TabSheetDefaultMissingNodePage = nullptr;
    QWidget* TabSheetIntro = nullptr;
    QWidget* TabSheetInfo = nullptr;
    QWidget* TabSheet_Images = nullptr;
    QWidget* TabSheetQuotes = nullptr;
    QWidget* TabSheetYourCredits = nullptr;
    QFrame* PanelHelp_Information = nullptr;
    QFrame* PanelHelp_Images = nullptr;
    QFrame* PanelHelp_Quotes = nullptr;
    QFrame* PanelHelp_Credits = nullptr;
    QFrame* PanelImagePreview = nullptr;
    QLabel* ImageEnPreview = nullptr;
    QLineEdit* acEdit_SS_NameShort = nullptr;
    QLineEdit* acEdit_SS_LongLabel = nullptr;
    QLineEdit* acEdit_SS_Version = nullptr;
    QLineEdit* acEdit_SS_NameCompany = nullptr;
    QLineEdit* acEdit_SS_Url = nullptr;
    QLineEdit* acEdit_SS_InstallMessage = nullptr;
    QLineEdit* acEdit_SS_FinishMessage = nullptr;
    QLabel* HTMLStaticText_ScreensaverStatus = nullptr;
    QTableWidget* NextGridImages = nullptr;
    QLabel* LabelFileStatus = nullptr;
    QPlainTextEdit* AdvMemoInput = nullptr;
    QPlainTextEdit* AdvMemoCredits = nullptr;
    QPushButton* ButtonDoAll = nullptr;
    QPushButton* ButtonBrowseCreatedFiles = nullptr;
    QLabel* StatusPanelMessage = nullptr;
    QLabel* StatusPanelModified = nullptr;
    TMRUFiles* MRUFiles = nullptr;
    QTimer* TimerNewScriptOutlines = nullptr;
    QTimer* TimerDelayedProgressClose = nullptr;
    QAction* NewClientAccountItem = nullptr;
    QAction* LoadClientAccountItem = nullptr;
    QAction* SaveClientAccountItem = nullptr;
    QAction* SaveClientAccountAsItem = nullptr;
    QAction* ExitItem = nullptr;
    QAction* OptionsandPreferencesItem = nullptr;
    QAction* HelpContentsItem = nullptr;
    QAction* UpdateCheckItem = nullptr;
    QAction* VisitHomepageItem = nullptr;
    QAction* VisitForumItem = nullptr;
    QMenu* PopupMenu_TextInput = nullptr;
    QAction* ItemInput_Undo = nullptr;
    QAction* ItemInput_Redo = nullptr;
    QAction* ItemInput_Copy = nullptr;
    QAction* ItemInput_Cut = nullptr;
    QAction* ItemInput_Paste = nullptr;
    QAction* ItemInput_Delete = nullptr;
    QAction* ItemInput_Find = nullptr;
    QAction* ItemInput_Replace = nullptr;
    QAction* ItemInput_SelectAll = nullptr;
    TMemoFindDialog* AdvMemoFindDialog_Input = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // During a build: asks whether to abort it for the close.
    bool AskAbortBuildForClose();
    void BuildWindow();
    void BuildMenus();
    void ConnectProjectCommands();
    void ConnectImageGrid();
    void ConnectProgressTimers();
    void BuildQuotesPopup();
    std::optional<std::string> AskProjectFile(const ProjectFileDialogRequest& request);
    // A help panel above a page: its lines in the tooltip colours.
    static QFrame* MakeHelpPanel(const char* name, const QStringList& lines);
    QWidget* BuildInfoPage();
    QWidget* BuildImagesPage();
    QWidget* BuildMemoPage(QFrame*& help, const char* helpName, const QStringList& helpLines,
        QPlainTextEdit*& memo, const char* memoName);
    std::vector<std::string> ProjectTexts() const;
    // The three forms' savers (the main form's, the progress dialog's, the
    // options dialog's), those that exist.
    std::vector<TrsPropSaver*> SettingsSavers() const;
    // Every saver loads from storage (the settings tree when null); the
    // project is marked modified when its texts change. False when one
    // failed (the others still load).
    bool LoadSaverValues(TrsStorage* storage);
    // Shows a project core has read, once (LoadProject).
    void ShowLoadedProject(const std::string& file, const ProjectLoad& load);

    void ShowPreviewPicture();
    void FillImageRow(int row, const ImageRow& data);
    void SetImageRow(int row, const ImageRow& data, bool label);
    void RebuildRecentMenu();

    std::string programFolderGiven_;
    ImageFileList imageList_;
    sd::imaging::PictureLoad previewLoad_;
    QFutureWatcher<sd::imaging::LoadedPicture> previewWatch_;
    QSize previewBox_; // device pixels; empty: shown at full size
    qreal previewRatio_ = 1;
    std::vector<std::string> droppedImages_;
    QPointer<TProgressForm> progressForm_;
    // The windows StartProgress disabled, enabled again by CloseProgress;
    // unset while none are held.
    std::optional<std::vector<QPointer<QWidget>>> disabledWindows_;
    InstallerBuildHost* buildHost_ = nullptr;
    // The running build's session (MainFormBuild.cpp), else null.
    BuildSession* session_ = nullptr;
    bool abortFlag_ = false;
    bool runOk_ = false;
    std::uint32_t startTick_ = 0;
    std::uint32_t endTick_ = 0;
    int beeps_ = 0;
    QMenu* fileMenu_ = nullptr;
    QAction* recentFilesSeparator_ = nullptr;
    QAction* recentFilesEnd_ = nullptr;
    QList<QAction*> recentActions_;
    BuilderFolders folders_;
    bool started_ = false;
    bool modified_ = false;
    std::string currentProjectFile_;
    bool secondInstance_ = false;
    // Set by the end-session messages, never cleared: the close query then
    // saves without asking.
    bool sessionEnding_ = false;
    // Set once the window's close is accepted or the session ends: a later
    // copy's start is not taken from then on, and that copy waits for the
    // name instead.
    bool ending_ = false;
    // Set while LoadSettings writes the controls: their change events do not
    // mark the project modified.
    bool loadingSettings_ = false;

    TrsIniData rsIniData;
    TrsStorage rsStorage;
    std::unique_ptr<TrsPropSaver> rsPropSaver;
    TrsPropSaver* progressSaver_ = nullptr;
    // The settings as the options dialog opened with them (memory only).
    std::unique_ptr<TrsStorage> settingsSnapshot_;
    QPointer<TOptionsForm> optionsForm_;
    QMetaObject::Connection optionsFormGone_;
    sd::platform::SingleInstance* OneInstance = nullptr;

    // Destroyed before the options dialog's log view: the end banner it
    // writes never reaches a window.
    TKOtlog_Memo operationsLog_;
    TKoFileToolManager toolFiles_;
};
