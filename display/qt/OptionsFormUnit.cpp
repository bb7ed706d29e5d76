/*
 * Builds the options dialog in code and reads settings back from it. The constructor runs
 * BuildForm, which makes the menu, the tree-and-tabs splitter, the buttons and every page, then
 * ApplyDesignedValues, then IndexControls. Widgets are named after their settings keys, and
 * IndexControls records those names in controls_; Int, Bool, Text and Font read through that map.
 * rsPropSaver loads and saves the same properties only when asked, and after a load
 * KeepChoicesInRange repairs any choice left unset. Closing goes through done, which reports to
 * Host.
 */
#include "display/qt/OptionsFormUnit.h"

#include "common/qt/TFileDropper.h"
#include "common/qt/TMyBrowseForFolder.h"
#include "common/qt/TQmOptionsTree_Connector.h"
#include "display/core/DisplayDefaults.h"
#include "display/qt/DisplayDialogs.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "platform/qt/Shell.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using sd::FromQ;
using sd::ToQ;

namespace {

constexpr char kBuilderWebPage[] = "https://quarrymint.com/sundrift/builder";

QString Q(const char* text)
{
    // Control names and captions are byte strings read as UTF-8.
    return QString::fromUtf8(text);
}

// ---- controls named after their settings keys -------------------------------

QSpinBox* Spin(const char* name)
{
    // A new spin box keeps Qt's default range of 0 to 99 until ApplyDesignedValues sets the
    // designed range.
    auto* spin = new QSpinBox;
    spin->setObjectName(Q(name));
    return spin;
}

// Long captions break at a blank so pages need no sideways scrolling.
QString Wrapped(const char* caption)
{
    QString text = Q(caption);
    constexpr int kLine = 56;
    // For a caption of 30 letters, a blank and 40 letters (71 characters), the blank at index 30
    // becomes a line break. The remaining 40 characters fit in 56, so wrapping stops there.
    for (qsizetype start = 0; text.size() - start > kLine;) {
        // lastIndexOf searches backwards from start + 56 inclusive, so each line is at most 56
        // characters when a blank allows it.
        const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), start + kLine);
        // If no blank lies after start within reach (or lastIndexOf gives -1), the rest stays one
        // long line and the loop ends.
        if (blank <= start)
            break;
        text[blank] = QLatin1Char('\n');
        start = blank + 1;
    }
    return text;
}

QCheckBox* Check(const char* name, const char* caption)
{
    auto* box = new QCheckBox(Wrapped(caption));
    box->setObjectName(Q(name));
    return box;
}

QGroupBox* CheckGroup(const char* name, const char* caption)
{
    // The group's checked state is the setting itself: Bool reads it, and Qt disables the group's
    // children while it is unchecked.
    auto* group = new QGroupBox(Q(caption));
    group->setObjectName(Q(name));
    group->setCheckable(true);
    return group;
}

QComboBox* Combo(const char* name)
{
    auto* combo = new QComboBox;
    combo->setObjectName(Q(name));
    // The items come from the setting of the same name; without such a setting the combo stays
    // empty.
    if (const SettingDefault* s = FindSettingDefault(name))
        for (std::string_view item : s->items)
            combo->addItem(ToQ(item));
    return combo;
}

QPlainTextEdit* Memo(const char* name)
{
    auto* memo = new QPlainTextEdit;
    memo->setObjectName(Q(name));
    // No wrapping, so each line a user sees is one entry: a folder, a pattern or a tiling row.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

QLabel* Label(const char* text, const char* name = nullptr)
{
    auto* label = new QLabel(Q(text));
    // Labels wrap, so long hints on the scrolled pages do not need a horizontal scroll bar
    // (AddPage turns it off).
    label->setWordWrap(true);
    if (name)
        label->setObjectName(Q(name));
    return label;
}

QPushButton* Button(const char* name, const char* caption)
{
    auto* button = new QPushButton(Q(caption));
    button->setObjectName(Q(name));
    return button;
}

// A spin box with its caption on one form row.
QSpinBox* SpinRow(QFormLayout* form, const char* name, const char* caption)
{
    QSpinBox* spin = Spin(name);
    form->addRow(Q(caption), spin);
    return spin;
}

// The cell limits of one family ("Image", "Quote", "Date").
QGroupBox* CellLimits(const std::string& family)
{
    // Control names are built from the family. For "Quote" they are acNumberEditQuoteMinXCells …
    // acNumberEditQuoteMaxHorizVertRatioPercent and CheckboxQuoteSpanMonitors, and these must
    // match the settings keys.
    auto* group = new QGroupBox(Q("Cell Size Limits (pixels)"));
    auto* grid = new QGridLayout(group);
    auto spin = [&](const std::string& part) {
        QSpinBox* s = Spin(("acNumberEdit" + family + part).c_str());
        return s;
    };
    grid->addWidget(Label("Width: min"), 0, 0);
    grid->addWidget(spin("MinXCells"), 0, 1);
    grid->addWidget(Label("max"), 0, 2);
    grid->addWidget(spin("MaxXCells"), 0, 3);
    grid->addWidget(Label("Height: min"), 1, 0);
    grid->addWidget(spin("MinYCells"), 1, 1);
    grid->addWidget(Label("max"), 1, 2);
    grid->addWidget(spin("MaxYCells"), 1, 3);
    grid->addWidget(Label("Horiz/Vert ratio %: min"), 2, 0);
    grid->addWidget(spin("MinHorizVertRatioPercent"), 2, 1);
    grid->addWidget(Label("max"), 2, 2);
    grid->addWidget(spin("MaxHorizVertRatioPercent"), 2, 3);
    // The hint and the three checkboxes span all four columns of the grid.
    grid->addWidget(
        Label("(200 means horizontal can be twice as wide as vertical, but no wider)"), 3, 0, 1, 4);
    grid->addWidget(
        Check(("Checkbox" + family + "SpanMonitors").c_str(), "Cells may span different monitors"),
        4, 0, 1, 4);
    grid->addWidget(Check(("Checkbox" + family + "SpanEvenCells").c_str(),
                        "Cells may span an even number of monitors"),
        5, 0, 1, 4);
    grid->addWidget(Check(("Checkbox" + family + "SpanUnequalMonitors").c_str(),
                        "Cells may span adjacent, aligned monitors of unequal size"),
        6, 0, 1, 4);
    return group;
}

} // namespace

