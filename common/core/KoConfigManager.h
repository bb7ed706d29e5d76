#pragma once
// Folder-scanned file collections: a list of files found by walking folders
// with wildcard patterns, each file one entry with its path and a short label.
//
// Lists of folders, patterns and reject tokens are "|"-separated texts taken
// apart with NextToken. Paths use "/". Patterns match without regard to ASCII
// case ("*.jpg" finds "IMG_1.JPG"); "*" and "?" are the only wildcards and
// "*.*" matches every name. Folders are read and walked by
// platform/core/FolderWalk.h: names in sorted order, regular files and
// folders only, no folder entered twice, and a link into the walked tree
// skipped for the real folder's own path.
//
// A collection owns its entries: Clear(), every scan that clears first and
// the destructor delete them. Entry pointers stay valid until then. Nothing
// here throws (apart from std::bad_alloc) or reports errors: a folder that
// cannot be read simply yields no entries. Meant for one thread at a time.

#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/FolderWalk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The short name of a path: with an empty base folder, the file name after the
// last "/" or "\" up to its first "."; otherwise the part of the path after
// the base folder's length up to the next "." (the base is not compared with
// the path). Mode 1 appends "/"; mode 2 starts the label with the base
// folder's last component.
std::string RelativePathLabel(std::string_view path, std::string_view baseFolder, int labelMode);

namespace sd::detail {
struct LabelSpan {
    size_t start = 0;
    size_t size = 0;
};
LabelSpan FindLabelSpan(std::string_view path, std::string_view baseFolder, int labelMode);
} // namespace sd::detail

// One found file.
class ConfigEntry {
public:
    ConfigEntry() = default;
    // The label is computed here, once, with RelativePathLabel. The path is
    // taken by value so that a scan's freshly built path is moved, not copied.
    ConfigEntry(std::string path, const std::string& labelBaseFolder, int labelMode);
    virtual ~ConfigEntry() = default;

    ConfigEntry(const ConfigEntry&) = delete;
    ConfigEntry& operator=(const ConfigEntry&) = delete;

    std::string GetLabel() const { return std::string(Label()); }
    std::string_view Label() const
    {
        return labelInPath_ ? std::string_view(path_).substr(labelStart_, labelSize_)
                            : std::string_view(label_);
    }
    // A reference: sorts and scans compare paths without copying them.
    const std::string& GetPath() const { return path_; }
    // Changes the path only; the label stays as it was computed.
    void SetPath(const std::string& path);
    // The path in front of its last "/"; "" when it has none.
    std::string GetFolder() const;
    // Points the entry at a folder: the path becomes folder + "/dummyfile.txt",
    // so that GetFolder() gives the folder back as written.
    void SetFolder(const std::string& folder);

    // True when an entry with the same label was in the collection already
    // when this one was added (and the collection marks duplicates).
    bool duplicateLabel = false;
    // Last-write time, set only when the collection keeps file times and the
    // entry came from a folder listing.
    FILETIME lastWriteTime {};

private:
    // Gives the label a copy of its own before the path changes.
    void KeepLabel();

    std::string path_;
    std::string label_; // the label unless it is the piece of the path below
    size_t labelStart_ = 0;
    size_t labelSize_ = 0;
    bool labelInPath_ = false;
};

namespace sd {

// What the folder listing knew of a found name.
struct FindData {
    bool isDirectory = false;
    FILETIME lastWriteTime {}; // filled only when the collection keeps file times
};

// Windows-style wildcard match: "*" any run, "?" one character (a whole UTF-8
// sequence), ASCII letters without regard to case, "*.*" everything.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// One pattern of MatchesWildcard taken apart once, for the many names of a
// scan: "*", "*.*" and "*<text>" without further wildcards are decided
// without the general match. Refers to the pattern's text, which must
// outlive it.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool Matches(std::string_view name) const
    {
        switch (kind_) {
        case Kind::All:
            return true;
        case Kind::Suffix:
            // Most names of a scan fail on their last byte.
            return !name.empty() && FoldAscii(name.back()) == last_ && EndsWithNoCase(name, text_);
        default:
            return MatchesGeneral(name);
        }
    }

private:
    enum class Kind { All, Suffix, General };
    bool MatchesGeneral(std::string_view name) const;
    Kind kind_ = Kind::General;
    std::string_view text_; // Suffix: the text after the "*"; else the pattern
    char last_ = 0; // Suffix: the text's last byte, case folded
};

