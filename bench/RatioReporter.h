#pragma once
// Every benchmark prints its figure as a ratio against a baseline measured in
// the same run: this reporter keeps each benchmark's time for that.

#include <benchmark/benchmark.h>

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
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of one benchmark over the other's; negative when either did
    // not run.
    double Ratio(const std::string& measured, const std::string& baseline) const
    {
        const auto m = times_.find(measured);
        const auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end() || b->second <= 0)
            return -1;
        return m->second / b->second;
    }

private:
    std::map<std::string, double> times_;
};

} // namespace sd::bench
