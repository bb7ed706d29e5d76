/*
 * Creates the builder's data folders under the settings folder and seeds new ones from the program
 * folder. EnsureSubfolderIn makes a folder and, only when it has just been made, copies in what
 * the matching seed folder holds through CopyMissing. CopyMissing in turn calls EnsureSubfolderIn
 * for each subfolder. A set of folder identities shared along one call chain keeps a folder
 * reached through a link from being walked twice. InitBuilderFolders resolves the program and data
 * folders, creates ProjectData (seeded), Backups, OutputBuilds and Temp, and fills in the returned
 * paths.
 */
#include "builder/core/BuilderFolders.h"

#include "common/core/ConfigDir.h"
#include "common/core/FileUtils.h"
#include "common/core/KoConfigManager.h"
#include "platform/core/FolderWalk.h"
#include "common/core/StringUtils.h"

#include <unistd.h>
#include <unordered_set>

namespace {

using FolderSet = std::unordered_set<sd::platform::FolderId, sd::platform::FolderIdHash>;

// Declared ahead because it and EnsureSubfolderIn call each other.
void CopyMissing(const std::string& source, const std::string& target, FolderSet& entered);

bool EnsureSubfolderIn(
    const std::string& name, std::string base, std::string seedBase, FolderSet& entered)
{
    AddTrailingBackslash(base);
    const std::string folder = base + name;
    // A folder that already exists is returned at once and is not seeded, so the files in it are
    // never touched.
    if (IsDirectory(folder))
        return true;
    CreateDirectories(folder);
    // The folder is tested again instead of relying on a result from the creation call.
    if (!IsDirectory(folder))
        return false;
    if (!seedBase.empty()) {
        AddTrailingBackslash(seedBase);
        const std::string seed = seedBase + name;
        if (IsDirectory(seed))
            CopyMissing(seed, folder, entered);
    }
    return true;
}

void CopyMissing(const std::string& source, const std::string& target, FolderSet& entered)
{
    const sd::platform::FolderListing listing = sd::platform::ListFolder(source);
    // A folder reached a second time (through a link) is not copied again.
    if (!entered.insert(listing.id).second)
        return;
    for (const auto& item : listing.items) {
        const std::string from = sd::platform::JoinPath(source, item.name);
        const std::string to = sd::platform::JoinPath(target, item.name);
        if (item.isDirectory) {
            // The identity is tested here before recursing. The insert at the top of CopyMissing
            // also stops a folder reached by another path.
            if (entered.contains(item.id))
                continue;
            // The empty name makes the folder "to" itself. If that subfolder already exists, it is
            // left as it is and nothing is copied into it.
            EnsureSubfolderIn("", to, from, entered);
        } else if (!FileExists(to)) {
            CopyFileByPath(from, to);
        }
    }
}

} // namespace

bool EnsureSubfolder(std::string name, std::string base, std::string seedBase)
{
    FolderSet entered;
    return EnsureSubfolderIn(name, std::move(base), std::move(seedBase), entered);
}

void CopyMissingFiles(std::string source, std::string target)
{
    FolderSet entered;
    CopyMissing(source, target, entered);
}

BuilderFolders InitBuilderFolders(const std::string& programFolder)
{
    BuilderFolders f;
    f.applicationName = "SdrBuilder";
    f.applicationId = "SdrBuilder";
    // An empty argument falls back to the running program's own folder.
    f.programFolder = programFolder.empty() ? ProgramFolderPath() : programFolder;
    AddTrailingBackslash(f.programFolder);
    // Nothing relies on the current folder afterwards; a failure is ignored.
    if (!f.programFolder.empty()) [[maybe_unused]]
        const int ignored = ::chdir(f.programFolder.c_str());

    // Fills dataFolder and the portable flag. The program folder and the application name decide
    // where the data folder lies.
    ResolveConfigDir(f.programFolder, f.dataFolder, true, f.applicationName,
        "Quarrymint/" + f.applicationName, f.portable);
    CopySettingsFileToConfigDir(f.programFolder, f.applicationName + ".ini", f.dataFolder, true);

    const std::string projectData = std::string("Project") + "Data";
    // Only ProjectData gets a seed base. The other folders start empty.
    EnsureSubfolder(projectData, f.dataFolder, f.programFolder);
    f.projectDataFolder = f.dataFolder + projectData;
    EnsureSubfolder("Backups", f.dataFolder, "");
    f.backupsFolder = f.dataFolder + "Backups";
    EnsureSubfolder("OutputBuilds", f.dataFolder, "");
    f.outputFolder = f.dataFolder + "OutputBuilds";
    EnsureSubfolder("Temp", f.dataFolder, "");
    f.tempFolder = f.dataFolder + "Temp";
    // Scripts share the Temp folder, with no folder of their own.
    f.scriptFolder = f.tempFolder;

    f.toolsFolder = f.programFolder + "Tools";
    // toolsFolder has no trailing separator, so "/" is added before Model.
    f.modelFolder = f.toolsFolder + "/Model";
    return f;
}
