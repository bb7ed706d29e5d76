#include "DynamicQuoteProcessor.h"

#include "common/core/CommandLineArgs.h"
#include "common/core/FileUtils.h"
#include "common/core/FolderVariables.h"
#include "common/core/FormText.h"
#include "common/core/NumberText.h"
#include "common/core/StringUtils.h"
#include "common/qt/TVekAppRunner.h"
#include "platform/core/PumpGuard.h"
#include "platform/core/TextEncoding.h"
#include "platform/qt/Shell.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/KoBookManager.h"
#include "quotes/core/QuoteCommand.h"

#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kCommandPrefix[] = "$$$";
constexpr char kSegmentSeparator[] = ";;;";
constexpr char kErrorFrame[] = "SYNTAX ERROR PARSING $$$ special quote command: ";
constexpr char kReplaceArgsError[] = "SYNTAX ERROR PARSING $$$ args for replace command.  Should "
                                     "be 2 args passed and instead got: ";

// ---- values as data ----------------------------------------------------------
// While a quote is split into segments and commands, every byte of a
// substituted value that the splitting or the expansions react to stands for
// itself as an escape byte (0xFF, never part of UTF-8) and a code; each piece
// gets its bytes back once it is split off. A 0xFF of the quote's own text is
// escaped the same way, so every piece comes back exactly.
constexpr char kEscape = '\xFF';
constexpr std::string_view kGuardedBytes = "\xFF\"; $%,()\\\t\r\n";
constexpr unsigned char kFirstCode = 0x80;

// The text with each of the given bytes replaced by the escape byte and its code.
std::string Escape(std::string_view text, std::string_view bytes)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (bytes.find(c) == std::string_view::npos) {
            out += c;
            continue;
        }
        out += kEscape;
        out += static_cast<char>(kFirstCode + kGuardedBytes.find(c));
    }
    return out;
}

// A value that no splitting or expansion sees into.
std::string Guard(std::string_view value)
{
    return Escape(value, kGuardedBytes);
}

// The quote's own text (or captured output), with only the escape byte escaped.
std::string EscapeOwnText(std::string_view text)
{
    return Escape(text, std::string_view(&kEscape, 1));
}

