#pragma once
// The display modes of the first command-line pass: configuration,
// screensaver, preview and window. Switches are read without regard to ASCII
// case, with "/" or "-" (and a bare "c"); a value that follows a switch is
// taken with it and not read as a switch. A program file named "*.scr"
// started without arguments opens its configuration.
//
// Window handles of "/c" and "/p", the update switch and the second pass
// (splits, away message) act through the main form, which reads them from
// the same argument list.

#include <string>
#include <vector>

struct DisplayModes {
    bool WindowMode = false;
    bool PreviewMode = false;
    bool ScreensaverMode = false;
    bool ConfigMode = false;
    bool WakeOnInput = true;
};

// arguments: without the program itself.
DisplayModes ParseDisplayModes(
    const std::vector<std::string>& arguments, const std::string& programFile, DisplayModes modes);
