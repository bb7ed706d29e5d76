#include "TVekAppRunner.h"

#include "platform/core/PumpGuard.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <deque>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The wrapper whose worker runs on this thread.
thread_local const VekAppRunnerThreadWrapper* tWorkerOf = nullptr;
// The wrapper raising OnProcessLine on this thread, and the line it raises.
thread_local const VekAppRunnerThreadWrapper* tRaisingFor = nullptr;
thread_local std::string_view tRaisedLine;

} // namespace

// ---- VekAppRunnerWrapper -----------------------------------------------------

void VekAppRunnerWrapper::DoProcessLine(const std::string& line)
{
    owner_->FireProcessLine(line, DeliveringGeneration());
}

void VekAppRunnerWrapper::DoProcessBegins()
{
    owner_->FireProcessBegins();
}

void VekAppRunnerWrapper::DoProcessExits()
{
    owner_->FireProcessExits();
}

void VekAppRunnerWrapper::DoTick()
{
    if (owner_->IsTerminated())
        ClearRunningFlag();
    const bool error = !ErrorText().empty();
    if (error)
        owner_->FireProcessLine(TakeErrorText(), PolledGeneration());
    // A short wait tells output that streams in from a pause.
    const bool moreComing = !error && owner_->WantsMoreLines() && PolledOutputWaiting(kLingerMs);
    owner_->FlushLines(false, moreComing);
    if (!error && PolledRunIsRunning())
        owner_->FireTick();
}

void VekAppRunnerWrapper::DoError()
{
    owner_->FireError();
}

// ---- VekAppRunnerThreadWrapper -------------------------------------------------

// A batch of lines waiting for the GUI thread. The worker waits until it is
// done, or abandons it when the worker is asked to end before the GUI thread
// took it.
struct VekAppRunnerThreadWrapper::HandOver {
    LineBatch lines;
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

namespace {

// Wakes the thread it lives on through a queued signal. Qt makes the wake's
// event inside its own library; an event made here, on the posting thread,
// would be read by the receiving thread's event filters (the main form's
// looks at every event) before any lock of ours orders the two.
class QueuedWake : public QObject {
    Q_OBJECT
public:
    // Any thread.
    void Wake() { emit Woken(QPrivateSignal {}); }

signals:
    void Woken(QPrivateSignal);
};

} // namespace

// Calls run on the thread this object lives on, in the order posted. The
// calls wait in a queue under our own lock; the wake only tells the
// receiving thread to look.
class VekAppRunnerThreadWrapper::GuiCalls : public QueuedWake {
public:
    GuiCalls() { connect(this, &QueuedWake::Woken, this, &GuiCalls::RunOne, Qt::QueuedConnection); }

