#include "imaging/IsolatedChild.h"

#include "imaging/BufferPool.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/LargeBlockAllocator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::imaging {

namespace {

std::atomic<bool> stopAll { false };
thread_local const std::atomic<bool>* threadStop = nullptr;

bool StopAsked()
{
    return stopAll.load(std::memory_order_relaxed)
        || (threadStop && threadStop->load(std::memory_order_relaxed));
}

// Forks a helper set up to run jobs (see the header): 0 in the helper, its
// id here, -1 when none could be made.
pid_t ForkHelper()
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Dies with the thread that forked it: a thread or program that is gone
    // takes its decoder along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    // Another thread may have held a pool's lock at the fork.
    BufferPool::AllocatePlainlyAfterFork();
    // A fault ends the helper quietly, and the program's own handlers (a
    // termination request, a crash reporter) are not run here. A job's time
    // limit holds even when the calling thread blocked these signals.
    sigset_t reset;
    sigemptyset(&reset);
    for (const int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGTERM, SIGINT }) {
        ::signal(sig, SIG_DFL);
        sigaddset(&reset, sig);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &reset, nullptr);
    return 0;
}

enum class Woken { Readable, Ended, Stopped };

// Waits until `fd` (-1: none) has something to read or the child has
// ended, looking at the stop flags every kStopCheck; a stop kills the child.
Woken AwaitChild(platform::ChildProcess& process, int fd)
{
    for (;;) {
        if (StopAsked()) {
            process.Signal(SIGKILL);
            return Woken::Stopped;
        }
        pollfd fds[2] = {};
        nfds_t n = 0;
        if (fd >= 0)
            fds[n++] = { fd, POLLIN, 0 };
        const int exitFd = process.ExitFd();
        if (exitFd >= 0)
            fds[n++] = { exitFd, POLLIN, 0 };
        // Without a pidfd, and without the helper's socket to close at its
        // end, nothing wakes us then: its state is polled.
        const int timeout = exitFd >= 0 || fd >= 0 ? static_cast<int>(kStopCheck.count()) : 2;
        if (::poll(fds, n, timeout) > 0 && fd >= 0) {
            if (fds[0].revents & POLLIN)
                return Woken::Readable;
            // Its end of the socket is closed: it is gone, or going.
            if (fds[0].revents & (POLLHUP | POLLERR))
                return Woken::Ended;
        }
        if (process.HasExited()) {
            // What it sent before it ended (after the poll above) is still
            // there to read.
            pollfd left { fd, POLLIN, 0 };
            return fd >= 0 && ::poll(&left, 1, 0) > 0 && (left.revents & POLLIN) ? Woken::Readable
                                                                                 : Woken::Ended;
        }
    }
}

// ---- helpers: what they and we say to each other ----------------------------

// A job, followed by its arguments; its descriptor travels beside it, its
// bytes in the exchange file. Without padding, as everything sent: every
// byte is set.
struct Request {
    detail::Invoker invoke = nullptr;
    detail::ErasedWork work = nullptr;
    std::uint64_t inputSize = 0;
    std::uint32_t seconds = 0;
    std::uint32_t argBytes = 0;
    std::uint32_t answerBytes = 0;
    std::uint32_t unused = 0;
};
static_assert(std::has_unique_object_representations_v<Request>);

// A job's end, followed by its answer; its output is in the exchange file.
struct Reply {
    std::uint32_t ok = 0;
    std::uint32_t answerBytes = 0;
    std::uint64_t outputOffset = 0;
    std::uint64_t outputBytes = 0;
};
static_assert(std::has_unique_object_representations_v<Reply>);

// How a helper ends by itself when it took no job (idle, or at the end of
// its life after a job it answered); a job that failed ends it with 1.
constexpr int kRetired = 0;

// A helper ends by itself after this long without a job, and after the
// first job that ends this long after its fork. It holds a copy of our
// memory as it was at its fork, and every page we write since becomes a
// page of its own: it serves one burst of jobs (a scene's pictures) and
// goes, rather than keep a growing copy of our old heap.
constexpr std::chrono::seconds kHelperIdle { 2 };
constexpr std::chrono::minutes kHelperLife { 1 };

