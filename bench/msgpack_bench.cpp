// MessagePack reading on the standard JSON inputs (canada, citm_catalog,
// twitter) converted once to MessagePack at startup, beside msgpack-cxx's
// unpack into its zone-allocated object tree. malloc is interposed to count
// heap allocations per read. Ratios are printed after the runs.
//
// Two rows measure what any reader of ours must spend whatever its decoding
// costs, from the document's items recorded once in input order: the tree
// built from them through the value API (every key interned and placed in
// sorted order, every string value interned), and the interning alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/items.h"
#include "bench/support/timing_reporter.h"
#include "bench/support/tree_bytes.h"
#include "binding/property_store.h"
#include "codecs/msgpack.h"

namespace {

using Bench::Item;

// The names double as file stems, map keys and endings of the benchmark names that the reporter
// looks up.
const char* const kInputs[] = {"canada", "citm_catalog", "twitter"};

// Holds the encoded inputs for the whole run. The registered benchmarks keep pointers to the
// vectors, which stay put because std::map does not move its elements.
std::map<std::string, std::vector<uint8_t>>& inputs() {
    static std::map<std::string, std::vector<uint8_t>> loaded;
    return loaded;
}

struct Recording {
    msgpack::object_handle handle;
    std::vector<Bench::Item> items;
};

void record(const msgpack::object& object, std::vector<Bench::Item>& items) {
    switch (object.type) {
        case msgpack::type::NIL:
            items.push_back({Item::kNil, 0, {}, 0});
            break;
        case msgpack::type::BOOLEAN:
            items.push_back({Item::kBool, 0, {}, object.via.boolean});
            break;
        case msgpack::type::POSITIVE_INTEGER:
            items.push_back({Item::kUnsigned, 0, {}, object.via.u64});
            break;
        case msgpack::type::NEGATIVE_INTEGER:
            items.push_back({Item::kSigned, 0, {}, static_cast<uint64_t>(object.via.i64)});
            break;
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
            items.push_back({Item::kFloat, 0, {}, std::bit_cast<uint64_t>(object.via.f64)});
            break;
        case msgpack::type::STR:
            items.push_back({Item::kString, 0, {object.via.str.ptr, object.via.str.size}, 0});
            break;
        case msgpack::type::ARRAY:
            items.push_back({Item::kArray, object.via.array.size, {}, 0});
            for (uint32_t i = 0; i < object.via.array.size; ++i) {
                record(object.via.array.ptr[i], items);
            }
            break;
        case msgpack::type::MAP:
            items.push_back({Item::kMap, object.via.map.size, {}, 0});
            for (uint32_t i = 0; i < object.via.map.size; ++i) {
                const msgpack::object& key = object.via.map.ptr[i].key;
                items.push_back({Item::kKey, 0, {key.via.str.ptr, key.via.str.size}, 0});
                record(object.via.map.ptr[i].val, items);
            }
            break;
        default:
            std::abort();  // the inputs come from JSON: nothing else occurs
    }
}

std::map<std::string, Recording>& recordings() {
    static std::map<std::string, Recording> recorded;
    return recorded;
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
        std::vector<uint8_t> bytes =
            nlohmann::json::to_msgpack(nlohmann::json::parse(content.str()));
        std::size_t stop = 0;
        Tarvik::BindingResult check = Tarvik::readMsgPack(bytes.data(), bytes.size(), stop);
        if (!check.ok() || stop != bytes.size()) {
            std::fprintf(stderr, "%s does not decode: %s\n", name,
                         std::string(check.errorMessage()).c_str());
            return false;
        }
        Recording& recording = recordings()[name];
        recording.handle =
            msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        record(recording.handle.get(), recording.items);
        inputs()[name] = std::move(bytes);
    }
    return true;
}

void buildFromItems(benchmark::State& state, const std::string* name) {
    const std::vector<Item>& items = recordings().at(*name).items;
    for (auto _ : state) {
        Tarvik::BindingProperty root;
        Bench::replay(items.data(), root);
        benchmark::DoNotOptimize(root);
    }
}

