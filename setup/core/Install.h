#pragma once
// The install of the screensaver an installer unpacked into a package
// folder (its program and files in app/, its texts in setup-info/, the
// start check beside them), for the current user, into
// <data folder>/sundrift-screensavers/<ID name>.
//
// Before its first change it checks what it can: that the program can
// start here (start-check.sh, run by sh), the home, what it writes in, the
// versions. Then, holding the install folder's lock: the uninstaller goes
// in first, an upgrade moves the earlier install aside into .setup/earlier,
// the files are copied, the menu and options entries (DesktopEntries.h) and
// the records written, and last the registration. A first install that fails is undone; an upgrade that fails
// gives the earlier install back. Once the registration is written the
// install ends done, whatever signal comes, and says so once its lock is
// released. A first install is marked as such in its records until it ends:
// one that was killed is finished or undone by the next run as a first
// install.

#include <string>

namespace sd::setup {

// Runs the install for package folder package. option ("" for none):
// --downgrade installs over a newer version too, --check only says whether
// the program can start here, --uninstall (or uninstall) removes what an
// earlier install put in place; any other fails. Returns the exit status after
// saying what it did; a done install ends by saying how to start it, how to
// open its options and which of this machine's screensaver daemons list and
// run it (ScreensaverDaemons.h). A refused downgrade names the .run file as
// SUNDRIFT_SETUP_FILE gives it (its header sets that).
int RunInstall(const std::string& package, const std::string& option);

} // namespace sd::setup