// Between jobs a helper keeps what it freed, up to this much, for the next
// one: memory it has touched before costs no page faults again.
constexpr int kHelperKeptBytes = 64 << 20;
// Blocks up to this size come from that memory (larger ones are mapped and
// unmapped on their own, as malloc does by default from a far smaller size).
constexpr int kHelperLargestKept = 32 << 20;
// The exchange file keeps this much of its pages between jobs.
constexpr std::size_t kExchangeKeptBytes = std::size_t(16) << 20;
// Both sides map the exchange file once, this large: as far as it may ever
// grow (a job that needs more fails). A new mapping costs a page fault for
// every page it touches first, on some virtual machines even when the page
// is there; a kept one costs nothing, and only what lies within the file is
// ever touched.
constexpr std::size_t kExchangeWindow = std::size_t(2) << 30;

constexpr std::size_t kPage = 4096;

std::size_t PageRound(std::size_t bytes)
{
    return (bytes + kPage - 1) / kPage * kPage;
}

std::size_t FileSize(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

} // namespace

// One side's view of the exchange file: a window of kExchangeWindow bytes,
// mapped once, of which only as much as the file holds is accessible (what
// lies past its end would fault where it is read; inaccessible, a memory
// checker does not walk it either). Each side maps its own: a window is
// never inherited by a fork, so a helper never holds on to another helper's
// file.
struct detail::HelperExchange {
    int fd = -1;
    unsigned char* view = nullptr;
    std::size_t open = 0; // accessible bytes

    // False when the window cannot be mapped.
    bool Map(int file)
    {
        fd = file;
        void* p = ::mmap(nullptr, kExchangeWindow, PROT_NONE, MAP_SHARED | MAP_NORESERVE, fd, 0);
        if (p == MAP_FAILED)
            return false;
        ::madvise(p, kExchangeWindow, MADV_DONTFORK);
        view = static_cast<unsigned char*>(p);
        return true;
    }
    void Unmap()
    {
        if (view)
            ::munmap(view, kExchangeWindow);
        view = nullptr;
    }
    // Makes as much accessible as the file holds now; its size.
    std::size_t Follow()
    {
        const std::size_t size = std::min(FileSize(fd), kExchangeWindow);
        const std::size_t want = PageRound(size);
        if (want > open && ::mprotect(view + open, want - open, PROT_READ | PROT_WRITE) == 0)
            open = want;
        else if (want < open && ::mprotect(view + want, open - want, PROT_NONE) == 0)
            open = want;
        return std::min(size, open);
    }
    // Grows the file to at least `bytes` and makes them accessible.
    bool Reach(std::size_t bytes)
    {
        if (bytes > kExchangeWindow
            || (FileSize(fd) < bytes && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0))
            return false;
        return Follow() >= bytes;
    }
};

namespace {

// Sends a message with at most one descriptor beside it.
bool SendMessage(int socket, const void* data, std::size_t bytes, int fd)
{
    iovec part { const_cast<void*>(data), bytes };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes);
}

// Receives one message into `data` (its length, or -1) and the descriptor
// that came beside it into `fd` (-1: none; any further one is closed).
ssize_t ReceiveMessage(int socket, void* data, std::size_t bytes, int& fd)
{
    fd = -1;
    iovec part { data, bytes };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (fd < 0)
                fd = received;
            else
                ::close(received);
        }
    }
    if (n < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return -1;
    }
    return n;
}

// Closes every descriptor from 3 on but those in `keep`.
void CloseAllBut(std::vector<int> keep)
{
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (const int fd : keep) {
        if (fd < 0 || static_cast<unsigned>(fd) < from)
            continue;
        if (static_cast<unsigned>(fd) > from)
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0U, 0);
}

