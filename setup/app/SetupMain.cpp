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

#include <string>
#include <vector>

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

} // namespace

int main(int argc, char** argv)
{
    CatchEndingSignals();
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
