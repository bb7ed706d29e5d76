// Keys of arbitrary display names (two names, NUL-separated): a key is safe
// in a file name and bounded, and two names share a whole key exactly when
// they name the same display.
#include "platform/core/XDisplayName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckSafe(const std::string& key)
{
    if (key.size() > sd::platform::kMaxDisplayKey || (!key.empty() && key.front() == '.'))
        std::abort();
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '.' || c == '-' || c == '%' || c == '+';
        if (!ok)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string a = input.substr(0, nul);
    const std::string b = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    const std::string keyA = sd::platform::DisplayKey(a);
    const std::string keyB = sd::platform::DisplayKey(b);
    CheckSafe(keyA);
    CheckSafe(keyB);
    const std::string displayA = sd::platform::DisplayWithoutScreen(a);
    if (sd::platform::DisplayKey(displayA) != keyA || (keyA.empty() != a.empty()))
        std::abort();
    // Whole keys (no hash) meet only for the same display.
    const bool whole = keyA.find('+') == std::string::npos && keyB.find('+') == std::string::npos;
    if (whole && (keyA == keyB) != (displayA == sd::platform::DisplayWithoutScreen(b)))
        std::abort();
    return 0;
}