// The helper: takes one job after another from `socket` until it ends (see
// the header).
[[noreturn]] void HelperMain(int socket, int file)
{
    const auto born = std::chrono::steady_clock::now();
    detail::HelperExchange exchange;
    if (!exchange.Map(file))
        ::_exit(1);
    ::mallopt(M_MMAP_THRESHOLD, kHelperLargestKept);
    ::mallopt(M_TRIM_THRESHOLD, kHelperKeptBytes);
    alignas(std::max_align_t) unsigned char message[sizeof(Request) + kHelperMessageBytes];
    alignas(std::max_align_t) unsigned char reply[sizeof(Reply) + kHelperMessageBytes];
    for (;;) {
        ::alarm(0);
        pollfd wait { socket, POLLIN, 0 };
        int ready;
        do
            ready = ::poll(&wait, 1, static_cast<int>(kHelperIdle.count() * 1000));
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            ::_exit(kRetired);
        int input = -1;
        const ssize_t n = ReceiveMessage(socket, message, sizeof message, input);
        Request request;
        if (n >= static_cast<ssize_t>(sizeof request))
            std::memcpy(&request, message, sizeof request);
        if (n < static_cast<ssize_t>(sizeof request)
            || n != static_cast<ssize_t>(sizeof request + request.argBytes)
            || request.argBytes > kHelperMessageBytes || request.answerBytes > kHelperMessageBytes)
            ::_exit(n == 0 ? kRetired : 1);
        ::alarm(request.seconds);
        Reply done;
        bool ok = false;
        {
            HelperJob job(input, exchange, request.inputSize);
            unsigned char* answer = reply + sizeof done;
            std::memset(answer, 0, request.answerBytes);
            try {
                ok = job.InputReady()
                    && request.invoke(request.work, message + sizeof request, answer, job);
            } catch (...) {
                // A job that throws fails; nothing climbs into our caller's code.
            }
            done.ok = ok ? 1 : 0;
            done.answerBytes = request.answerBytes;
            done.outputOffset = job.OutputOffset();
            done.outputBytes = job.OutputBytes();
            std::memcpy(reply, &done, sizeof done);
            if (!SendMessage(socket, reply, sizeof done + done.answerBytes, -1))
                ::_exit(1);
        }
        // A decoder that failed may have left harm behind in what it keeps.
        if (!ok)
            ::_exit(1);
        if (std::chrono::steady_clock::now() - born > kHelperLife)
            ::_exit(kRetired);
    }
}

// ---- helpers: our side --------------------------------------------------------

// Every helper, which StopChildren kills. Only we touch this: a child never
// takes its lock. Never destroyed: a thread may end during static
// destruction.
struct Helper;
struct Helpers {
    std::mutex mutex;
    std::vector<Helper*> all;
    bool sweeping = false; // a sweeper thread runs
};

Helpers& TheHelpers()
{
    static Helpers* helpers = new Helpers;
    return *helpers;
}

// A thread's helper.
struct Helper {
    pid_t owner = ::getpid(); // the process whose thread forked it
    platform::ChildProcess process;
    // Killed by StopChildren: what it did not answer, it had not failed.
    std::atomic<bool> stopped { false };
    int socket = -1;
    detail::HelperExchange exchange; // the memory file shared with it

    void Stop()
    {
        stopped = true;
        process.Signal(SIGKILL);
    }

    ~Helper()
    {
        {
            Helpers& helpers = TheHelpers();
            std::lock_guard lock(helpers.mutex);
            std::erase(helpers.all, this);
        }
        process.Signal(SIGKILL);
        process.Reap(true);
        if (socket >= 0)
            ::close(socket);
        exchange.Unmap();
        if (exchange.fd >= 0)
            ::close(exchange.fd);
    }
};

// A helper that ended by itself after its burst is collected here, so that
// it does not wait as a zombie for its thread's next job (a thread that
// decodes no other video may not have one for long). Its owner sees it
// ended at that next job. Runs while helpers are listed.
constexpr std::chrono::milliseconds kSweep { 500 };

void SweepEndedHelpers()
{
    Helpers& helpers = TheHelpers();
    for (;;) {
        std::this_thread::sleep_for(kSweep);
        std::lock_guard lock(helpers.mutex);
        for (Helper* helper : helpers.all)
            if (helper->process.HasExited())
                helper->process.Reap();
        if (helpers.all.empty()) {
            helpers.sweeping = false;
            return;
        }
    }
}

thread_local std::unique_ptr<Helper> threadHelper;
// This thread's outputs that are still read.
thread_local int liveOutputs = 0;

