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

#include <climits>
#include <optional>
#include <unordered_map>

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

// The arguments of a guarded command line, split as the runner splits one
// (quotes and backslashes of the quote's own text act, a value's never), each
// with its bytes back.
std::vector<std::string> UnguardedArguments(std::string_view guardedLine)
{
    std::vector<std::string> argv = sd::SplitCommandLine(guardedLine);
    for (std::string& arg : argv)
        arg = Unguard(arg);
    return argv;
}

// The command line that the runner splits back into exactly argv; "" when
// the program's name holds a double quote (the runner takes quotes in it as
// grouping marks only).
std::string RunnerCommandLine(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().find('"') != std::string::npos)
        return {};
    const std::string& program = argv.front();
    std::string line = program.empty() || program.find_first_of(" \t") != std::string::npos
        ? "\"" + program + "\""
        : program;
    for (size_t i = 1; i < argv.size(); ++i)
        line.append(" ").append(sd::QuoteArgument(argv[i]));
    return line;
}

// ---- growth of the quote text ----------------------------------------------------

// Replaces every search by replacement unless that makes the text longer
// than limit; false (text unchanged) then.
bool ReplaceWithin(
    std::string& text, std::string_view search, std::string_view replacement, size_t limit)
{
    if (search.empty())
        return true;
    if (replacement.size() > search.size()) {
        size_t count = 0;
        for (size_t p = text.find(search); p != std::string::npos;
             p = text.find(search, p + search.size()))
            ++count;
        if (count == 0)
            return true;
        const size_t growth = replacement.size() - search.size();
        if (count > (limit - std::min(limit, text.size())) / growth)
            return false;
    }
    ReplaceAllString(text, std::string(search), std::string(replacement), false);
    return true;
}

// The folder variables (ExpandFolderVariables) with each value guarded: an
// environment value or a folder name never adds segments or arguments. Each
// "%...%" pair is expanded on its own, left to right; one that is no
// variable stays and its closing "%" may open the next. False when the text
// would grow beyond limit.
bool ExpandGuardedFolderVariables(std::string& text, size_t limit)
{
    // No variable name is longer; a longer pair is plain text.
    constexpr size_t kLongestVariable = 64;
    if (text.find('%') == std::string::npos)
        return true;
    std::unordered_map<std::string, std::optional<std::string>> values;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t first = text.find('%', pos);
        const size_t second = first == std::string::npos ? first : text.find('%', first + 1);
        if (second == std::string::npos)
            break;
        out.append(text, pos, first - pos);
        const std::string token
            = text.substr(first, std::min(second - first + 1, kLongestVariable + 1));
        const std::optional<std::string>* value = nullptr;
        if (second - first + 1 <= kLongestVariable) {
            auto it = values.find(token);
            if (it == values.end()) {
                std::string expanded = token;
                std::optional<std::string> guarded;
                if (ExpandFolderVariables(expanded) && expanded != token)
                    guarded = Guard(expanded);
                it = values.emplace(token, std::move(guarded)).first;
            }
            value = &it->second;
        }
        if (value && value->has_value()) {
            out += **value;
            pos = second + 1;
        } else {
            out.append(text, first, second - first);
            pos = second;
        }
        if (out.size() > limit)
            return false;
    }
    out.append(text, pos);
    if (out.size() > limit)
        return false;
    text = std::move(out);
    return true;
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
    // Opening a terminal or a device may act on it: look before opening.
    struct stat st { };
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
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

// What one quote may still spend of the per-quote limits.
struct DynamicQuoteProcessor::QuoteBudget {
    std::optional<std::chrono::steady_clock::time_point> appCapDeadline;
    int appRunAsyncLeft = 0;
    size_t textLimit = 0;
    // Bytes the quote's text steps may still make or scan, so that many
    // segments over a large text cannot hold the display for long.
    size_t workLeft = 0;

    bool Spend(size_t bytes)
    {
        if (bytes > workLeft) {
            workLeft = 0;
            return false;
        }
        workLeft -= bytes;
        return true;
    }
};

