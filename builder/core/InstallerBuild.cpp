/*
 * Turns the builder's inputs into an installer by writing script files and running the installer
 * compiler. FieldErrors checks the text fields beforehand. BuildScreenSaver runs the build in
 * order: it counts missing images and asks for confirmation, then PrepareBuildScripts copies the
 * template from the model folder into the script folder and writes the web page, credits, quotes
 * and file list files, and RunInnoCompiler starts the compiler through the CompilerRunner.
 * Compiler lines go into output_ and reach the progress view on request, on the timer or at the
 * end. running_ keeps a second build from starting, and abort_, set by StopRun, makes the run
 * report failure.
 */
#include "builder/core/InstallerBuild.h"

#include "builder/core/BuilderFileUtils.h"
#include "builder/core/ImageFileList.h"
#include "builder/core/IsccCompiler.h"
#include "builder/core/IsccScript.h"
#include "common/core/CommandLineArgs.h"
#include "common/core/FormText.h"
#include "common/core/VekAppRunner.h"
#include "platform/core/SafeFile.h"

#include <climits>
#include <set>
#include <sys/stat.h>

namespace sd::build {

namespace {

bool IsRegularFile(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// text cut to at most room bytes, before a UTF-8 character's first byte.
std::string CutToFit(const std::string& text, std::size_t room)
{
    if (text.size() <= room)
        return text;
    // A byte of the form 10xxxxxx continues a character, so room steps back until text[room]
    // starts one: "a\xC3\xA9" with room 2 gives "a" and never half of the two-byte character.
    while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80)
        --room;
    return text.substr(0, room);
}

std::string WithoutTrailingSlash(std::string folder)
{
    // A lone "/" is kept, and repeated slashes all go: "a//" gives "a".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string CompilerPath(const BuilderFolders& folders)
{
    return WithoutTrailingSlash(folders.toolsFolder) + "/InnoSetup/ISCC";
}

std::string MessageDefine(std::string text)
{
    // The two-character sequence backslash n is what is replaced, not a real line break;
    // FieldErrors refuses control characters.
    ReplaceAllText(text, "\\n", "%n");
    return text;
}

std::vector<std::string> CompilerArguments(const BuildInputs& in, const BuilderFolders& folders)
{
    std::vector<std::string> args;
    // The script path comes first, then the ScreenSaver define, which has no value; every other
    // define takes the form "/dNAME=value".
    args.push_back(WithoutTrailingSlash(folders.scriptFolder) + "/" + kTemplateName);
    args.push_back("/dScreenSaver");
    auto define = [&](const char* name, const std::string& value) {
        args.push_back(std::string("/d") + name + "=" + value);
    };
    define("SDREXEDIR", WithoutTrailingSlash(folders.modelFolder));
    define("OUTPUTDIR", WithoutTrailingSlash(folders.outputFolder));
    define("SSNAME", in.idName);
    // The installer's ID is the label and company joined by "_".
    define("SSIDNAME", in.label + "_" + in.company);
    define("SSLONGNAME", in.label);
    define("SSVERSION", in.version);
    define("SSCOMPANY", in.company);
    define("SSCREDITSFILE", kCreditsName);
    // SSURL and SSFILE are passed only when there is a web page, matching PrepareBuildScripts,
    // which writes the web page file only then.
    if (!in.webPage.empty()) {
        define("SSURL", in.webPage);
        define("SSFILE", kWebPageName);
    }
    define("EXTRAINTRO", MessageDefine(in.installMessage));
    define("EXTRAFINISH", MessageDefine(in.finishMessage));
    return args;
}

std::string ArgumentsText(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty())
            text += ' ';
        // Joins the arguments, each passed through QuoteArgument, for the log lines.
        text += sd::QuoteArgument(a);
    }
    return text;
}

std::string CommandLineText(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return {};
    // The program token takes quotes as grouping marks only.
    const std::string& program = argv.front();
    // The program is only wrapped in quotes when it holds a blank, so its length matches what a
    // process sees, while the other tokens use QuoteArgument.
    std::string line
        = program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    for (size_t i = 1; i < argv.size(); ++i)
        line += " " + sd::QuoteArgument(argv[i]);
    return line;
}

std::vector<std::string> CompilerCall(const std::vector<std::string>& argv,
    const std::string& argumentsFile, std::string& argumentsText)
{
    argumentsText.clear();
    // A call that fits within VekAppRunner::kCommandLineCapacity, or has no arguments, runs as it
    // is and argumentsText stays empty, and the caller takes that as "no file needed".
    if (argv.size() < 2 || CommandLineText(argv).size() <= VekAppRunner::kCommandLineCapacity)
        return argv;
    for (size_t i = 1; i < argv.size(); ++i) {
        // The file holds one argument a line, so an argument with a CR or LF cannot go there; the
        // full call is then kept and argumentsText emptied again.
        if (argv[i].find_first_of("\r\n") != std::string::npos) {
            argumentsText.clear();
            return argv;
        }
        argumentsText += argv[i] + "\n";
    }
    // The caller must write argumentsText to argumentsFile before running this call.
    return { argv.front(), "@" + argumentsFile };
}

std::string IncludeLine(
    const std::string& path, const std::string& destDir, const std::string& destName)
{
    // Source: "<path>"; DestDir: <destDir>, then an optional DestName, and the Flags part always
    // comes last.
    std::string line = "Source: " + sd::iscc::QuoteParameter(path) + "; DestDir: " + destDir;
    if (!destName.empty())
        line += "; DestName: " + sd::iscc::QuoteParameter(destName);
    return line + "; Flags: ignoreversion";
}

std::vector<std::string> DestinationNames(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    names.reserve(paths.size());
    // With no "/", rfind gives npos, and npos + 1 is 0, so the whole path is the name.
    for (const std::string& path : paths)
        names.push_back(path.substr(path.rfind('/') + 1));
    // Every file's own name is reserved, so a made name never takes the
    // name of a file further down the list.
    std::set<std::string> taken(names.begin(), names.end());
    std::set<std::string> used;
    for (std::string& name : names) {
        // The first file with a name keeps it; only later repeats are renamed.
        if (used.insert(name).second)
            continue;
        const size_t dot = name.rfind('.');
        // The dot must come after the first byte, so ".hidden" has no extension and takes its mark
        // at the end.
        const bool hasExtension = dot != std::string::npos && dot > 0;
        // Example: "/a/x.jpg", "/b/x.jpg" and "/c/x (2).jpg" give x.jpg, then "x (2).jpg", which
        // is taken, so "x (3).jpg", and the third file keeps "x (2).jpg".
        for (int n = 2;; ++n) {
            const std::string mark = " (" + std::to_string(n) + ")";
            std::string stem = hasExtension ? name.substr(0, dot) : name;
            std::string extension = hasExtension ? name.substr(dot) : std::string();
            // An extension too long to keep is cut with the rest.
            if (mark.size() + extension.size() >= kMaxNameBytes) {
                stem = name;
                extension.clear();
            }
            // The stem is cut so the stem, mark and extension together stay within kMaxNameBytes,
            // and the cut never splits a UTF-8 character.
            std::string candidate
                = CutToFit(stem, kMaxNameBytes - mark.size() - extension.size()) + mark + extension;
            if (!taken.count(candidate)) {
                taken.insert(candidate);
                used.insert(candidate);
                name = std::move(candidate);
                break;
            }
        }
    }
    return names;
}

std::string SetupProgramName(const std::string& idName, const std::string& version)
{
    // Trim applies to the whole "<id>-<version>-setup" before the extension is added.
    return std::string(sd::iscc::Trim(idName + "-" + version + "-setup"))
        + std::string(sd::iscc::kInstallerExtension);
}

std::vector<std::string> FieldErrors(const BuildInputs& in, const std::string& outputFolder)
{
    using sd::iscc::NameFault;
    std::vector<std::string> errors;
    const std::pair<const std::string*, const char*> fields[] = {
        { &in.idName, kIdNameLabel },
        { &in.label, kLabelLabel },
        { &in.version, kVersionLabel },
        { &in.company, kCompanyLabel },
        { &in.webPage, kWebPageLabel },
        { &in.installMessage, kInstallMessageLabel },
        { &in.finishMessage, kFinishMessageLabel },
    };
    // A control character would reach the installer's texts and scripts.
    bool control = false;
    for (const auto& [text, label] : fields) {
        if (sd::iscc::HasControl(*text)) {
            errors.push_back(
                std::string(label) + " cannot hold control characters (a line break, a TAB).");
            control = true;
        }
    }
    // Control-character errors are returned on their own, since the blank and name checks below
    // would only repeat on the same texts.
    if (control)
        return errors;
    // The compiler reads each value with its blanks cut off; the installer
    // needs a name, a version and a label.
    for (const auto& [text, label] : { fields[0], fields[1], fields[2] }) {
        // Only the ID name, label and version are checked here, and an empty one passes this
        // check; an empty ID name then sets namesOk false below.
        if (!text->empty() && sd::iscc::Trim(*text).empty())
            errors.push_back(std::string(label) + " cannot be only blanks.");
    }
    // The install folder: the ID name as the compiler reads it.
    const std::string_view id = sd::iscc::Trim(in.idName);
    bool namesOk = !id.empty();
    const auto refuseId = [&](const std::string& what) {
        errors.push_back(kIdNameLabel + what);
        namesOk = false;
    };
    const std::string folderUse = ": the installer makes a folder of this name.";
    // An empty ID skips PlainNameFault; other faults than the three named ones fall to default and
    // add nothing.
    switch (id.empty() ? NameFault::None : sd::iscc::PlainNameFault(id)) {
    case NameFault::Dots:
        refuseId(" cannot be \".\" or \"..\"" + folderUse);
        break;
    case NameFault::Slash:
        refuseId(" cannot hold \"/\"" + folderUse);
        break;
    case NameFault::Backslash:
        refuseId(" cannot hold \"\\\"" + folderUse);
        break;
    default:
        break;
    }
    if (id == sd::iscc::kRecordsFolder)
        refuseId(" cannot be \"" + std::string(id)
            + "\": the installer keeps its records in a folder of that name.");
    // NAME_MAX from <climits> is compared in bytes, against the trimmed ID.
    if (id.size() > NAME_MAX)
        refuseId(" has " + std::to_string(id.size()) + " bytes, more than the "
            + std::to_string(NAME_MAX) + " bytes a folder name may have.");
    // The setup program's name: "<ID name>-<version>-setup.run".
    const std::string_view version = sd::iscc::Trim(in.version);
    for (const char c : { '/', '\\' }) {
        if (version.find(c) != std::string_view::npos) {
            errors.push_back(kVersionLabel + std::string(" cannot hold \"") + c
                + "\": it is part of the setup program's file name.");
            namesOk = false;
        }
    }
    // The setup name is only measured when the ID passed every check and the version is not blank,
    // so an earlier fault is not reported again as a length.
    if (namesOk && !version.empty()) {
        const std::size_t size = SetupProgramName(in.idName, in.version).size();
        // The limit comes from NameMax for the output folder itself, so it can differ from
        // NAME_MAX.
        const std::size_t max = sd::iscc::NameMax(outputFolder);
        if (size > max)
            errors.push_back(std::string(kIdNameLabel) + " and " + std::string(kVersionLabel)
                + " make a setup program name of " + std::to_string(size) + " bytes, more than the "
                + std::to_string(max) + " bytes a file name in the output folder may have.");
    }
    return errors;
}

bool IsUnlistablePath(const std::string& path)
{
    // Only LF is checked here, while ImageListCanHold also refuses CR.
    return path.find('\n') != std::string::npos;
}

} // namespace sd::build

