// JSON reading and writing on the standard inputs (canada: numbers in small
// arrays, citm_catalog: objects and repeated keys, twitter: strings and
// unicode), beside the readers a user would otherwise pick: RapidJSON's DOM,
// RapidJSON's SAX reader into a handler that does nothing (the floor under any
// tree builder on RapidJSON), nlohmann::json and simdjson (the ceiling); and
// RapidJSON's Writer over its DOM for writing. malloc is interposed to count
// heap allocations (operator new lands there too; the value store takes the
// rest from its page regions). Ratios are printed after the runs.
//
// Two more rows build a tree from the document's items recorded once in input
// order, without any parsing: ours through the value API, RapidJSON's through
// its document's handler calls. What each reader spends on parsing is its read
// less its tree.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/items.h"
#include "bench/support/timing_reporter.h"
#include "bench/support/tree_bytes.h"
#include "codecs/json.h"
#include "platform/platform.h"

namespace {

using Tarvik::BindingProperty;
using Tarvik::BindingResult;

// Each name serves as the file stem, the key in inputs() and the last part of the benchmark names,
// so the reporter's lookups depend on it as well.
const char* const kInputs[] = {"canada", "citm_catalog", "twitter"};

struct Input {
    std::string text;
    simdjson::padded_string padded;
    BindingProperty tree;
    rapidjson::Document document;
    std::vector<Bench::Item> items;  // texts point into document
};

void record(const rapidjson::Value& value, std::vector<Bench::Item>& items) {
    using Bench::Item;
    if (value.IsObject()) {
        items.push_back({Item::kMap, value.MemberCount(), {}, 0});
        for (const auto& member : value.GetObject()) {
            items.push_back(
                {Item::kKey, 0, {member.name.GetString(), member.name.GetStringLength()}, 0});
            record(member.value, items);
        }
    } else if (value.IsArray()) {
        items.push_back({Item::kArray, value.Size(), {}, 0});
        for (const auto& element : value.GetArray()) {
            record(element, items);
        }
    } else if (value.IsString()) {
        items.push_back({Item::kString, 0, {value.GetString(), value.GetStringLength()}, 0});
    } else if (value.IsBool()) {
        items.push_back({Item::kBool, 0, {}, value.GetBool()});
    } else if (value.IsUint64()) {
        items.push_back({Item::kUnsigned, 0, {}, value.GetUint64()});
    } else if (value.IsInt64()) {
        items.push_back({Item::kSigned, 0, {}, static_cast<uint64_t>(value.GetInt64())});
    } else if (value.IsNumber()) {
        items.push_back({Item::kFloat, 0, {}, std::bit_cast<uint64_t>(value.GetDouble())});
    } else {
        items.push_back({Item::kNil, 0, {}, 0});
    }
}

// The benchmarks hold pointers to these entries. A std::map does not move its elements when others
// are inserted, so the pointers stay valid; a container that relocates its elements would break
// them.
std::map<std::string, Input>& inputs() {
    static std::map<std::string, Input> loaded;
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
        Input& input = inputs()[name];
        input.text = content.str();
        input.padded = simdjson::padded_string(input.text);
        BindingResult tree = Tarvik::readJson(input.text);
        if (!tree.ok()) {
            std::fprintf(stderr, "%s: %s\n", name, std::string(tree.errorMessage()).c_str());
            return false;
        }
        input.tree = std::move(tree.value());
        input.document.Parse(input.text.c_str());
        if (input.document.HasParseError()) {
            return false;
        }
        record(input.document, input.items);
    }
    return true;
}

// Runs body once per iteration; reports bytes of JSON text per second and
// heap allocations per iteration.
template <typename Body>
void measure(benchmark::State& state, const Input& input, Body body) {
    // The counter is read right around the loop, so setup done by the caller before measure is not
    // counted.
    const uint64_t before = Bench::heapAllocations();
    for (auto _ : state) {
        body();
    }
    const uint64_t allocations = Bench::heapAllocations() - before;
    // The size is that of the input text for writers too, so their rate is per byte of the
    // original file, not per byte produced.
    state.SetBytesProcessed(static_cast<int64_t>(input.text.size()) *
                            static_cast<int64_t>(state.iterations()));
    // An average: 3000 allocations over 10 iterations give 300. The reporter finds the value under
    // this exact counter name.
    state.counters["allocs"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// The result is destroyed inside the body, so the time covers building the tree and freeing it.
// The other tree readers, apart from simdjson, are measured the same way.
void readOurs(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        BindingResult result = Tarvik::readJson(input->text);
        benchmark::DoNotOptimize(result);
    });
}

