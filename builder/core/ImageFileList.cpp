/*
 * Keeps the project's image list and writes the messages about it. ImageFileList holds rows in the
 * order they were added, a set of their paths that keeps duplicates out, and a byte total. Measure
 * is the one place where a row's status and counted size change, and every change to the total
 * goes through it or through RemoveRows and Clear, so the total always equals the sum of the rows'
 * countedBytes. The free functions classify paths by media type, check that a path fits the
 * one-name-a-line list file, and build the texts the builder shows.
 */
#include "builder/core/ImageFileList.h"

#include "builder/core/BuilderFileUtils.h"
#include "common/core/FormText.h"
#include "common/core/MediaFileTypes.h"
#include "platform/core/AsciiCase.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

// One stat for status and size together.
int StatFile(const std::string& path, std::uint64_t& size)
{
    // Zero-initialised, and size is reset first, so every early return leaves size at 0.
    struct stat st { };
    size = 0;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return kImageMissing;
    // Anything that exists and is not a folder counts as present, but only a regular file gives a
    // size: a FIFO or a device is present with 0 bytes.
    if (S_ISREG(st.st_mode))
        size = static_cast<std::uint64_t>(st.st_size);
    return kImagePresent;
}

} // namespace

int ImageFileStatus(const std::string& path)
{
    std::uint64_t size = 0;
    return StatFile(path, size);
}

bool IsSupportedImageFile(const std::string& path)
{
    const sd::MediaFileType* type = sd::FindMediaFileType(path);
    return type && type->builderAdds;
}

bool IsShownImageFile(const std::string& path)
{
    const sd::MediaFileType* type = sd::FindMediaFileType(path);
    return type && type->displayShows;
}

