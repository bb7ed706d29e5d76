/*
 * Builds the options dialog: a tree of page captions beside a tab control, with Accept, Cancel,
 * Apply and Help passing their work to the OptionsHost. A property saver under
 * "OptionsForm.rsPropSaver" covers six control values, and the host loads and saves through it.
 * Each opening asks the host to remember the current settings. Cancel, Escape and the title bar's
 * close all pass through reject to CancelOptions, which restores them. Accept applies the
 * settings, closes the dialog and then saves. The log page's text view is given to logWindow_ as
 * the place where the operations log is shown.
 */
#include "builder/qt/OptionsFormUnit.h"

#include "common/qt/TQmOptionsTree_Connector.h"
#include "storage/qt/rsPropSaver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QLabel* MakeLabel(const char* text, QWidget* buddy)
{
    // Plain text keeps a caption from being read as rich text; the buddy ties the label to its
    // control.
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

} // namespace

TOptionsForm::TOptionsForm(OptionsHost* host, QWidget* parent)
    : QDialog(parent)
    , host_(host)
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options"));
    // No border icons: no help or context button in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setMinimumSize(640, 480);
    resize(700, 500);

    // BuildPages must come first: the saver's property list names controls it creates, and SetView
    // below needs RichEditLog.
    BuildPages();

    rsPropSaver = std::make_unique<TrsPropSaver>(this);
    rsPropSaver->SetRootSection("OptionsForm.rsPropSaver");
    rsPropSaver->SetProperties({
        "ComboBoxAfterScriptDoneProgress.ItemIndex",
        "CheckBox_FirstUse.Checked",
        "CheckBoxShowMainTabHelpPanels.Checked",
        "OptionTreePageControl.ActivePage",
        "ComboBox_FilenameDisplayMode.ItemIndex",
        "CheckBoxShowFrontPathParts.Checked",
    });
    logWindow_.SetView(RichEditLog);
}

TOptionsForm::~TOptionsForm() = default;

