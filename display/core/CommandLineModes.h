#pragma once
// The display program's command line, read in two passes during start-up.
//
// Pass 1 (before the settings load) sets the modes and parent windows:
// "/c" "-c" "c" configuration (with an optional parent window to watch; also
// joined as "/c:1234"), "/update", "/s" "-s", "/p" "-p" "/l" "-l" preview
// (with an optional parent window to embed in), "/a" "-a" (no action) and
// "/window". With no arguments at all a program file named "*.scr" opens its
// configuration. Pass 2 (after the settings load) reads "/hsplit [n]",
// "/vsplit [n]" and "/away [text]".
//
// Arguments are compared lower-cased; every switch is ASCII, so ASCII case
// folding matches exactly what a locale-aware one would. A value follows a
// switch when the next argument is not empty and starts with neither "-" nor
// "/"; a switch that takes it skips it. A number that does not convert ends
// that switch's handling silently.
//
// The second-start commands a running copy receives are in
// SecondStartCommands.h.

#include <cstdint>
#include <string>
#include <vector>

struct DisplayModes {
    bool WindowMode = false;
    bool PreviewMode = false;
    bool ScreensaverMode = false;
    bool ConfigMode = false;
    bool WakeOnInput = true;
};

// What the command line changes on the main form.
struct CommandLineState {
    DisplayModes modes;
    std::uintptr_t EmbedParent = 0; // X11 window id
    std::uintptr_t WatchedParent = 0;
    bool SplitMonitors = false;
    int SplitColumns = 0;
    int SplitRows = 0;
    std::string AwayMessage;
    bool DontSave = false;
};

// The main form's operations the switches call.
class ICommandLineHost {
public:
    virtual ~ICommandLineHost() = default;
    // Enables the parent-window watch (TimerWatchSSClose).
    virtual void StartParentWatch() = 0;
    // Embeds the main form's window in `parent` and makes it its parent.
    virtual void EmbedWindowInParent(std::uintptr_t parent) = 0;
    virtual void RequestRelayout() = 0;
    virtual void RequestExit() = 0;
    virtual void StartUpdateCheck(const std::string& option) = 0;
    // The quick away dialog: its modal result (2 when cancelled) and, in
    // `text`, its combo box text.
    virtual int ChooseMessage(std::string& text) = 0;
};

// The modal result of a cancelled dialog.
constexpr int kModalResultCancel = 2;

// One pass over `arguments` (without the program itself). Always true.
bool ParseCommandLine(bool firstPass, const std::vector<std::string>& arguments,
    const std::string& programFile, CommandLineState& state, ICommandLineHost& host);

// A window handle as the class library's integer conversion reads it:
// optional sign, decimal, or hex with "$" or "0x"; it must fit an X11 window
// id (32 bits, not negative).
bool ParseWindowHandle(const std::string& text, std::uintptr_t& handle);

// Pass 1's modes alone, with the host calls dropped.
DisplayModes ParseDisplayModes(
    const std::vector<std::string>& arguments, const std::string& programFile, DisplayModes modes);
