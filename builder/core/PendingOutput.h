#pragma once
// The hand-over of a child program's output lines from the runner's worker
// thread to the GUI thread: the worker appends lines, the GUI takes and
// empties what has gathered. Both sides exclude each other through one lock,
// and the line count is read whole.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class PendingOutput {
public:
    // Any thread. Counts the line and appends it with CR LF. True when the
    // buffer was empty before (the first line since the last Take), so the
    // caller arms its flush once instead of for every line.
    bool Append(std::string_view line)
    {
        std::lock_guard lock(mutex_);
        const bool first = text_.empty();
        ++lines_;
        text_.append(line);
        text_.append("\r\n");
        return first;
    }

    // Any thread. What gathered since the last Take; the buffer is empty after.
    std::string Take()
    {
        std::lock_guard lock(mutex_);
        std::string taken;
        taken.swap(text_);
        return taken;
    }

    std::int32_t LineCount() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Empties the buffer and the count (a new run).
    void Reset()
    {
        std::lock_guard lock(mutex_);
        text_.clear();
        lines_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::int32_t lines_ = 0;
};
