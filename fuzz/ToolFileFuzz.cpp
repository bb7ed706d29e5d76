// The tool definition file reader on arbitrary text: it ends, every record
// has its "filename" and "filelabel" fields, keys are never empty,
// and stored keys and values hold no leading or trailing blanks.

#include "builder/core/KoFileTool.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::unique_ptr<TKoFileTool>> records;
    const int made = ParseToolFileText(text, "/tools/x.tool", "x", records);
    if (made != static_cast<int>(records.size()))
        std::abort();
    for (const auto& record : records) {
        if (!record->fields.contains("filename") || !record->fields.contains("filelabel"))
            std::abort();
        if (record->changed)
            std::abort();
        for (const auto& [key, value] : record->fields) {
            if (key.empty() || IsBlank(key.front()) || IsBlank(key.back()))
                std::abort();
            if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())))
                std::abort();
        }
    }
    return 0;
}