using namespace sd::build;

InstallerBuild::InstallerBuild(BuildProgress& progress, CompilerRunner& runner)
    : progress_(progress)
    , runner_(runner)
{
}

int InstallerBuild::OutputLineCounter() const
{
    // lineOffset_ is set to -kOutputLinePreamble for a build, so the first lines the compiler
    // prints do not advance the bar.
    return static_cast<int>(output_.PushedCount()) + lineOffset_;
}

bool InstallerBuild::BuildScreenSaver(const BuildInputs& in, const BuilderFolders& folders)
{
    // A second call during a build changes nothing and reports failure.
    if (running_)
        return false;
    output_.Clear();
    lineOffset_ = 0;
    abort_ = false;
    int missing = 0;
    // Only regular files count as present, so a folder or a missing path each add one to missing.
    for (const std::string& path : in.imagePaths) {
        if (!IsRegularFile(path))
            ++missing;
    }
    if (missing > 0 && !progress_.ConfirmMissingImages(missing))
        return false;
    // The bar's full value is the number of images that will actually be packed.
    total_ = static_cast<int>(in.imagePaths.size()) - missing;
    lineOffset_ = -kOutputLinePreamble;
    progress_.SetTotal(total_);
    progress_.MarkBuildStart();
    progress_.StartProgress(
        "Building Screen Saver.", "Building Screen Saver.. This may take some time.");

    // running_ brackets only the two build steps; the finishing texts below run after it is
    // cleared.
    running_ = true;
    bool ok = PrepareBuildScripts(in, folders);
    if (ok)
        ok = RunInnoCompiler(in, folders);
    running_ = false;
    // Lines still pending belong before the finishing text.
    FlushPendingOutput();

    // SetProgress(total_) fills the bar whether the build ended well or not.
    progress_.FinishProgress(ok, "Done.", true);
    progress_.SetProgress(total_, ".");
    if (ok) {
        progress_.AddText("\r\n\r\n-----------------------\r\nCongratulations.  Click the button "
                          "to browse (or test) the created Screensaver file.",
            false);
    }
    progress_.ReportElapsed(ok);
    return ok;
}

