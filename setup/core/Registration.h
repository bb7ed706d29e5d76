#pragma once
// An installed screensaver's registration with the user's screensaver
// daemons, and its removal.
//
// XScreenSaver: one entry in the "programs:" list of ~/.xscreensaver (see
// XScreenSaverFile.h), found again by the install folder its program lies
// in however that path is spelled (kept as written in
// <folder>/.setup/registered). A file without a list first gets the one
// XScreenSaver installs; a missing file is made holding only that. An
// existing file is backed up once, before its first change, as
// <file>.sundrift.bak. When the last entry of our installs goes, so does
// what the installs added (kept in the shared .setup folder beside the
// install folders: xscreensaver-added, xscreensaver-how,
// xscreensaver-backup), and the backup when the file is back to it.
// Every edit holds the lock <file>.sundrift.lock for its read, edit and
// write; the file is read again and the edit redone when it changed before
// the write, or does not hold the edit when read back after it (another
// program wrote it in that moment), until the lock's deadline. A linked ~/.xscreensaver is edited
// where it lies.
//
// Desktop daemons: the desktop entry applications/screensavers/<id>.desktop
// in the data folder that holds the install folder, <id> from the
// install's .setup/desktop-id.
//
// Failures are thrown as Failure with the lead "Screensaver registration
// failed"; what a failed or stopped step changed is given back first.

#include <string>

namespace sd::setup {

inline constexpr const char* kRegistrationLead = "Screensaver registration failed";

struct RegistrationSetting {
    std::string home; // HOME; a failure when empty
    // The daemon's app-defaults file (SUNDRIFT_XSCREENSAVER_DEFAULTS in
    // tests); empty: the first of /etc/X11/app-defaults/XScreenSaver and
    // /usr/share/X11/app-defaults/XScreenSaver that is there.
    std::string defaults;
    // The desktop entry name where the install folder is gone
    // (SUNDRIFT_DESKTOP_ID).
    std::string desktopId;
    int lockWait = 30;
    // The settings of this run's environment.
    static RegistrationSetting FromEnvironment();
};

// What an install needs before its first change, as far as it can be known
// then: ~/.xscreensaver readable and writable or not there, and every
// folder the registration writes in writable.
void CheckRegistration(const std::string& folder, const RegistrationSetting& setting);

// Registers the program (which lies in folder) as label. Once
// ~/.xscreensaver is written the registration ends done: a signal after
// that is left to the caller, which ends done too. When it fails or is
// stopped before, nothing it changed stays.
void AddRegistration(const std::string& folder, const std::string& program,
    const std::string& label, const RegistrationSetting& setting);

// Removes the folder's entries and its screensaver desktop entry; returns
// false when ~/.xscreensaver held no entry of it (or is not a file).
bool RemoveRegistration(const std::string& folder, const RegistrationSetting& setting);

} // namespace sd::setup
