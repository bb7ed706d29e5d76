#pragma once
// Starting programs without waiting, and opening documents, folders and web
// addresses with the desktop's handlers. Reach it with
// sd::platform::Get<Shell>() and replace it in tests with
// ScopedOverride<Shell>. GUI thread only.

#include "platform/core/Services.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sd::platform {

// Called on the GUI thread when an opener that was started ends in failure.
using OpenFailed = std::function<void()>;

// How long an opener has to report failure. The desktop's opener hands the
// target to its handler and ends, within seconds even on a loaded machine
// (failing there took up to 5.5 s); one still running after minutes is the
// handler itself (a browser started in the foreground), whose end, a crash
// or a logout hours later, says nothing about the open.
inline constexpr std::chrono::minutes kOpenerVerdictTime { 5 };

class Shell {
public:
    virtual ~Shell() = default;

    // Starts argv[0] with the argument list and returns without waiting. The
    // program is looked up on the search path when its name holds no "/";
    // nothing goes through a command interpreter. The child gets a session
    // of its own, default signal handling and /dev/null as its input, and as
    // its output too when hidden. Its end is collected by the child
    // reaper (platform/core/ChildProcess.h), so it never stays a zombie.
    // The process id, or -1 when it could not be started.
    virtual pid_t StartProgram(const std::vector<std::string>& argv, bool hidden) = 0;

    // The same with the child's working folder set to `workingFolder` ("":
    // ours). A relative program path is taken in that folder. -1 also when
    // the folder cannot be entered. The default refuses a working folder.
    virtual pid_t StartProgramIn(
        const std::vector<std::string>& argv, const std::string& workingFolder, bool hidden);

    // Hands an absolute file or folder path, or an http or https address,
    // to the desktop's opener (xdg-open, found on the search path) without
    // waiting for it. Anything else is refused. False when refused or when
    // no opener could be started. True otherwise; then, when the opener ends
    // with a non-zero exit code or by a signal within kOpenerVerdictTime,
    // `onFailed` (if any) is called as soon as that end is seen, from the
    // event loop (so never without an application object), never from inside
    // this call. The opener is never signalled, nor waited for: one still
    // running then, or when the application object goes, goes on, and the
    // child reaper collects it.
    virtual bool OpenDocument(const std::string& pathOrAddress, OpenFailed onFailed) = 0;
    // The same without being told of a late failure.
    bool OpenDocument(const std::string& pathOrAddress) { return OpenDocument(pathOrAddress, {}); }
};

// Opens the path or address with Get<Shell>().OpenDocument. Where nothing
// takes it (no opener on this desktop, or an opener that fails), a message
// box (Get<MessageBoxes>(), titled `caption`, over the window that has the
// focus by then) names it, so the user can open it by hand: at once when
// nothing could be started (false then), else once the opener has failed.
bool OpenDocumentOrTell(const std::string& pathOrAddress, const std::string& caption = {});

// True for a text that begins "http://" or "https://" (ASCII case ignored).
bool IsWebAddress(const std::string& text);

// The production shell: ChildProcess for programs and for xdg-open.
template <> Shell& DefaultService<Shell>();

// Openers of the production shell still watched for failure. For tests.
std::size_t OpenersWatchedCount();

// Shortens the time openers started during its lifetime are watched, so that
// a test sees a watch end. For tests.
class ScopedOpenerVerdictTime {
public:
    explicit ScopedOpenerVerdictTime(std::chrono::milliseconds time);
    ~ScopedOpenerVerdictTime();
    ScopedOpenerVerdictTime(const ScopedOpenerVerdictTime&) = delete;
    ScopedOpenerVerdictTime& operator=(const ScopedOpenerVerdictTime&) = delete;

private:
    std::chrono::milliseconds previous_;
};

} // namespace sd::platform
