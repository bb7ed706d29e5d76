#pragma once
// What the setup program needs of the system: the signals that end a run,
// output that may be closed, files written by rename, the lock files that
// order installs and uninstalls, paths in their physical form. No Qt, no
// other library: the program is linked statically and runs on any of the
// systems the display program runs on, whatever the session's environment.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sd::setup {

// A step that failed: printed as "<lead>: <what()>" on standard error.
// The flows catch it, undo what they changed and decide the status.
class Failure : public std::runtime_error {
public:
    Failure(std::string lead, const std::string& text)
        : std::runtime_error(text)
        , lead_(std::move(lead))
    {
    }
    const std::string& lead() const { return lead_; }

private:
    std::string lead_;
};

// ---- signals ----

// The signals that end a run: HUP INT QUIT TERM ALRM USR1 USR2. Each is
// caught and only noted; the run acts on it at its next check, so that it
// ends done or as it was. SIGPIPE is ignored: output that was closed makes
// writes fail, never the run.
void CatchEndingSignals();
// The signal noted since CatchEndingSignals (0: none).
int CaughtSignal();
// Throws Failure(lead, text) when a signal was noted.
void StopIfSignalled(const std::string& lead, const std::string& text);
// Forgets the signal noted: the run has acted on it (it undoes what it did,
// or ends done, with the signals held off), and the steps that follow, the
// waits for locks among them, go on as in a run without one.
void ForgetCaughtSignal();

// Holds the ending signals off while it lives (sigprocmask): the step it
// guards ends whole. Those that came meanwhile are noted once it ends.
class SignalsHeldOff {
public:
    SignalsHeldOff();
    ~SignalsHeldOff();
    SignalsHeldOff(const SignalsHeldOff&) = delete;
    SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

private:
    sigset_t previous_;
};

// ---- output ----

// Writes text whole to fd, going on after EINTR; a closed output (EPIPE)
// or any other error is ignored: what the run does never depends on it.
void Say(int fd, std::string_view text);
inline void SayOut(std::string_view text) { Say(1, text); }
inline void SayErr(std::string_view text) { Say(2, text); }

// ---- files ----

// Whether something is there (a dangling link too), without following it.
bool Exists(const std::string& path);
bool IsFolder(const std::string& path); // follows links
bool IsFile(const std::string& path); // a regular file, following links
bool IsLink(const std::string& path);
// Whether both name one file (test -ef).
bool SameFile(const std::string& a, const std::string& b);

// The bytes of a file; nullopt when it cannot be read (errno set).
std::optional<std::string> ReadFile(const std::string& path);
// The lines of a file without their line breaks (a last line without one
// counts); an empty list for a file that is not there; nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path);

// The mode a new file gets: 0666 without the umask.
mode_t NewFileMode();

// A file written beside its destination as <path>.sundrift-new.XXXXXX and
// put in place by one rename. The temporary file goes again when it is not
// committed.
class PendingFile {
public:
    enum class Mode { New, KeepExisting };
    // Writes bytes to the temporary file: Mode::New gives it NewFileMode(),
    // Mode::KeepExisting the mode of the file it replaces (NewFileMode()
    // when there is none). Returns false (errno set, nothing left) when it
    // cannot.
    bool Write(const std::string& path, std::string_view bytes, Mode mode = Mode::New);
    // Renames it onto the destination; false (errno set) when that fails.
    bool Commit();
    // Removes the temporary file, when there is one.
    void Discard();
    const std::string& temporary() const { return temporary_; }
    ~PendingFile() { Discard(); }

private:
    std::string path_;
    std::string temporary_;
};
// Write and Commit of a PendingFile in one; false (errno set) on failure.
bool ReplaceFile(const std::string& path, std::string_view bytes,
    PendingFile::Mode mode = PendingFile::Mode::New);

// Removes the temporary files a killed run left beside file:
// <file>.sundrift-new.*. False (errno set) when one cannot be removed.
bool RemoveLeftovers(const std::string& file);

