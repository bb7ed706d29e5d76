// The display program's command line (both passes) and the commands a second
// copy hands to the running one.
#include "display/core/CommandLineModes.h"
#include "display/core/SecondStartCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Turns each host call into a string so that a case can compare the whole call sequence as one
// joined text.
struct RecordingHost : ICommandLineHost {
    std::vector<std::string> calls;
    int dialogResult = 1;
    std::string dialogText;
    void StartParentWatch() override { calls.push_back("watch"); }
    void EmbedWindowInParent(std::uintptr_t parent) override
    {
        calls.push_back("embed " + std::to_string(parent));
    }
    void RequestRelayout() override { calls.push_back("relayout"); }
    void RequestExit() override { calls.push_back("exit"); }
    // The "-root" cases without a usable variable expect this value: 0x2b is 43, which gives
    // inRoot's "embed 43".
    std::uintptr_t RootWindow() override { return root; }
    std::uintptr_t root = 0x2b;
    void StartUpdateCheck(const std::string& option) override { calls.push_back("update " + option); }
    // The fake dialog hands back the preset text and result, so a case can act as if the user
    // confirmed (1) or cancelled (2).
    int ChooseMessage(std::string& text) override
    {
        calls.push_back("choose");
        text = dialogText;
        return dialogResult;
    }
};

// Joins with commas and no leading separator; no calls give "", which is the expected value for
// cases where nothing should happen.
std::string Joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const auto& c : calls)
        out += (out.empty() ? "" : ",") + c;
    return out;
}

} // namespace