// One object of count distinct keys in no order (decimal numbers scrambled
// by an odd multiplier, so no two agree), each with a small number.
std::string manyKeys(std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "\"" : ",\"";
        text += std::to_string(static_cast<uint32_t>(i) * 2654435761u);
        text += "\":";
        text += std::to_string(i % 100);
    }
    text += "}";
    return text;
}

// Reading grows with the number of keys as n log n at worst: the summary
// holds 1,000,000 keys to at most 12 times the time of 100,000.
constexpr std::size_t kManyKeys[] = {100000, 1000000};

void readManyKeys(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        BindingResult result = Tarvik::readJson(*text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text->size()) *
                            static_cast<int64_t>(state.iterations()));
}

// The same objects read by RapidJSON DOM, for how its time grows with the keys.
void readManyKeysRapidJsonDom(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text->c_str());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text->size()) *
                            static_cast<int64_t>(state.iterations()));
}

void readRapidJsonDom(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        // A new document each time means its allocator starts empty, so memory growth is part of
        // every iteration.
        rapidjson::Document document;
        document.Parse(input->text.c_str());
        benchmark::DoNotOptimize(document);
    });
}

// RapidJSON's correctly rounding number mode, the like of what ours does.
void readRapidJsonDomFullPrecision(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(input->text.c_str());
        benchmark::DoNotOptimize(document);
    });
}

void readRapidJsonSax(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        rapidjson::Reader reader;
        // The base handler accepts every event and keeps nothing, leaving just tokenizing and
        // number conversion to be timed.
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::StringStream stream(input->text.c_str());
        benchmark::DoNotOptimize(reader.Parse(stream, handler));
    });
}

void treeOursFromItems(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        BindingProperty root;
        Bench::replay(input->items.data(), root);
        benchmark::DoNotOptimize(root);
    });
}

void treeRapidJsonFromItems(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        rapidjson::Document document;
        Bench::replaySax(input->items.data(), document);
        benchmark::DoNotOptimize(document);
    });
}

void readNlohmann(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        nlohmann::json document = nlohmann::json::parse(input->text);
        benchmark::DoNotOptimize(document);
    });
}

void readSimdjson(benchmark::State& state, const Input* input) {
    // The parser lives outside the loop because it owns the buffers and reuses them for the next
    // document, which is how simdjson is meant to be used. The element is a view into the parser,
    // so its allocations are spread over the iterations.
    simdjson::dom::parser parser;
    measure(state, *input, [&] {
        simdjson::dom::element document;
        benchmark::DoNotOptimize(parser.parse(input->padded).get(document));
    });
}

void writeOurs(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        std::string text = Tarvik::writeJson(input->tree);
        benchmark::DoNotOptimize(text);
    });
}

