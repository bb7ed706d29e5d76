/*
 * Decides how Qt starts. RunsCarried checks the program folder for qt.conf and a plugins/ folder.
 * PlanQtStart, given that answer, either passes argv through unchanged or appends the platform and
 * plugin-path options. It keeps the session's platform only when that names xcb.
 */
#include "display/core/CarriedStart.h"

#include <filesystem>
#include <system_error>

namespace sd::display {

namespace {

constexpr const char* kCarriedPlatform = "xcb";

// "xcb" and "xcb:<options>" name the carried platform.
bool NamesCarriedPlatform(const std::string& platform)
{
    // With no ':' find returns npos and the whole string is compared. So "xcb:x" compares its
    // "xcb" part, while "xcbx" fails.
    const std::string name = platform.substr(0, platform.find(':'));
    return name == kCarriedPlatform;
}

} // namespace

bool RunsCarried(const std::string& programFolder)
{
    std::error_code ec;
    const std::filesystem::path folder(programFolder);
    // The error_code overloads report a failed check as false instead of throwing. An empty folder
    // is refused first, since "" / "qt.conf" would test a relative qt.conf in the working folder.
    return !programFolder.empty() && std::filesystem::is_regular_file(folder / "qt.conf", ec)
        && std::filesystem::is_directory(folder / "plugins", ec);
}

QtStart PlanQtStart(std::vector<std::string> arguments, const std::string& programFolder,
    bool carried, const std::optional<std::string>& platform)
{
    QtStart start;
    start.arguments = std::move(arguments);
    if (!carried)
        return start;
    start.pluginFolder = programFolder + "/plugins";
    std::string chosen = kCarriedPlatform;
    // An unset or empty variable picks xcb silently; any other non-xcb name also ends in xcb, but
    // with a notice.
    if (platform && NamesCarriedPlatform(*platform))
        chosen = *platform;
    else if (platform && !platform->empty())
        start.notice = "Sundrift: QT_QPA_PLATFORM names \"" + *platform
            + "\", which this installation does not carry; using " + kCarriedPlatform;
    // Last, so that they win over the same options given on the command line.
    start.arguments.insert(start.arguments.end(),
        { "-platform", chosen, "-platformpluginpath", start.pluginFolder + "/platforms" });
    return start;
}

} // namespace sd::display