// With the screensaver daemon's window variable, its window and the savers'
// switches draw into that window without wake-up on input; the program's own
// mode switches keep their meaning, and then the variable counts for nothing.
TEST(CommandLine, FirstPassModesParentsAndCalls)
{
    // Expected modes, the embedding and watched parent handles, and the joined host calls after
    // pass 1; saver is the expected SaverWindowMode.
    struct Case {
        Args args;
        const char* program;
        bool window, preview, screensaver, config, wake;
        std::uintptr_t embed, watched;
        const char* calls;
        const char* variable = ""; // XSCREENSAVER_WINDOW ("" when unset)
        bool saver = false;
    };
    // 0x77 is 119, so a window given as "0x77" or "119" is embedded as "embed 119".
    const char* const in77 = "embed 119,watch,relayout";
    const char* const in42 = "embed 42,watch,relayout";
    const char* const inRoot = "embed 43,watch,relayout";
    // A program name ending in ".scr" in any case with no arguments gives window and config mode,
    // but ".scrx" does not. "/c" takes its handle joined after ":" or as the next argument, in
    // decimal or "$" hex ("$1F" is 31), and only watches it; "/p" and "-L" embed it. A handle that
    // fails to parse leaves both parents at 0 but keeps the mode.
    const Case cases[] = {
        { {}, "/x/ss.SCR", true, false, false, true, true, 0, 0, "" },
        { {}, "/x/ss.scrx", false, false, false, false, true, 0, 0, "" },
        { { "/s" }, "/x/ss.scr", false, false, true, false, true, 0, 0, "" },
        { { "/S" }, "/x/Sundrift", false, false, true, false, true, 0, 0, "" },
        { { "-s" }, "/x/Sundrift", false, false, true, false, true, 0, 0, "" },
        { { "/C:4711" }, "/x/Sundrift", true, false, false, true, true, 0, 4711, "watch" },
        { { "/c", "4711" }, "/x/Sundrift", true, false, false, true, true, 0, 4711, "watch" },
        { { "c", "$1F" }, "/x/Sundrift", true, false, false, true, true, 0, 31, "watch" },
        // A joined value skips the next argument too.
        { { "/c:4711", "/s" }, "/x/Sundrift", true, false, false, true, true, 0, 4711, "watch" },
        { { "/c", "abc" }, "/x/Sundrift", true, false, false, true, true, 0, 0, "" },
        { { "/p", "4711", "/window" }, "/x/Sundrift", true, true, false, false, false, 4711, 4711,
            "embed 4711,watch,relayout" },
        { { "-L", "0x10" }, "/x/Sundrift", false, true, false, false, false, 16, 16,
            "embed 16,watch,relayout" },
        // "-s" is no handle: it acts as a switch.
        { { "/p", "-s" }, "/x/Sundrift", false, false, true, false, true, 0, 0, "" },
        { { "/p", "abc" }, "/x/Sundrift", false, true, false, false, true, 0, 0, "" },
        { { "/p", "99999999999" }, "/x/Sundrift", false, true, false, false, true, 0, 0, "" },
        { { "/update" }, "/x/Sundrift", true, false, false, true, true, 0, 0, "update -show" },
        { { "/a", "-A" }, "/x/Sundrift", false, false, false, false, true, 0, 0, "" },
        // "/away" is pass 2's: its following "/s" acts here.
        { { "/away", "/s" }, "/x/Sundrift", false, false, true, false, true, 0, 0, "" },
        { { "/hsplit", "c" }, "/x/Sundrift", true, false, false, true, true, 0, 0, "" },
        { { "/WINDOW" }, "/x/Sundrift", true, false, false, false, false, 0, 0, "" },

        { {}, "/x/Sundrift", false, true, false, false, false, 0x77, 0x77, in77, "0x77", true },
        { {}, "/x/Sundrift", false, true, false, false, false, 0x77, 0x77, in77, "119", true },
        // The daemon starts a "*.scr" file without arguments too.
        { {}, "/x/ss.scr", false, true, false, false, false, 0x77, 0x77, in77, "0x77", true },
        // Not a window: as if unset.
        { {}, "/x/ss.scr", true, false, false, true, true, 0, 0, "", "0x" },
        { {}, "/x/Sundrift", false, false, false, false, true, 0, 0, "", "0" },
        { {}, "/x/Sundrift", false, false, false, false, true, 0, 0, "", "window 5" },
        // Switches that choose no mode leave the variable its say.
        { { "/a", "/hsplit", "3" }, "/x/Sundrift", false, true, false, false, false, 0x77, 0x77,
            in77, "0x77", true },
        // The program's own modes win over the variable.
        { { "/s" }, "/x/Sundrift", false, false, true, false, true, 0, 0, "", "0x77" },
        { { "/p", "5" }, "/x/Sundrift", false, true, false, false, false, 5, 5,
            "embed 5,watch,relayout", "0x77" },
        { { "/c:5" }, "/x/Sundrift", true, false, false, true, true, 0, 5, "watch", "0x77" },
        { { "/hsplit", "c" }, "/x/Sundrift", true, false, false, true, true, 0, 0, "", "0x77" },
        // The savers' switches, with one or two dashes, any case.
        { { "-window-id", "0x2A" }, "/x/Sundrift", false, true, false, false, false, 42, 42, in42,
            "", true },
        { { "--Window-ID", "42" }, "/x/Sundrift", false, true, false, false, false, 42, 42, in42,
            "0x77", true },
        { { "-window-id" }, "/x/Sundrift", false, true, false, false, false, 0, 0, "", "", true },
        { { "-window-id", "0" }, "/x/Sundrift", false, true, false, false, false, 0, 0, "", "",
            true },
        { { "-window-id", "-s" }, "/x/Sundrift", false, false, true, false, true, 0, 0, "" },
        { { "-root" }, "/x/Sundrift", false, true, false, false, false, 0x77, 0x77, in77, "0x77",
            true },
        // Without the variable "-root" is the X root window.
        { { "--root" }, "/x/Sundrift", false, true, false, false, false, 43, 43, inRoot, "", true },
        { { "-root" }, "/x/Sundrift", false, true, false, false, false, 43, 43, inRoot, "junk",
            true },
        // The last mode switch wins, as among the program's own.
        { { "-root", "/s" }, "/x/Sundrift", false, false, true, false, true, 0x77, 0x77, in77,
            "0x77" },
        { { "/s", "-root" }, "/x/Sundrift", false, true, false, false, false, 0x77, 0x77, in77,
            "0x77", true },
    };
    for (const Case& c : cases) {
        CommandLineState s;
        RecordingHost host;
        // true selects pass 1; every case here is expected to return true.
        EXPECT_TRUE(ParseCommandLine(true, c.args, c.program, s, host, c.variable));
        // Label built from the variable, the program and the arguments, streamed with each check
        // so that a failure names its case.
        std::string what = std::string(c.variable) + " " + c.program;
        for (const auto& a : c.args)
            what += " " + a;
        // The saver flag is set only when the daemon's variable or a saver switch chose preview
        // mode, even if the handle was missing or 0 ("-window-id" alone); a later mode switch such
        // as "/s" clears it.
        EXPECT_EQ(s.modes.SaverWindowMode, c.saver) << what;
        // The modes alone, as the entry reads them before start-up.
        EXPECT_EQ(ParseDisplayModes(c.args, c.program, DisplayModes {}, c.variable).SaverWindowMode,
            c.saver)
            << what;
        EXPECT_EQ(s.modes.WindowMode, c.window) << what;
        EXPECT_EQ(s.modes.PreviewMode, c.preview) << what;
        EXPECT_EQ(s.modes.ScreensaverMode, c.screensaver) << what;
        EXPECT_EQ(s.modes.ConfigMode, c.config) << what;
        EXPECT_EQ(s.modes.WakeOnInput, c.wake) << what;
        // EmbedParent is set only for preview with a valid handle, whereas WatchedParent is also
        // set by "/c" without any embedding.
        EXPECT_EQ(s.EmbedParent, c.embed) << what;
        EXPECT_EQ(s.WatchedParent, c.watched) << what;
        EXPECT_EQ(Joined(host.calls), c.calls) << what;
        // Pass 1 never touches pass 2's values.
        EXPECT_FALSE(s.SplitMonitors) << what;
        EXPECT_EQ(s.AwayMessage, "") << what;
    }
}

