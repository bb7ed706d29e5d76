#include "platform/core/XDisplayName.h"

#include "platform/core/Services.h"

#include <cstdint>

namespace sd::platform {

namespace {

// Guarded by the rule that the arguments are noted once at start-up (or by
// a test on its own thread), before anything reads them.
std::string& NotedDisplay()
{
    static std::string display;
    return display;
}

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool KeptAsIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-';
}

std::string HexOf(std::uint64_t value, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kHex[value & 0xF];
    return text;
}

// FNV-1a: stable across builds and runs, unlike std::hash.
std::uint64_t Fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

void NoteProgramArguments(const std::vector<std::string>& arguments)
{
    std::string display;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-display" || arguments[i] == "--display")
            display = arguments[++i];
    }
    NotedDisplay() = display;
}

std::string ProgramDisplayName()
{
    if (!NotedDisplay().empty())
        return NotedDisplay();
    return Get<Environment>().Get("DISPLAY").value_or("");
}

std::string DisplayWithoutScreen(std::string_view name)
{
    const size_t colon = name.rfind(':');
    if (colon == std::string_view::npos)
        return std::string(name);
    std::string_view number = name.substr(colon + 1);
    if (const size_t dot = number.find('.'); dot != std::string_view::npos) {
        if (!AllDigits(number.substr(dot + 1)))
            return std::string(name);
        number = number.substr(0, dot);
    }
    if (!AllDigits(number))
        return std::string(name);
    std::string_view host = name.substr(0, colon);
    // The local connection, spelled with the protocol or the host "unix".
    // ("localhost" stays: through SSH forwarding it names another server.)
    if (host == "unix/" || host == "unix")
        host = {};
    // A number, however spelled: ":00" is ":0".
    while (number.size() > 1 && number.front() == '0')
        number.remove_prefix(1);
    return std::string(host) + ":" + std::string(number);
}

std::string DisplayKey(std::string_view name)
{
    const std::string display = DisplayWithoutScreen(name);
    std::string key;
    for (char c : display) {
        // A key never starts with "." (".." would be a folder's name).
        if (KeptAsIs(c) && !(key.empty() && c == '.'))
            key += c;
        else
            key += "%" + HexOf(static_cast<unsigned char>(c), 2);
    }
    if (key.size() <= kMaxDisplayKey)
        return key;
    // "+" never stands in a short key, so a cut key meets no short one.
    constexpr size_t kHashDigits = 16;
    size_t keep = kMaxDisplayKey - 1 - kHashDigits;
    // Never half an escape.
    if (const size_t escape = key.rfind('%', keep - 1);
        escape != std::string::npos && escape + 3 > keep)
        keep = escape;
    return key.substr(0, keep) + "+" + HexOf(Fnv1a(display), static_cast<int>(kHashDigits));
}

} // namespace sd::platform