std::unique_ptr<Helper> StartHelper()
{
    if (StopAsked())
        return nullptr;
    auto helper = std::make_unique<Helper>();
    const int file = ::memfd_create("sd-exchange", MFD_CLOEXEC);
    if (file < 0 || !helper->exchange.Map(file)) {
        if (file >= 0)
            ::close(file);
        return nullptr;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const pid_t child = ForkHelper();
    if (child == 0) {
        // It outlives many of our descriptors (a pipe whose end it held
        // would never see that end closed): it keeps none but its own.
        CloseAllBut({ pair[1], file });
        HelperMain(pair[1], file);
    }
    ::close(pair[1]);
    if (child < 0) {
        ::close(pair[0]);
        return nullptr;
    }
    helper->socket = pair[0];
    helper->process.Adopt(child);
    Helpers& helpers = TheHelpers();
    std::lock_guard lock(helpers.mutex);
    helpers.all.push_back(helper.get());
    // A StopChildren that came after the check above and found it not listed.
    if (stopAll.load())
        helper->Stop();
    if (!helpers.sweeping) {
        helpers.sweeping = true;
        std::thread(SweepEndedHelpers).detach();
    }
    return helper;
}

// Puts the job's bytes at the start of the exchange file.
bool WriteInput(detail::HelperExchange& exchange, const HelperInput& input)
{
    // What a large job grew the file to goes again, unless an output still
    // points into it (that would fault where it is read past the new end).
    if (liveOutputs == 0 && FileSize(exchange.fd) > kExchangeKeptBytes
        && ::ftruncate(exchange.fd, static_cast<off_t>(kExchangeKeptBytes)) == 0)
        exchange.Follow();
    if (input.size == 0)
        return true;
    if (!input.bytes || input.size > kExchangeWindow / 2)
        return false;
    const auto* p = static_cast<const char*>(input.bytes);
    std::size_t done = 0;
    while (done < input.size) {
        const ssize_t n
            = ::pwrite(exchange.fd, p + done, input.size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Outcome { Done, Failed, Retry };

// Whether a helper that ended without an answer ended before it took the
// job, by itself (it went idle or old just as the job came) or stopped while
// it waited for work: then another one takes it. Waits for its end.
bool Retired(Helper& helper)
{
    helper.process.Reap(true); // reaped already when the sweeper was first
    const auto exit = helper.process.PeekExit();
    return helper.stopped || (exit && !exit->bySignal && exit->code == kRetired);
}

// One try of a job on this thread's helper.
Outcome TryJob(Helper& helper, const unsigned char* request, std::size_t requestBytes,
    const HelperInput& input, void* answer, std::size_t answerBytes, HelperOutput* output)
{
    if (!WriteInput(helper.exchange, input))
        return Outcome::Failed;
    if (!SendMessage(helper.socket, request, requestBytes, input.fd))
        return Outcome::Retry; // it ended before it could take the job
    switch (AwaitChild(helper.process, helper.socket)) {
    case Woken::Stopped:
        return Outcome::Failed;
    case Woken::Ended:
        return Retired(helper) ? Outcome::Retry : Outcome::Failed;
    case Woken::Readable:
        break;
    }
    alignas(std::max_align_t) unsigned char message[sizeof(Reply) + kHelperMessageBytes];
    int fd = -1;
    const ssize_t n = ReceiveMessage(helper.socket, message, sizeof message, fd);
    if (fd >= 0)
        ::close(fd); // none is sent
    if (n <= 0) // gone: its end closed, or reset with the job unread
        return Retired(helper) ? Outcome::Retry : Outcome::Failed;
    Reply reply;
    if (n != static_cast<ssize_t>(sizeof reply + answerBytes))
        return Outcome::Failed;
    std::memcpy(&reply, message, sizeof reply);
    if (reply.answerBytes != answerBytes)
        return Outcome::Failed;
    std::memcpy(answer, message + sizeof reply, answerBytes);
    bool ok = reply.ok == 1;
    if (ok && reply.outputBytes > 0) {
        // Within what the window shows of the file.
        const std::size_t size = helper.exchange.Follow();
        ok = output && reply.outputOffset <= size && reply.outputBytes <= size - reply.outputOffset;
        if (ok)
            output->Attach(helper.exchange.view + reply.outputOffset, reply.outputBytes);
    }
    return ok ? Outcome::Done : Outcome::Failed;
}

} // namespace

ChildStopScope::ChildStopScope(const std::atomic<bool>* stop)
    : previous_(threadStop)
{
    threadStop = stop;
}

ChildStopScope::~ChildStopScope()
{
    threadStop = previous_;
}

void StopChildren(bool stop)
{
    stopAll.store(stop);
    if (!stop)
        return;
    Helpers& helpers = TheHelpers();
    std::lock_guard lock(helpers.mutex);
    for (Helper* helper : helpers.all)
        helper->Stop();
}

// ---- helpers ------------------------------------------------------------------

HelperJob::HelperJob(int input, detail::HelperExchange& exchange, std::size_t inputSize)
    : input_(input)
    , exchange_(exchange)
    , inputSize_(inputSize)
{
    // The bytes the caller wrote, as far as the file holds them.
    inputReady_ = inputSize_ == 0 || exchange_.Follow() >= inputSize_;
}

HelperJob::~HelperJob()
{
    if (input_ >= 0)
        ::close(input_);
}

const void* HelperJob::InputBytes() const
{
    return inputSize_ > 0 && inputReady_ ? exchange_.view : nullptr;
}

std::size_t HelperJob::OutputOffset() const
{
    return PageRound(inputSize_);
}

void* HelperJob::Output(std::size_t bytes)
{
    const std::size_t offset = OutputOffset();
    if (outputBytes_ > 0 || bytes == 0 || offset > kExchangeWindow
        || bytes > kExchangeWindow - offset || !exchange_.Reach(offset + bytes))
        return nullptr;
    unsigned char* p = exchange_.view + offset;
    // Pages new to the file, made in one call rather than a fault each.
    PrefaultLargeBlock(p, bytes);
    outputBytes_ = bytes;
    return p;
}

HelperOutput::~HelperOutput()
{
    if (data_)
        --liveOutputs;
}

void HelperOutput::Attach(const void* data, std::size_t bytes)
{
    if (!data_)
        ++liveOutputs;
    data_ = data;
    size_ = bytes;
}

QImage HelperOutput::CopyImage(
    int width, int height, qsizetype bytesPerLine, QImage::Format format) const
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype rowBytes = static_cast<qsizetype>(width) * depth / 8;
    const bool fits = data_ && width > 0 && height > 0 && depth >= 8 && rowBytes <= bytesPerLine
        && static_cast<std::uint64_t>(bytesPerLine) * static_cast<std::uint64_t>(height - 1)
                + static_cast<std::uint64_t>(rowBytes)
            <= size_;
    if (!fits)
        return {};
    QImage image = PooledImage(QSize(width, height), format);
    if (image.isNull())
        return {};
    const auto* from = static_cast<const uchar*>(data_);
    if (image.bytesPerLine() == bytesPerLine) {
        std::memcpy(image.bits(), from,
            static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height - 1)
                + static_cast<std::size_t>(rowBytes));
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), from + static_cast<std::size_t>(y) * bytesPerLine,
                static_cast<std::size_t>(rowBytes));
    }
    return image;
}

