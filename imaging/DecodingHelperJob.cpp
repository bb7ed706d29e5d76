/*
 * Handles the memory file that carries a job's input and output, and the socket messages that
 * carry requests and replies with at most one descriptor beside them. Each side maps one fixed
 * window of the file once and afterwards only changes which pages of it are accessible (Follow),
 * as the file grows or shrinks. The caller's Write puts the input at offset zero; in the helper a
 * HelperJob reads it there, and its single Output lies on the first page after it, which Reach
 * grows the file to cover.
 */
#include "imaging/DecodingHelperJob.h"

#include "platform/core/LargeBlockAllocator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::imaging {

namespace {

constexpr std::size_t kPage = 4096;

std::size_t PageRound(std::size_t bytes)
{
    // Rounds up to a whole page: 0 stays 0, 1 and 4096 give 4096, 5000 gives 8192.
    return (bytes + kPage - 1) / kPage * kPage;
}

std::size_t FileSize(int fd)
{
    struct stat st { };
    // A file that fstat cannot examine counts as empty, like one of size 0.
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

} // namespace

namespace detail {

// A new mapping costs a page fault for every page it touches first, on some
// virtual machines even when the page is there; a kept one costs nothing,
// and only what lies within the file is ever touched.
bool HelperExchange::Map(int file)
{
    fd = file;
    // The window starts with no access at all, so nothing past the file's end can be touched until
    // Follow opens it; MAP_NORESERVE keeps the large window from claiming backing memory up front.
    void* p = ::mmap(nullptr, kExchangeWindow, PROT_NONE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    ::madvise(p, kExchangeWindow, MADV_DONTFORK);
    view = static_cast<unsigned char*>(p);
    return true;
}

void HelperExchange::Close()
{
    if (view)
        ::munmap(view, kExchangeWindow);
    view = nullptr;
    open = 0;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::size_t HelperExchange::Follow()
{
    // For example, a 5000-byte file with 4096 bytes open opens up to 8192 and returns 5000; if
    // mprotect fails, open stays as it was and only what is accessible is reported.
    const std::size_t size = std::min(FileSize(fd), kExchangeWindow);
    const std::size_t want = PageRound(size);
    if (want > open && ::mprotect(view + open, want - open, PROT_READ | PROT_WRITE) == 0)
        open = want;
    else if (want < open && ::mprotect(view + want, open - want, PROT_NONE) == 0)
        open = want;
    return std::min(size, open);
}

bool HelperExchange::Reach(std::size_t bytes)
{
    // The file is only grown here, never cut: one already large enough is left alone.
    if (bytes > kExchangeWindow
        || (FileSize(fd) < bytes && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0))
        return false;
    return Follow() >= bytes;
}

bool HelperExchange::Write(const void* bytes, std::size_t size)
{
    if (size == 0)
        return true;
    // Input is capped at half the window, so its page-rounded end, where the output starts, leaves
    // at least half the window for the output.
    if (!bytes || size > kExchangeWindow / 2)
        return false;
    const auto* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        // Writes from offset 0 and resumes after short writes; a result of 0 counts as failure so
        // the loop cannot spin.
        const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void HelperExchange::Shrink()
{
    // Only a file above the kept size is cut back, and Follow then withdraws access to the pages
    // past its new end.
    if (FileSize(fd) > kExchangeKeptBytes
        && ::ftruncate(fd, static_cast<off_t>(kExchangeKeptBytes)) == 0)
        Follow();
}

std::size_t OutputOffset(std::size_t inputSize)
{
    // An input of 5000 bytes puts the output at 8192; no input puts it at 0.
    return PageRound(inputSize);
}

bool SendMessage(int socket, const void* data, std::size_t bytes, int fd)
{
    iovec part { const_cast<void*>(data), bytes };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Control data is attached only when a descriptor is sent, so fd -1 sends the bytes alone.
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
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE; a message sent only in
    // part counts as failure.
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes);
}

ssize_t ReceiveMessage(int socket, void* data, std::size_t bytes, int& fd)
{
    fd = -1;
    iovec part { data, bytes };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for four descriptors, so that extra ones arrive whole and are closed here instead of
    // being cut off.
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
            // The first descriptor is kept and each further one closed, so none is left open.
            if (fd < 0)
                fd = received;
            else
                ::close(received);
        }
    }
    // A truncated message or truncated control data is unusable: its descriptor is closed and -1
    // returned.
    if (n < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return -1;
    }
    return n;
}

} // namespace detail

// When the file holds fewer bytes than announced, inputReady_ stays false and InputBytes gives
// null.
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
    // The job owns the descriptor it was handed.
    if (input_ >= 0)
        ::close(input_);
}

const void* HelperJob::InputBytes() const
{
    return inputSize_ > 0 && inputReady_ ? exchange_.view : nullptr;
}

void* HelperJob::Output(std::size_t bytes)
{
    const std::size_t offset = OutputOffset();
    // Sizes are checked by subtraction so offset plus bytes cannot overflow; for example, input
    // 5000 and bytes 100 give offset 8192, and Reach grows the file to 8292 and opens 12288 bytes.
    if (outputBytes_ > 0 || bytes == 0 || offset > detail::kExchangeWindow
        || bytes > detail::kExchangeWindow - offset || !exchange_.Reach(offset + bytes))
        return nullptr;
    unsigned char* p = exchange_.view + offset;
    // Pages new to the file, made in one call rather than a fault each.
    PrefaultLargeBlock(p, bytes);
    // Recorded for the reply, and so that a second call returns null.
    outputBytes_ = bytes;
    return p;
}

} // namespace sd::imaging
