// Which screensaver daemons a machine has, found below a system folder the
// test makes, and what the install and the uninstall say about them on
// each kind of desktop.

#include "setup/core/ScreensaverDaemons.h"

#include "tests/support/lib/ScopedEnv.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace sd::setup;
using sd::test::ScopedEnv;
using sd::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = "/home/u/.local/share/sundrift-screensavers/Sun/ssSun";

// Each case makes its files below a fresh root, points SUNDRIFT_SYSTEM_ROOT at it, sets PATH and
// the session variables, and compares all four flags OfThisSession reports.
TEST(ScreensaverDaemonsTest, TheDaemonsAreFoundByTheirProgramsAndTheSessionByItsVariables)
{
    const struct {
        const char* what;
        // Relative to the root; a trailing slash makes a folder of that name instead of a file.
        std::vector<std::string> files; // below the system folder
        std::string path; // PATH
        // Wayland is found from XDG_SESSION_TYPE being wayland or from a WAYLAND_DISPLAY that is
        // set and not empty.
        std::optional<std::string> sessionType, waylandDisplay;
        // The cases show a daemon is found in usr/bin below the root when PATH lacks it, in any
        // folder of PATH that is absolute, and never through a relative PATH folder.
        bool xscreensaver, mate, xfce, wayland;
    } cases[] = {
        { "nothing", {}, "/usr/bin:/bin", std::nullopt, std::nullopt, false, false, false, false },
        { "XScreenSaver", { "usr/bin/xscreensaver" }, "/usr/bin:/bin", "x11", std::nullopt, true,
            false, false, false },
        { "MATE's, off PATH", { "usr/bin/mate-screensaver" }, "/opt/bin", std::nullopt,
            std::nullopt, false, true, false, false },
        { "Xfce's, on PATH only", { "opt/xfce/bin/xfce4-screensaver" }, "/opt/xfce/bin",
            std::nullopt, std::nullopt, false, false, true, false },
        { "a relative PATH folder is no system folder", { "opt/x/xscreensaver" }, "opt/x:.",
            std::nullopt, std::nullopt, false, false, false, false },
        { "all three, Wayland by its session type",
            { "usr/bin/xscreensaver", "usr/bin/mate-screensaver",
                "usr/local/bin/xfce4-screensaver" },
            "/usr/bin", "wayland", std::nullopt, true, true, true, true },
        { "Wayland by its display", {}, "/usr/bin", "tty", "wayland-0", false, false, false, true },
        { "an empty display is none", {}, "/usr/bin", "x11", "", false, false, false, false },
        { "a folder of the name is no program", { "usr/bin/xscreensaver/" }, "/usr/bin",
            std::nullopt, std::nullopt, false, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root per case, so files made for one case are not seen by the next.
        TempDir root;
        for (const std::string& f : c.files) {
            if (f.back() == '/')
                root.MakeDir(f);
            else
                root.Write(f, "");
        }
        // Given here with a trailing slash, while the other tests give the root without one, so
        // both spellings must work.
        const ScopedEnv system("SUNDRIFT_SYSTEM_ROOT", root.path() + "/");
        const ScopedEnv path("PATH", c.path);
        const ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        const ScopedEnv display("WAYLAND_DISPLAY", c.waylandDisplay);
        // The guards above are all alive here, so the call sees this case's root, PATH and session
        // variables.
        const ScreensaverDaemons here = ScreensaverDaemons::OfThisSession();
        EXPECT_EQ(here.xscreensaver, c.xscreensaver);
        EXPECT_EQ(here.mate, c.mate);
        EXPECT_EQ(here.xfce, c.xfce);
        EXPECT_EQ(here.wayland, c.wayland);
    }
}

// FindDaemonLink looks below the root's daemon folders for a link named as the program's file is,
// and tells whether it names this program.
TEST(ScreensaverDaemonsTest, ALinkInTheDaemonsFoldersIsFoundAndToldApart)
{
    TempDir dir;
    const std::string program = dir.Write("home/Sun/ssSun", "#!/bin/sh\n");
    // Both programs have the file name ssSun, so only a link's target can tell them apart.
    const std::string other = dir.Write("home/other/ssSun", "#!/bin/sh\n");
    const std::string root = dir.MakeDir("root");
    const ScopedEnv system("SUNDRIFT_SYSTEM_ROOT", root);
    // Makes the folder below the root and, in it, a link called ssSun naming to.
    auto link = [&](const std::string& folder, const std::string& to) {
        fs::create_directories(root + folder);
        fs::create_symlink(to, root + folder + "/ssSun");
    };
    // Called afresh for each check, so each sees the links as they are at that moment.
    auto found = [&] { return FindDaemonLink(program); };

    EXPECT_EQ(found(), std::nullopt);
    // Another program of the name, in MATE's own folder.
    link("/usr/libexec/mate-screensaver", other);
    ASSERT_NE(found(), std::nullopt);
    // The path is given as seen from the system root, without the temporary root in front.
    EXPECT_EQ(found()->path, "/usr/libexec/mate-screensaver/ssSun");
    EXPECT_FALSE(found()->ours);
    // The link the install names, in a later folder than another's: ours
    // is told.
    link("/usr/lib/xscreensaver", program);
    EXPECT_EQ(found()->path, "/usr/lib/xscreensaver/ssSun");
    EXPECT_TRUE(found()->ours);
    // Once the program is gone (an uninstall removed it), a link naming it
    // is still ours; one naming another program is not.
    fs::remove(program);
    // The link now names a file that is gone; it still counts as ours, so ours is judged by the
    // name the link holds, not by what it resolves to.
    EXPECT_TRUE(found()->ours);
    fs::remove(root + "/usr/lib/xscreensaver/ssSun");
    // With ours removed, the other program's link in MATE's folder is found again.
    EXPECT_FALSE(found()->ours);
}

// InstalledDaemonWords takes the daemons, whether the install runs as root and the link found,
// then the screensaver's display name and the program, and gives what the install says.
TEST(ScreensaverDaemonsTest, TheInstallSaysWhatRunsItOnEachDesktop)
{
    // A system without the link folder: the command makes it.
    TempDir root;
    // The root has no usr/libexec/xscreensaver, so the link command has to start with mkdir -p.
    const ScopedEnv system("SUNDRIFT_SYSTEM_ROOT", root.path());
    // In XScreenSaver's text the name's backslash is doubled and its double quotes become single
    // quotes, while MATE's and Xfce's texts show the name as given.
    const std::string set = "XScreenSaver lists it as \"Sun \\\\ 'Beach'\": choose it in "
                            "xscreensaver-settings to use it.\n";
    const std::string wayland = "This session is a Wayland session, whose screen XScreenSaver "
                                "cannot blank: it runs screensavers in an X11 session only.\n";
    const std::string absent = "XScreenSaver is not installed here. Once it is (the package "
                               "xscreensaver), it lists this screensaver as \"Sun \\\\ 'Beach'\": "
                               "choose it in xscreensaver-settings. Until then, start it from "
                               "your applications menu or with /window.\n";
    // kProgram needs no shell quoting, so it appears bare in the command.
    const std::string link = "  mkdir -p /usr/libexec/xscreensaver && ln -s " + kProgram
        + " /usr/libexec/xscreensaver/ssSun\n";
    const struct {
        const char* what;
        ScreensaverDaemons here;
        bool root;
        std::optional<DaemonLink> link;
        std::string said;
    } cases[] = {
        { "XScreenSaver", { true, false, false, false }, false, std::nullopt, set },
        { "XScreenSaver in a Wayland session", { true, false, false, true }, false, std::nullopt,
            "XScreenSaver lists it as \"Sun \\\\ 'Beach'\" in xscreensaver-settings. " + wayland },
        { "no daemon (GNOME, KDE)", { false, false, false, false }, false, std::nullopt, absent },
        { "no daemon, Wayland", { false, false, false, true }, false, std::nullopt,
            absent + wayland },
        { "root, XScreenSaver", { true, false, false, false }, true, std::nullopt,
            "XScreenSaver lists it as \"Sun \\\\ 'Beach'\", but runs no screensaver for root: use "
            "the menu entry or /window, or install it as the user who runs XScreenSaver.\n" },
        { "root, no XScreenSaver, MATE", { false, true, false, true }, true, std::nullopt,
            "XScreenSaver is not installed here, and it runs no screensaver for root: use the "
            "menu entry or /window, or install it as the user who is to run it as a "
            "screensaver.\n" },
        { "MATE, not linked", { false, true, false, false }, false, std::nullopt,
            absent
                + "MATE's screensaver runs screensavers only from its system folders, so it "
                  "cannot run it from your home. To let it run it, run as root:\n"
                + link
                + "Then choose \"Sun \\ \"Beach\"\" in the screensaver preferences "
                  "(mate-screensaver-preferences); MATE's show it once that link is there.\n" },
        { "Xfce beside XScreenSaver, not linked", { true, false, true, false }, false, std::nullopt,
            set
                + "Xfce's screensaver runs screensavers only from its system folders, so it "
                  "cannot run it from your home. To let it run it, run as root:\n"
                + link
                + "Then choose \"Sun \\ \"Beach\"\" in the screensaver preferences "
                  "(xfce4-screensaver-preferences). Xfce's screensaver, when it is already "
                  "running, lists it after your next login.\n" },
        { "MATE and Xfce, not linked", { false, true, true, false }, false, std::nullopt,
            absent
                + "MATE's and Xfce's screensavers run screensavers only from their system "
                  "folders, so they cannot run it from your home. To let them run it, run as "
                  "root:\n"
                + link
                + "Then choose \"Sun \\ \"Beach\"\" in the screensaver preferences "
                  "(mate-screensaver-preferences, xfce4-screensaver-preferences); MATE's show "
                  "it once that link is there. Xfce's screensaver, when it is already running, "
                  "lists it after your next login.\n" },
        { "MATE and Xfce, linked", { false, true, true, false }, false,
            DaemonLink { "/usr/lib/xscreensaver/ssSun", true },
            absent
                + "MATE's and Xfce's screensavers run it through /usr/lib/xscreensaver/ssSun: "
                  "choose \"Sun \\ \"Beach\"\" in the screensaver preferences "
                  "(mate-screensaver-preferences, xfce4-screensaver-preferences). Xfce's "
                  "screensaver, when it is already running, lists it after your next login.\n" },
        { "MATE, another program of the name", { false, true, false, false }, false,
            DaemonLink { "/usr/libexec/xscreensaver/ssSun", false },
            absent
                + "MATE's screensaver would run /usr/libexec/xscreensaver/ssSun, which is not "
                  "this install's program. To have it run this one instead, run as root:\n"
                  "  ln -sfn "
                + kProgram + " /usr/libexec/xscreensaver/ssSun\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases show the Wayland note added after the daemon's text, root getting different
        // advice, MATE or Xfce with no link being given the link command, our link needing no
        // command and another program's link being replaced with ln -sfn.
        EXPECT_EQ(
            InstalledDaemonWords({ c.here, c.root, c.link }, "Sun \\ \"Beach\"", kProgram), c.said);
    }
    // Where XScreenSaver made the folder, the link is one command, which
    // sudo runs whole.
    root.MakeDir("usr/libexec/xscreensaver");
    // Here XScreenSaver and MATE are both present and the name is plain Sun; only the link line's
    // form is checked.
    EXPECT_NE(InstalledDaemonWords({ { true, true, false, false }, false, std::nullopt }, "Sun",
                  kProgram)
                  .find("run as root:\n  ln -s " + kProgram + " /usr/libexec/xscreensaver/ssSun\n"),
        std::string::npos);
}

TEST(ScreensaverDaemonsTest, TheCommandsQuoteWhatTheShellWouldRead)
{
    TempDir root;
    const ScopedEnv system("SUNDRIFT_SYSTEM_ROOT", root.path());
    // An apostrophe and spaces in the program path, and a space in the file name that the link
    // takes.
    const std::string program = "/home/it's me/.local/share/sundrift-screensavers/A b/ssA b";
    const std::string said
        = InstalledDaemonWords({ { true, true, false, false }, false, std::nullopt }, "A", program);
    // Each path goes in single quotes, and the apostrophe is closed, escaped and opened again as
    // '\'' so the shell reads the path back as it is.
    EXPECT_NE(said.find("\n  mkdir -p /usr/libexec/xscreensaver && ln -s '/home/it'\\''s "
                        "me/.local/share/sundrift-screensavers/A b/ssA b' "
                        "'/usr/libexec/xscreensaver/ssA b'\n"),
        std::string::npos)
        << said;
    // Only our own link is worth telling about after an uninstall, with a quoted rm for root to
    // run.
    EXPECT_EQ(UninstalledDaemonWords(DaemonLink { "/usr/libexec/xscreensaver/ssA b", true }),
        "The link /usr/libexec/xscreensaver/ssA b, through which MATE's or Xfce's screensaver "
        "ran it, stays: only root can remove it. To remove it, run as root:\n"
        "  rm '/usr/libexec/xscreensaver/ssA b'\n");
    // A link to another program is no concern of this uninstall, so nothing is said.
    EXPECT_EQ(UninstalledDaemonWords(DaemonLink { "/usr/libexec/xscreensaver/ssA", false }), "");
    EXPECT_EQ(UninstalledDaemonWords(std::nullopt), "");
}

} // namespace
