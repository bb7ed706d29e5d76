// Loading a project file from arbitrary bytes: the parse either fails with a
// message or gives values that write and read back unchanged; the side-file
// readers take the same bytes.
#include "builder/core/ProjectFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    ProjectValues values;
    std::string error;
    if (ParseProjectXml(bytes, values, &error)) {
        // What was read is saved and read again to the same texts (single-
        // line fields without line ends, as the form's edits hold them).
        ProjectValues again;
        if (!ParseProjectXml(ProjectXmlBytes(values), again, &error))
            std::abort();
        for (const auto& [key, value] : values) {
            if (key == kCreditsKey || value.find_first_of("\r\n") != std::string::npos)
                continue;
            if (again[key] != value)
                std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }

    // Side files: the image list splits at LF (a CR elsewhere belongs to the
    // name), and what it read is written and read back unchanged.
    const std::vector<std::string> lines = ImageListFromFileBytes(bytes);
    for (const std::string& line : lines)
        if (line.find('\n') != std::string::npos)
            std::abort();
    if (ImageListFromFileBytes(ImageListToFileText(lines)) != lines)
        std::abort();
    const std::string memo = MemoTextFromFileBytes(bytes);
    if (memo.find('\r') != std::string::npos)
        std::abort();
    (void)MemoTextToFileText(memo);
    return 0;
}
