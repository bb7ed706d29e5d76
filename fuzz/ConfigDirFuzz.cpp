// The configuration-folder file reader on arbitrary bytes: a found value is
// trimmed, holds no line break and is the value of a line that has the key.

#include "common/core/ConfigDir.h"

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

void Check(std::string_view file, std::string_view key)
{
    std::string value = "stale";
    const bool found = sd::FindConfigDirIniValue(file, key, value);
    if (!found) {
        if (!value.empty())
            std::abort();
        return;
    }
    if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())))
        std::abort();
    if (value.find('\n') != std::string::npos || file.find(key) == std::string_view::npos)
        std::abort();
    if (!value.empty() && file.find(value) == std::string_view::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    for (std::string_view key : { "CONFIGDIR", "PORTABLE", "\"K=Y\"", "//x" })
        Check(file, key);
    return 0;
}
