#include "setup/core/Registration.h"

#include "setup/core/DesktopEntries.h"
#include "setup/core/RegistrationTesting.h"
#include "setup/core/SetupSystem.h"
#include "setup/core/XScreenSaverFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace sd::setup {

namespace {

std::function<void(const std::string&, bool)>& AroundWrite()
{
    static std::function<void(const std::string&, bool)> hook;
    return hook;
}

[[noreturn]] void Fail(const std::string& text) { throw Failure(kRegistrationLead, text); }

const char* const kNothingChanged = "stopped by a signal; nothing was changed.";


// Whether path names something, links followed (test -e).
bool There(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Path with every link followed, the last part included, where all but
// that last part must exist (readlink -f); nullopt when it leads nowhere.
std::optional<std::string> FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        if (IsLink(path)) {
            char target[PATH_MAX];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            if (n < 0 || static_cast<size_t>(n) >= sizeof target)
                return std::nullopt;
            const std::string to(target, static_cast<size_t>(n));
            path = to.front() == '/' ? to : Parent(path) + "/" + to;
            continue;
        }
        const size_t at = path.rfind('/');
        const std::string name = path.substr(at + 1);
        if (name.empty() || name == "." || name == "..") {
            char* real = realpath(path.c_str(), nullptr);
            if (!real)
                return std::nullopt;
            std::string out(real);
            free(real);
            return out;
        }
        const std::string folder = at == 0 ? "/" : path.substr(0, at);
        char* real = realpath(folder.c_str(), nullptr);
        if (!real)
            return std::nullopt;
        std::string out(real);
        free(real);
        return (out == "/" ? "" : out) + "/" + name;
    }
    return std::nullopt;
}

std::string StrippedNewlines(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// "cannot write <path>." for a write that failed with errno set; a full
// disk or quota is named, as nothing else would tell it.
std::string CannotWrite(const std::string& path)
{
    if (errno == ENOSPC || errno == EDQUOT)
        return "cannot write " + path + ": " + std::strerror(errno) + ".";
    return "cannot write " + path + ".";
}

// Writes bytes into a file pending beside path, keeping the mode of a file
// already there. A file that would stay read-only for us is refused as the
// copy of its mode would be.
void WritePending(PendingFile& pending, const std::string& path, const std::string& bytes)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR) && geteuid() != 0) {
        if (access(path.c_str(), W_OK) != 0)
            Fail("cannot write " + path + ": it is read-only.");
        Fail("cannot write " + path + ": permission denied.");
    }
    if (!pending.Write(path, bytes, PendingFile::Mode::KeepExisting))
        Fail(CannotWrite(path));
}

// One of the setup's own files, written by rename.
void WriteRecord(const std::string& path, const std::string& bytes)
{
    PendingFile pending;
    WritePending(pending, path, bytes);
    if (!pending.Commit())
        Fail(CannotWrite(path));
}

// Removes the folders a run made (topmost first in made), deepest first,
// while they are empty.
void RemoveMadeFolders(std::vector<std::string>& made)
{
    while (!made.empty() && RemoveEmptyFolder(made.back()))
        made.pop_back();
    made.clear();
}

// Runs giveBack for a step that failed with f; when that fails too, its
// words follow f's (each run says what it could not do).
void GiveBack(const Failure& f, const std::function<void()>& giveBack)
{
    SignalsHeldOff held;
    try {
        giveBack();
    } catch (const Failure& g) {
        throw Failure(f.lead(), std::string(f.what()) + "\n" + g.lead() + ": " + g.what());
    }
}

// Where the registration of one install folder writes, and how it finds
// the folder's entries.
struct Paths {
    std::string dir; // the install folder by its physical path
    std::string program; // below dir
    // The other spellings entries of the folder may use: as given, and as
    // an earlier install wrote it.
    std::vector<std::string> spellings;
    std::string registered;
    std::string rc, backup, lock, stopped;
    std::string installs, dataHome, saverDir, shared;
    std::string desktopId;
    std::string desktopEntry() const { return dataHome + "/" + ScreensaverEntryFile(desktopId); }
};

