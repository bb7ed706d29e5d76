#pragma once
// Starting programs without waiting, and opening documents, folders and web
// addresses with the desktop's handlers. Reach it with
// sd::platform::Get<Shell>() and replace it in tests with
// ScopedOverride<Shell>. GUI thread only.

#include "platform/core/Services.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace sd::platform {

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
    // to the desktop's handler. Anything else is refused. False when refused
    // or when the desktop did not take it.
    virtual bool OpenDocument(const std::string& pathOrAddress) = 0;
};

// Opens the path or address with Get<Shell>().OpenDocument. Where nothing
// takes it (no opener on this desktop), a message box (Get<MessageBoxes>(),
// titled `caption`) names it, so the user can open it by hand. False then.
bool OpenDocumentOrTell(const std::string& pathOrAddress, const std::string& caption = {});

// True for a text that begins "http://" or "https://" (ASCII case ignored).
bool IsWebAddress(const std::string& text);

// The production shell: posix_spawn and QDesktopServices.
template <> Shell& DefaultService<Shell>();

} // namespace sd::platform
