// Native conversions on a realistic tree: 10,000 records of twelve fields (numbers, short
// strings, an enum, a small vector and a nested structure). Each phase (build from the native
// records, deep copy, assign back into native records, destroy) runs beside the same phase
// done with nlohmann::json, which a user would otherwise pick. General-heap
// allocations per tree are counted at the C heap (the value store takes everything else
// from its pages); the ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/timing_reporter.h"
#include "binding/convert.h"
#include "platform/platform.h"

namespace Bench {

// Both libraries run over one shared, deterministic list of records, so the timings differ by
// library and not by data. main forces that list and the type registry into existence, proves that
// one tree converts back, and counts heap allocations with countPhases before it registers the
// timed runs. Each timed function isolates one phase, stopping the clock around work that belongs
// to another. RatioReporter collects the times by benchmark name while the runs execute, and
// printRatios pairs them by those names, so a renamed benchmark drops out of the ratios.
enum class Availability : int32_t {
    Available = 0,
    PlatformDisabled = 1,
    DoesntMeetRequirements = 2
};

// The nested structure inside each Entry. Its fields appear again in the nlohmann macro and in
// registry(), so a change here has to be repeated in both places.
struct Location {
    double latitude = 0;
    double longitude = 0;
    std::string city;
};

struct Entry {
    uint64_t summonerId = 0;
    uint64_t accountId = 0;
    int32_t queueId = 0;
    uint32_t level = 0;
    int64_t score = 0;
    bool active = false;
    double ratio = 0;
    std::string name;
    std::string region;
    std::string tier;
    Availability availability = Availability::Available;
    std::vector<int32_t> queueIds;
    Location location;
};

// The macros stand inside namespace Bench because nlohmann::json finds the generated to_json and
// from_json by argument-dependent lookup. Location comes before Entry, which contains one. The
// enum has no mapping here, so the library's default applies and it is stored as its underlying
// integer.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Location, latitude, longitude, city)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Entry, summonerId, accountId, queueId, level, score, active,
                                   ratio, name, region, tier, availability, queueIds, location)

}  // namespace Bench