TEST(CommandLine, SecondPassSplitsAndAwayMessage)
{
    struct Case {
        Args args;
        int dialogResult;
        const char* dialogText;
        bool split;
        int columns, rows;
        const char* away;
        bool dontSave;
        const char* calls;
    };
    // "/hsplit" defaults to 2 columns when the next argument is not a number. "/away" takes only
    // the next argument as its text ("hello", not "hello world"). A following "/" switch or a
    // missing text opens the dialog instead. Cancelling, or confirming an empty text, sets
    // DontSave and requests exit.
    const Case cases[] = {
        { { "/hsplit" }, 1, "", true, 2, 0, "", false, "" },
        { { "/hsplit", "5" }, 1, "", true, 5, 0, "", false, "" },
        { { "/hsplit", "x" }, 1, "", true, 2, 0, "", false, "" },
        { { "/VSPLIT", "3", "/hsplit" }, 1, "", true, 2, 3, "", false, "" },
        { { "/away", "hello", "world" }, 1, "", false, 0, 0, "hello", false, "" },
        { { "/away", "Hello World" }, 1, "", false, 0, 0, "Hello World", false, "" },
        { { "/away", "/s" }, 1, "From the dialog", false, 0, 0, "From the dialog", false, "choose" },
        { { "/away" }, 2, "typed but cancelled", false, 0, 0, "", true, "choose,exit" },
        { { "/away" }, 1, "", false, 0, 0, "", true, "choose,exit" },
        // Pass 1's switches do nothing here; a joined "/c:" value is not
        // taken in this pass, so the next argument still acts.
        { { "/c:12", "/hsplit" }, 1, "", true, 2, 0, "", false, "" },
        { { "/s", "/update", "/p", "5" }, 1, "", false, 0, 0, "", false, "" },
    };
    for (const Case& c : cases) {
        CommandLineState s;
        RecordingHost host;
        host.dialogResult = c.dialogResult;
        host.dialogText = c.dialogText;
        // The daemon's window is pass 1's alone.
        ParseCommandLine(false, c.args, "/x/ss.scr", s, host, "0x77");
        // Every case has at least one argument, so indexing c.args[0] is valid.
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(s.SplitMonitors, c.split) << what;
        EXPECT_EQ(s.SplitColumns, c.columns) << what;
        EXPECT_EQ(s.SplitRows, c.rows) << what;
        EXPECT_EQ(s.AwayMessage, c.away) << what;
        EXPECT_EQ(s.DontSave, c.dontSave) << what;
        EXPECT_EQ(Joined(host.calls), c.calls) << what;
        EXPECT_FALSE(s.modes.ConfigMode || s.modes.ScreensaverMode || s.modes.PreviewMode) << what;
    }
}