namespace {

// "a", "a or b", "a, b or c".
std::string ListOfAlternatives(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // The last separator is " or " and the earlier ones are ", ": {"a","b","c"} gives "a, b or
        // c", a single item stands alone and an empty list gives "".
        if (i > 0)
            text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// The first paths one a line, each after CR LF, and how many more there are:
// a drop of a thousand names ten of them.
std::string NamedPaths(const std::vector<std::string>& paths)
{
    constexpr size_t kNamed = 10;
    std::string text;
    // Each path goes through VisiblePath, so a line break in a name cannot split the message's own
    // lines.
    for (size_t i = 0; i < paths.size() && i < kNamed; ++i)
        text += "\r\n" + VisiblePath(paths[i]);
    // With 12 paths this gives 10 lines and then "(and 2 more)"; with 10 or fewer there is no
    // count line.
    if (paths.size() > kNamed)
        text += "\r\n(and " + std::to_string(paths.size() - kNamed) + " more)";
    return text;
}

} // namespace

std::string UnshownImagesText(const std::vector<std::string>& paths)
{
    std::vector<std::string> unshown;
    std::set<std::string> types; // sorted: the text never depends on the order
    for (const std::string& path : paths) {
        if (IsShownImageFile(path))
            continue;
        unshown.push_back(path);
        // A path without an extension is still listed but adds no type, so if every unshown path
        // lacks one the text says "pictures of this type".
        if (const std::string_view ext = sd::FileExtension(path); !ext.empty())
            types.insert(sd::ToLowerAscii(ext));
    }
    if (unshown.empty())
        return {};
    // What the author can add instead: the types both programs take.
    std::vector<std::string> shownTypes;
    // Video types are left out because the advice is to convert a picture.
    for (const sd::MediaFileType& type : sd::MediaFileTypes())
        if (type.builderAdds && type.displayShows && !type.video)
            shownTypes.emplace_back(type.extension);
    const bool one = unshown.size() == 1;
    const std::string typeList = ListOfAlternatives({ types.begin(), types.end() });
    return "The screensaver cannot show "
        + (typeList.empty() ? std::string("pictures of this type") : typeList + " pictures") + ". "
        + (one ? std::string("This one is") : "These " + std::to_string(unshown.size()) + " are")
        + " packed into the installer all the same, but the screensaver will not show "
        + (one ? "it" : "them") + ":\r\n" + NamedPaths(unshown) + "\r\n\r\nTo show "
        + (one ? "it, convert it" : "them, convert them") + " to a type the screensaver shows ("
        + ListOfAlternatives(shownTypes) + ") and add the converted " + (one ? "file" : "files")
        + " instead.";
}

std::string VisiblePath(std::string path)
{
    // Only LF and CR are rewritten; a backslash already in the path stays as it is.
    ReplaceAllText(path, "\n", "\\n");
    ReplaceAllText(path, "\r", "\\r");
    return path;
}

bool ImageListCanHold(const std::string& path)
{
    return path.find_first_of("\r\n") == std::string::npos;
}

std::string UnholdableImagesText(const std::vector<std::string>& paths)
{
    std::vector<std::string> refused;
    for (const std::string& path : paths)
        if (!ImageListCanHold(path))
            refused.push_back(path);
    if (refused.empty())
        return {};
    const bool one = refused.size() == 1;
    return (one ? std::string("This picture was")
                : "These " + std::to_string(refused.size()) + " pictures were")
        + " not added: the project keeps its pictures one name a line, and "
        + (one ? "its name holds" : "their names hold") + " a line break (shown as \\r or \\n):\r\n"
        + NamedPaths(refused) + "\r\n\r\nRename " + (one ? "it" : "them")
        + " without the line break to add " + (one ? "it." : "them.");
}

std::string ImageDisplayLabel(const std::string& path, int displayMode, bool front)
{
    if (displayMode == 1) {
        // Mode 1 keeps what follows the last "/", or the whole path when there is none.
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (displayMode >= 2 && displayMode <= 5) {
        const int n = displayMode;
        // With front, n is given as both counts with a "/.../" joint; otherwise the first count is
        // 0 and ".../" leads.
        return front ? ShortenPathForDisplay(path, n, n, "/.../")
                     : ShortenPathForDisplay(path, 0, n, ".../");
    }
    return path;
}

std::string ImageListStatusText(std::size_t count, std::uint64_t totalBytes)
{
    return "Contents: " + std::to_string(count) + " image file(s) totalling approximately "
        + FileSizeToText(static_cast<double>(totalBytes)) + ".";
}

void ImageFileList::Measure(ImageRow& row)
{
    // The row's earlier count comes off before the new one goes on, so remeasuring cannot drift:
    // counted 500, now 700 bytes, total -500 +700.
    total_ -= row.countedBytes;
    std::uint64_t size = 0;
    row.status = StatFile(row.path, size);
    row.countedBytes = row.status == kImagePresent ? size : 0;
    total_ += row.countedBytes;
}

bool ImageFileList::Add(const std::string& path)
{
    // The line-break check comes before the set insert, so a refused path never enters keys_;
    // insert's second is false for a path already listed.
    if (!ImageListCanHold(path) || !keys_.insert(path).second)
        return false;
    ImageRow row;
    row.path = path;
    Measure(row);
    rows_.push_back(std::move(row));
    return true;
}

void ImageFileList::RemoveRows(std::vector<int> rows)
{
    // The flag vector absorbs duplicate indexes, and out-of-range ones never set a flag: with 5
    // rows and {3,1,3,9}, rows 1 and 3 are dropped.
    std::vector<bool> drop(rows_.size(), false);
    for (int r : rows)
        if (r >= 0 && static_cast<size_t>(r) < rows_.size())
            drop[static_cast<size_t>(r)] = true;
    size_t out = 0;
    // Compacts in place: kept rows slide down in their order, and each dropped row takes its bytes
    // off the total and its path out of keys_.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (drop[i]) {
            total_ -= rows_[i].countedBytes;
            keys_.erase(rows_[i].path);
            continue;
        }
        if (out != i)
            rows_[out] = std::move(rows_[i]);
        ++out;
    }
    rows_.resize(out);
}

void ImageFileList::Clear()
{
    rows_.clear();
    keys_.clear();
    total_ = 0;
}

void ImageFileList::RefreshAll()
{
    for (ImageRow& row : rows_)
        Measure(row);
}

int ImageFileList::Recheck()
{
    RefreshAll();
    // Counted after the refresh, so the number reflects the disk now and not earlier statuses.
    return static_cast<int>(std::count_if(
        rows_.begin(), rows_.end(), [](const ImageRow& r) { return r.status == kImageMissing; }));
}

void ImageFileList::SetStatus(std::size_t row, int status)
{
    if (row < rows_.size())
        rows_[row].status = status;
}

std::vector<std::string> ImageFileList::Paths() const
{
    std::vector<std::string> paths;
    paths.reserve(rows_.size());
    for (const ImageRow& row : rows_)
        paths.push_back(row.path);
    return paths;
}
