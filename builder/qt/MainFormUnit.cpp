#include "builder/qt/MainFormUnit.h"

#include "builder/core/BuilderFileUtils.h"
#include "builder/core/BuilderVersion.h"
#include "builder/qt/ShellOpen.h"
#include "builder/qt/TMRUFiles.h"
#include "common/qt/TQmOptionsTree_Connector.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "platform/qt/SingleInstance.h"
#include "storage/qt/rsPropSaver.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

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

    TimerNewScriptOutlines = new QTimer(this);
    TimerNewScriptOutlines->setObjectName(QStringLiteral("TimerNewScriptOutlines"));
    TimerNewScriptOutlines->setInterval(50);
    TimerDelayedProgressClose = new QTimer(this);
    TimerDelayedProgressClose->setObjectName(QStringLiteral("TimerDelayedProgressClose"));
    TimerDelayedProgressClose->setInterval(1000);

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
    ButtonDoAll->setEnabled(false); // the build comes with the build pipeline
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
    file->addSeparator();
    file->addSeparator();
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

    // Their operations come with the project files, the update check and the
    // program's web addresses.
    for (QAction* later : { NewClientAccountItem, LoadClientAccountItem, SaveClientAccountItem,
             SaveClientAccountAsItem, UpdateCheckItem, VisitHomepageItem, VisitForumItem })
        later->setEnabled(false);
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

void TMainForm::NewProject()
{
    // An untitled, unmodified project; reading the new-project template of
    // the project-data folder comes with the project files.
    SetCurrentProjectFile("");
    SetModified(false);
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
    ShellOpen(folders_.programFolder + folders_.applicationName + ".chm");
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
