/*
 * Decides whether an image script may run, and runs the trusted ones once per image list. A script
 * passes only when it is a regular file, neither it nor its folder is a symbolic link, both belong
 * to the current user or root, neither is writable by group or others, and its resolved folder
 * lies inside a trusted folder. Refusals are reported through the refused_ callback as text. Each
 * non-comment line of a trusted script is handed to runLine_ together with a book and entry made
 * for that script.
 */
#include "display/core/ImageScripts.h"

#include "common/core/FormText.h"
#include "common/core/StringUtils.h"
#include "platform/core/PumpGuard.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/KoBookManager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool OwnedByUs(const struct stat& st)
{
    // User id 0 (root) is accepted alongside the current user.
    return st.st_uid == ::getuid() || st.st_uid == 0;
}

std::string RealPath(const std::string& path)
{
    // realpath resolves links and "..", and an empty result on failure is rejected by Inside.
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

bool Inside(const std::string& folder, const std::string& root)
{
    if (root.empty() || folder.empty())
        return false;
    if (root == "/")
        return true;
    // The match must end at a separator: "/a/b" is inside "/a", but "/ab" is not.
    return folder == root
        || (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0
            && folder[root.size()] == '/');
}

std::string FolderOf(const std::string& path)
{
    // "/x/s" gives "/x", "/s" gives "/" and a bare "s" gives ".".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

ScriptTrust CheckImageScript(
    const std::string& path, const std::vector<std::string>& trustedFolders)
{
    struct stat file { };
    // lstat looks at the link itself rather than its target, so a linked script is caught.
    if (path.empty() || ::lstat(path.c_str(), &file) != 0)
        return ScriptTrust::Missing;
    if (S_ISLNK(file.st_mode))
        return ScriptTrust::Link;
    // Directories and other non-regular files count as Missing, which RefusedScriptText reports
    // with no text.
    if (!S_ISREG(file.st_mode))
        return ScriptTrust::Missing;
    const std::string folder = FolderOf(path);
    struct stat dir { };
    if (::lstat(folder.c_str(), &dir) != 0)
        return ScriptTrust::Missing;
    if (S_ISLNK(dir.st_mode))
        return ScriptTrust::Link;
    if (!OwnedByUs(file) || !OwnedByUs(dir))
        return ScriptTrust::NotOwned;
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return ScriptTrust::Writable;
    // An unresolvable folder gives "", which no trusted folder contains.
    const std::string real = RealPath(folder);
    for (const std::string& list : trustedFolders) {
        std::string rest = list;
        std::string item;
        while (!rest.empty()) {
            // Each trusted entry may hold several folders separated by "|", e.g. "/a|/b", each
            // resolved before comparison.
            SplitFirstToken(rest, item, "|", true);
            if (!item.empty() && Inside(real, RealPath(item)))
                return ScriptTrust::Trusted;
        }
    }
    return ScriptTrust::Outside;
}

std::string RefusedScriptText(const std::string& path, ScriptTrust trust)
{
    const char* reason = nullptr;
    switch (trust) {
    case ScriptTrust::Trusted:
    case ScriptTrust::Missing:
        // Returning no text means no notice for a trusted or absent script.
        return {};
    case ScriptTrust::Link:
        reason = "the file or its folder is a symbolic link";
        break;
    case ScriptTrust::NotOwned:
        reason = "the file or its folder belongs to another user";
        break;
    case ScriptTrust::Writable:
        reason = "group or others may write to the file or its folder (chmod go-w)";
        break;
    case ScriptTrust::Outside:
        reason = "it lies outside the media folder and the configured image folders";
        break;
    }
    return "Image script not run: " + path + ": " + reason;
}

bool ImageScripts::RunImageScriptsOnce(KoConfigEntryManager* list)
{
    if (list == nullptr)
        return false;
    // A list seen before returns false without scanning, so scripts run once per list for the life
    // of this object.
    if (std::find(scripted_.begin(), scripted_.end(), list) != scripted_.end())
        return false;
    scripted_.push_back(list);
    DoDynamicImageManagerRefresh(*list);
    return true;
}

bool ImageScripts::DoDynamicImageManagerRefresh(const KoConfigEntryManager& list)
{
    KoConfigEntryManager scripts;
    scripts.CopyScanSettings(list);
    // Keeps the list's folders and its folders-only and recursion settings, but matches only the
    // script file name.
    scripts.SetFileFilter(kImageScriptName, scripts.foldersOnly, scripts.recurse);
    scripts.Scan(true);
    // Remaining scripts are skipped once the program is asked to end.
    for (int i = 0; i < scripts.Count() && !sd::platform::EndRequested(); ++i)
        RunImageScript(scripts.Entry(i)->GetPath());
    // True when any script was found, whether or not it passed the checks.
    return scripts.Count() > 0;
}

bool ImageScripts::RunImageScript(const std::string& path)
{
    const ScriptTrust trust = CheckImageScript(path, trusted_);
    if (trust != ScriptTrust::Trusted) {
        const std::string why = RefusedScriptText(path, trust);
        if (!why.empty() && refused_)
            refused_(why);
        return false;
    }
    // Each script gets its own book and entry, shared by all of its lines, with the script's
    // folder as its image folder.
    auto book = std::make_unique<BookStore>();
    auto entry = std::make_unique<ConfigEntryBook>();
    entry->SetImageFolders(FolderOf(path) + "/");
    entry->SetPath(path);
    std::string text;
    ReadSmallTextFile(text, path);
    std::string line;
    // A line may run a program: none starts once the program is asked to end.
    while (!text.empty() && !sd::platform::EndRequested()) {
        SplitFirstToken(text, line, "\n", true);
        sd::TrimBlanksAndControls(line);
        // Empty lines and lines starting with '/' are skipped.
        if (line.empty() || line[0] == '/')
            continue;
        BookStore* bookPtr = book.get();
        ConfigEntryBook* entryPtr = entry.get();
        // Without a runLine_ handler the lines are read but nothing is done with them.
        if (runLine_)
            runLine_(line, bookPtr, entryPtr);
    }
    return true;
}
