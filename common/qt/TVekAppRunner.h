#pragma once
// TVekAppRunner: the runner component that forms hold. It runs one child
// program at a time under a worker thread (VekAppRunnerThreadWrapper), which
// owns the runner core (VekAppRunnerWrapper) and polls the child.
//
// Events and their threads (sender = the worker thread object):
//   OnProcessBegins  the thread that calls Execute;
//   OnTick           the worker, after each poll step;
//   OnProcessLineV2  each line first, on the worker (or on the caller of
//                    Stop for the unfinished last line that Stop flushes);
//   OnProcessLine    each line after OnProcessLineV2, on the GUI thread;
//                    CurrentLine() shows the line. The worker hands lines
//                    over in batches, one OnProcessLine per line, in order,
//                    and reads on while the GUI thread raises them, at most
//                    one batch ahead; a line waits for more to join its
//                    batch only while output streams in, some 10 ms at most;
//                    every line has been raised before OnProcessExits and
//                    before a waiting Execute returns;
//   OnProcessExits   the worker when the child ended by itself; the caller
//                    of Stop, or of Execute when a handler of
//                    OnProcessBegins stopped the child;
//   OnError          the thread that meets the error.
// Handlers are assigned while no child runs; an OnProcessLine cleared by its
// own handler is raised for no further line. The worker never blocks on the
// GUI thread for good: a GUI thread waiting in Execute processes events, Stop
// never waits for the worker, and destruction abandons a pending hand-over.
// Once a Stop has begun, no further line of that child is delivered, and a
// line still queued for the GUI thread is dropped.
//
// Destroying the component raises no more events and leaves a running child
// running (it is reaped once it ends); call Stop first to end it. It may be
// destroyed from its own handlers and from events that a waiting Execute
// runs; sd::platform::DeferredDelete (platform/core/PumpGuard.h) postpones
// the destruction until those have returned.

#include "common/core/VekAppRunner.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VekAppRunnerThreadWrapper;

using TVekNotifyEvent = std::function<void(QObject* sender)>;
using TVekProcessLineEvent = std::function<void(const std::string& outputString)>;

// The six events of the runner.
struct VekAppRunnerEvents {
    TVekNotifyEvent OnTick;
    TVekNotifyEvent OnProcessLine;
    TVekNotifyEvent OnProcessExits;
    TVekNotifyEvent OnProcessBegins;
    TVekNotifyEvent OnError;
    TVekProcessLineEvent OnProcessLineV2;
};

// The core with its callbacks forwarded to the worker thread object.
class VekAppRunnerWrapper : public VekAppRunner {
public:
    // How long a poll step waits for more output before a small batch of
    // lines goes to an idle GUI thread.
    static constexpr std::int32_t kLingerMs = 1;

    explicit VekAppRunnerWrapper(VekAppRunnerThreadWrapper* owner)
        : owner_(owner)
    {
    }
    VekAppRunnerThreadWrapper* Owner() const { return owner_; }

protected:
    void DoProcessLine(const std::string& line) override;
    void DoProcessBegins() override;
    void DoProcessExits() override;
    // Ends the loop when the worker is asked to terminate; delivers a waiting
    // error text as one output line, else raises OnTick.
    void DoTick() override;
    void DoError() override;

private:
    VekAppRunnerThreadWrapper* owner_;
};

class VekAppRunnerThreadWrapper : public QThread {
    Q_OBJECT
public:
    static constexpr const char* kNotAllowedText
        = "Not allowed to execute a new thread until current one is stopped.";

    // events: the handlers to raise (the component's); must outlive this.
    explicit VekAppRunnerThreadWrapper(VekAppRunnerEvents& events, QObject* parent = nullptr);
    // Asks the worker to end and waits for it; the child is left running.
    ~VekAppRunnerThreadWrapper() override;

    // Starts a child (refused with a message box while one runs). Caller's thread.
    bool Start(std::string_view arguments);
    // True while the worker reports a running child; false before the first start.
    bool IsRunning() const;
    void SetRunning(bool value);
    // True from a start until the worker has finished with that child
    // (delivered its lines and raised OnProcessExits) or it failed to start.
    bool IsBusy() const;
    // Lets the worker run: starts it the first time, wakes it later.
    void Resume();
    // Asks the worker to end (it does at its next step).
    void Terminate();
    bool IsTerminated() const { return terminated_; }

    // Waits up to timeout for worker progress after the count seen.
    std::uint64_t ProgressCount() const;
    void WaitForProgress(std::uint64_t seen, std::chrono::milliseconds timeout);