// ---- TRadioGroup ------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent)
    , buttons_(new QButtonGroup(this))
{
    // Each button's id is its item index, so checkedId is the chosen index, or -1 when none is
    // checked.
    auto* layout = new QHBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i]);
        buttons_->addButton(radio, i);
        layout->addWidget(radio);
    }
    layout->addStretch();
}

int TRadioGroup::ItemIndex() const
{
    // This gives -1 when no button is checked; KeepChoicesInRange looks for that value.
    return buttons_->checkedId();
}

std::string TRadioGroup::ItemText() const
{
    const QAbstractButton* checked = buttons_->checkedButton();
    // No checked button gives an empty string.
    return checked ? FromQ(checked->text()) : std::string();
}

void TRadioGroup::SetItemIndex(int index)
{
    // An out-of-range index (for example -1, or 5 with three items) has no button, and the code
    // falls through to clearing the choice.
    if (QAbstractButton* button = buttons_->button(index)) {
        button->setChecked(true);
        return;
    }
    // No choice: exclusive groups refuse to clear otherwise.
    if (QAbstractButton* checked = buttons_->checkedButton()) {
        // Exclusivity is turned off only long enough to uncheck, then restored, so later clicks
        // still allow one choice.
        buttons_->setExclusive(false);
        checked->setChecked(false);
        buttons_->setExclusive(true);
    }
}

// ---- TFontLabel ---------------------------------------------------------------

TFontLabel::TFontLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    // The black Window colour only fills the background because autoFillBackground is on;
    // paintEvent fills it again itself.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

// The sample is drawn at 14 points: its label grows with the screen's
// resolution and with the sample text.
QSize TFontLabel::sizeHint() const
{
    QFont sample = font();
    sample.setPointSize(14);
    const QFontMetrics metrics(sample);
    const QString text = QStringLiteral("%1 (%2 pt)").arg(font().family()).arg(font().pointSize());
    // The scale never drops below 1. At 144 dpi it is 1.5, giving a minimum of 330 by 51 pixels;
    // at 96 dpi or below the minimum is 220 by 34.
    const double scale = std::max(1.0, logicalDpiY() / 96.0);
    // The text is measured at the 14-point sample size; the 12 pixels match the 6-pixel insets in
    // paintEvent.
    return QSize(std::max(qRound(220 * scale), metrics.horizontalAdvance(text) + 12),
        std::max(qRound(34 * scale), metrics.height() + 8));
}
QSize TFontLabel::minimumSizeHint() const
{
    // The minimum width is 120 pixels scaled the same way. The height follows sizeHint, so the
    // sample is never clipped vertically.
    return { qRound(120 * std::max(1.0, logicalDpiY() / 96.0)), sizeHint().height() };
}

void TFontLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QFont shown = font();
    shown.setPointSize(14); // the sample, not the size the quotes use
    painter.setFont(shown);
    painter.setPen(palette().color(foregroundRole()));
    // The caption shows the family and the label's real size, for example "Family (24 pt)", even
    // though it is drawn at 14 points.
    const QString text = QStringLiteral("%1 (%2 pt)").arg(font().family()).arg(font().pointSize());
    painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

// ---- TOptionsForm -----------------------------------------------------------------

TOptionsForm::TOptionsForm(QWidget* parent)
    : QDialog(parent)
    , rsPropSaver(this)
{
    // The order matters. ApplyDesignedValues finds widgets with findChild and works before
    // indexing, while IndexControls must run after every named widget exists.
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options and Preferences"));
    setMinimumSize(640, 530);
    resize(640, 530);
    BuildForm();
    ApplyDesignedValues();
    IndexControls();

    // The saver loads and saves only when called. It covers the properties from
    // DisplaySettingPropertyLines plus the form's placement and size.
    rsPropSaver.SetRootSection("Options.rsPropSaver");
    rsPropSaver.SetWhenLoad(wlManual);
    rsPropSaver.SetWhenSave(wsManual);
    rsPropSaver.SetProperties(DisplaySettingPropertyLines());
    rsPropSaver.SetFormPlacementOptions({ pfpPlacement, pfpSize });
    // After each load, choices left at -1 are set back to their designed values.
    rsPropSaver.OnAfterLoad = [this](TrsPropSaver*) { KeepChoicesInRange(); };
}

void TOptionsForm::KeepChoicesInRange()
{
    // A stored index beyond the choices would leave none chosen, and
    // readers index their tables with it: the designed choice stays instead.
    for (const SettingDefault& s : DisplaySettingDefaults()) {
        // Only index settings are checked; numbers, checks and texts are left as loaded.
        if (s.kind != SettingKind::Index)
            continue;
        QWidget* w = Control(s.control);
        // Only a combo or radio group showing -1 is changed; a valid choice is kept.
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->currentIndex() < 0)
            combo->setCurrentIndex(s.value);
        else if (auto* radio = qobject_cast<TRadioGroup*>(w); radio && radio->ItemIndex() < 0)
            radio->SetItemIndex(s.value);
    }
}

TOptionsForm::~TOptionsForm()
{
    rsPropSaver.SetStorage(nullptr);
}

QWidget* TOptionsForm::AddPage(const char* objectName, const QString& caption, QVBoxLayout*& layout)
{
    auto* sheet = new QWidget;
    sheet->setObjectName(Q(objectName));
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The horizontal scroll bar is always off, so pages rely on Wrapped and word-wrapped labels
    // for width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    layout = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // The caption is escaped so that a "&" or "<" shows literally in the rich-text title.
    auto* title = new QLabel(QStringLiteral("<b>%1</b>").arg(caption.toHtmlEscaped()));
    layout->addWidget(title);
    // Tabs come in AddPage call order, so the order of the Build calls below sets the page order.
    OptionTreePageControl->addTab(sheet, caption);
    return sheet;
}

