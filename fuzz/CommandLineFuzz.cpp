// Splits arbitrary command lines, checks the quoting round trip and the
// runner's pure command builders on them.
#include "common/core/CommandLineArgs.h"
#include "common/core/VekAppRunner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = sd::SplitCommandLine(line);

    // Quoting every argument after the program gives them back unchanged.
    if (args.size() > 1) {
        std::string joined = "prog";
        for (size_t i = 1; i < args.size(); ++i)
            joined += " " + sd::QuoteArgument(args[i]);
        std::vector<std::string> again = sd::SplitCommandLine(joined);
        again.front() = args.front();
        if (again != args)
            std::abort();
    }

    const size_t cut = size / 3;
    const auto cmd = VekAppRunner::BuildSpawnCommand(line.substr(0, cut), line.substr(cut));
    if (cmd.error == 0
        && (cmd.argv.empty() || cmd.program.empty() || cmd.argv.front() != cmd.program))
        std::abort();
    for (const std::string& entry : VekAppRunner::BuildEnvironmentBlock(line))
        if (entry.empty() || entry.find_first_of("\r\n") != std::string::npos)
            std::abort();
    return 0;
}
