#include "FolderWalk.h"

#include "AsciiCase.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::platform {
namespace {

FolderId IdOf(const struct stat& st)
{
    return { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
}

bool Usable(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

std::string RealPath(const std::string& path)
{
    if (!Usable(path))
        return {};
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool IsInside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() < folder.size()
        || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// FolderNameLess, here so that the sort of a listing can inline it.
inline bool NameLess(std::string_view a, std::string_view b)
{
    // Equal bytes fold equally: only the rest needs folding. Names in one
    // folder often share a long start ("IMG_2024..."), skipped eight bytes
    // at a time.
    const size_t n = std::min(a.size(), b.size());
    size_t same = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; same + 8 <= n; same += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + same, 8);
            std::memcpy(&y, b.data() + same, 8);
            if (x != y) {
                same += static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
                break;
            }
        }
    }
    while (same < n && a[same] == b[same])
        ++same;
    const int folded = CompareNoCase(a.substr(same), b.substr(same));
    return folded != 0 ? folded < 0 : a < b;
}

// The first eight bytes of a name, ASCII case folded, as a number that
// orders names like NameLess wherever these bytes differ: names hold no NUL,
// so a shorter name pads with zeros and sorts first, as it does there.
std::uint64_t FoldedPrefix(std::string_view name)
{
    std::uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < name.size() ? static_cast<unsigned char>(FoldAscii(name[i])) : 0u);
    return key;
}

// Sorts by NameLess. The items are large and most names differ in their
// first bytes: small keys are sorted instead, and the items moved once.
void SortItems(std::vector<FolderItem>& items)
{
    struct Key {
        std::uint64_t prefix;
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keys.push_back({ FoldedPrefix(items[i].name), static_cast<std::uint32_t>(i) });
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix
                                    : NameLess(items[a.index].name, items[b.index].name);
    });
    std::vector<FolderItem> sorted;
    sorted.reserve(items.size());
    for (const Key& key : keys)
        sorted.push_back(std::move(items[key.index]));
    items.swap(sorted);
}

} // namespace

bool FolderNameLess(std::string_view a, std::string_view b)
{
    return NameLess(a, b);
}

FolderListing ListFolder(const std::string& folder, bool withId)
{
    FolderListing listing;
    if (!Usable(folder))
        return listing;
    // opendir opens with O_DIRECTORY and O_NONBLOCK (a pipe named like a
    // folder never blocks) and, unlike fdopendir, needs no check of the flags.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return listing;
    const int fd = ::dirfd(dir);
    struct stat self { };
    if (withId && ::fstat(fd, &self) == 0)
        listing.id = IdOf(self);
    // Room for a typical folder up front instead of growing from one item.
    listing.items.reserve(32);
    while (const dirent* de = ::readdir(dir)) {
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        FolderItem item;
        unsigned char type = de->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st { };
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK
                : S_ISDIR(st.st_mode)  ? DT_DIR
                : S_ISREG(st.st_mode)  ? DT_REG
                                       : DT_FIFO;
        }
        switch (type) {
        case DT_REG:
            // A plain file: the directory entry says enough.
            break;
        case DT_DIR:
        case DT_LNK: {
            // Folders need their identity for the loop guard; links need
            // their target's type.
            item.isLink = type == DT_LNK;
            struct stat st { };
            if (::fstatat(fd, name, &st, 0) != 0)
                continue; // dangling link or vanished entry
            if (S_ISDIR(st.st_mode)) {
                item.isDirectory = true;
                item.id = IdOf(st);
            } else if (!S_ISREG(st.st_mode)) {
                continue;
            }
            break;
        }
        default:
            continue; // pipes, sockets, devices
        }
        item.name = name;
        listing.items.push_back(std::move(item));
    }
    ::closedir(dir);
    SortItems(listing.items);
    return listing;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

FolderWalk::FolderWalk(const std::string& top)
    : top_(top)
    , topReal_(RealPath(top))
{
}

const FolderListing& FolderWalk::List(const std::string& folder, FolderListing& scratch)
{
    const bool withId = folder == top_;
    if (!cacheListings) {
        scratch = ListFolder(folder, withId);
        return scratch;
    }
    auto it = cache_.find(folder);
    if (it == cache_.end())
        it = cache_.emplace(folder, ListFolder(folder, withId)).first;
    return it->second;
}

void FolderWalk::Restart(const FolderId& topId)
{
    entered_.clear();
    entered_.insert(topId);
}

bool FolderWalk::Enter(const std::string& path, const FolderItem& item)
{
    // A link into the walked tree: the folder it leads to is walked under
    // its own path (it was, or will be, reached through real folders).
    if (item.isLink && IsInside(RealPath(path), topReal_))
        return false;
    return entered_.insert(item.id).second;
}

} // namespace sd::platform