void TOptionsForm::BuildForm()
{
    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    QAction* backup = file->addAction(QStringLiteral("Backup Settings to.."));
    backup->setObjectName(QStringLiteral("MenuItem_SaveSettings"));
    connect(backup, &QAction::triggered, this, [this] { MenuItem_SaveSettingsClick(); });
    QAction* restore = file->addAction(QStringLiteral("Restore Settings from.."));
    restore->setObjectName(QStringLiteral("MenuItem_RestoreSettings"));
    connect(restore, &QAction::triggered, this, [this] { MenuItem_RestoreSettingsClick(); });

    auto* root = new QVBoxLayout(this);
    // The menu bar is set on the root layout, so it sits above the splitter.
    root->setMenuBar(menuBar);

    auto* splitter = new QSplitter(Qt::Horizontal);
    OptionTreeTreeView = new QTreeWidget;
    OptionTreeTreeView->setObjectName(QStringLiteral("OptionTreeTreeView"));
    OptionTreeTreeView->setHeaderHidden(true);
    OptionTreeTreeView->setRootIsDecorated(false);
    OptionTreeTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    OptionTreeTreeView->setMinimumWidth(166);
    OptionTreePageControl = new QTabWidget;
    OptionTreePageControl->setObjectName(QStringLiteral("OptionTreePageControl"));
    OptionTreePageControl->setDocumentMode(true);
    splitter->addWidget(OptionTreeTreeView);
    splitter->addWidget(OptionTreePageControl);
    // The splitter gives extra width to the pages. The 166 + 468 pixel split roughly fills the
    // 640-pixel dialog.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ 166, 468 });
    root->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* accept = Button("ButtonAccept", "Accept");
    QPushButton* cancel = Button("ButtonCancel", "Cancel");
    QPushButton* apply = Button("ButtonApply", "Apply");
    QPushButton* help = Button("ButtonHelp", "&Help");
    // As the default button, Accept is triggered by Enter.
    accept->setDefault(true);
    for (QPushButton* b : { accept, cancel, apply, help })
        buttons->addWidget(b);
    root->addLayout(buttons);
    connect(accept, &QPushButton::clicked, this, [this] { ButtonAcceptClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    connect(apply, &QPushButton::clicked, this, [this] { ButtonApplyClick(); });
    connect(help, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });

    // The 15 pages are built in this order. The node list below names the first 14 in the same
    // order; the Internal page and the blank page get no node.
    BuildGeneralPage();
    BuildQuickMessagePage();
    BuildTransitionsPage();
    BuildMonitorPage();
    BuildImageCellsPage();
    BuildImageDirectoriesPage();
    BuildQuoteCellsPage();
    BuildQuoteFontsPage();
    BuildQuoteBooksPage();
    BuildDateCellsPage();
    BuildDateDetailsPage();
    BuildHelpPage();
    BuildBuilderPage();
    BuildAboutPage();
    BuildInternalPage();

    QVBoxLayout* blank = nullptr;
    QWidget* missing
        = AddPage("TabSheetDefaultMissingNodePage", QStringLiteral("Blank Parent Page"), blank);
    blank->addWidget(Label("Choose one of the sub-pages on the left for specific options.."));
    blank->addStretch();

    const char* nodes[] = { "General Options", "Quick Message Override", "Transitions and Effects",
        "Monitor Options", "Image Cells", "Image Directories", "Quote Cells", "Quote Fonts",
        "Quote Books", "Custom/DateTime Cells", "Custom/DateTime Details", "Help and Updates",
        "Build Your Own ScrSaver", "About / Credits" };
    // The nodes are top-level items of the undecorated tree.
    for (const char* node : nodes)
        new QTreeWidgetItem(OptionTreeTreeView, QStringList { Q(node) });

    // The connector is configured fully before it is linked to the page control and tree.
    QmOptionsTree_Connector1 = new TQmOptionsTree_Connector(this);
    QmOptionsTree_Connector1->setObjectName(QStringLiteral("QmOptionsTree_Connector1"));
    QmOptionsTree_Connector1->NodeMissingMode = tnmMissingNodeTabsheet;
    QmOptionsTree_Connector1->MissingNodeTabSheet = missing;
    // The designed page first, so linking selects its node.
    if (QWidget* start = findChild<QWidget*>(QStringLiteral("TabSheetBuildYourOwn")))
        OptionTreePageControl->setCurrentWidget(start);
    QmOptionsTree_Connector1->SetExtPageControl(OptionTreePageControl);
    QmOptionsTree_Connector1->SetExtTreeView(OptionTreeTreeView);

    // PickFolder uses this folder browser for every folder choice in the dialog.
    MyBrowseForFolder = new TMyBrowseForFolder(this);
    MyBrowseForFolder->setObjectName(QStringLiteral("MyBrowseForFolder"));
    MyBrowseForFolder->NewDialogStyle = true;
    MyBrowseForFolder->EditBox = false;
    MyBrowseForFolder->OnTop = true;
}

void TOptionsForm::BuildGeneralPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetGeneral", QStringLiteral("General Options"), page);
    auto* form = new QFormLayout;
    SpinRow(form, "acNumberEditAutoAdvanceSeconds",
        "Seconds between scenes (0 = no automatic change):");
    page->addLayout(form);
    page->addWidget(
        Check("acCheckBoxWakeupOnMouse", "Mouse movement or click ends the screensaver"));
    page->addWidget(Check("acCheckBoxWakupOnKey", "A key press ends the screensaver"));
    page->addWidget(
        Check("acCheckBoxOnLoseForeground", "Losing the foreground ends the screensaver"));

    QGroupBox* kiosk
        = CheckGroup("acCheckGroupBoxKiosLocks", "Kiosk System Locks (changes need a restart)");
    auto* kioskLayout = new QVBoxLayout(kiosk);
    kioskLayout->addWidget(Check("acCheckBoxKioskBlockTaskbar", "Hide the taskbar"));
    kioskLayout->addWidget(
        Check("acCheckBoxKioskBlockStartMenuKeys", "Block the Start-menu and menu keys"));
    QCheckBox* cad = Check("acCheckBoxKioskBlockCAD", "Block Ctrl+Alt+Del");
    // The Ctrl+Alt+Del box is hidden but still created, so lookups by its name still find a
    // widget.
    cad->setVisible(false);
    kioskLayout->addWidget(cad);
    page->addWidget(kiosk);

    QGroupBox* password
        = CheckGroup("acCheckGroupBoxPasswordProtect", "Require Passphrase to Exit");
    auto* passwordLayout = new QFormLayout(password);
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("acEditPassword"));
    // The passphrase is masked while typed; Text still returns it in full.
    edit->setEchoMode(QLineEdit::Password);
    passwordLayout->addRow(QStringLiteral("Passphrase:"), edit);
    passwordLayout->addRow(Label("ATTENTION: Password protection is not implemented yet."));
    page->addWidget(password);

    page->addWidget(Check("CheckBoxDoCellFixups",
        "Use the closest matching cell when no cell meets a frame's limits"));
    page->addWidget(Check("CheckBoxExpandIntoEmpty",
        "Expand into empty areas after preliminary tiling finishes (not implemented)"));
    page->addWidget(Check(
        "CheckboxWatchDirectoriesForChanges", "Watch the image and quote folders for changes"));
    page->addStretch();
}

