#pragma once
// Cuts a child program's output into lines.
//
// CR or LF ends a line; an LF right behind a line end is swallowed, so CR LF
// gives one line end, CR CR gives a line and an empty line and LF LF gives
// one line end. The state survives between blocks, so a CR at the end of one
// block and an LF at the start of the next still count as one line end. A
// line holds at most kLineCapacity bytes; a byte that finds it full delivers
// it and starts the next line. Every byte, NUL included, is line content.
//
// Thread use: the feeding thread delivers lines with the mutex released; a
// second thread may read Current() at any time and may Flush() the unfinished
// line once it has set the feeder's cancel flag. A Flush() that meets a line
// in delivery leaves it to the feeder; a feeder that sees its cancel flag
// delivers nothing more. So no line is delivered twice or after the cancel.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace sd {

class OutputLineSplitter {
public:
    static constexpr size_t kLineCapacity = 2000;

    OutputLineSplitter() { line_.reserve(kLineCapacity); }

    // Feeds a block. deliver(const std::string& line) is called for each
    // finished line; the line stays readable through Current() during the call.
    template <class Deliver>
    void Feed(
        const char* data, size_t size, Deliver&& deliver, const std::atomic<bool>* cancel = nullptr)
    {
        const char* p = data;
        const char* const end = data + size;
        std::unique_lock lock(mutex_);
        while (p < end) {
            if (cancel && cancel->load(std::memory_order_acquire))
                return;
            const char c = *p;
            if (c == '\r' || c == '\n') {
                ++p;
                if (c == '\n' && lineEnded_)
                    continue;
                lineEnded_ = true;
                if (!Deliver_(lock, deliver, cancel))
                    return;
                continue;
            }
            const char* const q = FindLineEnd(p, end);
            while (p < q) {
                if (line_.size() == kLineCapacity) {
                    lineEnded_ = true;
                    if (!Deliver_(lock, deliver, cancel))
                        return;
                }
                const size_t take
                    = std::min(static_cast<size_t>(q - p), kLineCapacity - line_.size());
                line_.append(p, take);
                p += take;
                lineEnded_ = false;
            }
        }
    }

    // Delivers the unfinished line, when there is one, and empties it.
    template <class Deliver> void Flush(Deliver&& deliver)
    {
        std::unique_lock lock(mutex_);
        if (delivering_ || line_.empty())
            return;
        Deliver_(lock, deliver, nullptr);
    }

    // A copy of the line being assembled (or being delivered).
    std::string Current() const
    {
        std::lock_guard lock(mutex_);
        return line_;
    }

    // Back to the state of a fresh object.
    void Reset()
    {
        std::lock_guard lock(mutex_);
        line_.clear();
        lineEnded_ = false;
    }

private:
    // The first CR or LF in [p, end), else end. memchr looks at many bytes
    // at a time: most of a long line is passed over in a few steps.
    static const char* FindLineEnd(const char* p, const char* end)
    {
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        const char* const stop = lf ? static_cast<const char*>(lf) : end;
        const void* cr = std::memchr(p, '\r', static_cast<size_t>(stop - p));
        return cr ? static_cast<const char*>(cr) : stop;
    }

    // Called with the lock held; delivers line_ with it released. False when
    // the feeder was cancelled meanwhile (the line is then dropped).
    template <class Deliver>
    bool Deliver_(
        std::unique_lock<std::mutex>& lock, Deliver& deliver, const std::atomic<bool>* cancel)
    {
        delivering_ = true;
        lock.unlock();
        const bool wanted = !(cancel && cancel->load(std::memory_order_acquire));
        if (wanted)
            deliver(static_cast<const std::string&>(line_));
        lock.lock();
        line_.clear();
        delivering_ = false;
        return wanted;
    }

    mutable std::mutex mutex_;
    std::string line_;
    bool lineEnded_ = false;
    bool delivering_ = false;
};

} // namespace sd