namespace {

using Bench::Entry;
using nlohmann::json;
using Tarvik::BindingProperty;
using Tarvik::BindingResult;

constexpr std::size_t kRecords = 10000;

// Built on the first call and then returned by reference, so both libraries read the very same
// entries and later calls cost no construction.
const std::vector<Entry>& records() {
    static const std::vector<Entry> entries = [] {
        static const char* const kRegions[] = {"EUW", "NA", "KR", "BR", "OCE", "JP"};
        static const char* const kTiers[] = {"IRON", "BRONZE", "SILVER", "GOLD", "PLATINUM"};
        static const char* const kCities[] = {"Dublin", "Seoul", "Sao Paulo", "Sydney"};
        std::vector<Entry> out(kRecords);
        // A fixed start value gives the same records on each run, which keeps timings comparable.
        // It must not be zero: the shifts and xors below would then return zero for ever.
        uint64_t seed = 0x9E3779B97F4A7C15u;
        const auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        for (std::size_t i = 0; i < out.size(); ++i) {
            Entry& e = out[i];
            // Each next() advances the shared seed, so adding, removing or reordering a call
            // changes the values of everything generated after it. The shift by 12 leaves at most
            // 52 significant bits, the one by 20 below at most 44.
            e.summonerId = next() >> 12;
            e.accountId = next() >> 20;
            e.queueId = static_cast<int32_t>(400 + next() % 100);
            e.level = static_cast<uint32_t>(next() % 500);
            // The cast to a signed type comes before the subtraction. A remainder of 10 thus gives
            // -49990, where unsigned arithmetic would wrap round to a huge number. Scores run from
            // -50000 to 49999.
            e.score = static_cast<int64_t>(next() % 100000) - 50000;
            e.active = (next() & 1) != 0;
            // Two decimal places from 0.00 to 99.99: a remainder of 1234 becomes 12.34.
            e.ratio = static_cast<double>(next() % 10000) / 100.0;
            e.name = "player" + std::to_string(i);
            e.region = kRegions[next() % 6];
            e.tier = kTiers[next() % 5];
            e.availability = static_cast<Bench::Availability>(next() % 3);
            e.queueIds = {420, 440, static_cast<int32_t>(next() % 1000), 450};
            // A braced list evaluates its elements from left to right, so the three next() calls
            // have a fixed order and the records do not depend on the compiler. Latitudes run from
            // -90 to 89, longitudes from -180 to 179.
            e.location = {static_cast<double>(next() % 180) - 90.0,
                          static_cast<double>(next() % 360) - 180.0, kCities[next() % 4]};
        }
        return out;
    }();
    return entries;
}

// The registry is allocated once and deliberately left undeleted, so the reference stays valid
// until the process ends, whatever the order of static destruction.
const Tarvik::TypeRegistry& registry() {
    static Tarvik::TypeRegistry* const instance = [] {
        auto* r = new Tarvik::TypeRegistry();
        using Bench::Availability;
        using Bench::Location;
        r->addEnum<Availability>("Availability")
            .value("Available", Availability::Available)
            .value("PlatformDisabled", Availability::PlatformDisabled)
            .value("DoesntMeetRequirements", Availability::DoesntMeetRequirements);
        r->addStruct<Location>("Location")
            .field("latitude", &Location::latitude)
            .field("longitude", &Location::longitude)
            .field("city", &Location::city);
        // A field added to Entry needs a line here as well as a name in the nlohmann macro.
        // Otherwise the two sides would convert different amounts of data and the ratios would
        // mean nothing.
        r->addStruct<Entry>("Entry")
            .field("summonerId", &Entry::summonerId)
            .field("accountId", &Entry::accountId)
            .field("queueId", &Entry::queueId)
            .field("level", &Entry::level)
            .field("score", &Entry::score)
            .field("active", &Entry::active)
            .field("ratio", &Entry::ratio)
            .field("name", &Entry::name)
            .field("region", &Entry::region)
            .field("tier", &Entry::tier)
            .field("availability", &Entry::availability)
            .field("queueIds", &Entry::queueIds)
            .field("location", &Entry::location);
        return r;
    }();
    return *instance;
}

// The result is returned without a look at ok(); main checks one such build before anything is
// counted or timed.
BindingResult buildOurs() {
    return Tarvik::buildValue(records(), registry());
}
json buildAnchor() {
    // The parentheses matter: with braces, nlohmann::json may read the argument as an initializer
    // list and wrap the records in an extra one-element array.
    return json(records());
}

// Called after the loop, when the iteration count is final. 20 iterations count as 200,000 items,
// so the reported rate is in records per second, not trees.
void setRecords(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}

void oursBuild(benchmark::State& state) {
    for (auto _ : state) {
        BindingResult tree = buildOurs();
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        // The tree is dropped while the clock stands still. Left to the end of the scope, its
        // destruction would fall after ResumeTiming and be charged to the build.
        tree = BindingResult();
        state.ResumeTiming();
    }
    setRecords(state);
}

void anchorBuild(benchmark::State& state) {
    for (auto _ : state) {
        json tree = buildAnchor();
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        tree = json();
        state.ResumeTiming();
    }
    setRecords(state);
}

// The source tree is built once, ahead of the loop, so an iteration times the copy alone; the copy
// is emptied during the pause for the same reason as in the build runs.
void oursCopy(benchmark::State& state) {
    const BindingResult tree = buildOurs();
    for (auto _ : state) {
        BindingProperty copy(tree.value());
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    setRecords(state);
}

void anchorCopy(benchmark::State& state) {
    const json tree = buildAnchor();
    for (auto _ : state) {
        json copy(tree);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy = json();
        state.ResumeTiming();
    }
    setRecords(state);
}

// The target vector starts empty in each iteration, so its growth and the creation of the strings
// inside it are part of the time. It is also destroyed with the clock running, as in anchorAssign,
// so that cost falls on both sides.
void oursAssign(benchmark::State& state) {
    const BindingResult tree = buildOurs();
    for (auto _ : state) {
        std::vector<Entry> back;
        BindingResult result =
            Tarvik::assignNative(back, tree.value(), Tarvik::kWholeValueName, registry());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(back);
    }
    setRecords(state);
}

void anchorAssign(benchmark::State& state) {
    const json tree = buildAnchor();
    for (auto _ : state) {
        std::vector<Entry> back = tree.get<std::vector<Entry>>();
        benchmark::DoNotOptimize(back);
    }
    setRecords(state);
}

void oursDestroy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BindingResult tree = buildOurs();
        state.ResumeTiming();
        // The timed step is this assignment: it replaces the full tree with an empty result, which
        // releases the tree. The build above it happens during the pause.
        tree = BindingResult();
        benchmark::DoNotOptimize(tree);
    }
    setRecords(state);
}

void anchorDestroy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        json tree = buildAnchor();
        state.ResumeTiming();
        tree = json();
        benchmark::DoNotOptimize(tree);
    }
    setRecords(state);
}

// General-heap allocations of one phase, counted once outside the timed runs.
struct Allocations {
    uint64_t build = 0, copy = 0, assign = 0, regions = 0;
};

