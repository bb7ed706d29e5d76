#pragma once
// VekAppRunner: starts one child program at a time, reads its standard output
// and error through a pipe, cuts them into lines, stops the child, and
// reports all of it through five virtual callbacks. It owns no thread: a
// worker (VekAppRunnerThreadWrapper) polls, the caller's thread starts and
// may stop.
//
// The child is started from an argument list (sd::platform::ChildProcess),
// never through a shell: the command line is split the way the Microsoft C
// runtime builds argv (sd::SplitCommandLine). Every child gets fresh pipes,
// so output of one child (or of a grandchild that outlives it) never reaches
// the next. Its standard input is an empty pipe (redirected) or /dev/null, so
// a child that reads its input sees the end at once. Signals go only to the
// child this object spawned and its process group (it leads one of its own),
// while it is unreaped: never to a stored or written process id. Polling
// ends once the child has ended and what it wrote is read; a grandchild that
// holds the pipe open is not waited for. A child left running is reaped once
// it ends, without anyone waiting for it.
//
// Exit codes: a normal exit gives the child's code; a child ended by a signal
// gives 128 + the signal number, except that a child killed by Stop after
// its timeout gives 1 and one killed by Stop with timeout 0 gives 0. While
// the child runs the exit code reads kStillActive or kExitCodeNotRead.
//
// Threads: Start, the setters and Stop run on the caller's thread;
// RunPollLoop, PollOutput and the callbacks they raise on the worker. Stop
// may run on both at once; its effects (kill, flush, reap, DoProcessExits)
// happen once per child. Once a Stop from another thread than the poller
// has begun, the poller delivers no further line of that child. The state
// getters may be called from any thread.

#include "common/core/OutputLineSplitter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Show command of the child's first window (kept and reported; a child here
// has no window that we place).
enum TVAR_WindowState : std::int32_t {
    ShowWindow_Normal,
    ShowWindow_Minimized,
    ShowWindow_Maximized,
    ShowWindow_Hidden,
    ShowWindow_Paneled,
};

enum TVAR_Priority : std::int32_t {
    ProcessPriority_Normal,
    ProcessPriority_Idle,
    ProcessPriority_High,
    ProcessPriority_Realtime,
};

class VekAppRunner {
public:
    // Window-state and priority tables, each closed by kTableEnd; a value's
    // position in its table is its TVAR_* member.
    static constexpr std::int32_t kTableEnd = 31416;
    static constexpr std::int32_t kPaneledMarker = 9872;
    static constexpr std::int32_t kWindowStates[] = { 1, 7, 3, 0, kPaneledMarker, kTableEnd };
    static constexpr std::uint32_t kPriorities[] = { 0x20, 0x40, 0x80, 0x100, kTableEnd };

    static constexpr std::int32_t kExitCodeNotRead = -9;
    static constexpr std::int32_t kStillActive = 259;
    static constexpr std::int32_t kStopTimeoutMs = 5000;

    // Capacities in bytes. A longer text is refused at Start with an error.
    static constexpr size_t kAppNameCapacity = 999;
    static constexpr size_t kArgumentsCapacity = 1999;
    static constexpr size_t kCommandLineCapacity = 1999;
    static constexpr size_t kEnvironmentCapacity = 4999;
    static constexpr size_t kFolderCapacity = 999;
    static constexpr size_t kTempFolderCapacity = 259;
    static constexpr size_t kErrorTextCapacity = 999;
    // One read from the output pipe. Larger than a line: a read call costs
    // far more than the bytes it moves, and lines are cut across blocks anyway.
    static constexpr size_t kReadBlock = 256 * 1024;
    // What the output pipe asks to hold (the system's usual largest for an
    // unprivileged process).
    static constexpr size_t kPipeCapacity = 1024 * 1024;

    // Program that opens a document named as the application (instead of a
    // batch file that a command interpreter would run).
    static constexpr const char* kDocumentOpener = "xdg-open";

    static constexpr const char* kStillRunningText
        = "Unable to spawn new process because prior process is still running.";

    // Position of a value in its table; 0 when it is not there.
    static int WindowStatePosition(std::int32_t showState);
    static int PriorityPosition(std::uint32_t priorityClass);

