/*
 * Builds the builder's main window in code and handles its start-up, status display, closing and
 * outside messages. A tree of page names on the left is tied to a tab control on the right through
 * an options-tree connector; the tabs hold the screensaver fields and the quotes and credits
 * memos, and a status bar shows a message and a "Modified" panel. The constructor points the
 * settings storage at an INI data object, lists the widget properties a property saver keeps, and
 * wires single-instance handling and the build host's timers. StartUp runs once after
 * construction; the options form's log window and saver take part only if SetOptionsForm attached
 * the form before it. Edits mark the project modified, and a close is refused while a build
 * session runs.
 */
#include "builder/qt/MainFormUnit.h"

#include "builder/core/BuilderFileUtils.h"
#include "builder/core/BuilderVersion.h"
#include "builder/qt/CompilerRunnerQt.h"
#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/ShellOpen.h"
#include "builder/qt/TMRUFiles.h"
#include "common/qt/TQmOptionsTree_Connector.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "platform/qt/SingleInstance.h"
#include "storage/qt/rsPropSaver.h"
#include "update/core/UpdaterCall.h"
#include "update/qt/UpdateCheck.h"
#include "update/qt/UpdateResultDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Caption for message boxes and for ShellOpen; the window title is built separately in
// UpdateCaption.
constexpr const char* kApplicationTitle = "SDR Builder";

// label: the field's name as the build's checks give it; shown with a colon.
QLineEdit* MakeField(QFormLayout* form, const char* name, const char* label, const char* hint)
{
    // Created without a parent; addRow and the page layout the form is added to make both widgets
    // children of the page, so nothing here deletes them.
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromUtf8(name));
    // Plain text, so the label shows literally with a colon appended: a label "Name" reads
    // "Name:".
    auto* caption = new QLabel(QString::fromUtf8(label) + u':');
    caption->setTextFormat(Qt::PlainText);
    // The buddy lets a mnemonic in the caption move focus to the edit.
    caption->setBuddy(edit);
    // A null hint means no tooltip; otherwise caption and edit carry the same one, so hovering
    // either shows it.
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
    // The storage reads and writes through rsIniData; the INI file's name is only set by
    // SetIniFileLocation during StartUp.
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

    // Each entry names a widget by the objectName it was given above, followed by a property, all
    // under the section "MainForm.rsPropSaver". The five text entries are the ones ProjectTexts
    // compares, so loading them marks the project modified only when their text actually changes.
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

    // When another instance starts, OneInstanceInstanceStarted runs here with that instance's
    // arguments.
    OneInstance = new sd::platform::SingleInstance("Fernquill", this);
    OneInstance->OnInstanceStarted
        = [this](const std::vector<std::string>& args) { OneInstanceInstanceStarted(args); };
    // Once ending_ is set, by an accepted close or by EndSession, this instance stops taking
    // commands from new ones.
    OneInstance->TakesCommands = [this] { return !ending_; };

    // The build's runner and output timer, for the form's whole life.
    buildHost_ = new InstallerBuildHost(this);
    // Parented to the form, so Qt deletes the host with it.
    buildHost_->setObjectName(QStringLiteral("InstallerBuildHost"));
    // The progress dialog's Abort (StopRun) stops the compiler and its helpers.
    OnStopRun = [host = buildHost_] { host->StopRun(); };
    // The timer belongs to the host's output timer; the form only keeps a pointer to it.
    TimerNewScriptOutlines = buildHost_->OutputTimer()->Timer();
    TimerDelayedProgressClose = new QTimer(this);
    TimerDelayedProgressClose->setObjectName(QStringLiteral("TimerDelayedProgressClose"));
    // Fires once a second after it is started; its handler is wired in ConnectProgressTimers.
    TimerDelayedProgressClose->setInterval(1000);
    ConnectProgressTimers();

    // Sets caption and panels from the state right after construction; StartUp repeats these after
    // resetting the project file and the modified flag.
    UpdateCaption();
    UpdateStatusBar();
    UpdatePreviewVisibility();
}

