#pragma once
// How the display program starts Qt. A program that runs carried (an
// installed screensaver: qt.conf and plugins/ beside the program file)
// takes Qt's plugins from its own plugins/ folder only and uses the xcb
// platform, the one it carries, whatever the session names; the choice goes
// into the arguments the application object gets, so the environment the
// program's children inherit stays the user's. A program run elsewhere (the
// build tree) starts Qt as Qt would.

#include <optional>
#include <string>
#include <vector>

namespace sd::display {

struct QtStart {
    // argv for the application object: the program's own, then Qt's
    // options.
    std::vector<std::string> arguments;
    // The only folder Qt loads plugins from; "" for Qt's own search.
    std::string pluginFolder;
    // One line for standard error, without its line end; "" for none.
    std::string notice;
};

// Whether the program in programFolder runs carried: qt.conf and a
// plugins/ folder lie beside it.
bool RunsCarried(const std::string& programFolder);

// arguments: argv as main() got it. platform: QT_QPA_PLATFORM, nullopt when
// unset.
QtStart PlanQtStart(std::vector<std::string> arguments, const std::string& programFolder,
    bool carried, const std::optional<std::string>& platform);

} // namespace sd::display