// Names through the lookup path with its recent-name cache, values straight
// to the table, as the tree does; the store frees everything when it goes.
void internAlone(benchmark::State& state, const std::string* name) {
    const std::vector<Item>& items = recordings().at(*name).items;
    for (auto _ : state) {
        Tarvik::PropertyStore store;
        for (const Item& item : items) {
            if (item.kind == Item::kKey) {
                benchmark::DoNotOptimize(store.intern(Tarvik::detail::LookupKey(item.text)));
            } else if (item.kind == Item::kString) {
                benchmark::DoNotOptimize(store.intern(item.text));
            }
        }
    }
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (Bench::isFastest(run)) {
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
            Bench::summary("MessagePack read " + input + " / msgpack-cxx unpack",
                           mine > 0 ? theirs / mine : 0.0, ">= 1.00");
            std::printf("%-14s %6.2f   (%zu bytes; heap allocations ours %.0f, msgpack-cxx %.0f)\n",
                        name, mine > 0 ? theirs / mine : 0.0, inputs().at(input).size(),
                        find(allocations_, "msgpack_read/ours/" + input),
                        find(allocations_, "msgpack_read/msgpack_cxx/" + input));
        }
        // Shares of msgpack-cxx's whole unpack that building our tree and
        // interning its strings take without any decoding.
        // And the reader against that tree alone: what its decoding adds to
        // the floor no reader of ours can go below (goal on twitter: 1.15 at most).
        std::printf(
            "\nWithout decoding, in parts of msgpack-cxx's unpack: tree from the items,"
            " interning alone; our read / tree from the items\n");
        for (const char* name : kInputs) {
            const std::string input(name);
            const double theirs = find(seconds_, "msgpack_read/msgpack_cxx/" + input);
            const double mine = find(seconds_, "msgpack_read/ours/" + input);
            const double tree = find(seconds_, "msgpack_floor/tree_from_items/" + input);
            const double intern = find(seconds_, "msgpack_floor/intern_alone/" + input);
            if (theirs > 0 && tree > 0 && intern > 0) {
                std::printf("%-14s %6.2f %6.2f %6.2f\n", name, tree / theirs, intern / theirs,
                            mine / tree);
                if (input == "twitter") {
                    Bench::summary("MessagePack read twitter / tree from recorded items",
                                   mine / tree, "<= 1.15");
                }
            }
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

// The bytes one decoded tree of each input holds, counted by the allocator
// hook (our store's pages added): ours beside msgpack-cxx's zone.
void reportMemory() {
    std::printf("\nbytes a decoded tree holds\n%-14s %10s %12s %8s\n", "input", "ours",
                "msgpack-cxx", "/zone");
    std::vector<std::pair<std::string, Bench::TreeBytes>> ours;
    for (const char* name : kInputs) {
        const std::vector<uint8_t>& bytes = inputs().at(name);
        { Tarvik::BindingResult warm = Tarvik::readMsgPack(bytes.data(), bytes.size()); }
        Bench::TreeBytes mine;
        std::size_t zone = 0;
        {
            Bench::HeapBytes heap;
            Tarvik::BindingResult tree = Tarvik::readMsgPack(bytes.data(), bytes.size());
            mine = Bench::treeBytes(tree.value(), static_cast<std::size_t>(heap.live()));
        }
        {
            Bench::HeapBytes heap;
            msgpack::object_handle handle =
                msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            zone = static_cast<std::size_t>(heap.live());
        }
        std::printf("%-14s %10zu %12zu %8.2f\n", name, mine.total, zone,
                    static_cast<double>(mine.total) / static_cast<double>(zone));
        ours.emplace_back(name, mine);
    }
    Bench::printTreeBytes(ours);
}

}  // namespace

int main(int argc, char** argv) {
    if (!loadInputs()) {
        return 1;
    }
    for (const char* name : kInputs) {
        Bench::fastestOfFive(benchmark::RegisterBenchmark(
            (std::string("msgpack_read/ours/") + name).c_str(), readOurs, &inputs()[name]));
        Bench::fastestOfFive(
            benchmark::RegisterBenchmark((std::string("msgpack_read/msgpack_cxx/") + name).c_str(),
                                         readMsgpackCxx, &inputs()[name]));
    }
    static std::string names[std::size(kInputs)];
    for (std::size_t i = 0; i < std::size(kInputs); ++i) {
        names[i] = kInputs[i];
        using Body = void (*)(benchmark::State&, const std::string*);
        const std::pair<const char*, Body> floors[] = {{"tree_from_items", buildFromItems},
                                                       {"intern_alone", internAlone}};
        for (auto [label, body] : floors) {
            Bench::fastestOfFive(benchmark::RegisterBenchmark(
                (std::string("msgpack_floor/") + label + "/" + kInputs[i]).c_str(), body,
                &names[i]));
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    reportMemory();
    benchmark::Shutdown();
    return 0;
}