void TOptionsForm::BuildQuickMessagePage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetQuickMessage", QStringLiteral("Quick Message Override"), page);
    QGroupBox* group = CheckGroup(
        "acCheckGroupBoxCustomOveride", "Show this message instead of quotes (when not empty)");
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(Memo("MemoCutomQuoteOveride"));
    page->addWidget(group);
    page->addWidget(Check("CheckBoxHideDateOnQuickMessage",
        "No date or custom-text cells while a quick message shows"));
    page->addWidget(Label("Recent quick away messages (newest first):"));
    // The history memo is filled and read through its name, like every other memo.
    page->addWidget(Memo("MemoQuickAwayHistory"));
}

void TOptionsForm::BuildTransitionsPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetTransitions", QStringLiteral("Transitions and Effects"), page);
    page->addWidget(
        Check("CheckBoxClearPreviousFirst", "Clear the previous scene before drawing the new one"));
    page->addWidget(Check("CheckBoxPreloadPanelsFirst", "Load all new frames before showing them"));
    page->addStretch();
}

void TOptionsForm::BuildMonitorPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetMonitor", QStringLiteral("Monitor Options"), page);
    // ShowDesktopExtent rewrites this label through its object name.
    page->addWidget(Label("Total Extent of Desktop Window: ", "LabelInfoDesktopExtent"));

    QGroupBox* split
        = CheckGroup("GroupBoxMonitorSplitting", "Split every monitor into a grid of cells");
    auto* splitForm = new QFormLayout(split);
    SpinRow(splitForm, "NumberEditSplitRows", "Rows:");
    SpinRow(splitForm, "NumberEditSplitColumns", "Columns:");
    page->addWidget(split);

    page->addWidget(Check("acCheckBoxHideMouse", "Hide the mouse cursor in full screen"));
    page->addWidget(Check("acCheckBoxDontMergeCells", "Do not merge adjacent cells"));
    page->addWidget(Check("acCheckBoxNoMergeNotEvenFull", "Not even into whole-monitor cells"));

    QGroupBox* margins = CheckGroup("acCheckGroupBoxMonitorMargins", "Monitor margins");
    auto* marginForm = new QFormLayout(margins);
    SpinRow(marginForm, "acNumberEditMonMarginX", "Pixels cut left and right:");
    SpinRow(marginForm, "acNumberEditMonMarginY", "Pixels cut top and bottom:");
    page->addWidget(margins);

    QGroupBox* tiling = CheckGroup(
        "acCheckGroupBoxAdvancedMonitorTiling", "Advanced custom tiling (when not empty)");
    auto* tilingLayout = new QVBoxLayout(tiling);
    tilingLayout->addWidget(
        Label("VirtMonitor#, Left, Top, Width, Height, HSplit, VSplit [,OPTIONALFLAGS]"));
    tilingLayout->addWidget(Memo("MemoAdvancedCustomTiling"));
    page->addWidget(tiling);
}

void TOptionsForm::BuildImageCellsPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetImageCells", QStringLiteral("Image Cells"), page);
    auto* form = new QFormLayout;
    SpinRow(form, "acNumberEditImageItemsMin", "Fewest images per scene:");
    SpinRow(form, "acNumberEditImageItemsMax", "Most images per scene (0 = none):");
    page->addLayout(form);
    page->addWidget(Check("acCheckBoxImageCellFill", "Fill all available empty space with images"));
    page->addWidget(Check("acCheckBoxRepeatSingleImage", "Repeat one image in every image cell"));
    page->addWidget(
        Check("acCheckBoxAtLeastOneFullScreen", "One image should get a whole monitor"));
    auto* combos = new QFormLayout;
    // Every combo takes its items from the setting of the same name (see Combo).
    combos->addRow(QStringLiteral("Rescale filter:"), Combo("ComboBoxImageRescaleFilter"));
    combos->addRow(QStringLiteral("Memory use:"), Combo("ComboBoxRescaleMemoryMode"));
    combos->addRow(QStringLiteral("Fitting:"), Combo("ComboBoxCropOrStretch"));
    combos->addRow(QStringLiteral("Crop ratio limits:"), Combo("ComboBoxCropRatioLimits"));
    combos->addRow(QStringLiteral("Crop sizing:"), Combo("ComboBoxCropSizing"));
    combos->addRow(QStringLiteral("Size to:"), Combo("ComboBoxSizeTo"));
    page->addLayout(combos);
    page->addWidget(CellLimits("Image"));
}

