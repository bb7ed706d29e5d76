// TMainForm: the image list page: the grid over the list model
// (ImageFileList.h), drops, removal, statuses and the preview.

#include "builder/core/ImageFileList.h"
#include "builder/qt/MainFormUnit.h"
#include "common/qt/TFileDropper.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Hands back one of two shared icons: kImagePresent gets the apply icon, and every other status
// value gets the warning icon. Both icons are made from the application style on the first call
// and kept after that, so the first call must come after the QApplication exists.
const QIcon& StatusIcon(int status)
{
    static const QIcon present = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    static const QIcon missing = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    return status == kImagePresent ? present : missing;
}

} // namespace

// Only creates and lays out the page's widgets. The signals, the drop site and the keys are wired
// later by ConnectImageGrid, which depends on NextGridImages already existing.
QWidget* TMainForm::BuildImagesPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet_Images"));
    PanelHelp_Images = MakeHelpPanel("PanelHelp_Images",
        { QStringLiteral("Add image files by dragging them into the list below."),
            QStringLiteral("The list only links to your files: adding or removing a row never "
                           "moves, copies or deletes a file, and a file that is moved or deleted "
                           "later is left out of the next build.") });
    // Column 0 holds the status icon, with the status number under Qt::UserRole. Column 1 holds
    // the display label, with the full path as its tooltip. Column 2 holds the full path and is
    // hidden just below.
    NextGridImages = new QTableWidget(0, 3);
    NextGridImages->setObjectName(QStringLiteral("NextGridImages"));
    NextGridImages->setHorizontalHeaderLabels(
        { QString(), QStringLiteral("Filename"), QStringLiteral("Full path") });
    NextGridImages->setColumnWidth(0, 20);
    // Column 1 is stretched instead of the last section because the last column is hidden.
    NextGridImages->horizontalHeader()->setStretchLastSection(false);
    NextGridImages->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    NextGridImages->setColumnHidden(2, true);
    NextGridImages->setSelectionBehavior(QAbstractItemView::SelectRows);
    NextGridImages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cells can't be edited in place. Rows change only through the functions below, so grid row i
    // stays the same entry as imageList_ row i.
    NextGridImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NextGridImages->verticalHeader()->setVisible(false);
    auto* dropLine = new QLabel(QStringLiteral(
        "Drag files into this window to add them to the screensaver; Delete key removes."));
    LabelFileStatus = new QLabel;
    LabelFileStatus->setObjectName(QStringLiteral("LabelFileStatus"));
    LabelFileStatus->setTextFormat(Qt::PlainText);
    // Starts with the text for zero counts. UpdateFileStatusLabel replaces it with
    // imageList_.StatusText() whenever the list changes.
    LabelFileStatus->setText(sd::ToQ(ImageListStatusText(0, 0)));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(PanelHelp_Images);
    layout->addWidget(NextGridImages, 1);
    layout->addWidget(dropLine);
    layout->addWidget(LabelFileStatus);
    return page;
}

void TMainForm::ConnectImageGrid()
{
    connect(&previewWatch_, &QFutureWatcher<sd::imaging::LoadedPicture>::finished, this,
        &TMainForm::ShowPreviewPicture);
    // Dropped folders are accepted and walked into. Each found name arrives at FileDropperDrop,
    // and FileDropperDone then adds the whole drop in one batch.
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

    // Sorting stays off because the preview, status and removal code all use a grid row number as
    // an index into imageList_.
    NextGridImages->setSortingEnabled(false);
    NextGridImages->verticalHeader()->setDefaultSectionSize(
        NextGridImages->fontMetrics().height() + 6);
    NextGridImages->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    // The row can be -1 when the grid loses its current cell, for example when it is emptied. The
    // bounds check skips the preview in that case.
    connect(
        NextGridImages, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
            if (row >= 0 && static_cast<size_t>(row) < imageList_.Count())
                PreviewImageFile(imageList_.Row(static_cast<size_t>(row)).path, row);
        });
    // The form's eventFilter takes Delete, D and Ctrl+A on the grid.
    NextGridImages->installEventFilter(this);

    // With ActionsContextMenu, right-clicking the grid lists the actions added to it, which here
    // is only Clear List.
    NextGridImages->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* clearList = new QAction(QStringLiteral("&Clear List"), NextGridImages);
    clearList->setObjectName(QStringLiteral("ClearListItem"));
    connect(clearList, &QAction::triggered, this, [this] { ClearListItemClick(); });
    NextGridImages->addAction(clearList);
}