    VekAppRunner();
    // Stops a child that no Stop has ended yet (killing it, as the
    // kill-on-destroy flag says) without raising callbacks; bounded by the
    // stop timeout.
    virtual ~VekAppRunner();
    VekAppRunner(const VekAppRunner&) = delete;
    VekAppRunner& operator=(const VekAppRunner&) = delete;

    // ---- options: read at Start ------------------------------------------
    std::string AppName() const;
    // Stores the name (short names do not exist here, so it stays as given).
    void SetAppName(std::string_view name);
    std::string Arguments() const;
    void SetArguments(std::string_view arguments);
    // One name=value pair per line; empty: the child inherits our environment.
    std::string EnvironmentStrings() const;
    void SetEnvironmentStrings(std::string_view strings);
    // The child's working folder; empty: ours.
    std::string CurrentFolder() const;
    void SetCurrentFolder(std::string_view folder);
    // Kept for callers; no temporary script is ever written.
    std::string TempFolder() const;
    void SetTempFolder(std::string_view folder);
    bool RedirectStdio() const;
    void SetRedirectStdio(bool redirect);
    std::int32_t WindowShowState() const;
    void SetWindowShowState(std::int32_t showState);
    bool EchoInput() const;
    void SetEchoInput(bool echo);
    bool KillOnDestroy() const { return true; }
    std::uint32_t PriorityClass() const;
    // Stores the class and applies it to a running child at once.
    void SetPriority(std::uint32_t priorityClass);
    std::int32_t SleepTime() const;
    void SetSleepTime(std::int32_t milliseconds);
    std::int32_t StopTimeout() const { return kStopTimeoutMs; }

    // ---- running ---------------------------------------------------------
    // Starts a child; non-empty arguments replace the stored ones first.
    // False, with the error text filled, when it cannot be started or a
    // child still runs.
    bool Start(std::string_view arguments = {});
    // Polls the current child until it is gone or a request ends the loop.
    bool RunPollLoop();
    // One poll step of the current child; false when it is gone.
    bool PollOutput();
    // Stops the current child and its process group: with kill, asks them to
    // end (SIGTERM), waits up to timeoutMs (-1: the stop timeout) for the
    // child and then kills the group (SIGKILL); with timeout 0 kills at once;
    // with another negative timeout only asks.
    // Then flushes the unfinished line, reads the exit code, closes the
    // pipes and raises DoProcessExits when DoProcessBegins was raised.
    bool Stop(bool kill, std::int32_t timeoutMs);
    // End the poll loop; a later Stop kills (kill) or leaves the child (detach).
    void RequestKill();
    void RequestDetach();
    // Wakes a poll step that sleeps, so it sees requests at once.
    void Wake();

    // ---- errors ----------------------------------------------------------
    // Adds a message (CR LF between messages) while the text stays under
    // 1000 bytes; raises DoError either way.
    void AddErrorText(std::string_view message);
    // Adds the system's text for an errno value.
    void AddSystemErrorText(int errorNumber);
    // Returns the error text and empties it.
    std::string TakeErrorText();

    // ---- state: any thread ------------------------------------------------
    std::string CurrentLine() const;
    std::string ErrorText() const;
    std::int32_t ExitCode() const;
    std::int64_t StartTime() const; // seconds since 1970, 0 = none
    std::int64_t LastOutputTime() const; // seconds since 1970, 0 = none
    // The id of a child whose visible main window is known; always 0 here,
    // as children have no window we track. Writing it changes nothing that
    // Stop signals.
    std::uint32_t ProcessId() const;
    void SetProcessId(std::uint32_t id);
    bool IsRunning() const;
    // The current child's real process id, 0 before the first start.
    pid_t ChildPid() const;
    // True when the current child was stopped while DoProcessBegins ran, so
    // no DoProcessExits was raised for it.
    bool EndedDuringStart() const;

    // ---- runs: for the worker ---------------------------------------------
    // One started child with its pipes and state. A worker keeps the handle
    // of the child it polls, so a newer Start never mixes with it.
    class Run;
    using RunHandle = std::shared_ptr<Run>;
    RunHandle CurrentRun() const;
    // The run's Start has completed (successfully): it may be polled.
    static bool IsStartComplete(const RunHandle& run);
    static std::uint64_t Generation(const RunHandle& run);
    std::uint64_t CurrentGeneration() const;
    // True while generation names the current child and no Stop from
    // another thread than its poller has begun. Takes no lock: it is asked
    // once per line delivered.
    bool IsLiveGeneration(std::uint64_t generation) const;
    bool RunPollLoop(const RunHandle& run);
    bool PollOutput(const RunHandle& run);
    bool Stop(const RunHandle& run, bool kill, std::int32_t timeoutMs);