void TOptionsForm::BuildImageDirectoriesPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetImageDirectories", QStringLiteral("Image Directories"), page);
    // The folder choice combo is filled from its setting's items like the other combos.
    QComboBox* which = Combo("ComboBoxImageCellImageDir");
    page->addWidget(which);

    QGroupBox* extra = CheckGroup("CheckGroupBoxAdditionalDefaultDirectories",
        "Additional image and movie folders (one per line)");
    auto* extraLayout = new QVBoxLayout(extra);
    QPlainTextEdit* dirs = Memo("MemoAdditionalDefaultDirectories");
    extraLayout->addWidget(dirs);
    QPushButton* add
        = Button("ButtonAddNewImageDirectory", "Click to add new folder (or drag+drop)");
    extraLayout->addWidget(add);
    page->addWidget(extra);

    QGroupBox* ignore = CheckGroup("CheckGroupBoxIgnoreImagePatterns",
        "Ignore folders whose path contains one of these texts");
    auto* ignoreLayout = new QVBoxLayout(ignore);
    QPlainTextEdit* patterns = Memo("MemoIgnoreImagePatterns");
    ignoreLayout->addWidget(patterns);
    page->addWidget(ignore);

    // Every edit to the folder settings marks ImagesChanged: the memo texts, the two group
    // checkboxes and the folder choice.
    connect(add, &QPushButton::clicked, this, [this] { ButtonAddNewImageDirectoryClick(); });
    connect(dirs, &QPlainTextEdit::textChanged, this, [this] { ImageDirsChangeEvent(); });
    connect(patterns, &QPlainTextEdit::textChanged, this, [this] { ImageDirsChangeEvent(); });
    connect(extra, &QGroupBox::clicked, this, [this] { ImageDirsChangeEvent(); });
    connect(ignore, &QGroupBox::clicked, this, [this] { ImageDirsChangeEvent(); });
    connect(which, &QComboBox::currentIndexChanged, this, [this] { ImageDirsChangeEvent(); });

    // Both droppers accept folders only. A drop on the first memo adds an image folder; a drop on
    // the second adds an ignore pattern.
    FileDropperDefaultImages = new TFileDropper(this);
    FileDropperDefaultImages->setObjectName(QStringLiteral("FileDropperDefaultImages"));
    FileDropperRejectImageDirs = new TFileDropper(this);
    FileDropperRejectImageDirs->setObjectName(QStringLiteral("FileDropperRejectImageDirs"));
    for (TFileDropper* dropper : { FileDropperDefaultImages, FileDropperRejectImageDirs }) {
        dropper->AllowDir = true;
        dropper->OnlyDirs = true;
    }
    FileDropperDefaultImages->SetDropSite(dirs);
    FileDropperRejectImageDirs->SetDropSite(patterns);
    FileDropperDefaultImages->OnDrop = [this](QObject* sender, const std::string& path) {
        FileDropperDefaultImagesDrop(sender, path);
    };
    FileDropperRejectImageDirs->OnDrop = [this](QObject* sender, const std::string& path) {
        FileDropperRejectImageDirsDrop(sender, path);
    };
}

void TOptionsForm::BuildQuoteCellsPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetQuoteCells", QStringLiteral("Quote Cells"), page);
    QStringList items;
    // The radio captions come from the RadioGroupShowQuote setting's items, and that setting must
    // exist.
    for (std::string_view item : FindSettingDefault("RadioGroupShowQuote")->items)
        items << ToQ(item);
    // Radio ids are item indexes, so Int returns the same index that a combo would.
    auto* show = new TRadioGroup(QStringLiteral("Show Quote"), items);
    show->setObjectName(QStringLiteral("RadioGroupShowQuote"));
    page->addWidget(show);
    auto* form = new QFormLayout;
    SpinRow(form, "acNumberEditMaxQuoteCells", "Most quotes per scene:");
    page->addLayout(form);
    page->addWidget(CellLimits("Quote"));
    page->addStretch();
}

void TOptionsForm::BuildQuoteFontsPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetQuoteFonts", QStringLiteral("Quote Fonts"), page);
    page->addWidget(Label("Quotes take one of the checked fonts at random."));
    // Fonts 1 to 4 get the names acCheckGroupBoxFont1, LabelFont1 and ButtonFontModify1, with the
    // digit changing for each font.
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        QGroupBox* group
            = CheckGroup(("acCheckGroupBoxFont" + n).c_str(), ("Quote Font " + n).c_str());
        auto* row = new QHBoxLayout(group);
        auto* label = new TFontLabel(QStringLiteral("Quote Font %1").arg(i));
        label->setObjectName(ToQ("LabelFont" + n));
        QPushButton* modify = Button(("ButtonFontModify" + n).c_str(), "Modify..");
        row->addWidget(label, 1);
        row->addWidget(modify);
        // The lambda captures this font's own label, so each Modify button edits only its own
        // sample.
        connect(modify, &QPushButton::clicked, this, [this, label] { ChooseLabelFont(label); });
        page->addWidget(group);
    }
    QPushButton* restore = Button("ButtonRestoreDefaultFont", "Restore Default Font Now");
    connect(restore, &QPushButton::clicked, this, [this] { ButtonRestoreDefaultFontClick(); });
    page->addWidget(restore);
    page->addStretch();
}

void TOptionsForm::BuildDateCellsPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetDateCells", QStringLiteral("Custom/DateTime Cells"), page);
    // The group's checkbox is the on/off setting for these cells, and the counts are inside it.
    QGroupBox* group = CheckGroup("acCheckGroupBoxDateMessages", "Custom and date/time cells");
    auto* form = new QFormLayout(group);
    SpinRow(form, "acNumberEditDateItemsMin", "Fewest per scene:");
    SpinRow(form, "acNumberEditDateItemsMax", "Most per scene:");
    page->addWidget(group);
    page->addWidget(CellLimits("Date"));
    page->addStretch();
}

void TOptionsForm::BuildDateDetailsPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetDateDetails", QStringLiteral("Custom/DateTime Details"), page);
    page->addWidget(Label("Custom texts, one per line (date fields are expanded):"));
    // The custom texts are read as plain text, one per line.
    page->addWidget(Memo("MemoCustomTexts"));
    QPushButton* help = Button("ButtonShowFormattingHelp", "Date Formatting Help");
    // The help shows the strftime field table from DateFormattingHelpText.
    connect(help, &QPushButton::clicked, this, [this] { ButtonShowFormattingHelpClick(); });
    page->addWidget(help);
    QGroupBox* font = CheckGroup("acCheckGroupBoxFontDate", "Use this font for date cells");
    auto* row = new QHBoxLayout(font);
    auto* label = new TFontLabel(QStringLiteral("Date Font"));
    label->setObjectName(QStringLiteral("LabelFontDate"));
    QPushButton* modify = Button("ButtonFontModifyDate", "Modify..");
    // The date font label is edited the same way as the four quote fonts.
    connect(modify, &QPushButton::clicked, this, [this, label] { ChooseLabelFont(label); });
    row->addWidget(label, 1);
    row->addWidget(modify);
    page->addWidget(font);
}

void TOptionsForm::BuildHelpPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetHelp", QStringLiteral("Help and Updates"), page);
    page->addWidget(Label("Hit the ESCAPE Key to exit screensaver."));
    page->addWidget(Label("Hit the SPACEBAR to randomize display."));
    page->addWidget(Label("Hit the 'O' key to show options at runtime."));
    // The update check is run by Host, if there is one.
    QPushButton* updates = Button("ButtonCheckUpdates", "Check for updates on the web now..");
    connect(updates, &QPushButton::clicked, this, [this] { ButtonCheckUpdatesClick(); });
    page->addWidget(updates);
    page->addStretch();
}

