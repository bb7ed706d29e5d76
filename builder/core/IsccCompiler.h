#pragma once
// The installer compiler behind "Tools/InnoSetup/ISCC": reads an installer
// script (see IsccScript.h), checks every file it names and packs them with
// the fixed setup scripts into one self-extracting "<OutputBaseFilename>.run"
// in OutputDir, made by makeself.
//
// The installer it writes installs for the current user, without root:
// "<data>/sundrift-screensavers/<DefaultDirName>/" (data = $XDG_DATA_HOME or
// ~/.local/share) plus a desktop entry. The project's texts travel as data
// files in "setup-info/"; the setup scripts only read them, so no project
// text is ever shell code. makeself gets fixed label and script texts for the
// same reason (it pastes both into its header script).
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

struct CompilerOptions {
    std::string scriptPath;
    Defines defines;
    bool quiet = false;
    // Folder of install.sh and uninstall.sh.
    std::string setupScriptsFolder;
    std::string makeself = "makeself";
};

// Reads "<script> [/dNAME[=value]]... [/q]" (switch letters in any case; "-"
// works as "/"). False with error for no script, two scripts, an unknown
// switch or a define value holding a line break.
bool ParseCompilerArguments(
    const std::vector<std::string>& args, CompilerOptions& options, std::string& error);

inline constexpr const char* kUsage = "Usage: ISCC <script file> [/dNAME[=value]]... [/q]";

// A file name for the desktop entry made from the AppId: letters, digits,
// "-", "_" and "." kept, everything else "_", prefixed "sundrift-".
std::string DesktopEntryId(const std::string& appId);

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
