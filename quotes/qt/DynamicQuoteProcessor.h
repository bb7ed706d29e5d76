#pragma once
// The dynamic-quote processor: turns every quote text the display program
// shows or runs into the text to show.
//
// It replaces the quote variables ("%appdir%", "%configdir%", "%imagedir%",
// "%quotefile%", "%quotedir%", "%monitorwidth%", "%monitorheight%"), expands
// the folder variables and folds each pair of backslashes into one. A text
// that then begins with "$$$" is a dynamic quote: segments separated by ";;;"
// (outside double quotes). A segment beginning with "$$$" is a command
// ("appcap", "apprunasync", "apprunasyncd", "grabfile", "setimagedir",
// "refreshdefaultimages", "createdir", "noquote", "html2ascii", "replace");
// any other segment becomes the quote text, with "%lastappcap%" replaced by
// the output captured last. A failing command replaces the text by its error
// message and ends the quote. Once the program has been asked to end
// (sd::platform::EndRequested), no further command runs: the quote ends with
// an empty text.
//
// Safety:
//  - Programs run from argument lists (the runner, posix_spawn), never
//    through a command interpreter.
//  - Substituted values (quote variables, folder variables and environment
//    values, sizes) are data: their blanks, quotes, commas, parentheses,
//    semicolons, "$", "%" and backslashes never split segments or arguments
//    nor start commands. A value stays exactly one argument (or one part of
//    one) up to the argument list a program is started with.
//  - Quotes of WikiQuotes and subtitle books (".zida", ".srt") are outside
//    text: their variables are replaced, but they never run commands.
//  - The quote text never grows beyond a limit (the larger of the limit and
//    the quote as given), and the text steps of one quote together make or
//    scan at most a fixed multiple of it: a step beyond either ends the
//    quote with an error message.
//  - "appcap" stops its program after a time limit and keeps at most a
//    limited amount of its output, decoded as text as "grabfile" decodes a
//    file; the time limit holds for all "appcap" commands of one quote
//    together. An "appcap" that comes while another one waits (events run
//    during the wait) does not start and captures nothing, leaving the
//    waiting one undisturbed.
//  - "apprunasync" starts at most a limited number of programs per quote.
//  - "grabfile" reads regular files only (the type is checked before the
//    file is opened), up to a size limit.
//  - "setimagedir" walks at most a limited number of folders and never a
//    kernel file system (/proc, /sys, /dev).
//  - Splitting segments and arguments takes one pass over the text.
//  - "refreshdefaultimages" during a scene build only marks the rescan as
//    pending: the scene builder holds pointers into the default image list.
//
// GUI thread only. The processor neither owns nor outlives its host.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BookStore;
class ConfigEntryBook;
class QObject;
class TVekAppRunner;

// What the processor uses of the display program's main form. The main form
// implements it; every object it hands out lives as long as the form.
class DynamicQuoteHost {
public:
    virtual ~DynamicQuoteHost() = default;

    // The folder of the program file, ending in "/" (may be "").
    virtual std::string ProgramFolderText() const = 0;
    // The configuration folder.
    virtual std::string ConfigFolderText() const = 0;
    // Emptied by each dynamic quote, filled by "appcap" and "grabfile", read
    // for "%lastappcap%"; it keeps its content between quotes.
    virtual std::string& CaptureBuffer() = 0;
    // The form's own book and own book entry (made with the default
    // constructor, so it has an image list), the targets of "setimagedir".
    virtual BookStore& OwnBook() = 0;
    virtual ConfigEntryBook& OwnBookEntry() = 0;
    // The runner component; used for nothing but "appcap".
    virtual TVekAppRunner& AppRunner() = 0;
    // Rebuilds the default image list from its folders.
    virtual void RefreshDefaultImages() = 0;
    // True while a scene is being built.
    virtual bool IsBuildingScene() const = 0;
    // Asks for RefreshDefaultImages before the next scene is built.
    virtual void MarkDefaultImagesRefreshPending() = 0;
};