namespace detail {

bool RunInHelper(unsigned seconds, Invoker invoke, ErasedWork work, const void* args,
    std::size_t argBytes, const HelperInput& input, void* answer, std::size_t answerBytes,
    HelperOutput* output)
{
    if (argBytes > kHelperMessageBytes || answerBytes > kHelperMessageBytes)
        return false;
    Request request;
    request.invoke = invoke;
    request.work = work;
    request.seconds = seconds;
    request.argBytes = static_cast<std::uint32_t>(argBytes);
    request.answerBytes = static_cast<std::uint32_t>(answerBytes);
    request.inputSize = input.size;
    alignas(std::max_align_t) unsigned char message[sizeof request + kHelperMessageBytes];
    std::memcpy(message, &request, sizeof request);
    std::memcpy(message + sizeof request, args, argBytes);
    // At most twice: a helper that ended by itself just as the job came is
    // replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (StopAsked())
            return false;
        // A fork of ours (a test's) has a copy of the object but not the
        // helper, which it must leave alone.
        if (threadHelper && threadHelper->owner != ::getpid())
            (void)threadHelper.release();
        if (threadHelper && threadHelper->process.HasExited())
            threadHelper.reset();
        if (!threadHelper)
            threadHelper = StartHelper();
        if (!threadHelper)
            return false;
        const Outcome outcome = TryJob(
            *threadHelper, message, sizeof request + argBytes, input, answer, answerBytes, output);
        if (outcome == Outcome::Done)
            return true;
        // A helper that failed a job ends (or was stopped): it is not used again.
        threadHelper.reset();
        if (outcome == Outcome::Failed)
            return false;
    }
    return false;
}

} // namespace detail

} // namespace sd::imaging