// The folder names that a scan never descends into.
bool IsSkippedSubfolderName(std::string_view name);

// The last-write time of a path as a file time; zero when it cannot be read.
FILETIME LastWriteTimeOf(const std::string& path);

namespace detail {

// The set of the labels of a collection's entries, which it refers to by
// the entries' indices, not copies: open addressing in one block of eight
// bytes a slot, so that the table of a large collection stays in the cache
// and marking duplicate labels costs about as little as listing a file. A
// label is read through its entry (only when the hashes agree), so it may
// move (SetPath) as long as it keeps its text.
class LabelSet {
public:
    // The label of the entry at an index of the owner.
    using LabelOf = std::string_view (*)(const void* owner, std::uint32_t index);

    // False when an entry with the same label was in the set already. The
    // indices must stay those of the same entries while the set is used.
    bool Insert(std::string_view label, std::uint32_t index, LabelOf labelOf, const void* owner);
    void Clear();

private:
    struct Slot {
        std::uint32_t indexPlusOne = 0; // 0: free
        std::uint32_t hash = 0; // the low bits of the label's hash
    };
    void Grow();

    std::vector<Slot> slots_; // a power of two in size, at most half full
    size_t used_ = 0;
};

} // namespace detail
} // namespace sd

template <class T> class KoConfigManager {
public:
    using EntryList = std::vector<std::unique_ptr<T>>;

    KoConfigManager() = default;
    virtual ~KoConfigManager() = default; // deletes the entries still held

    KoConfigManager(const KoConfigManager&) = delete;
    KoConfigManager& operator=(const KoConfigManager&) = delete;

    // ---- scan settings ---------------------------------------------------
    void SetFileFilter(const std::string& patterns, bool foldersOnlyFlag, bool recurseFlag)
    {
        includePatterns = patterns;
        foldersOnly = foldersOnlyFlag;
        recurse = recurseFlag;
    }
    // Empties the folder list, then AddFolders.
    void SetFolders(const std::string& folderList)
    {
        folders.clear();
        AddFolders(folderList);
    }
    // Appends each non-empty item, normalised ("\" to "/", one trailing "/"
    // dropped), unless the list holds it already (compared exactly).
    void AddFolders(const std::string& folderList);
    // The list becomes the text as given.
    void SetFoldersRaw(const std::string& folderList) { folders = folderList; }
    std::string GetFolders() const { return folders; }
    void SetRejectTokens(const std::string& rejectList) { rejectTokens = rejectList; }
    void SetRejectText(const std::string& rejectList) { SetRejectTokens(rejectList); }
    // Clears the target, then gives it this collection's patterns, folders,
    // reject tokens, foldersOnly, recurse and markDuplicates.
    template <class U> void CopySettingsTo(KoConfigManager<U>& target) const
    {
        target.Clear();
        target.includePatterns = includePatterns;
        target.folders = folders;
        target.rejectTokens = rejectTokens;
        target.foldersOnly = foldersOnly;
        target.recurse = recurse;
        target.markDuplicates = markDuplicates;
    }
    // The same copy seen from the target.
    template <class U> void CopyScanSettings(const KoConfigManager<U>& source)
    {
        source.CopySettingsTo(*this);
    }

    // ---- scanning ----------------------------------------------------------
    // Walks every folder item with the include patterns; labels are relative
    // to the item being walked.
    void Scan(bool clearFirst);
    // Walks a "|" list of folders (see the class comment); returns the number
    // of AddFile calls made, refused paths included. An item naming an
    // existing file adds that file and ends the walk of the list.
    int ScanFolder(const std::string& folderList, const std::string& patterns, bool recurseFlag,
        bool foldersOnlyFlag, const std::vector<std::string>& rejects);
    // Deletes every entry.
    void Clear()
    {
        seenLabels_.Clear();
        seenLabelsValid_ = true;
        entries_.clear();
    }

    // ---- entries ---------------------------------------------------------------
    int Count() const { return static_cast<int>(entries_.size()); }
    T* Entry(int index) const { return entries_[static_cast<size_t>(index)].get(); }
    const EntryList& Entries() const { return entries_; }
    // Reorders the entries; they stay owned by the collection.
    template <class Less> void SortEntries(Less less)
    {
        std::stable_sort(entries_.begin(), entries_.end(),
            [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return less(*a, *b); });
        InvalidateSeenLabels(); // it knows the entries by their indices
    }
    // Deletes the entries the predicate picks; the others keep their order.
    template <class Pred> int RemoveEntriesIf(Pred pick)
    {
        int removed = 0;
        std::erase_if(entries_, [&](const std::unique_ptr<T>& entry) {
            if (!pick(*entry))
                return false;
            ++removed;
            return true;
        });
        if (removed > 0)
            InvalidateSeenLabels();
        return removed;
    }
    // True when an entry of the collection other than the given one has the
    // same label.
    bool IsDuplicateName(const T* entry) const
    {
        for (const auto& other : entries_)
            if (other.get() != entry && other->Label() == entry->Label())
                return true;
        return false;
    }

    // ---- hooks -----------------------------------------------------------------
    // Makes the entry for an accepted path (see requiredText) and appends it;
    // nullptr when the path is refused. The path is taken by value: a scan
    // moves the path it built into the entry.
    virtual T* AddFile(std::string path, const sd::FindData* findData);
    // Called with each accepted path before its entry is made.
    virtual void OnFileFound(const std::string& /*path*/) { }
    // Called with each folder a walk enters (once per pattern).
    virtual void OnFolderScanned(const std::string& /*folder*/) { }
    // Asked before a walk descends into a subfolder.
    virtual bool AcceptSubfolder(const std::string& /*subfolder*/) { return true; }

    // ---- settings, assigned directly -------------------------------------------
    std::string includePatterns;
    std::string folders;
    std::string rejectTokens; // a folder whose path contains one is skipped
    std::string requiredText; // when set, the lower-cased path must contain it
    bool foldersOnly = false; // list matching folders instead of files
    bool recurse = false;
    bool markDuplicates = true;
    bool keepFileTimes = false;
    std::string labelBaseFolder; // the folder item being scanned; "" outside a scan
    int labelMode = 0;
    // Index pool of the non-repeating picks of the display; scans leave it alone.
    std::vector<int> indexPool;

protected:
    // Appends a new entry, marking its label as a duplicate when asked.
    T* AppendEntry(std::unique_ptr<T> entry)
    {
        if (!markDuplicates) {
            if (seenLabelsValid_)
                InvalidateSeenLabels(); // not kept up while nothing is marked
            entries_.push_back(std::move(entry));
            return entries_.back().get();
        }
        if (!seenLabelsValid_) {
            for (size_t i = 0; i < entries_.size(); ++i)
                seenLabels_.Insert(
                    entries_[i]->Label(), static_cast<std::uint32_t>(i), &LabelAt, this);
            seenLabelsValid_ = true;
        }
        entries_.push_back(std::move(entry));
        T* added = entries_.back().get();
        added->duplicateLabel = !seenLabels_.Insert(
            added->Label(), static_cast<std::uint32_t>(entries_.size() - 1), &LabelAt, this);
        return added;
    }

private:
    // Walks one folder (steps of ScanFolder for one item); wasFile tells that
    // the "folder" named a file, which was added instead.
    int WalkFolder(std::string folder, const std::string& patterns, bool recurseFlag,
        bool foldersOnlyFlag, const std::vector<std::string>& rejects,
        sd::platform::FolderWalk* outer, bool& wasFile);

    static std::string_view LabelAt(const void* owner, std::uint32_t index)
    {
        return static_cast<const KoConfigManager*>(owner)->entries_[index]->Label();
    }
    void InvalidateSeenLabels()
    {
        seenLabels_.Clear();
        seenLabelsValid_ = false;
    }

    EntryList entries_;
    // The labels of the entries held, so that duplicate marking does not
    // compare every new label with every entry. It refers to the entries by
    // index, and their label texts never change; removing or reordering
    // entries drops the set, which is rebuilt when next needed.
    sd::detail::LabelSet seenLabels_;
    bool seenLabelsValid_ = true;
};

