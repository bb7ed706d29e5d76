#pragma once
// Machine and desktop services behind small interfaces.
//
// Library code reaches each service through Get<Interface>(); the default is
// the production implementation. Tests replace one for their scope with
// ScopedOverride, so no test depends on the machine it runs on or blocks on
// a modal box. Overrides are process-wide and meant for the GUI thread.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace sd::platform {

// The running program's file.
class ProgramInfo {
public:
    virtual ~ProgramInfo() = default;
    // Absolute path of the program file, symbolic links resolved ("" when unknown).
    virtual std::string ProgramFilePath() const = 0;
};

// Process environment.
class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value: an exact match first, else the first variable
    // whose name matches without regard to ASCII case. nullopt when unset.
    virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

// Special folders, keyed by the Windows shell's folder numbers (CSIDL) that
// the settings and folder variables use. The production table maps each to
// its XDG counterpart; a folder with no counterpart yields "".
class SpecialFolders {
public:
    virtual ~SpecialFolders() = default;
    // The folder's path without a trailing "/" ("/" itself excepted), or "".
    virtual std::string Path(int csidl) const = 0;
};

// Shell folder numbers the system uses.
namespace csidl {
inline constexpr int kPersonal = 5;        // documents
inline constexpr int kFavorites = 6;
inline constexpr int kStartMenu = 11;
inline constexpr int kDrives = 17;         // virtual: no path
inline constexpr int kAppData = 26;
inline constexpr int kLocalAppData = 28;
inline constexpr int kCommonAppData = 35;
inline constexpr int kSystem = 37;
inline constexpr int kProgramFiles = 38;
inline constexpr int kMyPictures = 39;
inline constexpr int kProfile = 40;
inline constexpr int kProgramFilesX86 = 42;
} // namespace csidl

// Operating-system facts.
class OsInfo {
public:
    virtual ~OsInfo() = default;
    // This platform counts as a modern system: true in production.
    virtual bool IsVistaOrLater() const = 0;
};

// Read-only key store standing in for the machine registry. Empty in
// production: every read finds nothing.
class Registry {
public:
    virtual ~Registry() = default;
    // A string value under the machine root; nullopt when key or value is missing.
    virtual std::optional<std::string> ReadString(std::string_view keyPath,
                                                  std::string_view valueName) const = 0;
};

// Wall clock and monotonic ticks.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t UnixTime() const = 0;
    // Broken-down local time of a Unix time.
    virtual std::tm LocalTime(std::int64_t unixTime) const = 0;
    // Milliseconds from an arbitrary start, monotonic; wraps like a 32-bit tick count.
    virtual std::uint32_t TickCount() const = 0;
};

// Modal message boxes.
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgResult { Ok, Cancel, Yes, No };
// The window a box belongs to (and stays above).
enum class MsgParent {
    None,        // a box of its own
    FocusWindow, // the window that has the focus, so the box cannot hide
                 // behind it (a full-screen one, say)
};

struct MessageRequest {
    std::string text;     // UTF-8; line breaks as LF or CR LF
    std::string caption;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    MsgResult defaultButton = MsgResult::Ok;
    MsgParent parent = MsgParent::None;
    // The window the box belongs to, when the caller names one (a QWidget* at
    // the Qt boundary); it wins over `parent`.
    void* ownerWindow = nullptr;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box and returns the button pressed. Without a GUI (the core
    // default) the text goes to standard error and the default button is returned.
    virtual MsgResult Show(const MessageRequest& request) = 0;
};

// ---- access and test overrides -------------------------------------------

template <class Service>
struct ServiceSlot {
    static inline Service* current = nullptr;
};

// The production instance of a service; defined for each service in Services.cpp.
template <class Service>
Service& DefaultService();

template <> ProgramInfo& DefaultService<ProgramInfo>();
template <> Environment& DefaultService<Environment>();
template <> SpecialFolders& DefaultService<SpecialFolders>();
template <> OsInfo& DefaultService<OsInfo>();
template <> Registry& DefaultService<Registry>();
template <> Clock& DefaultService<Clock>();
template <> MessageBoxes& DefaultService<MessageBoxes>();

template <class Service>
Service& Get()
{
    Service* s = ServiceSlot<Service>::current;
    return s ? *s : DefaultService<Service>();
}

// Installs a service for the lifetime of this object; restores the previous
// one on destruction. The replacement must outlive the override.
template <class Service>
class ScopedOverride {
public:
    explicit ScopedOverride(Service& replacement) : previous_(ServiceSlot<Service>::current)
    {
        ServiceSlot<Service>::current = &replacement;
    }
    ~ScopedOverride() { ServiceSlot<Service>::current = previous_; }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Service* previous_;
};

// Replaces the production default for the rest of the process (a program
// installs its GUI message boxes this way at start-up).
template <class Service>
void SetProcessDefault(Service* service)
{
    ServiceSlot<Service>::current = service;
}

} // namespace sd::platform
