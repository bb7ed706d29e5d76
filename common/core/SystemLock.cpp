/*
 * Drives an outside lock library that is loaded at run time with dlopen. LoadLockLibrary finds the
 * file, opens it and resolves every name in kLockLibraryEntries into procs_. Each LockLib wrapper
 * gets its entry through Entry, which loads on demand and yields nullptr when loading failed.
 * LockSystemUI and UnlockSystemUI are built from those wrappers. The free functions at the end
 * forward to ProcessLockLibrary, which returns the instance a ScopedLockLibrary installed through
 * g_installed, else one process-wide instance that is never freed.
 */
#include "SystemLock.h"

#include "FileUtils.h"
#include "platform/core/Services.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace sd {
namespace {

// Linear search for the position of an entry name, evaluated at compile time for the constants
// below; for example "wlDisableKey" gives 1 and "wlIsDwlInstalled" gives 13.
constexpr std::size_t EntryIndex(std::string_view name)
{
    for (std::size_t i = 0; i < kLockLibraryEntries.size(); ++i)
        if (name == kLockLibraryEntries[i])
            return i;
    throw "not an entry of the lock library"; // stops the build when used below
}

constexpr std::size_t kDisableKey = EntryIndex("wlDisableKey");
constexpr std::size_t kRestoreAll = EntryIndex("wlRestoreAll");
constexpr std::size_t kDisableItem = EntryIndex("wlDisableItem");
constexpr std::size_t kIsItemDisabled = EntryIndex("wlIsItemDisabled");
constexpr std::size_t kIsDwlInstalled = EntryIndex("wlIsDwlInstalled");

// Item codes and key arguments as the library defines them.
constexpr std::int32_t kItemTaskbar = 5;
constexpr std::int32_t kItemTaskbarSecond = 3;
constexpr std::int32_t kKeyTab = 9;
constexpr std::int32_t kKeyF4 = 115;
constexpr std::int32_t kModAlt = 1;
constexpr std::int32_t kModWindowsKey = 8;

// Installed by the innermost live ScopedLockLibrary; each one saves the value it replaces and puts
// it back when destroyed, so nested scopes unwind like a stack.
LockLibrary* g_installed = nullptr;

void ShowLockError(std::string text)
{
    platform::MessageRequest request;
    request.text = std::move(text);
    request.caption = "dWinlock Error";
    request.buttons = platform::MsgButtons::Ok;
    request.icon = platform::MsgIcon::Error;
    // Locking runs over a full-screen window: a box of its own could
    // open behind it.
    request.parent = platform::MsgParent::FocusWindow;
    platform::Get<platform::MessageBoxes>().Show(request);
}

// Loads the library at a path. A text without "/" would make the loader
// search its library path, which only the last, bare-name attempt may do.
// On failure `error` gets the system error number of the file, or ENOEXEC
// when the file is there but is no loadable library.
void* OpenLibraryAt(const std::string& path, int& error)
{
    // An embedded NUL is rejected too, since c_str would end the path at it.
    if (path.find('/') == std::string::npos || path.find('\0') != std::string::npos) {
        error = ENOENT;
        return nullptr;
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        struct stat st { };
        // stat separates a missing or unreadable file (its errno, such as ENOENT) from one that
        // exists but that dlopen refused (ENOEXEC).
        error = ::stat(path.c_str(), &st) != 0 ? errno : ENOEXEC;
    }
    return module;
}

template <class Function> Function As(void* entry)
{
    return reinterpret_cast<Function>(entry);
}

} // namespace

LockLibrary::~LockLibrary()
{
    if (module_)
        ::dlclose(module_);
}

void LockLibrary::SetLockLibraryFolder(std::string_view folder)
{
    folder_ = folder;
    locked_ = true;
}

bool LockLibrary::LoadLockLibrary()
{
    // A loaded module is kept. While loading keeps failing, every later call tries all the paths
    // again, and after the first full failure it shows no more boxes.
    if (module_)
        return true;
    std::string path = ProgramFolderPath() + names_.file;
    int error = 0;
    void* module = OpenLibraryAt(path, error);
    if (!module && !folder_.empty()) {
        path = folder_;
        AddTrailingBackslash(path);
        path += names_.file;
        module = OpenLibraryAt(path, error);
    }
    // Both folder attempts failed: the box names the last path tried and its error number, then
    // the bare name goes through the loader's search path.
    if (!module) {
        if (!reported_)
            ShowLockError(
                "Could not load dwlgina3.dll library from '" + path + "'." + std::to_string(error));
        if (!names_.bareName.empty())
            module = ::dlopen(names_.bareName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!module) {
        if (!reported_)
            ShowLockError("Could not load dwlgina3.dll library");
        // reported_ is set only here, so a first full failure can show two boxes and later
        // failures show none.
        reported_ = true;
        return false;
    }
    module_ = module;
    // Every name is resolved, not only the five used here; each missing one shows its own box and
    // leaves nullptr in procs_.
    for (std::size_t i = 0; i < kLockLibraryEntries.size(); ++i)
        procs_[i] = GetLockLibraryProc(module_, kLockLibraryEntries[i]);
    return true;
}

void* LockLibrary::Entry(std::size_t index)
{
    return LoadLockLibrary() ? procs_[index] : nullptr;
}

std::int32_t LockLibrary::LockLibDisableKey(
    std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    using Fn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t);
    // Each wrapper below returns 0, or does nothing, when Entry yields nullptr.
    auto f = As<Fn>(Entry(kDisableKey));
    return f ? f(a, b, c, d) : 0;
}