using KoConfigEntryManager = KoConfigManager<ConfigEntry>;

// ---- template members --------------------------------------------------------

template <class T> void KoConfigManager<T>::AddFolders(const std::string& folderList)
{
    std::string rest = folderList;
    std::string item;
    while (NextToken(rest, item, '|')) {
        if (item.empty())
            continue;
        const bool root = item == "/" || item == "\\";
        NormalizeFolderPath(item);
        if (root)
            item.assign(1, '/');
        if (IsPathInList(folders, item))
            continue;
        if (!folders.empty())
            folders += '|';
        folders += item;
    }
}

template <class T> void KoConfigManager<T>::Scan(bool clearFirst)
{
    if (clearFirst)
        Clear();
    std::vector<std::string> rejects;
    std::string rest = rejectTokens;
    std::string token;
    while (NextToken(rest, token, '|'))
        if (!token.empty())
            rejects.push_back(token);

    rest = folders;
    while (NextToken(rest, labelBaseFolder, '|'))
        ScanFolder(labelBaseFolder, includePatterns, recurse, foldersOnly, rejects);
    labelBaseFolder.clear();
}

template <class T> T* KoConfigManager<T>::AddFile(std::string path, const sd::FindData* findData)
{
    if (!requiredText.empty() && ToLowerAscii(path).find(requiredText) == std::string::npos)
        return nullptr;
    OnFileFound(path);
    auto entry = std::make_unique<T>(std::move(path), labelBaseFolder, labelMode);
    if (keepFileTimes && findData)
        entry->lastWriteTime = findData->lastWriteTime;
    return AppendEntry(std::move(entry));
}

