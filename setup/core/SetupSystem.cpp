/*
 * Wraps the POSIX calls the setup program relies on and reports failure through a bool or nullopt
 * with errno left set for the caller; opens, reads, writes and waits retry on EINTR. Ending
 * signals are only recorded in a flag by a handler installed without SA_RESTART, so blocking waits
 * return and the run checks CaughtSignal at points of its own choosing, while SignalsHeldOff
 * blocks them around steps that must finish whole. File changes go through temporary names beside
 * the destination plus rename, through unlink-then-create copies, and through folder creation that
 * records what it made. FileLock orders runs with flock on a lock file that its holder unlinks
 * before closing. RunProgram forks and execs a child whose exec failure comes back through a
 * close-on-exec pipe.
 */
#include "SetupSystem.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sd::setup {

namespace {

// CatchEndingSignals handles these signals, EndingSignalSet blocks them and RunProgram's child
// resets them to default, so a signal added here is treated the same way by all three.
constexpr int kEndingSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2 };

// Written only by the handler and ForgetCaughtSignal. A second signal overwrites the first, so
// CaughtSignal reports the latest one.
volatile sig_atomic_t caughtSignal = 0;

// Only stores the number: the handler does nothing else, so the interrupted step is never left
// half done by it.
void NoteSignal(int signal)
{
    caughtSignal = signal;
}

// Built fresh on each call. It serves as the handler's mask, so one ending signal cannot interrupt
// the handler of another, and as the set SignalsHeldOff blocks.
sigset_t EndingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals)
        sigaddset(&set, s);
    return set;
}

// errno as it was when the object was made, whatever runs in between.
class KeepErrno {
public:
    KeepErrno()
        : saved_(errno)
    {
    }
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

// Owns one descriptor, -1 meaning none, and closes it when it leaves scope, so every early return
// below closes what was opened.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over: it is no longer closed here.
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // close() that tells whether the bytes written all landed.
    bool CloseChecked()
    {
        int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }
    // Ignores close's result and keeps errno, for paths that have already failed; CloseChecked is
    // the one to use after writing.
    void Close()
    {
        if (fd_ >= 0) {
            KeepErrno keep;
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// O_CLOEXEC is always added, so no descriptor opened here reaches a program RunProgram starts. Any
// failure other than EINTR returns -1 with open's errno.
int OpenRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops because write may take only part of the bytes, advancing the view by what landed: 100
// bytes written as 60 and then 40 end after two calls.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets EIO, so the caller still finds a reason in errno.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads fd to its end.
bool ReadAll(int fd, std::string& out)
{
    // Appends to out rather than replacing it; on a read error out keeps what was read so far and
    // false comes back with read's errno.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The part after the last '/': "a/b.conf" gives "b.conf", and a name without '/' comes back whole.
std::string NameOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask can only be read by setting it, so it is set to 0 and put straight back; the mask is 0 in
// between.
mode_t CurrentUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Puts a copy of regular file from at to with mode (less the umask), as a
// new file: a program running the one there before keeps its bytes.
bool CopyFileReplacing(const std::string& from, const std::string& to, mode_t mode)
{
    Descriptor in(OpenRetrying(from.c_str(), O_RDONLY));
    if (in.get() < 0)
        return false;
    // The old name is unlinked, not truncated, so a process that has the old file open keeps its
    // inode; ENOENT only means there was nothing to replace.
    if (::unlink(to.c_str()) != 0 && errno != ENOENT)
        return false;
    // O_EXCL makes the open fail if something reappeared at to after the unlink, rather than
    // writing into it; open applies the umask to mode.
    Descriptor out(OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode & 07777));
    if (out.get() < 0)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // At end of input, success also depends on close. On any earlier return both Descriptors
        // close quietly and the partial target stays.
        if (n == 0)
            return out.CloseChecked();
        if (!WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))))
            return false;
    }
}

} // namespace

// ---- signals ----