// Only collects names. A name that isn't a supported image is dropped at once, with a beep and a
// status line for each such file.
void TMainForm::FileDropperDrop(const std::string& filename)
{
    if (IsSupportedImageFile(filename)) {
        droppedImages_.push_back(filename);
    } else {
        Beep();
        ShowStatus("Skipping " + filename + " because it is not a supported image file.");
    }
}

// Swapping the collection out empties droppedImages_ before the add runs, so the next drop starts
// from an empty collection.
void TMainForm::FileDropperDone()
{
    std::vector<std::string> images;
    images.swap(droppedImages_);
    AddImageFiles(images);
}

// Yes is the default, and any answer other than No clears the list.
void TMainForm::ClearListItemClick()
{
    if (AskConfirmation(
            "Remove ALL files from Screen Saver file list?", sd::platform::MsgResult::Yes)
        != sd::platform::MsgResult::No)
        ClearImages();
}

// Needs the row's items to exist already, as FillImageRow makes them; item() would give null
// otherwise. Passing label as false leaves column 1 alone, for callers where only the status may
// have changed.
void TMainForm::SetImageRow(int row, const ImageRow& data, bool label)
{
    QTableWidgetItem* status = NextGridImages->item(row, 0);
    status->setIcon(StatusIcon(data.status));
    status->setData(Qt::UserRole, data.status);
    if (label)
        NextGridImages->item(row, 1)->setText(sd::ToQ(ImageDisplayLabel(data.path)));
}

// The row must already be counted by setRowCount. The grid takes ownership of the three new items.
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

// Appends to the list, then fills only the grid rows past the old count. For example, with 5 rows
// and a drop of 3 new files plus 1 already listed, first is 5, count is 8, and rows 5 to 7 are
// filled. Existing rows keep their items.
void TMainForm::AddImageFiles(const std::vector<std::string>& paths)
{
    const size_t first = imageList_.Count();
    // A path ImageListCanHold refuses is skipped here without a word and reported in the combined
    // message below. A false result from Add means the path was already listed.
    for (const std::string& path : paths)
        if (ImageListCanHold(path) && !imageList_.Add(path))
            ShowStatus(
                "Skipping addition of " + path + " because the file is already in the list.");
    const size_t count = imageList_.Count();
    std::string unshown;
    // When nothing was added, the grid, the modified flag and the status label stay untouched.
    if (count != first) {
        // One resize and one label update, also for a folder of thousands.
        NextGridImages->setUpdatesEnabled(false);
        NextGridImages->setRowCount(static_cast<int>(count));
        for (size_t i = first; i < count; ++i)
            FillImageRow(static_cast<int>(i), imageList_.Row(i));
        NextGridImages->setUpdatesEnabled(true);
        SetModified(true);
        UpdateFileStatusLabel();
        std::vector<std::string> added;
        for (size_t i = first; i < count; ++i)
            added.push_back(imageList_.Row(i).path);
        // Listed all the same (the project may still be built for them).
        unshown = UnshownImagesText(added);
    }
    // Said once for the whole drop or load, not found out after the install.
    const std::string refused = UnholdableImagesText(paths);
    // The status line names the refused pictures first. The message box shows both texts,
    // separated by a blank line when both are present.
    if (!refused.empty())
        ShowStatus("Skipping pictures whose names hold a line break.");
    else if (!unshown.empty())
        ShowStatus("The screensaver cannot show some of the added pictures.");
    if (!refused.empty() || !unshown.empty()) {
        ShowMessage(refused + (refused.empty() || unshown.empty() ? "" : "\r\n\r\n") + unshown,
            sd::platform::MsgIcon::Warning);
    }
}

// Both the clear and the add mark the project modified. A loader that wants it unmodified resets
// the flag afterwards.
void TMainForm::ReplaceImages(const std::vector<std::string>& paths)
{
    ClearImages();
    AddImageFiles(paths);
}

// All selected row numbers are read before anything is removed. The current row is kept so a row
// can be selected again afterwards.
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
    // A single row is removed without asking. More than one asks first, with Yes as the default.
    if (rows.size() > 1) {
        const std::string question = "You have selected " + std::to_string(rows.size())
            + " files to remove from the screensaver.  Continue?";
        if (AskConfirmation(question, sd::platform::MsgResult::Yes) == sd::platform::MsgResult::No)
            return;
    }
    // The rows are sorted ascending and removed from the highest down, so each remaining number
    // still names its row. For example, with rows 2 and 5, removing 5 first leaves row 2 where it
    // was.
    std::sort(rows.begin(), rows.end());
    NextGridImages->setUpdatesEnabled(false);
    {
        // Signals are blocked so currentCellChanged can't start a preview while the grid and
        // imageList_ disagree.
        const QSignalBlocker blocker(NextGridImages);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            NextGridImages->removeRow(*it);
    }
    // imageList_ gets the same ascending row list after the grid rows are gone, so both end up in
    // the same order.
    imageList_.RemoveRows(rows);
    NextGridImages->setUpdatesEnabled(true);
    // Selects the same row number again, which now holds the next surviving row. For example, with
    // 6 rows and current row 5 removed, 5 rows remain and nothing is selected.
    if (current >= 0 && current < NextGridImages->rowCount())
        NextGridImages->selectRow(current);
    SetModified(true);
    UpdateFileStatusLabel();
}

