#include "KoBookManager.h"

#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"

#include <algorithm>

namespace {

// A book never read is counted (not loaded) before its count is used.
void CountIfNeverRead(BookStore& book)
{
    if (book.count == -1)
        book.LoadQuoteFile(book.GetPath(), false, true);
}

} // namespace

ConfigEntryBook::ConfigEntryBook()
{
    CreateImageList();
}

ConfigEntryBook::ConfigEntryBook(
    const std::string& path, const std::string& labelBaseFolder, int labelMode)
    : ConfigEntry(path, labelBaseFolder, labelMode)
{
    CreateImageList();
    LoadBook(path, false, false);
    if (book.GetTitle().empty())
        book.SetTitle(GetLabel());
}

ConfigEntryBook::~ConfigEntryBook()
{
    DeleteImageList();
}

bool ConfigEntryBook::LoadBook(const std::string& fileName, bool store, bool scanAll)
{
    book.LoadQuoteFile(fileName, store, scanAll);
    return true;
}

void ConfigEntryBook::CreateImageList()
{
    imageList = std::make_unique<KoConfigEntryManager>();
    imageList->markDuplicates = false;
}

void ConfigEntryBook::DeleteImageList()
{
    UnloadBook();
    imageList.reset();
}

void ConfigEntryBook::ClearImages()
{
    if (imageList)
        imageList->Clear();
}

int ConfigEntryBook::RescanImages()
{
    if (!imageList)
        return 0;
    imageList->SetFolders(GetFolder());
    imageList->SetFileFilter(sd::kMediaFileFilter, false, true);
    imageList->Clear();
    imageList->Scan(true);
    return imageList->Count();
}

void ConfigEntryBook::SetImageFolders(const std::string& folderList)
{
    if (imageList)
        imageList->SetFoldersRaw(folderList);
}

void KoBookManager::RescanBooks()
{
    SetFileFilter(sd::kBookFileFilter, false, true);
    ResolveBookFolder();
    Clear();
    Scan(true);
    RemoveEntriesIf([](const ConfigEntryBook& entry) {
        const std::string name = ToLowerAscii(LastPathComponent(entry.GetPath()));
        return name == "credits.txt" || name == "readme.txt";
    });
    ReloadBooks();
}

std::string KoBookManager::ResolveBookFolder()
{
    if (IsDirectory(folders))
        return folders;
    std::string candidate = baseFolder_ + folders;
    if (!IsDirectory(candidate))
        candidate = baseFolder_ + "/" + folders;
    if (!IsDirectory(candidate))
        return folders;
    folders = candidate;
    return candidate;
}

void KoBookManager::ReloadBooks()
{
    ApplyDisabledBooks();
    LoadBooks(true);
    CountQuotes();
    RefreshBookImages();
}

void KoBookManager::ApplyDisabledBooks()
{
    for (const auto& entry : Entries()) {
        std::string name = entry->book.GetTitle();
        if (name.empty())
            name = entry->GetLabel();
        entry->book.enabled = !IsBookDisabled(name);
    }
}

bool KoBookManager::IsBookDisabled(const std::string& name) const
{
    return std::find(disabledBooks.begin(), disabledBooks.end(), name) != disabledBooks.end();
}

void KoBookManager::AddDisabledBook(const std::string& name)
{
    if (!IsBookDisabled(name))
        disabledBooks.push_back(name);
}

void KoBookManager::LoadBooks(bool force)
{
    for (const auto& entry : Entries()) {
        BookStore& book = entry->book;
        if (book.enabled) {
            if (!book.loaded)
                book.SetLoaded(true);
            if (force) {
                book.FreeQuotes();
                book.SetLoaded(true);
            }
        } else {
            book.SetLoaded(false);
        }
    }
    reloadNeeded = false;
}

void KoBookManager::CountQuotes()
{
    totalQuotes = 0;
    for (const auto& entry : Entries()) {
        BookStore& book = entry->book;
        if (!book.enabled)
            continue;
        CountIfNeverRead(book);
        totalQuotes += book.count;
    }
}

std::string KoBookManager::GetQuoteByIndex(int index, BookStore*& book, ConfigEntryBook*& entry)
{
    book = nullptr;
    entry = nullptr;
    for (const auto& candidate : Entries()) {
        BookStore& store = candidate->book;
        if (!store.enabled)
            continue;
        CountIfNeverRead(store);
        if (index < store.count) {
            book = &store;
            entry = candidate.get();
            return store.GetQuote(index);
        }
        index -= store.count;
    }
    return {};
}

std::string KoBookManager::GetRandomQuote(BookStore*& book, ConfigEntryBook*& entry)
{
    int index = RandomInt(0, totalQuotes - 1);
    if (index >= totalQuotes)
        index = totalQuotes - 1;
    if (index < 0) {
        book = nullptr;
        entry = nullptr;
        return "No quotes found.";
    }
    return GetQuoteByIndex(index, book, entry);
}

ConfigEntryBook* KoBookManager::PickRandomBook()
{
    std::vector<ConfigEntryBook*> enabled;
    for (const auto& entry : Entries())
        if (entry->book.enabled)
            enabled.push_back(entry.get());
    if (enabled.empty())
        return nullptr;
    return enabled[static_cast<size_t>(RandomInt(0, static_cast<int>(enabled.size()) - 1))];
}

int KoBookManager::RefreshBookImages()
{
    int total = 0;
    for (const auto& entry : Entries()) {
        // A book directly in one of the book folders gets no images of its
        // own; one in a subfolder gets that subfolder's.
        if (entry->book.enabled && !IsPathInList(folders, entry->GetFolder()))
            total += entry->RescanImages();
        else
            entry->ClearImages();
    }
    return total;
}

std::string KoBookManager::GetBookImageFolders() const
{
    std::string result;
    for (const auto& entry : Entries()) {
        if (!entry->book.enabled)
            continue;
        const std::string imageFolders = entry->GetImageFolders();
        if (imageFolders.empty())
            continue;
        if (!result.empty())
            result += '|';
        result += imageFolders;
    }
    return result;
}

std::string KoBookManager::ExpandQuoteEscapes(std::string text)
{
    ReplaceAllString(text, "\\n", "\r\n", true);
    ReplaceAllString(text, "\\t", "   ", true);
    ReplaceAllString(text, "\\\\", "\\", false);
    return text;
}

ConfigEntryBook* KoBookManager::CreateEntry(const std::string& path)
{
    if (EndsWithNoCase(path, "readme.txt") || EndsWithNoCase(path, "credits.txt"))
        return nullptr;
    return AppendEntry(std::make_unique<ConfigEntryBook>(path, folders, 0));
}