    // Any thread.
    void Post(std::function<void()> call)
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        Wake();
    }

private:
    void RunOne()
    {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty())
                return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // The call may end this object: nothing of it is touched after.
        call();
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

VekAppRunnerThreadWrapper::VekAppRunnerThreadWrapper(VekAppRunnerEvents& events, QObject* parent)
    : QThread(parent)
    , events_(events)
    , core_(std::make_unique<VekAppRunnerWrapper>(this))
    , guiContext_(std::make_unique<GuiCalls>())
{
    if (QCoreApplication* app = QCoreApplication::instance())
        guiContext_->moveToThread(app->thread());
}

VekAppRunnerThreadWrapper::~VekAppRunnerThreadWrapper()
{
    Terminate();
    // Every wait of the worker is bounded or released by Terminate: its poll
    // sleeps at most the sleep time, a pending hand-over is abandoned, and
    // its stop does not wait for a child it no longer counts as running.
    if (workerStarted_) {
        wait();
        std::lock_guard ended(progressMutex_);
    } else {
        Release();
    }
    core_.reset();
    if (guiContext_ && guiContext_->thread() != QThread::currentThread())
        guiContext_.release()->deleteLater();
}

bool VekAppRunnerThreadWrapper::Start(std::string_view arguments)
{
    if (terminated_)
        return false;
    if (IsRunning()) {
        sd::platform::MessageRequest box;
        box.text = kNotAllowedText;
        box.caption = sd::FromQ(QCoreApplication::applicationName());
        sd::platform::Get<sd::platform::MessageBoxes>().Show(box);
        return false;
    }
    {
        std::lock_guard lock(runningMutex_);
        running_ = true;
        ++startsInFlight_;
    }
    // Handlers are set while no child runs, but OnProcessLine may be cleared
    // by its own handler on the GUI thread: other threads go by this.
    lineHandler_ = bool(events_.OnProcessLine);
    const bool started = core_->Start(arguments);
    lastResult_ = started;
    const bool endedDuringStart = started && core_->EndedDuringStart();
    {
        std::lock_guard lock(runningMutex_);
        --startsInFlight_;
        // The worker may have run and finished the child before this start
        // returned: its FinishRun left the flag to us then.
        const bool finishedMeanwhile = started && startsInFlight_ == 0
            && finishedGeneration_ == core_->CurrentGeneration();
        if (!started || endedDuringStart || finishedMeanwhile)
            running_ = false;
    }
    if (endedDuringStart)
        FireProcessExits(); // the worker never polls this child
    NotifyProgress();
    return started;
}

bool VekAppRunnerThreadWrapper::IsRunning() const
{
    {
        std::lock_guard lock(runningMutex_);
        if (!running_)
            return false;
    }
    return core_->IsRunning();
}

void VekAppRunnerThreadWrapper::SetRunning(bool value)
{
    {
        std::lock_guard lock(runningMutex_);
        running_ = value;
    }
    NotifyProgress();
}

bool VekAppRunnerThreadWrapper::IsBusy() const
{
    std::lock_guard lock(runningMutex_);
    return running_ && workerStarted_ && !terminated_;
}

void VekAppRunnerThreadWrapper::Resume()
{
    if (terminated_)
        return;
    if (!workerStarted_.exchange(true))
        start();
    NotifyProgress();
}

void VekAppRunnerThreadWrapper::Terminate()
{
    terminated_ = true;
    {
        std::lock_guard lock(handOverMutex_);
        if (pendingHandOver_) {
            std::lock_guard callLock(pendingHandOver_->mutex);
            // A batch not begun yet is never raised: this object may be gone
            // by the time the GUI thread comes to it.
            if (!pendingHandOver_->started)
                pendingHandOver_->abandoned = true;
            pendingHandOver_->cv.notify_all();
        }
    }
    core_->Wake();
    NotifyProgress();
}

std::uint64_t VekAppRunnerThreadWrapper::ProgressCount() const
{
    std::lock_guard lock(progressMutex_);
    return progress_;
}

void VekAppRunnerThreadWrapper::WaitForProgress(
    std::uint64_t seen, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(progressMutex_);
    progressCv_.wait_for(lock, timeout, [&] { return progress_ != seen; });
}

void VekAppRunnerThreadWrapper::NotifyProgress()
{
    {
        std::lock_guard lock(progressMutex_);
        ++progress_;
    }
    progressCv_.notify_all();
}

std::string VekAppRunnerThreadWrapper::LineText() const
{
    std::lock_guard lock(lineMutex_);
    return lineText_;
}

void VekAppRunnerThreadWrapper::run()
{
    tWorkerOf = this;
    std::uint64_t handled = 0;
    while (!terminated_) {
        // Every started child is handled once, also one that a Stop ended
        // before the worker came to it: finishing it ends a caller's wait.
        const VekAppRunner::RunHandle run = core_->CurrentRun();
        const std::uint64_t generation = VekAppRunner::Generation(run);
        if (VekAppRunner::IsStartComplete(run) && generation != handled) {
            handled = generation;
            lastResult_ = core_->RunPollLoop(run);
            core_->Stop(run, true, -1);
            FlushLines(true);
            // Buffers that a child with much output grew are not kept idle.
            if (batch_.bytes.capacity() + spare_.bytes.capacity() > kMinHandOverBytes) {
                batch_ = LineBatch {};
                spare_ = LineBatch {};
            }
            FinishRun(generation);
            continue;
        }
        // Idle: wait for a start (Resume) or the end (Terminate).
        const std::uint64_t seen = ProgressCount();
        if (!terminated_)
            WaitForProgress(seen, 100ms);
    }
    Release();
    SetRunning(false);
    // QThread::wait() learns of the end through Qt's own lock, which the
    // thread sanitizer cannot see; the destructor takes this one after it.
    std::lock_guard lock(progressMutex_);
}

void VekAppRunnerThreadWrapper::FinishRun(std::uint64_t generation)
{
    {
        std::lock_guard lock(runningMutex_);
        finishedGeneration_ = generation;
        // A newer start owns the flag now.
        if (startsInFlight_ == 0 && core_->CurrentGeneration() == generation)
            running_ = false;
    }
    NotifyProgress();
}

void VekAppRunnerThreadWrapper::Release()
{
    events_ = VekAppRunnerEvents {};
    // A child nobody stopped is left running, as destruction promises. The
    // core itself goes with this object, once the worker has ended.
    core_->RequestDetach();
    core_->Stop(false, -1);
    std::lock_guard lock(runningMutex_);
    running_ = false;
}

void VekAppRunnerThreadWrapper::FireTick()
{
    if (!terminated_ && events_.OnTick)
        events_.OnTick(this);
}

void VekAppRunnerThreadWrapper::FireProcessLine(const std::string& text, std::uint64_t generation)
{
    if (terminated_)
        return;
    // A lock per line would cost more than most handlers: the worker's lines
    // become the line text once per poll step (PublishLineText).
    const bool onWorker = tWorkerOf == this;
    if (!onWorker)
        SetLineText(text);
    if (events_.OnProcessLineV2)
        events_.OnProcessLineV2(text);
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGui = !app || QThread::currentThread() == app->thread();
    const bool lineHandler = onGui ? bool(events_.OnProcessLine) : lineHandler_.load();
    if (app && onWorker && lineHandler) {
        if (!generation)
            generation = core_->CurrentGeneration();
        if (batch_.Count() && batch_.generation != generation)
            FlushLines(true);
        if (!batch_.Count())
            batchStarted_ = std::chrono::steady_clock::now();
        batch_.generation = generation;
        batch_.Add(text);
        lastLineGathered_ = true;
        lineTextDue_ = true;
        if (BatchFull())
            FlushLines();
        return;
    }
    if (onWorker) {
        lastLine_ = text;
        lastLineGathered_ = false;
        lineTextDue_ = true;
    }
    if (!lineHandler)
        return;
    if (onGui) {
        // Inside a delivered batch (a handler's Stop flushing the last
        // line): the lines queued behind the current one are dropped, and so
        // is this one, which would come after them.
        if (tRaisingFor != this)
            events_.OnProcessLine(this);
        return;
    }
    // Not our worker (a Stop from a third thread): one line, at once.
    LineBatch one;
    one.generation = generation ? generation : core_->CurrentGeneration();
    one.Add(text);
    WaitForHandOver(HandLinesToGui(std::move(one)));
}

void VekAppRunnerThreadWrapper::FlushLines(bool all, bool moreComing)
{
    if (tWorkerOf != this)
        return;
    PublishLineText();
    if (inFlight_) {
        // Lines gather while the GUI thread is busy: fewer, larger batches.
        if (!InFlightDone() && !all && !BatchFull())
            return;
        FinishInFlight();
    }
    // Each hand-over wakes the GUI thread: while the child's output streams
    // in, lines gather into batches of some size first, for a moment at most.
    if (moreComing && !all && batch_.bytes.size() < kMinHandOverBytes && !BatchFull()
        && std::chrono::steady_clock::now() - batchStarted_ < kMaxGather)
        return;
    if (batch_.Count()) {
        LineBatch lines = std::move(batch_);
        batch_ = std::move(spare_);
        batch_.Clear();
        if (!terminated_)
            inFlight_ = HandLinesToGui(std::move(lines));
    }
    if (all && inFlight_)
        FinishInFlight();
}

bool VekAppRunnerThreadWrapper::InFlightDone() const
{
    std::lock_guard lock(inFlight_->mutex);
    return inFlight_->done;
}

bool VekAppRunnerThreadWrapper::WantsMoreLines() const
{
    return tWorkerOf == this && batch_.Count() && batch_.bytes.size() < kMinHandOverBytes
        && (!inFlight_ || InFlightDone());
}

void VekAppRunnerThreadWrapper::SetLineText(std::string_view text)
{
    std::lock_guard lock(lineMutex_);
    lineText_ = text;
}

void VekAppRunnerThreadWrapper::PublishLineText()
{
    if (!lineTextDue_)
        return;
    lineTextDue_ = false;
    if (!lastLineGathered_)
        SetLineText(lastLine_);
    else if (batch_.Count())
        SetLineText(batch_.Line(batch_.Count() - 1));
}

void VekAppRunnerThreadWrapper::FinishInFlight()
{
    if (WaitForHandOver(inFlight_)) {
        // The GUI thread is done with it: its buffers serve the next batch.
        spare_ = std::move(inFlight_->lines);
    }
    inFlight_.reset();
}

bool VekAppRunnerThreadWrapper::WaitForHandOver(const std::shared_ptr<HandOver>& handOver)
{
    if (!handOver)
        return false;
    bool done;
    {
        std::unique_lock lock(handOver->mutex);
        // Once terminated, the worker does not wait for a handler that runs:
        // that handler may be the one destroying this object, which waits
        // for the worker.
        handOver->cv.wait(lock, [&] { return handOver->done || terminated_; });
        done = handOver->done;
        if (!done)
            handOver->abandoned = true;
    }
    std::lock_guard lock(handOverMutex_);
    if (pendingHandOver_ == handOver)
        pendingHandOver_.reset();
    return done;
}

std::optional<std::string_view> VekAppRunnerThreadWrapper::DeliveredLine() const
{
    if (tRaisingFor == this)
        return tRaisedLine;
    return std::nullopt;
}

// One hand-over per batch: a thread round trip per line would cost far more
// than most handlers. Null when terminated.
std::shared_ptr<VekAppRunnerThreadWrapper::HandOver> VekAppRunnerThreadWrapper::HandLinesToGui(
    LineBatch lines)
{
    auto handOver = std::make_shared<HandOver>();
    handOver->lines = std::move(lines);
    {
        std::lock_guard lock(handOverMutex_);
        if (terminated_)
            return nullptr;
        pendingHandOver_ = handOver;
    }
    guiContext_->Post([this, handOver] {
        {
            std::lock_guard lock(handOver->mutex);
            if (handOver->abandoned)
                return; // the wrapper has moved on; `this` may be gone
            handOver->started = true;
        }
        RaiseLines(handOver->lines);
        {
            std::lock_guard lock(handOver->mutex);
            handOver->done = true;
        }
        handOver->cv.notify_all();
    });
    NotifyProgress();
    return handOver;
}

void VekAppRunnerThreadWrapper::RaiseLines(const LineBatch& lines)
{
    // A handler may destroy the component (and this object with it), or
    // clear its own event: the batch runs from a copy of the handler, and
    // once the guard says so no member is touched.
    sd::platform::PumpGuard guard(this);
    const TVekNotifyEvent handler = events_.OnProcessLine;
    // A handler that runs events may raise another batch inside this one.
    const VekAppRunnerThreadWrapper* const outerRaising = tRaisingFor;
    const std::string_view outerLine = tRaisedLine;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        // A line of a child that a Stop has ended, or of an earlier child,
        // is not shown: CurrentLine no longer holds it.
        if (terminated_ || !core_->IsLiveGeneration(lines.generation) || !events_.OnProcessLine)
            break;
        tRaisingFor = this;
        tRaisedLine = lines.Line(i);
        handler(this);
        if (guard.Gone())
            break;
    }
    tRaisingFor = outerRaising;
    tRaisedLine = outerLine;
}