Paths Prepare(std::string folder, const std::string* program, const RegistrationSetting& setting)
{
    StopIfSignalled(kRegistrationLead, kNothingChanged);
    if (folder.empty() || folder.front() != '/')
        Fail("the install folder must be an absolute path.");
    if (folder.find('\n') != std::string::npos)
        Fail("the install folder name holds a line break.");
    if (folder.back() == '/')
        folder.pop_back();
    if (program) {
        if (program->compare(0, folder.size() + 1, folder + "/") != 0)
            Fail("the program does not lie in the install folder.");
        if (program->find('\n') != std::string::npos)
            Fail("the program path holds a line break.");
    }
    Paths p;
    // Entries are written and found by the folder's physical path (its own
    // name kept, should the user have made it a link); the spelling given
    // and the one an earlier install wrote name the same folder.
    const std::optional<std::string> dir = PhysicalFolder(folder);
    if (!dir)
        Fail("cannot find the folder of " + folder + ".");
    p.dir = *dir;
    if (program)
        p.program = p.dir + "/" + program->substr(folder.size() + 1);
    p.spellings.push_back(folder);
    p.registered = p.dir + "/.setup/registered";
    if (IsFile(p.registered)) {
        const std::optional<std::vector<std::string>> lines = ReadLines(p.registered);
        if (!lines)
            Fail("cannot read " + p.registered + ".");
        p.spellings.insert(p.spellings.end(), lines->begin(), lines->end());
    }

    if (setting.home.empty())
        Fail("HOME is not set.");
    p.rc = setting.home + "/.xscreensaver";
    // A linked file (kept with other dotfiles) is edited where it lies.
    if (IsLink(p.rc)) {
        const std::optional<std::string> target = FollowLinks(p.rc);
        if (!target)
            Fail("cannot follow " + p.rc + ": it links into a folder that is not there.");
        p.rc = *target;
    }
    p.backup = p.rc + ".sundrift.bak";
    p.lock = p.rc + ".sundrift.lock";
    p.stopped = "stopped by a signal; " + p.rc + " is left as it was.";
    p.installs = Parent(p.dir);
    p.dataHome = Parent(p.installs);
    p.saverDir = p.dataHome + "/applications/screensavers";
    p.shared = p.installs + "/.setup";

    // The desktop entry's name; the setting gives it where the install
    // folder is gone.
    p.desktopId = setting.desktopId;
    const std::string idFile = p.dir + "/.setup/desktop-id";
    if (IsFile(idFile)) {
        const std::optional<std::string> id = ReadFile(idFile);
        if (!id)
            Fail("cannot read " + idFile + ".");
        p.desktopId = StrippedNewlines(*id);
    }
    for (const char c : p.desktopId) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '.' || c == '_' || c == '-';
        if (!plain)
            Fail("the desktop entry name in " + p.dir + "/.setup is not valid.");
    }
    return p;
}

// The daemon's app-defaults file; empty where there is none (XScreenSaver
// is not installed).
std::string DefaultsFile(const RegistrationSetting& setting)
{
    if (!setting.defaults.empty())
        return IsFile(setting.defaults) ? setting.defaults : std::string();
    for (const char* f :
        { "/etc/X11/app-defaults/XScreenSaver", "/usr/share/X11/app-defaults/XScreenSaver" }) {
        if (IsFile(f))
            return f;
    }
    return std::string();
}

// The head of a ~/.xscreensaver the registration makes. Without
// XScreenSaver's defaults its list holds the screensaver alone; XScreenSaver,
// once installed, lists its own screensavers beside those of a list.
std::string NewFileHeader(const RegistrationSetting& setting)
{
    if (DefaultsFile(setting).empty())
        return "# XScreenSaver settings, made for a screensaver installed for this user\n"
               "# while XScreenSaver was not installed: the screensavers list holds that\n"
               "# screensaver alone, and XScreenSaver lists its own beside it once it is\n"
               "# installed (the package xscreensaver). Every other setting keeps its\n"
               "# default.\n\n";
    return "# XScreenSaver settings. The screensavers list is the one XScreenSaver\n"
           "# installs, with a screensaver installed for this user added; every\n"
           "# other setting keeps its default.\n\n";
}

