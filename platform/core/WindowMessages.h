#pragma once
// The few window messages a main form answers itself. On Linux nobody posts
// them: closing the window delivers Close, a termination signal the
// end-session pair, and tests call the form's handler directly.

#include <cstdint>

namespace sd::platform {

enum class WinMsg {
    Close, // WM_CLOSE
    User, // WM_USER
    QueryEndSession, // WM_QUERYENDSESSION
    EndSession, // WM_ENDSESSION
};

struct WinMsgResult {
    bool handled = false;
    std::intptr_t result = 0;
};

} // namespace sd::platform
