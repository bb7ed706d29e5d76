/*
 * Starts one child process at a time, optionally captures its stdout and stderr through a pipe,
 * splits that output into lines for the Do* hooks, and ends the child by signalling its process
 * group. Each Start makes a new shared Run that holds the child, our end of the pipe and atomic
 * flags. run_ points at the latest Run under runMutex_, and callers keep RunHandle copies, so an
 * older run stays valid after a newer Start. A poller thread calls RunPollLoop or PollOutput after
 * Start, while other threads call Stop, RequestKill or RequestDetach, which set flags on the run
 * and write to the eventfd to cut the poller's wait short. Generations number the runs, so hooks
 * can tell a stale run from the live one.
 */
#include "VekAppRunner.h"

#include "common/core/CommandLineArgs.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/FileChecks.h"
#include "platform/core/Services.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using sd::platform::ChildExit;
using sd::platform::IsExecutableFile;

// The state of one Start, shared by the poller, stopping threads and callers holding a RunHandle;
// its flags are atomics because those threads touch them without a lock.
class VekAppRunner::Run {
public:
    ~Run();

    // Set once under runMutex_ from ++lastGeneration_, so it is never 0; elsewhere 0 stands for no
    // run.
    std::uint64_t generation = 0;
    sd::platform::ChildProcess child; // reaped here, or by the reaper once it ends
    int outRead = -1; // our end of the output pipe; -1 when not redirected

    // True from a successful spawn until the poll loop or StopRun ends the run.
    std::atomic<bool> running { false };
    // Either request ends RunPollLoop at its next check; neither sends a signal by itself.
    std::atomic<bool> killRequest { false };
    std::atomic<bool> detachRequest { false };
    // Set as the last step of a successful Start, after the begin hook.
    std::atomic<bool> ready { false };
    // True after DoProcessBegins was raised and before DoProcessExits; StopRun exchanges it to
    // false, so exits are raised at most once.
    std::atomic<bool> begun { false };
    std::atomic<bool> endedDuringStart { false };
    // The first StopRun to flip it from false does the stopping, and every later call returns at
    // once.
    std::atomic<bool> stopClaimed { false };
    std::atomic<bool> linesCancelled { false }; // stopped by another thread than the poller
    std::atomic<bool> outputEnded { false };
    // Set by RunPollLoop; StopRun compares it with its own thread to tell a stop from inside a
    // hook from one made on another thread.
    std::atomic<std::thread::id> poller {};

    std::atomic<std::int32_t> exitCode { 0 };
    std::atomic<std::int32_t> killCode { -1 }; // code to report for our own SIGKILL
    // Unix time from the platform Clock service; lastOutputTime stays 0 until the first read.
    std::atomic<std::int64_t> startTime { 0 };
    std::atomic<std::int64_t> lastOutputTime { 0 };

    sd::OutputLineSplitter splitter;
    std::unique_ptr<char[]> readBuffer; // poller only
};

namespace {

// The run this thread is polling, set by RunPollLoop and restored afterwards, so hooks act on that
// run even after a newer Start has replaced run_.
thread_local VekAppRunner::Run* tPolledRun = nullptr;
// Generation of the run whose line this thread is delivering; 0 outside DeliverLine.
thread_local std::uint64_t tDeliveringGeneration = 0;

std::int64_t Now()
{
    return sd::platform::Get<sd::platform::Clock>().UnixTime();
}

// A normal exit gives its own code and a signal gives 128 plus its number, so SIGTERM (15) gives
// 143. Our own SIGKILL instead reports killCode: 0 for an immediate kill, 1 after a SIGTERM that
// timed out.
std::int32_t MapExit(const ChildExit& exit, std::int32_t killCode)
{
    if (!exit.bySignal)
        return exit.code;
    if (exit.code == SIGKILL && killCode >= 0)
        return killCode;
    return 128 + exit.code;
}

// A pipe whose ends are close-on-exec and never 0, 1 or 2 (a dup2 onto the
// same number would keep close-on-exec set).
bool MakePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2)
            continue;
        // Moves the end to the lowest free number from 3 up and then closes the low number. On
        // failure both ends are closed and errno holds the error of the move.
        const int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        close(fds[i]);
        fds[i] = moved;
        if (moved < 0) {
            close(fds[1 - i]);
            errno = saved;
            return false;
        }
    }
    return true;
}

