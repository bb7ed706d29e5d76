/*
 * Supplies the production implementation of each service interface. Each DefaultService
 * specialization returns a function-local static that is built on its first call and lives until
 * the process exits, and Get falls back to it whenever no override is installed. The program path
 * comes from /proc, or else from the path captured as the program loads. Environment lookups try
 * an exact name first and then a name that differs only in ASCII case. Folders come from Qt's
 * standard locations, and ProcessRandom hands out the single shared generator.
 */
#include "Services.h"

#include "AsciiCase.h"
#include "Random.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/auxv.h>
#include <unistd.h>

extern char** environ;

namespace sd::platform {
namespace {

// The path this program was started by (the kernel keeps it for the
// process, /proc or not), resolved in the folder it was started in: read as
// the program loads, before anything can change folder.
const std::string startedAs = [] {
    // AT_EXECFN is the file name given to execve, which may be relative; getauxval yields 0 when
    // the entry is absent.
    const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    char resolved[PATH_MAX];
    // A failed realpath, for example because the file has since been removed, leaves "" so that
    // ProgramFilePath reports the path as unknown.
    return name && ::realpath(name, resolved) ? std::string(resolved) : std::string();
}();

class ProcProgramInfo final : public ProgramInfo {
public:
    std::string ProgramFilePath() const override
    {
        std::error_code ec;
        // The error_code overload reports failure in ec instead of throwing.
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Without /proc (a chroot, a sandbox): the path it was started by.
        return ec ? startedAs : p.string();
    }
};

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> Get(std::string_view name) const override
    {
        // The scan below splits each entry at its first '=', so a name that holds '=' could never
        // match it.
        if (name.empty() || name.find('=') != std::string_view::npos)
            return std::nullopt;
        // The exact match is tried first.
        if (const char* v = std::getenv(std::string(name).c_str()))
            return std::string(v);
        // This is the fallback, in environment order, so the first case-insensitive match wins:
        // "Path" with only "PATH=/bin" set returns "/bin".
        for (char** e = environ; e && *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            if (eq && EqualsNoCase(std::string_view(*e, static_cast<size_t>(eq - *e)), name))
                return std::string(eq + 1);
        }
        return std::nullopt;
    }
};

std::string Location(QStandardPaths::StandardLocation loc)
{
    // Qt returns an empty string for a location it cannot determine, which gives "" here.
    return QStandardPaths::writableLocation(loc).toStdString();
}

// XDG counterparts of the shell folders. Folders with no Linux counterpart
// (favourites, the virtual drives folder) have no path.
class XdgSpecialFolders final : public SpecialFolders {
public:
    std::string Path(int id) const override
    {
        switch (id) {
        case csidl::kPersonal: return Location(QStandardPaths::DocumentsLocation);
        case csidl::kMyPictures: return Location(QStandardPaths::PicturesLocation);
        case csidl::kAppData: return Location(QStandardPaths::GenericConfigLocation);
        case csidl::kLocalAppData: return Location(QStandardPaths::GenericDataLocation);
        // Local and common application data share one folder here.
        case csidl::kCommonAppData: return Location(QStandardPaths::GenericDataLocation);
        case csidl::kProfile: return QDir::homePath().toStdString();
        case csidl::kStartMenu: return Location(QStandardPaths::ApplicationsLocation);
        case csidl::kSystem: return "/usr/bin";
        case csidl::kProgramFiles:
        case csidl::kProgramFilesX86: return "/opt";
        // Favourites, the drives folder and any unknown number fall through to "".
        default: return {};
        }
    }
};

class ModernOs final : public OsInfo {
public:
    bool IsVistaOrLater() const override { return true; }
};

class EmptyRegistry final : public Registry {
public:
    std::optional<std::string> ReadString(std::string_view, std::string_view) const override
    {
        return std::nullopt;
    }
};

class SystemClock final : public Clock {
public:
    std::int64_t UnixTime() const override
    {
        // The result is whole seconds, truncated toward the epoch.
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::tm LocalTime(std::int64_t unixTime) const override
    {
        std::time_t t = static_cast<std::time_t>(unixTime);
        std::tm out{};
        // If localtime_r fails, out stays zero-initialised.
        localtime_r(&t, &out);
        return out;
    }
    std::uint32_t TickCount() const override
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        // Truncating to 32 bits makes the count wrap after 2^32 ms, about 49.7 days.
        return static_cast<std::uint32_t>(ms.count());
    }
};

class StderrMessageBoxes final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& r) override
    {
        std::fprintf(stderr, "[%s] %s\n", r.caption.c_str(), r.text.c_str());
        // Nobody can answer, so the caller gets the button it named as default.
        return r.defaultButton;
    }
};

} // namespace

template <>
ProgramInfo& DefaultService<ProgramInfo>()
{
    static ProcProgramInfo s;
    return s;
}
template <>
Environment& DefaultService<Environment>()
{
    static ProcessEnvironment s;
    return s;
}
template <>
SpecialFolders& DefaultService<SpecialFolders>()
{
    static XdgSpecialFolders s;
    return s;
}
template <>
OsInfo& DefaultService<OsInfo>()
{
    static ModernOs s;
    return s;
}
template <>
Registry& DefaultService<Registry>()
{
    static EmptyRegistry s;
    return s;
}
template <>
Clock& DefaultService<Clock>()
{
    static SystemClock s;
    return s;
}
template <>
MessageBoxes& DefaultService<MessageBoxes>()
{
    static StderrMessageBoxes s;
    return s;
}

Random15& ProcessRandom()
{
    // The state stays 1 until someone calls Seed, so an unseeded process always draws the same
    // sequence.
    static Random15 generator;
    return generator;
}

} // namespace sd::platform
