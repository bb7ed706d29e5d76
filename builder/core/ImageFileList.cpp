#include "builder/core/ImageFileList.h"

#include "builder/core/BuilderFileUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 14> kImageExtensions = { ".jpg", ".gif", ".tif", ".pcx",
    ".png", ".bmp", ".tga", ".pxm", ".ppm", ".pgm", ".pbm", ".jp2", ".j2k", ".dcx" };

// One stat for status and size together.
int StatFile(const std::string& path, std::uint64_t& size)
{
    struct stat st { };
    size = 0;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return kImageMissing;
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
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
        [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext)
        != kImageExtensions.end();
}

std::string ImageDisplayLabel(const std::string& path, int displayMode, bool front)
{
    if (displayMode == 1) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (displayMode >= 2 && displayMode <= 5) {
        const int n = displayMode;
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
    total_ -= row.countedBytes;
    std::uint64_t size = 0;
    row.status = StatFile(row.path, size);
    row.countedBytes = row.status == kImagePresent ? size : 0;
    total_ += row.countedBytes;
}

bool ImageFileList::Add(const std::string& path)
{
    if (!keys_.insert(path).second)
        return false;
    ImageRow row;
    row.path = path;
    Measure(row);
    rows_.push_back(std::move(row));
    return true;
}

void ImageFileList::RemoveRows(std::vector<int> rows)
{
    std::vector<bool> drop(rows_.size(), false);
    for (int r : rows)
        if (r >= 0 && static_cast<size_t>(r) < rows_.size())
            drop[static_cast<size_t>(r)] = true;
    size_t out = 0;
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
