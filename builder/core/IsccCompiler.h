#pragma once
// The installer compiler behind "Tools/InnoSetup/ISCC": reads an installer
// script (see IsccScript.h), checks every file it names and packs them with
// the fixed setup scripts into one self-extracting "<OutputBaseFilename>.run"
// in OutputDir, made by makeself.
//
// The installer it writes installs for the current user, without root:
// "<data>/sundrift-screensavers/<DefaultDirName>/" (data = $XDG_DATA_HOME or
// ~/.local/share) plus a desktop entry, and registers the screensaver with
// XScreenSaver and desktop screensaver daemons (the setup program
// sundrift-setup, which its scripts hand over to); a later install into the
// same folder replaces it. The project's texts travel as data files in
// "setup-info/"; the setup scripts and program only read them,
// so no project text is ever shell code. makeself gets fixed label and
// script texts for the same reason (it pastes both into its header script;
// the label its unpacking line shows is written into the header as octal
// escapes, see CleaningHeader), and runs in the staging folder writing to
// a fixed name there, so that its command line holds no project text; the
// result is then moved to
// "<OutputBaseFilename>.run". Files of any name the file system allows are
// packed (the archive has no limit on name lengths), except that a name may
// not hold a line break: the installer lists its files one per line.
//
// A [Files] Source whose file name holds a wildcard ("*", "?", "[...]", as
// fnmatch reads them) stands for every readable file of its folder whose
// name matches, in name order; with the flag recursesubdirs (also on a plain
// name) for those in every folder below it too, each under DestDir in its
// own subfolder. Folders reached through links are not entered. A pattern
// that matches nothing is an error, as is a missing file, unless the entry
// has the flag skipifsourcedoesntexist. Such an entry takes no DestName.
//
// Everything temporary lives in one staging folder below the temporary
// folder ($TMPDIR), makeself's own temporary files included (it runs with
// TMPDIR inside the staging folder). The folder goes however the compile
// ends, also on a stop request (RequestStop, which the program calls for
// SIGTERM, SIGINT, SIGHUP and SIGPIPE): makeself's process group is killed
// and awaited first. The output name is only ever given to a whole
// installer. A SIGKILL cannot be caught: it leaves the staging folder
// behind, but never a partial installer under its name.
//
// The installer unpacks itself into a folder below the user's $TMPDIR; it
// removes that folder however it ends (see CleaningHeader). Before it
// changes anything, and for its --check, it asks the loader whether the
// packed program can start on the machine (start-check.sh).
//
// Exit codes: 0 success; 1 bad command line; 2 compile error, after an
// "Error..." line naming the problem and "Compile aborted."; 3 stopped by
// a request (the program then ends by the signal that asked).

#include "builder/core/IsccScript.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sd::iscc {

inline constexpr const char* kSetupLabel = "Sundrift screensaver setup";
inline constexpr const char* kInstallRoot = "sundrift-screensavers";
// The installer's name inside the staging folder, where makeself writes it.
inline constexpr const char* kPackedName = "setup.run";
// The fixed scripts and the setup program packed beside the files, from
// setupScriptsFolder.
inline constexpr const char* kSetupScripts[]
    = { "install.sh", "start-check.sh", "sundrift-setup" };

struct CompilerOptions {
    std::string scriptPath;
    Defines defines;
    bool quiet = false;
    // Folder of the setup scripts (kSetupScripts).
    std::string setupScriptsFolder;
    std::string makeself = "makeself";
    // makeself's header template, which writes the installer's unpacking
    // script.
    std::string makeselfHeader = "/usr/share/makeself/makeself-header.sh";
};

// makeself's header template, changed so that the installer removes its
// unpacking folder however it ends: the stock header sets its cleanup on
// signals only after the archive's check, and leaves the folder on every
// error exit (a damaged or cut-off file, a full disk). The cleanup is set
// before the folder is made, on exit and on every signal a shell ends on and
// can catch, SIGPIPE aside; it holds those signals off while it runs, so a
// second signal (Ctrl-C pressed twice) changes nothing of it. One before the
// install runs ends the installer saying nothing was changed, at once also
// while it unpacks (the unpacking runs in the background and is ended, and
// waited for quietly: no "Terminated"); while the install runs the
// install's own words and status stand (the stock header would add "Signal
// caught" and status 15 to an install that ended done). A closed output
// changes nothing of the run: SIGPIPE is ignored, writes to a closed pipe
// fail quietly, an output closed from the start is /dev/null (the stock
// header takes a failed write for a damaged archive). Its --check, after
// the archive's check, also unpacks the installer and runs "install.sh
// --check" (can the packed program start on this machine?), exiting with
// its status. Its --help names the installer's own options first. Its
// unpacking line names label ("Uncompressing <label> setup"), which is
// written into the template so that it prints as it is and is never shell
// code. The installer exports the path it was started as, absolute, as
// SUNDRIFT_SETUP_FILE. False when the template lacks a line an edit needs
// (the line that names the folder, the --check branch, ...) or has one
// twice, or names the folder before the --check branch.
bool CleaningHeader(const std::string& stock, const std::string& label, std::string& header);

