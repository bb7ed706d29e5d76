#pragma once
// Every benchmark prints its figure as a ratio against a baseline measured in
// the same run: this reporter keeps each benchmark's time for that. A
// benchmark run with repetitions counts with the median of its runs, which a
// busy machine disturbs less than any single run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sd::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[NameOf(r)].push_back(r.real_accumulated_time
                    / static_cast<double>(std::max<int64_t>(r.iterations, 1)));
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of one benchmark over the other's; negative when either did
    // not run.
    double Ratio(const std::string& measured, const std::string& baseline) const
    {
        const double m = Time(measured);
        const double b = Time(baseline);
        return m < 0 || b <= 0 ? -1 : m / b;
    }

    // The time of one benchmark over a fixed time in seconds: a constant
    // (the advance-timer tick) needs no benchmark of its own. Negative when
    // the benchmark did not run.
    double RatioToSeconds(const std::string& measured, double seconds) const
    {
        const double m = Time(measured);
        return m < 0 ? -1 : m / seconds;
    }

    // The median time of one iteration of a benchmark, in seconds whatever
    // unit it prints; -1 when it did not run.
    double Time(const std::string& name) const
    {
        const auto it = times_.find(name);
        return it == times_.end() ? -1 : Median(it->second);
    }

private:
    // The benchmark's name without the "repeats:" part repetitions add.
    static std::string NameOf(const Run& r)
    {
        benchmark::BenchmarkName name = r.run_name;
        name.repetitions.clear();
        return name.str();
    }
    static double Median(std::vector<double> times)
    {
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> times_;
};

// Prints a figure that has a goal, in the one form every benchmark uses:
//   <what> = <value> (goal <op> <goal>)
// so that a reader or a script can check every goal of a run alike. A figure
// that was not measured (negative) says so instead of a value. True when the
// goal is met.
inline bool PrintGoal(const std::string& what, double value, const char* op, double goal)
{
    if (value < 0) {
        std::printf("%s = not measured (goal %s %g)\n", what.c_str(), op, goal);
        return false;
    }
    std::printf("%s = %.3f (goal %s %g)\n", what.c_str(), value, op, goal);
    const std::string o = op;
    return o == "<=" ? value <= goal
        : o == "<"   ? value < goal
        : o == ">="  ? value >= goal
                     : value > goal;
}

} // namespace sd::bench