// Leaves fd at -1, so a second call does nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool HasNul(std::string_view s)
{
    return s.find('\0') != std::string_view::npos;
}

} // namespace

VekAppRunner::Run::~Run()
{
    CloseFd(outRead);
}

// ---- tables --------------------------------------------------------------

int VekAppRunner::WindowStatePosition(std::int32_t showState)
{
    // Scans up to kTableEnd; an unknown value gives 0, the same as the first entry.
    // PriorityPosition works the same way.
    for (int i = 0; kWindowStates[i] != kTableEnd; ++i)
        if (kWindowStates[i] == showState)
            return i;
    return 0;
}

int VekAppRunner::PriorityPosition(std::uint32_t priorityClass)
{
    for (int i = 0; kPriorities[i] != static_cast<std::uint32_t>(kTableEnd); ++i)
        if (kPriorities[i] == priorityClass)
            return i;
    return 0;
}

int VekAppRunner::NiceForPriority(std::uint32_t priorityClass)
{
    // Maps a priority class to a nice value for the child; any other class, 0 included, gives nice
    // 0.
    switch (priorityClass) {
    case 0x40:
        return 19; // idle
    case 0x4000:
        return 10; // below normal
    case 0x8000:
        return -2; // above normal
    case 0x80:
        return -5; // high
    case 0x100:
        return -10; // real-time: only a higher share, never a real-time scheduler
    default:
        return 0;
    }
}

// ---- construction ----------------------------------------------------------

VekAppRunner::VekAppRunner()
    : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

VekAppRunner::~VekAppRunner()
{
    // The run is flagged so its poll loop leaves, then stopped without raising any hook;
    // KillOnDestroy decides whether it is killed or left running.
    if (RunHandle run = CurrentRun()) {
        if (KillOnDestroy())
            run->killRequest = true;
        else
            run->detachRequest = true;
        StopRun(run, KillOnDestroy(), kStopTimeoutMs, false);
    }
    {
        // With liveGeneration_ at 0, IsLiveGeneration is false for every generation from here on.
        std::lock_guard lock(runMutex_);
        run_.reset();
        liveGeneration_ = 0;
    }
    CloseFd(wakeFd_);
}

// ---- options ----------------------------------------------------------------

std::string VekAppRunner::AppName() const
{
    return ReadOption(appName_);
}
void VekAppRunner::SetAppName(std::string_view name)
{
    WriteOption(appName_, name);
}
std::string VekAppRunner::Arguments() const
{
    return ReadOption(arguments_);
}
void VekAppRunner::SetArguments(std::string_view arguments)
{
    WriteOption(arguments_, arguments);
}
std::string VekAppRunner::EnvironmentStrings() const
{
    return ReadOption(environment_);
}
void VekAppRunner::SetEnvironmentStrings(std::string_view strings)
{
    WriteOption(environment_, strings);
}
std::string VekAppRunner::CurrentFolder() const
{
    return ReadOption(currentFolder_);
}
void VekAppRunner::SetCurrentFolder(std::string_view folder)
{
    WriteOption(currentFolder_, folder);
}
std::string VekAppRunner::TempFolder() const
{
    return ReadOption(tempFolder_);
}
void VekAppRunner::SetTempFolder(std::string_view folder)
{
    WriteOption(tempFolder_, folder);
}
bool VekAppRunner::RedirectStdio() const
{
    return ReadOption(redirect_);
}
void VekAppRunner::SetRedirectStdio(bool redirect)
{
    WriteOption(redirect_, redirect);
}
std::int32_t VekAppRunner::WindowShowState() const
{
    return ReadOption(showState_);
}
void VekAppRunner::SetWindowShowState(std::int32_t showState)
{
    WriteOption(showState_, showState);
}
bool VekAppRunner::EchoInput() const
{
    return ReadOption(echoInput_);
}
void VekAppRunner::SetEchoInput(bool echo)
{
    WriteOption(echoInput_, echo);
}

std::uint32_t VekAppRunner::PriorityClass() const
{
    return priority_;
}

