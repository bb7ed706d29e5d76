#pragma once
// The book collection: the quote files of the book folder as quote books,
// each with an image list of its own, and random quote draws over the books
// the user left enabled.
//
// The collection owns its entries; each entry owns its BookStore and its
// image list. Book and entry pointers handed out stay valid until the next
// RescanBooks or the collection's end. Nothing throws (apart from
// std::bad_alloc) and nothing is reported: a missing folder gives an empty
// collection, a file that cannot be read a book without quotes. Meant for
// the GUI thread.

#include "common/core/KoConfigManager.h"
#include "quotes/core/BookStore.h"

#include <memory>
#include <string>
#include <vector>

namespace sd {
// The quote files of the book folder.
inline constexpr char kBookFileFilter[] = "*.txt|*.zida|*.srt";
} // namespace sd

// One book of the collection: a file entry with its quotes and images.
class ConfigEntryBook : public ConfigEntry {
public:
    // An entry with no file: an empty book and an empty image list.
    ConfigEntryBook();
    // Reads the book's header texts (peek mode) but keeps no quotes; a book
    // whose header leaves the title empty is titled by the label.
    ConfigEntryBook(const std::string& path, const std::string& labelBaseFolder, int labelMode);
    ~ConfigEntryBook() override;

    // LoadQuoteFile on the book; always true.
    bool LoadBook(const std::string& fileName, bool store, bool scanAll);
    void UnloadBook() { book.Unload(); }

    void CreateImageList();
    // Unloads the book and deletes the image list.
    void DeleteImageList();
    void ClearImages();
    // Fills the image list with the media files of the book file's folder
    // and its subfolders; returns their number (0 without a list). A walk
    // never enters a kernel file system (/proc, /sys, /dev); folderLimit > 0
    // ends it after that many folders.
    int RescanImages(int folderLimit = 0);
    int GetImageCount() const { return imageList ? imageList->Count() : 0; }
    std::string GetImageFolders() const
    {
        return imageList ? imageList->GetFolders() : std::string();
    }
    // Sets the image list's folder text as given.
    void SetImageFolders(const std::string& folderList);

    BookStore book;
    std::unique_ptr<KoConfigEntryManager> imageList;
};

class KoBookManager : public KoConfigManager<ConfigEntryBook> {
public:
    KoBookManager() = default;

    void SetBaseFolder(const std::string& folder) { baseFolder_ = folder; }
    // Scans the folder list for book files (recursing), drops readme and
    // credits files, then ReloadBooks.
    void RescanBooks();
    // Turns a folder list that is no folder into baseFolder + list, or
    // baseFolder + "/" + list, when that names a folder.
    std::string ResolveBookFolder();
    // ApplyDisabledBooks, LoadBooks(true), CountQuotes, RefreshBookImages.
    void ReloadBooks();
    void ApplyDisabledBooks();
    // Compared exactly.
    bool IsBookDisabled(const std::string& name) const;
    void AddDisabledBook(const std::string& name);
    // Loads the enabled books (again when forced), unloads the disabled ones.
    void LoadBooks(bool force);
    void CountQuotes();

    // The quote at an index of all enabled books' quotes taken in order, with
    // its book and entry; "" and null pointers when no book holds it.
    std::string GetQuoteByIndex(int index, BookStore*& book, ConfigEntryBook*& entry);
    // One draw over the quotes of all enabled books (RandomInt, which
    // reaches every quote also beyond 32,768 of them); "No quotes found."
    // and null pointers when there are none.
    std::string GetRandomQuote(BookStore*& book, ConfigEntryBook*& entry);
    // A random enabled book; nullptr when none is enabled.
    ConfigEntryBook* PickRandomBook();
    // Rescans the image lists of the enabled books in a folder of their own
    // and clears the others; returns the number of images found.
    int RefreshBookImages();
    // The image folders of the enabled books, "|"-joined.
    std::string GetBookImageFolders() const;

    // The display form of a quote: "\n" becomes CR LF and "\t" three blanks
    // (each unless escaped by a backslash), then "\\" becomes "\".
    static std::string ExpandQuoteEscapes(std::string text);

    // A new book entry appended to the collection, labelled relative to the
    // folder list; nullptr for readme and credits files. Scans do not use it.
    virtual ConfigEntryBook* CreateEntry(const std::string& path);

    // Sum of the quote counts of the enabled books at the last CountQuotes.
    int totalQuotes = 0;
    // Names of the books the user switched off (a book's title, or its label
    // when the title is empty).
    std::vector<std::string> disabledBooks;
    // The books must be reloaded before use; LoadBooks clears it.
    bool reloadNeeded = true;

private:
    std::string baseFolder_;
};