// Makes folder path and the folders above it that are missing; each one
// made is appended to made (topmost first, once) before it is made. A folder
// above that another run removes meanwhile is made again. False (errno set)
// when one cannot be made.
bool MakeFolders(const std::string& path, std::vector<std::string>* made = nullptr);
// rmdir, quietly: false when the folder stays (not empty, not there).
bool RemoveEmptyFolder(const std::string& path);
// rm -f: true when the file is gone (or was never there).
bool RemoveFile(const std::string& path);
// rm -rf: true when nothing is left.
bool RemoveTree(const std::string& path);
// Renames from to to, making to's folder first (mkdir -p).
bool MoveAside(const std::string& from, const std::string& to);
// Keeps file from as to without a copy where the file system allows (a
// hard link), else by a copy that keeps its mode.
bool KeepRecord(const std::string& from, const std::string& to);
// Copies the tree below folder from into folder to (cp -R
// --remove-destination): a file already there is replaced, not written
// into (a running program keeps its copy); links are copied as links; modes
// as the source's, without the umask's bits.
bool CopyTree(const std::string& from, const std::string& to, std::string* error);
// The names in a folder (without "." and ".."), sorted bytewise; nullopt
// when it cannot be read.
std::optional<std::vector<std::string>> FolderNames(const std::string& folder);

// Whether new files can be made in folder, or, where it is not there yet,
// in the nearest folder above it; else the reason, as "<folder> is not a
// folder." or "cannot write in <folder>.".
std::optional<std::string> CannotWriteIn(const std::string& folder);

// ---- paths ----

// The folder path names its last part in, as dirname gives it: path
// without its last "/" and what follows; "/" for a name right below the
// root, "." for a name without a "/".
std::string Parent(const std::string& path);
// Absolute path in one form: the part that exists as the file system names
// it (links followed), the rest without empty and "." parts. nullopt when
// the existing part cannot be entered.
std::optional<std::string> Physical(const std::string& path);
// Install folder (absolute) by its physical path without a trailing "/",
// its own name kept (should the user have made it a link).
std::optional<std::string> PhysicalFolder(const std::string& folder);
// Names a folder's entry list holds that would leave it ("", absolute,
// ".." parts) are never touched.
bool Inside(std::string_view name);
// Folder names sorted deepest first (most "/" first, then bytewise
// descending), as they are removed.
std::vector<std::string> DeepestFirst(std::vector<std::string> folders);

// The POSIX cksum CRC of bytes (as `printf %s <bytes> | cksum` prints).
std::uint32_t Cksum(std::string_view bytes);

// Compares versions as a person reads them: -1 (a older), 0, 1. Digit runs
// compare as numbers (1.10 > 1.9, 1.01 == 1.1), other runs bytewise; where
// one goes on, a rest holding a letter is a pre-release (2.0rc1 < 2.0), any
// other rest is newer (2.0.1 > 2.0).
int CompareVersions(std::string_view a, std::string_view b);

// ---- locks ----

// SUNDRIFT_LOCK_WAIT (seconds, 30 when unset); throws Failure(lead, "SUNDRIFT_LOCK_WAIT
// must be a number of seconds.") when it is not a number.
int LockWaitSeconds(const std::string& lead);

// An advisory lock (flock(2)) on lock file lockPath, which guards guarded
// (named in the messages). The lock file is made when missing and removed
// by its holder; a waiter whose file was removed meanwhile locks the file
// now there (compared by device and inode). The wait is told once on
// standard error as it begins: "waiting for another install or uninstall
// of a screensaver…". Throws Failure(lead, …):
//   "<guarded> is being changed by another program that holds <lock>; it is
//    left as it was. Run this again when that has finished." (deadline)
//   "cannot create <lock>."
//   "flock could not lock <lock> (<strerror>); <guarded> is left as it was."
// A signal noted while it waits ends the wait with
// Failure(lead, stoppedText); a lock file this wait made and did not take
// goes again when it can be taken at once then.
class FileLock {
public:
    FileLock(std::string lockPath, std::string guarded, std::string lead,
        std::string stoppedText, int waitSeconds);
    ~FileLock(); // releases quietly
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Removes the lock file and unlocks; throws Failure(lead, "cannot remove <lock>.").
    void Release();
    std::time_t deadline() const { return deadline_; }
    const std::string& path() const { return path_; }

    // The flock(2) the locks call: a test puts one in that fails.
    using FlockFunction = int (*)(int, int);
    static void UseFlockForTesting(FlockFunction f);

private:
    std::string path_, guarded_, lead_;
    int fd_ = -1;
    std::time_t deadline_ = 0;
};

// ---- programs ----

// Runs argv (argv[0] found on PATH) with standard input from /dev/null and
// standard error passed through; its standard output lands in out when out
// is given. Returns its exit status, 128 + n when signal n ended it, -1
// when it could not be started (errno set; E2BIG for more than 31
// arguments). Waits through EINTR.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// The value of an environment variable, empty when unset.
std::string Environment(const char* name);

} // namespace sd::setup