    // The core; it lives as long as this object.
    VekAppRunnerWrapper* Core() const { return core_.get(); }
    bool LastResult() const { return lastResult_; }
    // The last line delivered; a line the worker delivers counts from the
    // end of its poll step, or from its hand-over to the GUI thread when
    // that comes first.
    std::string LineText() const;

    std::atomic<bool> KillThreadOnExit { true };
    // How long Stop waits for the asked child before it kills it.
    std::atomic<std::int32_t> StopWaitMs { 100 };
    // Panel settings: kept for the component's properties; no window is embedded.
    bool PanelCaption = false;
    std::int32_t PanelClient_MinWidth = 0;
    std::int32_t PanelClient_MaxWidth = 0;
    std::int32_t PanelClient_MinHeight = 0;
    std::int32_t PanelClient_MaxHeight = 0;
    bool PanelClient_GuessSizeLimits = false;
    bool PanelClient_DisableSizing = false;

    // Clears the handlers and leaves a running child running (at the end).
    virtual void Release();
    virtual void FireTick();
    // generation: the child the line belongs to (0: the current one).
    virtual void FireProcessLine(const std::string& text, std::uint64_t generation = 0);
    // Worker: hands the lines gathered for OnProcessLine to the GUI thread.
    // Unless all: keeps gathering while the previous batch is still being
    // raised, and while moreComing (output waits to be read) until the batch
    // has some size. all: returns once every line has been raised (or the
    // wrapper is terminated).
    void FlushLines(bool all = false, bool moreComing = false);
    // Worker: lines have gathered that would go to an idle GUI thread in a
    // small batch, so a moment's wait for more output pays.
    bool WantsMoreLines() const;
    // GUI thread, inside OnProcessLine: the line being delivered (valid
    // until the handler returns); else nothing.
    std::optional<std::string_view> DeliveredLine() const;
    virtual void FireProcessBegins();
    virtual void FireProcessExits();
    virtual void FireError();

protected:
    void run() override;

private:
    // Lines for the GUI thread: their bytes back to back and where each
    // ends, so gathering a line costs no allocation once the buffers have
    // grown, and a batch is reused once the GUI thread is done with it.
    struct LineBatch {
        std::uint64_t generation = 0;
        std::string bytes;
        std::vector<std::size_t> ends;

        std::size_t Count() const { return ends.size(); }
        void Add(std::string_view line)
        {
            bytes.append(line);
            ends.push_back(bytes.size());
        }
        std::string_view Line(std::size_t i) const
        {
            const std::size_t begin = i ? ends[i - 1] : 0;
            return std::string_view(bytes).substr(begin, ends[i] - begin);
        }
        void Clear()
        {
            bytes.clear();
            ends.clear();
        }
    };
    struct HandOver;
    class GuiCalls;
    std::shared_ptr<HandOver> HandLinesToGui(LineBatch lines);
    // GUI thread: raises OnProcessLine for each line of a batch.
    void RaiseLines(const LineBatch& lines);
    // Worker: waits until the hand-over is done (true) or the wrapper
    // terminated (false: the GUI thread may still be raising its lines).
    bool WaitForHandOver(const std::shared_ptr<HandOver>& handOver);
    // Worker: waits for the batch in flight and keeps its buffers.
    void FinishInFlight();
    bool InFlightDone() const;
    void SetLineText(std::string_view text);
    // Worker: its last line becomes the line text.
    void PublishLineText();
    void FinishRun(std::uint64_t generation);
    void NotifyProgress();

    VekAppRunnerEvents& events_;
    std::unique_ptr<VekAppRunnerWrapper> core_;
    std::unique_ptr<GuiCalls> guiContext_; // lives on the GUI thread; target of hand-overs

    mutable std::mutex runningMutex_;
    bool running_ = false;
    int startsInFlight_ = 0;
    // The run the worker finished last: one it finished while its Start was
    // still in flight is ended by that Start.
    std::uint64_t finishedGeneration_ = 0;

    std::atomic<bool> terminated_ { false };
    std::atomic<bool> lastResult_ { false };
    std::atomic<bool> workerStarted_ { false };
    std::atomic<bool> lineHandler_ { false }; // OnProcessLine was set at the last start

    mutable std::mutex lineMutex_;
    std::string lineText_;

