/*
 * Locates the updater executable by trying fixed places for each name. Reads the registration file
 * by listing the folder, loading the file through the tag reader and scanning every piece for
 * three tags. FindUpdaterExe and ReadUpdateRegistration are the entry points; the other functions
 * are their steps.
 */
#include "UpdaterLookup.h"

#include "TaggedLines.h"
#include "common/core/FileUtils.h"
#include "common/core/KoConfigManager.h"
#include "platform/core/FolderWalk.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sd::update {

bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    // stat follows links, so a link to an executable regular file passes; access checks with the
    // real user and group ids.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

} // namespace sd::update

using sd::update::IsExecutableFile;

std::string FindUpdaterExe(std::string scanFolder, std::string updaterPath)
{
    // The outer loop runs over names, so every place is tried for the first name before any place
    // for the second.
    for (const char* name : kUpdaterExeNames) {
        std::string found = FindUpdaterExeNamed(scanFolder, updaterPath, name);
        if (!found.empty())
            return found;
    }
    return {};
}

std::string FindUpdaterExeNamed(
    std::string scanFolder, std::string updaterPath, std::string fileName)
{
    if (!updaterPath.empty()) {
        // updaterPath may name the file itself or a folder that holds it; the file form is tried
        // first.
        if (IsExecutableFile(updaterPath))
            return updaterPath;
        const std::string inFolder = sd::platform::JoinPath(updaterPath, fileName);
        if (IsExecutableFile(inFolder))
            return inFolder;
    }
    const std::string installFolder
        = ReadRegistryStringHKLM(kUpdaterInstallKey, kUpdaterInstallValue);
    // The registry text is joined to fileName directly, so it must end in a separator to name a
    // file inside that folder.
    if (!installFolder.empty() && IsExecutableFile(installFolder + fileName))
        return installFolder + fileName;
    if (!scanFolder.empty()) {
        const std::string inScan = sd::platform::JoinPath(scanFolder, fileName);
        if (IsExecutableFile(inScan))
            return inScan;
    }
    return {};
}

bool ReadUpdateRegistration(
    std::string folder, std::string& webPage, std::string& version, std::string& versionFileRemote)
{
    const std::string file = FindUpdateRegistrationFile(folder);
    // Returning before the parse leaves the outputs untouched when there is no file.
    if (file.empty())
        return false;
    return ParseUpdateRegistrationFile(file, webPage, version, versionFileRemote);
}

std::string FindUpdateRegistrationFile(std::string folder)
{
    // ListFolder delivers names sorted, so "the first the search finds" is
    // the same on every machine.
    const sd::platform::FolderListing listing = sd::platform::ListFolder(folder);
    for (const sd::platform::FolderItem& item : listing.items) {
        if (!item.isDirectory && sd::MatchesWildcard(item.name, "*.qmupdate"))
            return sd::platform::JoinPath(folder, item.name);
    }
    return {};
}

bool ParseUpdateRegistrationFile(
    std::string file, std::string& webPage, std::string& version, std::string& versionFileRemote)
{
    webPage.clear();
    version.clear();
    versionFileRemote.clear();
    std::string bytes;
    if (!sd::update::ReadTaggedFile(file, bytes))
        return false;
    return ParseUpdateRegistration(bytes, webPage, version, versionFileRemote);
}

bool ParseUpdateRegistration(const std::string& bytes, std::string& webPage, std::string& version,
    std::string& versionFileRemote)
{
    webPage.clear();
    version.clear();
    versionFileRemote.clear();
    bool sawWebPage = false;
    // Every piece is searched for all three tags, and FindTagValue assigns only on a match. So a
    // later line overwrites an earlier value, and the last line with a pair wins.
    sd::update::ForEachLinePiece(bytes, [&](std::string_view piece) {
        if (sd::update::FindTagValue(piece, "WebPage", webPage))
            sawWebPage = true;
        sd::update::FindTagValue(piece, "VersionFileRemote", versionFileRemote);
        // The search text "<Version>" includes ">", so it does not match inside
        // "<VersionFileRemote>".
        sd::update::FindTagValue(piece, "Version", version);
        return true;
    });
    // An empty WebPage value still counts as seen.
    return sawWebPage;
}

std::string ConvertLfToCrLf(std::string text)
{
    std::string out;
    // Example: "a\nb" becomes "a\r\nb"; the reserve only estimates the number of line breaks.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