void VekAppRunner::SetPriority(std::uint32_t priorityClass)
{
    priority_ = priorityClass;
    // A running child is reniced at once, and the stored class also applies to the next Start.
    RunHandle run = CurrentRun();
    if (!run || !run->running)
        return;
    run->child.SetNice(NiceForPriority(priorityClass));
}

std::int32_t VekAppRunner::SleepTime() const
{
    return sleepTime_;
}

void VekAppRunner::SetSleepTime(std::int32_t milliseconds)
{
    sleepTime_ = milliseconds;
}

// ---- state ------------------------------------------------------------------

VekAppRunner::RunHandle VekAppRunner::CurrentRun() const
{
    // Returns a copy of the shared pointer, so the run stays alive while the caller uses it even
    // if Start replaces run_ meanwhile.
    std::lock_guard lock(runMutex_);
    return run_;
}

bool VekAppRunner::IsStartComplete(const RunHandle& run)
{
    return run && run->ready;
}

std::uint64_t VekAppRunner::Generation(const RunHandle& run)
{
    return run ? run->generation : 0;
}

std::uint64_t VekAppRunner::CurrentGeneration() const
{
    std::lock_guard lock(runMutex_);
    // Counts every Start that got past the running check, including those whose spawn then failed.
    return lastGeneration_;
}

bool VekAppRunner::IsLiveGeneration(std::uint64_t generation) const
{
    // 0 is never live. liveGeneration_ moves to each new run in Start and drops to 0 in the
    // destructor, or when another thread stops the run it names.
    return generation != 0 && liveGeneration_.load(std::memory_order_acquire) == generation;
}

std::string VekAppRunner::CurrentLine() const
{
    RunHandle run = CurrentRun();
    return run ? run->splitter.Current() : std::string();
}

std::string VekAppRunner::ErrorText() const
{
    std::lock_guard lock(errorMutex_);
    return errorText_;
}

std::int32_t VekAppRunner::ExitCode() const
{
    RunHandle run = CurrentRun();
    return run ? run->exitCode.load() : 0;
}

std::int64_t VekAppRunner::StartTime() const
{
    RunHandle run = CurrentRun();
    return run ? run->startTime.load() : 0;
}

std::int64_t VekAppRunner::LastOutputTime() const
{
    RunHandle run = CurrentRun();
    return run ? run->lastOutputTime.load() : 0;
}

std::uint32_t VekAppRunner::ProcessId() const
{
    return processId_;
}

void VekAppRunner::SetProcessId(std::uint32_t id)
{
    processId_ = id;
}

bool VekAppRunner::IsRunning() const
{
    RunHandle run = CurrentRun();
    return run && run->running;
}

pid_t VekAppRunner::ChildPid() const
{
    RunHandle run = CurrentRun();
    return run ? run->child.Pid() : 0;
}

bool VekAppRunner::EndedDuringStart() const
{
    RunHandle run = CurrentRun();
    return run && run->endedDuringStart;
}

// ---- errors -----------------------------------------------------------------

void VekAppRunner::AddErrorText(std::string_view message)
{
    {
        std::lock_guard lock(errorMutex_);
        // Entries are joined with CR LF, and a message that would push the text past
        // kErrorTextCapacity is dropped whole: with 3 characters stored, a 10-character message
        // needs room for 15. DoError is raised either way.
        const size_t sep = errorText_.empty() ? 0 : 2;
        if (errorText_.size() + sep + message.size() <= kErrorTextCapacity) {
            if (sep)
                errorText_ += "\r\n";
            errorText_ += message;
        }
    }
    DoError();
}

void VekAppRunner::AddSystemErrorText(int errorNumber)
{
    AddErrorText(std::error_code(errorNumber, std::generic_category()).message());
}

std::string VekAppRunner::TakeErrorText()
{
    std::lock_guard lock(errorMutex_);
    std::string taken;
    // Swapping leaves errorText_ empty, so each message is taken only once.
    taken.swap(errorText_);
    return taken;
}

// ---- pure helpers -------------------------------------------------------------