TMainForm::~TMainForm()
{
    // The log (a member) goes before the child dialog; it must not hear of
    // the dialog's end after it is gone.
    QObject::disconnect(optionsFormGone_);
    // Clears the options form's host pointer so the form no longer refers to this window once it
    // is gone.
    if (optionsForm_)
        optionsForm_->SetHost(nullptr);
}

void TMainForm::SetOptionsForm(TOptionsForm* form)
{
    // Drops the hook on any earlier form, so that form's destruction can no longer clear the
    // pointer to the new one.
    QObject::disconnect(optionsFormGone_);
    optionsForm_ = form;
    if (!form)
        return;
    form->SetHost(this);
    // The options form's saver writes into the same storage as the main saver, so all savers share
    // one INI file.
    form->PropSaver().SetStorage(&rsStorage);
    // When the form is destroyed, the log stops writing to the form's log window set in
    // OpenOperationsLog, and SettingsSavers and ApplyOptions skip the form from then on.
    optionsFormGone_ = connect(form, &QObject::destroyed, this, [this] {
        operationsLog_.SetRichEditWindow(nullptr);
        optionsForm_ = nullptr;
    });
}

// ---- window ------------------------------------------------------------------

QFrame* TMainForm::MakeHelpPanel(const char* name, const QStringList& lines)
{
    // Colours come from the tooltip roles of the current palette, so the panel looks like a
    // tooltip in any theme.
    auto* panel = new QFrame;
    panel->setObjectName(QString::fromUtf8(name));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    panel->setPalette(palette);
    // Plain text, so characters such as '<' in a line show as typed; ApplyOptions hides or shows
    // these panels.
    auto* label = new QLabel(lines.join(u'\n'));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(label);
    return panel;
}

