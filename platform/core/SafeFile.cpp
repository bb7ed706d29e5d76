#include "SafeFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace sd {
namespace {

std::string DirName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (the path itself when it is no
// link). A dangling link resolves to the path it names.
std::string ResolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0)
            return path;
        target.resize(static_cast<size_t>(n));
        path = target.front() == '/' ? target : DirName(path) + "/" + target;
    }
    return path;
}

// The process umask, read without changing it (umask() itself would race
// with other threads creating files).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}


} // namespace

bool WriteAllToFd(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& fill,
    std::optional<unsigned> mode, std::string* error, SafeFileFailure* failure)
{
    auto fail = [&](SafeFileFailure stage, const std::string& what, int err) {
        if (error)
            *error = what + " \"" + path + "\". " + std::strerror(err);
        if (failure)
            *failure = stage;
        return false;
    };
    if (failure)
        *failure = SafeFileFailure::None;

    const std::string target = ResolveLinks(path);
    std::string temp = DirName(target) + "/." + BaseName(target) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(SafeFileFailure::Create, "Cannot create file", errno);

    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (mode) {
        ::fchmod(fd, static_cast<mode_t>(*mode & 07777));
    } else if (exists) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may hand a file to another owner;
            // the file then belongs to the writer, as any new file would.
        }
    } else {
        ::fchmod(fd, 0666 & ~CurrentUmask());
    }

    int err = 0;
    if (!fill(fd) || ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(SafeFileFailure::Write, "Cannot write file", err);
    }
    // Make the rename itself durable; a failure here leaves a complete file.
    const int dir = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool WriteFileAtomic(
    const std::string& path, std::string_view bytes, std::string* error, SafeFileFailure* failure)
{
    return ReplaceFileWith(
        path, [bytes](int fd) { return WriteAllToFd(fd, bytes); }, std::nullopt, error, failure);
}

} // namespace sd