bool VekAppRunner::NeedsTempBatch(std::string_view appName)
{
    // Only the last path component counts: "/docs/report.PDF" gives "pdf" and true, while
    // "run.EXE", a name with no dot and a leading-dot name such as ".profile" all give false.
    const size_t slash = appName.rfind('/');
    const std::string_view name
        = slash == std::string_view::npos ? appName : appName.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string ext = sd::ToLowerAscii(name.substr(dot + 1));
    return ext != "com" && ext != "bat" && ext != "exe";
}

std::vector<std::string> VekAppRunner::BuildEnvironmentBlock(std::string_view strings)
{
    std::vector<std::string> entries;
    std::string entry;
    // Splits on CR, LF or CR LF, and an empty line ends the block, dropping all after it:
    // "A=1\r\nB=2\r\n\r\nC=3" yields {"A=1", "B=2"}, and a text that starts with a line break
    // yields nothing.
    for (size_t i = 0; i < strings.size(); ++i) {
        const char c = strings[i];
        if (c != '\r' && c != '\n') {
            entry += c;
            continue;
        }
        if (i + 1 < strings.size() && strings[i + 1] == '\n')
            ++i;
        if (entry.empty())
            return entries; // two zeros in a row: the block ends
        entries.push_back(std::move(entry));
        entry.clear();
    }
    if (!entry.empty())
        entries.push_back(std::move(entry));
    return entries;
}

std::string VekAppRunner::ComposeCommandLine(std::string_view appName, std::string_view arguments)
{
    // With no name, the arguments are the whole line. With a name but no arguments, the line is
    // empty and BuildSpawnCommand then uses the name alone. A name with blanks gets quotes:
    // "/opt/my app" with "-v" gives "\"/opt/my app\" -v".
    if (appName.empty())
        return std::string(arguments);
    if (arguments.empty())
        return {};
    std::string line;
    if (appName.find(' ') != std::string_view::npos && appName.front() != '"')
        line.append("\"").append(appName).append("\"");
    else
        line.append(appName);
    line.append(" ").append(arguments);
    return line;
}

VekAppRunner::SpawnCommand VekAppRunner::BuildSpawnCommand(
    std::string_view appName, std::string_view arguments)
{
    SpawnCommand cmd;
    // The checks run in this order, so a name that is too long reports ENAMETOOLONG before any
    // size or NUL check of the arguments.
    if (appName.size() > kAppNameCapacity) {
        cmd.error = ENAMETOOLONG;
        return cmd;
    }
    const std::string line = ComposeCommandLine(appName, arguments);
    if (arguments.size() > kArgumentsCapacity || line.size() > kCommandLineCapacity) {
        cmd.error = E2BIG;
        return cmd;
    }
    // A NUL would silently cut an argument short.
    if (HasNul(appName) || HasNul(arguments)) {
        cmd.error = EINVAL;
        return cmd;
    }
    if (appName.empty()) {
        cmd.argv = sd::SplitCommandLine(line);
        if (cmd.argv.empty()) {
            cmd.error = EINVAL;
            return cmd;
        }
        cmd.program = cmd.argv.front();
    } else {
        if (appName.front() == '"') {
            const auto parts = sd::SplitCommandLine(appName);
            cmd.program = parts.empty() ? std::string() : parts.front();
        } else {
            cmd.program = appName;
        }
        if (!line.empty())
            cmd.argv = sd::SplitCommandLine(line);
        // The name itself may split into nothing (blanks and TABs only).
        if (cmd.argv.empty())
            cmd.argv.push_back(cmd.program);
        // The name replaces the first word of the split line, so however the line split it,
        // argv[0] is the name as given, or its first quoted word.
        cmd.argv.front() = cmd.program;
    }
    if (cmd.program.empty())
        cmd.error = ENOENT;
    return cmd;
}