void VekAppRunnerThreadWrapper::FireProcessBegins()
{
    if (!terminated_ && events_.OnProcessBegins)
        events_.OnProcessBegins(this);
}

void VekAppRunnerThreadWrapper::FireProcessExits()
{
    FlushLines(true); // every line before the exit
    if (!terminated_ && events_.OnProcessExits)
        events_.OnProcessExits(this);
}

void VekAppRunnerThreadWrapper::FireError()
{
    if (!terminated_ && events_.OnError)
        events_.OnError(this);
}

// ---- TVekAppRunner ---------------------------------------------------------------

TVekAppRunner::TVekAppRunner(QObject* parent)
    : QObject(parent)
    , thread_(std::make_unique<VekAppRunnerThreadWrapper>(*this, this))
{
}

TVekAppRunner::~TVekAppRunner()
{
    thread_.reset();
}

bool TVekAppRunner::Execute(std::string_view arguments, bool asynchronous)
{
    if (!thread_->Start(arguments))
        return false;
    thread_->Resume();
    // ShowWindow_Paneled would embed the child's window in a host control;
    // the component offers no host, so there is nothing to do.
    // Events run below may destroy this component: after each pump only the
    // guard is looked at until it says the component is still there.
    sd::platform::PumpGuard guard(this);
    if (asynchronous) {
        // Give the child a moment, as callers expect, without blocking events.
        const auto until = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < until) {
            const std::uint64_t seen = thread_->ProgressCount();
            QCoreApplication::processEvents();
            if (guard.Gone())
                return false;
            thread_->WaitForProgress(seen, 10ms);
        }
        return true;
    }
    while (thread_->IsBusy()) {
        const std::uint64_t seen = thread_->ProgressCount();
        QCoreApplication::processEvents();
        if (guard.Gone())
            return false;
        if (guard.Ending()) {
            // The program ends: so does the child, with its process group.
            Stop();
            return false;
        }
        thread_->WaitForProgress(seen, 10ms);
    }
    return true;
}