void TOptionsForm::BuildBuilderPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetBuildYourOwn", QStringLiteral("Build Your Own ScrSaver"), page);
    page->addWidget(Label("You can easily create your own Screensavers using the Sundrift engine "
                          "and share them with your friends for free."));
    QPushButton* visit = Button("Button1", "Visit the Sundrift Builder Web Page");
    // The button keeps the name Button1, and its handler is named after it.
    connect(visit, &QPushButton::clicked, this, [this] { Button1Click(); });
    page->addWidget(visit);
    page->addStretch();
}

void TOptionsForm::BuildAboutPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetAbout", QStringLiteral("About / Credits"), page);
    auto* about = new QPlainTextEdit;
    about->setObjectName(QStringLiteral("MemoQMAboutInfo"));
    about->setReadOnly(true);
    // A fixed about text; the second memo is filled by SetExtraAboutInfo.
    about->setPlainText(QStringLiteral("Sundrift: photographs and quotes on your screen.\nMade by "
                                       "Quarrymint; more at https://quarrymint.com"));
    page->addWidget(about);
    auto* credits = new QPlainTextEdit;
    credits->setObjectName(QStringLiteral("MemoExtraAboutInfo"));
    credits->setReadOnly(true);
    // The credits memo takes the extra vertical space on the page.
    page->addWidget(credits, 1);
}

void TOptionsForm::SetExtraAboutInfo(const std::string& text)
{
    auto* memo = ControlAs<QPlainTextEdit>("MemoExtraAboutInfo");
    if (!memo)
        return;
    QString shown = ToQ(text);
    // Windows line ends become "\n", so no stray line ends show in the memo.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo->setPlainText(shown);
    // Moving the cursor to the start scrolls the memo back to the top after a long text is loaded.
    memo->moveCursor(QTextCursor::Start);
    memo->ensureCursorVisible();
}

void TOptionsForm::BuildInternalPage()
{
    QVBoxLayout* page = nullptr;
    AddPage("TabSheetInternal", QStringLiteral("Internal"), page);
    // The Internal page holds state rather than choices. The disabled-book memo is written by
    // CheckListBoxBooksClickCheck and read by ApplyDisabledBooks.
    page->addWidget(Check("CheckBoxFirstUse", "First use"));
    page->addWidget(Memo("MemoDisabledBooks"));
}

void TOptionsForm::ApplyDesignedValues()
{
    for (const SettingDefault& s : DisplaySettingDefaults()) {
        QWidget* w = findChild<QWidget*>(ToQ(s.control));
        if (!w) {
            // A setting without a control only logs a warning; the other settings are still
            // applied.
            qWarning("TOptionsForm: no control for the setting %s", std::string(s.control).c_str());
            continue;
        }
        switch (s.kind) {
        case SettingKind::Number:
            if (auto* spin = qobject_cast<QSpinBox*>(w)) {
                // The range is set before the value. Otherwise a designed 300 would be clamped to
                // the default maximum of 99.
                spin->setRange(s.minimum, s.maximum);
                spin->setValue(s.value);
            }
            break;
        case SettingKind::Check:
            // Checkboxes are QAbstractButton; a checkable group stores the same 0/1 setting in its
            // own checkbox.
            if (auto* box = qobject_cast<QAbstractButton*>(w))
                box->setChecked(s.value != 0);
            else if (auto* group = qobject_cast<QGroupBox*>(w))
                group->setChecked(s.value != 0);
            break;
        case SettingKind::Index:
            // A value out of range leaves the choice at -1, the same case KeepChoicesInRange
            // handles after a load.
            if (auto* combo = qobject_cast<QComboBox*>(w))
                combo->setCurrentIndex(s.value);
            else if (auto* radio = qobject_cast<TRadioGroup*>(w))
                radio->SetItemIndex(s.value);
            break;
        case SettingKind::Text:
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                edit->setText(ToQ(s.text));
            break;
        case SettingKind::Lines:
            if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
                memo->setPlainText(ToQ(s.text));
            break;
        }
    }
    // Each font default goes to the label of that name. Unknown labels are skipped without a
    // warning.
    for (const FontDefault& f : DisplayFontDefaults()) {
        auto* label = findChild<QLabel*>(ToQ(f.control));
        if (!label)
            continue;
        QFont font = label->font();
        font.setFamily(ToQ(f.font.Name));
        font.setPointSize(f.font.Size);
        font.setBold(f.font.Bold);
        font.setItalic(f.font.Italic);
        font.setUnderline(f.font.Underline);
        font.setStrikeOut(f.font.StrikeOut);
        label->setFont(font);
        QPalette palette = label->palette();
        // fromRgb makes the colour opaque whatever the stored value's top byte, and Font masks
        // that byte off again when reading.
        palette.setColor(label->foregroundRole(), QColor::fromRgb(f.font.Color));
        label->setPalette(palette);
    }
    // Setting the memo texts above fires textChanged, and ImageDirsChangeEvent then sets this
    // flag. The designed values are not a user change, so the flag is cleared.
    ImagesChanged = false;
}

void TOptionsForm::IndexControls()
{
    // findChildren searches the whole tree. Only named widgets are kept, and emplace keeps the
    // first widget when a name repeats. Widgets made after this call, and QAction items (which are
    // not widgets), are not in the map.
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->objectName().isEmpty())
            controls_.emplace(FromQ(w->objectName()), w);
}

QWidget* TOptionsForm::Control(std::string_view name) const
{
    const auto it = controls_.find(std::string(name));
    // An unknown name gives nullptr; qobject_cast of nullptr is nullptr, so the readers fall back
    // to 0, false or an empty value.
    return it == controls_.end() ? nullptr : it->second;
}

// ---- IDisplayOptions --------------------------------------------------------

int TOptionsForm::Int(std::string_view control) const
{
    // A spin box gives its value, and a combo or radio group gives its index, which can be -1. Any
    // other widget gives 0.
    QWidget* w = Control(control);
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return spin->value();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentIndex();
    if (auto* radio = qobject_cast<TRadioGroup*>(w))
        return radio->ItemIndex();
    return 0;
}

bool TOptionsForm::Bool(std::string_view control) const
{
    QWidget* w = Control(control);
    if (auto* box = qobject_cast<QAbstractButton*>(w))
        return box->isChecked();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->isCheckable() && group->isChecked();
    return false;
}

