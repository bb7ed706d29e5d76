#pragma once
// TOptionsForm: the display program's options dialog. Its controls are the
// program's settings: each control's objectName is the settings key's
// control name (misspellings kept), its designed value the default of
// DisplaySettingDefaults(). The rest of the program reads them through
// IDisplayOptions; the dialog's property saver (rsPropSaver, section
// "Options.rsPropSaver") stores them when the main form asks.
//
// The dialog talks to the main form only through OptionsHost. File and font
// dialogs go through DisplayDialogs, the folder picker through the platform
// Dialogs, message boxes through MessageBoxes, so tests drive every handler
// headless. GUI thread only.

#include "display/core/DisplayOptions.h"
#include "storage/qt/rsPropSaver.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

class BookStore;
class ConfigEntryBook;
class IOptionsBooks;
class QAbstractButton;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class TFileDropper;
class TMyBrowseForFolder;
class TQmOptionsTree_Connector;

// What the options dialog asks of the main form.
class OptionsHost {
public:
    virtual ~OptionsHost() = default;
    // The dialog closed; accepted when through Accept.
    virtual void OptionsClosed(bool accepted) = 0;
    // Apply the current settings without saving (Apply, after a restore).
    virtual void ApplySettings() = 0;
    // Save the settings to another file / load them from one; false on failure.
    virtual bool BackupSettingsTo(const std::string& file) = 0;
    virtual bool RestoreSettingsFrom(const std::string& file) = 0;
    // The configuration folder, ending in "/".
    virtual std::string ConfigFolder() const = 0;
    // The main form's window (hidden while pickers and file dialogs show); may be null.
    virtual QWidget* MainWindow() = 0;
    virtual void ShowHelpFile() = 0;
    virtual void StartUpdateCheck(const std::string& arguments) = 0;
};

// A group of radio buttons whose chosen index is the ItemIndex property.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
    int ItemIndex() const; // -1 when none is chosen
    std::string ItemText() const; // "" when none is chosen
    void SetItemIndex(int index); // out of range: none chosen

private:
    QButtonGroup* buttons_;
};