bool TVekAppRunner::Stop()
{
    VekAppRunnerWrapper* core = thread_->Core();
    if (!core)
        return true;
    // The stop itself ends the worker's poll loop. Raising a kill or detach
    // request first would let the worker's own stop (5 s, on the worker)
    // race this one for the child.
    thread_->Resume();
    return core->Stop(thread_->KillThreadOnExit, thread_->StopWaitMs);
}

// ---- properties -----------------------------------------------------------------

std::string TVekAppRunner::AppName() const
{
    return Core().AppName();
}
void TVekAppRunner::SetAppName(std::string_view name)
{
    Core().SetAppName(name);
}
std::string TVekAppRunner::ComlineArgs() const
{
    return Core().Arguments();
}
void TVekAppRunner::SetComlineArgs(std::string_view args)
{
    Core().SetArguments(args);
}
std::string TVekAppRunner::EnvironmentStrings() const
{
    return Core().EnvironmentStrings();
}
void TVekAppRunner::SetEnvironmentStrings(std::string_view s)
{
    Core().SetEnvironmentStrings(s);
}
std::string TVekAppRunner::CurrentDir() const
{
    return Core().CurrentFolder();
}
void TVekAppRunner::SetCurrentDir(std::string_view folder)
{
    Core().SetCurrentFolder(folder);
}
std::string TVekAppRunner::TempDir() const
{
    return Core().TempFolder();
}
void TVekAppRunner::SetTempDir(std::string_view folder)
{
    Core().SetTempFolder(folder);
}
bool TVekAppRunner::RedirectStdio() const
{
    return Core().RedirectStdio();
}
void TVekAppRunner::SetRedirectStdio(bool redirect)
{
    Core().SetRedirectStdio(redirect);
}

