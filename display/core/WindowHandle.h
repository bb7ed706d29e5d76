#pragma once
// Window handles on the command line ("/p 1234", "/c:0x1e00004"): X11 window
// ids, in decimal or in hexadecimal with "0x".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The id; nullopt for anything but digits (after an optional "0x"/"0X"), for
// 0, and for values beyond 32 bits (X11 ids are 29 bits).
std::optional<std::uint32_t> ParseWindowHandle(std::string_view text);

// The parent window switches of the first pass: "/p", "-p", "/l", "-l" (the
// preview host) and "/c", "-c", "c" (the configuration owner), each with a
// following value or joined as "/c:<id>". A switch whose value is missing or
// no window id gives no handle.
struct ParentWindowSwitches {
    std::optional<std::uint32_t> previewParent;
    std::optional<std::uint32_t> configParent;
};
ParentWindowSwitches FindParentWindowSwitches(const std::vector<std::string>& arguments);