bool InstallerBuild::WriteChecked(const std::string& path, const std::string& bytes)
{
    std::string error;
    if (sd::WriteFileAtomic(path, bytes, &error))
        return true;
    // LogLine is optional, so the error text is logged only when it is set, while the caller still
    // reports the failure itself.
    if (LogLine)
        LogLine("ERROR: " + error);
    return false;
}

bool InstallerBuild::PrepareBuildScripts(const BuildInputs& in, const BuilderFolders& folders)
{
    // Both folders get exactly one trailing "/" added when they lack one, so the names below can
    // be joined directly.
    const std::string script = folders.scriptFolder.empty() || folders.scriptFolder.back() == '/'
        ? folders.scriptFolder
        : folders.scriptFolder + "/";
    const std::string model = folders.modelFolder.empty() || folders.modelFolder.back() == '/'
        ? folders.modelFolder
        : folders.modelFolder + "/";
    const std::string source = model + kTemplateName;
    const std::string target = script + kTemplateName;
    // The old template copy is removed first, so a leftover template is not mistaken for a fresh
    // copy.
    DeleteFileQuietly(target, false);
    if (!CopyFileByName(source, target, true)) {
        progress_.Abort("Failed to create file '" + target + "' from '" + source + "'.");
        return false;
    }

    const std::string includePath = script + kIncludeName;
    const std::string quotesPath = script + kQuotesName;
    const std::string webPath = script + kWebPageName;
    const std::string creditsPath = script + kCreditsName;
    const std::string argumentsPath = script + kArgumentsName;
    // A file of an earlier build that cannot be removed would be packed
    // again: that fails the build.
    for (const std::string& old :
        { includePath, quotesPath, webPath, creditsPath, argumentsPath }) {
        if (!DeleteFileQuietly(old, false)) {
            progress_.Abort("Failed to write file '" + old + "'.");
            return false;
        }
    }
    // The web page shortcut is written only when there is a web page, while the credits file is
    // written every time, even when empty.
    if (!in.webPage.empty() && !WriteChecked(webPath, "[InternetShortcut]\r\nURL=" + in.webPage)) {
        progress_.Abort("Failed to write file '" + webPath + "'.");
        return false;
    }
    if (!WriteChecked(creditsPath, in.creditsText)) {
        progress_.Abort("Failed to write file '" + creditsPath + "'.");
        return false;
    }
    std::string failed;
    if (!WriteImageIncludeAndQuotes(in, includePath, quotesPath, failed)) {
        // failed names the file that could not be written, so the message names the quotes file or
        // the list file.
        if (failed == quotesPath)
            progress_.Abort("Failed to write file '" + quotesPath + "'.");
        else
            progress_.Abort("Failed to write file list file '" + includePath + "'.");
        return false;
    }
    progress_.StartProgress("Script files created.", "Script files created.");
    return true;
}

