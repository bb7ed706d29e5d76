#pragma once
// Notices for the user about settings or files the display cannot use as
// they are (a refused image script, a cell layout cut by the cell bound).
// Each distinct line is reported once per run: on standard error, prefixed
// with the program's name, and to the listener (the main form's debug
// frame). GUI thread only.

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

class DisplayNotices {
public:
    using Listener = std::function<void(const std::string& line)>;

    explicit DisplayNotices(std::FILE* errors = stderr)
        : errors_(errors)
    {
    }

    // False when the same line was reported before (nothing happens then).
    bool Report(const std::string& line);
    void SetListener(Listener listener) { listener_ = std::move(listener); }
    // Every line reported, in order.
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::FILE* errors_;
    Listener listener_;
    std::set<std::string> seen_;
    std::vector<std::string> lines_;
};
