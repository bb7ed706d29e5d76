// sundrift-setup: the steps of a screensaver's setup that change the
// user's home. The installer's hand-over scripts run it:
//   sundrift-setup install <package folder> [--check | --downgrade | --uninstall | uninstall]
//   sundrift-setup uninstall <install folder>
//   sundrift-setup register add <install folder> <program> <label>
//   sundrift-setup register remove <install folder>
//   sundrift-setup register check <install folder>
// Exit status 0 when done, 1 when it failed or was stopped (after saying
// so), 2 for a command line it does not know.

#include "setup/core/Install.h"
#include "setup/core/Registration.h"
#include "setup/core/SetupSystem.h"
#include "setup/core/Uninstall.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SD_SETUP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SD_SETUP_ASAN 1
#endif
#endif
#ifdef SD_SETUP_ASAN
// The sanitizer build's leak check needs /proc, and reads its options from
// it as it starts: where there is none (a chroot, a sandbox) it would end a
// run that did its work with an error of its own, so it is left out there.
extern "C" const char* __asan_default_options()
{
    return ::access("/proc/self/maps", F_OK) == 0 ? "" : "detect_leaks=0";
}
#endif

namespace {

using namespace sd::setup;

constexpr const char* kUsage
    = "usage: sundrift-setup install <package folder> [--check | --downgrade | --uninstall] | "
      "uninstall <install folder> | register add <install folder> <program> <label> | "
      "register remove <install folder> | register check <install folder>\n";

// The registration alone, as the tests use it.
int Register(const std::vector<std::string>& args)
{
    try {
        const RegistrationSetting setting = RegistrationSetting::FromEnvironment();
        if (args[0] == "add") {
            AddRegistration(args[1], args[2], args[3], setting);
        } else if (args[0] == "remove") {
            if (!RemoveRegistration(args[1], setting))
                SayOut("not listed\n");
        } else {
            CheckRegistration(args[1], setting);
        }
        return 0;
    } catch (const Failure& failure) {
        SayErr(failure.lead() + ": " + failure.what() + "\n");
        return 1;
    }
}

// A hand-over script notes the ending signals until this program catches
// them itself; one that came as it started the program may be lost on the
// way (a shell's child drops those between its fork and the exec, and a
// child in the background ignores SIGINT and SIGQUIT until it catches
// them). Started by one (SUNDRIFT_HANDOVER names it, and it is the parent),
// the program asks with SIGWINCH once it catches them, and waits a moment
// for the answer: SIGWINCH when the hand-over noted none, SIGTERM when it
// did.
void AskHandOver()
{
    const std::string handOver = Environment("SUNDRIFT_HANDOVER");
    ::unsetenv("SUNDRIFT_HANDOVER");
    if (handOver.empty() || handOver != std::to_string(::getppid()))
        return;
    sigset_t answer, previous;
    sigemptyset(&answer);
    sigaddset(&answer, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &answer, &previous);
    if (::kill(::getppid(), SIGWINCH) == 0) {
        // An ending signal caught meanwhile (the answer SIGTERM among them)
        // ends the wait at once.
        const struct timespec limit {
            1, 0
        };
        while (::sigtimedwait(&answer, nullptr, &limit) < 0 && errno == EINTR
            && CaughtSignal() == 0) { }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    CatchEndingSignals();
    AskHandOver();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const size_t n = args.size();
    if (n >= 2 && args[0] == "install")
        return RunInstall(args[1], n >= 3 ? args[2] : std::string());
    if (n == 2 && args[0] == "uninstall")
        return RunUninstall(args[1], std::string());
    if (n >= 2 && args[0] == "register") {
        const std::string& action = args[1];
        if ((action == "add" && n == 5) || ((action == "remove" || action == "check") && n == 3))
            return Register({ args.begin() + 1, args.end() });
    }
    SayErr(kUsage);
    return 2;
}
