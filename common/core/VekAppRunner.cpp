#include "VekAppRunner.h"

#include "common/core/CommandLineArgs.h"
#include "platform/core/ChildSpawn.h"
#include "platform/core/Services.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

class VekAppRunner::Run {
public:
    ~Run();

    std::uint64_t generation = 0;
    pid_t pid = 0;
    int pidfd = -1;
    int outRead = -1; // our end of the output pipe; -1 when not redirected

    std::atomic<bool> running { false };
    std::atomic<bool> killRequest { false };
    std::atomic<bool> detachRequest { false };
    std::atomic<bool> ready { false };
    std::atomic<bool> begun { false };
    std::atomic<bool> endedDuringStart { false };
    std::atomic<bool> stopClaimed { false };
    std::atomic<bool> linesCancelled { false }; // stopped by another thread than the poller
    std::atomic<bool> outputEnded { false };
    std::atomic<std::thread::id> poller {};

    std::atomic<std::int32_t> exitCode { 0 };
    std::atomic<std::int32_t> killCode { -1 }; // code to report for our own SIGKILL
    std::atomic<std::int64_t> startTime { 0 };
    std::atomic<std::int64_t> lastOutputTime { 0 };

    // Guards reaping against signalling or re-prioritising a reaped id.
    std::mutex reapMutex;
    bool reaped = false;

    sd::OutputLineSplitter splitter;
    std::unique_ptr<char[]> readBuffer; // poller only
};

namespace {

thread_local VekAppRunner::Run* tPolledRun = nullptr;
thread_local std::uint64_t tDeliveringGeneration = 0;

// Children that were left running: their pidfds, reaped once they end so
// they do not stay zombies for the rest of our life.
std::mutex gOrphansMutex;
std::vector<int> gOrphans;

void AdoptOrphan(int pidfd)
{
    std::lock_guard lock(gOrphansMutex);
    gOrphans.push_back(pidfd);
}

void ReapOrphans()
{
    std::lock_guard lock(gOrphansMutex);
    std::erase_if(gOrphans, [](int fd) {
        siginfo_t si {};
        const int r
            = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &si, WEXITED | WNOHANG);
        if (r == 0 && si.si_pid == 0)
            return false; // still running
        close(fd);
        return true;
    });
}

// Raw calls: the C library's declarations of these are not usable from C++ here.
int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::int64_t Now()
{
    return sd::platform::Get<sd::platform::Clock>().UnixTime();
}