// The daemon's own list as a "programs:" resource.
std::string Defaults(const RegistrationSetting& setting)
{
    const std::string file = DefaultsFile(setting);
    if (file.empty())
        return DefaultList(std::nullopt);
    const std::optional<std::string> text = ReadFile(file);
    if (!text)
        Fail("cannot read XScreenSaver's defaults.");
    return DefaultList(text);
}

// One edit of ~/.xscreensaver under its lock, with what it changed beside
// the file: the backup and the records of what the installs added, which
// are given back when the edit starts again or gives up.
class RcEdit {
public:
    RcEdit(const Paths& paths, const RegistrationSetting& setting, ListEdit::Mode mode,
        const std::string& label)
        : p_(paths)
        , setting_(setting)
        , mode_(mode)
        , label_(label)
    {
    }

    // Edits the file, from the start again while it changes under the
    // edit, until the lock's deadline. What a killed run left of its
    // temporary files goes first.
    void Run()
    {
        FileLock lock(p_.lock, p_.rc, kRegistrationLead, p_.stopped, setting_.lockWait);
        if (!RemoveLeftovers(p_.rc) || !RemoveLeftovers(p_.backup)
            || !RemoveLeftovers(Record("added")) || !RemoveLeftovers(Record("how"))
            || !RemoveLeftovers(Record("backup")))
            Fail("cannot remove the temporary files beside " + p_.rc + ".");
        KeepRecords();
        deadline_ = lock.deadline();
        try {
            while (true) {
                if (!held_)
                    StopIfSignalled(kRegistrationLead, p_.stopped);
                if (!EditOnce())
                    break;
                UndoEdit();
                if (std::time(nullptr) >= lock.deadline())
                    Fail(p_.rc
                        + " changed again each time it was read for the edit; it is left as the "
                          "other program wrote it.");
            }
        } catch (const Failure& f) {
            GiveBack(f, [this] { UndoEdit(); });
            throw;
        }
        lock.Release();
    }

    bool found() const { return found_; }
    // Whether ~/.xscreensaver was written: the run then ends done.
    bool written() const { return held_.has_value(); }

private:
    std::string Record(const char* name) const
    {
        return p_.shared + "/xscreensaver-" + name;
    }