std::string TOptionsForm::Text(std::string_view control) const
{
    // The casts run in order and the first match wins. A TFontLabel is a QLabel, so it gives its
    // caption.
    QWidget* w = Control(control);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return FromQ(edit->text());
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
        return FromQ(memo->toPlainText());
    if (auto* rich = qobject_cast<QTextEdit*>(w))
        return FromQ(rich->toPlainText());
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return FromQ(combo->currentText());
    if (auto* radio = qobject_cast<TRadioGroup*>(w))
        return radio->ItemText();
    if (auto* label = qobject_cast<QLabel*>(w))
        return FromQ(label->text());
    return {};
}

DisplayFont TOptionsForm::Font(std::string_view control) const
{
    QWidget* w = Control(control);
    // A missing control gives a default-built DisplayFont.
    if (!w)
        return {};
    const QFont f = w->font();
    const QColor c = w->palette().color(w->foregroundRole());
    DisplayFont font;
    font.Name = FromQ(f.family());
    font.Size = f.pointSize();
    font.Bold = f.bold();
    font.Italic = f.italic();
    font.Underline = f.underline();
    font.StrikeOut = f.strikeOut();
    // The alpha byte is dropped, so 0xFF336699 becomes 0x336699, the form ApplyDesignedValues
    // reads back.
    font.Color = static_cast<uint32_t>(c.rgb()) & 0xFFFFFFu;
    return font;
}

// ---- showing and closing ----------------------------------------------------------

int TOptionsForm::RunModal()
{
    // Accepted is only set to 1 by the Accept button, so closing any other way returns 0.
    Accepted = 0;
    ImagesChanged = false;
    exec();
    // exec blocks until done runs, and done has already reported the result to Host by then.
    return Accepted;
}

void TOptionsForm::ShowModeless()
{
    // This returns at once; the result reaches Host through done and ReportClosed.
    Accepted = 0;
    ImagesChanged = false;
    show();
    raise();
    activateWindow();
}

void TOptionsForm::SetWindowed(bool windowed)
{
    const bool shown = isVisible();
    // Windowed mode is a tool window with a title and close button; otherwise it is a frameless
    // dialog.
    if (windowed)
        setWindowFlags(
            Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    else
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Setting the flags hides a visible window, so it is shown again only if it was visible
    // before.
    if (shown)
        show(); // changing the flags hides the window
}

void TOptionsForm::ShowDesktopExtent(int width, int height)
{
    if (auto* label = ControlAs<QLabel>("LabelInfoDesktopExtent"))
        label->setText(
            QStringLiteral("Total Extent of Desktop Window: %1 x %2").arg(width).arg(height));
}

void TOptionsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setProperty("placementShown", true);
}

void TOptionsForm::done(int result)
{
    // QDialog::reject calls done too, so Escape and the close button also report here, with
    // Accepted unchanged.
    QDialog::done(result);
    ReportClosed();
}

void TOptionsForm::ReportClosed()
{
    if (Host)
        Host->OptionsClosed(Accepted != 0);
}

// ---- buttons -------------------------------------------------------------------

void TOptionsForm::ButtonAcceptClick()
{
    // Accepted is set before done, so ReportClosed sees it.
    Accepted = 1;
    done(QDialog::Accepted);
}

void TOptionsForm::ButtonCancelClick()
{
    Accepted = 0;
    done(QDialog::Rejected);
}

void TOptionsForm::ButtonApplyClick()
{
    // Apply hands the current values to Host without closing the dialog.
    if (Host)
        Host->ApplySettings();
}

void TOptionsForm::ButtonHelpClick()
{
    // The main window is hidden before the help opens, if it or this dialog is visible.
    QWidget* main = Host ? Host->MainWindow() : nullptr;
    if (main && (main->isVisible() || isVisible()))
        main->hide();
    if (Host)
        Host->ShowHelpFile();
}

void TOptionsForm::Button1Click()
{
    sd::platform::OpenDocumentOrTell(kBuilderWebPage);
}

void TOptionsForm::ButtonCheckUpdatesClick()
{
    QWidget* main = Host ? Host->MainWindow() : nullptr;
    if (main && (main->isVisible() || isVisible()))
        main->hide();
    // The "-show" argument is passed to Host as given.
    if (Host)
        Host->StartUpdateCheck("-show");
}

std::string TOptionsForm::DateFormattingHelpText()
{
    static const char* const rows[][2] = {
        { "%a", "Abbreviated weekday name" },
        { "%A", "Full weekday name" },
        { "%b", "Abbreviated month name" },
        { "%B", "Full month name" },
        { "%c", "Date and time representation appropriate for locale" },
        { "%d", "Day of month as decimal number (01 \u2013 31) [%e no leading 0]" },
        { "%H", "Hour in 24-hour format (00 \u2013 23)" },
        { "%I", "Hour in 12-hour format (01 \u2013 12)" },
        { "%l", "Hour in 12-hour format (1 \u2013 12 no leading space)" },
        { "%j", "Day of year as decimal number (001 \u2013 366)" },
        { "%m", "Month as decimal number (01 \u2013 12)" },
        { "%M", "Minute as decimal number (00 \u2013 59)" },
        { "%p", "Current locale's A.M./P.M. indicator for 12-hour clock" },
        { "%S", "Second as decimal number (00 \u2013 59)" },
        { "%U", "Week of year as decimal number, with Sunday as first day of week (00 \u2013 53)" },
        { "%w", "Weekday as decimal number (0 \u2013 6; Sunday is 0)" },
        { "%W", "Week of year as decimal number, with Monday as first day of week (00 \u2013 53)" },
        { "%x", "Date representation for current locale" },
        { "%X", "Time representation for current locale" },
        { "%y", "Year without century, as decimal number (00 \u2013 99)" },
        { "%Y", "Year with century, as decimal number" },
        { "%z", "Time-zone name (%Z for abbreviation)" },
    };
    std::string text
        = "Fields for use in custom date format (from strftime function in c library):\r\n";
    // Each row becomes two blanks, the field, a tab and its meaning, ending in "\r\n", for example
    // "  %a\tAbbreviated weekday name\r\n".
    for (const auto& row : rows) {
        text += "  ";
        text += row[0];
        text += '\t';
        text += row[1];
        text += "\r\n";
    }
    return text;
}

