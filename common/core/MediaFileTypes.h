#pragma once
// The media files both programs know by name: the pictures the builder lets
// a project list, and the pictures and videos the display program's image
// lists pick up. The display reads a picture by its content; the name only
// decides whether a file is listed at all. One table for both, so a picture
// the builder packs is one the screensaver shows, or the builder says it is
// not.

#include <span>
#include <string>
#include <string_view>

namespace sd {

struct MediaFileType {
    std::string_view extension; // lower case, dot included: ".jpg"
    bool builderAdds; // the builder's image list takes it
    bool displayShows; // the display's image lists take it
    bool video; // one frame of a video, not a picture
};

// Every known type; the display's types in the order its lists scan them.
std::span<const MediaFileType> MediaFileTypes();

// A path's extension as it is written: the text from the last "." after
// the last "/", dot included; empty when there is none.
std::string_view FileExtension(std::string_view path);

// The type of a path by its extension, compared without regard to ASCII
// case; null when the path has none or an unknown one.
const MediaFileType* FindMediaFileType(std::string_view path);

// The include patterns of the display's image lists: "*.bmp|*.png|...",
// one per type it shows, in table order.
const std::string& MediaFileFilter();

} // namespace sd
