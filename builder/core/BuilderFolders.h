#pragma once
// The builder's folder tree and its one-time set-up at start-up.
//
//   program folder P   the program's folder (given, so tests can place it)
//   data folder D      the configuration folder (ResolveConfigDir), with the
//                      settings file "SdrBuilder.ini" and "OperationsLog.txt"
//   D + "ProjectData"  project files; seeded once from P's "ProjectData"
//   D + "Backups", D + "OutputBuilds", D + "Temp" (also the script folder)
//   P + "Tools", P + "Tools/Model"   read only, never created here
//
// Folder texts use "/"; P and D end in "/", the others do not. Nothing here
// reports a failure: a folder that cannot be made keeps its text, and the
// operations that use it later report their own failures. GUI thread only
// (the current folder is process-wide).

#include <string>

struct BuilderFolders {
    std::string applicationName; // "SdrBuilder"
    std::string applicationId; // "SdrBuilder"
    std::string programFolder;
    std::string dataFolder;
    std::string projectDataFolder;
    std::string backupsFolder;
    std::string tempFolder;
    std::string toolsFolder;
    std::string outputFolder;
    std::string modelFolder;
    std::string scriptFolder;
    bool portable = false;

    // The settings file: data folder + application id + ".ini".
    std::string SettingsFilePath() const { return dataFolder + applicationId + ".ini"; }
};

// Sets up the tree for a program folder ("" for the running program's):
// makes it the current folder, resolves the data folder (copying the
// settings file beside the program into it when it has none), and creates
// the four subfolders of the data folder, seeding a new "ProjectData".
BuilderFolders InitBuilderFolders(const std::string& programFolder);

// Makes base/name a folder. An existing folder is left as it is (true). A
// new one receives a copy of seedBase/name when seedBase is given and that is
// a folder. False when the folder cannot be made.
bool EnsureSubfolder(std::string name, std::string base, std::string seedBase);

// Copies what is missing of the source tree into the target: files that do
// not exist there, and whole subtrees for subfolders that do not exist there.
// Existing files and folders stay untouched. Names are taken in sorted
// order; a symbolic link never leads into a folder already entered, so link
// loops end. Only regular files are copied.
void CopyMissingFiles(std::string source, std::string target);
