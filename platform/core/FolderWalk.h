#pragma once
// Folder listing and walking, the one way every scan reads folders.
//
// A listing holds a folder's names sorted (ASCII case folded, then byte
// order), regular files and folders only (symbolic links followed): pipes,
// sockets and devices are never listed, as opening a pipe would block its
// reader. A walk never enters a folder twice, so link loops end, and where a
// symbolic link leads to a folder inside the walked tree, the folder is
// walked under its own path and the link is skipped, whichever sorts first.
//
// Nothing here throws (apart from std::bad_alloc): a folder that cannot be
// read lists empty. One thread per walk.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sd::platform {

struct FolderId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
    size_t operator()(const FolderId& id) const noexcept
    {
        return std::hash<std::uint64_t>()(id.ino * 31 + id.dev);
    }
};

struct FolderItem {
    std::string name;
    bool isDirectory = false;
    bool isLink = false; // the name is a symbolic link (to a file or folder)
    FolderId id; // folders only
};

struct FolderListing {
    FolderId id; // the listed folder's own (see ListFolder)
    std::vector<FolderItem> items; // sorted; "." and ".." left out
};

// Lists a folder once (see the file comment), with no per-file stat where
// the directory entry tells the type. Empty when it cannot be read. Without
// withId the listing's id stays zero, for one system call less: a walk knows
// each subfolder's id from its parent's listing.
FolderListing ListFolder(const std::string& folder, bool withId = true);

// The order of ListFolder: ASCII case folded, bytes unsigned, ties broken by
// plain byte order so that the order is total.
bool FolderNameLess(std::string_view a, std::string_view b);

// "folder/name", without doubling a "/" that ends the folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// The state of one walk from one top folder.
class FolderWalk {
public:
    // top: the folder the walk starts from.
    explicit FolderWalk(const std::string& top);

    // When several passes walk the same tree, listings are read once.
    bool cacheListings = false;
    // The folder's listing: from the cache, or read into scratch. Only the
    // top folder's listing has its id.
    const FolderListing& List(const std::string& folder, FolderListing& scratch);

    // Starts a pass: nothing entered but the top folder.
    void Restart(const FolderId& topId);
    // True when the walk should enter the subfolder at path (listed as
    // item) now: not entered before, and not a link into the walked tree.
    bool Enter(const std::string& path, const FolderItem& item);

private:
    std::string top_;
    std::string topReal_; // the top folder's real path; "" when unknown
    std::unordered_map<std::string, FolderListing> cache_;
    std::unordered_set<FolderId, FolderIdHash> entered_;
};

} // namespace sd::platform