void CatchEndingSignals()
{
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    // No SA_RESTART: a wait the signal comes in returns, and the run acts.
    action.sa_flags = 0;
    // The handler runs with every ending signal blocked.
    action.sa_mask = EndingSignalSet();
    for (int s : kEndingSignals)
        ::sigaction(s, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE, which Say drops, instead of
    // ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int CaughtSignal()
{
    return caughtSignal;
}

// Callers place this check where stopping leaves nothing half done.
void StopIfSignalled(const std::string& lead, const std::string& text)
{
    if (CaughtSignal() != 0)
        throw Failure(lead, text);
}

void ForgetCaughtSignal()
{
    caughtSignal = 0;
}

// previous_ keeps the mask as it was, so the destructor restores exactly that; a hold nested in
// another leaves the outer block in place when it ends.
SignalsHeldOff::SignalsHeldOff()
{
    sigset_t set = EndingSignalSet();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeldOff::~SignalsHeldOff()
{
    // Those that came meanwhile are delivered here, and noted.
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

// ---- output ----

void Say(int fd, std::string_view text)
{
    // errno is kept, so a message written while reporting a failure does not change the errno the
    // caller then reports.
    KeepErrno keep;
    WriteAll(fd, text);
}

// ---- files ----

bool Exists(const std::string& path)
{
    // lstat, so a dangling link counts as present.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Device and inode are compared after following links, so names joined by a hard or symbolic link
// are one file; a name that cannot be stat'ed gives false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// After nullopt, errno comes from open or read, which ReadLines relies on.
std::optional<std::string> ReadFile(const std::string& path)
{
    Descriptor fd(OpenRetrying(path.c_str(), O_RDONLY));
    if (fd.get() < 0)
        return std::nullopt;
    std::string bytes;
    if (!ReadAll(fd.get(), bytes))
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path)
{
    std::optional<std::string> bytes = ReadFile(path);
    // A missing file yields an empty list, not nullopt, so callers treat it as a file with no
    // lines.
    if (!bytes) {
        if (errno == ENOENT)
            return std::vector<std::string>();
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on '\n' only: "a\n\nb\n" gives "a", "" and "b". The final break adds no empty line
    // because start then equals the size.
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos)
            end = bytes->size();
        lines.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

mode_t NewFileMode()
{
    // Example: umask 022 gives 0644.
    return 0666 & ~CurrentUmask();
}

bool PendingFile::Write(const std::string& path, std::string_view bytes, Mode mode)
{
    // Any temporary an earlier Write on this object left is removed first, so one object holds at
    // most one.
    Discard();
    mode_t fileMode = NewFileMode();
    // stat follows links, so the mode copied is that of the file a link points to; only a missing
    // file falls back to NewFileMode.
    if (mode == Mode::KeepExisting) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            fileMode = st.st_mode & 07777;
        else if (errno != ENOENT)
            return false;
    }
    // The temporary sits in the destination's folder, so Commit's rename stays within one file
    // system, where it replaces the name in a single step.
    std::string name = path + ".sundrift-new.XXXXXX";
    // mkostemp replaces the six Xs in name in place and creates the file with mode 0600, which the
    // fchmod below changes.
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // Set before writing, so Discard can remove the temporary if a step fails.
    path_ = path;
    temporary_ = name;
    // Synced before the rename: after a crash the file is the old one or
    // the new one, never an empty one.
    bool written = ::fchmod(fd.get(), fileMode) == 0 && WriteAll(fd.get(), bytes)
        && ::fsync(fd.get()) == 0;
    // The close runs even when writing failed, and its result counts toward the outcome.
    written = fd.CloseChecked() && written;
    if (!written) {
        Discard();
        return false;
    }
    return true;
}

bool PendingFile::Commit()
{
    // With no written temporary (never written, or already committed) there is nothing to rename.
    if (temporary_.empty()) {
        errno = ENOENT;
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        return false;
    // Cleared only after success: after a failed rename the temporary is still recorded, so
    // Discard or the destructor removes it.
    temporary_.clear();
    return true;
}

void PendingFile::Discard()
{
    if (temporary_.empty())
        return;
    // The unlink must not replace the errno of the failure that led here.
    KeepErrno keep;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool ReplaceFile(const std::string& path, std::string_view bytes, PendingFile::Mode mode)
{
    PendingFile file;
    if (!file.Write(path, bytes, mode))
        return false;
    if (!file.Commit()) {
        file.Discard();
        return false;
    }
    return true;
}

// For "/etc/x.conf" the prefix is "x.conf.sundrift-new." looked for in "/etc". A folder that is
// missing or not a folder counts as nothing left behind.
bool RemoveLeftovers(const std::string& file)
{
    const std::string prefix = NameOf(file) + ".sundrift-new.";
    const std::string folder = Parent(file);
    std::optional<std::vector<std::string>> names = FolderNames(folder);
    if (!names)
        return errno == ENOENT || errno == ENOTDIR;
    // Removal goes on after a failure, and errno reports the first failure rather than the last.
    bool all = true;
    int firstError = 0;
    for (const std::string& name : *names) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!RemoveFile(folder + "/" + name) && all) {
            all = false;
            firstError = errno;
        }
    }
    if (!all)
        errno = firstError;
    return all;
}

bool MakeFolders(const std::string& path, std::vector<std::string>* made)
{
    std::string target = path;
    // "a/b/" is handled as "a/b", while "/" stays as it is.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    // Another run's clean-up may remove an empty folder above between our
    // look and our mkdir: the folders are looked for again, a few times.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> missing; // deepest first
        // Walks up to the first existing entry, "/" or ".". Example: with /x present, "/x/y/z"
        // collects /x/y/z and then /x/y, which are made in reverse.
        for (std::string f = target; !f.empty() && f != "/" && f != "." && !Exists(f);
             f = Parent(f))
            missing.push_back(f);
        int error = 0;
        for (auto it = missing.rbegin(); it != missing.rend() && error == 0; ++it) {
            // Noted before it is made: a run that ends right after the
            // mkdir still knows to remove it.
            const bool noted = made && std::find(made->begin(), made->end(), *it) == made->end();
            if (noted)
                made->push_back(*it);
            // The mode is 0777 less the umask.
            if (::mkdir(it->c_str(), 0777) == 0)
                continue;
            error = errno;
            // Taken off made again when mkdir fails, EEXIST included, so a folder another run made
            // meanwhile is never recorded as made here.
            if (noted)
                made->pop_back();
            if (error == EEXIST && IsFolder(*it))
                error = 0; // made by another run meanwhile
        }
        // ENOENT means a folder above vanished after the walk. The walk is redone, at most 101
        // passes in all, before the call fails.
        if (error == ENOENT && attempt < 100)
            continue;
        if (error != 0) {
            errno = error;
            return false;
        }
        break;
    }
    // What was there already must be a folder too (not a dangling link).
    if (!IsFolder(target)) {
        // EEXIST when something that is not a folder holds the name, a dangling link included
        // since Exists uses lstat; ENOENT when nothing does.
        errno = Exists(target) ? EEXIST : ENOENT;
        return false;
    }
    return true;
}

bool RemoveEmptyFolder(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0;
}

bool RemoveFile(const std::string& path)
{
    // ENOTDIR counts as gone: a path running through a non-folder names no file.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

bool RemoveTree(const std::string& path)
{
    struct stat st;
    // lstat: a link, even one to a folder, is removed as a link and its target is left alone.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISDIR(st.st_mode))
        return RemoveFile(path);
    bool all = true;
    if (std::optional<std::vector<std::string>> names = FolderNames(path)) {
        // The recursive call stands before && all, so every entry is tried even after one has
        // failed.
        for (const std::string& name : *names)
            all = RemoveTree(path + "/" + name) && all;
    }
    // rmdir is tried even when an entry stayed or the folder could not be listed; the result is
    // then false either way.
    return ::rmdir(path.c_str()) == 0 && all;
}

bool MoveAside(const std::string& from, const std::string& to)
{
    // Folders made for to stay even when the rename fails.
    return MakeFolders(Parent(to)) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool KeepRecord(const std::string& from, const std::string& to)
{
    // A hard link shares the inode, so a later in-place change to from also shows in to; a copy is
    // made only when link fails, for example across file systems.
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0)
        return false;
    // stat follows links, so a link's target supplies the mode.
    if (!CopyFileReplacing(from, to, st.st_mode))
        return false;
    // A copy keeps the mode whole, whatever the umask.
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

namespace {

// Modes as the source's less the umask: open and mkdir apply it.
bool CopyTreeInto(const std::string& from, const std::string& to, std::string* error)
{
    // Formats "<what>: <strerror(errno)>" from errno at the moment of the call, so each caller
    // sets or keeps errno before it.
    auto failed = [error](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::optional<std::vector<std::string>> names = FolderNames(from);
    if (!names)
        return failed("cannot read " + from);
    for (const std::string& name : *names) {
        const std::string source = from + "/" + name;
        const std::string target = to + "/" + name;
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0)
            return failed("cannot read " + source);
        struct stat there;
        // lstat: a link at the target name is judged itself, not by its destination.
        bool exists = ::lstat(target.c_str(), &there) == 0;
        if (S_ISDIR(st.st_mode)) {
            // IsFolder follows links, so a link to a folder at the target counts as a folder and
            // is copied into.
            if (!IsFolder(target)) {
                if (exists) {
                    errno = ENOTDIR;
                    return failed("cannot replace " + target + " by a folder");
                }
                // Only permission bits are passed and mkdir applies the umask; a folder already
                // there keeps its own mode.
                if (::mkdir(target.c_str(), st.st_mode & 0777) != 0)
                    return failed("cannot create " + target);
            }
            if (!CopyTreeInto(source, target, error))
                return false;
        } else if (exists && S_ISDIR(there.st_mode)) {
            errno = EISDIR;
            return failed("cannot replace the folder " + target);
        } else if (S_ISLNK(st.st_mode)) {
            std::string link(PATH_MAX, '\0');
            ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
            if (n < 0)
                return failed("cannot read " + source);
            // readlink writes no terminator, so the string is cut to the n bytes read.
            link.resize(static_cast<std::size_t>(n));
            // The old entry goes first because symlink never replaces an existing name.
            if (::unlink(target.c_str()) != 0 && errno != ENOENT)
                return failed("cannot remove " + target);
            if (::symlink(link.c_str(), target.c_str()) != 0)
                return failed("cannot create " + target);
        } else if (S_ISREG(st.st_mode)) {
            // & 0777 drops the setuid, setgid and sticky bits; CopyFileReplacing's open then
            // applies the umask.
            if (!CopyFileReplacing(source, target, st.st_mode & 0777))
                return failed("cannot copy " + source + " to " + target);
        } else {
            // FIFOs, sockets and devices are refused with EINVAL.
            errno = EINVAL;
            return failed("cannot copy " + source + " (neither file, folder nor link)");
        }
    }
    return true;
}

} // namespace

bool CopyTree(const std::string& from, const std::string& to, std::string* error)
{
    // Only the top folder is checked here; below it, CopyTreeInto creates each folder before
    // recursing into it.
    if (!IsFolder(to)) {
        if (error)
            *error = "cannot copy into " + to + ": " + std::strerror(ENOTDIR);
        errno = ENOTDIR;
        return false;
    }
    return CopyTreeInto(from, to, error);
}

std::optional<std::vector<std::string>> FolderNames(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    // Sorted so callers see one order whatever order the file system lists entries in.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> CannotWriteIn(const std::string& folder)
{
    std::string f = folder;
    // Climbs to the nearest existing entry: a relative name ends at "." and an empty one becomes
    // "/".
    while (!f.empty() && f != "/" && f != "." && !Exists(f))
        f = Parent(f);
    if (f.empty())
        f = "/";
    if (!IsFolder(f))
        return f + " is not a folder.";
    // Creating an entry needs both write and search permission on the folder; access checks with
    // the real user and group ids.
    if (::access(f.c_str(), W_OK | X_OK) != 0)
        return "cannot write in " + f + ".";
    return std::nullopt;
}

// ---- paths ----

std::string Parent(const std::string& path)
{
    // Examples: "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::optional<std::string> Physical(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    std::string head = path;
    std::string tail;
    // Peels parts off the end until head is an existing folder; "/" always is, so the loop ends.
    // Example: with /usr present and nothing below it, "/usr/x//./y" leaves head "/usr" and tail
    // "/x/y". ".." parts stay in the tail.
    while (!IsFolder(head)) {
        std::size_t slash = head.rfind('/');
        std::string part = head.substr(slash + 1);
        head.erase(slash);
        if (!part.empty() && part != ".")
            tail.insert(0, "/" + part);
        if (head.empty())
            head = "/";
    }
    // As "cd -P" would enter it.
    if (::access(head.c_str(), X_OK) != 0)
        return std::nullopt;
    char* real = ::realpath(head.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string result = real;
    std::free(real);
    // Avoids "//x" when head resolves to the root: a tail of "/x" is returned as it is.
    if (result == "/")
        return tail.empty() ? std::string("/") : tail;
    return result + tail;
}

// Example: "/opt/s/" resolves "/opt/" and then appends "/s" unresolved, so a link named s is not
// followed. A name without any '/' is refused.
std::optional<std::string> PhysicalFolder(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    std::size_t slash = f.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    std::optional<std::string> head = Physical(f.substr(0, slash) + "/");
    if (!head)
        return std::nullopt;
    // Only the root comes back ending in '/': for "/s" the head "/" becomes "" and the result is
    // "/s".
    if (head->back() == '/')
        head->pop_back();
    return *head + "/" + f.substr(slash + 1);
}

bool Inside(std::string_view name)
{
    // "a/b" and "a..b" pass; "..", "../a", "a/../b" and "a/..", like empty and absolute names, are
    // refused.
    if (name.empty() || name.front() == '/' || name == "..")
        return false;
    if (name.substr(0, 3) == "../" || name.find("/../") != std::string_view::npos)
        return false;
    return !(name.size() >= 3 && name.substr(name.size() - 3) == "/..");
}

std::vector<std::string> DeepestFirst(std::vector<std::string> folders)
{
    // The depth as awk -F/ counts fields: none for an empty name.
    auto depth = [](const std::string& f) -> std::size_t {
        // "a/b/c" has depth 3 and "a" depth 1.
        return f.empty() ? 0 : static_cast<std::size_t>(std::count(f.begin(), f.end(), '/')) + 1;
    };
    std::stable_sort(folders.begin(), folders.end(),
        [&depth](const std::string& a, const std::string& b) {
            std::size_t da = depth(a), db = depth(b);
            if (da != db)
                return da > db;
            // Equal depths sort bytewise descending, so "a/b" comes before "a/a".
            return a > b;
        });
    return folders;
}

std::uint32_t Cksum(std::string_view bytes)
{
    // Built on the first call only; a static local is initialised once, even with threads. Entry i
    // is the register after byte i, placed in the top 8 bits, is shifted through eight steps.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            t[i] = crc;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    // Most significant bit first: the register's top byte, combined with the input byte, picks the
    // table entry.
    auto add = [&crc](unsigned char byte) { crc = (crc << 8) ^ table[(crc >> 24) ^ byte]; };
    for (char c : bytes)
        add(static_cast<unsigned char>(c));
    // The length follows, least significant byte first, as few bytes as it takes.
    for (std::uint64_t length = bytes.size(); length != 0; length >>= 8)
        add(static_cast<unsigned char>(length & 0xFF));
    // Example: a length of 300 adds 0x2C and then 0x01 after the data. An empty input adds nothing
    // and leaves crc 0, so the complement gives 0xFFFFFFFF.
    return ~crc;
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Runs of digits and runs of other characters.
std::vector<std::string_view> VersionParts(std::string_view s)
{
    std::vector<std::string_view> parts;
    // Example: "2.0rc1" gives "2", ".", "0", "rc", "1"; letters and punctuation share a run, as
    // only the switch between digit and non-digit splits one.
    while (!s.empty()) {
        bool digits = IsDigit(s[0]);
        std::size_t n = 1;
        while (n < s.size() && IsDigit(s[n]) == digits)
            ++n;
        parts.push_back(s.substr(0, n));
        s.remove_prefix(n);
    }
    return parts;
}

// 1 for a rest that makes a version newer, -1 for a pre-release's.
int RestOrder(const std::vector<std::string_view>& parts, std::size_t from)
{
    // Looks only at the parts the shorter version lacks: "2.0rc1" against "2.0" checks "rc" and
    // "1", and "rc" holds a letter, so -1.
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (std::any_of(parts[i].begin(), parts[i].end(), IsLetter))
            return -1;
    }
    return 1;
}

} // namespace

int CompareVersions(std::string_view a, std::string_view b)
{
    const std::vector<std::string_view> pa = VersionParts(a), pb = VersionParts(b);
    std::size_t i = 0;
    for (; i < pa.size() && i < pb.size(); ++i) {
        std::string_view x = pa[i], y = pb[i];
        // Digit runs lose their leading zeros and the longer run is greater: "10" against "9"
        // gives 1. Runs of equal length fall to the bytewise compare below, which orders them
        // numerically; "01" and "1" both become "1", and an all-zero run becomes empty.
        if (IsDigit(x[0]) && IsDigit(y[0])) {
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
        }
        // A digit run against another kind of run is also compared bytewise.
        if (int order = x.compare(y); order != 0)
            return order < 0 ? -1 : 1;
    }
    if (pa.size() > pb.size())
        return RestOrder(pa, i);
    // Negated because b is the longer one here: "2.0" against "2.0.1" gives -1.
    if (pb.size() > pa.size())
        return -RestOrder(pb, i);
    return 0;
}

// ---- locks ----

int LockWaitSeconds(const std::string& lead)
{
    // Unset and empty are alike: both mean 30.
    std::string value = Environment("SUNDRIFT_LOCK_WAIT");
    if (value.empty())
        return 30;
    // Signs, spaces and fractions are refused.
    if (!std::all_of(value.begin(), value.end(), IsDigit))
        throw Failure(lead, "SUNDRIFT_LOCK_WAIT must be a number of seconds.");
    // Longer than anyone waits: a day.
    value.erase(0, std::min(value.find_first_not_of('0'), value.size()));
    // After the leading zeros go, more than six digits means at least 1000000, beyond a day in any
    // case, and is capped before atoi could overflow. "0000" becomes empty and atoi gives 0: no
    // wait at all.
    if (value.size() > 6)
        return 86400;
    return std::min(std::atoi(value.c_str()), 86400);
}

namespace {

// Changed only through UseFlockForTesting.
FileLock::FlockFunction flockFunction = ::flock;

// Whether descriptor fd is open on the file that now has the name path.
bool NamesDescriptor(int fd, const std::string& path)
{
    struct stat byFd, byName;
    // Once the lock file has been unlinked and made again, the name leads to a new inode and this
    // is false for a descriptor opened on the old one.
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byName) == 0
        && byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

// One try without waiting: 1 taken, 0 busy, -1 an error of flock's own
// (errno set).
int TryLock(int fd)
{
    for (;;) {
        if (flockFunction(fd, LOCK_EX | LOCK_NB) == 0)
            return 1;
        if (errno == EINTR)
            continue;
        // EWOULDBLOCK is the busy case of LOCK_NB; any other errno comes back as -1.
        return errno == EWOULDBLOCK ? 0 : -1;
    }
}

void PauseBriefly()
{
    // Interrupted by a signal, it returns at once: the wait then ends.
    struct timespec pause { 0, 50 * 1000 * 1000 };
    ::nanosleep(&pause, nullptr);
}

} // namespace

void FileLock::UseFlockForTesting(FlockFunction f)
{
    // A null function restores the real flock.
    flockFunction = f ? f : ::flock;
}

FileLock::FileLock(std::string lockPath, std::string guarded, std::string lead,
    std::string stoppedText, int waitSeconds)
    : path_(std::move(lockPath))
    , guarded_(std::move(guarded))
    , lead_(std::move(lead))
    , deadline_(std::time(nullptr) + waitSeconds)
{
    bool toldWait = false;
    for (;;) {
        // Each pass opens whatever file is at path_ now; a pass whose locked file was unlinked
        // meanwhile ends with its Descriptor closing that file, and the next pass opens again. The
        // check comes before the open so this pass knows whether it created the file; O_CREAT
        // without O_TRUNC never empties one that exists.
        const bool made = !Exists(path_);
        Descriptor fd(OpenRetrying(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, NewFileMode()));
        if (fd.get() < 0)
            throw Failure(lead_, "cannot create " + path_ + ".");
        // A lock file this wait made and did not take goes again when it can
        // be taken at once: a waiter that ends leaves none behind.
        auto dropMade = [&]() {
            // Unlinked only when it can be locked at once and still has the name, so a file
            // another waiter has locked, or has replaced, is never removed.
            if (made && TryLock(fd.get()) == 1 && NamesDescriptor(fd.get(), path_))
                ::unlink(path_.c_str());
            fd.Close();
        };
        int got;
        for (;;) {
            got = TryLock(fd.get());
            if (got != 0)
                break;
            // The message goes out once per constructor, even across reopened lock files.
            if (!toldWait) {
                toldWait = true;
                SayErr("waiting for another install or uninstall of a screensaver\u2026\n");
            }
            // A signal interrupts nanosleep, so it is seen here within one pause.
            if (CaughtSignal() != 0) {
                dropMade();
                throw Failure(lead_, stoppedText);
            }
            // deadline_ was fixed when construction began, so all passes share it; with
            // waitSeconds 0 a busy lock fails at its first check, just after the wait message.
            if (std::time(nullptr) >= deadline_) {
                dropMade();
                throw Failure(lead_,
                    guarded_ + " is being changed by another program that holds " + path_
                        + "; it is left as it was. Run this again when that has finished.");
            }
            PauseBriefly();
        }
        // A flock error other than busy: the file is unlinked if this pass made it, without taking
        // the lock first.
        if (got < 0) {
            const std::string cause = std::strerror(errno);
            fd.Close();
            if (made)
                ::unlink(path_.c_str());
            throw Failure(lead_,
                "flock could not lock " + path_ + " (" + cause + "); " + guarded_
                    + " is left as it was.");
        }
        // The holder before removed the file this one locked: the file now
        // there (or a new one) is locked instead.
        if (NamesDescriptor(fd.get(), path_)) {
            fd_ = fd.Release(); // kept until Release or the destructor
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (fd_ < 0)
        return;
    // The name goes before the close, while the lock is still held: a waiter that gets the lock
    // after the close finds its descriptor no longer names path_ and opens again, so it never
    // holds a file that is then removed.
    KeepErrno keep;
    ::unlink(path_.c_str());
    ::close(fd_);
}

void FileLock::Release()
{
    if (fd_ < 0)
        return;
    // When this throws, fd_ stays open, so the lock is kept and the destructor tries again.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw Failure(lead_, "cannot remove " + path_ + ".");
    ::close(fd_);
    fd_ = -1;
}

// ---- programs ----

int RunProgram(const std::vector<std::string>& argv, std::string* out)
{
    // The argument list lies on the stack: a child whose exec fails ends
    // with _exit, and leaves no allocation of its own behind.
    std::array<char*, 32> args {};
    // 32 slots hold up to 31 arguments plus the null execvp needs; args was zero-filled, so the
    // slot after the last argument is already null.
    if (argv.empty() || argv.size() >= args.size()) {
        errno = argv.empty() ? EINVAL : E2BIG;
        return -1;
    }
    for (size_t i = 0; i < argv.size(); ++i)
        args[i] = const_cast<char*>(argv[i].c_str());

    int output[2] = { -1, -1 };
    // Without out, output stays {-1, -1}, the two Descriptors own nothing and the child keeps the
    // parent's standard output.
    if (out && ::pipe2(output, O_CLOEXEC) != 0)
        return -1;
    Descriptor readEnd(output[0]), writeEnd(output[1]);
    // The child tells why exec failed through this pipe; exec closes it.
    int report[2];
    // Failures before fork return -1 with errno from pipe2 or open, and the Descriptors close what
    // was opened.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    Descriptor reportRead(report[0]), reportWrite(report[1]);
    Descriptor devNull(OpenRetrying("/dev/null", O_RDONLY));
    if (devNull.get() < 0)
        return -1;

    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        struct sigaction fallback {};
        // exec resets caught signals but keeps ignored ones and the blocked mask, so both are set
        // back to defaults for the program.
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int s : kEndingSignals)
            ::sigaction(s, &fallback, nullptr);
        ::sigaction(SIGPIPE, &fallback, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 clears close-on-exec on the copy, so descriptors 0 and 1 survive exec while the
        // originals close.
        if (::dup2(devNull.get(), 0) < 0 || (out && ::dup2(writeEnd.get(), 1) < 0)) {
            int error = errno;
            (void)!::write(reportWrite.get(), &error, sizeof error);
            ::_exit(127);
        }
        ::execvp(args[0], args.data());
        // Reached only when execvp failed: its errno goes to the parent and 127 is the exit
        // status.
        int error = errno;
        (void)!::write(reportWrite.get(), &error, sizeof error);
        ::_exit(127);
    }
    // The parent's copies of the write ends must close, or the reads below would never see end of
    // file.
    writeEnd.Close();
    reportWrite.Close();
    devNull.Close();

    std::string said;
    // Output is read to its end before waitpid, so a child writing more than a pipe holds is not
    // left waiting for a reader.
    if (out)
        ReadAll(readEnd.get(), said);
    readEnd.Close();
    int startError = 0;
    ssize_t n;
    // A successful exec closes the child's write end and this read returns 0; a full int means
    // dup2 or exec failed, and it holds that errno.
    do
        n = ::read(reportRead.get(), &startError, sizeof startError);
    while (n < 0 && errno == EINTR);

    int status = 0;
    // The child is reaped even when it could not start, so no zombie is left behind.
    pid_t reaped;
    do
        reaped = ::waitpid(pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    // A start failure comes before the status, and *out is left unchanged.
    if (n == static_cast<ssize_t>(sizeof startError)) {
        errno = startError;
        return -1;
    }
    if (out)
        *out = std::move(said);
    if (reaped < 0)
        return -1;
    // Example: a child ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::string Environment(const char* name)
{
    // The value is copied into the returned string at once.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace sd::setup
