#include "imaging/DecodingHelper.h"

#include "imaging/BufferPool.h"
#include "imaging/DecodingHelperRegistry.h"
#include "platform/core/HelperFork.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>

#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sd::imaging {

using detail::Helper;
using detail::HelperExchange;
using detail::Reply;
using detail::Request;
using Clock = std::chrono::steady_clock;

namespace {

thread_local const std::atomic<bool>* threadStop = nullptr;

bool StopAsked()
{
    return detail::AllStopped() || (threadStop && threadStop->load(std::memory_order_relaxed));
}

// ---- the helper's side ----------------------------------------------------------

// How a helper ends by itself when it took no job (idle, or at the end of
// its life after a job it answered); a job that failed ends it with 1.
constexpr int kRetired = 0;

// A helper ends by itself after this long without a job, and after the
// first job that ends this long after its fork. It holds a copy of our
// memory as it was at its fork, and every page we write since becomes a
// page of its own: it serves one burst of jobs (a scene's pictures) and
// goes, rather than keep a growing copy of our old heap. Read by the
// helper as they were at its fork.
std::atomic<std::int64_t> helperIdleMs { 2000 };
std::atomic<std::int64_t> helperLifeMs { 60000 };

// Between jobs a helper keeps what it freed, up to this much, for the next
// one: memory it has touched before costs no page faults again.
constexpr int kHelperKeptBytes = 64 << 20;
// Blocks up to this size come from that memory (larger ones are mapped and
// unmapped on their own, as malloc does by default from a far smaller size).
constexpr int kHelperLargestKept = 32 << 20;

// The helper: takes one job after another from `socket` until it ends (see
// the header). Allocates nothing before its first job.
[[noreturn]] void HelperMain(int socket, int file)
{
    const auto born = Clock::now();
    const auto idle = static_cast<int>(helperIdleMs.load());
    const auto life = std::chrono::milliseconds(helperLifeMs.load());
    HelperExchange exchange;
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
            ready = ::poll(&wait, 1, idle);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            ::_exit(kRetired);
        int input = -1;
        const ssize_t n = detail::ReceiveMessage(socket, message, sizeof message, input);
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
            if (!detail::SendMessage(socket, reply, sizeof done + done.answerBytes, -1))
                ::_exit(1);
        }
        // A decoder that failed may have left harm behind in what it keeps.
        if (!ok)
            ::_exit(1);
        if (Clock::now() - born > life)
            ::_exit(kRetired);
    }
}

// ---- our side -------------------------------------------------------------------

// This thread's helper, let go when the thread ends.
struct ThreadHelper {
    std::unique_ptr<Helper> helper;

    void Drop()
    {
        // A fork of ours (a test's) has a copy of the object but not the
        // helper, which it must leave alone.
        if (helper && helper->owner != ::getpid())
            (void)helper.release();
        detail::LetGo(std::move(helper));
    }
    ~ThreadHelper() { Drop(); }
};
thread_local ThreadHelper threadHelper;
// This thread's outputs that are still read.
thread_local int liveOutputs = 0;