// The grid is emptied with signals blocked, then imageList_ is cleared. The project is marked
// modified even if the list was already empty.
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

// Rewrites the icon, status and label of every row from imageList_.RefreshAll. Row counts must
// already match.
void TMainForm::RefreshImageRows()
{
    NextGridImages->setUpdatesEnabled(false);
    imageList_.RefreshAll();
    for (size_t i = 0; i < imageList_.Count(); ++i)
        SetImageRow(static_cast<int>(i), imageList_.Row(i), true);
    NextGridImages->setUpdatesEnabled(true);
    UpdateFileStatusLabel();
}

// Updates only the statuses and icons, not the labels, and hands back the missing count from
// imageList_.Recheck.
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

// A present file starts a background load, and its result arrives in ShowPreviewPicture. A file
// that isn't present gets a beep, its row status re-read and shown, and a MISSING FILE status
// line.
void TMainForm::PreviewImageFile(const std::string& path, int row)
{
    if (ImageFileStatus(path) == kImagePresent) {
        ShowStatus(path);
        // Fit and shrink: never enlarged beyond the picture's own size. The
        // display program's loader: by content, bounded, never a FIFO, on a
        // worker thread. Sized in the screen's device pixels, so a 2x screen
        // shows it sharp.
        previewRatio_ = std::max<qreal>(1, ImageEnPreview->devicePixelRatioF());
        // The box is in device pixels, capped at 4096 on each side. For example, a 300x200 preview
        // at ratio 2 asks for 600x400. A ratio below 1 counts as 1.
        const QSize box = (ImageEnPreview->size() * previewRatio_).boundedTo(QSize(4096, 4096));
        // A box of 8 pixels or less on either side becomes an invalid QSize. The loader then gets
        // no bound, and ShowPreviewPicture skips scaling.
        previewBox_ = box.width() > 8 && box.height() > 8 ? box : QSize();
        previewLoad_ = sd::imaging::PictureLoad::Start({ path, previewBox_ });
        // The watcher now follows the newest load. previewLoad_ is replaced, which is why
        // ShowPreviewPicture checks Ready before taking a result.
        previewWatch_.setFuture(previewLoad_.Future());
        return;
    }
    Beep();
    if (row >= 0 && static_cast<size_t>(row) < imageList_.Count()) {
        // The status is read again rather than set to missing, so the row shows whatever
        // ImageFileStatus reports now.
        imageList_.SetStatus(static_cast<size_t>(row), ImageFileStatus(path));
        SetImageRow(row, imageList_.Row(static_cast<size_t>(row)), false);
    }
    ShowStatus("MISSING FILE: " + path);
}

void TMainForm::ShowPreviewPicture()
{
    if (!previewLoad_.Ready())
        return; // a newer preview's load is still running
    const sd::imaging::LoadedPicture picture = previewLoad_.Take();
    QImage image = picture.bitmap;
    // A failed load leaves a null bitmap and clears the preview.
    if (image.isNull()) {
        ImageEnPreview->clear();
        return;
    }
    const QSize full = picture.full;
    // Scales down only when the full picture is larger than the box. For example, a 4000x3000
    // picture in a 600x400 box becomes 533x400.
    if (previewBox_.isValid()
        && (full.width() > previewBox_.width() || full.height() > previewBox_.height())) {
        const QSize want = full.scaled(previewBox_, Qt::KeepAspectRatio);
        if (image.size() != want)
            image = image.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // With the ratio set, 533x400 device pixels at ratio 2 are shown at about 267x200 logical
    // pixels.
    image.setDevicePixelRatio(previewRatio_);
    ImageEnPreview->setPixmap(QPixmap::fromImage(image));
}

// Without an options form, display mode 2 and front path parts on are used.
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

// Shows the counts text from imageList_.
void TMainForm::UpdateFileStatusLabel()
{
    LabelFileStatus->setText(sd::ToQ(imageList_.StatusText()));
}
