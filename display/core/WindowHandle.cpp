/*
 * Reads window ids from command-line text. ParseWindowHandle accepts only whole decimal or "0x"
 * hexadecimal numbers from 1 up to 32 bits. FindParentWindowSwitches scans the arguments for the
 * preview and configuration switches and parses their values with it.
 */
#include "display/core/WindowHandle.h"

#include "common/core/StringUtils.h"

#include <charconv>

std::optional<std::uint32_t> ParseWindowHandle(std::string_view text)
{
    int base = 10;
    // The length test leaves a bare "0x" to be read as decimal, where it fails at 'x'. "0x1e00004"
    // is read in base 16 as 31457284.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    // std::from_chars rejects a sign and sets an error when the value overflows 64 bits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A value with trailing characters, such as "12ab" in base 10, fails on the end check.
    if (error != std::errc() || end != text.data() + text.size() || value == 0
        || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

ParentWindowSwitches FindParentWindowSwitches(const std::vector<std::string>& arguments)
{
    ParentWindowSwitches found;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = ToLowerAscii(arguments[i]);
        std::string next = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        bool joined = false;
        // Only the switch name is lower-cased; the joined value is taken from the original
        // argument. So "/C:0x10" gives arg "/c" and value "0x10".
        if (arg.size() > 2 && (arg[0] == '/' || arg[0] == '-') && arg[1] == 'c' && arg[2] == ':') {
            next = arguments[i].substr(3);
            arg = arg.substr(0, 2);
            joined = true;
        }
        // A value beginning with "-" or "/" is treated as the next switch, so the current switch
        // takes no value.
        const bool hasValue = !next.empty() && next[0] != '-' && next[0] != '/';
        const bool preview = arg == "/p" || arg == "-p" || arg == "/l" || arg == "-l";
        const bool config = arg == "/c" || arg == "-c" || arg == "c";
        if ((preview || config) && hasValue) {
            // Skipping applies only to a separate value; a joined value lives in the same
            // argument.
            if (!joined)
                ++i;
            (preview ? found.previewParent : found.configParent) = ParseWindowHandle(next);
        }
    }
    return found;
}