void TMainForm::BuildWindow()
{
    resize(760, 540);
    setMinimumSize(685, 502);

    // Parented to the form, which deletes it on destruction.
    MRUFiles = new TMRUFiles(this);

    MainTreeTreeView = new QTreeWidget;
    MainTreeTreeView->setObjectName(QStringLiteral("MainTreeTreeView"));
    MainTreeTreeView->setHeaderHidden(true);
    MainTreeTreeView->setRootIsDecorated(false);
    // No edit triggers, so the page names cannot be renamed in place.
    MainTreeTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each caption is the same text as one tab added below; the Internal and Blank Parent Page
    // tabs have no tree item.
    for (const char* caption : { "Introduction", "Screen Saver Information", "Image Files",
             "Text Quotes", "Your Credits" })
        new QTreeWidgetItem(MainTreeTreeView, QStringList { QString::fromUtf8(caption) });

    // Shown only while the Image Files tab is current; UpdatePreviewVisibility enforces this after
    // every page change.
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
    // Given to the connector below as the page shown for a tree node that has no page of its own.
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
    // Rich text on purpose, for the heading and bold page names.
    welcome->setTextFormat(Qt::RichText);
    welcome->setWordWrap(true);
    welcome->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* introLayout = new QVBoxLayout(TabSheetIntro);
    introLayout->addWidget(welcome);
    introLayout->addStretch(1);

    TabSheetInfo = BuildInfoPage();
    TabSheet_Images = BuildImagesPage();
    // help and memo are references, so this call fills PanelHelp_Quotes and AdvMemoInput directly.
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
    // Start page before settings load; the saved MainPageControl.ActivePage may replace it during
    // StartUp.
    MainPageControl->setCurrentWidget(TabSheetIntro);

    QmOptionsTree_Connector = new TQmOptionsTree_Connector(this);
    QmOptionsTree_Connector->NodeMissingMode = tnmMissingNodeTabsheet;
    QmOptionsTree_Connector->MissingNodeTabSheet = TabSheetDefaultMissingNodePage;
    // Both the tree's change and the tab control's change only refresh the preview panel's
    // visibility.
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

    // Stretch factor 1 sends extra width to the pages; 185 and 560 pixels are only the first
    // split, and non-collapsible children keep the left side at its 150-pixel minimum.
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
    // Fixed width so the right-hand panel does not resize as "Modified" appears and disappears.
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
    acEdit_SS_NameShort = MakeField(form, "acEdit_SS_NameShort", sd::build::kIdNameLabel, nullptr);
    acEdit_SS_LongLabel = MakeField(form, "acEdit_SS_LongLabel", sd::build::kLabelLabel, nullptr);
    acEdit_SS_Version = MakeField(form, "acEdit_SS_Version", sd::build::kVersionLabel, nullptr);
    // Set before the textChanged connections below, so the default version neither marks the
    // project modified nor clears the build status.
    acEdit_SS_Version->setText(QStringLiteral("1.0"));
    acEdit_SS_NameCompany
        = MakeField(form, "acEdit_SS_NameCompany", sd::build::kCompanyLabel, nullptr);
    acEdit_SS_Url = MakeField(form, "acEdit_SS_Url", sd::build::kWebPageLabel,
        "The address should begin with http:// or https://");
    acEdit_SS_InstallMessage = MakeField(form, "acEdit_SS_InstallMessage",
        sd::build::kInstallMessageLabel, "Use \\n for linebreaks.");
    acEdit_SS_FinishMessage = MakeField(
        form, "acEdit_SS_FinishMessage", sd::build::kFinishMessageLabel, "Use \\n for linebreaks.");
    // A change to any of the seven edits clears the build status and marks the project modified,
    // except while settings are being loaded.
    for (QLineEdit* edit :
        { acEdit_SS_NameShort, acEdit_SS_LongLabel, acEdit_SS_Version, acEdit_SS_NameCompany,
            acEdit_SS_Url, acEdit_SS_InstallMessage, acEdit_SS_FinishMessage })
        connect(edit, &QLineEdit::textChanged, this, [this] { ONSSInfoChange(); });

    // Shown in red; ClearBuildStatus empties it whenever a field changes.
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


QWidget* TMainForm::BuildMemoPage(QFrame*& help, const char* helpName, const QStringList& helpLines,
    QPlainTextEdit*& memo, const char* memoName)
{
    auto* page = new QWidget;
    help = MakeHelpPanel(helpName, helpLines);
    memo = new QPlainTextEdit;
    memo->setObjectName(QString::fromUtf8(memoName));
    // No wrapping, so each visible line is one line of text, as the quotes page's help asks.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    memo->setFont(font);
    // A tab stop is four space widths: with a 7-pixel space, tabs fall every 28 pixels.
    memo->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(help);
    layout->addWidget(memo, 1);
    // memo refers to the member being filled, so on the quotes call it equals AdvMemoInput; on the
    // credits call it is compared with the quotes memo already built and gets the credits handler.
    if (memo == AdvMemoInput)
        connect(memo, &QPlainTextEdit::textChanged, this, [this] { AdvMemoInputChange(); });
    else
        connect(memo, &QPlainTextEdit::textChanged, this, [this] { AdvMemoCreditsChange(); });
    return page;
}

// ---- start-up ------------------------------------------------------------------

bool TMainForm::CheckOneInstance(
    const std::vector<std::string>& arguments, const std::string& socketFolder)
{
    // Returns true when this process turns out to be the second instance.
    OneInstance->SetSocketFolder(socketFolder);
    secondInstance_ = OneInstance->Start(arguments) == sd::platform::SingleInstance::Role::Second;
    return secondInstance_;
}

void TMainForm::StartUp()
{
    // Guard so a repeated call does nothing; started_ is set once the log is open.
    if (started_)
        return;
    InitFolders();
    OpenOperationsLog();
    started_ = true;
    // Starts with no project file and unmodified; LoadSettings may then set the modified flag if
    // the saved project texts differ from the empty ones.
    SetCurrentProjectFile("");
    SetModified(false);
    UpdateCaption();
    UpdateStatusBar();
    LoadSettings();
    // The first-use flag comes from settings just loaded; FirstUseNewProject clears it before
    // creating the project, so it is saved unchecked on close.
    if (optionsForm_ && optionsForm_->CheckBox_FirstUse->isChecked())
        FirstUseNewProject();
    LoadToolFiles();
    // Clears the flag again so start-up ends unmodified whatever loading and the first-use project
    // changed.
    SetModified(false);
}

void TMainForm::InitFolders()
{
    // SetIniFileLocation needs folders_ to build the settings path, so it must follow this.
    folders_ = InitBuilderFolders(programFolderGiven_);
    SetIniFileLocation();
    // Tells the updater where this installation is; a portable copy leaves
    // no trace outside its folder. The result does not matter here.
    if (!folders_.portable)
        WriteUpdaterRedirectFile(folders_.applicationId, folders_.programFolder);
}

void TMainForm::SetIniFileLocation()
{
    // fdCustom again, so the settings path is taken as the whole file name.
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
    // Folders are set after the filter and before loading, which reads every matching tool file
    // found there.
    toolFiles_.files.SetFolders(folders_.toolsFolder);
    toolFiles_.LoadAllToolFiles();
}

// ---- operations log ----------------------------------------------------------------

void TMainForm::OpenOperationsLog()
{
    // Log lines go to the options form's log window only if the form was attached before StartUp.
    operationsLog_.SetRichEditWindow(optionsForm_ ? &optionsForm_->LogWindow() : nullptr);
    operationsLog_.SetMaxSize(2000000);
    operationsLog_.SetTrimMode(3);
    const std::string path = folders_.dataFolder + "OperationsLog.txt";
    // A failed open is reported, and the banner is still written.
    if (!operationsLog_.Open(path, true))
        ShowErrorMessage("ATTN: ERROR CREATING LOG FILE " + path);
    // Banner reads application name, " v." and the builder version.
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

// The help path joins program folder and application name directly, so the folder ends with a
// separator: "/opt/sdr/" and "SdrBuilder" give "/opt/sdr/SdrBuilder.html".
void TMainForm::ShowHelpFile()
{
    // HTML help beside the program: Linux desktops have no compiled-help viewer.
    ShellOpen(folders_.programFolder + folders_.applicationName + ".html", kApplicationTitle);
}

void TMainForm::OpenUrl(const std::string& address)
{
    ShellOpen(address, kApplicationTitle);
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

void TMainForm::ShowErrorMessage(const std::string& text)
{
    // Errors are shown with no icon, in the application's caption.
    ShowMessage(text, sd::platform::MsgIcon::None);
}

void TMainForm::ShowMessage(const std::string& text, sd::platform::MsgIcon icon)
{
    sd::platform::MessageRequest request;
    request.text = text;
    request.caption = kApplicationTitle;
    request.icon = icon;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

// Yes/No question with the given button as default; returns the button pressed.
sd::platform::MsgResult TMainForm::AskConfirmation(
    const std::string& text, sd::platform::MsgResult defaultButton)
{
    sd::platform::MessageRequest request;
    request.caption = "Confirmation";
    request.text = text;
    request.buttons = sd::platform::MsgButtons::YesNo;
    request.icon = sd::platform::MsgIcon::Question;
    request.defaultButton = defaultButton;
    return sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

void TMainForm::Beep()
{
    // Counts every beep made through this method.
    ++beeps_;
    QApplication::beep();
}

// Setting the tab from code does not move the tree, so it is synced here; pump lets pending events
// run before the preview panel is updated.
void TMainForm::GotoPage(QWidget* page, bool pump)
{
    MainPageControl->setCurrentWidget(page);
    QmOptionsTree_Connector->SyncTreeToPage();
    if (pump)
        QCoreApplication::processEvents();
    UpdatePreviewVisibility();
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
    // Returning when the text is unchanged keeps the status message: only the first edit after a
    // clean state clears it, later edits leave it.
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
        // find_last_of gives npos without a slash, and npos + 1 wraps to 0, so the whole name is
        // kept.
        std::string name = currentProjectFile_.substr(currentProjectFile_.find_last_of('/') + 1);
        // Cuts at the first dot: "/home/u/My.Show.sdr" gives "My", so the title reads "Sdr Builder
        // - My".
        name = name.substr(0, name.find('.'));
        caption += " - " + name;
    }
    setWindowTitle(sd::ToQ(caption));
}

void TMainForm::UpdatePreviewVisibility()
{
    // The preview is visible only while the Image Files tab is current.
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
    // During a session end the project is saved without a question; otherwise the user may cancel
    // the close.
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
    // Never while a build runs (a blocked window still gets its close): the
    // user may abort it, and the close follows once the run has returned.
    if (session_) {
        event->ignore();
        // No abort question while the session ends; EndSession stops the run itself.
        if (!sessionEnding_)
            AskAbortBuildForClose();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    CloseProgress();
    // Set only once the close is accepted; from here single-instance commands are refused.
    ending_ = true;
    event->accept();
}

sd::platform::WinMsgResult TMainForm::HandleWindowMessage(
    sd::platform::WinMsg message, std::uintptr_t wParam, std::intptr_t lParam)
{
    using sd::platform::WinMsg;
    // 98/99 is the pair other programs of the family send to close us.
    const bool closePair = wParam == 98 && lParam == 99;
    switch (message) {
    case WinMsg::Close:
        // Close acts unless wParam is 98 without lParam 99: (0, 0) and (98, 99) close, (98, 5)
        // does not.
        if (wParam != 98 || closePair)
            close();
        return { true, 0 };
    // A User message closes only for the 98/99 pair.
    case WinMsg::User:
        if (closePair)
            close();
        return { true, 0 };
    case WinMsg::QueryEndSession:
        sessionEnding_ = true;
        // Result 1 lets the session end; the flag makes a later close save without asking.
        return { true, 1 };
    case WinMsg::EndSession:
        sessionEnding_ = true;
        return { true, 0 };
    }
    return {};
}

void TMainForm::EndSession()
{
    // Goes through the same handler as the real messages so sessionEnding_ is set before any
    // close.
    HandleWindowMessage(sd::platform::WinMsg::QueryEndSession, 0, 0);
    HandleWindowMessage(sd::platform::WinMsg::EndSession, 1, 0);
    ending_ = true;
    // A compiler must not outlive the builder; the waiting build then
    // returns and the event loops end.
    if (session_)
        StopRun();
    QCoreApplication::exit(0);
}

void TMainForm::ButtonDoAllClick()
{
    BuildScreenSaver();
}

// The new instance's arguments are ignored; the window is restored and raised and three beeps
// sound, at 0, 50 and 100 ms.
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
    ShellOpen(folders_.outputFolder, kApplicationTitle);
}

void TMainForm::MainPageControlChange()
{
    UpdatePreviewVisibility();
}

void TMainForm::ONSSInfoChange()
{
    if (loadingSettings_)
        return;
    // Any field change invalidates the last build's status text.
    ClearBuildStatus();
    SetModified(true);
}

void TMainForm::AdvMemoInputChange()
{
    // The quotes memo is not among the saved properties, so settings never load into it and every
    // change marks the project modified.
    SetModified(true);
}

void TMainForm::AdvMemoCreditsChange()
{
    // Credits are loaded by the saver; during loading LoadSaverValues decides modification by
    // comparing the texts.
    if (!loadingSettings_)
        SetModified(true);
}

// ---- update check ------------------------------------------------------------------

bool TMainForm::StartUpdateCheck(const std::string& options)
{
    // The title "a" makes the check use its own default title for the program.
    return CheckForUpdates("SdrBuilder", this, folders_.programFolder, "", options, "a", false);
}

