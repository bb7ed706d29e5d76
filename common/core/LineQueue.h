#pragma once
// LineQueue: hands text lines from one thread to another (for example from
// a runner's OnProcessLineV2 on the worker to a GUI-thread timer).
//
// Push and TakeAll exclude each other, so no line is lost or taken twice.
// Push tells the producer when the queue was empty before its line: that is
// the moment to ask the consumer's thread for a flush (once per batch, not
// once per line).

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sd {

class LineQueue {
public:
    // Appends a line. True when the queue was empty before (a flush is due).
    bool Push(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        ++pushed_;
        return lines_.size() == 1;
    }

    // Takes every waiting line, oldest first, and empties the queue.
    std::vector<std::string> TakeAll()
    {
        std::vector<std::string> taken;
        std::lock_guard lock(mutex_);
        taken.swap(lines_);
        return taken;
    }

    // Takes every waiting line joined into one text, each followed by eol.
    std::string TakeText(const std::string& eol = "\r\n")
    {
        std::string text;
        for (const std::string& line : TakeAll())
            text.append(line).append(eol);
        return text;
    }

    bool Empty() const
    {
        std::lock_guard lock(mutex_);
        return lines_.empty();
    }

    // Lines pushed since construction or the last Clear.
    size_t PushedCount() const
    {
        std::lock_guard lock(mutex_);
        return pushed_;
    }

    // Drops waiting lines and resets the count.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        pushed_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    size_t pushed_ = 0;
};

} // namespace sd
