#include "display/core/CommandLineModes.h"

#include "common/core/FormText.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void SetConfigMode(DisplayModes& m)
{
    m.PreviewMode = false;
    m.WindowMode = true;
    m.ScreensaverMode = false;
    m.ConfigMode = true;
}

bool IsValue(const std::string& next)
{
    return !next.empty() && next[0] != '-' && next[0] != '/';
}

} // namespace

DisplayModes ParseDisplayModes(
    const std::vector<std::string>& arguments, const std::string& programFile, DisplayModes m)
{
    if (arguments.empty() && Lower(ExtensionWithoutDot(programFile)) == "scr")
        SetConfigMode(m);
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = Lower(arguments[i]);
        std::string next = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        if (arg.size() > 2 && (arg[0] == '/' || arg[0] == '-') && arg[1] == 'c' && arg[2] == ':') {
            next = arg.substr(3);
            arg.resize(2);
        }
        const bool hasValue = IsValue(next);
        const bool config = arg == "/c" || arg == "-c" || arg == "c";
        const bool preview = arg == "/p" || arg == "-p" || arg == "/l" || arg == "-l";
        if (config || arg == "/update") {
            SetConfigMode(m);
        } else if (arg == "/s" || arg == "-s") {
            m.PreviewMode = false;
            m.WindowMode = false;
            m.ScreensaverMode = true;
            m.WakeOnInput = true;
        } else if (preview) {
            m.PreviewMode = true;
            m.WindowMode = false;
            m.ScreensaverMode = false;
            if (hasValue)
                m.WakeOnInput = false;
        } else if (arg == "/window") {
            m.WindowMode = true;
            m.WakeOnInput = false;
        }
        // A switch that takes a value takes it (a joined value as well: the
        // argument after "/c:1234" is skipped too).
        if ((config || preview) && hasValue)
            ++i;
    }
    return m;
}