// Runs the three phases once each, for either library, and takes the difference of the heap
// counter around each. The callables hide the library, so both sides are counted by identical
// steps.
template <class Build, class Copy, class Assign>
Allocations countPhases(Build build, Copy copy, Assign assign) {
    Allocations counts;
    uint64_t start = Bench::heapAllocations();
    const std::size_t regionsBefore = Tarvik::Platform::liveRegionCount();
    auto tree = build();
    counts.build = Bench::heapAllocations() - start;
    counts.regions = Tarvik::Platform::liveRegionCount() - regionsBefore;
    start = Bench::heapAllocations();
    {
        // The counter is read while the duplicate still exists, and the duplicate is gone by the
        // end of the block, before the assign phase begins.
        auto duplicate = copy(tree);
        counts.copy = Bench::heapAllocations() - start;
    }
    // Declared before the counter is read again, and empty, so the assign figure includes growing
    // the vector from nothing.
    std::vector<Entry> back;
    start = Bench::heapAllocations();
    assign(tree, back);
    counts.assign = Bench::heapAllocations() - start;
    return counts;
}

// Keeps each run's time per iteration (milliseconds, the unit every run uses) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (Bench::isFastest(run)) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios(const Allocations& ours, const Allocations& anchor) const {
        std::printf(
            "\nspeed ratios (nlohmann::json time / ours; goals: >= 2x build and destroy)\n");
        for (const char* phase : {"build", "copy", "assign", "destroy"}) {
            const double mine = timeOf(std::string("binding/ours/") + phase);
            const double theirs = timeOf(std::string("binding/nlohmann/") + phase);
            if (mine > 0) {
                if (std::string_view(phase) == "build" || std::string_view(phase) == "destroy") {
                    Bench::summary(std::string("value tree ") + phase + ", nlohmann / ours",
                                   theirs / mine, ">= 2.00");
                }
                std::printf("  %-8s %6.2fx  (ours %.2f ms, nlohmann %.2f ms per %zu records)\n",
                            phase, theirs / mine, mine, theirs, kRecords);
            }
        }
        std::printf("\ngeneral-heap allocations per tree (goal: >= 10x fewer than nlohmann)\n");
        if (ours.build != 0) {
            Bench::summary("value tree build heap allocations, nlohmann / ours",
                           static_cast<double>(anchor.build) / static_cast<double>(ours.build),
                           ">= 10.00");
        }
        const auto row = [](const char* phase, uint64_t mine, uint64_t theirs) {
            std::printf("  %-8s ours %8llu  nlohmann %8llu  %6.1fx fewer\n", phase,
                        static_cast<unsigned long long>(mine),
                        static_cast<unsigned long long>(theirs),
                        mine != 0 ? static_cast<double>(theirs) / static_cast<double>(mine) : 0.0);
        };
        row("build", ours.build, anchor.build);
        row("copy", ours.copy, anchor.copy);
        row("assign", ours.assign, anchor.assign);
        std::printf(
            "  (the value tree also took %llu page regions of 64 KiB to 2 MiB from the OS)\n",
            static_cast<unsigned long long>(ours.regions));
    }

private:
    double timeOf(const std::string& name) const {
        auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    records();
    registry();
    {
        BindingResult check = buildOurs();
        std::vector<Entry> back;
        BindingResult assigned =
            Tarvik::assignNative(back, check.value(), Tarvik::kWholeValueName, registry());
        if (!check.ok() || !assigned.ok() || back.size() != kRecords ||
            back.back().location.city != records().back().location.city) {
            std::fprintf(stderr, "the records do not convert back: %s%s\n",
                         std::string(check.errorMessage()).c_str(),
                         std::string(assigned.errorMessage()).c_str());
            return 1;
        }
    }
    const Allocations ours = countPhases(
        buildOurs, [](const BindingResult& tree) { return BindingProperty(tree.value()); },
        [](const BindingResult& tree, std::vector<Entry>& back) {
            BindingResult result =
                Tarvik::assignNative(back, tree.value(), Tarvik::kWholeValueName, registry());
            benchmark::DoNotOptimize(result);
        });
    const Allocations anchor = countPhases(
        buildAnchor, [](const json& tree) { return json(tree); },
        [](const json& tree, std::vector<Entry>& back) { back = tree.get<std::vector<Entry>>(); });

    const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
        {"binding/ours/build", oursBuild},     {"binding/nlohmann/build", anchorBuild},
        {"binding/ours/copy", oursCopy},       {"binding/nlohmann/copy", anchorCopy},
        {"binding/ours/assign", oursAssign},   {"binding/nlohmann/assign", anchorAssign},
        {"binding/ours/destroy", oursDestroy}, {"binding/nlohmann/destroy", anchorDestroy},
    };
    for (const auto& [name, body] : runs) {
        Bench::fastestOfFive(benchmark::RegisterBenchmark(name, body));
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(ours, anchor);
    benchmark::Shutdown();
    return 0;
}
