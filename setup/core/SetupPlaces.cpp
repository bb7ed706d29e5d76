/*
 * Derives the places of one install from its folder, reads its small record files, clears
 * temporary files a killed run left, and takes the two locks install and uninstall use.
 * InstallPlaces::Of gives the paths that InstallFolderLockPath, LockInstallFolder and LockInstalls
 * build their lock files from. LockInstallFolder makes the data folder before each try to take the
 * lock, because an uninstall of another screensaver may remove that folder while the wait goes on.
 */
#include "setup/core/SetupPlaces.h"

#include "setup/core/Registration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace sd::setup {

InstallPlaces InstallPlaces::Of(const std::string& target)
{
    InstallPlaces at;
    at.target = target;
    at.setup = target + "/.setup";
    // Each place is one folder up from the last: for target "/d/i/t", installs is "/d/i", dataHome
    // is "/d" and shared is "/d/i/.setup".
    at.installs = Parent(target);
    at.dataHome = Parent(at.installs);
    at.shared = at.installs + "/.setup";
    return at;
}

std::string WithCause(const std::string& text)
{
    // Only a full disk or a quota adds the cause, and only when the text ends in '.'. That final
    // '.' becomes ": <cause>."; any other text or errno is returned unchanged.
    if ((errno != ENOSPC && errno != EDQUOT) || text.empty() || text.back() != '.')
        return text;
    return text.substr(0, text.size() - 1) + ": " + std::strerror(errno) + ".";
}

std::optional<std::string> ReadValue(const std::string& path)
{
    std::optional<std::string> bytes = ReadFile(path);
    if (bytes) {
        while (!bytes->empty() && bytes->back() == '\n')
            bytes->pop_back();
    }
    return bytes;
}

bool ValidDesktopId(const std::string& id)
{
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    // An empty id passes the loop but is still refused here.
    return !id.empty();
}

std::optional<std::string> DesktopEntryName(const std::string& path)
{
    const auto lines = ReadLines(path);
    // A path that is not a regular file gives nullopt even when reading it worked.
    if (!lines || !IsFile(path))
        return std::nullopt;
    for (const std::string& line : *lines) {
        if (line.rfind("Name=", 0) != 0)
            continue;
        std::string name;
        // Only the first Name= line counts. A doubled backslash keeps one, so "a\\b" gives "a\b";
        // any other backslash is kept as it is. A file with no Name= line gives "" instead of
        // nullopt.
        for (size_t i = 5; i < line.size(); ++i) {
            name += line[i];
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\')
                ++i;
        }
        return name;
    }
    return std::string();
}

std::optional<std::string> InstalledProgram(const std::string& setup)
{
    if (!IsFile(setup + "/program"))
        return std::string("Sundrift");
    return ReadValue(setup + "/program");
}

std::optional<std::vector<std::string>> NamesIn(const std::string& path)
{
    if (!IsFile(path))
        return std::vector<std::string>();
    auto lines = ReadLines(path);
    if (lines)
        std::erase(*lines, std::string());
    return lines;
}

bool RemoveTemporariesIn(const std::string& folder)
{
    const auto names = FolderNames(folder);
    if (!names)
        return !Exists(folder);
    bool ok = true;
    for (const std::string& name : *names) {
        if (name[0] != '.' && name.find(".sundrift-new.") != std::string::npos)
            ok = RemoveFile(folder + "/" + name) && ok;
    }
    return ok;
}

std::string InstallFolderLockPath(const InstallPlaces& at)
{
    const std::string name = at.target.substr(at.target.rfind('/') + 1);
    // A checksum stands for the name so the lock file's name stays short even when the folder's
    // name fills a whole file name.
    return at.dataHome + "/sundrift-screensavers." + std::to_string(Cksum(name)) + ".sundrift.lock";
}

bool IsLockedElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int got;
    // flock locks belong to open file descriptions, so this new descriptor conflicts even with
    // this process's own exclusive lock. EINTR is retried; any error other than EWOULDBLOCK counts
    // as not locked.
    while ((got = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) { }
    const bool busy = got != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

void LockInstallFolder(std::optional<FileLock>& lock, const InstallPlaces& at,
    const std::string& lead, std::vector<std::string>& made)
{
    const int wait = LockWaitSeconds(kRegistrationLead);
    const std::string path = InstallFolderLockPath(at);
    const std::time_t deadline = std::time(nullptr) + wait;
    for (;;) {
        std::vector<std::string> madeHere;
        const bool folder = MakeFolders(at.dataHome, &madeHere);
        // Deepest first, as they are removed.
        made.insert(made.begin(), madeHere.rbegin(), madeHere.rend());
        if (!folder)
            throw Failure(lead, WithCause("cannot create " + at.dataHome + "."));
        const std::time_t now = std::time(nullptr);
        try {
            lock.emplace(path, at.target, lead, "stopped by a signal; nothing was changed.",
                static_cast<int>(now < deadline ? deadline - now : 0));
            return;
        } catch (const Failure&) {
            // The last uninstall of another screensaver removes the data
            // folder once it is empty, its lock files gone: made again, the
            // wait goes on in it.
            if (IsFolder(at.dataHome) || CaughtSignal() != 0 || std::time(nullptr) >= deadline)
                throw;
        }
    }
}

void LockInstalls(std::optional<FileLock>& lock, const InstallPlaces& at)
{
    const int wait = LockWaitSeconds(kRegistrationLead);
    lock.emplace(at.installs + ".sundrift.lock", at.installs, kRegistrationLead,
        "stopped by a signal; nothing was changed.", wait);
}

void RemoveEmptyFolders(const std::vector<std::string>& folders)
{
    // The caller gives the folders deepest first, so a parent is already empty when its child has
    // been removed.
    for (const std::string& f : folders)
        RemoveEmptyFolder(f);
}

} // namespace sd::setup
