#pragma once
// The installer build ("Build ScreenSaver Now"): the build files in the
// script folder, the installer compiler's argument list, its run with output
// hand-over and abort, and the outcome.
//
// It knows the project only through BuildInputs and the window only through
// BuildProgress and CompilerRunner, so tests drive it with fakes and the main
// form plugs in its model, progress dialog and runner.
//
// Threads: everything runs on the GUI thread except ProcessLineV2 and
// RunnerError, which the runner may raise on its worker; both only record
// and ask the GUI thread (BuildProgress::RequestOutputFlush / QueueError) to
// act.

#include "builder/core/BuilderFolders.h"
#include "common/core/LineQueue.h"

#include <functional>
#include <string>
#include <vector>

// The project as the build needs it.
struct BuildInputs {
    std::string idName; // acEdit_SS_NameShort
    std::string label; // acEdit_SS_LongLabel
    std::string company; // acEdit_SS_NameCompany
    std::string version; // acEdit_SS_Version
    std::string webPage; // acEdit_SS_Url
    std::string installMessage; // acEdit_SS_InstallMessage
    std::string finishMessage; // acEdit_SS_FinishMessage
    // The quotes editor: whether it has at least one line, and its whole
    // text (each line followed by CR LF).
    bool hasQuotes = false;
    std::string quotesText;
    std::string creditsText; // the credits editor's whole text
    std::vector<std::string> imagePaths; // grid order, full paths
};

// What the build shows and asks. GUI thread unless said otherwise.
class BuildProgress {
public:
    virtual ~BuildProgress() = default;
    // "There are N image files ... Continue anyway?" (No by default).
    virtual bool ConfirmMissingImages(int missing) = 0;
    virtual void SetTotal(int total) = 0;
    virtual void StartProgress(const std::string& title, const std::string& header) = 0;
    // Appends text to the progress view (error style or normal).
    virtual void AddText(const std::string& text, bool errorStyle) = 0;
    virtual void SetProgress(int position, const std::string& text) = 0;
    // The progress dialog's abort with its message: shows it, marks the
    // dialog aborted and stops the run (through InstallerBuild::StopRun).
    virtual void Abort(const std::string& message) = 0;
    virtual void FinishProgress(bool ok, const std::string& title, bool showOk) = 0;
    // Records the build's start; ReportElapsed then shows the time since it:
    // "Done (x.xx secs)." / "Interrupted (x.xx secs).".
    virtual void MarkBuildStart() = 0;
    virtual void ReportElapsed(bool ok) = 0;
    virtual void Beep() = 0;
    // Any thread: arm the output timer (the GUI thread then calls
    // InstallerBuild::OutputTimerTick within about 50 ms). Asked once per
    // batch of lines, not per line.
    virtual void RequestOutputFlush() = 0;
    // Any thread: run InstallerBuild::RunnerError on the GUI thread.
    virtual void QueueRunnerError() = 0;
};

// Runs the compiler and waits for it, processing the GUI's events meanwhile.
class CompilerRunner {
public:
    virtual ~CompilerRunner() = default;
    // argv[0] is the program. Lines go to onLine (any thread). Returns when
    // the child has ended or could not start. True when it ran and exited by
    // itself with exitCode (a child ended by a signal or a stop gives a
    // non-zero code); false, with error, when it could not be run.
    virtual bool Run(const std::vector<std::string>& argv, const std::string& folder,
        const std::function<void(const std::string&)>& onLine, int& exitCode, std::string& error)
        = 0;
    virtual bool IsRunning() const = 0;
    // Ends the child and its helpers.
    virtual void Stop() = 0;
};