TEST(CommandLine, WindowHandles)
{
    struct Case {
        const char* text;
        bool ok;
        std::uintptr_t value;
    };
    // Accepted handles are decimal with an optional "+", or hex after "$", "0x" or "0X", and at
    // most 4294967295. One more overflows, and a sign "-", trailing letters, an empty text, a bare
    // prefix or a leading space are all rejected.
    const Case cases[] = {
        { "4711", true, 4711 },
        { "+12", true, 12 },
        { "$ff", true, 255 },
        { "0XFF", true, 255 },
        { "4294967295", true, 4294967295u },
        { "4294967296", false, 0 },
        { "-5", false, 0 },
        { "12a", false, 0 },
        { "0x", false, 0 },
        { "", false, 0 },
        { " 12", false, 0 },
    };
    for (const Case& c : cases) {
        // v is compared only when parsing succeeded, so its value after a rejected text is left
        // unspecified by this test.
        std::uintptr_t v = 0;
        EXPECT_EQ(ParseWindowHandle(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// ---- second start -------------------------------------------------------------

namespace {

// Stands in for the main form: RunWhenIdle runs an action at once unless busy is set, in which
// case it queues the action until BuildEnds.
struct FakeMainForm : ISecondStartHost {
    std::vector<std::string> calls;
    std::string away;
    int dialogResult = 1;
    std::string dialogText;
    bool busy = false;
    std::vector<std::function<void()>> afterBuild;

    void ReloadBooks() override { calls.push_back("books"); }
    void RefreshImages() override { calls.push_back("images"); }
    std::string& AwayMessage() override { return away; }
    int ChooseMessage(std::string& text) override
    {
        calls.push_back("choose");
        text = dialogText;
        return dialogResult;
    }
    void SetAwayOverride(bool on) override { calls.push_back(on ? "override on" : "override off"); }
    void AdvanceNow() override { calls.push_back("advance"); }
    void RunWhenIdle(std::function<void()> action) override
    {
        if (busy)
            afterBuild.push_back(std::move(action));
        else
            action();
    }
    void BuildEnds()
    {
        busy = false;
        // The queue is moved into a local and then cleared, so it is empty and usable while the
        // saved actions run, because a moved-from vector has unspecified contents.
        auto actions = std::move(afterBuild);
        afterBuild.clear();
        for (auto& a : actions)
            a();
    }
};

} // namespace

TEST(SecondStart, EachCommandsEffect)
{
    struct Case {
        Args args;
        const char* awayBefore;
        int dialogResult;
        const char* dialogText;
        const char* away;
        const char* calls;
    };
    // Every non-empty command list ends with one "advance", even an unknown switch, while an empty
    // list does nothing. "/away" opens the dialog only when no message is set; a cancelled dialog
    // (2) leaves the message empty.
    const Case cases[] = {
        { {}, "", 1, "", "", "" },
        { { "/refresh" }, "", 1, "", "", "books,images,advance" },
        { { "/REFRESHQUOTES" }, "", 1, "", "", "books,advance" },
        { { "/refreshimages" }, "", 1, "", "", "images,advance" },
        { { "/nonsense", "x" }, "", 1, "", "", "advance" },
        { { "/away", "Back at 3" }, "old", 1, "", "Back at 3", "advance" },
        // A text beginning with "/" is no message: it runs as a command.
        { { "/away", "/refresh" }, "set", 1, "", "set", "books,images,advance" },
        { { "/away" }, "", 1, "Lunch", "Lunch", "choose,advance" },
        { { "/away" }, "", 2, "Lunch", "", "choose,advance" },
        { { "/away" }, "", 1, "", "", "choose,advance" },
        // A message is set: no dialog, nothing changes but the scene.
        { { "/away" }, "kept", 1, "other", "kept", "advance" },
        { { "/awayclear" }, "gone", 1, "", "", "advance" },
        { { "/awayon" }, "kept", 1, "", "kept", "override on,advance" },
        { { "/awayoff" }, "gone", 1, "", "", "override off,advance" },
        { { "/away", "", "/awayon" }, "", 2, "", "", "choose,override on,advance" },
    };
    for (const Case& c : cases) {
        FakeMainForm form;
        form.away = c.awayBefore;
        form.dialogResult = c.dialogResult;
        form.dialogText = c.dialogText;
        SecondStartCommands commands(form);
        // StartUpFinished must come before Received; otherwise the commands are held back, as the
        // next test shows.
        commands.StartUpFinished();
        commands.Received(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(form.away, c.away) << what;
        EXPECT_EQ(Joined(form.calls), c.calls) << what;
    }
}

TEST(SecondStart, WaitsForStartUpAndForTheBuild)
{
    FakeMainForm form;
    SecondStartCommands commands(form);
    // Before StartUpFinished, nothing runs: both command lists are held back.
    commands.Received({ "/refreshimages" });
    commands.Received({});
    EXPECT_TRUE(form.calls.empty()) << "start-up is not over";

    // busy is set before StartUpFinished, so the held commands are deferred to the end of the
    // build as well, not run when start-up ends.
    form.busy = true;
    commands.StartUpFinished();
    commands.Received({ "/away", "hi" });
    EXPECT_TRUE(form.calls.empty()) << "a scene is being built";
    EXPECT_EQ(form.away, "");

    form.BuildEnds();
    // "/refreshimages" gives "images,advance", the empty list adds nothing, and "/away hi" gives
    // the final "advance", in the order they were received.
    EXPECT_EQ(Joined(form.calls), "images,advance,advance");
    EXPECT_EQ(form.away, "hi");
}

TEST(SecondStart, HandOverLimits)
{
    // Twelve arguments of 400 letters each, 'a' through 'l'; Limit keeps only the first 10, so the
    // last kept one is 'j' ('a' + 9), cut to 300 characters.
    Args many;
    for (int i = 0; i < 12; ++i)
        many.push_back(std::string(400, static_cast<char>('a' + i)));
    const Args limited = SecondStartCommands::Limit(many);
    ASSERT_EQ(limited.size(), 10u);
    EXPECT_EQ(limited[9], std::string(300, 'j'));

    // Characters, not bytes: 301 two-byte characters keep 300 whole ones.
    std::string umlauts;
    // 301 two-byte characters are 602 bytes; cutting at 300 characters keeps 600 bytes, so no
    // character is split.
    for (int i = 0; i < 301; ++i)
        umlauts += "\xC3\xA4";
    EXPECT_EQ(SecondStartCommands::Limit({ umlauts })[0], umlauts.substr(0, 600));
    EXPECT_EQ(SecondStartCommands::Limit({ "short" })[0], "short");
}
