#include "builder/qt/MainFormUnit.h"

#include "builder/core/BuilderFileUtils.h"
#include "builder/core/BuilderVersion.h"
#include "builder/qt/CompilerRunnerQt.h"
#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/MemoFindDialog.h"
#include "builder/qt/ShellOpen.h"
#include "builder/qt/TMRUFiles.h"
#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"
#include "common/qt/TFileDropper.h"
#include "common/qt/TQmOptionsTree_Connector.h"
#include "imaging/PictureSource.h"
#include "platform/core/QtText.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Services.h"
#include "platform/qt/SingleInstance.h"
#include "storage/qt/rsPropSaver.h"
#include "update/qt/UpdateCheck.h"
#include "update/qt/UpdateResultDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace {

constexpr const char* kApplicationTitle = "SDR Builder";

void ShowPlainMessage(const std::string& text)
{
    sd::platform::MessageRequest request;
    request.text = text;
    request.caption = kApplicationTitle;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

QFrame* MakeHelpPanel(const char* name, const QStringList& lines)
{
    auto* panel = new QFrame;
    panel->setObjectName(QString::fromUtf8(name));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    panel->setPalette(palette);
    auto* label = new QLabel(lines.join(u'\n'));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(label);
    return panel;
}

QLineEdit* MakeField(QFormLayout* form, const char* name, const char* label, const char* hint)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromUtf8(name));
    auto* caption = new QLabel(QString::fromUtf8(label));
    caption->setTextFormat(Qt::PlainText);
    caption->setBuddy(edit);
    if (hint) {
        caption->setToolTip(QString::fromUtf8(hint));
        edit->setToolTip(QString::fromUtf8(hint));
    }
    form->addRow(caption, edit);
    return edit;
}

} // namespace

TMainForm::TMainForm(const std::string& programFolder, QWidget* parent)
    : QMainWindow(parent)
    , programFolderGiven_(programFolder)
{
    setObjectName(QStringLiteral("MainForm"));
    rsStorage.SetOptions({});
    rsStorage.SetStorageData(&rsIniData);
    // The file name set at start-up is the whole path.
    rsIniData.SetOptions({});
    rsIniData.SetFileDir(fdCustom);

    BuildWindow();
    BuildMenus();
    ConnectProjectCommands();
    ConnectImageGrid();
    BuildQuotesPopup();

    rsPropSaver = std::make_unique<TrsPropSaver>(this);
    rsPropSaver->SetStorage(&rsStorage);
    rsPropSaver->SetRootSection("MainForm.rsPropSaver");
    rsPropSaver->SetProperties({
        "MRUFiles.pFFiles",
        "MainPageControl.ActivePage",
        "acEdit_SS_NameCompany.Text",
        "acEdit_SS_InstallMessage.Text",
        "acEdit_SS_Url.Text",
        "AdvMemoCredits.Lines",
        "acEdit_SS_FinishMessage.Text",
    });

    OneInstance = new sd::platform::SingleInstance("Fernquill", this);
    OneInstance->OnInstanceStarted
        = [this](const std::vector<std::string>& args) { OneInstanceInstanceStarted(args); };

    // The compiler's output timer belongs to the build's host.
    TimerNewScriptOutlines = BuildHost()->OutputTimer()->Timer();
    TimerDelayedProgressClose = new QTimer(this);
    TimerDelayedProgressClose->setObjectName(QStringLiteral("TimerDelayedProgressClose"));
    TimerDelayedProgressClose->setInterval(1000);
    ConnectProgressTimers();

    UpdateCaption();
    UpdateStatusBar();
    UpdatePreviewVisibility();
}

TMainForm::~TMainForm()
{
    // The log (a member) goes before the child dialog; it must not hear of
    // the dialog's end after it is gone.
    QObject::disconnect(optionsFormGone_);
    if (optionsForm_)
        optionsForm_->SetHost(nullptr);
}

void TMainForm::SetOptionsForm(TOptionsForm* form)
{
    QObject::disconnect(optionsFormGone_);
    optionsForm_ = form;
    if (!form)
        return;
    form->SetHost(this);
    form->PropSaver().SetStorage(&rsStorage);
    optionsFormGone_ = connect(form, &QObject::destroyed, this, [this] {
        operationsLog_.SetRichEditWindow(nullptr);
        optionsForm_ = nullptr;
    });
}

// ---- window ------------------------------------------------------------------

