// TOptionsForm: the "Quote Books" page. The book list, its pop-up menu and
// the export; the dialog's other pages are in OptionsFormUnit.cpp.
#include "display/qt/OptionsFormUnit.h"

#include "display/qt/DisplayDialogs.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "display/core/SceneSources.h"
#include "platform/qt/BoundedText.h"
#include "platform/qt/Shell.h"
#include "quotes/core/KoBookManager.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

using sd::FromQ;
using sd::ToQ;

namespace {

// Captions and patterns alternate between bars. This is the same form that SettingsFileRequest
// hands to FileDialogRequest.filter.
constexpr char kExportFilter[] = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*";

// An address the book page may hand to the desktop: http or https with a host.
bool IsOpenableWebLink(const std::string& link)
{
    // Two tests must both pass: the platform's own web-address test, then a strict Qt parse of the
    // same text.
    if (!sd::platform::IsWebAddress(link))
        return false;
    // StrictMode makes a malformed address invalid instead of repairing it, so isValid below
    // refuses it.
    const QUrl url(ToQ(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// The file name part of a path: folder removed, extension kept.
std::string FileNamePart(const std::string& path)
{
    // Both separators are searched, so "C:\\q/wise.txt" gives "wise.txt". A path with neither
    // separator is returned whole, and one ending in a separator gives an empty string.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Builds the "Quote Books" page: a folder row, a checkable book list, an info panel and a pop-up
// menu. The object names set here are the keys that ControlAs and Text look up, so a renamed
// widget makes those lookups return null. The list starts empty; FillBooksList fills it.
void TOptionsForm::BuildQuoteBooksPage()
{
    QVBoxLayout* page = nullptr;
    QWidget* sheet = AddPage("TabSheetBooks", QStringLiteral("Quote Books"), page);
    auto* dirRow = new QHBoxLayout;
    auto* dirLabel = new QLabel(QStringLiteral("Quotes Directory:"));
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("EditBookDir"));
    dirLabel->setBuddy(edit);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName(QStringLiteral("ButtonBrowseBookDir"));
    browse->setFlat(true);
    dirRow->addWidget(dirLabel);
    dirRow->addWidget(edit, 1);
    dirRow->addWidget(browse);
    page->addLayout(dirRow);
    // Browsing ends with a rescan, which refills the list once it finishes.
    connect(browse, &QPushButton::clicked, this, [this] { ButtonBrowseBookDirClick(); });

    auto* listLabel = new QLabel(QStringLiteral("Books Available (check one or more):"));
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("CheckListBoxBooks"));
    // With single selection, SelectedBookEntry only needs the first selected item.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // CustomContextMenu makes right-clicks raise customContextMenuRequested, which the handler
    // below uses to show PopupMenuBooks.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    listLabel->setBuddy(list);
    page->addWidget(listLabel);
    page->addWidget(list, 2);

    page->addWidget(
        new QLabel(QStringLiteral("Select book for more info (right-click for options)")));
    // Plain text laid out per line: a book file's header is one line of
    // any length.
    auto* info = new QPlainTextEdit;
    info->setObjectName(QStringLiteral("RichEditBookInfo"));
    info->setReadOnly(true);
    info->setPlainText(QStringLiteral("Info about Selected Book"));
    page->addWidget(info, 1);

    PopupMenuBooks = new QMenu(this);
    PopupMenuBooks->setObjectName(QStringLiteral("PopupMenuBooks"));
    // Each menu action is named and connected with the form as context, so the connections end
    // when the form is destroyed.
    auto addItem = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromUtf8(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    addItem(
        PopupMenuBooks, "EditThisBookItem", "&Edit This Book", [this] { EditThisBookItemClick(); });
    addItem(PopupMenuBooks, "VisitWebpageforBookItem", "Visit Webpage for Book",
        [this] { VisitWebpageforBookItemClick(); });
    PopupMenuBooks->addSeparator();
    QMenu* exportMenu = PopupMenuBooks->addMenu(QStringLiteral("E&xport this Book"));
    addItem(exportMenu, "MenuItemExportMultilinePercents",
        "&Multiline entries separated by % (Fortune)",
        [this] { MenuItemExportMultilinePercentsClick(); });
    addItem(exportMenu, "MenuItemExportSingleLines", "&Single line entires with embedded \\n",
        [this] { MenuItemExportSingleLinesClick(); });
    PopupMenuBooks->addSeparator();
    addItem(PopupMenuBooks, "RescanBookDirectoryItem", "&Rescan Book Directory",
        [this] { RescanBookDirectoryItemClick(); });

    // itemChanged also fires for the check states that FillBooksList sets.
    // CheckListBoxBooksClickCheck ignores those while FillingBooks is true.
    connect(list, &QListWidget::itemChanged, this, [this] { CheckListBoxBooksClickCheck(); });
    // clear() and the new rows change the selection during a refill. Those changes are skipped so
    // the info panel does not count books mid-fill.
    connect(list, &QListWidget::itemSelectionChanged, this, [this] {
        if (!FillingBooks)
            CheckListBoxBooksClick();
    });
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& pos) {
        // The menu acts on the book under the pointer.
        if (QListWidgetItem* item = list->itemAt(pos))
            list->setCurrentItem(item);
        // The position arrives in viewport coordinates, so it is mapped from the viewport and not
        // from the list itself.
        PopupMenuBooks->popup(list->viewport()->mapToGlobal(pos));
    });
    // The info panel is refreshed each time the books tab becomes the current page.
    connect(OptionTreePageControl, &QTabWidget::currentChanged, this, [this, sheet] {
        if (OptionTreePageControl->currentWidget() == sheet)
            TabSheetBooksShow();
    });
}

std::string TOptionsForm::BookDisplayName(const ConfigEntryBook& entry)
{
    std::string name = entry.book.GetTitle();
    // An empty title falls back to the entry's label, so every row has a name.
    return name.empty() ? entry.GetLabel() : name;
}

void TOptionsForm::FillBooksListOnce()
{
    // The list is filled only on the first call. BooksListed is set even when FillBooksList found
    // no list widget.
    if (!BooksListed)
        FillBooksList();
    BooksListed = true;
}

void TOptionsForm::FillBooksList()
{
    auto* list = ControlAs<QListWidget>("CheckListBoxBooks");
    if (!list)
        return;
    // clear() and setCheckState raise the list's signals. Without this flag, filling the list
    // would rewrite the disabled-book memo as if the user had unchecked rows.
    FillingBooks = true;
    list->clear();
    if (Books) {
        // Rows are added in entry order, so row i is Books->Entry(i). SelectedBookEntry relies on
        // this.
        for (int i = 0; i < Books->Count(); ++i) {
            const ConfigEntryBook* entry = Books->Entry(i);
            auto* item = new QListWidgetItem(ToQ(BookDisplayName(*entry)), list);
            // Rows are made checkable on top of their default flags; the check state mirrors the
            // book's enabled flag.
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(entry->book.enabled ? Qt::Checked : Qt::Unchecked);
        }
    }
    FillingBooks = false;
}

void TOptionsForm::ApplyDisabledBooks()
{
    // The disabled set comes from the Internal page's memo, one name per line.
    if (Books)
        Books->SetDisabledBooks(Lines("MemoDisabledBooks"));
}

void TOptionsForm::RescanBookDirectory(std::function<void()> then)
{
    // The folder is whatever the edit holds now. `then` is handed on to the store.
    if (Books)
        Books->RescanBooks(Text("EditBookDir"), std::move(then));
}

void TOptionsForm::RescanBookDirectoryItemClick()
{
    // If the form is deleted before the rescan calls back, the QPointer is null and nothing is
    // refilled.
    RescanBookDirectory([form = QPointer<TOptionsForm>(this)] {
        if (form)
            form->FillBooksList();
    });
}

void TOptionsForm::CheckListBoxBooksClickCheck()
{
    // Nothing is done while the list is being filled or when there is no store.
    if (FillingBooks || !Books)
        return;
    auto* list = ControlAs<QListWidget>("CheckListBoxBooks");
    auto* memo = ControlAs<QPlainTextEdit>("MemoDisabledBooks");
    std::vector<std::string> names;
    QStringList disabled;
    // Unchecked rows are collected by their shown name. Rows A checked, B and C unchecked give
    // names {B, C} and the memo text "B\nC".
    for (int i = 0; list && i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            continue;
        names.push_back(FromQ(list->item(i)->text()));
        disabled << list->item(i)->text();
    }
    Books->SetDisabledBooks(names);
    if (memo)
        memo->setPlainText(disabled.join(QLatin1Char('\n')));
    // Once the disabled set changes, the store is marked for reloading.
    Books->MarkReloadNeeded();
}

void TOptionsForm::ButtonBrowseBookDirClick()
{
    // The picker starts at the store's folders; without a store it gets an empty start.
    const std::string folder
        = PickFolder("Browse for Book/Quote Folder..", Books ? Books->GetFolders() : std::string());
    // An empty result means the picker was cancelled; the edit is left alone.
    if (folder.empty())
        return;
    if (auto* edit = ControlAs<QLineEdit>("EditBookDir"))
        edit->setText(ToQ(folder));
    // This goes through the QPointer-guarded rescan, so the list refills when the rescan calls
    // back.
    RescanBookDirectoryItemClick();
}

ConfigEntryBook* TOptionsForm::SelectedBookEntry() const
{
    auto* list = ControlAs<QListWidget>("CheckListBoxBooks");
    if (!list || !Books)
        return nullptr;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    // This row equals the entry index because FillBooksList adds rows in entry order.
    const int row = list->row(selected.first());
    // The list is refilled after every rescan; an index past the books is stale.
    if (row < 0 || row >= Books->Count())
        return nullptr;
    return Books->Entry(row);
}

BookStore* TOptionsForm::SelectedBook() const
{
    ConfigEntryBook* entry = SelectedBookEntry();
    return entry ? &entry->book : nullptr;
}

void TOptionsForm::CheckListBoxBooksClick()
{
    auto* info = ControlAs<QPlainTextEdit>("RichEditBookInfo");
    if (!info)
        return;
    // The panel is cleared first, so with no selection it stays empty.
    info->clear();
    ConfigEntryBook* entry = SelectedBookEntry();
    if (!entry)
        return;
    BookStore* book = &entry->book;
    if (!book->loaded) {
        // A book never loaded may hold only the count of a header peek:
        // count its file once, without keeping quotes, leaving its texts
        // alone. A rescanned book (a new store, or the same one read anew)
        // no longer shows the count found, and is counted again.
        const auto known = countedBooks_.find(book);
        // Counts are cached per BookStore pointer and kept with the path and count they were taken
        // from. Book X counted at 42 is read again only if its path changes or its count is no
        // longer 42.
        if (known == countedBooks_.end() || known->second.path != book->GetPath()
            || known->second.count != book->count) {
            // The temporary store is dropped when the block ends, so only its count is kept.
            BookStore counted;
            if (counted.LoadQuoteFile(book->GetPath(), false, true))
                book->count = counted.count;
            // The entry is written even when the load fails, so an unreadable file is not re-read
            // on each click while its path and count stay the same.
            countedBooks_[book] = { book->GetPath(), book->count };
        }
    }
    // A book titled "Wisdom" with 42 entries, not loaded, shows "Wisdom (42 entries) - on disk",
    // then its URL line, then its meta info.
    const std::string lines = BookDisplayName(*entry) + " (" + std::to_string(book->count)
        + " entries)" + (book->loaded ? " - cached" : " - on disk") + "\n" + book->GetUrl() + "\n"
        + book->GetMetaInfo();
    sd::platform::SetBoundedPlainText(info, ToQ(lines));
}

void TOptionsForm::TabSheetBooksShow()
{
    CheckListBoxBooksClick();
}

void TOptionsForm::EditThisBookItemClick()
{
    const BookStore* book = SelectedBook();
    // A book with no path has nothing to open.
    if (!book || book->GetPath().empty())
        return;
    // QFileInfo resolves a relative path against the current folder before it goes to the desktop.
    sd::platform::OpenDocumentOrTell(FromQ(QFileInfo(ToQ(book->GetPath())).absoluteFilePath()));
}

void TOptionsForm::VisitWebpageforBookItemClick()
{
    const BookStore* book = SelectedBook();
    if (!book)
        return;
    // The link is the quote file's text: a program path, a local file or a
    // script address would be run or opened by the desktop. Anything but a
    // web address is left alone, silently.
    const std::string link = book->GetUrl();
    if (IsOpenableWebLink(link))
        sd::platform::OpenDocumentOrTell(link);
}

void TOptionsForm::MenuItemExportMultilinePercentsClick()
{
    // This is the Fortune layout: entries are separated by a line holding only "%".
    ExportBook(true, "\n%\n");
}

void TOptionsForm::MenuItemExportSingleLinesClick()
{
    // Each entry is one line; embedded line breaks are presumably the "\n" the menu caption names,
    // done by ExportQuotes.
    ExportBook(false, "\n");
}

void TOptionsForm::ExportBook(bool multiLine, const std::string& separator)
{
    BookStore* book = SelectedBook();
    if (!book || !Books)
        return;
    // The generation and path are taken before the modal dialog, because the dialog may let a
    // rescan replace the stores.
    const std::uint64_t generation = Books->Generation();
    const std::string bookPath = book->GetPath();
    FileDialogRequest request;
    request.save = true;
    // "/q/wise.txt" gives the proposed name "exported_wise.txt".
    request.fileName = "exported_" + FileNamePart(bookPath);
    request.filter = kExportFilter;
    request.title = "Export " + book->GetTitle() + " as..";
    request.defaultExt = ".txt";
    const std::optional<std::string> file
        = sd::platform::Get<DisplayDialogs>().AskFile(this, request);
    if (!file)
        return;
    // The file dialog ran events: after a rescan the book is looked up again.
    if (Books->Generation() != generation) {
        // The book is looked up again by path, and the first entry with that path wins. If no
        // entry matches, nothing is exported and nothing is shown.
        book = nullptr;
        for (int i = 0; !book && i < Books->Count(); ++i)
            if (Books->Entry(i)->book.GetPath() == bookPath)
                book = &Books->Entry(i)->book;
        if (!book)
            return;
    }
    book->ExportQuotes(*file, multiLine, separator);
}
