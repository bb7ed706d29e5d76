// What's-new texts from the web: the section cut is always the front or the
// back of the text, and the line-break conversion adds one CR per LF. The
// first line holds the installed and the web version, separated by a blank.
#include "update/core/UpdaterLookup.h"
#include "update/core/WhatsNew.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    const std::string first = input.substr(0, eol);
    const std::string text = eol == std::string::npos ? std::string() : input.substr(eol + 1);
    const size_t blank = first.find(' ');
    const std::string local = first.substr(0, blank);
    const std::string remote = blank == std::string::npos ? std::string() : first.substr(blank + 1);

    std::string section;
    const int result = ExtractWhatsNewSection(text, local, remote, section);
    const bool front = text.compare(0, section.size(), section) == 0;
    const bool back = section.size() <= text.size()
        && text.compare(text.size() - section.size(), section.size(), section) == 0;
    if (!front && !back)
        std::abort();
    if ((result == 1) == section.empty())
        std::abort();

    const std::string converted = ConvertLfToCrLf(text);
    if (converted.size()
        != text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')))
        std::abort();

    WhatsNewAddress(local, remote);
    return 0;
}
