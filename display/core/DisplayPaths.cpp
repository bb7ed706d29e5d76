/*
 * Derives the application name from the program file, then finds the media folder by trying the
 * program folder, registry install locations and the program files folder in turn. The folder
 * where the media is found becomes ProgramDir, from which the configuration and default-images
 * folders follow. After an upgrade, a record left in the install folder names an earlier
 * application whose settings file is copied once. SetupPathsAndCaption runs these steps in order
 * and hands any failure back as a message.
 */
#include "display/core/DisplayPaths.h"

#include "common/core/ConfigDir.h"
#include "common/core/FileUtils.h"
#include "common/core/FolderVariables.h"
#include "common/core/FormText.h"
#include "common/core/StringUtils.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/Services.h"

#include <algorithm>

using namespace sd::display;

std::string AppBaseNameFromProgramFile(std::string_view programFile)
{
    std::string exact;
    ExactPathCase(exact, programFile);
    std::string name = LastPathComponent(exact);
    // Both extensions are four characters long, so "ssFoo.SCR" becomes "ssFoo" and then "Foo".
    if (sd::EndsWithNoCase(name, ".scr") || sd::EndsWithNoCase(name, ".exe"))
        name.resize(name.size() - 4);
    if (name.starts_with("ss"))
        name.erase(0, 2);
    return name;
}

void ExpandCandidateFolder(std::string& folder)
{
    ExpandFolderVariables(folder);
}

namespace {

bool HoldsMedia(const std::string& candidate)
{
    // The media folder name is appended directly, so a candidate must already end in a separator.
    return IsDirectory(candidate + std::string(kMediaFolderName));
}

std::string UninstallLocation(std::string_view name)
{
    // Reads InstallLocation under kUninstallKey + name + "_is1"; an absent value gives an empty
    // string, which the search skips.
    return ReadRegistryStringHKLM(
        std::string(kUninstallKey) + std::string(name) + "_is1", "InstallLocation");
}

} // namespace

MediaSearchResult FindMediaDirectory(const std::string& programDir, const std::string& appBaseName)
{
    MediaSearchResult result;
    // Tried starts with the program folder; each candidate is added after expansion,
    // ";"-separated, for the error message.
    result.Tried = programDir;
    if (HoldsMedia(programDir)) {
        result.Found = true;
        result.Folder = programDir;
        return result;
    }

    // The second candidate is looked up only when the application name equals the product
    // identifier; otherwise it stays empty.
    std::string candidates[3] = {
        UninstallLocation(appBaseName),
        appBaseName == kProductId ? UninstallLocation(kProductTitle) : std::string(),
        "%ProgramFiles%/" + appBaseName + "/",
    };
    for (std::string& candidate : candidates) {
        if (candidate.empty())
            continue; // a registry value that is not there
        ExpandCandidateFolder(candidate);
        // An install location may lack its trailing separator.
        AddTrailingBackslash(candidate);
        result.Tried += ";" + candidate;
        if (HoldsMedia(candidate)) {
            result.Found = true;
            result.Folder = candidate;
            return result;
        }
    }
    result.Message = "Error: Could not find the " + std::string(kMediaFolderName)
        + " subdirectory required by the Program (looked in " + result.Tried + ").";
    return result;
}

bool TakeOverEarlierSettings(
    const std::string& programDir, const std::string& configDir, const std::string& appBaseName)
{
    const std::string record = programDir + std::string(kSettingsFromRecord);
    std::string earlier;
    // With the record missing or unreadable, nothing is copied or deleted.
    if (!sd::ReadFileBytes(record, earlier, 4096))
        return false;
    // Line endings are stripped, so a record holding "Foo\r\n" names "Foo".
    while (!earlier.empty() && (earlier.back() == '\n' || earlier.back() == '\r'))
        earlier.pop_back();
    // One file name of the configuration folder, and another application's.
    const bool plain = !earlier.empty() && earlier != "." && earlier != ".."
        && std::none_of(earlier.begin(), earlier.end(),
            [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
    const std::string own = configDir + appBaseName + ".ini";
    const std::string from = configDir + earlier + ".ini";
    bool taken = false;
    // A settings file the application already has is never overwritten, and a same-name record
    // copies nothing.
    if (plain && earlier != appBaseName && !FileExists(own) && FileExists(from)) {
        if (!CopyFileByPath(from, own))
            return false;
        taken = true;
    }
    // Also reached when nothing was copied (a name that is not plain, the same name, own file
    // present, earlier one absent), so the record is used once.
    DeleteFileByPath(record);
    return taken;
}

bool SetupPathsAndCaption(DisplayPaths& paths, std::string& errorMessage)
{
    SetCurrentDirToProgramFolder();
    const std::string programFile
        = sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath();
    paths.ProgramDir = ProgramFolderPath();
    paths.AppBaseName = AppBaseNameFromProgramFile(programFile);
    paths.Caption = paths.AppBaseName + std::string(kCaptionSuffix);

    const MediaSearchResult media = FindMediaDirectory(paths.ProgramDir, paths.AppBaseName);
    if (!media.Found) {
        errorMessage = media.Message;
        return false;
    }
    // From here ProgramDir is the folder holding the media, which may be an install location
    // rather than the program's own folder.
    paths.ProgramDir = media.Folder;

    ResolveConfigDir(paths.ProgramDir, paths.ConfigDir, true, std::string(kProductId),
        std::string(kConfigSubfolder), paths.Portable);
    paths.DefaultImagesDir = paths.ProgramDir + std::string(kMediaFolderName) + "/"
        + std::string(kDefaultImagesFolder);
    paths.IniFileName = paths.AppBaseName + ".ini";
    // The record lies in the install folder, where the program itself is.
    TakeOverEarlierSettings(ProgramFolderPath(), paths.ConfigDir, paths.AppBaseName);
    // Runs after the takeover, so a copied earlier settings file is already in place when the
    // shipped one is considered.
    CopySettingsFileToConfigDir(paths.ProgramDir, paths.IniFileName, paths.ConfigDir, true);
    errorMessage.clear();
    return true;
}
