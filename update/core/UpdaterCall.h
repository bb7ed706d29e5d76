#pragma once
// What CheckForUpdates decides before it starts anything: which updater to
// run with which arguments in which folder, or that the built-in check runs;
// and the redirect file that tells the updater where a program is installed.

#include <string>
#include <vector>

struct UpdaterCall {
    std::string executable; // "" : the built-in check runs
    std::vector<std::string> argv; // the executable first, then its arguments
    // The arguments as one text: options, "-check -closexits " and the quoted
    // "-scandir=" argument. The built-in check searches its option words here.
    std::string argumentText;
    std::string scanFolder; // after the "", "." and ".." conversions
    std::string title; // after the "a" rule
};

// The automatic title: "Update Check", and " for: " + appName when appName
// is not empty.
std::string AutomaticUpdateTitle(const std::string& appName);

// The updater is looked up with scanFolder and updaterPath as given. One
// trailing "/" or "\" is dropped from scanFolder; then "" and "." become the
// program folder (ending in "/") and ".." its parent. A title of exactly "a"
// becomes the automatic title. forceBuiltIn forgets the executable found.
// updaterOptions are split at blanks into separate arguments.
UpdaterCall PrepareUpdaterCall(const std::string& appName, const std::string& scanFolder,
    const std::string& updaterPath, const std::string& updaterOptions, const std::string& title,
    bool forceBuiltIn);

// Writes "<appId>.qmupdateredirect" holding the program folder (without its
// trailing separator, no line end) into
// "%COMMONAPPDATA%/Quarrymint/QmUpdater/RedirectFiles/", replacing the file
// atomically. False when the folder cannot be made or the file written.
bool WriteUpdaterRedirectFile(std::string appId, std::string programFolder);

// The redirect file's full path for an application id ("" when the shared
// data folder is unknown).
std::string UpdaterRedirectFilePath(const std::string& appId);
