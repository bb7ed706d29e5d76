// ISCC: the builder's installer compiler (see builder/core/IsccCompiler.h).
// The setup scripts it packs lie in "setup-scripts" beside this program.

#include "builder/core/IsccCompiler.h"
#include "platform/core/Services.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

extern "C" void OnStopSignal(int sig)
{
    sd::iscc::Compiler::RequestStop(sig);
}

std::string SetupScriptsFolder()
{
    const std::string self = sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath();
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash))
        + "/setup-scripts";
}

} // namespace

int main(int argc, char** argv)
{
    // A stop asked for by a signal (the builder's Abort, a closed output
    // pipe, Ctrl+C) lets the compile end makeself and remove its temporary
    // files; the program then ends by that signal. No SA_RESTART: a signal
    // wakes the wait for makeself's output at once.
    struct sigaction stop { };
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        sigaction(sig, &stop, nullptr);
    // Whatever makeself starts comes back to us when its parent dies, so the
    // compile can wait until the whole of it is gone.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    sd::iscc::CompilerOptions options;
    options.setupScriptsFolder = SetupScriptsFolder();
    std::string error;
    std::vector<std::string> args;
    if (!sd::iscc::ExpandArgumentFiles(std::vector<std::string>(argv + 1, argv + argc), args, error)
        || !sd::iscc::ParseCompilerArguments(args, options, error)) {
        std::printf("%s\n%s\n", sd::iscc::kUsage, error.c_str());
        return 1;
    }
    sd::iscc::Compiler compiler([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    const int code = compiler.Compile(options);
    if (code == 3) {
        const int sig = sd::iscc::Compiler::StopSignal();
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return code;
}