template <class T>
int KoConfigManager<T>::ScanFolder(const std::string& folderList, const std::string& patterns,
    bool recurseFlag, bool foldersOnlyFlag, const std::vector<std::string>& rejects)
{
    int count = 0;
    std::string rest = folderList;
    std::string folder;
    while (NextToken(rest, folder, '|')) {
        bool wasFile = false;
        count += WalkFolder(
            folder, patterns, recurseFlag, foldersOnlyFlag, rejects, nullptr, wasFile);
        if (wasFile)
            return count;
    }
    return count;
}

template <class T>
int KoConfigManager<T>::WalkFolder(std::string folder, const std::string& patterns,
    bool recurseFlag, bool foldersOnlyFlag, const std::vector<std::string>& rejects,
    sd::platform::FolderWalk* outer, bool& wasFile)
{
    using namespace sd::platform;
    if (folder.empty())
        return 0;
    const bool rejected = std::any_of(rejects.begin(), rejects.end(),
        [&](const std::string& r) { return folder.find(r) != std::string::npos; });
    if (rejected)
        return 0;
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A subfolder was listed as a folder: only a top-level item may name a file.
    if (!outer && FileExists(folder)) {
        AddFile(folder, nullptr);
        wasFile = true;
        return 1;
    }
    OnFolderScanned(folder);

    // A top-level item starts a walk of its own; a subfolder continues the
    // walk of its parent, which already marked it as entered.
    std::optional<FolderWalk> own;
    if (!outer) {
        own.emplace(folder);
        own->cacheListings = patterns.find('|') != std::string::npos;
    }
    FolderWalk& walk = outer ? *outer : *own;

    int count = 0;
    std::string patternRest = patterns;
    std::string pattern;
    while (NextToken(patternRest, pattern, '|')) {
        if (pattern.empty())
            continue;
        FolderListing scratch;
        const FolderListing& listing = walk.List(folder, scratch);
        const sd::WildcardPattern match(pattern);
        for (const FolderItem& item : listing.items) {
            if (item.isDirectory != foldersOnlyFlag || !match.Matches(item.name))
                continue;
            sd::FindData data;
            data.isDirectory = item.isDirectory;
            std::string path = JoinPath(folder, item.name);
            if (keepFileTimes)
                data.lastWriteTime = sd::LastWriteTimeOf(path);
            AddFile(std::move(path), &data);
            ++count;
        }
        if (!recurseFlag)
            continue;
        if (!outer)
            walk.Restart(listing.id); // every pattern walks the tree afresh
        for (const FolderItem& item : listing.items) {
            if (!item.isDirectory || sd::IsSkippedSubfolderName(item.name))
                continue;
            std::string sub = JoinPath(folder, item.name);
            if (!AcceptSubfolder(sub))
                continue;
            if (!walk.Enter(sub, item))
                continue; // reached again, or a link into the tree
            // The subfolder is walked by its path as it is: names may hold
            // "|", quotes or blanks at their ends.
            bool subWasFile = false;
            count += WalkFolder(
                std::move(sub), pattern, true, foldersOnlyFlag, rejects, &walk, subWasFile);
        }
    }
    return count;
}
