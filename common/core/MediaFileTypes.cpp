/*
 * Holds one static table of media extensions, each with three flags, and the lookups the builder
 * and display program share. FindMediaFileType cuts the extension with FileExtension and matches
 * it against the table without regard to ASCII case. MediaFileFilter joins the displayed types
 * into one pattern text. Every span, pointer and reference returned points into static storage and
 * stays valid for the whole run.
 */
#include "common/core/MediaFileTypes.h"

#include "platform/core/AsciiCase.h"

#include <algorithm>
#include <array>

namespace sd {

namespace {

// The display's first twelve types keep their scan order; what the builder
// adds and our decoders read follows. PCX and DCX have no decoder here.
constexpr std::array<MediaFileType, 21> kTypes { {
    { ".bmp", true, true, false },
    { ".png", true, true, false },
    { ".jpg2000", false, true, false },
    { ".tif", true, true, false },
    { ".tiff", false, true, false },
    { ".gif", true, true, false },
    { ".jpg", true, true, false },
    { ".avi", false, true, true },
    { ".mpg", false, true, true },
    { ".mpeg", false, true, true },
    { ".mp4", false, true, true },
    { ".wmv", false, true, true },
    { ".jp2", true, true, false },
    { ".j2k", true, true, false },
    { ".tga", true, true, false },
    { ".ppm", true, true, false },
    { ".pgm", true, true, false },
    { ".pbm", true, true, false },
    { ".pxm", true, true, false }, // any portable bitmap, read by its content
    { ".pcx", true, false, false },
    { ".dcx", true, false, false },
} };

} // namespace

std::span<const MediaFileType> MediaFileTypes()
{
    return kTypes;
}

std::string_view FileExtension(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // Only "/" is looked at. A dot in front of the last slash belongs to a folder, so "a.d/file"
    // has no extension, while "photo.JPG" gives ".JPG" and "name." gives ".".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot);
}

const MediaFileType* FindMediaFileType(std::string_view path)
{
    const std::string_view ext = FileExtension(path);
    if (ext.empty())
        return nullptr;
    const auto it = std::find_if(kTypes.begin(), kTypes.end(),
        [&](const MediaFileType& type) { return EqualsNoCase(type.extension, ext); });
    return it == kTypes.end() ? nullptr : &*it;
}

const std::string& MediaFileFilter()
{
    // Built on the first call only; a function-local static is initialised once even when several
    // threads call at the same time.
    static const std::string filter = [] {
        std::string patterns;
        for (const MediaFileType& type : kTypes) {
            if (!type.displayShows)
                continue;
            // The bar goes only between patterns, so the text neither starts nor ends with one.
            if (!patterns.empty())
                patterns += '|';
            patterns += '*';
            patterns += type.extension;
        }
        return patterns;
    }();
    return filter;
}

} // namespace sd
