// timing_reporter.h — the pieces the ratio-printing benchmark programs share.
//
// Defines: TimingReporter, Google Benchmark's console reporter that also keeps each
// benchmark's adjusted real time by name, so main() can print ratios after the run; and
// allocationsOf<Operation>(), the C-heap allocations of one call after a warm-up call; and
// fastestOfFive() with isFastest(), for programs that take each benchmark's fastest repetition.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"

namespace Bench {

class TimingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 for a benchmark that did not run or failed.
    double timeOf(const std::string& name) const {
        auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> times_;
};

// Repetitions are summed up by their fastest run, the one least disturbed by
// whatever else the machine is doing: a benchmark registered through
// fastestOfFive() reports it as the aggregate for which isFastest() holds.
inline double fastest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}
inline benchmark::internal::Benchmark* fastestOfFive(benchmark::internal::Benchmark* benchmark) {
    return benchmark->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}
inline bool isFastest(const benchmark::BenchmarkReporter::Run& run) {
    return run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate &&
           run.aggregate_name == "min" && !run.error_occurred;
}

template <bool (*Operation)()>
uint64_t allocationsOf() {
    Operation();  // warm: one-time set-up is not per call
    const uint64_t before = heapAllocations();
    Operation();
    return heapAllocations() - before;
}

}  // namespace Bench
