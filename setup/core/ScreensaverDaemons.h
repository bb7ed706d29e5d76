#pragma once
// The screensaver daemons of this machine and session, and what the end of
// an install or an uninstall tells a person about them.
//
// XScreenSaver runs the program named in ~/.xscreensaver from wherever it
// lies; it cannot blank the screen of a Wayland session, and runs no
// screensaver for root. MATE's and Xfce's screensavers list the screensaver
// entries below applications/ (see DesktopEntries.h) but run a program only
// from their own system folders, by its file name: for a program in a home
// that takes a link there, which only root can make. MATE's lists an entry
// only once it finds its program there; a running Xfce screensaver reads
// its list once, at login.

#include <optional>
#include <string>

namespace sd::setup {

struct ScreensaverDaemons {
    bool xscreensaver = false; // the program xscreensaver
    bool mate = false; // mate-screensaver
    bool xfce = false; // xfce4-screensaver
    bool wayland = false; // XDG_SESSION_TYPE=wayland, or WAYLAND_DISPLAY set

    // The daemons' programs are looked for in the folders of PATH and in
    // /usr/bin, /bin, /usr/local/bin; with SUNDRIFT_SYSTEM_ROOT set (tests),
    // below that folder.
    static ScreensaverDaemons OfThisSession();
};

// The folder the link for MATE's and Xfce's screensavers goes into: the one
// both run programs from on every system. XScreenSaver makes it, so on a
// system without it the command makes it first.
inline constexpr const char* kDaemonLinkFolder = "/usr/libexec/xscreensaver";

// A file of the program's name in MATE's or Xfce's folders.
struct DaemonLink {
    std::string path; // as the daemons see it: <folder>/<program's file name>
    // Whether it is the program (links followed), or a link naming the
    // program's path where that is gone.
    bool ours = false;
};
// The file in the daemons' folders named as the program file program;
// nullopt when there is none. Below SUNDRIFT_SYSTEM_ROOT when set. One that
// is the program comes before one that is not.
std::optional<DaemonLink> FindDaemonLink(const std::string& program);

// What decides the words about the daemons at the end of an install.
struct DaemonFacts {
    ScreensaverDaemons here;
    bool root = false;
    std::optional<DaemonLink> link;
};
// The lines (each ending in a line break) that say which daemons list and
// run the installed program (its path program) labelled label, how to have
// one run it and what to do until then.
std::string InstalledDaemonWords(
    const DaemonFacts& facts, const std::string& label, const std::string& program);
// The lines the uninstall adds when a link for MATE's and Xfce's
// screensavers to the program stays behind (only root can remove it); ""
// when there is none of ours.
std::string UninstalledDaemonWords(const std::optional<DaemonLink>& link);

} // namespace sd::setup
