/*
 * Reads the display program's arguments into a CommandLineState and asks an ICommandLineHost for
 * the side effects. ParseCommandLine lower-cases each argument, splits the joined "/c:" form, and
 * hands it with the argument after it to PassOne (modes and parent windows) or PassTwo (splits and
 * away message). A handler that uses the value advances the shared index. After pass 1 the
 * XSCREENSAVER_WINDOW value is applied when no mode switch was seen. ParseDisplayModes runs pass 1
 * against a host that does nothing, for callers that want only the modes.
 */
#include "display/core/CommandLineModes.h"

#include "common/core/FormText.h"
#include "common/core/StringUtils.h"
#include "platform/core/ClassLibText.h"

namespace {

// WakeOnInput is left as an earlier switch set it.
void SetConfigMode(DisplayModes& m)
{
    m.PreviewMode = false;
    m.WindowMode = true;
    m.ScreensaverMode = false;
    m.ConfigMode = true;
    m.SaverWindowMode = false;
}

// "1234" and "$1A" are values; "-s", "/s" and also "-5" are not, so a signed negative number never
// reaches ParseWindowHandle as a value.
bool IsValue(const std::string& next)
{
    return !next.empty() && next[0] != '-' && next[0] != '/';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The parent window after "/c" or "/p": the old parents are dropped first,
// also when the text names no window.
bool TakeParentHandle(const std::string& next, CommandLineState& s, std::uintptr_t& handle)
{
    s.EmbedParent = 0;
    s.WatchedParent = 0;
    return ParseWindowHandle(next, handle);
}

// ConfigMode and WakeOnInput are left as an earlier switch set them.
void SetPreviewMode(DisplayModes& m)
{
    m.PreviewMode = true;
    m.WindowMode = false;
    m.ScreensaverMode = false;
    m.SaverWindowMode = false;
}

// The preview's host: embedded in, watched, no wake-up on input.
void EmbedInHost(std::uintptr_t handle, CommandLineState& s, ICommandLineHost& host)
{
    // Embedding comes before the watch starts, and the relayout is requested last, after input
    // wake-up is off.
    s.WatchedParent = s.EmbedParent = handle;
    host.EmbedWindowInParent(handle);
    host.StartParentWatch();
    s.modes.WakeOnInput = false;
    host.RequestRelayout();
}

// A window of the screensaver daemon: the preview's rules, while the daemon
// keeps input to itself also when there is no window to draw into.
void SetSaverWindowMode(DisplayModes& m)
{
    SetPreviewMode(m);
    m.SaverWindowMode = true;
    m.WakeOnInput = false;
}

bool NamesWindow(const std::string& text)
{
    std::uintptr_t handle = 0;
    return ParseWindowHandle(text, handle) && handle != 0;
}

// The switches that choose a mode: with any of them the daemon's variable
// alone changes nothing.
bool IsModeSwitch(const std::string& arg)
{
    // Matched against the lower-cased argument. "/a" and the pass 2 switches are absent, so they
    // leave the daemon's variable in force.
    static const char* const switches[] = { "/c", "-c", "c", "/update", "/s", "-s", "/p", "-p",
        "/l", "-l", "/window", "-root", "--root", "-window-id", "--window-id" };
    for (const char* s : switches)
        if (arg == s)
            return true;
    return false;
}

// `i` is the loop's index: a handler that takes `next` increments it so the loop's own ++i steps
// past the value. A return ends only this argument's handling, because the branches test different
// switches.
void PassOne(const std::string& arg, const std::string& next, bool hasValue, size_t& i,
    CommandLineState& s, ICommandLineHost& host, const std::string& saverWindow)
{
    DisplayModes& m = s.modes;
    if (arg == "/c" || arg == "-c" || arg == "c") {
        SetConfigMode(m);
        if (hasValue) {
            ++i;
            std::uintptr_t handle = 0;
            // A value that is no handle is still consumed, and both parents stay cleared with no
            // watch started.
            if (!TakeParentHandle(next, s, handle))
                return;
            s.WatchedParent = handle;
            host.StartParentWatch();
        }
    }
    if (arg == "/update") {
        SetConfigMode(m);
        host.StartUpdateCheck("-show");
    }
    // Full-screen saver that wakes on input; ConfigMode is not cleared here.
    if (arg == "/s" || arg == "-s") {
        m.PreviewMode = false;
        m.WindowMode = false;
        m.ScreensaverMode = true;
        m.WakeOnInput = true;
        m.SaverWindowMode = false;
    }
    if (arg == "/p" || arg == "-p" || arg == "/l" || arg == "-l") {
        SetPreviewMode(m);
        if (hasValue) {
            ++i;
            std::uintptr_t handle = 0;
            if (!TakeParentHandle(next, s, handle))
                return;
            EmbedInHost(handle, s, host);
        }
    }
    if (arg == "-window-id" || arg == "--window-id") {
        SetSaverWindowMode(m);
        if (hasValue) {
            ++i;
            std::uintptr_t handle = 0;
            // Unlike "/p", a zero id is refused: the parents stay cleared and nothing is embedded,
            // though the saver-window mode stays set.
            if (!TakeParentHandle(next, s, handle) || handle == 0)
                return;
            EmbedInHost(handle, s, host);
        }
    }
    // Takes no argument value: the window comes from XSCREENSAVER_WINDOW, else the host's root
    // window. Under NoHost that is 0, so only the modes change.
    if (arg == "-root" || arg == "--root") {
        SetSaverWindowMode(m);
        std::uintptr_t handle = 0;
        if (!TakeParentHandle(saverWindow, s, handle) || handle == 0)
            handle = host.RootWindow();
        if (handle != 0)
            EmbedInHost(handle, s, host);
    }
    // "/a" and "-a" are recognised and do nothing.
    if (arg == "/window") {
        // Adds windowed drawing on top of whatever mode an earlier switch chose, without clearing
        // it.
        m.WindowMode = true;
        m.WakeOnInput = false;
    }
}

void PassTwo(const std::string& arg, const std::string& next, bool hasValue, size_t& i,
    CommandLineState& s, ICommandLineHost& host)
{
    if (arg == "/hsplit" || arg == "/vsplit") {
        // `count` picks the field: "/hsplit 4" gives SplitColumns 4. "/vsplit x" consumes "x",
        // fails the conversion and leaves SplitRows at 2.
        int& count = arg == "/hsplit" ? s.SplitColumns : s.SplitRows;
        s.SplitMonitors = true;
        count = 2;
        if (hasValue) {
            ++i;
            std::int32_t value = 0;
            if (!sd::TryStrToInt(next, value))
                return;
            count = value;
        }
    }
    if (arg == "/away") {
        if (hasValue) {
            ++i;
            // Taken from the original argument, so the message keeps its case. An empty result
            // falls through to the dialog.
            s.AwayMessage = next;
        }
        if (s.AwayMessage.empty()) {
            std::string text;
            const int result = host.ChooseMessage(text);
            // A cancelled dialog or an empty choice ends the program without saving.
            if (result == kModalResultCancel || text.empty()) {
                s.DontSave = true;
                host.RequestExit();
            } else {
                s.AwayMessage = text;
            }
        }
    }
}

// Records nothing: pass 1's modes alone.
class NoHost : public ICommandLineHost {
public:
    // ChooseMessage answers cancel, though pass 1 never calls it.
    void StartParentWatch() override { }
    void EmbedWindowInParent(std::uintptr_t) override { }
    void RequestRelayout() override { }
    void RequestExit() override { }
    std::uintptr_t RootWindow() override { return 0; }
    void StartUpdateCheck(const std::string&) override { }
    int ChooseMessage(std::string&) override { return kModalResultCancel; }
};

} // namespace

// Examples: "$1F" and "0x1F" give 31, "+12" gives 12, "-0" gives 0, and "-5" fails. Ten digits at
// most keeps the uint64 from overflowing (16^10 fits). The 32-bit test then rejects, for example,
// "4294967296".
bool ParseWindowHandle(const std::string& text, std::uintptr_t& handle)
{
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    bool hex = false;
    if (!s.empty() && s[0] == '$') {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    if (s.empty() || s.size() > 10)
        return false;
    for (char c : s) {
        if (hex ? !IsHexDigit(c) : (c < '0' || c > '9'))
            return false;
        // OR-ing 0x20 lower-cases a letter: 'A' (0x41) becomes 'a', giving 10.
        const std::uint64_t digit = c <= '9' ? std::uint64_t(c - '0')
                                             : std::uint64_t((c | 0x20) - 'a' + 10);
        value = value * (hex ? 16 : 10) + digit;
    }
    if (value > 0xFFFFFFFFu || (negative && value != 0))
        return false;
    handle = static_cast<std::uintptr_t>(value);
    return true;
}

bool ParseCommandLine(bool firstPass, const std::vector<std::string>& arguments,
    const std::string& programFile, CommandLineState& state, ICommandLineHost& host,
    const std::string& saverWindow)
{
    // Only pass 1 looks at the variable, and only when it holds a non-zero handle.
    const bool saverVariable = firstPass && NamesWindow(saverWindow);
    // The ".scr" rule applies only with no arguments at all and no daemon window.
    if (firstPass && arguments.empty() && !saverVariable
        && ToLowerAscii(ExtensionWithoutDot(programFile)) == "scr")
        SetConfigMode(state.modes);
    bool modeChosen = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = ToLowerAscii(arguments[i]);
        std::string next = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        // "/c:1234" becomes arg "/c" with next "1234". Being cut from the lower-cased text,
        // "/c:$1A" yields "$1a", which still parses as hex.
        if (arg.size() > 2 && (arg[0] == '/' || arg[0] == '-') && arg[1] == 'c' && arg[2] == ':') {
            next = arg.substr(3);
            arg.resize(2);
        }
        const bool hasValue = IsValue(next);
        if (firstPass) {
            // Accumulates over all arguments, so a mode switch anywhere blocks the variable below.
            modeChosen = modeChosen || IsModeSwitch(arg);
            PassOne(arg, next, hasValue, i, state, host, saverWindow);
        } else {
            PassTwo(arg, next, hasValue, i, state, host);
        }
    }
    // Started by the screensaver daemon with no mode switch of its own.
    if (saverVariable && !modeChosen) {
        SetSaverWindowMode(state.modes);
        std::uintptr_t handle = 0;
        // NamesWindow has already proved the handle non-zero, so the embed gets a real window.
        if (TakeParentHandle(saverWindow, state, handle))
            EmbedInHost(handle, state, host);
    }
    return true;
}

DisplayModes ParseDisplayModes(const std::vector<std::string>& arguments,
    const std::string& programFile, DisplayModes modes, const std::string& saverWindow)
{
    // Starts from the caller's modes; the parents, splits and away message pass 1 touches are
    // dropped with `state`.
    CommandLineState state;
    state.modes = modes;
    NoHost host;
    ParseCommandLine(true, arguments, programFile, state, host, saverWindow);
    return state.modes;
}
