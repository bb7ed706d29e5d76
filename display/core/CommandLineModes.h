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
// The screensaver daemon (XScreenSaver) starts the program in a window it
// made and names that window in XSCREENSAVER_WINDOW; savers also take
// "-root" (that window, else the X root window) and "-window-id <id>" (both
// with one or two dashes). Each draws into the window as the preview does,
// with SaverWindowMode set and no wake-up on input: the daemon keeps input,
// cursor and locking. The variable alone counts only when it names a window
// and no switch of pass 1 chose a mode; it then also wins over the "*.scr"
// rule.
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
    // In a window of the screensaver daemon (PreviewMode is set too).
    bool SaverWindowMode = false;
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
    // The X root window "-root" draws into; 0 when there is none.
    virtual std::uintptr_t RootWindow() = 0;
    virtual void StartUpdateCheck(const std::string& option) = 0;
    // The quick away dialog: its modal result (2 when cancelled) and, in
    // `text`, its combo box text.
    virtual int ChooseMessage(std::string& text) = 0;
};

// The modal result of a cancelled dialog.
constexpr int kModalResultCancel = 2;

// One pass over `arguments` (without the program itself); `saverWindow` is
// the value of XSCREENSAVER_WINDOW ("" when unset). Always true.
bool ParseCommandLine(bool firstPass, const std::vector<std::string>& arguments,
    const std::string& programFile, CommandLineState& state, ICommandLineHost& host,
    const std::string& saverWindow = std::string());

// A window handle as the class library's integer conversion reads it:
// optional sign, decimal, or hex with "$" or "0x"; it must fit an X11 window
// id (32 bits, not negative).
bool ParseWindowHandle(const std::string& text, std::uintptr_t& handle);

// Pass 1's modes alone, with the host calls dropped.
DisplayModes ParseDisplayModes(const std::vector<std::string>& arguments,
    const std::string& programFile, DisplayModes modes,
    const std::string& saverWindow = std::string());
