/*
 * Turns the caller's updater settings into an UpdaterCall and writes the redirect file.
 * PrepareUpdaterCall looks up the executable, converts the scan folder, then builds both the
 * single argument text and the argv list from the same options and folder.
 */
#include "UpdaterCall.h"

#include "UpdaterLookup.h"
#include "common/core/FileUtils.h"
#include "common/core/FolderVariables.h"
#include "common/core/StringUtils.h"
#include "platform/core/SafeFile.h"

#include <filesystem>

std::string AutomaticUpdateTitle(const std::string& appName)
{
    std::string title = "Update Check";
    if (!appName.empty())
        title += " for: " + appName;
    return title;
}

UpdaterCall PrepareUpdaterCall(const std::string& appName, const std::string& scanFolder,
    const std::string& updaterPath, const std::string& updaterOptions, const std::string& title,
    bool forceBuiltIn)
{
    UpdaterCall call;
    // The lookup uses scanFolder as given, before the "", "." and ".." conversions below.
    call.executable = FindUpdaterExe(scanFolder, updaterPath);

    std::string folder = scanFolder;
    RemoveTrailingSlash(folder);
    if (folder.empty() || folder == ".")
        folder = ProgramFolderPath();
    else if (folder == "..")
        folder = ParentPath(ProgramFolderPath());
    call.scanFolder = folder;

    call.argumentText = updaterOptions;
    if (!updaterOptions.empty())
        call.argumentText += " ";
    // Example: options "-x" and folder "/opt/p" give -x -check -closexits "-scandir=/opt/p"; with
    // no options the text starts at -check.
    call.argumentText += "-check -closexits \"-scandir=" + folder + "\"";

    call.title = title == "a" ? AutomaticUpdateTitle(appName) : title;
    // The executable is cleared only after the lookup, so forceBuiltIn still runs the search but
    // always ends with an empty argv.
    if (forceBuiltIn)
        call.executable.clear();
    if (!call.executable.empty() && call.executable.front() != '/') {
        // Found relative to our current folder, started in the scan folder.
        std::error_code ec;
        // A relative result is resolved against the current working directory; on error it stays
        // relative.
        const std::filesystem::path absolute = std::filesystem::absolute(call.executable, ec);
        if (!ec)
            call.executable = absolute.string();
    }

    if (!call.executable.empty()) {
        // An argument list, never a command text: the folder stays one argument.
        call.argv.push_back(call.executable);
        size_t pos = 0;
        // Splitting at blanks and tabs drops runs of them: " -a\t -b" gives "-a" and "-b". Quote
        // characters get no special treatment.
        while (pos < updaterOptions.size()) {
            const size_t start = updaterOptions.find_first_not_of(" \t", pos);
            if (start == std::string::npos)
                break;
            const size_t end = updaterOptions.find_first_of(" \t", start);
            call.argv.push_back(updaterOptions.substr(start, end - start));
            pos = end == std::string::npos ? updaterOptions.size() : end;
        }
        call.argv.push_back("-check");
        call.argv.push_back("-closexits");
        call.argv.push_back("-scandir=" + folder);
    }
    return call;
}

std::string UpdaterRedirectFilePath(const std::string& appId)
{
    std::string shared = "%COMMONAPPDATA%";
    ExpandFolderVariables(shared);
    // Only an expansion that yields an absolute path is used; otherwise no path is returned and
    // the writer gives up.
    if (shared.empty() || shared.front() != '/')
        return {};
    std::string folder = "%COMMONAPPDATA%/Quarrymint/QmUpdater/";
    ExpandFolderVariables(folder);
    return folder + "RedirectFiles/" + appId + ".qmupdateredirect";
}

bool WriteUpdaterRedirectFile(std::string appId, std::string programFolder)
{
    const std::string file = UpdaterRedirectFilePath(appId);
    // An appId holding "/" could name a file outside RedirectFiles, so it is refused before any
    // folder is created.
    if (file.empty() || appId.find('/') != std::string::npos)
        return false;
    RemoveTrailingSlash(programFolder);
    if (!CreateDirectories(ParentPath(file)))
        return false;
    return sd::WriteFileAtomic(file, programFolder);
}