namespace {

const std::string kTooLongError = "the quote text would grow beyond the limit";
const std::string kTooMuchWork = "the quote takes too much work";
// How many times its text limit a quote's text steps may make or scan.
constexpr size_t kWorkFactor = 16;

} // namespace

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
    // A quote processed during an "appcap" wait of another has its own budget.
    QuoteBudget budget;
    budget.appRunAsyncLeft = limits_.appRunAsync;
    budget.textLimit = std::max(limits_.quoteText, text.size());
    budget.workLeft = kWorkFactor * budget.textLimit;
    QuoteBudget* const outerBudget = budget_;
    budget_ = &budget;
    struct Restore {
        QuoteBudget*& slot;
        QuoteBudget* value;
        bool armed = true; // off once this processor may be gone
        ~Restore()
        {
            if (armed)
                slot = value;
        }
    } restore { budget_, outerBudget };

    const size_t limit = budget.textLimit;
    std::string work = EscapeOwnText(text);
    struct Variable {
        const char* name;
        std::string value;
    };
    std::vector<Variable> variables {
        { "%appdir%", Guard(host_.ProgramFolderText()) },
        { "%configdir%", Guard(host_.ConfigFolderText()) },
    };
    if (entry) {
        variables.push_back({ "%imagedir%", Guard(entry->GetImageFolders()) });
        variables.push_back({ "%quotefile%", Guard(entry->GetPath()) });
        variables.push_back({ "%quotedir%", Guard(entry->GetFolder()) });
    }
    if (cell) {
        variables.push_back({ "%monitorwidth%", IntToZeroPaddedText(cell->width, 0) });
        variables.push_back({ "%monitorheight%", IntToZeroPaddedText(cell->height, 0) });
    }
    for (const Variable& v : variables) {
        if (!ReplaceWithin(work, v.name, v.value, limit)) {
            text = kErrorFrame + std::string(v.name) + "(ERROR:" + kTooLongError + ")";
            return;
        }
    }
    if (!ExpandGuardedFolderVariables(work, limit)) {
        text = std::string(kErrorFrame) + "%%(ERROR:" + kTooLongError + ")";
        return;
    }
    ReplaceAllString(work, "\\\\", "\\", false);

    if (work.compare(0, 3, kCommandPrefix) != 0 || IsOutsideText(book, entry)) {
        text = Unguard(work);
        return;
    }

    host_.CaptureBuffer().clear();
    text.clear();
    size_t pos = 0;
    std::string_view segmentView;
    while (NextQuoteToken(work, pos, segmentView, kSegmentSeparator)) {
        std::string segment(segmentView);
        if (segment.compare(0, 3, kCommandPrefix) != 0) {
            if (segment.find("%lastappcap%") != std::string::npos
                && !ReplaceWithin(
                    segment, "%lastappcap%", EscapeOwnText(host_.CaptureBuffer()), limit)) {
                text = std::string(kErrorFrame) + "%lastappcap%(ERROR:" + kTooLongError + ")";
                return;
            }
            if (!budget.Spend(segment.size())) {
                text = std::string(kErrorFrame) + "(ERROR:" + kTooMuchWork + ")";
                return;
            }
            text = Unguard(segment);
            continue;
        }
        // Once the program is asked to end, no further command starts, for
        // every caller: the quote ends without a text.
        if (sd::platform::EndRequested()) {
            text.clear();
            return;
        }
        std::string name, argText;
        std::vector<std::string> args;
        ParseQuoteCommand(segment.substr(3), name, args, argText);
        const Outcome outcome = RunCommand(name, args, argText, text, book, entry);
        if (outcome == Outcome::Gone) {
            // The processor and the caller's objects may be gone: touch nothing.
            restore.armed = false;
            return;
        }
        if (outcome != Outcome::Continue)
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
            RunAndCaptureArguments(UnguardedArguments(guardedArgText));
            if (pump.Gone())
                return Outcome::Gone;
        }
    } else if (name == "apprunasync" || name == "apprunasyncd") {
        if (argText.empty()) {
            error = "missing commandline to execute with apprunasync";
        } else if (!budget_ || budget_->appRunAsyncLeft > 0) {
            if (budget_)
                --budget_->appRunAsyncLeft;
            ShellExecuteGuarded(guardedArgText, name == "apprunasync");
        }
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
            entry->RescanImages(limits_.setImageDirFolders);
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
        if (budget_ && !budget_->Spend(text.size()))
            error = kTooMuchWork;
        else
            text = CleanQuoteMarkup(text);
    } else if (name == "replace") {
        if (args.size() != 2) {
            text = kReplaceArgsError + argText + ")";
            return Outcome::Stop;
        }
        const size_t limit = budget_ ? budget_->textLimit : limits_.quoteText;
        if (budget_ && !budget_->Spend(text.size()))
            error = kTooMuchWork;
        else if (!ReplaceWithin(text, Unguard(args[0]), Unguard(args[1]), limit))
            error = kTooLongError;
    } else {
        error = "Unknown command.";
    }

    if (error.empty())
        return Outcome::Continue;
    text = kErrorFrame + name + "(ERROR:" + error + ")";
    return Outcome::Stop;
}