    // ---- pure helpers (public for tests) ----------------------------------
    // True when the file name's extension (after a "." that is not its
    // first character; folders on the way do not count) is none of com, bat,
    // exe: such a name is a document.
    static bool NeedsTempBatch(std::string_view appName);
    // CR or LF, with one LF behind it, ends an entry; an empty entry ends
    // the block.
    static std::vector<std::string> BuildEnvironmentBlock(std::string_view strings);
    // The application name (quoted when it holds a blank and is not quoted
    // yet), a blank and the arguments; either alone when the other is empty
    // (the name alone gives no command line).
    static std::string ComposeCommandLine(std::string_view appName, std::string_view arguments);
    struct SpawnCommand {
        std::string program;
        std::vector<std::string> argv;
        int error = 0; // errno value when the command cannot be built
    };
    // Program and argument list for the name and arguments (no file checks).
    static SpawnCommand BuildSpawnCommand(std::string_view appName, std::string_view arguments);
    // Settles the program with file checks, when it is no executable file
    // as it stands nor a name found on the search path ("python3.11"): with
    // an application name that is a document, the desktop's opener opens it
    // (without the arguments: it takes one file); without an application
    // name, an unquoted line whose program path holds blanks is tried front
    // part by front part ("/opt/my app/tool -x": "/opt/my", then
    // "/opt/my app/tool"), as a process start does.
    static void ResolveProgram(
        SpawnCommand& cmd, std::string_view appName, std::string_view arguments);
    // Nice value for a priority class (unknown classes: 0).
    static int NiceForPriority(std::uint32_t priorityClass);

protected:
    // All empty here. DoProcessLine gets one finished line; during the call
    // CurrentLine() shows it.
    virtual void DoProcessLine(const std::string& line);
    virtual void DoProcessBegins();
    virtual void DoProcessExits();
    virtual void DoTick();
    virtual void DoError();

    // From a callback of the poll loop: ends the loop after this step.
    void ClearRunningFlag();
    // From a callback of the poll loop: the child being polled (0: none)
    // and whether it still counts as running.
    static std::uint64_t PolledGeneration();
    static bool PolledRunIsRunning();
    // From a callback of the poll loop: the child's output holds bytes not
    // read yet (or does within waitMs), so the next step reads on without
    // waiting.
    static bool PolledOutputWaiting(std::int32_t waitMs = 0);
    // From DoProcessLine: the generation of the child whose line it is.
    static std::uint64_t DeliveringGeneration();

private:
    bool StopRun(const RunHandle& run, bool kill, std::int32_t timeoutMs, bool raiseEvents);
    void DeliverLine(Run& run, const std::string& line);
    void WaitForActivity(Run& run, std::int32_t milliseconds);

    template <class T> T ReadOption(const T& field) const
    {
        std::lock_guard lock(optionsMutex_);
        return field;
    }
    template <class T, class V> void WriteOption(T& field, const V& value)
    {
        std::lock_guard lock(optionsMutex_);
        field = value;
    }

    mutable std::mutex optionsMutex_;
    std::string appName_;
    std::string arguments_;
    std::string environment_;
    std::string currentFolder_;
    std::string tempFolder_;
    bool redirect_ = true;
    std::int32_t showState_ = 1;
    bool echoInput_ = false;
    std::atomic<std::uint32_t> priority_ { 0x20 };
    std::atomic<std::int32_t> sleepTime_ { 50 };

    mutable std::mutex errorMutex_;
    std::string errorText_;

    mutable std::mutex runMutex_;
    RunHandle run_;
    std::uint64_t lastGeneration_ = 0;
    // The current child's generation until a Stop from another thread than
    // its poller begins; 0 then and before the first start.
    std::atomic<std::uint64_t> liveGeneration_ { 0 };
    std::atomic<std::uint32_t> processId_ { 0 };

    int wakeFd_ = -1; // eventfd: requests and stops wake a sleeping poll
};