bool InstallerBuild::WriteImageIncludeAndQuotes(const BuildInputs& in,
    const std::string& includePath, const std::string& quotesPath, std::string& failedFile)
{
    std::vector<std::string> listed;
    for (const std::string& path : in.imagePaths) {
        // Missing images were already confirmed by BuildScreenSaver, so they are dropped here
        // without a message.
        if (!IsRegularFile(path))
            continue;
        if (IsUnlistablePath(path)) {
            if (LogLine)
                LogLine("WARNING: skipping image file with a line break in its name: "
                    + VisiblePath(path));
            progress_.AddText("Skipping image file \"" + VisiblePath(path)
                    + "\": its name holds a line break, which the installer cannot carry.\r\n",
                true);
            continue;
        }
        listed.push_back(path);
    }
    // Pictures of one name from different folders each get a name of their own.
    const std::vector<std::string> names = DestinationNames(listed);
    std::string text;
    for (size_t i = 0; i < listed.size(); ++i) {
        // A picture that keeps its own file name gets no DestName; only a renamed one carries it.
        const bool own = names[i] == listed[i].substr(listed[i].rfind('/') + 1);
        text += IncludeLine(
                    listed[i], "{app}\\QavMedia\\DefaultImages", own ? std::string() : names[i])
            + "\r\n";
    }
    // The quotes file is written before the list, so the line that packs it refers to a file that
    // exists.
    if (in.hasQuotes) {
        if (!WriteChecked(quotesPath, in.quotesText)) {
            failedFile = quotesPath;
            return false;
        }
        text += IncludeLine(quotesPath, "{app}\\QavMedia\\Books") + "\r\n";
    }
    if (!WriteChecked(includePath, text)) {
        failedFile = includePath;
        return false;
    }
    return true;
}