TVAR_WindowState TVekAppRunner::WindowShowState() const
{
    return static_cast<TVAR_WindowState>(
        VekAppRunner::WindowStatePosition(Core().WindowShowState()));
}

void TVekAppRunner::SetWindowShowState(TVAR_WindowState state)
{
    if (state >= ShowWindow_Normal && state <= ShowWindow_Paneled)
        Core().SetWindowShowState(VekAppRunner::kWindowStates[state]);
}

void TVekAppRunner::SetRawWindowShowState(std::int32_t value)
{
    Core().SetWindowShowState(value);
}

TVAR_Priority TVekAppRunner::Priority() const
{
    return static_cast<TVAR_Priority>(VekAppRunner::PriorityPosition(Core().PriorityClass()));
}

void TVekAppRunner::SetPriority(TVAR_Priority priority)
{
    if (priority >= ProcessPriority_Normal && priority <= ProcessPriority_Realtime)
        Core().SetPriority(VekAppRunner::kPriorities[priority]);
}

void TVekAppRunner::SetRawPriority(std::uint32_t value)
{
    Core().SetPriority(value);
}
std::int32_t TVekAppRunner::SleepTime() const
{
    return Core().SleepTime();
}
void TVekAppRunner::SetSleepTime(std::int32_t ms)
{
    Core().SetSleepTime(ms);
}
bool TVekAppRunner::SendInputToOutput() const
{
    return Core().EchoInput();
}
void TVekAppRunner::SetSendInputToOutput(bool echo)
{
    Core().SetEchoInput(echo);
}
bool TVekAppRunner::KillThreadOnExit() const
{
    return thread_->KillThreadOnExit;
}
void TVekAppRunner::SetKillThreadOnExit(bool kill)
{
    thread_->KillThreadOnExit = kill;
}
std::int32_t TVekAppRunner::StopWait() const
{
    return thread_->StopWaitMs;
}
void TVekAppRunner::SetStopWait(std::int32_t milliseconds)
{
    // 0 and negative waits mean other stops to the core.
    thread_->StopWaitMs = std::max(1, milliseconds);
}
std::string TVekAppRunner::CurrentLine() const
{
    if (const std::optional<std::string_view> line = thread_->DeliveredLine())
        return std::string(*line);
    return Core().CurrentLine();
}
bool TVekAppRunner::PanelCaption() const
{
    return thread_->PanelCaption;
}
void TVekAppRunner::SetPanelCaption(bool value)
{
    thread_->PanelCaption = value;
}

