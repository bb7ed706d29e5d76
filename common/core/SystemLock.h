#pragma once
// Kiosk locking through the outside system-lock library.
//
// The library is an ELF shared object named "dwlGina3.dll". It is loaded on
// the first call that needs it: from the program folder, else from the folder
// given to SetLockLibraryFolder, else by the bare name "dwlgina3.dll" through
// the dynamic loader's search path. Once loaded it stays loaded for the rest
// of the run. Without it nothing is locked: the failure is reported once per
// run with error boxes titled "dWinlock Error" (through the platform's
// MessageBoxes service) and every call does nothing.
//
// The free functions work on the process-wide library (ProcessLockLibrary);
// tests install their own instance with sd::ScopedLockLibrary. Everything runs
// on the GUI thread; nothing is guarded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Remembers a second folder to load the library from and marks the system as
// locked (the mark that UnlockSystemUI tests).
void SetLockLibraryFolder(std::string_view folder);
// Disables the taskbar items (items 5 and 3) and the Windows key, Alt+F4 and
// Alt+Tab; each flag is passed on as given, so a zero flag re-enables. Returns
// at once when the taskbar is already disabled and blockTaskbar is set.
// blockCtrlAltDel has no effect.
void LockSystemUI(int blockTaskbar, int blockStartMenuKeys, int blockCtrlAltDel);
// When marked locked: clears the mark and asks the library to restore all.
void UnlockSystemUI();

// True when the library is loaded (loading it when needed).
bool LoadLockLibrary();
// The entry's address in the module, or nullptr after an error box naming it.
void* GetLockLibraryProc(void* module, const char* name);

// Each loads the library when needed and calls its entry point with the
// arguments unchanged; 0 (or nothing) when the library or the entry is missing.
std::int32_t LockLibDisableKey(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
std::int32_t LockLibRestoreAll();
void LockLibDisableItem(std::int32_t item, std::int32_t flag);
std::int32_t LockLibIsItemDisabled(std::int32_t item);
std::int32_t LockLibIsDwlInstalled();

namespace sd {

// The entry points resolved at every load, in this order.
inline constexpr std::array<const char*, 32> kLockLibraryEntries = { "wlVersion", "wlDisableKey",
    "wlIsKeyDisabled", "wlGetDisabledKey", "wlSetKeySendMessage", "wlSetKeyPostMessage",
    "wlSetKeyCallback", "wlRestoreAll", "wlDisableItem", "wlIsItemDisabled", "wlGetItemHandle",
    "wlInstallDwl", "wlUninstallDwl", "wlIsDwlInstalled", "wlIsNTSystem", "wlNeedDwlInstall",
    "wlExitWindows", "wlWinVersion", "wlGetKeyState", "wlSetKeyState", "wlIsAdmin",
    "wlEnableAutologin", "wlMapScancode", "wlDisableDesktopIcon", "wlDesktopIconCount",
    "wlRestoreDesktopIcons", "wlExit", "wlSetStartMenu", "wlReplaceKey", "wlGetDisabledMessage",
    "wlIsMessageDisabled", "wlDisableMessage" };

// The state of one system-lock library and the operations on it.
class LockLibrary {
public:
    struct FileNames {
        // Looked for in the program folder and the lock-library folder.
        std::string file = "dwlGina3.dll";
        // Handed to the dynamic loader as it is when both fail.
        std::string bareName = "dwlgina3.dll";
    };

    LockLibrary() = default;
    explicit LockLibrary(FileNames names)
        : names_(std::move(names))
    {
    }
    // Unloads the library. The process-wide instance is never destroyed.
    ~LockLibrary();
    LockLibrary(const LockLibrary&) = delete;
    LockLibrary& operator=(const LockLibrary&) = delete;

    void SetLockLibraryFolder(std::string_view folder);
    void LockSystemUI(int blockTaskbar, int blockStartMenuKeys, int blockCtrlAltDel);
    void UnlockSystemUI();
    bool LoadLockLibrary();

    std::int32_t LockLibDisableKey(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
    std::int32_t LockLibRestoreAll();
    void LockLibDisableItem(std::int32_t item, std::int32_t flag);
    std::int32_t LockLibIsItemDisabled(std::int32_t item);
    std::int32_t LockLibIsDwlInstalled();

    // The loaded module (a dlopen handle), nullptr until a load succeeds.
    void* module() const { return module_; }
    const std::string& folder() const { return folder_; }
    bool lockedMark() const { return locked_; }

private:
    // Entry `index` of kLockLibraryEntries after loading the library when
    // needed; nullptr when the library or the entry is missing.
    void* Entry(std::size_t index);

    FileNames names_;
    void* module_ = nullptr;
    bool reported_ = false;
    std::array<void*, kLockLibraryEntries.size()> procs_ {};
    std::string folder_;
    bool locked_ = false;
};

// The instance the free functions use: the one installed by a
// ScopedLockLibrary, else the process-wide one.
LockLibrary& ProcessLockLibrary();

// Makes `library` the process library for the lifetime of this object.
class ScopedLockLibrary {
public:
    explicit ScopedLockLibrary(LockLibrary& library);
    ~ScopedLockLibrary();
    ScopedLockLibrary(const ScopedLockLibrary&) = delete;
    ScopedLockLibrary& operator=(const ScopedLockLibrary&) = delete;

private:
    LockLibrary* previous_;
};

} // namespace sd
