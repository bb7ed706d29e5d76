#pragma once
// Finding the separate updater tool and reading the program's update
// registration file ("*.qmupdate" in the scanned folder).
//
// Registration file: one value per line between "<WebPage>", "<Version>" or
// "<VersionFileRemote>" and its closing tag; tags match case-sensitively
// anywhere in a line, the last line holding a pair wins. Paths use "/".
// Nothing here shows anything or throws. Any thread: nothing is shared.

#include <string>

// The updater's executable names, tried in this order (every place for the
// first name before any place for the second).
inline constexpr const char* kUpdaterExeNames[] = { "VoVizovizi", "qmupdater" };

// Registry key and value of the updater's install folder.
inline constexpr const char* kUpdaterInstallKey
    = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QmUpdater_is1";
inline constexpr const char* kUpdaterInstallValue = "InstallLocation";

// Path of the updater executable, or "" when none is found.
std::string FindUpdaterExe(std::string scanFolder, std::string updaterPath);

// The first candidate for one file name that is an executable regular file:
// updaterPath itself (whatever its name), updaterPath/fileName, the install
// folder from the registry followed directly by fileName (no separator
// inserted), scanFolder/fileName. Empty texts skip their candidates. "" when
// none passes. A file without execute permission never passes.
std::string FindUpdaterExeNamed(
    std::string scanFolder, std::string updaterPath, std::string fileName);

// Fills the three values from the folder's registration file. False, with
// the outputs untouched, when the folder holds no registration file;
// otherwise the result of ParseUpdateRegistrationFile.
bool ReadUpdateRegistration(
    std::string folder, std::string& webPage, std::string& version, std::string& versionFileRemote);

// Path of the folder's registration file: the first, by sorted name, of the
// entries matching "*.qmupdate" (case ignored) that are not folders. "" when
// there is none or the folder cannot be read.
std::string FindUpdateRegistrationFile(std::string folder);

// Reads a registration file. The outputs are emptied first. True when some
// line held a complete WebPage pair (an empty value counts); values of the
// other tags are delivered either way. False too when the file cannot be read.
bool ParseUpdateRegistrationFile(
    std::string file, std::string& webPage, std::string& version, std::string& versionFileRemote);

// The same on the file's bytes.
bool ParseUpdateRegistration(const std::string& bytes, std::string& webPage, std::string& version,
    std::string& versionFileRemote);

// Every LF preceded by a CR; the character before an LF is not examined, so
// CR LF becomes CR CR LF.
std::string ConvertLfToCrLf(std::string text);

namespace sd::update {
// True for an existing regular file (links followed) that this process may execute.
bool IsExecutableFile(const std::string& path);
} // namespace sd::update
