/*
 * Answers which screensaver daemons this machine and session have, whether a file of the program's
 * name sits in the folders MATE's and Xfce's screensavers run programs from, and what to tell a
 * person about them. OfThisSession and FindDaemonLink look at the system, below SystemRoot when
 * tests set one. InstalledDaemonWords joins the XScreenSaver lines to the MATE and Xfce lines,
 * which are left out for root. Those lines use Who and Preferences so the words agree with one
 * daemon or two.
 */
#include "setup/core/ScreensaverDaemons.h"

#include "setup/core/SetupSystem.h"
#include "setup/core/XScreenSaverFile.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace sd::setup {

namespace {

// The folders MATE's and Xfce's screensavers run programs from, as seen on
// Debian 12 and 13, the one the link goes into first.
const char* const kDaemonFolders[]
    = { kDaemonLinkFolder, "/usr/lib/xscreensaver", "/usr/libexec/mate-screensaver",
          "/usr/lib/mate-screensaver/mate-screensaver", "/usr/libexec/xfce4-screensaver" };

// Where the system's folders lie: "" but in tests.
std::string SystemRoot()
{
    // Trailing slashes are cut so root + "/usr/bin" never doubles one: "/tmp/r/" becomes "/tmp/r".
    std::string root = Environment("SUNDRIFT_SYSTEM_ROOT");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

// Whether program is a file in a folder of PATH or in the usual folders.
bool Installed(const std::string& root, const std::string& program)
{
    // The usual folders come first and the PATH folders are appended; a folder listed twice is
    // only looked in twice.
    std::vector<std::string> folders = { "/usr/bin", "/bin", "/usr/local/bin" };
    const std::string path = Environment("PATH");
    // The bound is <= so the part after the last colon is taken. For "/opt/b::x" this takes
    // "/opt/b", skips the empty part and skips the relative "x"; an empty PATH adds nothing.
    for (size_t at = 0; at <= path.size();) {
        size_t colon = path.find(':', at);
        if (colon == std::string::npos)
            colon = path.size();
        // Only absolute folders: the setup's own working folder is no
        // place of the system's.
        if (colon > at && path[at] == '/')
            folders.push_back(path.substr(at, colon - at));
        at = colon + 1;
    }
    for (const std::string& folder : folders) {
        if (IsFile(root + folder + "/" + program))
            return true;
    }
    return false;
}

// The link's target as written; "" when path is no link.
std::string LinkText(const std::string& path)
{
    char target[PATH_MAX];
    // readlink writes no terminating NUL and cuts long targets silently, so a result that fills
    // the whole buffer counts as no link.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 || static_cast<size_t>(n) >= sizeof target
        ? std::string()
        : std::string(target, static_cast<size_t>(n));
}

// "MATE's screensaver", "Xfce's screensaver", "MATE's and Xfce's
// screensavers", with the words that go with it.
struct Who {
    // Words that agree in number with the named daemons, filled by DaemonsNamed for the MATE and
    // Xfce lines.
    std::string name, runs, its, it, subject;
};

Who DaemonsNamed(const ScreensaverDaemons& here)
{
    if (here.mate && here.xfce)
        return { "MATE's and Xfce's screensavers", "run", "their", "them", "they" };
    // Only MateXfceWords calls this, and only when mate or xfce is set, so "Xfce" here means xfce
    // alone.
    return { here.mate ? "MATE's screensaver" : "Xfce's screensaver", "runs", "its", "it", "it" };
}

// Where a person chooses the screensaver.
std::string Preferences(const ScreensaverDaemons& here)
{
    if (here.mate && here.xfce)
        return "the screensaver preferences (mate-screensaver-preferences, "
               "xfce4-screensaver-preferences)";
    return std::string("the screensaver preferences (")
        + (here.mate ? "mate-screensaver-preferences" : "xfce4-screensaver-preferences") + ")";
}

std::string XScreenSaverWords(const DaemonFacts& facts, const std::string& label)
{
    const std::string listed = "\"" + EntryLabel(label) + "\"";
    const std::string wayland = "This session is a Wayland session, whose screen XScreenSaver "
                                "cannot blank: it runs screensavers in an X11 session only.\n";
    // Root is tested before Wayland, so the root lines never mention the session type. The Wayland
    // sentence is added only where XScreenSaver is or will be the way to run it.
    if (facts.root && facts.here.xscreensaver)
        return "XScreenSaver lists it as " + listed
            + ", but runs no screensaver for root: use the menu entry or /window, or install "
              "it as the user who runs XScreenSaver.\n";
    if (facts.root)
        return "XScreenSaver is not installed here, and it runs no screensaver for root: use the "
               "menu entry or /window, or install it as the user who is to run it as a "
               "screensaver.\n";
    if (facts.here.xscreensaver && !facts.here.wayland)
        return "XScreenSaver lists it as " + listed
            + ": choose it in xscreensaver-settings to use it.\n";
    if (facts.here.xscreensaver)
        return "XScreenSaver lists it as " + listed + " in xscreensaver-settings. " + wayland;
    return "XScreenSaver is not installed here. Once it is (the package xscreensaver), it lists "
           "this screensaver as "
        + listed
        + ": choose it in xscreensaver-settings. Until then, start it from your applications "
          "menu or with /window.\n"
        + (facts.here.wayland ? wayland : "");
}

std::string MateXfceWords(
    const DaemonFacts& facts, const std::string& label, const std::string& program)
{
    const ScreensaverDaemons& here = facts.here;
    const Who who = DaemonsNamed(here);
    // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so the whole string is kept.
    const std::string name = program.substr(program.rfind('/') + 1);
    const std::string xfceLater = here.xfce
        ? " Xfce's screensaver, when it is already running, lists it after your next login.\n"
        : "\n";
    // Three cases: a link that is ours needs only a choice in the preferences; another file of
    // that name gets an ln -sfn that replaces it; no file at all gets a new link in
    // kDaemonLinkFolder.
    if (facts.link && facts.link->ours)
        return who.name + " " + who.runs + " it through " + facts.link->path + ": choose \"" + label
            + "\" in " + Preferences(here) + "." + xfceLater;
    if (facts.link)
        return who.name + " would run " + facts.link->path
            + ", which is not this install's program. To have " + who.it
            + " run this one instead, run as root:\n  ln -sfn " + ShellWord(program) + " "
            + ShellWord(facts.link->path) + "\n";
    // The link path has no SystemRoot prefix because the command is for the real system. Only the
    // test of whether the folder exists looks below the root.
    const std::string link = std::string(kDaemonLinkFolder) + "/" + name;
    // One plain command where the folder is there (XScreenSaver made it),
    // which "sudo" takes whole.
    const std::string makeFolder = IsFolder(SystemRoot() + kDaemonLinkFolder)
        ? std::string()
        : std::string("mkdir -p ") + kDaemonLinkFolder + " && ";
    // With MATE the entry shows only after the link exists, because MATE's lists an entry once it
    // finds its program in its folders.
    return who.name + " " + who.runs + " screensavers only from " + who.its + " system folders, so "
        + who.subject + " cannot run it from your home. To let " + who.it
        + " run it, run as root:\n  " + makeFolder + "ln -s " + ShellWord(program) + " " + ShellWord(link) + "\nThen choose \"" + label + "\" in "
        + Preferences(here) + (here.mate ? "; MATE's show it once that link is there." : ".")
        + xfceLater;
}

} // namespace

// Each flag is found on its own, so several daemons and Wayland can be set at once.
ScreensaverDaemons ScreensaverDaemons::OfThisSession()
{
    const std::string root = SystemRoot();
    ScreensaverDaemons here;
    here.xscreensaver = Installed(root, "xscreensaver");
    here.mate = Installed(root, "mate-screensaver");
    here.xfce = Installed(root, "xfce4-screensaver");
    here.wayland
        = Environment("XDG_SESSION_TYPE") == "wayland" || !Environment("WAYLAND_DISPLAY").empty();
    return here;
}

std::optional<DaemonLink> FindDaemonLink(const std::string& program)
{
    const std::string root = SystemRoot();
    const std::string name = program.substr(program.rfind('/') + 1);
    std::optional<DaemonLink> found;
    // Folders are tried in kDaemonFolders order, kDaemonLinkFolder first. The first file that is
    // ours is returned at once; otherwise the first file found that is not ours is kept.
    for (const char* folder : kDaemonFolders) {
        const std::string path = root + folder + "/" + name;
        if (!Exists(path))
            continue;
        // While the program exists, the two are compared as files, with links followed. Once it is
        // gone, a link whose text is exactly the program path still counts as ours. The path
        // returned never carries the root.
        const bool ours = (Exists(program) && SameFile(path, program))
            || (!Exists(program) && LinkText(path) == program);
        if (ours)
            return DaemonLink { std::string(folder) + "/" + name, true };
        if (!found)
            found = DaemonLink { std::string(folder) + "/" + name, false };
    }
    return found;
}

std::string InstalledDaemonWords(
    const DaemonFacts& facts, const std::string& label, const std::string& program)
{
    std::string words = XScreenSaverWords(facts, label);
    // Root gets no MATE or Xfce lines, only the XScreenSaver line that tells it to install as a
    // user.
    if (!facts.root && (facts.here.mate || facts.here.xfce))
        words += MateXfceWords(facts, label, program);
    return words;
}

std::string UninstalledDaemonWords(const std::optional<DaemonLink>& link)
{
    // A file of the program's name that is not ours is left unmentioned; only a link this install
    // made is reported.
    if (!link || !link->ours)
        return std::string();
    return "The link " + link->path
        + ", through which MATE's or Xfce's screensaver ran it, stays: only root can remove "
          "it. To remove it, run as root:\n  rm "
        + ShellWord(link->path) + "\n";
}

} // namespace sd::setup