void TOptionsForm::ButtonShowFormattingHelpClick()
{
    sd::platform::MessageRequest request;
    // The table is shown in the platform message box.
    request.text = DateFormattingHelpText();
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

// ---- fonts -------------------------------------------------------------------

void TOptionsForm::ChooseLabelFont(QLabel* label)
{
    if (!label)
        return;
    // The picker starts from the label's current font and text colour.
    const FontChoice start { label->font(), label->palette().color(label->foregroundRole()) };
    const std::optional<FontChoice> chosen
        = sd::platform::Get<DisplayDialogs>().AskFont(this, start);
    // Cancelling leaves the label unchanged.
    if (!chosen)
        return;
    label->setFont(chosen->font);
    QPalette palette = label->palette();
    palette.setColor(label->foregroundRole(), chosen->color);
    label->setPalette(palette);
    // The system-colour property is cleared, as Restore Default Font also does.
    label->setProperty(sd::kFontSystemColorProperty, QVariant());
    label->update();
}

void TOptionsForm::ButtonRestoreDefaultFontClick()
{
    // Only the first quote font is reset: the fixed family, 96 points, bold, no other styles,
    // white.
    auto* label = ControlAs<QLabel>("LabelFont1");
    if (!label)
        return;
    QFont font = label->font();
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(96);
    font.setBold(true);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(label->foregroundRole(), Qt::white);
    label->setPalette(palette);
    label->setProperty(sd::kFontSystemColorProperty, QVariant());
    label->update();
}

// ---- image folders ------------------------------------------------------------

namespace {

void AppendLine(QPlainTextEdit* memo, const std::string& line)
{
    // A missing memo is ignored; appendPlainText adds the line after a line break.
    if (memo)
        memo->appendPlainText(ToQ(line));
}

} // namespace

void TOptionsForm::ButtonAddNewImageDirectoryClick()
{
    // The folder picker starts with no folder.
    const std::string folder = PickFolder("Browse for Image/Movie Folder..", "");
    if (folder.empty())
        return;
    AppendLine(ControlAs<QPlainTextEdit>("MemoAdditionalDefaultDirectories"), folder);
    // The append has already fired textChanged, which sets the same flag.
    ImagesChanged = true;
}

void TOptionsForm::FileDropperDefaultImagesDrop(QObject*, const std::string& path)
{
    // The memo's textChanged marks ImagesChanged, so drops count as changes like typing.
    AppendLine(ControlAs<QPlainTextEdit>("MemoAdditionalDefaultDirectories"), path);
}

void TOptionsForm::FileDropperRejectImageDirsDrop(QObject*, const std::string& path)
{
    AppendLine(ControlAs<QPlainTextEdit>("MemoIgnoreImagePatterns"), path);
}

void TOptionsForm::ImageDirsChangeEvent()
{
    ImagesChanged = true;
}

bool TOptionsForm::HideWindows()
{
    // The pickers are the dialog's children or stay on top, so they show
    // above it; the full-screen display would cover them. The hidden
    // display of configuration mode stays hidden.
    QWidget* main = Host ? Host->MainWindow() : nullptr;
    // The result tells ShowWindows whether to bring the main window back, so every HideWindows
    // must be paired with ShowWindows.
    const bool wasVisible = main && main->isVisible();
    if (wasVisible)
        main->hide();
    return wasVisible;
}

void TOptionsForm::ShowWindows(bool wereVisible)
{
    if (!wereVisible)
        return;
    if (QWidget* main = Host ? Host->MainWindow() : nullptr)
        main->show();
    // The dialog is raised again so it stays above the reshown main window.
    raise();
    activateWindow();
}

std::string TOptionsForm::PickFolder(const std::string& title, const std::string& startFolder)
{
    const bool wereVisible = HideWindows();
    MyBrowseForFolder->Title = title;
    MyBrowseForFolder->Path = startFolder;
    const bool chosen = MyBrowseForFolder->Execute();
    ShowWindows(wereVisible);
    // A cancelled pick gives an empty string, which every caller treats as no choice.
    return chosen ? MyBrowseForFolder->Path : std::string();
}

// ---- backup and restore ----------------------------------------------------------

namespace {

FileDialogRequest SettingsFileRequest(const std::string& configDir, bool save)
{
    FileDialogRequest request;
    request.save = save;
    // No separator is added, so configDir must end with one. "/home/u/cfg/" gives
    // "/home/u/cfg/backupsettings.ini".
    request.fileName = configDir + "backupsettings.ini";
    request.filter = "Ini Settings Files (*.ini)|*.ini|All Files (*.*)|*.*";
    request.title = save ? "Backup settings file as.." : "Restore settings file from..";
    request.defaultExt = ".ini";
    return request;
}

void ShowMessage(const std::string& text)
{
    sd::platform::MessageRequest request;
    request.text = text;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

} // namespace

void TOptionsForm::MenuItem_SaveSettingsClick()
{
    if (!Host)
        return;
    // The file is proposed in Host's configuration folder.
    const FileDialogRequest request = SettingsFileRequest(Host->ConfigFolder(), true);
    const bool wereVisible = HideWindows();
    const std::optional<std::string> file
        = sd::platform::Get<DisplayDialogs>().AskFile(this, request);
    // The save shows its own error; success alone is reported as saved.
    if (file && Host->BackupSettingsTo(*file))
        ShowMessage("Settings saved to file: " + *file);
    // The windows come back whether the save was made, cancelled or failed.
    ShowWindows(wereVisible);
}

void TOptionsForm::MenuItem_RestoreSettingsClick()
{
    if (!Host)
        return;
    const FileDialogRequest request = SettingsFileRequest(Host->ConfigFolder(), false);
    const bool wereVisible = HideWindows();
    const std::optional<std::string> file
        = sd::platform::Get<DisplayDialogs>().AskFile(this, request);
    if (file) {
        // On success the disabled books are applied from the restored memo, then the folder is
        // rescanned and the list refilled, the images are marked changed, and Host applies
        // everything at once.
        if (Host->RestoreSettingsFrom(*file)) {
            ApplyDisabledBooks();
            RescanBookDirectoryItemClick();
            ImagesChanged = true;
            Host->ApplySettings();
        } else {
            // On failure the current settings stay, and the message says so.
            ShowMessage("Settings could not be restored from file: " + *file
                + " (not a readable settings file); the current settings are kept.");
        }
    }
    ShowWindows(wereVisible);
}