std::unique_ptr<Helper> StartHelper()
{
    if (StopAsked())
        return nullptr;
    auto helper = std::make_unique<Helper>();
    const int file = ::memfd_create("sd-exchange", MFD_CLOEXEC);
    if (file < 0)
        return nullptr;
    if (!helper->exchange.Map(file)) {
        helper->exchange.Close();
        return nullptr;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const int keep[] = { pair[1], file };
    const pid_t child = platform::ForkHelperProcess(keep);
    if (child == 0) {
        // Another thread may have held a pool's lock at the fork.
        BufferPool::AllocatePlainlyAfterFork();
        HelperMain(pair[1], file);
    }
    ::close(pair[1]);
    if (child < 0) {
        ::close(pair[0]);
        return nullptr;
    }
    helper->socket = pair[0];
    helper->process.Adopt(child);
    detail::ListHelper(*helper);
    return helper;
}

enum class Woken { Readable, Ended, Stopped, Overdue };

// Waits until the helper has something to read or has ended; a stop, or
// the deadline passing, kills it.
Woken AwaitHelper(Helper& helper, Clock::time_point deadline)
{
    const int stopEvent = detail::StopEvent();
    for (;;) {
        if (StopAsked()) {
            helper.process.Signal(SIGKILL);
            return Woken::Stopped;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            helper.process.Signal(SIGKILL);
            return Woken::Overdue;
        }
        pollfd fds[3] = {};
        nfds_t n = 0;
        fds[n++] = { helper.socket, POLLIN, 0 };
        if (const int exitFd = helper.process.ExitFd(); exitFd >= 0)
            fds[n++] = { exitFd, POLLIN, 0 };
        if (stopEvent >= 0)
            fds[n++] = { stopEvent, POLLIN, 0 };
        // The helper's end closes its socket, and a stop of every helper
        // wakes us through its event; a thread's own flag is looked at.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (threadStop || stopEvent < 0)
            wait = std::min(wait, std::chrono::milliseconds(kStopCheck));
        wait = std::min(wait, std::chrono::milliseconds(60000));
        if (::poll(fds, n, static_cast<int>(wait.count())) > 0) {
            if (fds[0].revents & POLLIN)
                return Woken::Readable;
            // Its end of the socket is closed: it is gone, or going.
            if (fds[0].revents & (POLLHUP | POLLERR))
                return Woken::Ended;
        }
        if (helper.process.HasExited()) {
            // What it sent before it ended (after the poll above) is still
            // there to read.
            pollfd left { helper.socket, POLLIN, 0 };
            return ::poll(&left, 1, 0) > 0 && (left.revents & POLLIN) ? Woken::Readable
                                                                      : Woken::Ended;
        }
    }
}

enum class Outcome { Done, Failed, Retry };

// Whether a helper that ended without an answer ended before it took the
// job, by itself (it went idle or old just as the job came) or stopped while
// it waited for work: then another one takes it.
bool Retired(Helper& helper)
{
    if (helper.stopped)
        return true;
    helper.process.Reap(true); // reaped already when the sweeper was first
    const auto exit = helper.process.PeekExit();
    return exit && !exit->bySignal && exit->code == kRetired;
}

// One try of a job on this thread's helper.
Outcome TryJob(Helper& helper, const unsigned char* request, std::size_t requestBytes,
    unsigned seconds, const HelperInput& input, void* answer, std::size_t answerBytes,
    HelperOutput* output)
{
    // What a large job grew the file to goes again, unless an output still
    // points into it (that would fault where it is read past the new end).
    if (liveOutputs == 0)
        helper.exchange.Shrink();
    if (!helper.exchange.Write(input.bytes, input.size))
        return Outcome::Failed;
    // The helper's own alarm ends the job at its limit; ours holds whatever
    // the helper does with its signals.
    const auto deadline = seconds == 0
        ? Clock::time_point::max()
        : Clock::now() + std::chrono::seconds(seconds) + kJobLimitMargin;
    if (!detail::SendMessage(helper.socket, request, requestBytes, input.fd))
        return Outcome::Retry; // it ended before it could take the job
    switch (AwaitHelper(helper, deadline)) {
    case Woken::Stopped:
    case Woken::Overdue:
        return Outcome::Failed;
    case Woken::Ended:
        return Retired(helper) ? Outcome::Retry : Outcome::Failed;
    case Woken::Readable:
        break;
    }
    alignas(std::max_align_t) unsigned char message[sizeof(Reply) + kHelperMessageBytes];
    int fd = -1;
    const ssize_t n = detail::ReceiveMessage(helper.socket, message, sizeof message, fd);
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
    detail::StopAll(stop);
}

ScopedHelperLimits::ScopedHelperLimits(
    std::chrono::milliseconds idle, std::chrono::milliseconds life)
    : idle_(helperIdleMs.exchange(idle.count()))
    , life_(helperLifeMs.exchange(life.count()))
{
}

ScopedHelperLimits::~ScopedHelperLimits()
{
    helperIdleMs.store(idle_.count());
    helperLifeMs.store(life_.count());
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
    std::unique_ptr<Helper>& helper = threadHelper.helper;
    // At most twice: a helper that ended by itself just as the job came is
    // replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (StopAsked())
            return false;
        if (helper && (helper->owner != ::getpid() || helper->process.HasExited()))
            threadHelper.Drop();
        if (!helper)
            helper = StartHelper();
        if (!helper)
            return false;
        const Outcome outcome = TryJob(*helper, message, sizeof request + argBytes, seconds, input,
            answer, answerBytes, output);
        if (outcome == Outcome::Done)
            return true;
        // A helper that failed a job ends (or was stopped): it is not used again.
        threadHelper.Drop();
        if (outcome == Outcome::Failed)
            return false;
    }
    return false;
}

} // namespace detail

} // namespace sd::imaging
