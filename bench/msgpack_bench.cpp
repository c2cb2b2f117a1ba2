// MessagePack reading on the standard JSON inputs (canada, citm_catalog,
// twitter) converted once to MessagePack at startup, beside msgpack-cxx's
// unpack into its zone-allocated object tree. malloc is interposed to count
// heap allocations per read. Ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "codecs/msgpack.h"

namespace {

// The names double as file stems, map keys and endings of the benchmark names that the reporter
// looks up.
const char* const kInputs[] = {"canada", "citm_catalog", "twitter"};

// Holds the encoded inputs for the whole run. The registered benchmarks keep pointers to the
// vectors, which stay put because std::map does not move its elements.
std::map<std::string, std::vector<uint8_t>>& inputs() {
    static std::map<std::string, std::vector<uint8_t>> loaded;
    return loaded;
}

bool loadInputs() {
    for (const char* name : kInputs) {
        const std::string path = Bench::corporaDir() + "/json-bench/" + name + ".json";
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "missing benchmark input %s\n", path.c_str());
            return false;
        }
        std::ostringstream content;
        content << in.rdbuf();
        // Both readers are given these same bytes, so they decode identical encodings, and the
        // JSON parsing done here is outside any timing.
        std::vector<uint8_t> bytes =
            nlohmann::json::to_msgpack(nlohmann::json::parse(content.str()));
        std::size_t stop = 0;
        Tarvik::BindingResult check = Tarvik::readMsgPack(bytes.data(), bytes.size(), stop);
        // Success alone is not enough: stop must equal the size, which proves that the reader
        // consumed the whole buffer. Otherwise a reader that ended early would look faster than it
        // is.
        if (!check.ok() || stop != bytes.size()) {
            std::fprintf(stderr, "%s does not decode: %s\n", name,
                         std::string(check.errorMessage()).c_str());
            return false;
        }
        // Moved in after the check has read the bytes, which spares a copy of the buffer.
        inputs()[name] = std::move(bytes);
    }
    return true;
}

// Runs the body once per iteration and derives the rate and the average allocations from the
// totals. The rate counts MessagePack bytes, not the JSON text they came from, so it does not
// compare directly with a JSON rate.
template <typename Body>
void measure(benchmark::State& state, const std::vector<uint8_t>& input, Body body) {
    const uint64_t before = Bench::heapAllocations();
    for (auto _ : state) {
        body();
    }
    const uint64_t allocations = Bench::heapAllocations() - before;
    state.SetBytesProcessed(static_cast<int64_t>(input.size()) *
                            static_cast<int64_t>(state.iterations()));
    state.counters["allocs"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void readOurs(benchmark::State& state, const std::vector<uint8_t>* input) {
    measure(state, *input, [&] {
        // An output of readMsgPack; it is not tested here, since loadInputs has already checked it
        // for the same bytes.
        std::size_t stop = 0;
        Tarvik::BindingResult result = Tarvik::readMsgPack(input->data(), input->size(), stop);
        benchmark::DoNotOptimize(result);
    });
}

void readMsgpackCxx(benchmark::State& state, const std::vector<uint8_t>* input) {
    measure(state, *input, [&] {
        // The handle owns the zone that the objects live in, so leaving the body frees the tree
        // and, as with ours, that release is part of the time. The cast is there because unpack
        // takes char data.
        msgpack::object_handle handle =
            msgpack::unpack(reinterpret_cast<const char*>(input->data()), input->size());
        benchmark::DoNotOptimize(handle.get());
    });
}

// Picks the smallest of the repetitions as the "min" statistic, with 0 for an empty list, where
// min_element would have nothing to point at.
double fastest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Stores the "min" result of each benchmark as the library reports it, passes everything on to the
// console output, and turns the stored numbers into ratios once all runs are over.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Repetitions are summed up by their fastest run, the one least
            // disturbed by whatever else the machine is doing.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" &&
                !run.error_occurred) {
                // Keyed by the registered name without its suffixes. The time is in milliseconds,
                // the unit set in main, which makes no difference to a ratio.
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
                auto allocations = run.counters.find("allocs");
                allocations_[run.run_name.function_name] =
                    allocations != run.counters.end() ? allocations->second.value : 0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nMessagePack read throughput, ours : msgpack-cxx unpack (goal >= 1.00)\n");
        for (const char* name : kInputs) {
            const std::string input(name);
            const double mine = find(seconds_, "msgpack_read/ours/" + input);
            const double theirs = find(seconds_, "msgpack_read/msgpack_cxx/" + input);
            // The time of msgpack-cxx over ours: 3 ms against 2 ms gives 1.50, and above 1 ours is
            // faster. Without a time for ours the result is 0, not a division by zero.
            Bench::summary("MessagePack read " + input + " / msgpack-cxx unpack",
                           mine > 0 ? theirs / mine : 0.0, ">= 1.00");
            std::printf("%-14s %6.2f   (%zu bytes; heap allocations ours %.0f, msgpack-cxx %.0f)\n",
                        name, mine > 0 ? theirs / mine : 0.0, inputs().at(input).size(),
                        find(allocations_, "msgpack_read/ours/" + input),
                        find(allocations_, "msgpack_read/msgpack_cxx/" + input));
        }
    }

private:
    // A name with no stored result gives 0, so a filtered run still prints its table.
    static double find(const std::map<std::string, double>& map, const std::string& name) {
        auto found = map.find(name);
        return found == map.end() ? 0 : found->second;
    }
    std::map<std::string, double> seconds_;
    std::map<std::string, double> allocations_;
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before registration, which passes the addresses of the filled entries.
    if (!loadInputs()) {
        return 1;
    }
    for (const char* name : kInputs) {
        // The two prefixes have to match those in printRatios, and the statistic's name the one
        // tested in ReportRuns.
        benchmark::RegisterBenchmark((std::string("msgpack_read/ours/") + name).c_str(), readOurs,
                                     &inputs()[name])
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ComputeStatistics("min", fastest)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("msgpack_read/msgpack_cxx/") + name).c_str(),
                                     readMsgpackCxx, &inputs()[name])
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ComputeStatistics("min", fastest)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    // The reporter is passed by address and read again afterwards, so it has to outlive the run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