namespace sd::build {

inline constexpr const char* kTemplateName = "SDRBuilderTemplate_SS.iss";
inline constexpr const char* kIncludeName = "ImageFileList.inc";
inline constexpr const char* kQuotesName = "ScreenSaverQuotes.txt";
inline constexpr const char* kWebPageName = "ScreenSaverWebPage.url";
inline constexpr const char* kCreditsName = "Credits.txt";
// The compiler's arguments when they are too long for one command line.
inline constexpr const char* kArgumentsName = "CompilerArguments.txt";
inline constexpr int kOutputLinePreamble = 223;

// "<tools>/InnoSetup/ISCC".
std::string CompilerPath(const BuilderFolders& folders);
// Every two-character "\n" becomes "%n", left to right.
std::string MessageDefine(std::string text);
// The compiler's arguments after the program, one element each.
std::vector<std::string> CompilerArguments(const BuildInputs& in, const BuilderFolders& folders);
// The arguments as one text for the log (as a command line would show them).
std::string ArgumentsText(const std::vector<std::string>& args);
// The command line the runner is given for argv, the program first: the
// program quoted only when it holds a blank, every argument as ArgumentsText.
std::string CommandLineText(const std::vector<std::string>& argv);
// argv as it is run: itself when its command line fits the runner's, else
// the program and "@<argumentsFile>", with argumentsText the file's content
// (one argument a line). Arguments holding a line break stay on the command
// line, for the compiler to refuse.
std::vector<std::string> CompilerCall(const std::vector<std::string>& argv,
    const std::string& argumentsFile, std::string& argumentsText);
// One include line, the path quoted by the script's rules; destName, when
// not empty, names the installed file.
std::string IncludeLine(
    const std::string& path, const std::string& destDir, const std::string& destName = {});
// The installed name of each file of paths, in order, for one folder: the
// file's own name when no other file before it has taken it, else the name
// with " (2)", " (3)", ... before its extension, the first such name that no
// file of the list has. A made name stays within kMaxNameBytes: its stem is
// cut (at a character's start) to make room.
inline constexpr std::size_t kMaxNameBytes = 255;
std::vector<std::string> DestinationNames(const std::vector<std::string>& paths);
// The form's labels of the project's fields (shown with a colon after them).
inline constexpr const char* kIdNameLabel = "ID Name (short but unique)";
inline constexpr const char* kLabelLabel = "Label (shown in Start Menu)";
inline constexpr const char* kVersionLabel = "Version String (eg. 1.01)";
inline constexpr const char* kCompanyLabel = "Company/Author Name";
inline constexpr const char* kWebPageLabel = "Screen Saver Web Page URL (optional)";
inline constexpr const char* kInstallMessageLabel = "Extra Pre-Installation Message (optional)";
inline constexpr const char* kFinishMessageLabel = "Extra Post-Installation Message (optional)";
// The setup program's file name the template makes of the ID name and the
// version (its OutputBaseFilename, as the compiler reads it, and ".run").
std::string SetupProgramName(const std::string& idName, const std::string& version);
// What in the project's fields would stop the installer compiler or the
// installer, found before anything is written: one line per problem, naming
// the field by its label and the character or name it cannot use. Empty
// fields are left to the build's blank checks. The setup program's name
// must fit a file name of outputFolder's file system. Empty when the fields
// can be built.
std::vector<std::string> FieldErrors(const BuildInputs& in, const std::string& outputFolder);
// A path the installer cannot carry: a line break would end its line in the
// include file and in the installer's file list. Every other byte can.
bool IsUnlistablePath(const std::string& path);

} // namespace sd::build

class InstallerBuild {
public:
    InstallerBuild(BuildProgress& progress, CompilerRunner& runner);

    // Writes one operations-log line (optional).
    std::function<void(const std::string&)> LogLine;

    bool BuildScreenSaver(const BuildInputs& in, const BuilderFolders& folders);
    bool PrepareBuildScripts(const BuildInputs& in, const BuilderFolders& folders);
    // False when the include or the quotes file cannot be written; error
    // names the file.
    bool WriteImageIncludeAndQuotes(const BuildInputs& in, const std::string& includePath,
        const std::string& quotesPath, std::string& failedFile);
    bool RunInnoCompiler(const BuildInputs& in, const BuilderFolders& folders);
    bool RunProgram(const std::vector<std::string>& argv, const std::string& folder);
    void StopRun();
    void RunnerError();

    // Runner worker (any thread): one output line.
    void ProcessLineV2(const std::string& line);
    // GUI thread: the output timer's tick, and the flush it does.
    void OutputTimerTick();
    void FlushPendingOutput();

    bool Running() const { return running_; }
    bool AbortFlag() const { return abort_; }
    int OutputLineCounter() const;
    int Total() const { return total_; }

private:
    bool WriteChecked(const std::string& path, const std::string& bytes);

    BuildProgress& progress_;
    CompilerRunner& runner_;
    bool running_ = false;
    bool abort_ = false;
    int total_ = 0;
    // The compiler's lines from the runner's worker to the GUI thread. The
    // output line counter is their count plus the offset, which a build sets
    // to -kOutputLinePreamble.
    sd::LineQueue output_;
    int lineOffset_ = 0;
};
