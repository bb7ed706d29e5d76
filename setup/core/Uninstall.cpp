#include "setup/core/Uninstall.h"

#include "setup/core/DesktopEntries.h"
#include "setup/core/Registration.h"
#include "setup/core/ScreensaverDaemons.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace sd::setup {

namespace {

const char* const kDesktopFolders[] = { "applications", "applications/screensavers" };
// The records of an install in its .setup folder, the manifest last: until
// it is gone, the names it lists are known.
const char* const kRecords[]
    = { "folders", "desktop-id", "registered", "version", "program", "settings-from", "manifest" };
// What a removal of the records takes: the records, and the uninstallers
// of every setup that installed into the folder.
const char* const kSetupFiles[] = { "manifest", "folders", "desktop-id", "registered", "version",
    "program", "settings-from", "uninstall.sh", "saver-registration.sh", "sundrift-setup" };
// The folders the installs make below the data folder, deepest first, as
// the shared record names them.
const char* const kMadeFolders[]
    = { "applications/screensavers", "applications", "sundrift-screensavers" };

// What an uninstall removes, in its steps.
enum class Step { Uninstall, Undo };

// The desktop entries' name: the install's record, else the one given.
std::string DesktopIdOf(const InstallPlaces& at, const std::string& given)
{
    std::string id = given;
    if (IsFile(at.setup + "/desktop-id")) {
        const auto read = ReadValue(at.setup + "/desktop-id");
        if (!read)
            throw Failure(kUninstallLead, "cannot read " + at.setup + "/desktop-id.");
        id = *read;
    }
    if (!id.empty() && !ValidDesktopId(id))
        throw Failure(kUninstallLead, "the desktop entry name in " + at.setup + " is not valid.");
    return id;
}

// The installed program's file name: the install's record, or Sundrift
// where an earlier setup put that in the folder without one; "" when
// neither tells.
std::string InstalledProgramName(const InstallPlaces& at)
{
    if (IsFile(at.setup + "/program"))
        return ReadValue(at.setup + "/program").value_or("");
    return IsFile(at.target + "/Sundrift") ? "Sundrift" : "";
}

// The documents folder, found as the display program's Qt finds it: the
// last XDG_DOCUMENTS_DIR line of user-dirs.dirs in the configuration
// folder ("$HOME" at its start for the home), else <home>/Documents;
// nullopt where that is no absolute path.
std::optional<std::string> DocumentsFolder()
{
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    const std::string home = trimmed(Environment("HOME"));
    if (home.empty() || home[0] != '/')
        return std::nullopt;
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/')
        config = home + "/.config";
    const std::string key = "XDG_DOCUMENTS_DIR=";
    std::optional<std::string> value;
    for (const std::string& line :
        ReadLines(config + "/user-dirs.dirs").value_or(std::vector<std::string>())) {
        if (line.compare(0, key.size(), key) == 0)
            value = line.substr(key.size());
    }
    if (!value)
        return home + "/Documents";
    if (value->size() >= 2 && value->front() == '"' && value->back() == '"')
        *value = value->substr(1, value->size() - 2);
    if (value->compare(0, 5, "$HOME") == 0)
        value->replace(0, 5, home);
    *value = trimmed(*value);
    if (value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return value;
}

// The settings file of the program file programName: the display program
// takes its application name from its file name, without what follows its
// last "." and without a leading "ss", and keeps <name>.ini in the
// documents folder's Quarrymint/Sundrift. nullopt when it cannot tell.
std::optional<std::string> SettingsFile(const std::string& programName)
{
    std::string name = programName.substr(0, programName.rfind('.'));
    if (name.compare(0, 2, "ss") == 0)
        name.erase(0, 2);
    const std::optional<std::string> documents = DocumentsFolder();
    if (programName.empty() || !documents)
        return std::nullopt;
    return (*documents == "/" ? std::string() : *documents) + "/Quarrymint/Sundrift/" + name
        + ".ini";
}

// The files below folder (names from prefix on), as the user or the
// program put them there: each folder's names in the order a shell lists
// them (those without a leading ".", then the dot names).
void FilesBelow(const std::string& folder, const std::string& prefix, std::vector<std::string>& out)
{
    auto names = FolderNames(folder);
    if (!names)
        return;
    std::stable_partition(
        names->begin(), names->end(), [](const std::string& n) { return n[0] != '.'; });
    std::stable_partition(
        names->begin(), names->end(), [](const std::string& n) { return n.rfind("..", 0) != 0; });
    for (const std::string& name : *names) {
        const std::string path = folder + "/" + name;
        if (IsFolder(path) && !IsLink(path))
            FilesBelow(path, prefix + name + "/", out);
        else
            out.push_back(prefix + name);
    }
}

// Whether a run other than this one holds an install folder's lock in the
// data folder.
bool AnotherRunHoldsALockIn(const InstallPlaces& at)
{
    const std::string own = InstallFolderLockPath(at);
    for (const std::string& name : FolderNames(at.dataHome).value_or(std::vector<std::string>())) {
        // sundrift-screensavers.<digits>.sundrift.lock; not the installs'
        // own lock (sundrift-screensavers.sundrift.lock), which this run holds.
        const std::string path = at.dataHome + "/" + name;
        const std::string head = "sundrift-screensavers.", tail = ".sundrift.lock";
        if (path == own || name.size() <= head.size() + tail.size()
            || name.compare(0, head.size(), head) != 0
            || name.compare(name.size() - tail.size(), tail.size(), tail) != 0
            || name.find_first_not_of("0123456789", head.size())
                != name.size() - tail.size())
            continue;
        if (IsLockedElsewhere(path))
            return true;
    }
    return false;
}

// The last steps of a removal, holding the installs' lock: the records go,
// then the install folder when empty; the last uninstall also removes the
// folders the installs made, when they are empty.
void RemoveRecords(const InstallPlaces& at, std::vector<std::string>& afterLocks)
{
    for (const char* record : kSetupFiles) {
        if (!RemoveFile(at.setup + "/" + record))
            throw Failure(kUninstallLead, "cannot remove " + at.setup + ".");
    }
    RemoveEmptyFolder(at.setup);
    if (IsLink(at.target)) {
        // A link left where the install folder was moved away goes with the
        // folder it leads to, when that is empty.
        const auto moved = Physical(at.target);
        if (moved && IsFolder(*moved) && RemoveEmptyFolder(*moved))
            RemoveFile(at.target);
    } else if (IsFolder(at.target)) {
        RemoveEmptyFolder(at.target);
    }

    const auto installed = FolderNames(at.installs);
    if (installed) {
        for (const std::string& name : *installed) {
            if (IsFile(at.installs + "/" + name + "/.setup/manifest"))
                return;
        }
    }
    if (!IsFolder(at.shared))
        return;
    // The registration of another install writes its records here holding
    // only the lock of ~/.xscreensaver: what a killed run left is removed
    // by the last uninstall alone, when no install of ours can register.
    if (!RemoveTemporariesIn(at.shared))
        throw Failure(kUninstallLead, "cannot remove the temporary files in " + at.shared + ".");
    std::vector<std::string> made;
    const std::string record = at.shared + "/made-folders";
    if (IsFile(record)) {
        const auto lines = ReadLines(record);
        if (!lines)
            throw Failure(kUninstallLead, "cannot read " + record + ".");
        made = *lines;
    }
    auto noted = [&](const std::string& name) {
        return std::find(made.begin(), made.end(), name) != made.end();
    };
    // Another run of ours holds its lock in the data folder (an install of
    // another screensaver that has not noted its folders yet): the data
    // folder cannot go now, and the record stays whole for that run to
    // take over; the last uninstall after it removes what it names.
    if (noted(".") && AnotherRunHoldsALockIn(at))
        return;
    if (IsFile(record) && !RemoveFile(record))
        throw Failure(kUninstallLead, "cannot remove " + record + ".");
    RemoveEmptyFolder(at.shared);
    for (const char* folder : kMadeFolders) {
        if (noted(folder))
            RemoveEmptyFolder(at.dataHome + "/" + folder);
    }
    // The data folder and the folders above it that an install made: ".",
    // "..", "../.." (lines the scripts of earlier setups ignore). They go
    // once the locks, whose files lie in the data folder, are released.
    std::string up = ".";
    for (std::string folder = at.dataHome; noted(up) && folder != "/"; folder = Parent(folder)) {
        afterLocks.push_back(folder);
        up = up == "." ? std::string("..") : up + "/..";
    }
}

void RemoveRecordsLocked(const InstallPlaces& at, std::vector<std::string>& afterLocks)
{
    std::optional<FileLock> lock;
    LockInstalls(lock, at);
    RemoveRecords(at, afterLocks);
    lock->Release();
}

// Removes the listed files, the folders they leave empty, the desktop entry
// and the updater redirect files naming the folder; false when something
// stays (each said on standard error).
bool RemoveFiles(const InstallPlaces& at, const std::string& desktopId)
{
    bool ok = true;
    auto remove = [&](const std::string& path) {
        if (!RemoveFile(path)) {
            SayErr(std::string(kUninstallLead) + ": cannot remove " + path + " ("
                + std::strerror(errno) + ").\n");
            ok = false;
        }
    };
    // The menu entries; the screensaver entry went with the registration.
    const std::string menuEntries[] = { at.dataHome + "/" + MenuEntryFile(desktopId),
        at.dataHome + "/" + OptionsEntryFile(desktopId) };
    if (!RemoveTemporariesIn(at.setup) || !RemoveLeftovers(menuEntries[0])
        || !RemoveLeftovers(menuEntries[1])) {
        SayErr(std::string(kUninstallLead) + ": cannot remove the temporary files in " + at.setup
            + ".\n");
        ok = false;
    }
    if (IsFile(at.setup + "/manifest")) {
        const auto names = ReadLines(at.setup + "/manifest");
        if (!names) {
            SayErr(std::string(kUninstallLead) + ": cannot read " + at.setup + "/manifest.\n");
            ok = false;
        }
        for (const std::string& f : names.value_or(std::vector<std::string>())) {
            if (Inside(f))
                remove(at.target + "/" + f);
        }
    }
    if (IsFile(at.setup + "/folders")) {
        for (const std::string& d :
            ReadLines(at.setup + "/folders").value_or(std::vector<std::string>())) {
            if (Inside(d))
                RemoveEmptyFolder(at.target + "/" + d);
        }
    }
    for (const std::string& entry : menuEntries) {
        if (!desktopId.empty())
            remove(entry);
    }
    // The program tells an updater where it is installed, in a redirect file
    // named after its application name; those that name this install folder
    // go (one of an earlier program name too), those of other installs stay.
    const std::string redirects = at.dataHome + "/Quarrymint/QmUpdater/RedirectFiles";
    const std::string suffix = ".qmupdateredirect";
    for (const std::string& name : FolderNames(redirects).value_or(std::vector<std::string>())) {
        const std::string path = redirects + "/" + name;
        if (name[0] == '.' || name.size() <= suffix.size()
            || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0
            || !IsFile(path))
            continue;
        if (ReadValue(path) == at.target)
            remove(path);
    }
    RemoveEmptyFolders({ redirects, Parent(redirects), Parent(Parent(redirects)) });
    if (!ok)
        SayErr("Could not remove everything from " + at.target + ": see the messages above.\n");
    return ok;
}

// The uninstall, holding the install folder's lock. Returns the status.
int UninstallLocked(
    const InstallPlaces& at, const std::string& givenId, std::vector<std::string>& afterLocks)
{
    const std::string stopped = "stopped by a signal; nothing was removed.";
    StopIfSignalled(kUninstallLead, stopped);
    {
        const SignalsHeldOff whole;
        if (!GiveBack(at))
            throw Failure(kUninstallLead,
                "cannot give back the earlier install an unfinished upgrade kept in " + at.setup
                    + "/earlier; its files stay in " + at.target + ".");
    }
    StopIfSignalled(kUninstallLead, stopped);
    const std::string desktopId = DesktopIdOf(at, givenId);

    // Whether anything of the install is there to remove: a partly made
    // install has at least a record in its .setup folder (an install
    // stopped as it made that folder left it empty); a folder deleted by
    // hand may have left its desktop entries and its XScreenSaver entry.
    bool found = IsFolder(at.setup)
        && !FolderNames(at.setup).value_or(std::vector<std::string> { "" }).empty();
    for (const std::string& entry : DesktopEntryFiles(desktopId)) {
        struct stat st;
        if (!desktopId.empty() && ::stat((at.dataHome + "/" + entry).c_str(), &st) == 0)
            found = true;
    }
    const bool wasThere = IsFolder(at.target);
    // A link that MATE's and Xfce's screensavers ran the program through,
    // found while the program is there to compare it with.
    const std::string programName = InstalledProgramName(at);
    const std::optional<DaemonLink> link
        = programName.empty() ? std::nullopt : FindDaemonLink(at.target + "/" + programName);

    // The registration names the program, so it goes first; when it cannot
    // be removed, everything stays for a later run.
    RegistrationSetting setting = RegistrationSetting::FromEnvironment();
    setting.desktopId = desktopId;
    bool listed = true;
    try {
        listed = RemoveRegistration(at.target, setting);
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        StopIfSignalled(kUninstallLead, stopped);
        throw Failure(kUninstallLead,
            "the screensaver's registration could not be removed (see above); its files stay in "
                + at.target + ".");
    }
    // The registration is gone: the rest goes whatever signal comes.
    const SignalsHeldOff done;
    ForgetCaughtSignal();

    if (!found && !listed) {
        // An install stopped while it noted its folders may have left the
        // installs' records and their lock file: the last clean-up takes them.
        auto leftover
            = [&] { return IsFolder(at.shared) || Exists(at.installs + ".sundrift.lock"); };
        if (leftover()) {
            RemoveRecordsLocked(at, afterLocks);
            if (!leftover()) {
                SayOut("Removed what an unfinished install left in " + at.installs + "\n");
                return 0;
            }
        }
        SayErr("Nothing to remove: no installed screensaver in " + at.target + "\n");
        return 1;
    }

    if (!RemoveFiles(at, desktopId))
        return 1;
    RemoveRecordsLocked(at, afterLocks);

    const std::string entries = listed
        ? ", its menu entries and its XScreenSaver entry."
        : " and its menu entries; its XScreenSaver entry was not in ~/.xscreensaver.";
    if (wasThere && Exists(at.target)) {
        std::vector<std::string> others;
        FilesBelow(at.target, "", others);
        SayOut("Removed the files the install put in " + at.target + entries + "\n");
        if (!others.empty()) {
            const std::string files = others.size() == 1 ? std::string("1 file")
                                                         : std::to_string(others.size()) + " files";
            SayOut(at.target + " stays: it holds " + files
                + " the install did not put there, such as " + others.front()
                + ". Remove it yourself once you no longer want them.\n");
        } else {
            SayOut(at.target + " stays: it holds folders the install did not make.\n");
        }
    } else if (wasThere) {
        SayOut("Removed " + at.target + entries + "\n");
    } else if (listed) {
        SayOut(at.target
            + " was already gone; removed its XScreenSaver entry and what else it had left.\n");
    } else {
        SayOut(at.target + " was already gone; removed what it had left.\n");
    }
    // What stays that is the user's to keep or remove.
    SayOut(UninstalledDaemonWords(link));
    const std::optional<std::string> settings = SettingsFile(programName);
    if (settings && IsFile(*settings))
        SayOut("Its settings stay in " + *settings + ": installing it again finds them.\n");
    return 0;
}

} // namespace

bool GiveBack(const InstallPlaces& at)
{
    const std::string e = at.Earlier();
    if (!RemoveTree(e + ".new") || !RemoveTree(e + ".done"))
        return false;
    if (!IsFolder(e))
        return true;
    const auto listed = NamesIn(at.setup + "/manifest");
    const auto earlier = NamesIn(e + "/manifest");
    if (!listed || !earlier)
        return false;
    std::set<std::string> names(listed->begin(), listed->end());
    names.insert(earlier->begin(), earlier->end());
    std::string newId;
    if (IsFile(e + "/new-desktop-id")) {
        const auto read = ReadValue(e + "/new-desktop-id");
        if (!read)
            return false;
        newId = ValidDesktopId(*read) ? *read : std::string();
    }
    // The new desktop entries, and what a killed run left of their
    // temporary files.
    for (const std::string& entry : DesktopEntryFiles(newId)) {
        if (!newId.empty() && !RemoveLeftovers(at.dataHome + "/" + entry))
            return false;
    }
    if (IsFile(e + "/started")) {
        for (const std::string& f : names) {
            if (Inside(f) && !RemoveFile(at.target + "/" + f))
                return false;
        }
        for (const std::string& entry : DesktopEntryFiles(newId)) {
            if (!newId.empty() && !RemoveFile(at.dataHome + "/" + entry))
                return false;
        }
        for (const std::string& d :
            ReadLines(e + "/made-folders").value_or(std::vector<std::string>())) {
            if (Inside(d))
                RemoveEmptyFolder(at.target + "/" + d);
        }
        if (!RemoveFile(e + "/started"))
            return false;
    }
    for (const std::string& f : names) {
        if (Inside(f) && Exists(e + "/files/" + f)
            && !MoveAside(e + "/files/" + f, at.target + "/" + f))
            return false;
    }
    for (const char* sub : kDesktopFolders) {
        for (const std::string& name :
            FolderNames(e + "/" + sub).value_or(std::vector<std::string>())) {
            const std::string f = e + "/" + sub + "/" + name;
            if (name[0] == '.' || name.size() < 8
                || name.compare(name.size() - 8, 8, ".desktop") != 0 || IsFolder(f))
                continue;
            if (!MoveAside(f, at.dataHome + "/" + sub + "/" + name))
                return false;
        }
    }
    for (const char* record : kRecords) {
        const std::string kept = e + "/" + record;
        const std::string r = at.setup + "/" + record;
        if (IsFile(kept) && SameFile(kept, r)) {
            // Kept by a link and never replaced.
            if (!RemoveFile(kept))
                return false;
        } else if (IsFile(kept)) {
            if (!MoveAside(kept, r))
                return false;
        } else if (IsFile(e + "/no-" + record)) {
            if (!RemoveFile(r))
                return false;
        }
    }
    return RemoveTree(e);
}

bool UndoFirstInstall(const InstallPlaces& at, std::vector<std::string>& afterLocks)
{
    try {
        if (!GiveBack(at))
            throw Failure(kUninstallLead,
                "cannot give back the earlier install an unfinished upgrade kept in " + at.setup
                    + "/earlier; its files stay in " + at.target + ".");
        const std::string desktopId = DesktopIdOf(at, std::string());
        if (!RemoveFiles(at, desktopId))
            return false;
        // The folder's uninstallers go first, which leaves room for the
        // installs' lock on a disk the install filled.
        RemoveFile(at.setup + "/uninstall.sh");
        RemoveFile(at.setup + "/sundrift-setup");
        RemoveFile(at.setup + "/saver-registration.sh");
        RemoveRecordsLocked(at, afterLocks);
        return true;
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        return false;
    }
}

int RunUninstall(const std::string& folder, const std::string& desktopId)
{
    std::vector<std::string> made, afterLocks;
    std::optional<FileLock> lock;
    int status = 1;
    try {
        if (folder.empty() || folder[0] != '/')
            throw Failure(kUninstallLead, "the install folder must be an absolute path.");
        const auto target = PhysicalFolder(folder);
        if (!target)
            throw Failure(kRegistrationLead, "cannot find the folder of " + folder + ".");
        const InstallPlaces at = InstallPlaces::Of(*target);
        LockInstallFolder(lock, at, kUninstallLead, made);
        status = UninstallLocked(at, desktopId, afterLocks);
        const SignalsHeldOff whole;
        lock->Release();
    } catch (const Failure& failure) {
        const SignalsHeldOff whole;
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        status = 1;
        lock.reset();
    }
    const SignalsHeldOff whole;
    lock.reset();
    RemoveEmptyFolders(afterLocks);
    // However it ended, the folders made only to hold its lock go again.
    RemoveEmptyFolders(made);
    return status;
}

} // namespace sd::setup
