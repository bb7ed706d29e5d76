#pragma once
// Decoders of outside files run in a decoding helper, so that a decoder that
// crashes or hangs on a damaged file fails that one picture, never the
// program. A decoding helper is a fork of this process that stays and runs
// one job after another for the thread that forked it, so that what a
// decoder faults in and sets up once serves the pictures after it too.
//
// A helper never outlives what it works for. RunInHelper kills it (SIGKILL)
// and returns false at once when the calling thread's stop flag is set
// (ChildStopScope: a picture load that is cancelled; looked at every
// kStopCheck) or when StopChildren holds (the program ends; that wakes the
// wait at once). It kills it as well when the job's time is up, whatever
// the helper does with its signals (stopped, or an alarm it blocks).
// StopChildren(true) also kills the helpers that wait for work, all in one
// pass, and nobody waits for their end. A helper dies with the thread that
// forked it, so a thread that ends, and a program that leaves without
// waiting (std::_Exit) or crashes, leaves no decoder running behind it.
//
// Only the forking thread lives on in a helper (no other thread's locks, no
// Qt event loop); the program's signal handlers are reset there, and it
// keeps none of our descriptors (platform::ForkHelperProcess). A job must
// take no lock that another thread of ours may have held at the fork, for
// it would wait for ever: the picture buffer pools allocate plainly there
// (BufferPool::AllocatePlainlyAfterFork; their blocks are not mapped there
// at all), and a job keeps away from Qt's global objects, iostreams and
// FFmpeg's default log, which lock. A job's input and results cross as
// bytes, a descriptor and a memory file that the helper and its thread
// share and reuse from job to job (up to 16 MiB of it is kept), so that
// neither side faults in new pages for them each time; the helper holds no
// pointer of ours to anything made after its fork (DecodingHelperJob.h).
//
// A helper ends by itself after a job that failed (a decoder that failed
// may have left harm behind in what it keeps), after two seconds without
// work, and after the first job that ends a minute after its fork (it holds
// a copy of our memory from its fork, which our writes since make its own:
// it serves a burst of jobs and goes); the next job then forks a new one.
// A helper that ended by itself is collected within half a second, so none
// waits as a zombie (DecodingHelperRegistry.h). Between jobs it keeps up to
// 64 MiB of the memory its jobs freed, so the next job's decoder finds its
// pages there.

#include "imaging/DecodingHelperJob.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace sd::imaging {

// How often a job's own stop flag (ChildStopScope) is looked at.
inline constexpr std::chrono::milliseconds kStopCheck { 20 };
// A job's helper is killed this long after its time limit when it has not
// ended by then.
inline constexpr std::chrono::seconds kJobLimitMargin { 1 };

// While it lives, a job that RunInHelper runs on this thread is killed as
// soon as `*stop` turns true. `stop` may be null (no flag) and must outlive
// the scope. Scopes nest: the innermost one holds.
class ChildStopScope {
public:
    explicit ChildStopScope(const std::atomic<bool>* stop);
    ~ChildStopScope();
    ChildStopScope(const ChildStopScope&) = delete;
    ChildStopScope& operator=(const ChildStopScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// true: every helper, at work or not, is killed, and none starts until
// StopChildren(false). Any thread.
void StopChildren(bool stop);

// What a job is handed: a descriptor (duplicated for the job), bytes
// (copied for it), or both.
struct HelperInput {
    int fd = -1;
    const void* bytes = nullptr;
    std::size_t size = 0;
};

// The result of a job (HelperJob::Output), there to read until the next job
// on the thread that ran it, where it must go; empty when the job made none.
class HelperOutput {
public:
    HelperOutput() = default;
    ~HelperOutput();
    HelperOutput(const HelperOutput&) = delete;
    HelperOutput& operator=(const HelperOutput&) = delete;

    const void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // A bitmap copied from it (into the picture buffer pool), its rows
    // `bytesPerLine` bytes apart in the output. Null when they do not fit
    // into the output or memory runs out.
    QImage CopyImage(int width, int height, qsizetype bytesPerLine, QImage::Format format) const;

    // For RunInHelper.
    void Attach(const void* data, std::size_t bytes);

private:
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

template <class Args, class Answer>
using HelperWork = bool (*)(const Args& args, Answer& answer, HelperJob& job);

namespace detail {
// In the helper: runs the work on copies of the arguments and answer bytes.
template <class Args, class Answer>
bool Invoke(ErasedWork work, const void* args, void* answer, HelperJob& job)
{
    Args a;
    std::memcpy(static_cast<void*>(&a), args, sizeof a);
    Answer out {};
    const bool ok = reinterpret_cast<HelperWork<Args, Answer>>(work)(a, out, job);
    std::memcpy(answer, static_cast<const void*>(&out), sizeof out);
    return ok;
}

bool RunInHelper(unsigned seconds, Invoker invoke, ErasedWork work, const void* args,
    std::size_t argBytes, const HelperInput& input, void* answer, std::size_t answerBytes,
    HelperOutput* output);
} // namespace detail

// Runs `work(args, answer, job)` in this thread's helper, ended after
// `seconds` (0: no limit), and waits for it. `work` starts on a copy of `args` and a
// value-initialized Answer; when it returns (true or false), its answer
// comes back into `answer` and what it put into its output into `output`.
// True when `work` returned true; false when it returned false, threw,
// crashed, ran out of time, was stopped, or no helper could be started
// (also while StopChildren holds). Blocks the calling thread until then;
// any thread may call it. `work` must be a plain function of this program.
template <class Args, class Answer>
bool RunInHelper(unsigned seconds, HelperWork<Args, Answer> work, const Args& args,
    const HelperInput& input, Answer& answer, HelperOutput* output = nullptr)
{
    // Plain bytes without padding, so that every byte that crosses is set.
    static_assert(std::is_trivially_copyable_v<Args> && std::is_trivially_copyable_v<Answer>);
    static_assert(std::has_unique_object_representations_v<
                      Args> && std::has_unique_object_representations_v<Answer>);
    static_assert(sizeof(Args) <= kHelperMessageBytes && sizeof(Answer) <= kHelperMessageBytes);
    return detail::RunInHelper(seconds, &detail::Invoke<Args, Answer>,
        reinterpret_cast<detail::ErasedWork>(work), &args, sizeof args, input, &answer,
        sizeof answer, output);
}

// How long a helper forked during its lifetime waits for work, and how
// long after its fork it takes no further job. Tests set them so that what
// they check holds however slowly the machine runs; the program keeps the
// defaults (two seconds, a minute).
class ScopedHelperLimits {
public:
    ScopedHelperLimits(std::chrono::milliseconds idle, std::chrono::milliseconds life);
    ~ScopedHelperLimits();
    ScopedHelperLimits(const ScopedHelperLimits&) = delete;
    ScopedHelperLimits& operator=(const ScopedHelperLimits&) = delete;

private:
    std::chrono::milliseconds idle_;
    std::chrono::milliseconds life_;
};

} // namespace sd::imaging