bool InstallerBuild::RunInnoCompiler(const BuildInputs& in, const BuilderFolders& folders)
{
    std::vector<std::string> argv = CompilerArguments(in, folders);
    // The compiler path is put in front, so argv[0] is the program for CompilerCall and
    // RunProgram.
    argv.insert(argv.begin(), CompilerPath(folders));
    progress_.StartProgress("Invoking Inno Setup Compiler..", "Invoking Inno Setup Compiler..");
    std::string folder = WithoutTrailingSlash(folders.scriptFolder);
    // Long install messages would not fit one command line: the compiler
    // then reads its arguments from a file.
    const std::string argumentsPath = folder + "/" + kArgumentsName;
    std::string argumentsText;
    const std::vector<std::string> call = CompilerCall(argv, argumentsPath, argumentsText);
    if (!argumentsText.empty()) {
        // The whole argument list is logged here, because the call line would only show "@" and
        // the file name.
        if (LogLine)
            LogLine("Compiler arguments: " + ArgumentsText({ argv.begin() + 1, argv.end() }));
        if (!WriteChecked(argumentsPath, argumentsText)) {
            progress_.Abort("Failed to write file '" + argumentsPath + "'.");
            return false;
        }
    }
    return RunProgram(call, folder);
}

bool InstallerBuild::RunProgram(const std::vector<std::string>& argv, const std::string& folder)
{
    if (LogLine) {
        LogLine("Shelling '" + argv.front() + "' with args: "
            + ArgumentsText(std::vector<std::string>(argv.begin() + 1, argv.end())));
    }
    // The result of TakeAll is not used here.
    output_.TakeAll();
    // An abort that came while the scripts were written stops here.
    if (abort_)
        return false;
    int exitCode = -1;
    std::string error;
    // ProcessLineV2 receives each output line; ran is false only when the runner could not run the
    // program, and the exit code is judged apart from that.
    const bool ran = runner_.Run(
        argv, folder, [this](const std::string& line) { ProcessLineV2(line); }, exitCode, error);
    if (!ran) {
        if (LogLine)
            LogLine("ERROR: " + error);
        RunnerError();
        return false;
    }
    FlushPendingOutput();
    // A run that exits with 0 still fails when StopRun set abort_ during it.
    return exitCode == 0 && !abort_;
}

void InstallerBuild::StopRun()
{
    if (runner_.IsRunning())
        runner_.Stop();
    // abort_ is set even when nothing runs, so a stop while the scripts are written makes
    // RunProgram return before starting the compiler.
    abort_ = true;
}

void InstallerBuild::RunnerError()
{
    progress_.Beep();
    progress_.Abort("Script execution error, aborting..");
}

void InstallerBuild::ProcessLineV2(const std::string& line)
{
    // Push reports when a flush is due, and the progress view is only asked to flush then, not for
    // each line.
    if (output_.Push(line))
        progress_.RequestOutputFlush();
}

void InstallerBuild::FlushPendingOutput()
{
    const std::string text = output_.TakeText();
    if (!text.empty())
        progress_.AddText(text, false);
}

void InstallerBuild::OutputTimerTick()
{
    FlushPendingOutput();
    const int counter = OutputLineCounter();
    // The offset can make the counter zero or below early in a run, so the bar is held at 1 or
    // more.
    progress_.SetProgress(counter > 0 ? counter : 1, ".");
}
