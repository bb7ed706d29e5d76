// Both command-line passes and the second-start commands over arbitrary
// argument lists (NUL-separated): every list is read to its end, the host
// sees only well-formed calls, and the hand-over limits hold.
#include "display/core/CommandLineModes.h"
#include "display/core/SecondStartCommands.h"
#include "FuzzArguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Host : ICommandLineHost, ISecondStartHost {
    std::string away;
    void StartParentWatch() override { }
    void EmbedWindowInParent(std::uintptr_t parent) override
    {
        if (parent > 0xFFFFFFFFu)
            std::abort();
    }
    void RequestRelayout() override { }
    void RequestExit() override { }
    std::uintptr_t RootWindow() override { return 0x1e0; }
    void StartUpdateCheck(const std::string& option) override
    {
        if (option != "-show")
            std::abort();
    }
    int ChooseMessage(std::string& text) override
    {
        text = "chosen";
        return 1;
    }
    void ReloadBooks() override { }
    void RefreshImages() override { }
    std::string& AwayMessage() override { return away; }
    void SetAwayOverride(bool) override { }
    void AdvanceNow() override { }
    void RunWhenIdle(std::function<void()> action) override { action(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> arguments = FuzzArguments(data, size);
    Host host;
    CommandLineState state;
    ParseCommandLine(true, arguments, "/x/ss.scr", state, host);
    ParseCommandLine(false, arguments, "/x/ss.scr", state, host);
    // A parent to embed in is always the one watched.
    if (state.EmbedParent != 0 && state.EmbedParent != state.WatchedParent)
        std::abort();
    // The same with the screensaver daemon's window variable (the first
    // argument): a daemon's window never wakes up on input.
    if (!arguments.empty()) {
        CommandLineState daemon;
        ParseCommandLine(true, arguments, "/x/ss.scr", daemon, host, arguments[0]);
        if (daemon.EmbedParent != 0 && daemon.EmbedParent != daemon.WatchedParent)
            std::abort();
        if (daemon.modes.SaverWindowMode && daemon.modes.WakeOnInput)
            std::abort();
    }

    const std::vector<std::string> limited = SecondStartCommands::Limit(arguments);
    if (limited.size() > static_cast<std::size_t>(SecondStartCommands::kMaxArguments))
        std::abort();
    for (const std::string& a : limited)
        if (a.size() > 4 * static_cast<std::size_t>(SecondStartCommands::kMaxArgumentChars))
            std::abort();
    SecondStartCommands commands(host);
    commands.StartUpFinished();
    commands.Received(arguments);
    return 0;
}