std::string Unguard(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kEscape && i + 1 < text.size()) {
            const size_t code = static_cast<unsigned char>(text[i + 1]) - size_t { kFirstCode };
            if (code < kGuardedBytes.size()) {
                out += kGuardedBytes[code];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A path argument of the quote: the author's "\" separates folders as "/"
// does (a guarded value's backslashes are its own and stay).
std::string PathArgument(std::string guarded)
{
    for (char& c : guarded)
        if (c == '\\')
            c = '/';
    return Unguard(guarded);
}

// ---- checks ------------------------------------------------------------------

std::string LowerExtension(const std::string& path)
{
    return ToLowerAscii(ExtensionWithoutDot(path));
}

// Quotes of WikiQuotes exports and subtitle files come from outside: they are
// shown, never run.
bool IsOutsideText(const BookStore* book, const ConfigEntryBook* entry)
{
    for (const std::string& path :
        { book ? book->GetPath() : std::string(), entry ? entry->GetPath() : std::string() }) {
        const std::string ext = LowerExtension(path);
        if (ext == "zida" || ext == "srt")
            return true;
    }
    return false;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    std::string folder = cwd;
    AddTrailingBackslash(folder);
    return folder + path;
}

// ---- limits ------------------------------------------------------------------

// Cuts the text to at most `limit` bytes without leaving half a UTF-8 character.
void CutToCharacters(std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return;
    size_t end = limit;
    // Back over the continuation bytes to the byte that begins the last
    // character in front of the cut.
    size_t lead = end;
    while (
        lead > 0 && end - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto b = static_cast<unsigned char>(text[lead - 1]);
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (lead - 1 + length > end)
            end = lead - 1;
    }
    text.resize(end);
}

// A text file's lines, each followed by CR LF, from at most `limit` bytes of
// it: a longer file keeps the lines that end within them. Regular files only.
bool ReadTextFileLinesUpTo(std::string& result, const std::string& path, size_t limit)
{
    result.clear();
    std::string bytes;
    if (!sd::ReadFileBytes(path, bytes, limit + 1))
        return false;
    if (bytes.size() > limit) {
        const size_t lastLineEnd = bytes.rfind('\n', limit - 1);
        const bool utf16 = bytes.size() >= 2
            && ((bytes[0] == '\xFF' && bytes[1] == '\xFE')
                || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
        if (utf16)
            bytes.resize(limit & ~size_t { 1 });
        else if (lastLineEnd != std::string::npos)
            bytes.resize(lastLineEnd + 1);
        else
            CutToCharacters(bytes, limit);
    }
    result = sd::DecodeTextBytes(bytes);
    NormalizeLineBreaksToCrLf(result);
    if (!result.empty() && result.back() != '\n')
        result += "\r\n";
    return true;
}

} // namespace

// The output of the "appcap" that waits for its program.
struct DynamicQuoteProcessor::Capture {
    std::string text;
    bool full = false;
};

DynamicQuoteProcessor::DynamicQuoteProcessor(DynamicQuoteHost& host)
    : host_(host)
{
}

void DynamicQuoteProcessor::ConfigureRunner(TVekAppRunner& runner)
{
    runner.SetRedirectStdio(true);
    runner.SetWindowShowState(ShowWindow_Hidden);
    runner.SetSleepTime(50);
    runner.SetKillThreadOnExit(true);
    runner.SetAppName("");
}

void DynamicQuoteProcessor::ProcessDynamicQuote(
    std::string& text, BookStore*& book, ConfigEntryBook*& entry, const QuoteCell* cell)
{
    std::string work = EscapeOwnText(text);
    ReplaceAllString(work, "%appdir%", Guard(host_.ProgramFolderText()), false);
    ReplaceAllString(work, "%configdir%", Guard(host_.ConfigFolderText()), false);
    if (entry) {
        ReplaceAllString(work, "%imagedir%", Guard(entry->GetImageFolders()), false);
        ReplaceAllString(work, "%quotefile%", Guard(entry->GetPath()), false);
        ReplaceAllString(work, "%quotedir%", Guard(entry->GetFolder()), false);
    }
    if (cell) {
        ReplaceAllString(work, "%monitorwidth%", IntToZeroPaddedText(cell->width, 0), false);
        ReplaceAllString(work, "%monitorheight%", IntToZeroPaddedText(cell->height, 0), false);
    }
    ExpandFolderVariables(work);
    ReplaceAllString(work, "\\\\", "\\", false);

    if (work.compare(0, 3, kCommandPrefix) != 0 || IsOutsideText(book, entry)) {
        text = Unguard(work);
        return;
    }

    host_.CaptureBuffer().clear();
    std::string remaining = std::move(work);
    text.clear();
    std::string segment;
    while (NextTokenAtText(remaining, segment, kSegmentSeparator)) {
        if (segment.compare(0, 3, kCommandPrefix) != 0) {
            ReplaceAllString(segment, "%lastappcap%", EscapeOwnText(host_.CaptureBuffer()), false);
            text = Unguard(segment);
            continue;
        }
        std::string name, argText;
        std::vector<std::string> args;
        ParseQuoteCommand(segment.substr(3), name, args, argText);
        if (RunCommand(name, args, argText, text, book, entry) != Outcome::Continue)
            return;
    }
}

DynamicQuoteProcessor::Outcome DynamicQuoteProcessor::RunCommand(const std::string& guardedName,
    const std::vector<std::string>& args, const std::string& guardedArgText, std::string& text,
    BookStore*& book, ConfigEntryBook*& entry)
{
    const std::string name = Unguard(guardedName);
    const std::string argText = Unguard(guardedArgText);
    const std::string firstArg = args.empty() ? std::string() : Unguard(args.front());
    std::string error;

    if (name == "appcap") {
        if (argText.empty()) {
            error = "missing commandline to execute";
        } else {
            // The wait runs events: one may end the program, taking the host
            // (its runner) and this processor with it.
            sd::platform::PumpGuard pump(&host_.AppRunner());
            RunAndCaptureOutput(argText);
            if (pump.Gone())
                return Outcome::Gone;
        }
    } else if (name == "apprunasync" || name == "apprunasyncd") {
        if (argText.empty())
            error = "missing commandline to execute with apprunasync";
        else
            ShellExecuteWithArgs(argText, name == "apprunasync");
    } else if (name == "grabfile") {
        if (args.empty()) {
            error = "missing file name to grab";
        } else if (!ReadTextFileLinesUpTo(
                       host_.CaptureBuffer(), PathArgument(args.front()), limits_.grabFile)) {
            error = "Failed to open file " + firstArg;
        }
    } else if (name == "setimagedir") {
        if (args.empty()) {
            error = "missing image directory";
        } else {
            entry = &host_.OwnBookEntry();
            book = &host_.OwnBook();
            entry->SetFolder(PathArgument(args.front()));
            entry->RescanImages();
        }
    } else if (name == "refreshdefaultimages") {
        if (host_.IsBuildingScene())
            host_.MarkDefaultImagesRefreshPending();
        else
            host_.RefreshDefaultImages();
    } else if (name == "createdir") {
        if (args.empty())
            error = "missing directory";
        else if (!CreateDirectories(PathArgument(args.front())))
            error = "failed to create directory path '" + firstArg + "'.";
    } else if (name == "noquote") {
        text.clear();
    } else if (name == "html2ascii") {
        text = CleanQuoteMarkup(text);
    } else if (name == "replace") {
        if (args.size() != 2) {
            text = kReplaceArgsError + argText + ")";
            return Outcome::Stop;
        }
        ReplaceAllString(text, Unguard(args[0]), Unguard(args[1]), false);
    } else {
        error = "Unknown command.";
    }

    if (error.empty())
        return Outcome::Continue;
    text = kErrorFrame + name + "(ERROR:" + error + ")";
    return Outcome::Stop;
}

std::string DynamicQuoteProcessor::RunAndCaptureOutput(const std::string& commandLine)
{
    host_.CaptureBuffer().clear();
    // Events run while an "appcap" waits; one that comes meanwhile must not
    // stop or mix with it. It fares like a program that cannot start.
    if (capture_)
        return {};
    TVekAppRunner& runner = host_.AppRunner();
    if (runner.Thread() && runner.Thread()->IsRunning())
        runner.Stop();

    Capture capture;
    capture_ = &capture;
    const TVekNotifyEvent previousHandler = runner.OnProcessLine;
    runner.OnProcessLine = [this](QObject* sender) { VekAppRunnerProcessLine(sender); };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&runner] { runner.Stop(); });
    limit.start(limits_.appCapTime);

    sd::platform::PumpGuard pump(&runner);
    runner.Execute(commandLine);
    if (pump.Gone())
        return {};

    limit.stop();
    runner.OnProcessLine = previousHandler;
    capture_ = nullptr;
    host_.CaptureBuffer() = std::move(capture.text);
    return host_.CaptureBuffer();
}