void VekAppRunner::ResolveProgram(
    SpawnCommand& cmd, std::string_view appName, std::string_view arguments)
{
    if (cmd.argv.empty())
        return;
    const std::string& program = cmd.argv.front();
    // A bare name counts when it is found on the search path; a name with a slash must itself be
    // an executable file.
    const bool runnable = IsExecutableFile(program)
        || (program.find('/') == std::string::npos
            && !sd::platform::FindOnSearchPath(program).empty());
    if (runnable)
        return;
    if (!appName.empty()) {
        // A document named as the program is handed to the desktop's opener
        // (no script, no command interpreter). The opener takes one file and
        // nothing else, so the arguments stay behind.
        if (NeedsTempBatch(program)) {
            const std::string document = program;
            cmd.program = kDocumentOpener;
            cmd.argv = { kDocumentOpener, document };
        }
        return;
    }
    // An unquoted program path with blanks: each blank-ended front part of
    // the line in turn, shortest first, names the program when it is an
    // executable file; the rest are its arguments.
    std::string_view line = arguments;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.empty() || line.front() == '"')
        return;
    // Tries each blank in turn. For "/opt/my tools/run -x" it tests "/opt/my", then "/opt/my
    // tools/run", and if that one is executable argv becomes {"/opt/my tools/run", "-x"}. Only
    // spaces end a candidate, not TABs.
    for (size_t blank = line.find(' '); blank != std::string_view::npos;
         blank = line.find(' ', blank + 1)) {
        const std::string candidate(line.substr(0, blank));
        if (!IsExecutableFile(candidate))
            continue;
        std::vector<std::string> argv
            = sd::SplitCommandLine("x " + std::string(line.substr(blank + 1)));
        argv.front() = candidate;
        cmd.program = candidate;
        cmd.argv = std::move(argv);
        return;
    }
    // The whole line may be the program, with no arguments.
    if (IsExecutableFile(std::string(line))) {
        cmd.program = std::string(line);
        cmd.argv = { cmd.program };
    }
}

// ---- start --------------------------------------------------------------------