std::int32_t LockLibrary::LockLibRestoreAll()
{
    auto f = As<std::int32_t (*)()>(Entry(kRestoreAll));
    return f ? f() : 0;
}

void LockLibrary::LockLibDisableItem(std::int32_t item, std::int32_t flag)
{
    auto f = As<void (*)(std::int32_t, std::int32_t)>(Entry(kDisableItem));
    if (f)
        f(item, flag);
}

std::int32_t LockLibrary::LockLibIsItemDisabled(std::int32_t item)
{
    auto f = As<std::int32_t (*)(std::int32_t)>(Entry(kIsItemDisabled));
    return f ? f(item) : 0;
}

std::int32_t LockLibrary::LockLibIsDwlInstalled()
{
    auto f = As<std::int32_t (*)()>(Entry(kIsDwlInstalled));
    return f ? f() : 0;
}

void LockLibrary::LockSystemUI(int blockTaskbar, int blockStartMenuKeys, int /*blockCtrlAltDel*/)
{
    // The query also loads the library on the first lock.
    if (LockLibIsItemDisabled(kItemTaskbar) != 0 && blockTaskbar)
        return;
    // Each item and key is set to the given flag, so a call with zero flags undoes an earlier lock
    // step by step; the early return above skips all of this only when locking while the taskbar
    // is already disabled.
    LockLibDisableItem(kItemTaskbar, blockTaskbar);
    LockLibDisableItem(kItemTaskbarSecond, blockTaskbar);
    LockLibDisableKey(0, 0, kModWindowsKey, blockStartMenuKeys);
    LockLibDisableKey(0, kKeyF4, kModAlt, blockStartMenuKeys);
    LockLibDisableKey(0, kKeyTab, kModAlt, blockStartMenuKeys);
    LockLibIsDwlInstalled();
}

void LockLibrary::UnlockSystemUI()
{
    // locked_ is set only by SetLockLibraryFolder and not by LockSystemUI, so RestoreAll runs once
    // after each SetLockLibraryFolder call and at no other time.
    if (!locked_)
        return;
    locked_ = false;
    LockLibRestoreAll();
}

LockLibrary& ProcessLockLibrary()
{
    if (g_installed)
        return *g_installed;
    // Never destroyed: a loaded library stays loaded until the process ends.
    static LockLibrary* const process = new LockLibrary();
    return *process;
}

ScopedLockLibrary::ScopedLockLibrary(LockLibrary& library)
    : previous_(g_installed)
{
    g_installed = &library;
}

ScopedLockLibrary::~ScopedLockLibrary()
{
    g_installed = previous_;
}

} // namespace sd

void* GetLockLibraryProc(void* module, const char* name)
{
    // A null module or name yields nullptr without calling dlsym; the box then shows no name when
    // name is null.
    void* entry = module && name ? ::dlsym(module, name) : nullptr;
    if (!entry)
        sd::ShowLockError(std::string("Could find method ") + (name ? name : ""));
    return entry;
}

// Each free function below forwards to whichever instance ProcessLockLibrary picks at the moment
// of the call.
void SetLockLibraryFolder(std::string_view folder)
{
    sd::ProcessLockLibrary().SetLockLibraryFolder(folder);
}

void LockSystemUI(int blockTaskbar, int blockStartMenuKeys, int blockCtrlAltDel)
{
    sd::ProcessLockLibrary().LockSystemUI(blockTaskbar, blockStartMenuKeys, blockCtrlAltDel);
}

void UnlockSystemUI()
{
    sd::ProcessLockLibrary().UnlockSystemUI();
}

bool LoadLockLibrary()
{
    return sd::ProcessLockLibrary().LoadLockLibrary();
}

std::int32_t LockLibDisableKey(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return sd::ProcessLockLibrary().LockLibDisableKey(a, b, c, d);
}

std::int32_t LockLibRestoreAll()
{
    return sd::ProcessLockLibrary().LockLibRestoreAll();
}

void LockLibDisableItem(std::int32_t item, std::int32_t flag)
{
    sd::ProcessLockLibrary().LockLibDisableItem(item, flag);
}

std::int32_t LockLibIsItemDisabled(std::int32_t item)
{
    return sd::ProcessLockLibrary().LockLibIsItemDisabled(item);
}

std::int32_t LockLibIsDwlInstalled()
{
    return sd::ProcessLockLibrary().LockLibIsDwlInstalled();
}
