/*
 * Runs a program to its end through VekAppRunner. The argument list is joined into one command
 * line of quoted arguments, and the environment is handed over as newline-separated NAME=value
 * strings. The lines the program prints are gathered in the Capture subclass.
 */
#include "RunCaptured.h"

#include "common/core/CommandLineArgs.h"
#include "common/core/VekAppRunner.h"

namespace sd::test {

namespace {

constexpr size_t kMaxOutput = 1024 * 1024;

class Capture : public VekAppRunner {
public:
    std::string output;

protected:
    void DoProcessLine(const std::string& line) override
    {
        // The size is checked only after the line is appended, so the captured text can end up one
        // line over kMaxOutput.
        output += line + "\n";
        // A program that loops printing (as a faulty script may) is ended.
        if (output.size() > kMaxOutput)
            RequestKill();
    }
};

} // namespace

int RunCaptured(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment, std::string& output)
{
    Capture run;
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + sd::QuoteArgument(a);
    std::string env;
    for (const std::string& e : environment)
        env += e + "\n";
    run.SetEnvironmentStrings(env);
    run.SetCurrentFolder(folder);
    output.clear();
    if (!run.Start(line)) {
        output = run.ErrorText(); // why it could not start
        return -1;
    }
    run.RunPollLoop();
    run.Stop(true, -1);
    output = run.output;
    return run.ExitCode();
}

} // namespace sd::test