bool VekAppRunner::Start(std::string_view arguments)
{
    if (IsRunning()) {
        AddErrorText(kStillRunningText);
        return false;
    }
    {
        std::lock_guard lock(errorMutex_);
        errorText_.clear();
    }
    processId_ = 0;

    // The new run, with its generation made live, is published before the spawn, so a failed Start
    // still leaves a run that reports not running.
    auto run = std::make_shared<Run>();
    {
        std::lock_guard lock(runMutex_);
        run->generation = ++lastGeneration_;
        run_ = run;
        liveGeneration_ = run->generation;
    }
    // A non-empty argument also replaces the stored arguments for later Starts.
    if (!arguments.empty())
        SetArguments(arguments);

    std::string appName, args, envText, folder;
    bool redirect;
    {
        // The options are copied once under the lock, so changes made while the child starts apply
        // to the next Start.
        std::lock_guard lock(optionsMutex_);
        appName = appName_;
        args = arguments_;
        envText = environment_;
        folder = currentFolder_;
        redirect = redirect_;
    }

    // Adds two entries, the fixed text and the system text, joined by CR LF.
    auto fail = [this](int error) {
        AddErrorText("Unable to create process:");
        AddSystemErrorText(error);
        return false;
    };

    int inPipe[2] = { -1, -1 };
    int outPipe[2] = { -1, -1 };
    auto closePipes = [&] {
        CloseFd(inPipe[0]);
        CloseFd(inPipe[1]);
        CloseFd(outPipe[0]);
        CloseFd(outPipe[1]);
    };
    if (redirect) {
        if (!MakePipe(inPipe)) {
            AddErrorText("Cannot create stdin pipe.");
            return false;
        }
        if (!MakePipe(outPipe)) {
            closePipes();
            AddErrorText("Cannot create stdout pipe.");
            return false;
        }
        // Set non-blocking so a read never waits; PollOutput reads only as much as FIONREAD
        // reports.
        fcntl(outPipe[0], F_SETFL, fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
        // A child that writes fast then runs ahead of our reading for longer
        // before it waits, and each read takes more: far fewer switches
        // between the two. Without the room (the user's pipe quota) the
        // pipe keeps its default size.
        fcntl(outPipe[0], F_SETPIPE_SZ, static_cast<int>(kPipeCapacity));
        // Nothing ever writes to the child's input: it sees the end at once.
        CloseFd(inPipe[1]);
    }

    const bool customEnv = !envText.empty();
    if (envText.size() > kEnvironmentCapacity) {
        closePipes();
        return fail(E2BIG);
    }
    if (folder.size() > kFolderCapacity) {
        closePipes();
        return fail(ENAMETOOLONG);
    }
    if (HasNul(envText) || HasNul(folder)) {
        closePipes();
        return fail(EINVAL);
    }
    const std::vector<std::string> envEntries = BuildEnvironmentBlock(envText);

    SpawnCommand cmd = BuildSpawnCommand(appName, args);
    if (cmd.error) {
        closePipes();
        return fail(cmd.error);
    }
    ResolveProgram(cmd, appName, args);

    sd::platform::ChildStart start;
    start.argv = std::move(cmd.argv);
    if (customEnv)
        start.environment = envEntries;
    start.folder = folder;
    if (redirect) {
        start.stdIn = inPipe[0];
        start.stdOut = outPipe[1];
        // stdout and stderr share the one pipe, so their lines arrive interleaved in the order
        // written.
        start.stdErr = outPipe[1];
    } else {
        start.stdIn = sd::platform::ChildStart::kDevNull;
    }
    start.nice = NiceForPriority(priority_);
    const int rc = run->child.Start(start);
    // Our copies of the child's ends are closed whether or not the spawn worked; with the write
    // end still open here, the pipe would never report its end after the child exits.
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    if (rc != 0) {
        closePipes();
        return fail(rc);
    }
    run->outRead = outPipe[0];
    outPipe[0] = -1;
    // Without redirection there is no pipe, so output counts as ended from the start.
    run->outputEnded = run->outRead < 0;
    run->startTime = Now();
    run->lastOutputTime = 0;
    // running is set before the begin hook, so a killing Stop inside the hook does signal the
    // child.
    run->running = true;

    DoProcessBegins();
    run->begun = true;
    // A Stop inside the begin callback found no begun flag: it owes the exit.
    if (run->stopClaimed)
        run->endedDuringStart = true;
    run->ready = true;
    // Wakes a poller that is already waiting in WaitForActivity.
    Wake();
    return true;
}

// ---- polling ------------------------------------------------------------------

bool VekAppRunner::RunPollLoop()
{
    return RunPollLoop(CurrentRun());
}

bool VekAppRunner::PollOutput()
{
    return PollOutput(CurrentRun());
}

bool VekAppRunner::RunPollLoop(const RunHandle& run)
{
    if (!run)
        return true;
    run->poller = std::this_thread::get_id();
    Run* const previous = tPolledRun;
    tPolledRun = run.get();
    // A false PollOutput means the child ended with nothing left to read, or the run was
    // cancelled; the loop then marks the run not running. The function always returns true.
    while (run->running && !run->killRequest && !run->detachRequest) {
        if (!PollOutput(run)) {
            run->running = false;
            break;
        }
    }
    tPolledRun = previous;
    return true;
}

bool VekAppRunner::PollOutput(const RunHandle& run)
{
    if (!run || !run->child.IsStarted() || run->linesCancelled)
        return false;
    // exitCode holds kExitCodeNotRead while the exit is checked and during the wait below;
    // otherwise it holds kStillActive or the mapped code.
    run->exitCode = kExitCodeNotRead;
    const std::optional<ChildExit> ended = run->child.PeekExit();
    const bool exited = ended.has_value();
    run->exitCode = exited ? MapExit(*ended, run->killCode) : kStillActive;

    int available = 0;
    // FIONREAD gives the number of bytes waiting in the pipe; if the call fails, the pipe is
    // treated as ended.
    if (!run->outputEnded && ioctl(run->outRead, FIONREAD, &available) != 0) {
        run->outputEnded = true;
        available = 0;
    }
    if (available == 0 && exited)
        return false;

    if (available == 0) {
        run->exitCode = kExitCodeNotRead;
        // Nothing to read and the child still running: sleep up to sleepTime_ milliseconds, cut
        // short by the child's end, a Wake or new output.
        WaitForActivity(*run, sleepTime_);
    } else {
        if (!run->readBuffer)
            run->readBuffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
        char* const block = run->readBuffer.get();
        auto deliver = [this, &run](const std::string& line) { DeliverLine(*run, line); };
        // Reads until the counted bytes are taken, in blocks of at most kReadBlock; EINTR retries,
        // and a read that returns 0 or fails stops early.
        while (available > 0) {
            run->lastOutputTime = Now();
            const ssize_t n = read(
                run->outRead, block, std::min<size_t>(static_cast<size_t>(available), kReadBlock));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            available -= static_cast<int>(n);
            run->splitter.Feed(block, static_cast<size_t>(n), deliver, &run->linesCancelled);
        }
    }
    // A Stop from another thread has ended this child: no tick for it.
    if (run->linesCancelled)
        return false;
    DoTick();
    // The child has ended and all it wrote was in the pipe by then, so
    // that read took it. A grandchild that keeps the pipe open and writing
    // is not waited for.
    return !exited;
}

void VekAppRunner::WaitForActivity(Run& run, std::int32_t milliseconds)
{
    // Watches at most three descriptors: the child's exit fd, the eventfd and our pipe end. A
    // negative wait is treated as 0, so the poll then does not block.
    pollfd fds[3];
    nfds_t count = 0;
    // Without a pidfd the end is noticed at the next step, after the sleep.
    if (run.child.ExitFd() >= 0)
        fds[count++] = { run.child.ExitFd(), POLLIN, 0 };
    const int wakeIndex = wakeFd_ >= 0 ? static_cast<int>(count) : -1;
    if (wakeFd_ >= 0)
        fds[count++] = { wakeFd_, POLLIN, 0 };
    int outIndex = -1;
    if (!run.outputEnded && run.outRead >= 0) {
        outIndex = static_cast<int>(count);
        fds[count++] = { run.outRead, POLLIN, 0 };
    }
    if (poll(fds, count, std::max(0, milliseconds)) <= 0)
        return;
    if (wakeIndex >= 0 && (fds[wakeIndex].revents & POLLIN)) {
        std::uint64_t value;
        // One read resets the eventfd counter to zero, so several Wakes before it count as one.
        [[maybe_unused]] ssize_t r = read(wakeFd_, &value, sizeof value);
    }
    // All writers gone and nothing left: stop watching the pipe, or every
    // later poll would return at once.
    if (outIndex >= 0 && (fds[outIndex].revents & (POLLHUP | POLLERR | POLLNVAL))
        && !(fds[outIndex].revents & POLLIN))
        run.outputEnded = true;
}

void VekAppRunner::Wake()
{
    if (wakeFd_ >= 0) {
        // The eventfd is non-blocking, so this write never waits; its result is ignored.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
    }
}

void VekAppRunner::DeliverLine(Run& run, const std::string& line)
{
    // The previous value is restored, so a line delivered from inside another line's hook leaves
    // the outer value intact.
    const std::uint64_t previous = tDeliveringGeneration;
    tDeliveringGeneration = run.generation;
    DoProcessLine(line);
    tDeliveringGeneration = previous;
}

std::uint64_t VekAppRunner::DeliveringGeneration()
{
    return tDeliveringGeneration;
}

void VekAppRunner::ClearRunningFlag()
{
    // Inside the poll loop this ends the run this thread polls, not a newer run_.
    if (tPolledRun)
        tPolledRun->running = false;
    else if (RunHandle run = CurrentRun())
        run->running = false;
}

std::uint64_t VekAppRunner::PolledGeneration()
{
    return tPolledRun ? tPolledRun->generation : 0;
}

bool VekAppRunner::PolledRunIsRunning()
{
    return tPolledRun && tPolledRun->running;
}

bool VekAppRunner::PolledOutputWaiting(std::int32_t waitMs)
{
    const Run* run = tPolledRun;
    if (!run || run->outputEnded || run->outRead < 0)
        return false;
    // A pipe at its end reports POLLHUP alone: POLLIN means bytes to read.
    pollfd fd { run->outRead, POLLIN, 0 };
    return poll(&fd, 1, std::max(0, waitMs)) > 0 && (fd.revents & POLLIN);
}

void VekAppRunner::RequestKill()
{
    // Only sets the flag and wakes the poller; the loop leaves at its next check, and only a Stop
    // signals the child.
    if (RunHandle run = CurrentRun())
        run->killRequest = true;
    Wake();
}

void VekAppRunner::RequestDetach()
{
    if (RunHandle run = CurrentRun())
        run->detachRequest = true;
    Wake();
}

// ---- stop ---------------------------------------------------------------------

bool VekAppRunner::Stop(bool kill, std::int32_t timeoutMs)
{
    return Stop(CurrentRun(), kill, timeoutMs);
}

bool VekAppRunner::Stop(const RunHandle& run, bool kill, std::int32_t timeoutMs)
{
    return StopRun(run, kill, timeoutMs, true);
}

bool VekAppRunner::StopRun(
    const RunHandle& run, bool kill, std::int32_t timeoutMs, bool raiseEvents)
{
    if (!run || !run->child.IsStarted())
        return true;
    bool expected = false;
    if (!run->stopClaimed.compare_exchange_strong(expected, true))
        return true; // another Stop does (or did) it for this child
    // From another thread the poller may be in the middle of a read, so linesCancelled makes it
    // stop delivering and skip the tick. From the poller itself, for example within a line hook,
    // nothing is cancelled.
    if (run->poller.load() != std::this_thread::get_id()) {
        run->linesCancelled = true;
        // A newer child keeps its own liveness.
        std::uint64_t live = run->generation;
        liveGeneration_.compare_exchange_strong(live, 0);
    }
    // -1 picks kStopTimeoutMs; any other negative value sends SIGTERM without waiting.
    if (timeoutMs == -1)
        timeoutMs = kStopTimeoutMs;

    // The child leads a process group of its own: stopping it stops what it
    // started in that group too, so grandchildren do not pile up. Only ever
    // the group of the child we spawned, while it is not reaped.
    sd::platform::ChildProcess& child = run->child;
    if (run->running && kill && !run->detachRequest) {
        // 0 kills at once and reports 0. A positive timeout sends SIGTERM and waits, and on
        // timeout kills and reports 1. A child that ended in time reports its own exit, for
        // example 143 when SIGTERM ended it.
        if (timeoutMs == 0) {
            run->killCode = 0;
            child.SignalGroup(SIGKILL);
        } else {
            child.SignalGroup(SIGTERM);
            if (timeoutMs > 0 && !child.WaitForExit(std::chrono::milliseconds(timeoutMs))) {
                run->killCode = 1;
                child.SignalGroup(SIGKILL);
            } else if (timeoutMs > 0) {
                // The child ended on the request; members of its group
                // that ignored it go too.
                child.SignalGroup(SIGKILL);
            }
        }
    }
    run->running = false;
    Wake();

    // Flushes the last partial line; it reaches DoProcessLine only when events are raised.
    run->splitter.Flush([&](const std::string& line) {
        if (raiseEvents)
            DeliverLine(*run, line);
    });

    bool exited = child.HasExited();
    // After our SIGKILL the child gets up to one second to end, so it can be reaped here.
    if (!exited && run->killCode >= 0)
        exited = child.WaitForExit(std::chrono::milliseconds(1000));
    if (exited) {
        if (const std::optional<ChildExit> exit = child.Reap())
            run->exitCode = MapExit(*exit, run->killCode);
    } else {
        // Left running (detached, or not killed): the reaper collects it
        // once it ends.
        run->exitCode = run->killCode >= 0 ? run->killCode.load() : kStillActive;
    }

    // Close our end of the pipe. The poller may still hold its number, so
    // it is pointed at /dev/null rather than closed: the number is never
    // reused for another file while the poller can still read it.
    if (run->outRead >= 0) {
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0) {
            dup3(devNull, run->outRead, O_CLOEXEC);
            close(devNull);
        }
    }
    run->outputEnded = true;
    run->running = false;
    // Raised only when DoProcessBegins was raised and no earlier stop raised it. A Stop inside the
    // begin hook raises none, and Start marks endedDuringStart instead.
    if (run->begun.exchange(false) && raiseEvents)
        DoProcessExits();
    return true;
}

// ---- callbacks ----------------------------------------------------------------

void VekAppRunner::DoProcessLine(const std::string&)
{
}
// The hooks are empty here. DoProcessLine gets each output line, DoProcessBegins follows a
// successful spawn, DoProcessExits comes from a Stop, DoTick follows each poll step that was not
// cancelled, and DoError follows each added error.
void VekAppRunner::DoProcessBegins()
{
}
void VekAppRunner::DoProcessExits()
{
}
void VekAppRunner::DoTick()
{
}
void VekAppRunner::DoError()
{
}
