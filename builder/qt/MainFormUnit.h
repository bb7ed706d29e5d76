#pragma once
// The builder's main window: the project pages with their tree, the
// settings of all forms, the operations log and the tool files, and the
// one-time start-up that sets up the data folders.
//
// The window is a thin owner: folders, log, tool files and file functions
// live in builder/core. Commands whose operations come with later parts
// (project files, image list, build, update check) are shown disabled.
//
// Start-up order (the program entry): construct, give it the options
// dialog (SetOptionsForm), CheckOneInstance, StartUp, then show and run the
// event loop unless this is a second copy. GUI thread only.

#include "builder/core/BuilderFolders.h"
#include "builder/core/KOtlog.h"
#include "builder/core/KoFileTool.h"
#include "builder/qt/OptionsFormUnit.h"

#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QAction;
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
class InstallerBuildHost;
struct BuildInputs;
class BuildProgress;

namespace sd::platform {
class SingleInstance;
}

class TMainForm : public QMainWindow, public OptionsHost {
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
    void NewProject();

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

    // ---- installer build (MainFormBuild.cpp) ----
    // "Build ScreenSaver Now" with the project's inputs and the progress
    // dialog; logs to the operations log. False when it failed.
    bool BuildScreenSaver(const BuildInputs& inputs, BuildProgress& progress);
    // The progress dialog's Abort: stops the compiler and its helpers.
    void StopRun();
    // The build's runner and output timer, made on first use; a child of
    // the form, so closing the form during a build stops the compiler.
    InstallerBuildHost* BuildHost();

    // Handlers.
    bool FormCloseQuery();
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void BuildMenus();
    QWidget* BuildInfoPage();
    QWidget* BuildImagesPage();
    QWidget* BuildMemoPage(QFrame*& help, const char* helpName, const QStringList& helpLines,
        QPlainTextEdit*& memo, const char* memoName);
    std::vector<std::string> ProjectTexts() const;

    std::string programFolderGiven_;
    BuilderFolders folders_;
    bool started_ = false;
    bool modified_ = false;
    std::string currentProjectFile_;
    // Set while a memo's text is written to a file: the quotes memo's change
    // event then does not mark the project modified.
    bool memoTransfer_ = false;
    bool secondInstance_ = false;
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
