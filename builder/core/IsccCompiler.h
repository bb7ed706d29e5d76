#pragma once
// The installer compiler behind "Tools/InnoSetup/ISCC": reads an installer
// script (see IsccScript.h), checks every file it names and packs them with
// the fixed setup scripts into one self-extracting "<OutputBaseFilename>.run"
// in OutputDir, made by makeself.
//
// The installer it writes installs for the current user, without root:
// "<data>/sundrift-screensavers/<DefaultDirName>/" (data = $XDG_DATA_HOME or
// ~/.local/share) plus a desktop entry, and registers the screensaver with
// XScreenSaver and desktop screensaver daemons (saver-registration.sh); a
// later install into the same folder replaces it. The project's texts
// travel as data files in "setup-info/"; the setup scripts only read them,
// so no project text is ever shell code. makeself gets fixed label and
// script texts for the same reason (it pastes both into its header script),
// and runs in the staging folder writing to a fixed name there, so that its
// command line holds no project text; the result is then moved to
// "<OutputBaseFilename>.run".
//
// Exit codes: 0 success; 1 bad command line; 2 compile error, after an
// "Error..." line naming the problem and "Compile aborted.".

#include "builder/core/IsccScript.h"

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sd::iscc {

inline constexpr const char* kSetupLabel = "Sundrift screensaver setup";
inline constexpr const char* kInstallRoot = "sundrift-screensavers";
// The installer's name inside the staging folder, where makeself writes it.
inline constexpr const char* kPackedName = "setup.run";
// The fixed scripts packed beside the files, from setupScriptsFolder.
inline constexpr const char* kSetupScripts[]
    = { "install.sh", "uninstall.sh", "saver-registration.sh" };

struct CompilerOptions {
    std::string scriptPath;
    Defines defines;
    bool quiet = false;
    // Folder of the setup scripts (kSetupScripts).
    std::string setupScriptsFolder;
    std::string makeself = "makeself";
};

// Reads "<script> [/dNAME[=value]]... [/q]" (switch letters in any case; "-"
// works as "/"). False with error for no script, two scripts, an unknown
// switch or a define value holding a line break.
bool ParseCompilerArguments(
    const std::vector<std::string>& args, CompilerOptions& options, std::string& error);

inline constexpr const char* kUsage = "Usage: ISCC <script file> [/dNAME[=value]]... [/q]";

// The name of an install's desktop entries, made from its install folder's
// name so that one folder has one entry: "sundrift-", then the name with
// ASCII letters, digits and "-" kept and every other byte written "_XX"
// (upper-case hex), so that two folder names never share an entry.
std::string DesktopEntryId(const std::string& installFolder);

// A desktop-entry string value: "\" doubled (control characters are refused
// before this).
std::string DesktopValue(const std::string& value);

class Compiler {
public:
    using Output = std::function<void(const std::string& line)>;
    explicit Compiler(Output output);

    // Compiles; returns the exit code. Each progress and error line goes to
    // the output function.
    int Compile(const CompilerOptions& options);
    const std::string& OutputPath() const { return outputPath_; }

    // For a signal handler: the process group of a running helper (0: none)
    // and the partial output file (empty: none). Both are safe to read from
    // a handler.
    static pid_t HelperGroup();
    static const char* PartialOutput();

private:
    int Fail(const std::string& line);
    void Say(const std::string& line);

    Output output_;
    bool quiet_ = false;
    std::string outputPath_;
};

} // namespace sd::iscc
