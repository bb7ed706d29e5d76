#pragma once
// What the install and the uninstall share: the places of one install
// folder, its lock, and the small reads of its records.

#include "setup/core/SetupSystem.h"

#include <optional>
#include <string>
#include <vector>

namespace sd::setup {

inline constexpr const char* kInstallLead = "Setup failed";
inline constexpr const char* kUninstallLead = "Uninstall failed";
// The record of a first install that has not ended yet, in the install's
// .setup folder beside its other records: the next run finishes or undoes
// it as a first install (an install made by an earlier setup has records
// without a version, and no such record).
inline constexpr const char* kInstallingRecord = "installing";

// The places of one install folder, from its physical path: the installs'
// folder holds it, the data folder holds that.
struct InstallPlaces {
    std::string target; // the install folder
    std::string setup; // its records: <target>/.setup
    std::string installs; // the installs' folder
    std::string dataHome;
    std::string shared; // the installs' shared records: <installs>/.setup
    static InstallPlaces Of(const std::string& target);
    std::string Earlier() const { return setup + "/earlier"; }
};

// text ("cannot write <file>.") with the cause where it is one the user can
// act on (a full disk, a quota): "cannot write <file>: No space left on
// device.". Reads errno: call it right after the step that failed.
std::string WithCause(const std::string& text);

// A file's bytes without their final line breaks (what $(cat file) gives);
// nullopt when it cannot be read.
std::optional<std::string> ReadValue(const std::string& path);
// Whether a desktop entry name holds only the characters an install writes.
bool ValidDesktopId(const std::string& id);
// The "Name=" value of a desktop entry, where only "\" is escaped; nullopt
// when the file cannot be read.
std::optional<std::string> DesktopEntryName(const std::string& path);
// The program an install made by an earlier setup installed, which named it
// Sundrift and kept no record of it; nullopt when the record cannot be read.
std::optional<std::string> InstalledProgram(const std::string& setup);
// The non-empty lines of a file (none when it is not there); nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> NamesIn(const std::string& path);

// Removes what a killed run left in folder: the temporary files
// <name>.sundrift-new.* of names that do not begin with ".". False when one
// stays.
bool RemoveTemporariesIn(const std::string& folder);

// The lock file of an install folder: in the data folder, beside the
// installs' folder (which the last uninstall removes), named by a checksum
// of the folder's name (which may take all of a file name's length).
std::string InstallFolderLockPath(const InstallPlaces& at);
// Whether another open file description holds a lock on the file at path.
bool IsLockedElsewhere(const std::string& path);
// The lock of one install folder, held for the whole of its install or
// uninstall: InstallFolderLockPath. The data folder is made first; the
// folders that makes are appended to made, and noted in the lock file;
// those a killed run noted there are appended too.
void LockInstallFolder(std::optional<FileLock>& lock, const InstallPlaces& at,
    const std::string& lead, std::vector<std::string>& made);
// A folder's name as the installs' record of the folders they made names
// it: a folder below the data folder by its path there, the data folder
// and those above it as ".", "..", "../.."; empty for any other.
std::string RecordName(const InstallPlaces& at, const std::string& folder);
// Folders a run made, noted in the install folder's lock file (which the
// run holds) until the installs' record notes them, or, in the last
// uninstall, until they are removed: a run killed in between leaves them to
// the next run that takes the lock. Best effort: false when they could not
// be noted.
bool NoteInLock(const InstallPlaces& at, const std::vector<std::string>& folders);
// The folders noted so in the lock file that are still there, deepest
// first.
std::vector<std::string> NotedInLock(const InstallPlaces& at);
// The lock of the installs' folder, held while an install notes the folders
// it makes and while an uninstall removes its records.
void LockInstalls(std::optional<FileLock>& lock, const InstallPlaces& at);
// Removes folders quietly where they are empty, in the order given.
void RemoveEmptyFolders(const std::vector<std::string>& folders);

} // namespace sd::setup
