// A stand-in for the outside system-lock library. It exports the library's
// entry points, keeps the disabled items, and records every call as a line
// "name(arg,arg)" that tests read through FakeLockCalls().
// Built with FAKELOCK_PARTIAL it lacks wlVersion and wlRestoreAll.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Holds the whole call log as one NUL-terminated string that FakeLockCalls returns as is; Record
// appends each line at g_length.
char g_calls[65536];
std::size_t g_length = 0;
// Disabled state per item number 0 to 63, as last set by wlDisableItem; a zero entry reads as not
// disabled.
std::int32_t g_disabledItems[64];

void Record(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most the room left, including the terminator, and returns the length the
    // full line would have had.
    const int n = std::vsnprintf(g_calls + g_length, sizeof g_calls - g_length, format, args);
    va_end(args);
    // g_length moves only when the whole line and its terminator fit; with 10 bytes left, a
    // 9-character line is kept, but a 10- or 11-character line leaves g_length where it was.
    if (n > 0 && g_length + static_cast<std::size_t>(n) < sizeof g_calls)
        g_length += static_cast<std::size_t>(n);
}

// Bounds checks for item numbers against the 64 slots of g_disabledItems.
bool IsItem(std::int32_t item)
{
    return item >= 0 && item < 64;
}

} // namespace

extern "C" {

const char* FakeLockCalls()
{
    return g_calls;
}

// Logs the call and returns 1; no key state is kept, so no later call reflects it.
std::int32_t wlDisableKey(std::int32_t a, std::int32_t key, std::int32_t modifiers, std::int32_t on)
{
    Record("wlDisableKey(%d,%d,%d,%d)\n", a, key, modifiers, on);
    return 1;
}

// An item outside 0 to 63 is still logged but changes no state.
void wlDisableItem(std::int32_t item, std::int32_t on)
{
    Record("wlDisableItem(%d,%d)\n", item, on);
    if (IsItem(item))
        g_disabledItems[item] = on;
}

// Gives the value wlDisableItem last stored for the item, or 0 for an item never set or out of
// range.
std::int32_t wlIsItemDisabled(std::int32_t item)
{
    Record("wlIsItemDisabled(%d)\n", item);
    return IsItem(item) ? g_disabledItems[item] : 0;
}

// Always reports 0.
std::int32_t wlIsDwlInstalled()
{
    Record("wlIsDwlInstalled()\n");
    return 0;
}

#ifndef FAKELOCK_PARTIAL
// With FAKELOCK_PARTIAL defined, neither this function nor wlRestoreAll is exported.
std::int32_t wlVersion()
{
    Record("wlVersion()\n");
    return 3;
}

std::int32_t wlRestoreAll()
{
    Record("wlRestoreAll()\n");
    // Clears every item, so wlIsItemDisabled answers 0 for all of them until wlDisableItem sets
    // one again.
    std::memset(g_disabledItems, 0, sizeof g_disabledItems);
    return 1;
}
#endif

// Resolved by the loader but never called by the system.
#define FAKELOCK_UNUSED(name)                                                                      \
    std::int32_t name()                                                                            \
    {                                                                                              \
        Record(#name "()\n");                                                                      \
        return 0;                                                                                  \
    }
// Each line defines an exported function with no parameters that logs "name()" and returns 0.
FAKELOCK_UNUSED(wlIsKeyDisabled)
FAKELOCK_UNUSED(wlGetDisabledKey)
FAKELOCK_UNUSED(wlSetKeySendMessage)
FAKELOCK_UNUSED(wlSetKeyPostMessage)
FAKELOCK_UNUSED(wlSetKeyCallback)
FAKELOCK_UNUSED(wlGetItemHandle)
FAKELOCK_UNUSED(wlInstallDwl)
FAKELOCK_UNUSED(wlUninstallDwl)
FAKELOCK_UNUSED(wlIsNTSystem)
FAKELOCK_UNUSED(wlNeedDwlInstall)
FAKELOCK_UNUSED(wlExitWindows)
FAKELOCK_UNUSED(wlWinVersion)
FAKELOCK_UNUSED(wlGetKeyState)
FAKELOCK_UNUSED(wlSetKeyState)
FAKELOCK_UNUSED(wlIsAdmin)
FAKELOCK_UNUSED(wlEnableAutologin)
FAKELOCK_UNUSED(wlMapScancode)
FAKELOCK_UNUSED(wlDisableDesktopIcon)
FAKELOCK_UNUSED(wlDesktopIconCount)
FAKELOCK_UNUSED(wlRestoreDesktopIcons)
FAKELOCK_UNUSED(wlExit)
FAKELOCK_UNUSED(wlSetStartMenu)
FAKELOCK_UNUSED(wlReplaceKey)
FAKELOCK_UNUSED(wlGetDisabledMessage)
FAKELOCK_UNUSED(wlIsMessageDisabled)
FAKELOCK_UNUSED(wlDisableMessage)

} // extern "C"
