#include "SafeFile.h"

#include <algorithm>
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

// The umask as the program loads, while it has one thread: umask() sets as
// it reads, which would race with other threads creating files.
const mode_t umaskAtStart = [] {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}();

// The process umask, read without changing it; where /proc is missing, the
// one it started with.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return umaskAtStart;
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

namespace {

// One file of a batch: what to write and where it stands.
struct Job {
    const std::string* path;
    std::function<bool(int fd)> fill;
    std::optional<unsigned> mode;
    std::string target; // the path with its links resolved
    std::string temp; // the temporary file while it exists
    int fd = -1; // the temporary file while it is open
};

void SyncFolder(const std::string& folder)
{
    // Makes renames in it durable; a failure here leaves complete files.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Writes the job's temporary file. 0, or the error with stage set.
int WriteTemp(Job& job, SafeFileFailure& stage)
{
    job.target = ResolveLinks(*job.path);
    struct stat old;
    const bool found = ::stat(job.target.c_str(), &old) == 0;
    if (found && S_ISDIR(old.st_mode)) {
        // The rename would fail; found now, nothing of the batch is replaced.
        stage = SafeFileFailure::Write;
        return EISDIR;
    }
    std::string temp = DirName(job.target) + "/." + BaseName(job.target) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        stage = SafeFileFailure::Create;
        return errno;
    }
    job.temp = std::move(temp);

    if (job.mode) {
        ::fchmod(fd, static_cast<mode_t>(*job.mode & 07777));
    } else if (found && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only a privileged process may hand a file to another owner;
            // the file then belongs to the writer, as any new file would.
        }
    } else {
        ::fchmod(fd, 0666 & ~CurrentUmask());
    }

    job.fd = fd;
    if (!job.fill(fd)) {
        stage = SafeFileFailure::Write;
        return errno;
    }
    // Starts the write-back now, so that the files of a batch reach the disk
    // together; the sync that follows waits for it.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return 0;
}

// Syncs and closes the job's temporary file. 0, or the error.
int FinishTemp(Job& job)
{
    int err = ::fsync(job.fd) != 0 ? errno : 0;
    if (::close(job.fd) != 0 && err == 0)
        err = errno;
    job.fd = -1;
    return err;
}

bool ReplaceAll(
    std::vector<Job>& jobs, std::string* error, SafeFileFailure* failure, size_t* failedIndex)
{
    if (failure)
        *failure = SafeFileFailure::None;
    const auto fail = [&](size_t index, SafeFileFailure stage, int err) {
        for (Job& job : jobs) {
            if (job.fd >= 0)
                ::close(job.fd);
            job.fd = -1;
            if (!job.temp.empty())
                ::unlink(job.temp.c_str());
            job.temp.clear();
        }
        if (error) {
            *error = std::string(stage == SafeFileFailure::Create ? "Cannot create file"
                                                                  : "Cannot write file")
                + " \"" + *jobs[index].path + "\". " + std::strerror(err);
        }
        if (failure)
            *failure = stage;
        if (failedIndex)
            *failedIndex = index;
        return false;
    };

    for (size_t i = 0; i < jobs.size(); ++i) {
        SafeFileFailure stage = SafeFileFailure::None;
        if (const int err = WriteTemp(jobs[i], stage); err != 0)
            return fail(i, stage, err);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (const int err = FinishTemp(jobs[i]); err != 0)
            return fail(i, SafeFileFailure::Write, err);
    }
    // Each folder once, for the files renamed so far.
    const auto syncFolders = [&](size_t renamed) {
        std::vector<std::string> folders;
        for (size_t i = 0; i < renamed; ++i) {
            std::string folder = DirName(jobs[i].target);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
        }
        for (const std::string& folder : folders)
            SyncFolder(folder);
    };
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (::rename(jobs[i].temp.c_str(), jobs[i].target.c_str()) != 0) {
            const int err = errno;
            syncFolders(i);
            return fail(i, SafeFileFailure::Write, err);
        }
        jobs[i].temp.clear();
    }
    syncFolders(jobs.size());
    return true;
}

} // namespace

bool ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& fill,
    std::optional<unsigned> mode, std::string* error, SafeFileFailure* failure)
{
    std::vector<Job> jobs(1);
    jobs[0].path = &path;
    jobs[0].fill = fill;
    jobs[0].mode = mode;
    return ReplaceAll(jobs, error, failure, nullptr);
}

bool WriteFilesAtomic(const std::vector<SafeFileWrite>& files, std::string* error,
    SafeFileFailure* failure, std::size_t* failedIndex)
{
    std::vector<Job> jobs(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string_view bytes = files[i].bytes;
        jobs[i].path = &files[i].path;
        jobs[i].fill = [bytes](int fd) { return WriteAllToFd(fd, bytes); };
        jobs[i].mode = files[i].mode;
    }
    return ReplaceAll(jobs, error, failure, failedIndex);
}

bool WriteFileAtomic(
    const std::string& path, std::string_view bytes, std::string* error, SafeFileFailure* failure)
{
    return ReplaceFileWith(
        path, [bytes](int fd) { return WriteAllToFd(fd, bytes); }, std::nullopt, error, failure);
}

} // namespace sd
