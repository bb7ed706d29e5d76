// ISCC: the builder's installer compiler (see builder/core/IsccCompiler.h).
// The setup scripts it packs lie in "setup-scripts" beside this program.

#include "builder/core/IsccCompiler.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Ends the packing helper's whole group (tar, gzip below makeself) and the
// partial output with us, then dies of the same signal.
extern "C" void OnTerminate(int sig)
{
    const pid_t group = sd::iscc::Compiler::HelperGroup();
    if (group > 0)
        kill(-group, SIGKILL);
    const char* partial = sd::iscc::Compiler::PartialOutput();
    if (partial[0])
        unlink(partial);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string SetupScriptsFolder()
{
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash))
        + "/setup-scripts";
}

} // namespace

int main(int argc, char** argv)
{
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        signal(sig, OnTerminate);

    sd::iscc::CompilerOptions options;
    options.setupScriptsFolder = SetupScriptsFolder();
    std::string error;
    if (!sd::iscc::ParseCompilerArguments(
            std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::printf("%s\n%s\n", sd::iscc::kUsage, error.c_str());
        return 1;
    }
    sd::iscc::Compiler compiler([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    return compiler.Compile(options);
}