    // Lines waiting for the GUI thread: worker only.
    static constexpr std::size_t kMaxBatch = 4096;
    static constexpr std::size_t kMaxBatchBytes = 1024 * 1024;
    static constexpr std::size_t kMinHandOverBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kMaxGather { 10 };
    bool BatchFull() const
    {
        return batch_.Count() >= kMaxBatch || batch_.bytes.size() >= kMaxBatchBytes;
    }
    LineBatch batch_;
    LineBatch spare_; // a raised batch's buffers, for the next one
    std::chrono::steady_clock::time_point batchStarted_;
    // The worker's last line: the last of batch_, or lastLine_; not the
    // line text yet while lineTextDue_.
    bool lastLineGathered_ = false;
    std::string lastLine_;
    bool lineTextDue_ = false;
    std::shared_ptr<HandOver> inFlight_; // the batch the GUI thread raises

    std::mutex handOverMutex_;
    std::shared_ptr<HandOver> pendingHandOver_;

    mutable std::mutex progressMutex_;
    std::condition_variable progressCv_;
    std::uint64_t progress_ = 0;
};

class TVekAppRunner : public QObject, public VekAppRunnerEvents {
    Q_OBJECT
public:
    explicit TVekAppRunner(QObject* parent = nullptr);
    ~TVekAppRunner() override;

    // Starts the child with the set properties (non-empty arguments replace
    // ComlineArgs). False at once when it cannot start. Waiting (not
    // asynchronous): processes the application's events until the worker has
    // finished with the child, so every line and OnProcessExits have been
    // raised when it returns true. Returns false at once, touching nothing,
    // when the component is destroyed by the events it runs, and false once
    // the program is asked to end (PumpGuard::Ending), after stopping the
    // child like Stop() does.
    bool Execute(std::string_view arguments = {}, bool asynchronous = false);
    // Ends the child (KillThreadOnExit: asks it, waits StopWait (100 ms
    // unless set; less when it ends sooner), then kills it with exit code 1)
    // or leaves it running (not KillThreadOnExit); raises
    // OnProcessExits on this thread.
    bool Stop();

    VekAppRunnerThreadWrapper* Thread() const { return thread_.get(); }

    // ---- properties ----
    std::string AppName() const;
    void SetAppName(std::string_view name);
    std::string ComlineArgs() const;
    void SetComlineArgs(std::string_view args);
    std::string EnvironmentStrings() const;
    void SetEnvironmentStrings(std::string_view strings);
    std::string CurrentDir() const;
    void SetCurrentDir(std::string_view folder);
    std::string TempDir() const;
    void SetTempDir(std::string_view folder);
    bool RedirectStdio() const;
    void SetRedirectStdio(bool redirect);
    TVAR_WindowState WindowShowState() const;
    void SetWindowShowState(TVAR_WindowState state);
    void SetRawWindowShowState(std::int32_t value);
    TVAR_Priority Priority() const;
    void SetPriority(TVAR_Priority priority);
    void SetRawPriority(std::uint32_t value);
    std::int32_t SleepTime() const;
    void SetSleepTime(std::int32_t milliseconds);
    bool SendInputToOutput() const;
    void SetSendInputToOutput(bool echo);
    bool KillThreadOnExit() const;
    void SetKillThreadOnExit(bool kill);
    // Time a child that cleans up after itself needs to end once asked.
    std::int32_t StopWait() const;
    void SetStopWait(std::int32_t milliseconds);
    // The line being assembled; inside OnProcessLine, the line delivered.
    std::string CurrentLine() const;
    bool PanelCaption() const;
    void SetPanelCaption(bool value);
    double roRunningTime() const;
    double roTimeSinceLastOutput() const;
    bool roIsRunning() const;
    // Takes the error text: returns it and empties it.
    std::string roErrorStrings();
    bool roAnyErrors() const;
    std::uint32_t roExitCode() const;
    std::int32_t PanelClient_MinWidth() const;
    void SetPanelClient_MinWidth(std::int32_t value);
    std::int32_t PanelClient_MinHeight() const;
    void SetPanelClient_MinHeight(std::int32_t value);
    std::int32_t PanelClient_MaxWidth() const;
    void SetPanelClient_MaxWidth(std::int32_t value);
    std::int32_t PanelClient_MaxHeight() const;
    void SetPanelClient_MaxHeight(std::int32_t value);
    bool PanelClient_GuessSizeLimits() const;
    void SetPanelClient_GuessSizeLimits(bool value);
    bool PanelClient_DisableSizing() const;
    void SetPanelClient_DisableSizing(bool value);
    std::uint32_t roProcessId() const;
    void SetroProcessId(std::uint32_t id);

private:
    VekAppRunnerWrapper& Core() const { return *thread_->Core(); }

    std::unique_ptr<VekAppRunnerThreadWrapper> thread_;
};