    // How the installs changed ~/.xscreensaver beyond their entries:
    // "created" (they made it), "appended" or "appended-newline" (they
    // added a list, after a final line break); empty when neither.
    std::string AddedHow() const
    {
        if (!IsFile(Record("how")))
            return "";
        const std::optional<std::string> text = ReadFile(Record("how"));
        if (!text)
            return "";
        const std::string line = text->substr(0, text->find('\n'));
        const size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos)
            return "";
        return line.substr(a, line.find_last_not_of(" \t") + 1 - a);
    }

    void ForgetAdded() const
    {
        if (!RemoveFile(Record("added")) || !RemoveFile(Record("how"))
            || !RemoveFile(Record("backup")))
            Fail("cannot remove the records in " + p_.shared + ".");
    }

    // The records of what the installs added, as they were when the lock
    // was taken.
    void KeepRecords()
    {
        madeBackup_ = false;
        for (auto& [name, kept] : { std::pair { "added", &keptAdded_ }, { "how", &keptHow_ } }) {
            kept->reset();
            if (IsFile(Record(name))) {
                *kept = ReadFile(Record(name));
                if (!*kept)
                    Fail("cannot read " + Record(name) + ".");
            }
        }
    }

    void UndoEdit()
    {
        if (madeBackup_) {
            if (!RemoveFile(p_.backup) || !RemoveFile(Record("backup")))
                Fail("cannot remove " + p_.backup + ".");
            madeBackup_ = false;
        }
        for (auto& [name, kept] : { std::pair { "added", &keptAdded_ }, { "how", &keptHow_ } }) {
            if (*kept)
                WriteRecord(Record(name), **kept);
            else if (!RemoveFile(Record(name)))
                Fail("cannot remove " + Record(name) + ".");
        }
        RemoveMadeFolders(madeFolders_);
    }

    // Whether ~/.xscreensaver still is as the edit read it: the same file,
    // not written since, holding the same bytes.
    bool Unchanged() const
    {
        if (!hadFile_)
            return !Exists(p_.rc);
        struct stat now {};
        return ::stat(p_.rc.c_str(), &now) == 0 && S_ISREG(now.st_mode)
            && now.st_dev == read_.st_dev && now.st_ino == read_.st_ino
            && now.st_size == read_.st_size && now.st_mtim.tv_sec == read_.st_mtim.tv_sec
            && now.st_mtim.tv_nsec == read_.st_mtim.tv_nsec && ReadFile(p_.rc) == source_;
    }

    // A file written a moment ago may be half written (a program that
    // rewrites it in place empties it first): it is read once it has been
    // left alone for a fifth of a second. False when it never was by the
    // lock's deadline.
    bool Settled()
    {
        for (;;) {
            struct stat st {};
            struct timespec now {};
            if (::stat(p_.rc.c_str(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
                return true;
            const long long age = (now.tv_sec - st.st_mtim.tv_sec) * 1'000'000'000LL
                + (now.tv_nsec - st.st_mtim.tv_nsec);
            // A time ahead of the clock (another machine's) is not waited for.
            if (age < 0 || age >= 200'000'000LL)
                return true;
            if (std::time(nullptr) >= deadline_)
                return false;
            if (!held_)
                StopIfSignalled(kRegistrationLead, p_.stopped);
            const struct timespec rest { 0, static_cast<long>(200'000'000LL - age) };
            ::nanosleep(&rest, nullptr);
        }
    }

    // Puts the edit in place: renames pending onto the file, or removes the
    // file without one. From here on the run ends done whatever signal
    // comes. Returns false when the file does not hold the edit read back
    // (another program wrote it in that moment): the edit starts again.
    bool Commit(PendingFile* pending, const std::string& edited, const ListEdit& edit)
    {
        if (AroundWrite())
            AroundWrite()(p_.rc, false);
        if (!held_) {
            held_.emplace();
            if (CaughtSignal()) {
                held_.reset();
                Fail(p_.stopped);
            }
        }
        const bool done = pending ? pending->Commit() : RemoveFile(p_.rc);
        if (!done) {
            const int error = errno;
            held_.reset();
            StopIfSignalled(kRegistrationLead, p_.stopped);
            if (!pending)
                Fail("cannot remove " + p_.rc + ".");
            errno = error;
            Fail(CannotWrite(p_.rc));
        }
        if (AroundWrite())
            AroundWrite()(p_.rc, true);
        // A program that does not take the lock (XScreenSaver's settings)
        // may have read the file before the rename and write it back a
        // moment after: the file is read back once that moment has passed
        // and the file has been left alone for as long (or at the lock's
        // deadline). It holds the edit when it holds the bytes written or,
        // where that program wrote a change of its own since, the entries
        // as the edit left them.
        const struct timespec moment { 0, 200'000'000 };
        ::nanosleep(&moment, nullptr);
        Settled();
        if (!pending)
            return !Exists(p_.rc);
        const std::optional<std::string> now = ReadFile(p_.rc);
        if (!now)
            return false;
        if (*now == edited)
            return true;
        const int mine = EditList(*now, edit).mine;
        return edit.mode == ListEdit::Mode::Add ? mine > 0 : mine == 0;
    }

    // One pass of the edit; true when the file changed since it was read
    // (nothing of the edit is then in place).
    bool EditOnce()
    {
        const bool remove = mode_ == ListEdit::Mode::Remove;
        found_ = false;
        hadFile_ = false;
        if (remove && There(p_.rc) && !IsFile(p_.rc)) {
            // Not a file XScreenSaver reads: no entry to remove, and
            // nothing the installs added.
            ForgetAdded();
            return false;
        } else if (There(p_.rc)) {
            if (!IsFile(p_.rc))
                Fail(p_.rc + " is not a file.");
            if (!Settled())
                return true;
            hadFile_ = true;
            if (::stat(p_.rc.c_str(), &read_) != 0)
                Fail("cannot read " + p_.rc + ".");
            std::optional<std::string> text = ReadFile(p_.rc);
            if (!text)
                Fail("cannot read " + p_.rc + ".");
            source_ = std::move(*text);
        } else if (remove) {
            // No file, no entry: nothing the installs added is left.
            ForgetAdded();
            return false;
        } else {
            source_ = NewFileHeader(setting_);
        }

        ListEdit edit;
        edit.mode = mode_;
        edit.folders.push_back(p_.dir);
        for (const std::string& spelling : p_.spellings) {
            if (!spelling.empty())
                edit.folders.push_back(spelling);
        }
        // Programs in folders that are this one under another name (a link).
        for (const std::string& program : ListedPrograms(source_)) {
            const std::string folder = Parent(program);
            if (!folder.empty() && IsFolder(folder) && Physical(folder) == p_.dir)
                edit.folders.push_back(folder);
        }
        edit.program = p_.program;
        edit.label = label_;
        const std::string how = AddedHow();
        if (how.rfind("appended", 0) == 0)
            edit.added = ReadFile(Record("added"));
        edit.addedNewline = how == "appended-newline";
        if (!remove)
            edit.defaults = Defaults(setting_);
        const EditResult result = EditList(source_, edit);
        found_ = result.mine != 0;

        if (!Unchanged())
            return true;
        if (result.appended) {
            // What this install adds, kept for the removal of the last entry.
            if (!MakeFolders(p_.shared, &madeFolders_))
                Fail("cannot create " + p_.shared + ".");
            WriteRecord(Record("added"), hadFile_ ? edit.defaults : source_ + edit.defaults);
            WriteRecord(Record("how"),
                !hadFile_            ? "created\n"
                    : result.newline ? "appended-newline\n"
                                     : "appended\n");
        }
        if (result.ours == 0 && how == "created" && ReadFile(Record("added")) == result.text) {
            if (!Unchanged())
                return true;
            if (!Commit(nullptr, result.text, edit))
                return true;
        } else if (!hadFile_ || source_ != result.text) {
            // The user's own file is kept once, as it was before the first
            // change.
            if (hadFile_ && !remove && how != "created" && !There(p_.backup)) {
                madeBackup_ = true;
                WriteRecord(p_.backup, source_);
                if (!MakeFolders(p_.shared, &madeFolders_) || !ReplaceFile(Record("backup"), ""))
                    Fail("cannot write " + p_.shared + ".");
            }
            PendingFile pending;
            WritePending(pending, p_.rc, result.text);
            if (!Unchanged())
                return true;
            if (!Commit(&pending, result.text, edit))
                return true;
        }
        if (result.ours == 0) {
            // The backup goes when the file is back to what it holds (also
            // when its record went with a deleted installs' folder).
            if (IsFile(p_.backup) && IsFile(p_.rc) && ReadFile(p_.rc) == ReadFile(p_.backup)
                && !RemoveFile(p_.backup))
                Fail("cannot remove " + p_.backup + ".");
            ForgetAdded();
        }
        return false;
    }

    const Paths& p_;
    const RegistrationSetting& setting_;
    const ListEdit::Mode mode_;
    const std::string label_;
    std::optional<std::string> keptAdded_, keptHow_;
    std::vector<std::string> madeFolders_; // topmost first
    bool madeBackup_ = false;
    bool hadFile_ = false;
    bool found_ = false;
    std::string source_;
    struct stat read_ {}; // the file as the edit read it
    std::time_t deadline_ = 0; // the lock's
    // From the first write of the file to the end of the run.
    std::optional<SignalsHeldOff> held_;
};

} // namespace

void SetAroundWriteForTesting(std::function<void(const std::string&, bool)> hook)
{
    AroundWrite() = std::move(hook);
}

RegistrationSetting RegistrationSetting::FromEnvironment()
{
    RegistrationSetting s;
    s.home = Environment("HOME");
    s.defaults = Environment("SUNDRIFT_XSCREENSAVER_DEFAULTS");
    s.desktopId = Environment("SUNDRIFT_DESKTOP_ID");
    s.lockWait = LockWaitSeconds(kRegistrationLead);
    return s;
}

void CheckRegistration(const std::string& folder, const RegistrationSetting& setting)
{
    const Paths p = Prepare(folder, nullptr, setting);
    if (There(p.rc)) {
        if (!IsFile(p.rc))
            Fail(p.rc + " is not a file.");
        if (access(p.rc.c_str(), R_OK) != 0)
            Fail("cannot read " + p.rc + ".");
        if (access(p.rc.c_str(), W_OK) != 0)
            Fail("cannot write " + p.rc + ".");
    }
    for (const std::string& f :
        { Parent(p.rc), p.dir + "/.setup", p.saverDir, p.dataHome + "/applications" }) {
        if (const std::optional<std::string> why = CannotWriteIn(f))
            Fail(*why);
    }
}

void AddRegistration(const std::string& folder, const std::string& program,
    const std::string& label, const RegistrationSetting& setting)
{
    const Paths p = Prepare(folder, &program, setting);
    // What the run changed before the edit, given back when it fails: the
    // folders it made, and the desktop entry and record it wrote (removed
    // when it made them, else written back as they were).
    std::vector<std::string> made;
    std::vector<std::pair<std::string, std::optional<std::string>>> earlier;
    auto write = [&](const std::string& path, const std::string& bytes) {
        std::optional<std::string> before;
        if (There(path) && !(before = ReadFile(path)))
            Fail(CannotWrite(path));
        WriteRecord(path, bytes);
        if (before != bytes)
            earlier.emplace_back(path, before);
    };
    try {
        StopIfSignalled(kRegistrationLead, p.stopped);
        if (!p.desktopId.empty()) {
            if (!RemoveLeftovers(p.desktopEntry()))
                Fail("cannot remove the temporary files in " + p.saverDir + ".");
            if (!MakeFolders(p.saverDir, &made))
                Fail("cannot create " + p.saverDir + ".");
            StopIfSignalled(kRegistrationLead, p.stopped);
            write(p.desktopEntry(),
                ScreensaverEntry(p.program.substr(p.program.rfind('/') + 1), label));
        }
        // The path as written, by which a later run finds the entry even
        // when the file system names the folder otherwise then.
        if (IsFolder(p.dir + "/.setup")) {
            StopIfSignalled(kRegistrationLead, p.stopped);
            write(p.registered, p.dir + "\n");
        }
        RcEdit(p, setting, ListEdit::Mode::Add, label).Run();
    } catch (const Failure& f) {
        GiveBack(f, [&] {
            for (auto at = earlier.rbegin(); at != earlier.rend(); ++at) {
                if (!at->second) {
                    if (!RemoveFile(at->first))
                        Fail("cannot remove " + at->first + ".");
                } else {
                    WriteRecord(at->first, *at->second);
                }
            }
            RemoveMadeFolders(made);
        });
        throw;
    }
}

bool RemoveRegistration(const std::string& folder, const RegistrationSetting& setting)
{
    const Paths p = Prepare(folder, nullptr, setting);
    RcEdit edit(p, setting, ListEdit::Mode::Remove, "");
    edit.Run();
    // The file is edited: the rest goes whatever signal comes.
    SignalsHeldOff held;
    if (!p.desktopId.empty()) {
        if (!RemoveFile(p.desktopEntry()) || !RemoveLeftovers(p.desktopEntry()))
            Fail("cannot remove " + p.desktopEntry() + ".");
    }
    return edit.found();
}

} // namespace sd::setup
