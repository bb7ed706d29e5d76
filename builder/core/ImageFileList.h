#pragma once
// The project's image list without widgets: one row per image file (its full
// path as added, its status and the bytes it counts in the total), the set of
// listed paths that keeps duplicates out, and the byte total.
//
// Paths compare exactly (file names are case-sensitive here): "/p/A.jpg"
// and "/p/a.jpg" are two files. The total is 64-bit, and each row remembers
// what it added, so removing a file that grew or shrank since it was counted
// never lets the total drift; RefreshAll and Recheck bring every row back in
// line with the disk. GUI thread (or one thread at a time).

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// Row status: the file exists (0) or is missing or no file (1).
inline constexpr int kImagePresent = 0;
inline constexpr int kImageMissing = 1;

// 0 when path names an existing file (not a folder), 1 otherwise.
int ImageFileStatus(const std::string& path);

// True when the lower-cased extension (from the last "." after the last "/")
// is one of the 14 image types the list takes.
bool IsSupportedImageFile(const std::string& path);
// True when the list takes the file and the screensaver shows it: the list
// also takes PCX and DCX pictures, which the screensaver cannot read.
bool IsShownImageFile(const std::string& path);
// What the builder tells the author about listed paths the screensaver will
// not show: "" when it shows them all; otherwise which types it cannot read
// and the first paths of them.
std::string UnshownImagesText(const std::vector<std::string>& paths);

// False for a path the project's image list file cannot hold: it keeps one
// path a line, so a CR or LF in a name would split it.
bool ImageListCanHold(const std::string& path);
// The path for a message line: line breaks shown as "\n" and "\r".
std::string VisiblePath(std::string path);
// What the builder tells the author about paths it refused for that: ""
// when there are none; otherwise the first of them, line breaks shown as
// "\r" and "\n".
std::string UnholdableImagesText(const std::vector<std::string>& paths);

// The grid's label of a path for a display mode (0 full path, 1 file name,
// 2..5 the last mode components with or without the first ones; anything
// else the full path). front: show the first components before the ellipsis.
std::string ImageDisplayLabel(const std::string& path, int displayMode, bool front);

// "Contents: <count> image file(s) totalling approximately <size>."
std::string ImageListStatusText(std::size_t count, std::uint64_t totalBytes);

struct ImageRow {
    std::string path;
    int status = kImageMissing;
    std::uint64_t countedBytes = 0; // what this row adds to the total
};

class ImageFileList {
public:
    // Adds one row at the end unless the path is listed or the list file
    // cannot hold it; false then (nothing changes).
    bool Add(const std::string& path);
    bool Contains(const std::string& path) const { return keys_.count(path) != 0; }
    // Removes the rows at the given indexes (any order, duplicates and
    // indexes out of range ignored).
    void RemoveRows(std::vector<int> rows);
    void Clear();
    // Status and counted size of every row from the disk; the total follows.
    void RefreshAll();
    // RefreshAll, then the number of missing rows.
    int Recheck();
    // Marks one row with the status its file has now (its count is kept).
    void SetStatus(std::size_t row, int status);

    std::size_t Count() const { return rows_.size(); }
    const ImageRow& Row(std::size_t index) const { return rows_[index]; }
    const std::vector<ImageRow>& Rows() const { return rows_; }
    std::vector<std::string> Paths() const;
    std::uint64_t TotalBytes() const { return total_; }
    std::string StatusText() const { return ImageListStatusText(rows_.size(), total_); }

private:
    void Measure(ImageRow& row);

    std::vector<ImageRow> rows_;
    std::unordered_set<std::string> keys_;
    std::uint64_t total_ = 0;
};
