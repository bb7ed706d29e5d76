/*
 * Reports each distinct line once; a repeat returns false before the line is stored, printed or
 * passed on.
 */
#include "display/core/DisplayNotices.h"

bool DisplayNotices::Report(const std::string& line)
{
    if (!seen_.insert(line).second)
        return false;
    lines_.push_back(line);
    if (errors_) {
        std::fprintf(errors_, "Sundrift: %s\n", line.c_str());
        std::fflush(errors_);
    }
    if (listener_)
        listener_(line);
    return true;
}
