#include "ConfigDir.h"

#include "FileUtils.h"
#include "FolderVariables.h"
#include "StringUtils.h"

#include <algorithm>

namespace {

// <documents>/<subfolder>/
std::string DocumentsConfigDir(const std::string& subfolder)
{
    std::string folder = "%MYDOCUMENTS%";
    ExpandFolderVariables(folder);
    AddTrailingBackslash(folder);
    folder += subfolder;
    folder += '/';
    return folder;
}

// The folder a CONFIGDIR value names, ending in "/"; "" when it names none.
std::string FolderFromSetting(const std::string& raw, const std::string& programFolder,
    const std::string& programName, const std::string& subfolder)
{
    // A variable without a folder here ("%Favorites%/cfg") would leave a
    // path that starts at the root: keep the default instead.
    if (sd::HasEmptyFolderVariable(raw))
        return {};
    std::string folder = ExpandEnvAndFolderVariables(raw);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder == ".")
        folder = programFolder;
    else if (folder.starts_with("./"))
        folder = programFolder + folder.substr(2);
    ReplaceAllString(folder, "%EXEDIR%", programFolder, false);
    ReplaceAllString(folder, "%APPDIR%", programFolder, false);
    if (folder.empty())
        return {};
    AddTrailingBackslash(folder);
    // "%APPDATA%" alone names a shared folder: give the program its own below it.
    if (raw.ends_with('%') && raw.find("%EXEDIR%") == std::string::npos
        && raw.find("%APPDIR%") == std::string::npos && !programName.empty()
        && folder.find(programName) == std::string::npos) {
        folder += subfolder;
        folder += '/';
    }
    return folder;
}

} // namespace

bool ResolveConfigDir(std::string programFolder, std::string& configDir, bool create,
    std::string programName, std::string subfolder, bool& portable)
{
    if (programFolder.empty())
        programFolder = ProgramFolderPath();
    AddTrailingBackslash(programFolder);
    std::replace(subfolder.begin(), subfolder.end(), '\\', '/');
    portable = false;

    std::string iniPath = programFolder + "ConfigDir.ini";
    if (!FileExists(iniPath))
        iniPath = programFolder + "ConfigDir_Default.ini";
    std::string value;
    if (ReadConfigDirIniValue(iniPath, "PORTABLE", value) && value != "false" && value != "FALSE")
        portable = true;

    const std::string documentsDir = DocumentsConfigDir(subfolder);
    const std::string defaultDir
        = !portable && IsWindowsVistaOrLater() ? documentsDir : programFolder;
    configDir = defaultDir;
    if (ReadConfigDirIniValue(iniPath, "CONFIGDIR", value)) {
        std::string folder = FolderFromSetting(value, programFolder, programName, subfolder);
        if (!folder.empty())
            configDir = std::move(folder);
    }

    if (create && !IsDirectory(configDir)) {
        CreateDirectories(configDir);
        if (!IsDirectory(configDir))
            configDir = defaultDir;
    }
    AddTrailingBackslash(configDir);
    if (IsFolderWritable(configDir))
        return true;

    // Not writable (read-only medium, a folder like /proc/self): the user's
    // own folder, made now so that settings can be saved there.
    configDir = documentsDir;
    if (create && !IsDirectory(configDir))
        CreateDirectories(configDir);
    return IsFolderWritable(configDir);
}

bool CopySettingsFileToConfigDir(
    std::string programFolder, std::string settingsFileName, std::string configDir, bool create)
{
    if (programFolder.empty())
        programFolder = ProgramFolderPath();
    AddTrailingBackslash(programFolder);
    const std::string source = programFolder + settingsFileName;
    AddTrailingBackslash(configDir);

    bool result = true;
    if (FileExists(source) && configDir != programFolder) {
        if (!IsDirectory(configDir) && create)
            CreateDirectories(configDir);
        if (!IsDirectory(configDir)) {
            result = false;
        } else {
            const std::string target = configDir + settingsFileName;
            // An existing settings file is never overwritten.
            if (!FileExists(target))
                result = CopyFileByPath(source, target);
        }
    }
    DeleteVirtualStoreCopy(source);
    return result;
}

bool ReadConfigDirIniValue(const std::string& path, const std::string& key, std::string& value)
{
    value.clear();
    std::string text;
    return sd::ReadFileBytes(path, text, sd::kMaxConfigDirFileBytes)
        && sd::FindConfigDirIniValue(text, key, value);
}

bool DeleteVirtualStoreCopy(const std::string& /*path*/)
{
    // Windows keeps per-user shadow copies of files written below its program
    // files folder and this removed them. Nothing here keeps such copies, and
    // working out a shadow path would only point at some file of the user's.
    return false;
}

namespace sd {

bool FindConfigDirIniValue(std::string_view text, std::string_view key, std::string& value)
{
    value.clear();
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
            line.pop_back();
        if (line.size() < 3 || line.starts_with("//"))
            continue;
        std::string keyPart;
        NextToken(line, keyPart, '=');
        if (keyPart == key) {
            value = std::move(line);
            return true;
        }
    }
    return false;
}

} // namespace sd