void writeRapidJson(benchmark::State& state, const Input* input) {
    measure(state, *input, [&] {
        // A fresh buffer per iteration matches writeOurs, which builds a new string each time;
        // both pay for growing their output.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        input->document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    });
}

struct Measured {
    // GetAdjustedRealTime gives the time in the benchmark's own unit, which main sets to
    // milliseconds. The values are used in ratios, where the unit cancels. Zero stands for no
    // result.
    double seconds = 0;  // per iteration
    double allocations = 0;
};

// Keeps each run's time and allocations for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (Bench::isFastest(run)) {
                Measured& measured = results_[run.run_name.function_name];
                measured.seconds = run.GetAdjustedRealTime();
                auto allocations = run.counters.find("allocs");
                measured.allocations =
                    allocations != run.counters.end() ? allocations->second.value : 0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf(
            "\nJSON throughput ratios, ours : anchor (above 1 is faster than the anchor)\n");
        std::printf("%-14s %12s %12s %12s %12s %12s %12s\n", "input", "rj DOM", "rj DOM exact",
                    "rj SAX floor", "nlohmann", "simdjson", "write rj");
        // canada is held to the exact DOM: ours converts its numbers exactly.
        std::printf("%-14s %12s %12s %12s %12s %12s %12s\n", "goal", ">= 1.00*", ">= 1.00**",
                    "(info)", ">= 3.00", "(info)", ">= 0.85");
        for (const char* name : kInputs) {
            const std::string input(name);
            const double read = seconds("json_read/ours/" + input);
            const double write = seconds("json_write/ours/" + input);
            const double dom = ratio(seconds("json_read/rapidjson_dom/" + input), read);
            const double exact =
                ratio(seconds("json_read/rapidjson_dom_full_precision/" + input), read);
            const double nlohmann = ratio(seconds("json_read/nlohmann/" + input), read);
            const double writer = ratio(seconds("json_write/rapidjson/" + input), write);
            std::printf("%-14s %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f\n", name, dom, exact,
                        ratio(seconds("json_read/rapidjson_sax_noop/" + input), read), nlohmann,
                        ratio(seconds("json_read/simdjson/" + input), read), writer);
            if (input == "canada") {
                Bench::summary("JSON read " + input + " / RapidJSON DOM full precision", exact,
                               ">= 1.00");
            } else {
                Bench::summary("JSON read " + input + " / RapidJSON DOM", dom, ">= 1.00");
            }
            Bench::summary("JSON read " + input + " / nlohmann", nlohmann, ">= 3.00");
            Bench::summary("JSON write " + input + " / RapidJSON Writer", writer, ">= 0.85");
        }
        std::printf("  * on citm_catalog and twitter   ** on canada\n");
        // Parsing is the read less its tree; the DOM is the read to beat.
        std::printf(
            "\ntrees from recorded items, µs: ours, RapidJSON's; parsing (read less tree):"
            " ours, RapidJSON DOM's\n");
        for (const char* name : kInputs) {
            const std::string input(name);
            const double ours = seconds("json_tree/ours_from_items/" + input);
            const double theirs = seconds("json_tree/rapidjson_from_items/" + input);
            const std::string dom = input == "canada" ? "json_read/rapidjson_dom_full_precision/"
                                                      : "json_read/rapidjson_dom/";
            std::printf("%-14s %8.3f %8.3f %8.3f %8.3f\n", name, ours * 1e3, theirs * 1e3,
                        (seconds("json_read/ours/" + input) - ours) * 1e3,
                        (seconds(dom + input) - theirs) * 1e3);
        }
        const std::string few = "json_read/many_keys/" + std::to_string(kManyKeys[0]);
        const std::string many = "json_read/many_keys/" + std::to_string(kManyKeys[1]);
        if (seconds(few) > 0 && seconds(many) > 0) {
            std::printf(
                "\none object of distinct keys, ms: %zu keys %.2f, %zu keys %.2f (%.2f times)\n",
                kManyKeys[0], seconds(few), kManyKeys[1], seconds(many),
                seconds(many) / seconds(few));
            Bench::summary("JSON read 1,000,000 distinct keys / 100,000",
                           seconds(many) / seconds(few), "<= 12.00");
        }
        std::printf("\nheap allocations per read (goal on twitter: at most a tenth of nlohmann)\n");
        for (const char* name : kInputs) {
            const std::string input(name);
            const double mine = allocations("json_read/ours/" + input);
            const double theirs = allocations("json_read/nlohmann/" + input);
            std::printf("%-14s ours %10.0f  nlohmann %10.0f  rj DOM %8.0f  ours/nlohmann %.3f\n",
                        name, mine, theirs, allocations("json_read/rapidjson_dom/" + input),
                        theirs > 0 ? mine / theirs : 0.0);
            if (input == "twitter") {
                Bench::summary("JSON read twitter heap allocations, ours / nlohmann",
                               theirs > 0 ? mine / theirs : 0.0, "<= 0.10");
            }
        }
    }

private:
    // Returns 0 when ours has no time. A missing anchor also gives 0, as its own time is 0, so a
    // 0.00 in the table means a benchmark that did not run.
    static double ratio(double anchor, double mine) { return mine > 0 ? anchor / mine : 0.0; }
    double seconds(const std::string& name) const {
        // Looks up without inserting, and yields 0 for a benchmark that a filter skipped or that
        // failed.
        auto found = results_.find(name);
        return found == results_.end() ? 0 : found->second.seconds;
    }
    double allocations(const std::string& name) const {
        auto found = results_.find(name);
        return found == results_.end() ? 0 : found->second.allocations;
    }
    std::map<std::string, Measured> results_;
};

