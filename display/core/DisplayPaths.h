#pragma once
// The display program's names and folders: the application name taken from
// the program file, the media folder search, the configuration folder and
// the settings file. Decided once by the main form's constructor; GUI thread
// (the current folder is process-wide).
//
// Shows no message: a failed search hands its message back and the form
// shows it.

#include <string>
#include <string_view>

namespace sd::display {

// The product identifier (configuration folder, registry comparison) and title.
inline constexpr std::string_view kProductId = "Sundrift";
inline constexpr std::string_view kProductTitle = "Sundrift";
inline constexpr std::string_view kMediaFolderName = "QavMedia";
inline constexpr std::string_view kDefaultImagesFolder = "DefaultImages";
inline constexpr std::string_view kBooksFolder = "Books";
// Configuration subfolder below the documents folder.
inline constexpr std::string_view kConfigSubfolder = "Quarrymint/Sundrift";
inline constexpr std::string_view kCaptionSuffix = " powered by quarrymint.com";
// Registry key of an installation's uninstall entry, without the name.
inline constexpr std::string_view kUninstallKey
    = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

} // namespace sd::display

struct DisplayPaths {
    std::string ProgramDir; // ends in "/"; the folder that holds QavMedia once found
    std::string ConfigDir; // ends in "/"
    std::string DefaultImagesDir; // ProgramDir + "QavMedia/DefaultImages"
    std::string AppBaseName;
    std::string IniFileName; // AppBaseName + ".ini"
    std::string Caption;
    bool Portable = false;

    // ConfigDir + IniFileName.
    std::string SettingsFilePath() const { return ConfigDir + IniFileName; }
};

// The application name of a program file: its name as spelled on disk,
// without a program extension (".scr" or ".exe", any case), a leading "ss"
// (exactly those two lower-case letters) dropped: ".../ssFoo.scr" gives
// "Foo", ".../SSFoo.scr" "SSFoo", ".../ss.scr" "". Programs here have no
// extension, so any other dot is part of the name: ".../ssSun.1" gives
// "Sun.1", and two screensavers "Sun.1" and "Sun.2" keep two settings files.
std::string AppBaseNameFromProgramFile(std::string_view programFile);

// Folder variables expanded in place.
void ExpandCandidateFolder(std::string& folder);

struct MediaSearchResult {
    bool Found = false;
    std::string Folder; // the winning candidate, ending in "/"
    std::string Tried; // the folders tried, ";"-separated, the program folder first
    std::string Message; // the error text when nothing was found
};

// Looks for the "QavMedia" folder: beside the program, at the registry's
// install locations (the application's, and the product's when the names
// are equal), then under the program files folder.
MediaSearchResult FindMediaDirectory(const std::string& programDir, const std::string& appBaseName);

// Where an upgrade from a program of another name (an earlier setup named
// every screensaver's program Sundrift) leaves the earlier application name,
// below the program folder.
inline constexpr std::string_view kSettingsFromRecord = ".setup/settings-from";

// The first start after such an upgrade: when configDir holds no settings
// file of appBaseName, the earlier application's one (named by the record in
// programDir) is copied to it; the record then goes, so that the takeover
// happens once. A record naming no settings file goes too; one whose copy
// failed stays for the next start. True when settings were taken over.
bool TakeOverEarlierSettings(
    const std::string& programDir, const std::string& configDir, const std::string& appBaseName);

// The constructor's set-up: makes the program folder the current folder,
// names the application, finds the media, decides the configuration folder,
// takes over an earlier program name's settings after an upgrade
// (TakeOverEarlierSettings) and copies a settings file shipped beside the
// program into it. The program
// file comes from the platform's ProgramInfo. False, with the message to
// show in `errorMessage`, when the media folder is missing (then only
// ProgramDir, AppBaseName and Caption are set).
bool SetupPathsAndCaption(DisplayPaths& paths, std::string& errorMessage);
