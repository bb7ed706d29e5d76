#pragma once
// The uninstall of an installed screensaver, and the steps an install
// shares with it: the give-back of an unfinished upgrade and the undo of a
// first install that failed.
//
// An uninstall holds the install folder's lock throughout. Its
// registration goes first (it names the program): when it cannot be
// removed, nothing is. Then exactly the files the install listed, the
// folders it made when empty, its desktop entries (the menu entry, the
// options entry, the screensaver entry), the updater redirect files naming
// the folder, and, holding the installs' lock, its records; the last
// uninstall also removes the folders the installs made. The uninstaller and
// its program go only with the folders that hold them, so that the printed
// command finishes an uninstall that was killed. It then says what stays
// that only the user can remove: a link for MATE's and Xfce's screensavers
// to the program (root's to remove), the program's settings file. A failure is said
// as "Uninstall failed: <why>" and the list stays, so that a second run
// finishes the work. A signal before the registration's removal leaves the
// install as it was; from then on the removal ends done.

#include "setup/core/SetupPlaces.h"

#include <string>
#include <vector>

namespace sd::setup {

// uninstall <folder>: desktopId names the desktop entries where the folder
// is gone (the installer's own uninstall knows it). Returns the exit status
// after saying what it did.
int RunUninstall(const std::string& folder, const std::string& desktopId);

// Gives back the earlier install an upgrade that did not finish kept in
// <setup>/earlier: once its copy had started, the files of both lists and
// its desktop entries go first; then the earlier files, desktop entries and
// records move back. Each step can run again after a kill. False when one
// failed.
bool GiveBack(const InstallPlaces& at);

// The undo of a first install that failed, run holding the install
// folder's lock: what it put in place goes (its registration gave back
// itself). What cannot be removed is said on standard error; false then.
// The folders to remove once the install folder's lock is released (the
// data folder and those above it that the installs made) are appended to
// afterLocks.
bool UndoFirstInstall(const InstallPlaces& at, std::vector<std::string>& afterLocks);

} // namespace sd::setup