void TMainForm::BuildWindow()
{
    resize(760, 540);
    setMinimumSize(685, 502);

    MRUFiles = new TMRUFiles(this);

    MainTreeTreeView = new QTreeWidget;
    MainTreeTreeView->setObjectName(QStringLiteral("MainTreeTreeView"));
    MainTreeTreeView->setHeaderHidden(true);
    MainTreeTreeView->setRootIsDecorated(false);
    MainTreeTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const char* caption : { "Introduction", "Screen Saver Information", "Image Files",
             "Text Quotes", "Your Credits" })
        new QTreeWidgetItem(MainTreeTreeView, QStringList { QString::fromUtf8(caption) });

    PanelImagePreview = new QFrame;
    PanelImagePreview->setObjectName(QStringLiteral("PanelImagePreview"));
    PanelImagePreview->setFrameShape(QFrame::StyledPanel);
    PanelImagePreview->setMinimumHeight(140);
    ImageEnPreview = new QLabel;
    ImageEnPreview->setObjectName(QStringLiteral("ImageEnPreview"));
    ImageEnPreview->setAlignment(Qt::AlignCenter);
    auto* previewLayout = new QVBoxLayout(PanelImagePreview);
    previewLayout->addWidget(ImageEnPreview);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(MainTreeTreeView, 1);
    leftLayout->addWidget(PanelImagePreview);
    left->setMinimumWidth(150);

    MainPageControl = new QTabWidget;
    MainPageControl->setObjectName(QStringLiteral("MainPageControl"));
    MainPageControl->setDocumentMode(true);

    TabSheetInternal = new QWidget;
    TabSheetInternal->setObjectName(QStringLiteral("TabSheetInternal"));
    TabSheetDefaultMissingNodePage = new QWidget;
    TabSheetDefaultMissingNodePage->setObjectName(QStringLiteral("TabSheetDefaultMissingNodePage"));
    auto* missingLayout = new QVBoxLayout(TabSheetDefaultMissingNodePage);
    missingLayout->addWidget(new QLabel(
        QStringLiteral("Choose one of the sub-pages on the left for specific options..")));
    missingLayout->addStretch(1);

    TabSheetIntro = new QWidget;
    TabSheetIntro->setObjectName(QStringLiteral("TabSheetIntro"));
    auto* welcome = new QLabel(QStringLiteral(
        "<h2>Welcome to SDR Builder</h2>"
        "<p>SDR Builder turns your photographs and quotes into a screensaver that "
        "others can install.</p>"
        "<p>Use the pages on the left: describe your screensaver under <b>Screen Saver "
        "Information</b>, add pictures under <b>Image Files</b>, type quotes under <b>Text "
        "Quotes</b> and say who made it under <b>Your Credits</b>. Then build the "
        "installer.</p>"));
    welcome->setTextFormat(Qt::RichText);
    welcome->setWordWrap(true);
    welcome->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* introLayout = new QVBoxLayout(TabSheetIntro);
    introLayout->addWidget(welcome);
    introLayout->addStretch(1);

    TabSheetInfo = BuildInfoPage();
    TabSheet_Images = BuildImagesPage();
    TabSheetQuotes = BuildMemoPage(PanelHelp_Quotes, "PanelHelp_Quotes",
        { QStringLiteral("Quotes are shown at random beside the images. Type one quote on "
                         "each line."),
            QStringLiteral("To break a line inside a quote, type \\n.") },
        AdvMemoInput, "AdvMemoInput");
    TabSheetQuotes->setObjectName(QStringLiteral("TabSheetQuotes"));
    TabSheetYourCredits = BuildMemoPage(PanelHelp_Credits, "PanelHelp_Credits",
        { QStringLiteral("Here you can add whatever extra information you would like to be "
                         "shown inside"),
            QStringLiteral("the ScreeSaver configurations dialog.") },
        AdvMemoCredits, "AdvMemoCredits");
    TabSheetYourCredits->setObjectName(QStringLiteral("TabSheetYourCredits"));

    MainPageControl->addTab(TabSheetInternal, QStringLiteral("Internal"));
    MainPageControl->addTab(TabSheetDefaultMissingNodePage, QStringLiteral("Blank Parent Page"));
    MainPageControl->addTab(TabSheetIntro, QStringLiteral("Introduction"));
    MainPageControl->addTab(TabSheetInfo, QStringLiteral("Screen Saver Information"));
    MainPageControl->addTab(TabSheet_Images, QStringLiteral("Image Files"));
    MainPageControl->addTab(TabSheetQuotes, QStringLiteral("Text Quotes"));
    MainPageControl->addTab(TabSheetYourCredits, QStringLiteral("Your Credits"));
    MainPageControl->setCurrentWidget(TabSheetIntro);

    QmOptionsTree_Connector = new TQmOptionsTree_Connector(this);
    QmOptionsTree_Connector->NodeMissingMode = tnmMissingNodeTabsheet;
    QmOptionsTree_Connector->MissingNodeTabSheet = TabSheetDefaultMissingNodePage;
    QmOptionsTree_Connector->OnChange
        = [this](QObject*, QTreeWidgetItem*) { MainPageControlChange(); };
    QmOptionsTree_Connector->PageControlOnChange = [this](QObject*) { MainPageControlChange(); };
    QmOptionsTree_Connector->SetExtTreeView(MainTreeTreeView);
    QmOptionsTree_Connector->SetExtPageControl(MainPageControl);

    ButtonDoAll = new QPushButton(QStringLiteral("Build ScreenSaver Now"));
    ButtonDoAll->setObjectName(QStringLiteral("ButtonDoAll"));
    connect(ButtonDoAll, &QPushButton::clicked, this, [this] { ButtonDoAllClick(); });
    ButtonBrowseCreatedFiles
        = new QPushButton(QStringLiteral("Browse Created Screen Saver Setup Files"));
    ButtonBrowseCreatedFiles->setObjectName(QStringLiteral("ButtonBrowseCreatedFiles"));
    connect(ButtonBrowseCreatedFiles, &QPushButton::clicked, this,
        [this] { ButtonBrowseCreatedFilesClick(); });

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(MainPageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonDoAll);
    buttons->addWidget(ButtonBrowseCreatedFiles);
    rightLayout->addLayout(buttons);

    auto* splitter = new QSplitter;
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ 185, 560 });
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    StatusPanelMessage = new QLabel;
    StatusPanelMessage->setObjectName(QStringLiteral("StatusPanelMessage"));
    StatusPanelMessage->setTextFormat(Qt::PlainText);
    StatusPanelModified = new QLabel;
    StatusPanelModified->setObjectName(QStringLiteral("StatusPanelModified"));
    StatusPanelModified->setTextFormat(Qt::PlainText);
    StatusPanelModified->setFixedWidth(60);
    StatusPanelModified->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->setObjectName(QStringLiteral("StatusBarPro"));
    statusBar()->addWidget(StatusPanelMessage, 1);
    statusBar()->addPermanentWidget(StatusPanelModified);
}

QWidget* TMainForm::BuildInfoPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheetInfo"));
    PanelHelp_Information = MakeHelpPanel("PanelHelp_Information",
        { QStringLiteral("On this tab you will provide some basic information about your "
                         "Screensaver."),
            QStringLiteral("The ID Name should be unique and not used by any other Screensaver "
                           "maker.") });
    auto* form = new QFormLayout;
    acEdit_SS_NameShort
        = MakeField(form, "acEdit_SS_NameShort", "ID Name (short but unique):", nullptr);
    acEdit_SS_LongLabel
        = MakeField(form, "acEdit_SS_LongLabel", "Label (shown in Start Menu):", nullptr);
    acEdit_SS_Version = MakeField(form, "acEdit_SS_Version", "Version String (eg. 1.01):", nullptr);
    acEdit_SS_Version->setText(QStringLiteral("1.0"));
    acEdit_SS_NameCompany
        = MakeField(form, "acEdit_SS_NameCompany", "Company/Author Name:", nullptr);
    acEdit_SS_Url = MakeField(form, "acEdit_SS_Url", "Screen Saver Web Page URL (optional):",
        "The address should begin with http:// or https://");
    acEdit_SS_InstallMessage = MakeField(form, "acEdit_SS_InstallMessage",
        "Extra Pre-Installation Message (optional):", "Use \\n for linebreaks.");
    acEdit_SS_FinishMessage = MakeField(form, "acEdit_SS_FinishMessage",
        "Extra Post-Installation Message (optional):", "Use \\n for linebreaks.");
    for (QLineEdit* edit :
        { acEdit_SS_NameShort, acEdit_SS_LongLabel, acEdit_SS_Version, acEdit_SS_NameCompany,
            acEdit_SS_Url, acEdit_SS_InstallMessage, acEdit_SS_FinishMessage })
        connect(edit, &QLineEdit::textChanged, this, [this] { ONSSInfoChange(); });

    HTMLStaticText_ScreensaverStatus = new QLabel;
    HTMLStaticText_ScreensaverStatus->setObjectName(
        QStringLiteral("HTMLStaticText_ScreensaverStatus"));
    HTMLStaticText_ScreensaverStatus->setTextFormat(Qt::RichText);
    HTMLStaticText_ScreensaverStatus->setWordWrap(true);
    HTMLStaticText_ScreensaverStatus->setStyleSheet(QStringLiteral("color: #c00000;"));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(PanelHelp_Information);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(HTMLStaticText_ScreensaverStatus);
    return page;
}

QWidget* TMainForm::BuildImagesPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet_Images"));
    PanelHelp_Images = MakeHelpPanel("PanelHelp_Images",
        { QStringLiteral("Add image files by dragging them into the list below."),
            QStringLiteral("The list only links to your files: adding or removing a row never "
                           "moves, copies or deletes a file, and a file that is moved or deleted "
                           "later is left out of the next build.") });
    NextGridImages = new QTableWidget(0, 3);
    NextGridImages->setObjectName(QStringLiteral("NextGridImages"));
    NextGridImages->setHorizontalHeaderLabels(
        { QString(), QStringLiteral("Filename"), QStringLiteral("Full path") });
    NextGridImages->setColumnWidth(0, 20);
    NextGridImages->horizontalHeader()->setStretchLastSection(false);
    NextGridImages->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    NextGridImages->setColumnHidden(2, true);
    NextGridImages->setSelectionBehavior(QAbstractItemView::SelectRows);
    NextGridImages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    NextGridImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NextGridImages->verticalHeader()->setVisible(false);
    auto* dropLine = new QLabel(QStringLiteral(
        "Drag files into this window to add them to the screensaver; Delete key removes."));
    LabelFileStatus = new QLabel;
    LabelFileStatus->setObjectName(QStringLiteral("LabelFileStatus"));
    LabelFileStatus->setTextFormat(Qt::PlainText);
    LabelFileStatus->setText(
        sd::ToQ("Contents: 0 image file(s) totalling approximately " + FileSizeToText(0) + "."));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(PanelHelp_Images);
    layout->addWidget(NextGridImages, 1);
    layout->addWidget(dropLine);
    layout->addWidget(LabelFileStatus);
    return page;
}