double TVekAppRunner::roRunningTime() const
{
    const std::int64_t start = Core().StartTime();
    return start ? static_cast<double>(sd::platform::Get<sd::platform::Clock>().UnixTime() - start)
                 : 0.0;
}

double TVekAppRunner::roTimeSinceLastOutput() const
{
    const std::int64_t last = Core().LastOutputTime();
    return last ? static_cast<double>(sd::platform::Get<sd::platform::Clock>().UnixTime() - last)
                : 0.0;
}

bool TVekAppRunner::roIsRunning() const
{
    return thread_->IsRunning();
}
std::string TVekAppRunner::roErrorStrings()
{
    return Core().TakeErrorText();
}
bool TVekAppRunner::roAnyErrors() const
{
    return !Core().ErrorText().empty();
}
std::uint32_t TVekAppRunner::roExitCode() const
{
    return static_cast<std::uint32_t>(Core().ExitCode());
}
std::int32_t TVekAppRunner::PanelClient_MinWidth() const
{
    return thread_->PanelClient_MinWidth;
}
void TVekAppRunner::SetPanelClient_MinWidth(std::int32_t v)
{
    thread_->PanelClient_MinWidth = v;
}
std::int32_t TVekAppRunner::PanelClient_MinHeight() const
{
    return thread_->PanelClient_MinHeight;
}
void TVekAppRunner::SetPanelClient_MinHeight(std::int32_t v)
{
    thread_->PanelClient_MinHeight = v;
}
std::int32_t TVekAppRunner::PanelClient_MaxWidth() const
{
    return thread_->PanelClient_MaxWidth;
}
void TVekAppRunner::SetPanelClient_MaxWidth(std::int32_t v)
{
    thread_->PanelClient_MaxWidth = v;
}
std::int32_t TVekAppRunner::PanelClient_MaxHeight() const
{
    return thread_->PanelClient_MaxHeight;
}
void TVekAppRunner::SetPanelClient_MaxHeight(std::int32_t v)
{
    thread_->PanelClient_MaxHeight = v;
}
bool TVekAppRunner::PanelClient_GuessSizeLimits() const
{
    return thread_->PanelClient_GuessSizeLimits;
}
void TVekAppRunner::SetPanelClient_GuessSizeLimits(bool v)
{
    thread_->PanelClient_GuessSizeLimits = v;
}
bool TVekAppRunner::PanelClient_DisableSizing() const
{
    return thread_->PanelClient_DisableSizing;
}
void TVekAppRunner::SetPanelClient_DisableSizing(bool v)
{
    thread_->PanelClient_DisableSizing = v;
}
std::uint32_t TVekAppRunner::roProcessId() const
{
    return Core().ProcessId();
}
void TVekAppRunner::SetroProcessId(std::uint32_t id)
{
    Core().SetProcessId(id);
}

#include "TVekAppRunner.moc"