void DynamicQuoteProcessor::VekAppRunnerProcessLine(QObject* /*sender*/)
{
    TVekAppRunner& runner = host_.AppRunner();
    const std::string line = runner.CurrentLine();
    if (capture_ && capture_->full)
        return;
    std::string& target = capture_ ? capture_->text : host_.CaptureBuffer();
    if (!target.empty())
        target += '\n';
    target += line;
    if (capture_ && target.size() > limits_.appCapOutput) {
        CutToCharacters(target, limits_.appCapOutput);
        capture_->full = true;
        runner.Stop(); // the rest would be thrown away
    }
}

void DynamicQuoteProcessor::ShellExecuteWithArgs(const std::string& commandLine, bool hidden)
{
    auto& shell = sd::platform::Get<sd::platform::Shell>();
    std::string program, parameters;
    SplitCommandAtExistingFile(commandLine, program, parameters);
    if (IsExecutableFile(program)) {
        // The arguments split as the runner splits a command line.
        std::vector<std::string> argv = sd::SplitCommandLine("x " + parameters);
        // A name without "/" would be looked up on the search path instead.
        argv.front() = program.find('/') == std::string::npos ? "./" + program : program;
        shell.StartProgram(argv, hidden);
    } else if (FileExists(program) || IsDirectory(program)) {
        shell.OpenDocument(AbsolutePath(program));
    } else if (sd::platform::IsWebAddress(program)) {
        shell.OpenDocument(program);
    } else {
        const std::vector<std::string> argv = sd::SplitCommandLine(commandLine);
        if (!argv.empty() && argv.front().find('/') == std::string::npos)
            shell.StartProgram(argv, hidden);
    }
}
