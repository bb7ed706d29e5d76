#pragma once
// The builder's main window: the project pages with their tree, the
// settings of all forms, the operations log and the tool files, and the
// one-time start-up that sets up the data folders.
//
// The window is a thin owner: folders, log, tool files, file functions, the
// project files (ProjectFile.h), the image list model (ImageFileList.h) and
// the installer build (InstallerBuild.h) live in builder/core.
//
// Start-up order (the program entry): construct, give it the options
// dialog (SetOptionsForm), CheckOneInstance, StartUp, then show and run the
// event loop unless this is a second copy. GUI thread only.

#include "builder/core/BuilderFolders.h"
#include "builder/core/ImageFileList.h"
#include "builder/core/KOtlog.h"
#include "builder/core/KoFileTool.h"
#include "builder/core/ProjectFile.h"
#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"
#include "platform/core/WindowMessages.h"

#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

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

    bool SaveSettings() override;
    bool LoadSettings() override;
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
    // Backs up and writes the project file and its side files. On any failed
    // write: "ERROR: ScreenSaver Project File (<file>) could not be saved.",
    // shown and logged; the project stays modified and no file is lost.
    bool WriteProjectFile(const std::string& file);
    bool BackupProjectFile(const std::string& file, const std::string& folder);
    bool LoadProjectDialog();
    // A project file, a template ("NewProjectTemplate...") or an imposed
    // settings file ("Settings...").
    bool LoadProject(const std::string& file);
    void NewProject();
    void NewProjectState(bool clear, const std::string& templateName);
    void ClearProjectContent();
    bool LoadSideFiles(const std::string& file);
    bool SaveMemoToFile(QPlainTextEdit* memo, const std::string& path);
    bool LoadMemoFromFile(QPlainTextEdit* memo, const std::string& path);
    bool LoadImageList(const std::string& path);
    void ShowErrorMessage(const std::string& text);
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
    void RemoveSelectedImages();
    void ClearImages();
    void RefreshImageRows();
    // Status and total from the disk; the number of missing files.
    int RecheckImageFiles();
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
    void SetProgressForm(TProgressForm* form) { progressForm_ = form; }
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
    // The same with given inputs and progress (no check of the fields).
    bool BuildScreenSaver(const BuildInputs& inputs, BuildProgress& progress);
    BuildInputs ProjectBuildInputs() const;
    // The build's runner and output timer, made on first use; a child of
    // the form, so closing the form during a build stops the compiler.
    InstallerBuildHost* BuildHost();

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
    void BuildWindow();
    void BuildMenus();
    void ConnectProjectCommands();
    void ConnectImageGrid();
    void ConnectProgressTimers();
    void BuildQuotesPopup();
    std::optional<std::string> AskProjectFile(const ProjectFileDialogRequest& request);
    QWidget* BuildInfoPage();
    QWidget* BuildImagesPage();
    QWidget* BuildMemoPage(QFrame*& help, const char* helpName, const QStringList& helpLines,
        QPlainTextEdit*& memo, const char* memoName);
    std::vector<std::string> ProjectTexts() const;

    void FillImageRow(int row, const ImageRow& data);
    void SetImageRow(int row, const ImageRow& data, bool label);
    QWidget* DisabledWindowsOwner() const;
    void RebuildRecentMenu();

    std::string programFolderGiven_;
    ImageFileList imageList_;
    std::vector<std::string> droppedImages_;
    QPointer<TProgressForm> progressForm_;
    QList<QPointer<QWidget>> disabledWindows_;
    bool holdsDisabledWindows_ = false;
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
    // Set while a memo's text is written to a file: the quotes memo's change
    // event then does not mark the project modified.
    bool memoTransfer_ = false;
    bool secondInstance_ = false;
    // Set by the end-session messages, never cleared: the close query then
    // saves without asking.
    bool sessionEnding_ = false;
    // Set while LoadSettings writes the controls: their change events do not
    // mark the project modified.
    bool loadingSettings_ = false;

    TrsIniData rsIniData;
    TrsStorage rsStorage;
    std::unique_ptr<TrsPropSaver> rsPropSaver;
    TrsPropSaver* progressSaver_ = nullptr;
    QPointer<TOptionsForm> optionsForm_;
    QMetaObject::Connection optionsFormGone_;
    sd::platform::SingleInstance* OneInstance = nullptr;

    // Destroyed before the options dialog's log view: the end banner it
    // writes never reaches a window.
    TKOtlog_Memo operationsLog_;
    TKoFileToolManager toolFiles_;
};