// Reads "<script> [/dNAME[=value]]... [/q]" (switch letters in any case; "-"
// works as "/"). False with error for no script, two scripts, an unknown
// switch or a define value holding a line break.
bool ParseCompilerArguments(
    const std::vector<std::string>& args, CompilerOptions& options, std::string& error);

inline constexpr const char* kUsage
    = "Usage: ISCC <script file> [/dNAME[=value]]... [/q] [@argument file]";

// Replaces every "@<file>" argument with the arguments its file holds, one
// per line (LF or CRLF; empty lines skipped), so that a call longer than a
// command line may be can still be made. False with error for a file that
// cannot be read, one above kMaxArgumentFileBytes or one that names another
// argument file.
inline constexpr std::size_t kMaxArgumentFileBytes = 1 << 20;
bool ExpandArgumentFiles(
    const std::vector<std::string>& args, std::vector<std::string>& expanded, std::string& error);

// The name of an install's desktop entries, made from its install folder's
// name so that one folder has one entry: "sundrift-", then the name with
// ASCII letters, digits and "-" kept and every other byte written "_XX"
// (upper-case hex), so that two folder names never share an entry. An id
// that would pass kMaxDesktopIdBytes keeps its front and ends in "-" and a
// 64-bit hash of the whole folder name, so that "<id>.desktop" and its
// temporary ".tmp" fit a file name.
inline constexpr std::size_t kMaxDesktopIdBytes = 200;
std::string DesktopEntryId(const std::string& installFolder);

// A desktop-entry string value: "\" doubled (control characters are refused
// before this).
std::string DesktopValue(const std::string& value);

// The names a [Setup] section makes: the install folder (DefaultDirName)
// and the setup program (OutputBaseFilename + kInstallerExtension). The
// builder checks a project's fields by these rules before a build starts.
enum class NameFault { None, Empty, Dots, Slash, Backslash, Control };
// Why name cannot be one file or folder name (the first fault found): empty,
// "." or "..", a "/" or "\", a control character.
NameFault PlainNameFault(std::string_view name);
// The installs keep their shared records in a folder of this name.
inline constexpr std::string_view kRecordsFolder = ".setup";
inline constexpr std::string_view kInstallerExtension = ".run";
// The longest file name folder's file system takes (NAME_MAX when it cannot
// tell, as for a folder not made yet).
std::size_t NameMax(const std::string& folder);

// The names the display program and its help page are installed under, made
// from the install folder's name (the ID name), so that each screensaver is
// a program of its own: "ss" + name, whose application name (the program
// file's name without a leading "ss") is the name itself, and
// "<name>.html", the help page that application opens. [Files] entries
// with the flag saverprogram or saverhelp are installed under these names.
// Neither can be a name the install folder holds otherwise (lib, plugins,
// qt.conf, QavMedia, .setup, the web page's ".url").
std::string SaverProgramName(std::string_view installFolder);
std::string SaverHelpName(std::string_view installFolder);

// The largest script or included file the compiler reads; a larger one is
// a compile error, never read in part.
inline constexpr std::size_t kMaxScriptBytes = 64u * 1024 * 1024;

class Compiler {
public:
    using Output = std::function<void(const std::string& line)>;
    explicit Compiler(Output output);

    // Compiles; returns the exit code. Each progress and error line goes to
    // the output function.
    int Compile(const CompilerOptions& options);
    const std::string& OutputPath() const { return outputPath_; }

    // Asks a running compile to stop (sig: the signal that asked; not 0).
    // Safe in a signal handler. The compile then ends makeself, removes
    // its staging folder and returns 3. The request stays until the
    // process ends.
    static void RequestStop(int sig) noexcept;
    // The signal of the stop request; 0 when none came.
    static int StopSignal() noexcept;

private:
    // The steps of a compile, in order. Each returns 0 to go on, else the
    // compile's exit code (after Fail or Stopped).
    struct Build; // what they share (IsccCompiler.cpp)
    // Reads, preprocesses and parses the script.
    int ReadScript(const CompilerOptions& options, Build& build);
    // The [Setup] values the installer's names are made of.
    int CheckSetup(const CompilerOptions& options, Build& build);
    // Every file the [Files] entries name, with its place below {app}.
    int CollectFiles(Build& build);
    int CollectEntry(const FileEntry& listed, Build& build);
    // The files entry e stands for (its pattern's matches, or itself).
    int FindSources(const FileEntry& e, bool recurse, bool skipMissing,
        std::vector<std::pair<std::string, FileEntry>>& found);
    // The staging folder, its links to the files and their lists.
    int Stage(Build& build);
    // The project's texts and the setup scripts beside the files.
    int WriteRecords(const CompilerOptions& options, Build& build);
    // makeself, with the edited header; the installer then gets its name.
    int Pack(const CompilerOptions& options, Build& build);

    int Fail(const std::string& line);
    // A stop request ended the compile.
    int Stopped();
    void Say(const std::string& line);
    // Runs makeself in folder; -1 when it could not start (error set), -2
    // when a stop request ended it, else its exit code.
    int RunPacker(const std::vector<std::string>& argv, const std::string& folder,
        const std::string& tmpDir, std::string& error);

    Output output_;
    bool quiet_ = false;
    std::string outputPath_;
};

} // namespace sd::iscc
