/*
 * Keeps the collection of quote books found under the book folders and draws quotes from the
 * enabled ones. RescanBooks finds the files and builds one ConfigEntryBook per file, whose
 * constructor reads that book's header. ReloadBooks then applies the disabled list, loads or
 * unloads each book, sums the quote counts into totalQuotes and rebuilds the per-book image lists.
 * GetRandomQuote and GetQuoteByIndex rely on totalQuotes and each book's count agreeing, so
 * CountQuotes must run after any change to which books are enabled. Image scans go through a
 * BookImageList, which can cap how many folders one walk visits and keeps out kernel file systems.
 */
#include "KoBookManager.h"

#include "common/core/FileUtils.h"
#include "common/core/MediaFileTypes.h"
#include "common/core/StringUtils.h"

#include <algorithm>
#include <unordered_set>

#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

// True for a folder of a file system that the kernel makes up (processes,
// devices, its own settings): walking one may never end or may block.
bool IsKernelFolder(const std::string& folder)
{
    constexpr long kProc = 0x9fa0, kSysfs = 0x62656572, kDevpts = 0x1cd1, kDebugfs = 0x64626720,
                   kTracefs = 0x74726163, kSecurityfs = 0x73636673, kCgroup = 0x27e0eb,
                   kCgroup2 = 0x63677270, kDevtmpfs = 0x01021994;
    struct statfs fs { };
    // A folder that statfs cannot read counts as ordinary.
    if (::statfs(folder.c_str(), &fs) != 0)
        return false; // the walk finds nothing there either
    switch (static_cast<long>(fs.f_type)) {
    case kProc:
    case kSysfs:
    case kDevpts:
    case kDebugfs:
    case kTracefs:
    case kSecurityfs:
    case kCgroup:
    case kCgroup2:
        return true;
    default:
        break;
    }
    // /dev is an ordinary tmpfs (devtmpfs): known by its device number.
    struct stat folderStat {
    }, devStat {};
    // A file system of this type counts as kernel only when it is the one mounted at /dev, judged
    // by an equal st_dev; other mounts of the same type are walked.
    if (static_cast<long>(fs.f_type) == kDevtmpfs && ::stat(folder.c_str(), &folderStat) == 0
        && ::stat("/dev", &devStat) == 0)
        return folderStat.st_dev == devStat.st_dev;
    return false;
}

// A book's image list: skips kernel folders and walks at most folderLimit
// folders (the top one included; each pattern walks the same ones).
class BookImageList : public KoConfigEntryManager {
public:
    bool AcceptSubfolder(const std::string& subfolder) override
    {
        // A subfolder already in accepted passes without using a slot, so the walk for each file
        // pattern over the same folders gets the same answer. With folderLimit 3, the first two
        // new subfolders are taken (0+1 and 1+1 are below 3) and the third is refused (2+1 >= 3),
        // which with the top folder makes three.
        if (folderLimit > 0 && !accepted.contains(subfolder)) {
            if (accepted.size() + 1 >= static_cast<size_t>(folderLimit))
                return false;
            accepted.insert(subfolder);
        }
        return !IsKernelFolder(subfolder);
    }
    int folderLimit = 0;
    std::unordered_set<std::string> accepted;
};

// A book never read is counted (not loaded) before its count is used.
void CountIfNeverRead(BookStore& book)
{
    // CountQuotes and GetQuoteByIndex both call this, so the sum the first builds and the per-book
    // offsets the second walks agree.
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
    // With store false no quotes are kept; only the header is read here.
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
    imageList = std::make_unique<BookImageList>();
    imageList->markDuplicates = false;
}

void ConfigEntryBook::DeleteImageList()
{
    // This unloads the book as well, so the destructor frees both the book and the list.
    UnloadBook();
    imageList.reset();
}

void ConfigEntryBook::ClearImages()
{
    if (imageList)
        imageList->Clear();
}

int ConfigEntryBook::RescanImages(int folderLimit)
{
    if (!imageList)
        return 0;
    imageList->SetFolders(GetFolder());
    imageList->SetFileFilter(sd::MediaFileFilter(), false, true);
    imageList->Clear();
    // This check comes after Clear, so a book in a kernel folder ends with an empty list rather
    // than a stale one.
    if (IsKernelFolder(GetFolder()))
        return 0;
    auto* bounded = dynamic_cast<BookImageList*>(imageList.get());
    if (bounded) {
        // The limit and the accepted set apply only to this Scan and are reset afterwards, so
        // later scans of the same list are unbounded and no folders carry over. A list of another
        // type gets no limit.
        bounded->folderLimit = folderLimit;
        bounded->accepted.clear();
    }
    imageList->Scan(true);
    if (bounded) {
        bounded->folderLimit = 0;
        bounded->accepted.clear();
    }
    return imageList->Count();
}

void ConfigEntryBook::SetImageFolders(const std::string& folderList)
{
    if (imageList)
        imageList->SetFoldersRaw(folderList);
}

void KoBookManager::RescanBooks()
{
    // The filter must be set before Scan. Clear drops the old entries, so book and entry pointers
    // handed out earlier are no longer valid.
    SetFileFilter(sd::kBookFileFilter, false, true);
    ResolveBookFolder();
    Clear();
    Scan(true);
    // Names are compared by exact lowercased file name, unlike CreateEntry, whose ending test also
    // drops names such as "oldreadme.txt".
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
    // This runs first because loading, counting and image rescans all read each book's enabled
    // flag.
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
    // Without force, an enabled book that is already loaded is left as is; with force, its quotes
    // are freed and it is loaded again.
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
        // Example: with enabled counts 3 and 5 and index 4, 4 is not below 3, so index becomes 1
        // and the second book's quote 1 is returned.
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
    // With no quotes, totalQuotes - 1 is -1, so whatever RandomInt returns, the index ends at most
    // -1 and the "No quotes found." branch is taken.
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
    // Each enabled book is equally likely, whatever its quote count.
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
        // Books with no image folders are skipped, so no empty item lands between separators.
        if (!result.empty())
            result += '|';
        result += imageFolders;
    }
    return result;
}

std::string KoBookManager::ExpandQuoteEscapes(std::string text)
{
    // The doubled backslash is collapsed last, after the two escapes have been expanded.
    ReplaceAllString(text, "\\n", "\r\n", true);
    ReplaceAllString(text, "\\t", "   ", true);
    ReplaceAllString(text, "\\\\", "\\", false);
    return text;
}

ConfigEntryBook* KoBookManager::CreateEntry(const std::string& path)
{
    if (EndsWithNoCase(path, "readme.txt") || EndsWithNoCase(path, "credits.txt"))
        return nullptr;
    // The entry is labelled relative to the folder list, with label mode 0.
    return AppendEntry(std::make_unique<ConfigEntryBook>(path, folders, 0));
}
