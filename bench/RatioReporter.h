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

// A ratio from paired rounds: each round runs the measured side and its
// baseline once each, back to back, taking turns at going first, and the
// figure is the median of the rounds' ratios. Two runs milliseconds apart
// see the same load, so a machine whose load changes over seconds (another
// program moved onto our processor for a while) weighs both sides alike;
// the medians of separate runs do not promise that when samples fall into
// a fast and a slow group. `run(baseline)` does one run of a side and
// returns its time in seconds (its cleanup can stay outside that time), or
// a negative time when it failed, which ends the measuring with -1.
struct PairedFigures {
    double ratio = -1; // median of the rounds' ratios
    double measured = -1; // median time of one run, seconds
    double baseline = -1;
};

template <class Run> PairedFigures PairedRatio(int rounds, Run run)
{
    std::vector<double> ratios, measured, baseline;
    for (int round = 0; round < rounds; ++round) {
        double times[2];
        const bool baselineFirst = round % 2 == 1;
        for (const bool isBaseline : { baselineFirst, !baselineFirst }) {
            const double t = run(isBaseline);
            if (t < 0)
                return {};
            times[isBaseline ? 1 : 0] = t;
        }
        if (times[1] <= 0)
            return {};
        ratios.push_back(times[0] / times[1]);
        measured.push_back(times[0]);
        baseline.push_back(times[1]);
    }
    if (ratios.empty())
        return {};
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    return { median(ratios), median(measured), median(baseline) };
}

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