void TOptionsForm::BuildPages()
{
    OptionTreeTreeView = new QTreeWidget;
    OptionTreeTreeView->setObjectName(QStringLiteral("OptionTreeTreeView"));
    OptionTreeTreeView->setHeaderHidden(true);
    OptionTreeTreeView->setRootIsDecorated(false);
    OptionTreeTreeView->setMaximumWidth(180);
    // These captions match the titles of the last two tabs; the Internal tab has no tree entry.
    for (const char* caption : { "User Interface", "Operations Log" })
        new QTreeWidgetItem(OptionTreeTreeView, QStringList { QString::fromUtf8(caption) });

    OptionTreePageControl = new QTabWidget;
    OptionTreePageControl->setObjectName(QStringLiteral("OptionTreePageControl"));
    OptionTreePageControl->setDocumentMode(true);

    // "Internal": never shown, it only keeps the first-use flag.
    TabSheet_Internal = new QWidget;
    TabSheet_Internal->setObjectName(QStringLiteral("TabSheet_Internal"));
    CheckBox_FirstUse = new QCheckBox(QStringLiteral("First use"), TabSheet_Internal);
    CheckBox_FirstUse->setObjectName(QStringLiteral("CheckBox_FirstUse"));
    // Each default set here holds until the saver loads a stored value over it.
    CheckBox_FirstUse->setChecked(true);

    TabSheet_UserInterface = new QWidget;
    TabSheet_UserInterface->setObjectName(QStringLiteral("TabSheet_UserInterface"));
    auto* group = new QGroupBox(QStringLiteral(" Miscelaneous "));
    group->setObjectName(QStringLiteral("GroupBoxMiscelaneous"));
    ComboBoxAfterScriptDoneProgress = new QComboBox;
    ComboBoxAfterScriptDoneProgress->setObjectName(
        QStringLiteral("ComboBoxAfterScriptDoneProgress"));
    ComboBoxAfterScriptDoneProgress->addItems(
        { QStringLiteral("Automatically close after a short delay"),
            QStringLiteral("Wait for user to press OK to close it.") });
    // Index 1 is "Wait for user to press OK to close it."
    ComboBoxAfterScriptDoneProgress->setCurrentIndex(1);
    CheckBoxShowMainTabHelpPanels
        = new QCheckBox(QStringLiteral("Show the help information panels above main tabs."));
    CheckBoxShowMainTabHelpPanels->setObjectName(QStringLiteral("CheckBoxShowMainTabHelpPanels"));
    CheckBoxShowMainTabHelpPanels->setChecked(true);
    ComboBox_FilenameDisplayMode = new QComboBox;
    ComboBox_FilenameDisplayMode->setObjectName(QStringLiteral("ComboBox_FilenameDisplayMode"));
    ComboBox_FilenameDisplayMode->addItems(
        { QStringLiteral("Show full paths"), QStringLiteral("Show only filenames"),
            QStringLiteral("Show one path back"), QStringLiteral("Show two paths back"),
            QStringLiteral("Show three paths back"), QStringLiteral("Show four paths back") });
    // Index 2 is "Show one path back".
    ComboBox_FilenameDisplayMode->setCurrentIndex(2);
    CheckBoxShowFrontPathParts
        = new QCheckBox(QStringLiteral("When showing partial paths, show front part as well"));
    CheckBoxShowFrontPathParts->setObjectName(QStringLiteral("CheckBoxShowFrontPathParts"));
    CheckBoxShowFrontPathParts->setChecked(true);

    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(MakeLabel(
        "After scripting finishes, Progress Dialog should:", ComboBoxAfterScriptDoneProgress));
    groupLayout->addWidget(ComboBoxAfterScriptDoneProgress);
    groupLayout->addSpacing(8);
    groupLayout->addWidget(CheckBoxShowMainTabHelpPanels);
    groupLayout->addSpacing(8);
    groupLayout->addWidget(
        MakeLabel("Grid display mode for image filenames:", ComboBox_FilenameDisplayMode));
    groupLayout->addWidget(ComboBox_FilenameDisplayMode);
    groupLayout->addWidget(CheckBoxShowFrontPathParts);
    auto* uiLayout = new QVBoxLayout(TabSheet_UserInterface);
    uiLayout->addWidget(group);
    uiLayout->addStretch(1);

    TabSheet_OperationsLog = new QWidget;
    TabSheet_OperationsLog->setObjectName(QStringLiteral("TabSheet_OperationsLog"));
    RichEditLog = new QPlainTextEdit;
    RichEditLog->setObjectName(QStringLiteral("RichEditLog"));
    RichEditLog->setReadOnly(true);
    RichEditLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEditLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEditLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Base and text take the tooltip colours, the same colours the main form's help panels use.
    QPalette palette = RichEditLog->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
    RichEditLog->setPalette(palette);
    PopupMenuOperationsLog = new QMenu(this);
    PopupMenuOperationsLog->setObjectName(QStringLiteral("PopupMenuOperationsLog"));
    QAction* clear = PopupMenuOperationsLog->addAction(QStringLiteral("&Clear Contents Now"));
    clear->setObjectName(QStringLiteral("ItemOperationsLogClear"));
    connect(clear, &QAction::triggered, this, [this] { ItemOperationsLogClearClick(); });
    // The log gets only this one-item menu in place of the editor's own context menu; the reported
    // position is in viewport coordinates, so the viewport maps it to the screen.
    RichEditLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RichEditLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuOperationsLog->popup(RichEditLog->viewport()->mapToGlobal(at));
    });
    auto* logLayout = new QVBoxLayout(TabSheet_OperationsLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(RichEditLog);

    // Tab indexes: Internal 0, User Interface 1, Operations Log 2; User Interface is the starting
    // page, so Internal is not what first shows.
    OptionTreePageControl->addTab(TabSheet_Internal, QStringLiteral("Internal"));
    OptionTreePageControl->addTab(TabSheet_UserInterface, QStringLiteral("User Interface"));
    OptionTreePageControl->addTab(TabSheet_OperationsLog, QStringLiteral("Operations Log"));
    OptionTreePageControl->setCurrentWidget(TabSheet_UserInterface);
    // Changing to the log page scrolls to the newest line.
    connect(OptionTreePageControl, &QTabWidget::currentChanged, this, [this](int) {
        if (OptionTreePageControl->currentWidget() == TabSheet_OperationsLog)
            TabSheet_OperationsLogShow();
    });

    QmOptionsTree_Connector = new TQmOptionsTree_Connector(this);
    QmOptionsTree_Connector->NodeMissingMode = tnmChildSwitch;
    QmOptionsTree_Connector->SetExtTreeView(OptionTreeTreeView);
    QmOptionsTree_Connector->SetExtPageControl(OptionTreePageControl);

    ButtonAccept = new QPushButton(QStringLiteral("Accept"));
    ButtonAccept->setObjectName(QStringLiteral("ButtonAccept"));
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"));
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonApply = new QPushButton(QStringLiteral("Apply"));
    ButtonApply->setObjectName(QStringLiteral("ButtonApply"));
    ButtonHelp = new QPushButton(QStringLiteral("&Help"));
    ButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    for (QPushButton* button : { ButtonAccept, ButtonCancel, ButtonApply, ButtonHelp })
        button->setAutoDefault(false);
    connect(ButtonAccept, &QPushButton::clicked, this, [this] { ButtonAcceptClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    connect(ButtonApply, &QPushButton::clicked, this, [this] { ButtonApplyClick(); });
    connect(ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });

    auto* top = new QHBoxLayout;
    top->addWidget(OptionTreeTreeView);
    top->addWidget(OptionTreePageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonAccept);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonApply);
    buttons->addWidget(ButtonHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
}

void TOptionsForm::ButtonAcceptClick()
{
    AcceptOptions();
}

void TOptionsForm::ButtonCancelClick()
{
    CancelOptions();
}

void TOptionsForm::ButtonApplyClick()
{
    // Apply puts the values into effect without closing or saving; Cancel afterwards still goes
    // back to the values remembered at opening.
    if (host_)
        host_->ApplyOptions();
}

void TOptionsForm::ButtonHelpClick()
{
    if (host_)
        host_->ShowHelpFile();
}

void TOptionsForm::ItemOperationsLogClearClick()
{
    ClearOperationsLog();
}

void TOptionsForm::TabSheet_OperationsLogShow()
{
    // Moving the cursor to the end and making it visible scrolls to the last line.
    QTextCursor cursor = RichEditLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    RichEditLog->setTextCursor(cursor);
    RichEditLog->ensureCursorVisible();
    // The lines begin where the view begins, whatever the last one's length.
    RichEditLog->horizontalScrollBar()->setValue(0);
}

void TOptionsForm::AcceptOptions()
{
    // The order is apply, close, then save. SaveSettings shows its own error if the file cannot be
    // written, and by then the dialog has already closed.
    if (host_)
        host_->ApplyOptions();
    QDialog::accept();
    if (host_)
        host_->SaveSettings();
}

void TOptionsForm::CancelOptions()
{
    // Restoring comes before the close so the controls hold the remembered values again;
    // QDialog::reject is called directly because this class overrides reject.
    if (host_)
        host_->RestoreSettings();
    QDialog::reject();
}

void TOptionsForm::ClearOperationsLog()
{
    if (host_)
        host_->ClearOperationsLog();
}

// Escape and the window's close call reject, so they restore the settings just as Cancel does.
void TOptionsForm::reject()
{
    CancelOptions();
}

void TOptionsForm::showEvent(QShowEvent* event)
{
    // Once per opening, not when the window system shows it again.
    if (host_ && !event->spontaneous())
        host_->RememberSettings();
    QDialog::showEvent(event);
    // A dialog that reopens on the log page scrolls to its end, just as changing tabs to it does.
    if (OptionTreePageControl->currentWidget() == TabSheet_OperationsLog)
        TabSheet_OperationsLogShow();
}