// The screen cell that will show a quote: its size in pixels.
struct QuoteCell {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class DynamicQuoteProcessor {
public:
    // "appcap": the longest wait for the program, after which it is stopped.
    static constexpr std::chrono::milliseconds kAppCapTimeLimit { 30000 };
    // "appcap": the most output kept; the program is stopped once it is reached.
    static constexpr std::size_t kAppCapOutputLimit = 1024 * 1024;
    // "grabfile": the most bytes read of a file (whole lines are kept).
    static constexpr std::size_t kGrabFileLimit = 1024 * 1024;
    // The longest quote text that replacements may grow; room for a whole
    // grabbed file after decoding and line-end changes.
    static constexpr std::size_t kQuoteTextLimit = 4 * kGrabFileLimit;
    // "apprunasync" and "apprunasyncd": the most programs one quote starts.
    static constexpr int kAppRunAsyncLimit = 16;
    // "setimagedir": the most folders walked for the images.
    static constexpr int kSetImageDirFolderLimit = 2000;

    struct Limits {
        std::chrono::milliseconds appCapTime = kAppCapTimeLimit; // per quote
        std::size_t appCapOutput = kAppCapOutputLimit;
        std::size_t grabFile = kGrabFileLimit;
        std::size_t quoteText = kQuoteTextLimit;
        int appRunAsync = kAppRunAsyncLimit; // per quote
        int setImageDirFolders = kSetImageDirFolderLimit;
    };

    explicit DynamicQuoteProcessor(DynamicQuoteHost& host);
    DynamicQuoteProcessor(const DynamicQuoteProcessor&) = delete;
    DynamicQuoteProcessor& operator=(const DynamicQuoteProcessor&) = delete;

    // The runner's set-up for "appcap": redirected output, hidden, 50 ms
    // polls, the child stopped with the runner, no program name.
    static void ConfigureRunner(TVekAppRunner& runner);

    // Processes one quote text in place (see the file comment). book and
    // entry are the quote's book and book entry (either may be null);
    // "setimagedir" points them at the host's own ones. Without an entry the
    // entry's variables stay in the text, without a cell the size variables.
    // An empty result means that no quote is shown. Runs events while an
    // "appcap" waits; when those destroy the host's runner (the program
    // ends), it returns at once and touches neither its arguments nor this
    // processor. The host's teardown should go through
    // sd::platform::DeferredDelete, which waits for the "appcap".
    void ProcessDynamicQuote(
        std::string& text, BookStore*& book, ConfigEntryBook*& entry, const QuoteCell* cell);

    // Runs a command line through the host's runner, waiting (events run
    // meanwhile) up to the time limit (what is left of it in a quote), and
    // returns the output lines joined by LF and decoded as text, which also
    // become the capture buffer. "" when the program cannot start, writes
    // nothing, or another run is waiting; "" touching nothing when the
    // runner is destroyed during the wait.
    std::string RunAndCaptureOutput(const std::string& commandLine);
    // The same for an argument list (the program first), which reaches the
    // program unchanged. "" at once when the program's name holds a double
    // quote, which no command line can carry.
    std::string RunAndCaptureArguments(const std::vector<std::string>& argv);

    // The runner's OnProcessLine handler: appends the runner's current line
    // to the capture (after an LF unless the capture is still empty).
    void VekAppRunnerProcessLine(QObject* sender);

    // Starts a command line without waiting. The longest blank-ended front
    // part that names an existing file is the program and the rest its
    // arguments: an executable file is started with them, another file or a
    // folder is opened with the desktop's handler (without the arguments).
    // Else an http or https address is opened, and a program named without a
    // folder is looked up on the search path with the line's arguments.
    // Nothing is reported. hidden: the program's output goes nowhere.
    void ShellExecuteWithArgs(const std::string& commandLine, bool hidden);

    const Limits& GetLimits() const { return limits_; }
    void SetLimits(const Limits& limits) { limits_ = limits; }
    // True while an "appcap" waits for its program.
    bool IsCapturing() const { return capture_ != nullptr; }

private:
    struct Capture;
    struct QuoteBudget;
    enum class Outcome { Continue, Stop, Gone }; // Gone: the host went during a wait

    Outcome RunCommand(const std::string& name, const std::vector<std::string>& args,
        const std::string& argText, std::string& text, BookStore*& book, ConfigEntryBook*& entry);
    // ShellExecuteWithArgs on a command line whose substituted values are
    // still guarded (see the .cpp).
    void ShellExecuteGuarded(const std::string& guardedLine, bool hidden);

    DynamicQuoteHost& host_;
    Limits limits_;
    Capture* capture_ = nullptr; // the waiting "appcap", if any
    QuoteBudget* budget_ = nullptr; // the limits left to the quote being processed
};