std::int32_t MapExit(const siginfo_t& si, std::int32_t killCode)
{
    if (si.si_code == CLD_EXITED)
        return si.si_status;
    if (si.si_status == SIGKILL && killCode >= 0)
        return killCode;
    return 128 + si.si_status;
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

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool HasNul(std::string_view s)
{
    return s.find('\0') != std::string_view::npos;
}

// Waits until the child has ended (not reaping it); false on timeout.
bool WaitForExit(int pidfd, std::int32_t milliseconds)
{
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Rounded up, so the full time has passed before a timeout counts.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p { pidfd, POLLIN, 0 };
        const int r = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (r == 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

bool HasExited(int pidfd)
{
    siginfo_t si {};
    return waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &si,
               WEXITED | WNOHANG | WNOWAIT)
        == 0
        && si.si_pid != 0;
}

} // namespace

VekAppRunner::Run::~Run()
{
    CloseFd(outRead);
    if (pidfd >= 0) {
        if (reaped)
            close(pidfd);
        else
            AdoptOrphan(pidfd);
    }
}

// ---- tables --------------------------------------------------------------

int VekAppRunner::WindowStatePosition(std::int32_t showState)
{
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
    if (RunHandle run = CurrentRun()) {
        if (KillOnDestroy())
            run->killRequest = true;
        else
            run->detachRequest = true;
        StopRun(run, KillOnDestroy(), kStopTimeoutMs, false);
    }
    {
        std::lock_guard lock(runMutex_);
        run_.reset();
    }
    ReapOrphans();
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
    RunHandle run = CurrentRun();
    if (!run || !run->running)
        return;
    std::lock_guard lock(run->reapMutex);
    if (!run->reaped && run->pid > 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(run->pid), NiceForPriority(priorityClass));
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
    return lastGeneration_;
}

bool VekAppRunner::IsLiveGeneration(std::uint64_t generation) const
{
    std::lock_guard lock(runMutex_);
    return run_ && run_->generation == generation && !run_->linesCancelled;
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
    return run ? run->pid : 0;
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
    taken.swap(errorText_);
    return taken;
}

// ---- pure helpers -------------------------------------------------------------

bool VekAppRunner::NeedsTempBatch(std::string_view appName)
{
    const size_t dot = appName.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string ext(appName.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return ext != "com" && ext != "bat" && ext != "exe";
}

std::vector<std::string> VekAppRunner::BuildEnvironmentBlock(std::string_view strings)
{
    std::vector<std::string> entries;
    std::string entry;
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
        cmd.argv.front() = cmd.program;
    }
    if (cmd.program.empty())
        cmd.error = ENOENT;
    return cmd;
}

// ---- start --------------------------------------------------------------------

bool VekAppRunner::Start(std::string_view arguments)
{
    ReapOrphans();
    if (IsRunning()) {
        AddErrorText(kStillRunningText);
        return false;
    }
    {
        std::lock_guard lock(errorMutex_);
        errorText_.clear();
    }
    processId_ = 0;

    auto run = std::make_shared<Run>();
    {
        std::lock_guard lock(runMutex_);
        run->generation = ++lastGeneration_;
        run_ = run;
    }
    if (!arguments.empty())
        SetArguments(arguments);

    std::string appName, args, envText, folder;
    bool redirect;
    {
        std::lock_guard lock(optionsMutex_);
        appName = appName_;
        args = arguments_;
        envText = environment_;
        folder = currentFolder_;
        redirect = redirect_;
    }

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
        fcntl(outPipe[0], F_SETFL, fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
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
    // A document named as the program is handed to the desktop's opener
    // (as one argument: no script, no command interpreter).
    if (!appName.empty() && NeedsTempBatch(cmd.program) && !IsExecutableFile(cmd.program)) {
        const std::string document = cmd.program;
        cmd.program = kDocumentOpener;
        cmd.argv = { kDocumentOpener, document };
    }
    // The child changes folder before it runs the program: a relative path
    // names a file relative to our folder, as the caller meant it.
    if (cmd.program.find('/') != std::string::npos && cmd.program.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            cmd.program = std::string(cwd) + "/" + cmd.program;
    }

    std::vector<char*> argv;
    for (auto& a : cmd.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy(envEntries);
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (redirect) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    sd::platform::SetChildSpawnDefaults(attr);

    pid_t pid = 0;
    const int rc = posix_spawnp(
        &pid, cmd.program.c_str(), &actions, &attr, argv.data(), customEnv ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    if (rc != 0) {
        closePipes();
        return fail(rc);
    }

    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        const int error = errno;
        if (pid > 0 && pid != getpid())
            kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        closePipes();
        return fail(error);
    }
    run->pid = pid;
    run->pidfd = pidfd;
    run->outRead = outPipe[0];
    outPipe[0] = -1;
    run->outputEnded = run->outRead < 0;
    if (const int nice = NiceForPriority(priority_); nice != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);
    run->startTime = Now();
    run->lastOutputTime = 0;
    run->running = true;

    DoProcessBegins();
    run->begun = true;
    // A Stop inside the begin callback found no begun flag: it owes the exit.
    if (run->stopClaimed)
        run->endedDuringStart = true;
    run->ready = true;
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
    if (!run || run->pidfd < 0 || run->linesCancelled)
        return false;
    run->exitCode = kExitCodeNotRead;
    siginfo_t si {};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(run->pidfd), &si,
            WEXITED | WNOHANG | WNOWAIT)
        != 0) {
        const int error = errno;
        // A Stop that reaped the child meanwhile is no error.
        if (!run->stopClaimed && IsLiveGeneration(run->generation)) {
            AddErrorText("GetExitCodeProcess error:");
            AddSystemErrorText(error);
        }
        return false;
    }
    const bool exited = si.si_pid != 0;
    run->exitCode = exited ? MapExit(si, run->killCode) : kStillActive;

    int available = 0;
    if (!run->outputEnded && ioctl(run->outRead, FIONREAD, &available) != 0) {
        run->outputEnded = true;
        available = 0;
    }
    if (available == 0 && exited)
        return false;

    if (available == 0) {
        run->exitCode = kExitCodeNotRead;
        WaitForActivity(*run, sleepTime_);
    } else {
        if (!run->readBuffer)
            run->readBuffer = std::make_unique<char[]>(kReadBlock);
        char* const block = run->readBuffer.get();
        auto deliver = [this, &run](const std::string& line) { DeliverLine(*run, line); };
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
    return true;
}

void VekAppRunner::WaitForActivity(Run& run, std::int32_t milliseconds)
{
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = { run.pidfd, POLLIN, 0 };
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
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
    }
}

void VekAppRunner::DeliverLine(Run& run, const std::string& line)
{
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

void VekAppRunner::RequestKill()
{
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
    if (!run || run->pidfd < 0)
        return true;
    bool expected = false;
    if (!run->stopClaimed.compare_exchange_strong(expected, true))
        return true; // another Stop does (or did) it for this child
    if (run->poller.load() != std::this_thread::get_id())
        run->linesCancelled = true;
    if (timeoutMs == -1)
        timeoutMs = kStopTimeoutMs;

    auto signal = [&run](int sig) {
        std::lock_guard lock(run->reapMutex);
        // Only ever the child we spawned, through its pidfd.
        if (!run->reaped && run->pid > 0 && run->pid != getpid())
            PidfdSendSignal(run->pidfd, sig);
    };
    if (run->running && kill && !run->detachRequest) {
        if (timeoutMs == 0) {
            run->killCode = 0;
            signal(SIGKILL);
        } else {
            signal(SIGTERM);
            if (timeoutMs > 0 && !WaitForExit(run->pidfd, timeoutMs)) {
                run->killCode = 1;
                signal(SIGKILL);
            }
        }
    }
    run->running = false;
    Wake();

    run->splitter.Flush([&](const std::string& line) {
        if (raiseEvents)
            DeliverLine(*run, line);
    });

    bool exited = HasExited(run->pidfd);
    if (!exited && run->killCode >= 0)
        exited = WaitForExit(run->pidfd, 1000);
    if (exited) {
        siginfo_t si {};
        std::lock_guard lock(run->reapMutex);
        if (!run->reaped
            && waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(run->pidfd), &si, WEXITED)
                == 0) {
            run->reaped = true;
            run->exitCode = MapExit(si, run->killCode);
        }
    } else {
        // Left running (detached, or not killed): reaped later, once it ends.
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
    if (run->begun.exchange(false) && raiseEvents)
        DoProcessExits();
    return true;
}

// ---- callbacks ----------------------------------------------------------------

void VekAppRunner::DoProcessLine(const std::string&)
{
}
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