std::string DynamicQuoteProcessor::RunAndCaptureArguments(const std::vector<std::string>& argv)
{
    const std::string line = RunnerCommandLine(argv);
    if (line.empty()) {
        host_.CaptureBuffer().clear();
        return {};
    }
    return RunAndCaptureOutput(line);
}

std::string DynamicQuoteProcessor::RunAndCaptureOutput(const std::string& commandLine)
{
    host_.CaptureBuffer().clear();
    // Events run while an "appcap" waits; one that comes meanwhile must not
    // stop or mix with it. It fares like a program that cannot start.
    if (capture_)
        return {};
    // The time limit holds for all "appcap" commands of a quote together.
    const auto now = std::chrono::steady_clock::now();
    auto timeLimit = limits_.appCapTime;
    if (budget_) {
        if (!budget_->appCapDeadline)
            budget_->appCapDeadline = now + limits_.appCapTime;
        timeLimit
            = std::chrono::duration_cast<std::chrono::milliseconds>(*budget_->appCapDeadline - now);
        if (timeLimit <= std::chrono::milliseconds::zero())
            return {};
    }
    TVekAppRunner& runner = host_.AppRunner();
    if (runner.Thread() && runner.Thread()->IsRunning())
        runner.Stop();

    Capture capture;
    capture_ = &capture;
    const TVekNotifyEvent previousHandler = runner.OnProcessLine;
    runner.OnProcessLine = [this](QObject* sender) { VekAppRunnerProcessLine(sender); };
    QTimer limit;
    limit.setSingleShot(true);
    // Never before the deadline (a coarse timer may fire 5% early): a later
    // "appcap" of the quote would get the rest of a limit already spent.
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [&runner] { runner.Stop(); });
    limit.start(timeLimit);

    sd::platform::PumpGuard pump(&runner);
    runner.Execute(commandLine);
    if (pump.Gone())
        return {};

    limit.stop();
    runner.OnProcessLine = previousHandler;
    capture_ = nullptr;
    // Output is outside text, decoded as a grabbed file is.
    host_.CaptureBuffer() = sd::DecodeTextBytes(capture.text);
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
    ShellExecuteGuarded(EscapeOwnText(commandLine), hidden);
}

void DynamicQuoteProcessor::ShellExecuteGuarded(const std::string& line, bool hidden)
{
    auto& shell = sd::platform::Get<sd::platform::Shell>();
    // The longest front part that names an existing file, cut at the quote's
    // own blanks only (a value's blanks are guarded): the program; the rest,
    // less one blank, its parameters. No such part: the whole line.
    std::string program;
    std::string parameters; // guarded
    bool found = false;
    for (size_t length = line.size(); length > 0;) {
        // A guarded byte takes two; a part longer than a path can be is skipped.
        if (length < 2 * size_t { PATH_MAX }) {
            std::string candidate = Unguard(std::string_view(line).substr(0, length));
            if (candidate.size() < PATH_MAX && FileExists(candidate)) {
                found = true;
                if (length < line.size()) {
                    program = std::move(candidate);
                    parameters = line.substr(length + 1);
                }
                break;
            }
        }
        const size_t blank = line.rfind(' ', length - 1);
        if (blank == std::string::npos)
            break;
        length = blank;
    }
    if (!found || program.empty())
        program = Unguard(line);

    if (IsExecutableFile(program)) {
        // The arguments split as the runner splits a command line.
        std::vector<std::string> argv = UnguardedArguments("x " + parameters);
        // A name without "/" would be looked up on the search path instead.
        argv.front() = program.find('/') == std::string::npos ? "./" + program : program;
        shell.StartProgram(argv, hidden);
    } else if (FileExists(program) || IsDirectory(program)) {
        shell.OpenDocument(AbsolutePath(program));
    } else if (sd::platform::IsWebAddress(program)) {
        shell.OpenDocument(program);
    } else {
        const std::vector<std::string> argv = UnguardedArguments(line);
        if (!argv.empty() && argv.front().find('/') == std::string::npos)
            shell.StartProgram(argv, hidden);
    }
}
