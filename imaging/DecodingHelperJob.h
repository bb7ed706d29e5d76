#pragma once
// What a decoding helper and the thread it works for say to each other: a
// job's request and reply, which cross a socket pair with at most one
// descriptor beside them, and the memory file both map, which holds the
// job's input bytes and its output (see DecodingHelper.h).

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <sys/types.h>

namespace sd::imaging {

// The largest arguments and answer a job takes.
inline constexpr std::size_t kHelperMessageBytes = 1024;

class HelperJob;

namespace detail {

using ErasedWork = void (*)();
using Invoker = bool (*)(ErasedWork work, const void* args, void* answer, HelperJob& job);

// A job, followed by its arguments; its descriptor travels beside it, its
// bytes in the exchange file. Without padding, as everything sent: every
// byte is set.
struct Request {
    Invoker invoke = nullptr;
    ErasedWork work = nullptr;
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

// Sends a message with at most one descriptor (-1: none) beside it.
bool SendMessage(int socket, const void* data, std::size_t bytes, int fd);
// Receives one message into `data` (its length, or -1) and the descriptor
// that came beside it into `fd` (-1: none; any further one is closed).
ssize_t ReceiveMessage(int socket, void* data, std::size_t bytes, int& fd);

// Both sides map the exchange file once, this large: as far as it may ever
// grow (a job that needs more fails).
inline constexpr std::size_t kExchangeWindow = std::size_t(2) << 30;
// The file keeps this much of its pages between jobs.
inline constexpr std::size_t kExchangeKeptBytes = std::size_t(16) << 20;

// One side's view of the exchange file: a window of kExchangeWindow bytes,
// mapped once, of which only as much as the file holds is accessible (what
// lies past its end would fault where it is read; inaccessible, a memory
// checker does not walk it either). Each side maps its own: a window is
// never inherited by a fork, so a helper never holds on to another helper's
// file. Allocates nothing.
struct HelperExchange {
    int fd = -1;
    unsigned char* view = nullptr;
    std::size_t open = 0; // accessible bytes

    // Maps `file`, which it then holds; false when the window cannot be mapped.
    bool Map(int file);
    // Unmaps the window and closes the file.
    void Close();
    // Makes as much accessible as the file holds now; its size.
    std::size_t Follow();
    // Grows the file to at least `bytes` and makes them accessible.
    bool Reach(std::size_t bytes);
    // Puts `size` bytes at the start of the file; false when they cannot.
    bool Write(const void* bytes, std::size_t size);
    // Gives back what a large job grew the file to, beyond what is kept.
    void Shrink();
};

// Where a job's output starts: after its input, on a page of its own.
std::size_t OutputOffset(std::size_t inputSize);

} // namespace detail

// What a job is given and gives back inside the helper.
class HelperJob {
public:
    // The descriptor handed over (-1: none), open for the job.
    int Input() const { return input_; }
    // The bytes handed over (null when none), there for the job.
    const void* InputBytes() const;
    std::size_t InputSize() const { return inputSize_; }
    // Room for `bytes` bytes of the job's result, which the caller reads as
    // its HelperOutput. Null when it cannot be made. One per job.
    void* Output(std::size_t bytes);

    // For the helper's loop: takes over `input`; the bytes are the first
    // `inputSize` of the file the helper shares with its thread.
    HelperJob(int input, detail::HelperExchange& exchange, std::size_t inputSize);
    ~HelperJob();
    HelperJob(const HelperJob&) = delete;
    HelperJob& operator=(const HelperJob&) = delete;
    bool InputReady() const { return inputReady_; }
    std::size_t OutputOffset() const { return detail::OutputOffset(inputSize_); }
    std::size_t OutputBytes() const { return outputBytes_; }

private:
    int input_;
    detail::HelperExchange& exchange_;
    std::size_t inputSize_;
    bool inputReady_ = false;
    std::size_t outputBytes_ = 0;
};

} // namespace sd::imaging
