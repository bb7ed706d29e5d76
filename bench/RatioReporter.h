#pragma once
// Every benchmark prints its figure as a ratio against a baseline measured in
// the same run: this reporter keeps each benchmark's time for that. A
// benchmark run with repetitions counts with the median of its runs, which a
// busy machine disturbs less than any single run.

#include <benchmark/benchmark.h>

#include <algorithm>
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
                times_[NameOf(r)].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of one benchmark over the other's; negative when either did
    // not run.
    double Ratio(const std::string& measured, const std::string& baseline) const
    {
        const auto m = times_.find(measured);
        const auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end())
            return -1;
        const double baselineTime = Median(b->second);
        if (baselineTime <= 0)
            return -1;
        return Median(m->second) / baselineTime;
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

} // namespace sd::bench