// The bytes one decoded tree of each input holds, counted by the allocator
// hook (our store's pages added, which come from the page provider's own
// regions): ours beside RapidJSON's DOM (its memory-pool allocator and the
// parse stack the document keeps) and nlohmann's.
void reportMemory() {
    std::printf(
        "\nbytes a decoded tree holds (goals: ours at most RapidJSON DOM's and half of "
        "nlohmann's)\n");
    std::printf("%-14s %10s %10s %10s %8s %8s\n", "input", "ours", "rj DOM", "nlohmann", "/rj",
                "/nlohmann");
    std::vector<std::pair<std::string, Bench::TreeBytes>> ours;
    for (const char* name : kInputs) {
        const std::string& text = inputs()[name].text;
        { BindingResult warm = Tarvik::readJson(text); }  // the page provider's first region
        std::size_t rapid = 0;
        std::size_t nlohmannBytes = 0;
        Bench::TreeBytes mine;
        {
            Bench::HeapBytes heap;
            BindingResult tree = Tarvik::readJson(text);
            mine = Bench::treeBytes(tree.value(), static_cast<std::size_t>(heap.live()));
        }
        {
            Bench::HeapBytes heap;
            rapidjson::Document document;
            document.Parse(text.c_str());
            rapid = static_cast<std::size_t>(heap.live());
        }
        {
            Bench::HeapBytes heap;
            nlohmann::json document = nlohmann::json::parse(text);
            nlohmannBytes = static_cast<std::size_t>(heap.live());
        }
        const double toRapid = static_cast<double>(mine.total) / static_cast<double>(rapid);
        const double toNlohmann =
            static_cast<double>(mine.total) / static_cast<double>(nlohmannBytes);
        std::printf("%-14s %10zu %10zu %10zu %8.2f %8.2f\n", name, mine.total, rapid, nlohmannBytes,
                    toRapid, toNlohmann);
        Bench::summary(std::string("JSON tree bytes ") + name + ", ours / RapidJSON DOM", toRapid,
                       "<= 1.00");
        Bench::summary(std::string("JSON tree bytes ") + name + ", ours / nlohmann", toNlohmann,
                       "<= 0.50");
        ours.emplace_back(name, mine);
    }
    Bench::printTreeBytes(ours);
}

}  // namespace

int main(int argc, char** argv) {
    if (!loadInputs()) {
        return 1;
    }
    using Function = void (*)(benchmark::State&, const Input*);
    const std::pair<const char*, Function> benchmarks[] = {
        {"json_read/ours/", readOurs},
        {"json_read/rapidjson_dom/", readRapidJsonDom},
        {"json_read/rapidjson_dom_full_precision/", readRapidJsonDomFullPrecision},
        {"json_read/rapidjson_sax_noop/", readRapidJsonSax},
        {"json_read/nlohmann/", readNlohmann},
        {"json_tree/ours_from_items/", treeOursFromItems},
        {"json_tree/rapidjson_from_items/", treeRapidJsonFromItems},
        {"json_read/simdjson/", readSimdjson},
        {"json_write/ours/", writeOurs},
        {"json_write/rapidjson/", writeRapidJson},
    };
    for (const auto& [prefix, function] : benchmarks) {
        for (const char* name : kInputs) {
            Bench::fastestOfFive(benchmark::RegisterBenchmark((std::string(prefix) + name).c_str(),
                                                              function, &inputs()[name]));
        }
    }
    static std::string manyKeysTexts[std::size(kManyKeys)];
    for (std::size_t i = 0; i < std::size(kManyKeys); ++i) {
        manyKeysTexts[i] = manyKeys(kManyKeys[i]);
        Bench::fastestOfFive(benchmark::RegisterBenchmark(
            ("json_read/many_keys/" + std::to_string(kManyKeys[i])).c_str(), readManyKeys,
            &manyKeysTexts[i]));
    }
    for (std::size_t i = 0; i < std::size(kManyKeys); ++i) {
        Bench::fastestOfFive(benchmark::RegisterBenchmark(
            ("json_read/many_keys_rapidjson_dom/" + std::to_string(kManyKeys[i])).c_str(),
            readManyKeysRapidJsonDom, &manyKeysTexts[i]));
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