QWidget* TMainForm::BuildMemoPage(QFrame*& help, const char* helpName, const QStringList& helpLines,
    QPlainTextEdit*& memo, const char* memoName)
{
    auto* page = new QWidget;
    help = MakeHelpPanel(helpName, helpLines);
    memo = new QPlainTextEdit;
    memo->setObjectName(QString::fromUtf8(memoName));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    memo->setFont(font);
    memo->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(help);
    layout->addWidget(memo, 1);
    if (memo == AdvMemoInput)
        connect(memo, &QPlainTextEdit::textChanged, this, [this] { AdvMemoInputChange(); });
    else
        connect(memo, &QPlainTextEdit::textChanged, this, [this] { AdvMemoCreditsChange(); });
    return page;
}

void TMainForm::BuildMenus()
{
    auto add = [](QMenu* menu, QAction*& action, const char* name, const char* text) {
        action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromUtf8(name));
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, NewClientAccountItem, "NewClientAccountItem",
        "&New Project (Clear main form to defaults)");
    add(file, LoadClientAccountItem, "LoadClientAccountItem", "&Load Project..");
    file->addSeparator();
    add(file, SaveClientAccountItem, "SaveClientAccountItem", "&Save Project");
    SaveClientAccountItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    add(file, SaveClientAccountAsItem, "SaveClientAccountAsItem", "Save Project As..");
    recentFilesSeparator_ = file->addSeparator();
    recentFilesSeparator_->setObjectName(QStringLiteral("RecentFilesSeparator"));
    recentFilesEnd_ = file->addSeparator();
    fileMenu_ = file;
    add(file, ExitItem, "ExitItem", "E&xit");
    connect(ExitItem, &QAction::triggered, this, [this] { RequestExit(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, OptionsandPreferencesItem, "OptionsandPreferencesItem", "&Options and Preferences");
    connect(OptionsandPreferencesItem, &QAction::triggered, this, [this] { ShowOptionsDialog(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, HelpContentsItem, "HelpContentsItem", "&Help contents");
    connect(HelpContentsItem, &QAction::triggered, this, [this] { ShowHelpFile(); });
    help->addSeparator();
    add(help, UpdateCheckItem, "UpdateCheckItem", "&Check for updates");
    add(help, VisitHomepageItem, "VisitHomepageItem", "Visit program &Homepage");
    add(help, VisitForumItem, "VisitForumItem", "Visit program &Forum");

    connect(UpdateCheckItem, &QAction::triggered, this, [this] { StartUpdateCheck("-show"); });
    connect(VisitHomepageItem, &QAction::triggered, this, [this] { OpenUrl(kHomepageAddress); });
    connect(VisitForumItem, &QAction::triggered, this, [this] { OpenUrl(kForumAddress); });
}

// ---- start-up ------------------------------------------------------------------

bool TMainForm::CheckOneInstance(
    const std::vector<std::string>& arguments, const std::string& socketFolder)
{
    OneInstance->SetSocketFolder(socketFolder);
    secondInstance_ = OneInstance->Start(arguments) == sd::platform::SingleInstance::Role::Second;
    return secondInstance_;
}

void TMainForm::StartUp()
{
    if (started_)
        return;
    InitFolders();
    OpenOperationsLog();
    started_ = true;
    SetCurrentProjectFile("");
    SetModified(false);
    UpdateCaption();
    UpdateStatusBar();
    LoadSettings();
    if (optionsForm_ && optionsForm_->CheckBox_FirstUse->isChecked())
        FirstUseNewProject();
    LoadToolFiles();
    SetModified(false);
}

void TMainForm::InitFolders()
{
    folders_ = InitBuilderFolders(programFolderGiven_);
    SetIniFileLocation();
}

void TMainForm::SetIniFileLocation()
{
    rsIniData.SetFileDir(fdCustom);
    rsIniData.SetFileName(folders_.SettingsFilePath());
}

void TMainForm::FirstUseNewProject()
{
    if (optionsForm_)
        optionsForm_->CheckBox_FirstUse->setChecked(false);
    NewProject();
}

void TMainForm::LoadToolFiles()
{
    toolFiles_.files.SetFileFilter("*.tool", false, true);
    toolFiles_.files.SetFolders(folders_.toolsFolder);
    toolFiles_.LoadAllToolFiles();
}

// ---- operations log ----------------------------------------------------------------

void TMainForm::OpenOperationsLog()
{
    operationsLog_.SetRichEditWindow(optionsForm_ ? &optionsForm_->LogWindow() : nullptr);
    operationsLog_.SetMaxSize(2000000);
    operationsLog_.SetTrimMode(3);
    const std::string path = folders_.dataFolder + "OperationsLog.txt";
    if (!operationsLog_.Open(path, true))
        ShowPlainMessage("ATTN: ERROR CREATING LOG FILE " + path);
    operationsLog_.WriteStartBanner(folders_.applicationName + " v." + kBuilderVersion);
}

void TMainForm::LogLine(const std::string& text)
{
    operationsLog_.WriteLine(text, true);
}

void TMainForm::FinishOperationsLog()
{
    operationsLog_.EndWindowsUpdate();
}

void TMainForm::ClearOperationsLog()
{
    operationsLog_.ClearLog();
}

// ---- settings ------------------------------------------------------------------------

std::vector<std::string> TMainForm::ProjectTexts() const
{
    return { sd::FromQ(acEdit_SS_NameCompany->text()), sd::FromQ(acEdit_SS_InstallMessage->text()),
        sd::FromQ(acEdit_SS_Url->text()), sd::FromQ(AdvMemoCredits->toPlainText()),
        sd::FromQ(acEdit_SS_FinishMessage->text()) };
}

bool TMainForm::SaveSettings()
{
    try {
        rsPropSaver->SaveValues();
        if (progressSaver_)
            progressSaver_->SaveValues();
        if (optionsForm_)
            optionsForm_->PropSaver().SaveValues();
        rsStorage.Save();
    } catch (...) {
        ShowPlainMessage("ERROR: settings could not be saved.");
    }
    return true;
}

bool TMainForm::LoadSettings()
{
    // Every form gets what can be read, also after an error in another one.
    const std::vector<std::string> before = ProjectTexts();
    bool failed = false;
    loadingSettings_ = true;
    try {
        rsStorage.Load();
    } catch (...) {
        failed = true;
    }
    std::vector<TrsPropSaver*> savers { rsPropSaver.get(), progressSaver_ };
    if (optionsForm_)
        savers.push_back(&optionsForm_->PropSaver());
    for (TrsPropSaver* saver : savers) {
        if (!saver)
            continue;
        try {
            saver->LoadValues();
        } catch (...) {
            failed = true;
        }
    }
    loadingSettings_ = false;
    if (failed)
        ShowPlainMessage("ERROR: settings could not be loaded.");
    // Restoring the project texts to what they were is no change of the
    // project; restoring them to something else is.
    if (ProjectTexts() != before)
        SetModified(true);
    ApplyOptions();
    return true;
}

void TMainForm::ApplyOptions()
{
    const bool show = !optionsForm_ || optionsForm_->CheckBoxShowMainTabHelpPanels->isChecked();
    for (QFrame* panel :
        { PanelHelp_Information, PanelHelp_Images, PanelHelp_Quotes, PanelHelp_Credits })
        panel->setHidden(!show);
    UpdatePreviewVisibility();
    QmOptionsTree_Connector->SyncTreeToPage();
    RebuildRecentMenu();
    RefreshImageRows();
    if (optionsForm_)
        optionsForm_->QmOptionsTree_Connector->SyncTreeToPage();
}

void TMainForm::ShowOptionsDialog()
{
    SaveSettings();
    if (optionsForm_)
        optionsForm_->exec();
}

void TMainForm::ShowHelpFile()
{
    // HTML help beside the program: Linux desktops have no compiled-help viewer.
    ShellOpen(folders_.programFolder + folders_.applicationName + ".html");
}

void TMainForm::OpenUrl(const std::string& address)
{
    ShellOpen(address);
}

// ---- status and caption ------------------------------------------------------------------

void TMainForm::ShowStatus(const std::string& text)
{
    StatusPanelMessage->setText(sd::ToQ(text));
}

std::string TMainForm::StatusText() const
{
    return sd::FromQ(StatusPanelMessage->text());
}

std::string TMainForm::ModifiedPanelText() const
{
    return sd::FromQ(StatusPanelModified->text());
}

void TMainForm::SetModified(bool modified)
{
    modified_ = modified;
    UpdateStatusBar();
}

void TMainForm::SetCurrentProjectFile(const std::string& file)
{
    currentProjectFile_ = file;
    UpdateCaption();
}

void TMainForm::UpdateStatusBar()
{
    const QString text = modified_ ? QStringLiteral("Modified") : QString();
    if (StatusPanelModified->text() == text)
        return;
    StatusPanelModified->setText(text);
    if (modified_)
        StatusPanelMessage->clear();
}

void TMainForm::UpdateCaption()
{
    std::string caption = "Sdr Builder";
    if (!currentProjectFile_.empty()) {
        std::string name = currentProjectFile_.substr(currentProjectFile_.find_last_of('/') + 1);
        name = name.substr(0, name.find('.'));
        caption += " - " + name;
    }
    setWindowTitle(sd::ToQ(caption));
}

void TMainForm::UpdatePreviewVisibility()
{
    PanelImagePreview->setHidden(MainPageControl->currentWidget() != TabSheet_Images);
}

void TMainForm::ClearBuildStatus()
{
    HTMLStaticText_ScreensaverStatus->clear();
}

void TMainForm::RequestExit()
{
    close();
}

// ---- handlers ------------------------------------------------------------------------------

bool TMainForm::FormCloseQuery()
{
    if (sessionEnding_)
        AskSaveChanges(false); // saves a modified project without asking
    else if (!AskSaveChanges(true))
        return false;
    SaveSettings();
    FinishOperationsLog();
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

sd::platform::WinMsgResult TMainForm::HandleWindowMessage(
    sd::platform::WinMsg message, std::uintptr_t wParam, std::intptr_t lParam)
{
    using sd::platform::WinMsg;
    // 98/99 is the pair other programs of the family send to close us.
    const bool closePair = wParam == 98 && lParam == 99;
    switch (message) {
    case WinMsg::Close:
        if (wParam != 98 || closePair)
            close();
        return { true, 0 };
    case WinMsg::User:
        if (closePair)
            close();
        return { true, 0 };
    case WinMsg::QueryEndSession:
        sessionEnding_ = true;
        return { true, 1 };
    case WinMsg::EndSession:
        sessionEnding_ = true;
        return { true, 0 };
    }
    return {};
}

void TMainForm::EndSession()
{
    HandleWindowMessage(sd::platform::WinMsg::QueryEndSession, 0, 0);
    HandleWindowMessage(sd::platform::WinMsg::EndSession, 1, 0);
    // A compiler must not outlive the builder; the waiting build then
    // returns and the event loops end.
    if (BuildHost()->IsBuilding())
        StopRun();
    QCoreApplication::exit(0);
}

void TMainForm::ButtonDoAllClick()
{
    BuildScreenSaver();
}

void TMainForm::OneInstanceInstanceStarted(const std::vector<std::string>& /*arguments*/)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    QApplication::beep();
    ShowStatus("You have attempted to start a second instance; activating first.");
    QTimer::singleShot(50, this, [] { QApplication::beep(); });
    QTimer::singleShot(100, this, [] { QApplication::beep(); });
}

void TMainForm::ButtonBrowseCreatedFilesClick()
{
    ShellOpen(folders_.outputFolder);
}

void TMainForm::MainPageControlChange()
{
    UpdatePreviewVisibility();
}

void TMainForm::ONSSInfoChange()
{
    if (loadingSettings_)
        return;
    ClearBuildStatus();
    SetModified(true);
}

void TMainForm::AdvMemoInputChange()
{
    if (!memoTransfer_)
        SetModified(true);
}

void TMainForm::AdvMemoCreditsChange()
{
    if (!loadingSettings_)
        SetModified(true);
}

// ---- project files -------------------------------------------------------------------------

namespace {

constexpr const char* kProjectWord = "ScreenSaver Project";
constexpr int kMaxRecentFiles = 10;

std::string ProjectError(const std::string& file, const char* what)
{
    return std::string("ERROR: ") + kProjectWord + " File (" + file + ") " + what;
}

} // namespace

void TMainForm::ConnectProjectCommands()
{
    connect(NewClientAccountItem, &QAction::triggered, this, [this] {
        if (AskSaveChanges(true))
            NewProject();
    });
    connect(LoadClientAccountItem, &QAction::triggered, this, [this] {
        if (AskSaveChanges(true))
            LoadProjectDialog();
    });
    connect(SaveClientAccountItem, &QAction::triggered, this,
        [this] { SaveProject(currentProjectFile_, false); });
    connect(SaveClientAccountAsItem, &QAction::triggered, this,
        [this] { SaveProject(currentProjectFile_, true); });
}

std::optional<std::string> TMainForm::AskProjectFile(const ProjectFileDialogRequest& request)
{
    if (FileDialogHook)
        return FileDialogHook(request);
    QFileDialog dialog(this, sd::ToQ(request.title), sd::ToQ(request.folder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({ QStringLiteral("ScreenSaver Project Files (*.sdrproject)"),
        QStringLiteral("All Files (*)") });
    dialog.setDefaultSuffix(QStringLiteral("sdrproject"));
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.fileName.empty())
            dialog.selectFile(sd::ToQ(request.fileName));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return sd::FromQ(dialog.selectedFiles().front());
}

bool TMainForm::AskSaveChanges(bool prompt)
{
    if (!modified_)
        return true;
    if (!prompt)
        return SaveProject(currentProjectFile_, false);
    sd::platform::MessageRequest request;
    request.caption = "ATTENTION: Unsaved Changes";
    request.text = std::string("You have made unsaved changes to the current ") + kProjectWord
        + " file.\r\n\r\nSave the current " + kProjectWord + " file first?";
    request.buttons = sd::platform::MsgButtons::YesNoCancel;
    request.icon = sd::platform::MsgIcon::Question;
    request.defaultButton = sd::platform::MsgResult::Cancel;
    switch (sd::platform::Get<sd::platform::MessageBoxes>().Show(request)) {
    case sd::platform::MsgResult::Yes:
        return SaveProject(currentProjectFile_, false);
    case sd::platform::MsgResult::No:
        if (!currentProjectFile_.empty())
            LogLine(std::string("WARNING: User chose not to save changes to ") + kProjectWord
                + " file (" + currentProjectFile_ + ").");
        return true;
    default:
        return false;
    }
}

bool TMainForm::SaveProject(const std::string& file, bool saveAs)
{
    std::string target = file;
    if (file.empty() || saveAs) {
        ProjectFileDialogRequest request;
        request.save = true;
        if (file.empty()) {
            request.folder = folders_.projectDataFolder;
            request.title = std::string("Save ") + kProjectWord + " Data File";
        } else {
            request.folder = file.substr(0, file.find_last_of('/') + 1);
            request.fileName = ProjectFileName(file);
            request.title = std::string("Save ") + kProjectWord + " Data File As..";
        }
        const std::optional<std::string> chosen = AskProjectFile(request);
        if (!chosen || chosen->empty())
            return false;
        target = *chosen;
        // The extension the filter names, when the name has none.
        if (ProjectFileName(target).find('.') == std::string::npos)
            target += kProjectExtension;
    }
    // The side files are written by WriteProjectFile, and only with a
    // project file that was written.
    return WriteProjectFile(target);
}

bool TMainForm::WriteProjectFile(const std::string& file)
{
    // Backup, then the project file and its side files as one crash-safe
    // batch: none is replaced unless all three were written.
    const bool ok = SaveProjectFiles(file, folders_.backupsFolder, ProjectFieldValues(),
                        QuotesText(), imageList_.Paths())
        == ProjectSaveStage::Done;
    if (!ok) {
        const std::string message = ProjectError(file, "could not be saved.");
        ShowErrorMessage(message);
        LogLine(message);
        return false;
    }
    SetCurrentProjectFile(file);
    AddRecentFile(file);
    SetModified(false);
    UpdateCaption();
    UpdateStatusBar();
    ShowStatus("Saved " + file);
    LogLine("Saved " + file);
    return true;
}

bool TMainForm::BackupProjectFile(const std::string& file, const std::string& folder)
{
    return ::BackupProjectFile(file, folder);
}

bool TMainForm::LoadProjectDialog()
{
    ClearBuildStatus();
    ProjectFileDialogRequest request;
    request.title = std::string("Load ") + kProjectWord + " File";
    request.folder = folders_.projectDataFolder;
    const std::optional<std::string> chosen = AskProjectFile(request);
    if (!chosen || chosen->empty())
        return false;
    return LoadProject(*chosen);
}

bool TMainForm::LoadProject(const std::string& file)
{
    if (!FileExists(file) || IsDirectory(file)) {
        ShowErrorMessage(ProjectError(file, "could not be found."));
        return false;
    }
    const std::string name = ProjectFileName(file);
    const ProjectFileKind kind = ClassifyProjectFile(file);

    // Everything is read and checked before the editor changes, so a damaged
    // file leaves the open project as it was.
    ProjectValues values;
    bool quotesOk = true;
    bool imagesOk = true;
    std::optional<std::string> quotes;
    std::optional<std::string> images;
    bool ok = ReadProjectXml(file, values);
    if (ok) {
        quotes = ReadSideFile(file + std::string(kQuotesSideSuffix), &quotesOk);
        images = ReadSideFile(file + std::string(kImageListSideSuffix), &imagesOk);
    }
    if (!ok || !quotesOk) {
        ShowErrorMessage(ProjectError(file, "could not be loaded."));
        return false;
    }
    if (!imagesOk)
        LogLine("WARNING: the image list of " + file + " could not be read.");

    const std::string keptQuotes = QuotesText();
    if (kind != ProjectFileKind::Imposed)
        ClearProjectContent();
    SetProjectFieldValues(values);
    if (quotes)
        AdvMemoInput->setPlainText(sd::ToQ(MemoTextFromFileBytes(*quotes)));
    ClearImages();
    if (images) {
        NextGridImages->setUpdatesEnabled(false);
        for (const std::string& path : ImageListFromFileBytes(*images))
            AddImageFile(path);
        NextGridImages->setUpdatesEnabled(true);
    }

    switch (kind) {
    case ProjectFileKind::Imposed:
        if (QuotesText() != keptQuotes)
            AdvMemoInput->setPlainText(sd::ToQ(keptQuotes));
        UpdateCaption();
        ShowStatus("Imposed settings file " + file);
        SetModified(true);
        UpdateStatusBar();
        AddRecentFile(file);
        break;
    case ProjectFileKind::Template:
        NewProjectState(false, name);
        break;
    case ProjectFileKind::Plain:
        SetCurrentProjectFile(file);
        AddRecentFile(file);
        UpdateCaption();
        ShowStatus("Loaded " + file);
        SetModified(false);
        UpdateStatusBar();
        break;
    }
    GotoPage(TabSheetInfo, false);
    return true;
}

void TMainForm::NewProject()
{
    ClearProjectContent();
    std::string folder = folders_.projectDataFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string templateFile
        = folder + std::string(kTemplatePrefix) + std::string(kProjectExtension);
    if (FileExists(templateFile) && LoadProject(templateFile))
        return;
    NewProjectState(true, "");
}

void TMainForm::NewProjectState(bool clear, const std::string& templateName)
{
    if (clear)
        ClearProjectContent();
    SetCurrentProjectFile("");
    SetModified(false);
    UpdateCaption();
    UpdateStatusBar();
    if (templateName.empty())
        ShowStatus(std::string("New ") + kProjectWord + " file" + ".");
    else
        ShowStatus(std::string("New ") + kProjectWord + " file" + " from template " + templateName);
}

void TMainForm::ClearProjectContent()
{
    ClearImages();
    AdvMemoInput->clear();
}

bool TMainForm::LoadSideFiles(const std::string& file)
{
    const bool quotes = LoadMemoFromFile(AdvMemoInput, file + std::string(kQuotesSideSuffix));
    const bool images = LoadImageList(file + std::string(kImageListSideSuffix));
    return quotes && images;
}

bool TMainForm::SaveMemoToFile(QPlainTextEdit* memo, const std::string& path)
{
    memoTransfer_ = true;
    const std::string text = memo ? sd::FromQ(memo->toPlainText()) : std::string();
    const bool ok = sd::WriteFileAtomic(path, MemoTextToFileText(text));
    memoTransfer_ = false;
    return ok;
}

bool TMainForm::LoadMemoFromFile(QPlainTextEdit* memo, const std::string& path)
{
    bool ok = true;
    const std::optional<std::string> bytes = ReadSideFile(path, &ok);
    if (bytes && memo)
        memo->setPlainText(sd::ToQ(MemoTextFromFileBytes(*bytes)));
    return ok;
}

bool TMainForm::LoadImageList(const std::string& path)
{
    ClearImages();
    bool ok = true;
    const std::optional<std::string> bytes = ReadSideFile(path, &ok);
    if (!bytes)
        return ok;
    AddImageFiles(ImageListFromFileBytes(*bytes));
    return true;
}

void TMainForm::ShowErrorMessage(const std::string& text)
{
    ShowPlainMessage(text);
}

ProjectValues TMainForm::ProjectFieldValues() const
{
    ProjectValues values;
    values["acEdit_SS_NameCompany.Text"] = sd::FromQ(acEdit_SS_NameCompany->text());
    values["acEdit_SS_NameShort.Text"] = sd::FromQ(acEdit_SS_NameShort->text());
    values["acEdit_SS_Version.Text"] = sd::FromQ(acEdit_SS_Version->text());
    values["acEdit_SS_LongLabel.Text"] = sd::FromQ(acEdit_SS_LongLabel->text());
    values["acEdit_SS_Url.Text"] = sd::FromQ(acEdit_SS_Url->text());
    values["acEdit_SS_InstallMessage.Text"] = sd::FromQ(acEdit_SS_InstallMessage->text());
    values[std::string(kCreditsKey)] = sd::FromQ(AdvMemoCredits->toPlainText());
    values["acEdit_SS_FinishMessage.Text"] = sd::FromQ(acEdit_SS_FinishMessage->text());
    return values;
}

void TMainForm::SetProjectFieldValues(const ProjectValues& values)
{
    const std::pair<const char*, QLineEdit*> edits[] = {
        { "acEdit_SS_NameCompany.Text", acEdit_SS_NameCompany },
        { "acEdit_SS_NameShort.Text", acEdit_SS_NameShort },
        { "acEdit_SS_Version.Text", acEdit_SS_Version },
        { "acEdit_SS_LongLabel.Text", acEdit_SS_LongLabel },
        { "acEdit_SS_Url.Text", acEdit_SS_Url },
        { "acEdit_SS_InstallMessage.Text", acEdit_SS_InstallMessage },
        { "acEdit_SS_FinishMessage.Text", acEdit_SS_FinishMessage },
    };
    for (const auto& [key, edit] : edits)
        if (const auto it = values.find(std::string_view(key)); it != values.end())
            edit->setText(sd::ToQ(it->second));
    if (const auto it = values.find(kCreditsKey); it != values.end()) {
        const QString text = sd::ToQ(it->second);
        if (AdvMemoCredits->toPlainText() != text)
            AdvMemoCredits->setPlainText(text);
    }
}

std::string TMainForm::QuotesText() const
{
    return sd::FromQ(AdvMemoInput->toPlainText());
}

void TMainForm::AddRecentFile(const std::string& file)
{
    const QString path = sd::ToQ(file);
    MRUFiles->files.removeAll(path);
    MRUFiles->files.prepend(path);
    while (MRUFiles->files.size() > kMaxRecentFiles)
        MRUFiles->files.removeLast();
    RebuildRecentMenu();
}

void TMainForm::RebuildRecentMenu()
{
    if (!fileMenu_)
        return;
    for (QAction* action : recentActions_) {
        // Later, not now: the action may be the one whose click runs this.
        fileMenu_->removeAction(action);
        action->setObjectName(QString());
        action->deleteLater();
    }
    recentActions_.clear();
    int number = 0;
    for (const QString& path : MRUFiles->files) {
        const std::string file = sd::FromQ(path);
        auto* action = new QAction(
            QStringLiteral("&%1 %2").arg(++number).arg(sd::ToQ(ProjectFileName(file))), fileMenu_);
        action->setObjectName(QStringLiteral("MRUFilesItem%1").arg(number));
        action->setStatusTip(QStringLiteral("Open %1").arg(path));
        action->setToolTip(action->statusTip());
        connect(action, &QAction::triggered, this, [this, file] { RecentFileClick(file); });
        fileMenu_->insertAction(recentFilesEnd_, action);
        recentActions_.push_back(action);
    }
    recentFilesEnd_->setVisible(!recentActions_.isEmpty());
}

void TMainForm::RecentFileClick(const std::string& file)
{
    if (AskSaveChanges(true))
        LoadProject(file);
}

// ---- image list ----------------------------------------------------------------------------

namespace {

const QIcon& StatusIcon(int status)
{
    static const QIcon present = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    static const QIcon missing = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    return status == kImagePresent ? present : missing;
}

} // namespace

void TMainForm::ConnectImageGrid()
{
    FileDropper = new TFileDropper(this);
    FileDropper->setObjectName(QStringLiteral("FileDropper"));
    FileDropper->AllowDir = true;
    FileDropper->RecurseAllSubFolders = true;
    FileDropper->RecurseOneSubFolder = true;
    FileDropper->OnlyLeafs = true;
    FileDropper->OnlyDirs = false;
    FileDropper->OnDrop = [this](QObject*, const std::string& name) { FileDropperDrop(name); };
    FileDropper->OnDropDone = [this](QObject*) { FileDropperDone(); };
    FileDropper->SetDropSite(NextGridImages);

    NextGridImages->setSortingEnabled(false);
    NextGridImages->verticalHeader()->setDefaultSectionSize(
        NextGridImages->fontMetrics().height() + 6);
    NextGridImages->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    connect(
        NextGridImages, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
            if (row >= 0 && static_cast<size_t>(row) < imageList_.Count())
                PreviewImageFile(imageList_.Row(static_cast<size_t>(row)).path, row);
        });
    NextGridImages->installEventFilter(this);

    NextGridImages->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* clearList = new QAction(QStringLiteral("&Clear List"), NextGridImages);
    clearList->setObjectName(QStringLiteral("ClearListItem"));
    connect(clearList, &QAction::triggered, this, [this] { ClearListItemClick(); });
    NextGridImages->addAction(clearList);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    const bool ctrl = keyEvent->modifiers().testFlag(Qt::ControlModifier);
    if (watched == NextGridImages) {
        // Delete or D, whatever modifiers are held, removes the selection.
        if (key == Qt::Key_Delete || key == Qt::Key_D) {
            RemoveSelectedImages();
            return true;
        }
        if (ctrl && key == Qt::Key_A) {
            NextGridImages->selectAll();
            return true;
        }
    } else if (watched == AdvMemoInput && ctrl) {
        if (key == Qt::Key_A) {
            AdvMemoInput->selectAll();
            return true;
        }
        if (key == Qt::Key_F) {
            ItemInput_FindClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::BuildQuotesPopup()
{
    PopupMenu_TextInput = new QMenu(AdvMemoInput);
    PopupMenu_TextInput->setObjectName(QStringLiteral("PopupMenu_TextInput"));
    QMenu* menu = PopupMenu_TextInput;
    // The shortcuts are shown only; the editor's own keys do the work.
    auto add = [menu](QAction*& action, const char* name, const char* text, QKeySequence keys) {
        action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromUtf8(name));
        action->setShortcut(keys);
        action->setShortcutVisibleInContextMenu(!keys.isEmpty());
        return action;
    };
    QPlainTextEdit* memo = AdvMemoInput;
    connect(add(ItemInput_Undo, "ItemInput_Undo", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)),
        &QAction::triggered, memo, &QPlainTextEdit::undo);
    connect(add(ItemInput_Redo, "ItemInput_Redo", "Redo", QKeySequence(Qt::CTRL | Qt::Key_Y)),
        &QAction::triggered, memo, &QPlainTextEdit::redo);
    menu->addSeparator();
    connect(add(ItemInput_Copy, "ItemInput_Copy", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C)),
        &QAction::triggered, memo, &QPlainTextEdit::copy);
    connect(add(ItemInput_Cut, "ItemInput_Cut", "Cut", QKeySequence(Qt::CTRL | Qt::Key_X)),
        &QAction::triggered, memo, &QPlainTextEdit::cut);
    connect(add(ItemInput_Paste, "ItemInput_Paste", "Paste", QKeySequence(Qt::CTRL | Qt::Key_V)),
        &QAction::triggered, memo, &QPlainTextEdit::paste);
    connect(add(ItemInput_Delete, "ItemInput_Delete", "Delete", QKeySequence()),
        &QAction::triggered, memo, [memo] { memo->textCursor().removeSelectedText(); });
    menu->addSeparator();
    connect(add(ItemInput_Find, "ItemInput_Find", "Find", QKeySequence(Qt::CTRL | Qt::Key_F)),
        &QAction::triggered, this, [this] { ItemInput_FindClick(); });
    // Replace has no operation of its own yet: shown, not offered.
    add(ItemInput_Replace, "ItemInput_Replace", "Replace", QKeySequence())->setEnabled(false);
    menu->addSeparator();
    connect(add(ItemInput_SelectAll, "ItemInput_SelectAll", "Select All",
                QKeySequence(Qt::CTRL | Qt::Key_A)),
        &QAction::triggered, memo, &QPlainTextEdit::selectAll);

    AdvMemoFindDialog_Input = new TMemoFindDialog(AdvMemoInput, this);
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu_TextInputPopup();
        PopupMenu_TextInput->popup(AdvMemoInput->viewport()->mapToGlobal(at));
    });
    memo->installEventFilter(this);
}

void TMainForm::PopupMenu_TextInputPopup()
{
    QTextDocument* document = AdvMemoInput->document();
    ItemInput_Undo->setEnabled(document->isUndoAvailable());
    ItemInput_Redo->setEnabled(document->isRedoAvailable());
    const bool selection = AdvMemoInput->textCursor().hasSelection();
    for (QAction* item : { ItemInput_Copy, ItemInput_Cut, ItemInput_Delete })
        item->setEnabled(selection);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ItemInput_Paste->setEnabled(clip && clip->hasText());
}

void TMainForm::ItemInput_FindClick()
{
    AdvMemoFindDialog_Input->Execute();
}

void TMainForm::Beep()
{
    ++beeps_;
    QApplication::beep();
}

void TMainForm::FileDropperDrop(const std::string& filename)
{
    if (IsSupportedImageFile(filename)) {
        droppedImages_.push_back(filename);
    } else {
        Beep();
        ShowStatus("Skipping " + filename + " because it is not a supported image file.");
    }
}

void TMainForm::FileDropperDone()
{
    std::vector<std::string> images;
    images.swap(droppedImages_);
    AddImageFiles(images);
}

void TMainForm::ClearListItemClick()
{
    sd::platform::MessageRequest request;
    request.caption = "Confirmation";
    request.text = "Remove ALL files from Screen Saver file list?";
    request.buttons = sd::platform::MsgButtons::YesNo;
    request.icon = sd::platform::MsgIcon::Question;
    request.defaultButton = sd::platform::MsgResult::Yes;
    if (sd::platform::Get<sd::platform::MessageBoxes>().Show(request)
        != sd::platform::MsgResult::No)
        ClearImages();
}

void TMainForm::SetImageRow(int row, const ImageRow& data, bool label)
{
    QTableWidgetItem* status = NextGridImages->item(row, 0);
    status->setIcon(StatusIcon(data.status));
    status->setData(Qt::UserRole, data.status);
    if (label)
        NextGridImages->item(row, 1)->setText(sd::ToQ(ImageDisplayLabel(data.path)));
}

void TMainForm::FillImageRow(int row, const ImageRow& data)
{
    auto* status = new QTableWidgetItem;
    status->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    const QString path = sd::ToQ(data.path);
    auto* label = new QTableWidgetItem;
    label->setToolTip(path);
    NextGridImages->setItem(row, 0, status);
    NextGridImages->setItem(row, 1, label);
    NextGridImages->setItem(row, 2, new QTableWidgetItem(path));
    SetImageRow(row, data, true);
}

void TMainForm::AddImageFile(const std::string& path)
{
    AddImageFiles({ path });
}

void TMainForm::AddImageFiles(const std::vector<std::string>& paths)
{
    const size_t first = imageList_.Count();
    for (const std::string& path : paths)
        if (!imageList_.Add(path))
            ShowStatus(
                "Skipping addition of " + path + " because the file is already in the list.");
    const size_t count = imageList_.Count();
    if (count == first)
        return;
    // One resize and one label update, also for a folder of thousands.
    NextGridImages->setUpdatesEnabled(false);
    NextGridImages->setRowCount(static_cast<int>(count));
    for (size_t i = first; i < count; ++i)
        FillImageRow(static_cast<int>(i), imageList_.Row(i));
    NextGridImages->setUpdatesEnabled(true);
    SetModified(true);
    UpdateFileStatusLabel();
}

void TMainForm::RemoveSelectedImages()
{
    std::vector<int> rows;
    for (const QModelIndex& index : NextGridImages->selectionModel()->selectedRows())
        rows.push_back(index.row());
    const int current = NextGridImages->currentRow();
    if (rows.empty()) {
        Beep();
        return;
    }
    if (rows.size() > 1) {
        sd::platform::MessageRequest request;
        request.caption = "Confirmation";
        request.text = "You have selected " + std::to_string(rows.size())
            + " files to remove from the screensaver.  Continue?";
        request.buttons = sd::platform::MsgButtons::YesNo;
        request.icon = sd::platform::MsgIcon::Question;
        request.defaultButton = sd::platform::MsgResult::Yes;
        if (sd::platform::Get<sd::platform::MessageBoxes>().Show(request)
            == sd::platform::MsgResult::No)
            return;
    }
    std::sort(rows.begin(), rows.end());
    NextGridImages->setUpdatesEnabled(false);
    {
        const QSignalBlocker blocker(NextGridImages);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            NextGridImages->removeRow(*it);
    }
    imageList_.RemoveRows(rows);
    NextGridImages->setUpdatesEnabled(true);
    if (current >= 0 && current < NextGridImages->rowCount())
        NextGridImages->selectRow(current);
    SetModified(true);
    UpdateFileStatusLabel();
}

void TMainForm::ClearImages()
{
    {
        const QSignalBlocker blocker(NextGridImages);
        NextGridImages->setRowCount(0);
    }
    imageList_.Clear();
    SetModified(true);
    UpdateFileStatusLabel();
}

void TMainForm::RefreshImageRows()
{
    NextGridImages->setUpdatesEnabled(false);
    imageList_.RefreshAll();
    for (size_t i = 0; i < imageList_.Count(); ++i)
        SetImageRow(static_cast<int>(i), imageList_.Row(i), true);
    NextGridImages->setUpdatesEnabled(true);
    UpdateFileStatusLabel();
}

int TMainForm::RecheckImageFiles()
{
    NextGridImages->setUpdatesEnabled(false);
    const int missing = imageList_.Recheck();
    for (size_t i = 0; i < imageList_.Count(); ++i)
        SetImageRow(static_cast<int>(i), imageList_.Row(i), false);
    NextGridImages->setUpdatesEnabled(true);
    UpdateFileStatusLabel();
    return missing;
}

void TMainForm::PreviewImageFile(const std::string& path, int row)
{
    if (ImageFileStatus(path) == kImagePresent) {
        ShowStatus(path);
        // Fit and shrink: never enlarged beyond the picture's own size. The
        // display program's reader: by content, bounded, never a FIFO. Sized
        // in the screen's device pixels, so a 2x screen shows it sharp.
        const qreal ratio = std::max<qreal>(1, ImageEnPreview->devicePixelRatioF());
        const QSize box = (ImageEnPreview->size() * ratio).boundedTo(QSize(4096, 4096));
        sd::imaging::PictureSource source;
        QImage image;
        if (source.OpenFile(path)) {
            const QSize size = source.Size();
            const bool shrink = box.width() > 8 && box.height() > 8
                && (size.width() > box.width() || size.height() > box.height());
            const QSize want = shrink ? size.scaled(box, Qt::KeepAspectRatio) : QSize();
            image = source.Decode(want);
            if (shrink && !image.isNull() && image.size() != want)
                image = image.scaled(want, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        if (image.isNull()) {
            ImageEnPreview->clear();
        } else {
            image.setDevicePixelRatio(ratio);
            ImageEnPreview->setPixmap(QPixmap::fromImage(image));
        }
        return;
    }
    Beep();
    if (row >= 0 && static_cast<size_t>(row) < imageList_.Count()) {
        imageList_.SetStatus(static_cast<size_t>(row), ImageFileStatus(path));
        SetImageRow(row, imageList_.Row(static_cast<size_t>(row)), false);
    }
    ShowStatus("MISSING FILE: " + path);
}

std::string TMainForm::ImageDisplayLabel(const std::string& path) const
{
    int mode = 2;
    bool front = true;
    if (optionsForm_) {
        mode = optionsForm_->ComboBox_FilenameDisplayMode->currentIndex();
        front = optionsForm_->CheckBoxShowFrontPathParts->isChecked();
    }
    return ::ImageDisplayLabel(path, mode, front);
}

int TMainForm::ImageFileStatus(const std::string& path) const
{
    return ::ImageFileStatus(path);
}

bool TMainForm::IsSupportedImageFile(const std::string& path) const
{
    return ::IsSupportedImageFile(path);
}

void TMainForm::UpdateFileStatusLabel()
{
    LabelFileStatus->setText(sd::ToQ(imageList_.StatusText()));
}

bool TMainForm::ValidateForBuild()
{
    std::string errors;
    QWidget* page = TabSheetInfo;
    std::string message = "You must correct errors before building ScreenSaver.";
    bool ok = true;
    const std::pair<QLineEdit*, const char*> required[] = {
        { acEdit_SS_NameCompany, "Company name cannot be blank.<br/>\n" },
        { acEdit_SS_Version, "Version string cannot be blank.<br/>\n" },
        { acEdit_SS_LongLabel, "Screen Saver label cannot be blank.<br/>\n" },
        { acEdit_SS_NameShort, "Screen Saver ID Name cannot be blank.<br/>\n" },
    };
    for (const auto& [edit, line] : required) {
        if (edit->text().isEmpty()) {
            errors += line;
            ok = false;
        }
    }
    // A line break or other control character in a field would reach the
    // installer's texts and scripts.
    const std::pair<QLineEdit*, const char*> fields[] = {
        { acEdit_SS_NameShort, "ID Name" },
        { acEdit_SS_LongLabel, "Label" },
        { acEdit_SS_Version, "Version string" },
        { acEdit_SS_NameCompany, "Company name" },
        { acEdit_SS_Url, "Web page URL" },
        { acEdit_SS_InstallMessage, "Pre-installation message" },
        { acEdit_SS_FinishMessage, "Post-installation message" },
    };
    for (const auto& [edit, name] : fields) {
        const QString text = edit->text();
        if (std::any_of(text.begin(), text.end(),
                [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; })) {
            errors += std::string(name) + " cannot hold control characters.<br/>\n";
            ok = false;
        }
    }
    if (errors.empty() && imageList_.Count() == 0) {
        page = TabSheet_Images;
        message = "You need to add image files first.";
        ok = false;
    }
    // Fixed texts only: the panel is the one rich-text label.
    HTMLStaticText_ScreensaverStatus->setText(sd::ToQ(errors));
    if (!ok) {
        GotoPage(page, false);
        ShowPlainMessage(message);
    }
    return ok;
}

// ---- pages and progress ----------------------------------------------------------------------

void TMainForm::GotoPage(QWidget* page, bool pump)
{
    MainPageControl->setCurrentWidget(page);
    QmOptionsTree_Connector->SyncTreeToPage();
    if (pump)
        QCoreApplication::processEvents();
    UpdatePreviewVisibility();
}

void TMainForm::ConnectProgressTimers()
{
    TimerDelayedProgressClose->setSingleShot(true);
    connect(TimerDelayedProgressClose, &QTimer::timeout, this, [this] { DelayedProgressClose(); });
}

void TMainForm::StartProgress(const std::string& title, bool clear, const std::string& header)
{
    TimerDelayedProgressClose->stop();
    if (!holdsDisabledWindows_) {
        disabledWindows_.clear();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window == progressForm_ || !window->isEnabled() || !window->isVisible())
                continue;
            window->setEnabled(false);
            disabledWindows_.push_back(window);
        }
        holdsDisabledWindows_ = true;
    }
    const std::string s = title + "..";
    ShowStatus(s);
    if (!progressForm_)
        return;
    progressForm_->ShowForRun(clear);
    progressForm_->AddLine(s, 0);
    progressForm_->SetHeader(header.empty() ? s : header);
}

void TMainForm::FinishProgress(bool ok, const std::string& title, bool showOk)
{
    const std::string msg = (ok ? "Finished: " : "Aborted: ") + title;
    ShowStatus(msg);
    if (progressForm_) {
        progressForm_->AddLine("   " + msg, ok ? 0 : 6);
        progressForm_->SetHeader(msg);
    }
    RestartProgressCloseTimer(showOk);
    runOk_ = ok;
    abortFlag_ = false;
}

void TMainForm::RestartProgressCloseTimer(bool showOk)
{
    TimerDelayedProgressClose->stop();
    TimerDelayedProgressClose->start();
    if (showOk && progressForm_)
        progressForm_->ShowOkButton();
}

void TMainForm::DelayedProgressClose()
{
    TimerDelayedProgressClose->stop();
    if (!progressForm_ || !progressForm_->isVisible())
        return;
    const int option
        = optionsForm_ ? optionsForm_->ComboBoxAfterScriptDoneProgress->currentIndex() : 1;
    // Item 1 is "Automatically close after a short delay".
    if (option == 1 && !abortFlag_ && runOk_)
        CloseProgress();
    else
        progressForm_->ShowOkButton();
}

void TMainForm::CloseProgress()
{
    if (holdsDisabledWindows_) {
        for (const QPointer<QWidget>& window : disabledWindows_)
            if (window)
                window->setEnabled(true);
        disabledWindows_.clear();
        holdsDisabledWindows_ = false;
    }
    if (progressForm_ && progressForm_->isVisible()) {
        progressForm_->hide();
        progressForm_->FormClose();
    }
    abortFlag_ = false;
}

void TMainForm::RecordStartTick()
{
    startTick_ = sd::platform::Get<sd::platform::Clock>().TickCount();
}

void TMainForm::ReportElapsed(bool ok)
{
    endTick_ = sd::platform::Get<sd::platform::Clock>().TickCount();
    const double seconds = static_cast<double>(endTick_ - startTick_) * 0.001;
    char buffer[64];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
    const std::string s = std::string(buffer, result.ptr) + " secs";
    if (!progressForm_)
        return;
    if (ok) {
        progressForm_->SetProgress(-1, "Done (" + s + ").");
    } else {
        progressForm_->SetProgress(-1, "Interrupted (" + s + ").");
        progressForm_->ProgressBar->setTextVisible(false);
    }
}

void TMainForm::StopRun()
{
    abortFlag_ = true;
    if (OnStopRun)
        OnStopRun();
}

// ---- update check ------------------------------------------------------------------

bool TMainForm::StartUpdateCheck(const std::string& options)
{
    // The title "a" makes the check use its own default title for the program.
    return CheckForUpdates("SdrBuilder", this, folders_.programFolder, "", options, "a", false);
}
