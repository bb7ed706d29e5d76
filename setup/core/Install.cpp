#include "setup/core/Install.h"

#include "setup/core/DesktopEntries.h"
#include "setup/core/Registration.h"
#include "setup/core/ScreensaverDaemons.h"
#include "setup/core/SetupPlaces.h"
#include "setup/core/Uninstall.h"
#include "setup/core/XScreenSaverFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

namespace sd::setup {

namespace {

using Lines = std::vector<std::string>;

const char* const kNothingChanged = "stopped by a signal; nothing was changed.";
// The start check takes a second or two; one that runs this long never ends.
constexpr int kStartCheckSeconds = 120;
// The records an upgrade keeps of the earlier install.
const char* const kKeptRecords[]
    = { "manifest", "folders", "desktop-id", "registered", "version", "program", "settings-from" };

// A run that ends with a status after it said why, or saying nothing more.
struct Ended {
    int status;
};

std::string Text(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Lines sorted bytewise, each once (sort -u).
Lines Merged(const Lines& a, const Lines& b)
{
    std::set<std::string> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    return Lines(all.begin(), all.end());
}

// The names of earlier that now lacks.
Lines Lacking(const Lines& earlier, const Lines& now)
{
    const std::set<std::string> have(now.begin(), now.end());
    Lines lacking;
    for (const std::string& name : earlier) {
        if (!name.empty() && have.count(name) == 0)
            lacking.push_back(name);
    }
    return lacking;
}

// The .run file as the command that started it named it (the header
// passes that on), as one word for sh; "<file>.run" where it is not known.
std::string SetupFileWord()
{
    std::string file = Environment("SUNDRIFT_SETUP_FILE");
    if (file.empty() || file.find('\n') != std::string::npos)
        return "<file>.run";
    // A name that begins with "-" would be taken for an option of sh.
    if (file[0] == '-')
        file = "./" + file;
    return ShellWord(file);
}

void Write(const std::string& path, std::string_view bytes)
{
    if (!ReplaceFile(path, bytes))
        throw Failure(kInstallLead, WithCause("cannot write " + path + "."));
}

class Installer {
public:
    explicit Installer(std::string package)
        : here_(std::move(package))
        , info_(here_ + "/setup-info")
    {
    }
    int Run(const std::string& option);

private:
    std::string Info(const char* name) const;
    std::string InfoBytes(const char* name) const;
    Lines InfoLines(const char* name) const;
    void CheckStart(bool install);
    void CheckRoot() const;
    bool Installed() const;
    std::string InstalledLabel() const;
    std::optional<std::string> InstalledRecord(const std::string& name) const;
    int Install(bool downgrade);
    int InstallLocked(
        const std::vector<std::string>& madeHere, std::vector<std::string>& afterLocks);
    void SayInstalled() const;
    void Steps(const std::vector<std::string>& madeHere);
    std::string LastLines() const;
    void Claim(const std::vector<std::string>& madeHere);
    void CheckStop() const
    {
        StopIfSignalled(
            kInstallLead, undo_ == UndoKind::None ? kNothingChanged : "stopped by a signal.");
    }
    void Undo(std::vector<std::string>& afterLocks);
    bool RegisterEarlier();
    bool RemoveUnfinishedRegistration();
    void FinishUpgrade();

    const std::string here_;
    const std::string info_;
    InstallPlaces at_;
    std::string desktopId_;
    std::string program_;
    std::string label_;
    RegistrationSetting setting_;

    enum class UndoKind { None, GiveBack, Remove };
    UndoKind undo_ = UndoKind::None;
    bool reregister_ = false;
    bool upgrade_ = false;
    // A first install that did not end is finished (or undone) by this one.
    bool resumed_ = false;
    Lines oldFolders_;
};

std::string Installer::Info(const char* name) const
{
    const auto value = ReadValue(info_ + "/" + name);
    if (!value)
        throw Failure(kInstallLead, "setup data is missing.");
    return *value;
}

std::string Installer::InfoBytes(const char* name) const
{
    const auto bytes = ReadFile(info_ + "/" + name);
    if (!bytes)
        throw Failure(kInstallLead, "setup data is missing.");
    return *bytes;
}

Lines Installer::InfoLines(const char* name) const
{
    const auto lines = ReadLines(info_ + "/" + name);
    if (!lines)
        throw Failure(kInstallLead, "setup data is missing.");
    return *lines;
}

// Whether the packed program can start on this machine, before the install
// changes anything; ends the run, saying why, when it cannot.
void Installer::CheckStart(bool install)
{
    // The check runs to its end with the ending signals ignored (a shell
    // would say "Terminated" for each process of it they ended); the run
    // acts on one right after it.
    std::string verdict;
    const int rc = RunProgram(
        { "sh", "-c", "trap '' HUP INT QUIT TERM ALRM USR1 USR2; exec sh \"$0\" \"$@\"",
            here_ + "/start-check.sh", here_ + "/app", Info("name"), at_.target, program_ },
        &verdict, kStartCheckSeconds);
    const bool timedOut = rc < 0 && errno == ETIMEDOUT;
    StopIfSignalled(kInstallLead, kNothingChanged);
    if (timedOut)
        throw Failure(kInstallLead,
            "cannot check that the screensaver can run on this machine: the check (start-check.sh) "
            "did not end within "
                + std::to_string(kStartCheckSeconds) + " seconds; nothing was installed.");
    while (!verdict.empty() && verdict.back() == '\n')
        verdict.pop_back();
    if (rc == 0)
        return;
    if (rc == 3) {
        SayErr(verdict + "\n");
        if (!install)
            throw Ended { 1 };
    } else if (rc != 1) {
        throw Failure(kInstallLead,
            "cannot check that the screensaver can run on this machine; nothing was installed.");
    } else if (!install) {
        SayErr(verdict + "\n");
        throw Ended { 1 };
    } else if (Installed()) {
        throw Failure(kInstallLead, verdict + "\nThe earlier install is kept as it was.");
    } else {
        throw Failure(kInstallLead, verdict + "\nNothing was installed.");
    }
}

// Root installs only into a home of its own: files it made in a user's home
// would be root's, which the user could not change or remove.
void Installer::CheckRoot() const
{
    if (::geteuid() != 0)
        return;
    auto refuse = [](const std::string& folder) {
        throw Failure(kInstallLead,
            folder
                + " belongs to another user, and this runs as root: run the installer as that "
                  "user, without sudo. Nothing was installed.");
    };
    const std::string home = Environment("HOME").empty() ? "/" : Environment("HOME");
    struct stat st;
    if (::stat(home.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        refuse(home);
    // The data folder, or the nearest folder above it that is there, each
    // looked at once (the last uninstall of another screensaver may remove
    // one meanwhile).
    std::string f = at_.dataHome;
    int got;
    while ((got = ::stat(f.empty() ? "/" : f.c_str(), &st)) != 0 && errno == ENOENT && !f.empty())
        f.erase(f.rfind('/'));
    if (got != 0 || st.st_uid != ::geteuid())
        refuse(f.empty() ? "/" : f);
}

// Whether an install stands in the folder: one by this setup or an earlier
// one, or an upgrade that did not end; not a first install that did not.
bool Installer::Installed() const
{
    return IsFile(at_.setup + "/manifest") && !IsFile(at_.setup + "/" + kInstallingRecord);
}

// The installed screensaver's label, from its screensaver desktop entry;
// empty when that cannot be read.
std::string Installer::InstalledLabel() const
{
    const std::string id = InstalledRecord("desktop-id").value_or("");
    if (!ValidDesktopId(id))
        return std::string();
    const std::string entry = "applications/screensavers/" + id + ".desktop";
    const std::string aside = at_.Earlier() + "/" + entry;
    return DesktopEntryName(IsFolder(at_.Earlier()) && Exists(aside) ? aside
                                                                     : at_.dataHome + "/" + entry)
        .value_or("");
}

// Record name of the install that stands: an upgrade that did not finish
// kept the earlier records in .setup/earlier and is given back before
// anything else, so those are the installed ones. nullopt when there is
// none or it cannot be read.
std::optional<std::string> Installer::InstalledRecord(const std::string& name) const
{
    const std::string folder = IsFolder(at_.Earlier()) ? at_.Earlier() : at_.setup;
    if (!IsFile(folder + "/" + name))
        return std::nullopt;
    return ReadValue(folder + "/" + name);
}

int Installer::Run(const std::string& option)
{
    try {
        std::string dataHome = Environment("XDG_DATA_HOME");
        if (dataHome.empty() || dataHome[0] != '/') {
            const std::string home = Environment("HOME");
            if (home.empty())
                throw Failure(kInstallLead, "HOME is not set.");
            dataHome = home + "/.local/share";
        }
        const auto physical = Physical(dataHome);
        if (!physical)
            throw Failure(kRegistrationLead, "cannot find the folder of " + dataHome + ".");
        dataHome = *physical;
        const std::string dirname = Info("dirname");
        desktopId_ = Info("desktop-id");
        // The display program's file name in the install folder.
        program_ = Info("program");
        at_ = InstallPlaces::Of(dataHome + "/sundrift-screensavers/" + dirname);
        if (at_.target.find('\n') != std::string::npos)
            throw Failure(kInstallLead, "the install folder name holds a line break.");
        if (dirname == ".setup")
            throw Failure(kInstallLead, "the install folder name .setup is reserved.");
        if (program_.empty() || program_ == "." || program_ == ".."
            || program_.find_first_of("/\n") != std::string::npos)
            throw Failure(kInstallLead, "setup data is damaged: no valid program name.");

        if (option == "--check") {
            CheckStart(false);
            SayOut(Info("name") + " " + Info("version") + " can run on this machine.\n");
            return 0;
        }
        if (option == "--uninstall" || option == "uninstall")
            return RunUninstall(at_.target, desktopId_);
        if (!option.empty() && option != "--downgrade")
            throw Failure(kInstallLead,
                "unknown option: " + option + " (use --uninstall to remove the screensaver)");
        return Install(option == "--downgrade");
    } catch (const Ended& end) {
        return end.status;
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        return 1;
    }
}

int Installer::Install(bool downgrade)
{
    // What can be known before any change comes first: whether the program
    // can start here, the home, what the install writes in, the versions.
    CheckStart(true);
    CheckRoot();
    label_ = Info("name");
    const std::string version = Info("version");
    std::string oldVersion, kept;
    const bool installed = Installed();
    if (installed) {
        // The earlier install, named by its records.
        kept = InstalledLabel();
        oldVersion = InstalledRecord("version").value_or("");
        kept += (!kept.empty() && !oldVersion.empty() ? " " : "") + oldVersion;
    }
    try {
        setting_ = RegistrationSetting::FromEnvironment();
        CheckRegistration(at_.target, setting_);
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        StopIfSignalled(kInstallLead, kNothingChanged);
        if (!installed)
            throw Failure(kInstallLead, "nothing was installed.");
        throw Failure(kInstallLead,
            "nothing was changed: the installed " + (kept.empty() ? "screensaver" : kept)
                + " stays as it was.");
    }
    std::string doing;
    if (!installed) {
        doing = "Installing " + label_ + " " + version + " into " + at_.target;
    } else if (oldVersion.empty()) {
        doing = "Upgrading " + label_ + " to " + version + " in " + at_.target
            + " (the installed version is not known)";
    } else {
        const int order = CompareVersions(version, oldVersion);
        if (order == 0) {
            doing = "Reinstalling " + label_ + " " + version + " in " + at_.target;
        } else if (order > 0) {
            doing
                = "Upgrading " + label_ + " " + oldVersion + " to " + version + " in " + at_.target;
        } else {
            if (!downgrade)
                throw Failure(kInstallLead,
                    "the installed " + (kept.empty() ? "screensaver" : kept)
                        + " is newer than this setup's " + version
                        + "; nothing was changed. To put " + version
                        + " in its place, run the setup as: sh " + SetupFileWord()
                        + " -- --downgrade");
            doing = "Downgrading " + label_ + " " + oldVersion + " to " + version + " in "
                + at_.target;
        }
    }
    const std::string intro = Info("intro");
    if (!intro.empty())
        SayOut(intro + "\n\n");
    SayOut(doing + "\n");
    StopIfSignalled(kInstallLead, kNothingChanged);

    // The install holds its folder's lock from its first change to its last,
    // so that an uninstall of the same screensaver runs wholly before or after.
    std::vector<std::string> made, afterLocks;
    std::optional<FileLock> lock;
    bool done = false;
    try {
        LockInstallFolder(lock, at_, kInstallLead, made);
        done = InstallLocked(made, afterLocks) == 0;
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
    }
    const SignalsHeldOff whole;
    try {
        if (lock)
            lock->Release();
    } catch (const Failure& failure) {
        // A done install stays done: only its lock file is left.
        if (done)
            SayErr("The lock file " + lock->path()
                + " could not be removed; it stays, and does no harm.\n");
        else
            SayErr(failure.lead() + ": " + failure.what() + "\n");
    }
    lock.reset();
    RemoveEmptyFolders(afterLocks);
    if (!done) {
        RemoveEmptyFolders(made);
        return 1;
    }
    // Said once nothing is left to do.
    SayInstalled();
    return 0;
}

int Installer::InstallLocked(
    const std::vector<std::string>& madeHere, std::vector<std::string>& afterLocks)
{
    try {
        Steps(madeHere);
    } catch (const Failure& failure) {
        // What is undone is undone whole.
        const SignalsHeldOff whole;
        ForgetCaughtSignal();
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        Undo(afterLocks);
        return 1;
    }
    undo_ = UndoKind::None;
    return 0;
}

// The last lines of an install that is done.
void Installer::SayInstalled() const
{
    SayOut(LastLines());
}

// What a done install says last: how to start it and open its options,
// which screensaver daemons list and run it on this machine (and how to
// have them run it), how to remove it, and the author's closing words.
std::string Installer::LastLines() const
{
    const std::string program = at_.target + "/" + program_;
    DaemonFacts facts;
    facts.here = ScreensaverDaemons::OfThisSession();
    facts.root = ::geteuid() == 0;
    facts.link = FindDaemonLink(program);
    std::string lines = "Installed. Start it from your applications menu, or run:\n  "
        + ShellQuoted(program) + " /window\nIts options open from the menu entry \"" + label_
        + " options\", or run:\n  " + ShellQuoted(program) + " /c\n"
        + InstalledDaemonWords(facts, label_, program)
        + "To remove it later, run: sh " + ShellQuoted(at_.setup + "/uninstall.sh") + "\n";
    const std::string finish = Info("finish");
    if (!finish.empty())
        lines += "\n" + finish + "\n";
    return lines;
}

// The folders this install makes are noted first, holding the installs'
// lock, so that the last uninstall removes them again when they are empty;
// then the install folder's list, so that an uninstall at the same moment
// is not the last. The uninstaller goes in first, so that whatever the
// install leaves it can remove.
void Installer::Claim(const std::vector<std::string>& madeHere)
{
    std::optional<FileLock> lock;
    LockInstalls(lock, at_);
    const std::string record = at_.shared + "/made-folders";
    if (!RemoveLeftovers(record))
        throw Failure(kInstallLead,
            "cannot remove the temporary files an earlier install left in " + at_.shared + ".");
    Lines made;
    for (const char* d : { "sundrift-screensavers", "applications", "applications/screensavers" }) {
        if (!IsFolder(at_.dataHome + "/" + d))
            made.push_back(d);
    }
    // The data folder and those above it that this install made, as "."
    // (the data folder), "..", "../..": the scripts of earlier setups keep
    // such lines and remove only the folders they name themselves. Those a
    // killed run made and noted in the lock are noted with them.
    for (const std::string& folder : madeHere) {
        const std::string name = RecordName(at_, folder);
        if (!name.empty())
            made.push_back(name);
    }
    // An installs' folder that holds nothing but an unrecorded .setup was
    // made by an install killed before it could note it.
    if (IsFolder(at_.installs) && !IsFile(record)) {
        const auto names = FolderNames(at_.installs).value_or(Lines());
        if (std::all_of(
                names.begin(), names.end(), [](const std::string& n) { return n == ".setup"; }))
            made.push_back("sundrift-screensavers");
    }
    if (!made.empty()) {
        // Noted in the lock first: a kill before the record is written
        // leaves the installs' folder to the next run.
        if (std::find(made.begin(), made.end(), "sundrift-screensavers") != made.end())
            NoteInLock(at_, { at_.installs });
        if (!MakeFolders(at_.shared))
            throw Failure(kInstallLead, WithCause("cannot create " + at_.shared + "."));
        Lines noted;
        if (IsFile(record)) {
            const auto lines = ReadLines(record);
            if (!lines)
                throw Failure(kInstallLead, "cannot read " + record + ".");
            noted = *lines;
        }
        Write(record, Text(Merged(made, noted)));
    }
    if (!MakeFolders(at_.setup))
        throw Failure(kInstallLead, WithCause("cannot create " + at_.target + "."));
    // A first install is marked before its first record: until it ends, a
    // kill leaves it to be taken for a first install again.
    if (!upgrade_ && !IsFile(at_.setup + "/" + kInstallingRecord))
        Write(at_.setup + "/" + kInstallingRecord, "");
    // The hand-over that started this install removes it by that name.
    const std::pair<const char*, const char*> copies[]
        = { { "install.sh", "uninstall.sh" }, { "sundrift-setup", "sundrift-setup" } };
    for (const auto& [from, file] : copies) {
        const std::string to = at_.setup + "/" + file;
        const auto bytes = ReadFile(here_ + "/" + from);
        PendingFile pending;
        if (!bytes || !pending.Write(to, *bytes)
            || (file == std::string("sundrift-setup")
                && ::chmod(pending.temporary().c_str(), 0755) != 0)
            || !pending.Commit())
            throw Failure(kInstallLead, WithCause("cannot write " + to + "."));
    }
    if (!IsFile(at_.setup + "/desktop-id"))
        Write(at_.setup + "/desktop-id", InfoBytes("desktop-id"));
    if (!IsFile(at_.setup + "/manifest"))
        Write(at_.setup + "/manifest", InfoBytes("manifest"));
    lock->Release();
}

void Installer::Steps(const std::vector<std::string>& madeHere)
{
    const std::string earlier = at_.Earlier();
    // An install over an earlier one that fails keeps or gives back the
    // earlier.
    if (Installed())
        undo_ = UndoKind::GiveBack;
    CheckStop();
    label_ = Info("name");
    const Lines manifest = InfoLines("manifest");
    const Lines folders = InfoLines("folders");

    // An upgrade that was killed left the earlier install aside: it is given
    // back first, so that this run starts from a whole install.
    if (IsFolder(earlier) || IsFolder(earlier + ".new") || IsFolder(earlier + ".done")) {
        const SignalsHeldOff whole;
        if (!GiveBack(at_))
            throw Failure(kInstallLead,
                "cannot give back the earlier install that an unfinished upgrade left in " + earlier
                    + ".");
    }
    CheckStop();

    std::string oldProgram, oldDesktopId;
    Lines oldManifest;
    resumed_ = IsFile(at_.setup + "/" + kInstallingRecord);
    upgrade_ = IsFile(at_.setup + "/manifest") && !resumed_;
    if (upgrade_ || resumed_) {
        const auto program = InstalledProgram(at_.setup);
        if (!program)
            throw Failure(kInstallLead, "cannot read " + at_.setup + "/program.");
        oldProgram = *program;
        const auto lines = ReadLines(at_.setup + "/manifest");
        if (!lines)
            throw Failure(kInstallLead, "cannot read " + at_.setup + "/manifest.");
        oldManifest = *lines;
        const auto oldFolders = ReadLines(at_.setup + "/folders");
        if (!oldFolders)
            throw Failure(kInstallLead, "cannot read " + at_.setup + "/folders.");
        oldFolders_ = *oldFolders;
        if (IsFile(at_.setup + "/desktop-id")) {
            const auto id = ReadValue(at_.setup + "/desktop-id");
            if (!id)
                throw Failure(kInstallLead, "cannot read " + at_.setup + "/desktop-id.");
            oldDesktopId = *id;
        }
    }
    const std::string desktop = at_.dataHome + "/" + MenuEntryFile(desktopId_);
    const std::string options = at_.dataHome + "/" + OptionsEntryFile(desktopId_);
    if (!RemoveTemporariesIn(at_.setup) || !RemoveLeftovers(desktop) || !RemoveLeftovers(options))
        throw Failure(kInstallLead,
            "cannot remove the temporary files an earlier install left in " + at_.setup + ".");
    // From the claim on, a failure undoes what the install put in place.
    CheckStop();
    undo_ = upgrade_ ? UndoKind::GiveBack : UndoKind::Remove;
    try {
        Claim(madeHere);
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        CheckStop();
        throw Failure(kInstallLead, "cannot note the install in " + at_.installs + ".");
    }
    CheckStop();

    // The earlier records, the new desktop entry name and the folders the
    // copy will make are gathered beside, then put in place by one rename:
    // from then on a failure gives the earlier install back.
    Lines allFiles;
    if (upgrade_) {
        const std::string gathering = earlier + ".new";
        if (!RemoveTree(gathering) || ::mkdir(gathering.c_str(), 0777) != 0)
            throw Failure(kInstallLead, WithCause("cannot create " + gathering + "."));
        for (const char* record : kKeptRecords) {
            const std::string from = at_.setup + "/" + record;
            const bool ok = IsFile(from) ? KeepRecord(from, gathering + "/" + record)
                                         : ReplaceFile(gathering + "/no-" + record, "");
            if (!ok)
                throw Failure(kInstallLead, WithCause("cannot keep " + from + "."));
        }
        Lines copyMakes;
        for (const std::string& d : folders) {
            if (Inside(d) && !IsFolder(at_.target + "/" + d))
                copyMakes.push_back(d);
        }
        if (!ReplaceFile(gathering + "/made-folders", Text(DeepestFirst(copyMakes)))
            || !ReplaceFile(gathering + "/new-desktop-id", InfoBytes("desktop-id"))
            || ::rename(gathering.c_str(), earlier.c_str()) != 0)
            throw Failure(kInstallLead, WithCause("cannot write in " + gathering + "."));
        CheckStop();

        // The merged lists first: a copy that fails half-way leaves nothing
        // the uninstaller does not know of.
        allFiles = Merged(oldManifest, manifest);
        Write(at_.setup + "/manifest", Text(allFiles));
        Write(at_.setup + "/folders", Text(DeepestFirst(Merged(oldFolders_, folders))));
        CheckStop();

        // The earlier desktop entries (of either name) and every file the
        // copy would replace or the upgrade removes go aside.
        for (const std::string& id : { oldDesktopId, desktopId_ }) {
            if (!ValidDesktopId(id))
                continue;
            for (const std::string& entry : DesktopEntryFiles(id)) {
                const std::string f = at_.dataHome + "/" + entry;
                if (Exists(f) && !MoveAside(f, earlier + "/" + entry))
                    throw Failure(kInstallLead, WithCause("cannot move " + f + " aside."));
            }
        }
        for (const std::string& f : allFiles) {
            if (Inside(f) && Exists(at_.target + "/" + f)
                && !MoveAside(at_.target + "/" + f, earlier + "/files/" + f))
                throw Failure(kInstallLead,
                    WithCause("cannot move the earlier file " + at_.target + "/" + f + " aside."));
        }
        // From here, every file of the lists in the install folder is new.
        if (!ReplaceFile(earlier + "/started", ""))
            throw Failure(kInstallLead, WithCause("cannot write in " + earlier + "."));
    } else {
        // What a first install that did not end listed stays listed, so
        // that the uninstaller removes it; its menu entries of another
        // name go.
        Write(at_.setup + "/manifest",
            Lacking(oldManifest, manifest).empty() ? InfoBytes("manifest")
                                                   : Text(Merged(oldManifest, manifest)));
        Write(at_.setup + "/folders",
            Lacking(oldFolders_, folders).empty()
                ? InfoBytes("folders")
                : Text(DeepestFirst(Merged(oldFolders_, folders))));
        if (ValidDesktopId(oldDesktopId) && oldDesktopId != desktopId_) {
            for (const std::string& entry : DesktopEntryFiles(oldDesktopId)) {
                const std::string f = at_.dataHome + "/" + entry;
                if (!RemoveFile(f))
                    throw Failure(kInstallLead, WithCause("cannot remove " + f + "."));
            }
        }
    }
    CheckStop();

    // A file of a running copy is replaced, not written into.
    std::string error;
    if (!CopyTree(here_ + "/app", at_.target, &error))
        throw Failure(kInstallLead, WithCause("cannot copy the files into " + at_.target + "."));
    const std::string program = at_.target + "/" + program_;
    if (::chmod(program.c_str(), 0755) != 0)
        throw Failure(kInstallLead, "cannot make " + program + " executable.");
    CheckStop();

    if (!MakeFolders(at_.dataHome + "/applications"))
        throw Failure(kInstallLead, WithCause("cannot create " + at_.dataHome + "/applications."));
    Write(desktop, MenuEntry(InfoBytes("desktop-fields"), program));
    Write(options, OptionsEntry(label_, program));
    Write(at_.setup + "/desktop-id", InfoBytes("desktop-id"));
    Write(at_.setup + "/version", InfoBytes("version"));
    Write(at_.setup + "/program", InfoBytes("program"));
    // An upgrade from a program of another name (an earlier setup named every
    // screensaver's program Sundrift) leaves the earlier application name for
    // the program: its first start takes over that settings file when it has
    // none of its own. A record the program has not used yet stays.
    if (upgrade_ && oldProgram != program_ && !IsFile(at_.setup + "/settings-from"))
        Write(at_.setup + "/settings-from",
            (oldProgram.rfind("ss", 0) == 0 ? oldProgram.substr(2) : oldProgram) + "\n");
    CheckStop();

    // The last step that can fail: once it has written ~/.xscreensaver the
    // install ends done, whatever signal comes.
    try {
        AddRegistration(at_.target, program, label_, setting_);
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        StopIfSignalled(kInstallLead, "stopped by a signal.");
        throw Failure(kInstallLead, "cannot register the screensaver with XScreenSaver.");
    }
    const SignalsHeldOff done;
    ForgetCaughtSignal();
    if (upgrade_) {
        // The upgrade is done once .setup/earlier is renamed.
        if (::rename(earlier.c_str(), (earlier + ".done").c_str()) != 0) {
            reregister_ = true;
            throw Failure(kInstallLead, "cannot rename " + earlier + ".");
        }
        undo_ = UndoKind::None;
        FinishUpgrade();
    } else {
        // The first install has ended: a record that stays (it cannot be
        // removed) only has the next run take it for a first install.
        undo_ = UndoKind::None;
        RemoveFile(at_.setup + "/" + kInstallingRecord);
    }
}

// The upgrade's last steps: the earlier files go with .setup/earlier.done,
// then the earlier folders the new list lacks, and the new lists are kept.
// A failure here leaves the new install whole under the merged lists (the
// uninstaller removes every file of them), so it is not reported; the next
// install removes what is left of .setup/earlier.done.
void Installer::FinishUpgrade()
{
    if (!RemoveTree(at_.Earlier() + ".done"))
        return;
    const auto manifest = ReadFile(info_ + "/manifest");
    const auto folders = ReadLines(info_ + "/folders");
    if (!manifest || !folders)
        return;
    Lines gone, kept = *folders;
    for (const std::string& d : oldFolders_) {
        if (std::find(folders->begin(), folders->end(), d) == folders->end())
            gone.push_back(d);
    }
    // Earlier folders that keep files of the user's stay, and stay listed.
    for (const std::string& d : DeepestFirst(gone)) {
        if (Inside(d) && !RemoveEmptyFolder(at_.target + "/" + d) && IsFolder(at_.target + "/" + d))
            kept.push_back(d);
    }
    if (ReplaceFile(at_.setup + "/manifest", *manifest))
        ReplaceFile(at_.setup + "/folders", Text(DeepestFirst(Merged(kept, {}))));
}

// A registration that failed after an upgrade's own was written: the
// earlier label, read back from the earlier screensaver desktop entry, is
// registered again.
bool Installer::RegisterEarlier()
{
    if (!reregister_)
        return true;
    const auto id = ReadValue(at_.setup + "/desktop-id");
    if (!id || !ValidDesktopId(*id))
        return false;
    const auto label
        = DesktopEntryName(at_.dataHome + "/applications/screensavers/" + *id + ".desktop");
    const auto program = InstalledProgram(at_.setup);
    if (!label || !program)
        return false;
    try {
        AddRegistration(at_.target, at_.target + "/" + *program, *label, setting_);
        return true;
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        return false;
    }
}

// The registration a first install that did not end may have written
// before it was stopped: it goes with the install.
bool Installer::RemoveUnfinishedRegistration()
{
    if (!resumed_)
        return true;
    try {
        RemoveRegistration(at_.target, setting_);
        return true;
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        return false;
    }
}

// A first install that fails is undone; an upgrade that fails gives the
// earlier install back.
void Installer::Undo(std::vector<std::string>& afterLocks)
{
    const std::string uninstaller = ShellQuoted(at_.setup + "/uninstall.sh");
    if (undo_ == UndoKind::GiveBack) {
        if (GiveBack(at_) && RegisterEarlier()) {
            SayErr("The earlier install is kept as it was.\n");
        } else {
            SayErr("The earlier install could not all be given back: run the installer again to "
                   "finish the upgrade, or sh "
                + uninstaller + " to remove it.\n");
        }
    } else if (undo_ == UndoKind::Remove) {
        if (RemoveUnfinishedRegistration() && UndoFirstInstall(at_, afterLocks)) {
            SayErr("Nothing was installed: what the install had put in place is removed again.\n");
        } else if (IsFile(at_.setup + "/uninstall.sh")) {
            SayErr("What the install had put in place could not all be removed: run sh "
                + uninstaller + "\n");
        } else {
            SayErr("What the install had put in place could not all be removed: run the "
                   "installer with -- --uninstall.\n");
        }
    }
}

} // namespace

int RunInstall(const std::string& package, const std::string& option)
{
    return Installer(package).Run(option);
}

} // namespace sd::setup
