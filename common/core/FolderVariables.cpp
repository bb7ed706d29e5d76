#include "FolderVariables.h"

#include "FileUtils.h"
#include "StringUtils.h"
#include "platform/core/Services.h"

#include <sys/stat.h>

namespace {

namespace csidl = sd::platform::csidl;

struct FolderVariable {
    const char* name;
    int csidl; // -1: an environment variable of the same name
    int fallbackCsidl;
};

constexpr int kEnvironment = -1;
constexpr int kNone = -1;

// The folder-variable table, in the order it is applied. Each row says what
// the variable stands for on this platform (the special-folder paths come
// from the platform's SpecialFolders service):
//
//  variable            Windows meaning              here
//  %SystemRoot%        environment SystemRoot       that environment variable; normally unset: ""
//  %WinDir%            environment WinDir           that environment variable; normally unset: ""
//  %SystemDirectory%   system folder (37)           /usr/bin
//  %MyDocuments%       documents (5)                XDG documents folder (~/Documents)
//  %MyPictures%        pictures (39)                XDG pictures folder (~/Pictures)
//  %ProgramFiles%      program files (38)           /opt
//  %ProgramFilesX86%   32-bit program files (42)    /opt
//  %StartMenu%         start menu (11)              ~/.local/share/applications
//  %Favorites%         favourites (6)               none: ""
//  %MYDOCUMENTS%       as %MyDocuments%
//  %MYPICTURES%        as %MyPictures%
//  %APPDATA%           roaming app data (26)        ~/.config (XDG config home), else documents
//  %PROFILE%           user profile (40)            the home folder, else documents
//  %COMMONAPPDATA%     all users' app data (35)     ~/.local/share (XDG data home), else
//                                                   documents: no machine-wide folder is
//                                                   writable by every user here
//  %Drives%            the virtual computer (17)    none: ""
//  %APPDIR%            program folder               program folder without its trailing "/"
//  %APPDRIVE%          program's drive root         mount point of the program folder,
//                                                   ending in "/" (the stick or disk it runs from)
//
// The last two are handled by ExpandProgramFolderVariables.
constexpr FolderVariable kFolderVariables[] = {
    { "%SystemRoot%", kEnvironment, kNone },
    { "%WinDir%", kEnvironment, kNone },
    { "%SystemDirectory%", csidl::kSystem, kNone },
    { "%MyDocuments%", csidl::kPersonal, kNone },
    { "%MyPictures%", csidl::kMyPictures, kNone },
    { "%ProgramFiles%", csidl::kProgramFiles, kNone },
    { "%ProgramFilesX86%", csidl::kProgramFilesX86, kNone },
    { "%StartMenu%", csidl::kStartMenu, kNone },
    { "%Favorites%", csidl::kFavorites, kNone },
    { "%MYDOCUMENTS%", csidl::kPersonal, kNone },
    { "%MYPICTURES%", csidl::kMyPictures, kNone },
    { "%APPDATA%", csidl::kAppData, csidl::kPersonal },
    { "%PROFILE%", csidl::kProfile, csidl::kPersonal },
    { "%COMMONAPPDATA%", csidl::kCommonAppData, csidl::kPersonal },
    { "%Drives%", csidl::kDrives, kNone },
};

constexpr int kMaxProgramFolderReplacements = 26;

} // namespace

std::string ExpandEnvAndFolderVariables(std::string_view text)
{
    std::string expanded = sd::ExpandEnvironmentReferences(text);
    ExpandFolderVariables(expanded);
    return expanded;
}

bool ExpandFolderVariables(std::string& text)
{
    if (text.find('%') == std::string::npos)
        return false;
    bool replaced = false;
    for (const FolderVariable& row : kFolderVariables) {
        if (row.csidl == kEnvironment)
            replaced |= ReplaceEnvironmentVariable(text, row.name);
        else
            replaced |= ReplaceSpecialFolderVariable(text, row.name, row.csidl, row.fallbackCsidl);
    }
    replaced |= ExpandProgramFolderVariables(text);
    return replaced;
}

bool ExpandProgramFolderVariables(std::string& text)
{
    int count = 0;
    while (count < kMaxProgramFolderReplacements) {
        const size_t first = text.find('%');
        if (first == std::string::npos)
            break;
        const size_t second = text.find('%', first + 1);
        if (second == std::string::npos)
            break;
        const std::string_view token(text.data() + first, second - first + 1);
        std::string replacement;
        if (token == "%APPDIR%") {
            replacement = ProgramFolderPath();
            RemoveTrailingSlash(replacement);
        } else if (token == "%APPDRIVE%") {
            replacement = sd::MountPointOf(ProgramFolderPath());
        }
        if (replacement.empty())
            break;
        text.replace(first, token.size(), replacement);
        ++count;
    }
    return count > 0;
}

bool ReplaceEnvironmentVariable(std::string& text, std::string_view variable)
{
    if (variable.size() < 3 || text.find(variable) == std::string::npos)
        return false;
    const std::string value = sd::platform::Get<sd::platform::Environment>()
                                  .Get(variable.substr(1, variable.size() - 2))
                                  .value_or("");
    ReplaceAllString(text, std::string(variable), value, false);
    return true;
}

bool ReplaceSpecialFolderVariable(
    std::string& text, std::string_view variable, int csidl, int fallbackCsidl)
{
    if (variable.empty() || text.find(variable) == std::string::npos)
        return false;
    std::string path = GetSpecialFolderPath(csidl, {});
    if (path.empty() && fallbackCsidl != kNone)
        path = GetSpecialFolderPath(fallbackCsidl, {});
    ReplaceAllString(text, std::string(variable), path, false);
    return true;
}

std::string GetSpecialFolderPath(int csidl, std::string_view suffix)
{
    return sd::platform::Get<sd::platform::SpecialFolders>().Path(csidl).append(suffix);
}

namespace sd {

std::string ExpandEnvironmentReferences(std::string_view text)
{
    const auto& environment = platform::Get<platform::Environment>();
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (auto value = name.empty() ? std::nullopt : environment.Get(name)) {
            out += *value;
            pos = close + 1;
        } else {
            // Not a variable: keep "%NAME"; its closing "%" may open the next one.
            out.append(text.substr(open, close - open));
            pos = close;
        }
    }
    return out;
}

bool HasEmptyFolderVariable(std::string_view text)
{
    for (size_t open = text.find('%'); open != std::string_view::npos;) {
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        if (ExpandEnvAndFolderVariables(text.substr(open, close - open + 1)).empty())
            return true;
        open = close;
    }
    return false;
}

std::string MountPointOf(const std::string& folder)
{
    struct stat st { };
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos
        || ::stat(folder.c_str(), &st) != 0)
        return {};
    std::string mount = folder;
    while (mount.size() > 1 && mount.back() == '/')
        mount.pop_back();
    while (mount != "/") {
        const std::string parent = ParentPath(mount);
        struct stat up { };
        if (parent.size() >= mount.size() || ::stat(parent.c_str(), &up) != 0
            || up.st_dev != st.st_dev)
            break;
        mount = parent;
    }
    AddTrailingBackslash(mount);
    return mount;
}

} // namespace sd