// A label that carries a quote font. It shows its text in its font's face,
// style and colour but at a readable size, whatever the font's size.
class TFontLabel : public QLabel {
    Q_OBJECT
public:
    explicit TFontLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TOptionsForm : public QDialog, public IDisplayOptions {
    Q_OBJECT
public:
    explicit TOptionsForm(QWidget* parent = nullptr);
    ~TOptionsForm() override;

    // ---- fields ----
    int Accepted = 0; // closed with Accept
    bool FillingBooks = false; // the book list is being filled
    bool ImagesChanged = false; // an image folder setting changed
    // The main form's book collection, not owned: read, and rescanned
    // through its owner, which waits for a scene being built.
    IOptionsBooks* Books = nullptr;
    bool BooksListed = false; // the book list was filled once

    OptionsHost* Host = nullptr; // not owned

    // Stores every setting under "Options.rsPropSaver"; linked to the
    // storage by the main form.
    TrsPropSaver rsPropSaver;

    // ---- IDisplayOptions, over the controls ----
    int Int(std::string_view control) const override;
    bool Bool(std::string_view control) const override;
    std::string Text(std::string_view control) const override;
    DisplayFont Font(std::string_view control) const override;

    // The control with that objectName, or null.
    QWidget* Control(std::string_view name) const;
    template <class T> T* ControlAs(std::string_view name) const
    {
        return qobject_cast<T*>(Control(name));
    }

    // ---- showing ----
    int RunModal(); // clears Accepted and ImagesChanged, runs modally, returns Accepted
    void ShowModeless(); // clears Accepted and ImagesChanged, shows without waiting
    void SetWindowed(bool windowed);
    void ShowDesktopExtent(int width, int height);
    // Reports the close to the host.
    void ReportClosed();

    // ---- buttons ----
    void ButtonAcceptClick();
    void ButtonCancelClick();
    void ButtonApplyClick();
    void ButtonHelpClick();
    void Button1Click();
    void ButtonCheckUpdatesClick();
    void ButtonShowFormattingHelpClick();
    // The date format help text (CR LF line ends).
    static std::string DateFormattingHelpText();

    // ---- fonts ----
    void ChooseLabelFont(QLabel* label);
    void ButtonRestoreDefaultFontClick();

    // ---- image folders ----
    void ButtonAddNewImageDirectoryClick();
    void FileDropperDefaultImagesDrop(QObject* sender, const std::string& path);
    void FileDropperRejectImageDirsDrop(QObject* sender, const std::string& path);
    void ImageDirsChangeEvent();
    // The chosen folder or "" (cancelled). Hides the main form and the
    // dialog while the picker shows and shows both again afterwards.
    std::string PickFolder(const std::string& title, const std::string& startFolder);

    // ---- backup and restore ----
    void MenuItem_SaveSettingsClick();
    void MenuItem_RestoreSettingsClick();

    // ---- quote books (OptionsFormBooks.cpp) ----
    // The list shows the books of Books in the collection's order, checked
    // when enabled, each by BookDisplayName. The names of the unchecked ones
    // are kept in the hidden MemoDisabledBooks (stored with the settings);
    // they take effect when the settings are applied.
    void FillBooksListOnce(); // FillBooksList the first time only
    void FillBooksList();
    // The lines of MemoDisabledBooks become the collection's disabled names,
    // as they stand (an empty line too); the check marks follow at the next fill.
    void ApplyDisabledBooks();
    // The collection's folder list becomes EditBookDir's text, then
    // RescanBooks; `then` runs after the rescan (which waits for a scene
    // being built).
    void RescanBookDirectory(std::function<void()> then = {});
    void RescanBookDirectoryItemClick(); // RescanBookDirectory, then FillBooksList
    // A check mark changed: the disabled names and MemoDisabledBooks are
    // rebuilt from the unchecked items and the books marked for a reload.
    void CheckListBoxBooksClickCheck();
    void ButtonBrowseBookDirClick();
    // The book of the selected item; null when none is selected.
    BookStore* SelectedBook() const;
    // Shows the selected book's title, entry count (" - cached" when its
    // quotes are in memory, " - on disk" otherwise; a book not in memory is
    // counted from its file once), web link and meta info in RichEditBookInfo.
    void CheckListBoxBooksClick();
    void TabSheetBooksShow();
    // Opens the selected book's file with the desktop's handler.
    void EditThisBookItemClick();
    // Opens the selected book's web link, only when it is an http or https
    // address: the link comes from the quote file.
    void VisitWebpageforBookItemClick();
    void MenuItemExportMultilinePercentsClick(); // quotes as lines, "%" lines between
    void MenuItemExportSingleLinesClick(); // one quote per line, breaks as "\n"
    // Asks for a file ("exported_" + the book's file name proposed) and
    // writes the selected book's quotes there.
    void ExportBook(bool multiLine, const std::string& separator);
    // A book's name in the list and in the disabled names: its title, or
    // its label when the title is empty.
    static std::string BookDisplayName(const ConfigEntryBook& entry);

    // ---- about page ----
    // Puts the credits text (CR LF or LF line ends) into MemoExtraAboutInfo,
    // showing its beginning.
    void SetExtraAboutInfo(const std::string& text);

    QMenu* PopupMenuBooks = nullptr;

    // Page sheets and the tree (for tests and the main form).
    QTabWidget* OptionTreePageControl = nullptr;
    QTreeWidget* OptionTreeTreeView = nullptr;
    TQmOptionsTree_Connector* QmOptionsTree_Connector1 = nullptr;
    TFileDropper* FileDropperDefaultImages = nullptr;
    TFileDropper* FileDropperRejectImageDirs = nullptr;
    TMyBrowseForFolder* MyBrowseForFolder = nullptr;

public slots:
    void done(int result) override;

protected:
    // Marks the dialog "placementShown": its placement is now worth storing.
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    QWidget* AddPage(const char* objectName, const QString& caption, QVBoxLayout*& layout);
    void BuildGeneralPage();
    void BuildQuickMessagePage();
    void BuildTransitionsPage();
    void BuildMonitorPage();
    void BuildImageCellsPage();
    void BuildImageDirectoriesPage();
    void BuildQuoteCellsPage();
    void BuildQuoteFontsPage();
    void BuildQuoteBooksPage();
    void BuildDateCellsPage();
    void BuildDateDetailsPage();
    void BuildHelpPage();
    void BuildBuilderPage();
    void BuildAboutPage();
    void BuildInternalPage();
    void ApplyDesignedValues();
    void KeepChoicesInRange();
    void IndexControls();
    // Hides the main form while a picker shows, when it is visible (the
    // dialog stays: hiding it would end its modal run); true when it was.
    bool HideWindows();
    // Shows the main form again when HideWindows hid it.
    void ShowWindows(bool wereVisible);
    // The collection entry of the selected book item; null when none.
    ConfigEntryBook* SelectedBookEntry() const;

    std::unordered_map<std::string, QWidget*> controls_;
    // Books counted from their files: the book, its file and the count
    // found. A book rescanned since holds its header's count again.
    struct CountedBook {
        std::string path;
        std::int32_t count;
    };
    std::unordered_map<const BookStore*, CountedBook> countedBooks_;
};
