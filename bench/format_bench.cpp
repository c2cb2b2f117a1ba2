// Cost of format() on typical library messages beside snprintf of the
// equivalent printf format (goal: at most 1.5 times snprintf). Every benchmark
// reports C-heap allocations per iteration as "allocs"; format() must show 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/timing_reporter.h"
#include "diagnostics/field_template.h"
#include "diagnostics/format.h"

namespace {

// Each format() benchmark builds its arguments and formats into a stack buffer inside the loop,
// and its snprintf twin produces matching text from the same values. measure wraps the loops and
// derives the allocation counter. The BENCHMARK macros register the functions under their own
// names before main starts, and printRatios puts those names together again to pair the times, so
// the prefixes BM_Format and BM_Snprintf and the shared endings must be kept.
const std::string kArgument = "summonerIds";
const std::string kFunction = "GetQorQueueEligibilityV3Eligibility";

template <class Body>
void measure(benchmark::State& state, Body body) {
    // Read outside the loop, so the counter itself costs no time per iteration.
    const uint64_t before = Bench::heapAllocations();
    for (auto _ : state) {
        body();
    }
    // kAvgIterations divides the total by the number of iterations: 100 allocations over 50
    // iterations show as 2.
    state.counters["allocs"] = benchmark::Counter(double(Bench::heapAllocations() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_FormatThreeArguments(benchmark::State& state) {
    char buffer[Tarvik::kFormatBufferSize];
    measure(state, [&] {
        // The argument array is made inside the measured body, so wrapping the values is part of
        // the time, as a caller would pay for it.
        const Tarvik::FormatArg args[] = {kArgument, kFunction, int32_t(42)};
        benchmark::DoNotOptimize(
            Tarvik::format(buffer, sizeof buffer, "Unknown argument '%1' for '%2' at %3$5d", args));
        // Makes the compiler treat memory as observed, so it cannot drop the writes to a buffer
        // that is never read.
        benchmark::ClobberMemory();
    });
}

void BM_SnprintfThreeArguments(benchmark::State& state) {
    char buffer[Tarvik::kFormatBufferSize];
    measure(state, [&] {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer,
                                               "Unknown argument '%s' for '%s' at %5d",
                                               kArgument.c_str(), kFunction.c_str(), 42));
        benchmark::ClobberMemory();
    });
}

void BM_FormatNumbers(benchmark::State& state) {
    char buffer[Tarvik::kFormatBufferSize];
    measure(state, [&] {
        // Covers a wide negative integer, zero-padded hex and a fixed precision: 0xBEEF becomes
        // 0000BEEF and 0.25 becomes 0.250.
        const Tarvik::FormatArg args[] = {int64_t(-1234567890123), uint32_t(0xBEEF), 0.25};
        benchmark::DoNotOptimize(
            Tarvik::format(buffer, sizeof buffer, "Value %1 (#%2$08X) weighs %3$.3f", args));
        benchmark::ClobberMemory();
    });
}

void BM_SnprintfNumbers(benchmark::State& state) {
    char buffer[Tarvik::kFormatBufferSize];
    measure(state, [&] {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer,
                                               "Value %lld (#%08X) weighs %.3f", -1234567890123LL,
                                               0xBEEFu, 0.25));
        benchmark::ClobberMemory();
    });
}

// The usual entry: stack buffer, then a string.
void BM_FormatTextThreeArguments(benchmark::State& state) {
    measure(state, [&] {
        // The returned string is created and destroyed within each iteration, so any heap memory
        // it needs shows up in the allocs counter.
        benchmark::DoNotOptimize(Tarvik::formatText("Unknown argument '%1' for '%2' at %3$5d",
                                                    kArgument, kFunction, 42));
    });
}

void BM_FieldTemplateThenText(benchmark::State& state) {
    measure(state, [&] {
        // The values stand in the order of the placeholders method, url and error. The same array
        // is passed to both steps, filling and rendering.
        const Tarvik::TemplateArg args[] = {"GET", "/qor-summoner/v1/current-summoner",
                                            "Request timed out"};
        const Tarvik::FieldTemplate filled =
            Tarvik::fieldTemplate("Error response for {method} {url}: {error}", args);
        benchmark::DoNotOptimize(Tarvik::fieldTemplateText(filled, args));
    });
}

// Keeps each run's time for the ratios against snprintf.
class RatioReporter : public Bench::TimingReporter {
public:
    void printRatios() const {
        std::printf("\nformat / snprintf (goal: at most 1.5)\n");
        // These endings complete both name prefixes. The formatText and field template benchmarks
        // have no snprintf twin and so appear in the table alone.
        for (const char* pair : {"ThreeArguments", "Numbers"}) {
            const double ours = timeOf(std::string("BM_Format") + pair);
            const double theirs = timeOf(std::string("BM_Snprintf") + pair);
            // Skips a pair whose snprintf time is missing and keeps the division defined.
            if (theirs > 0) {
                std::printf("  %-15s %6.2f\n", pair, ours / theirs);
                Bench::summary(std::string("format ") + pair + " / snprintf", ours / theirs,
                               "<= 1.50");
            }
        }
    }
};

}  // namespace

BENCHMARK(BM_FormatThreeArguments);
BENCHMARK(BM_SnprintfThreeArguments);
BENCHMARK(BM_FormatNumbers);
BENCHMARK(BM_SnprintfNumbers);
BENCHMARK(BM_FormatTextThreeArguments);
BENCHMARK(BM_FieldTemplateThenText);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios can be computed only now, since the reporter receives its times during the run.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
