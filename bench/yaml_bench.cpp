// YAML reader throughput beside a bare libyaml event loop (the floor any
// libyaml-driven reader pays) and yaml-cpp's YAML::Load (what a user would
// otherwise pick). The json-bench documents are turned into block-style YAML
// once at start-up; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "codecs/yaml.h"

namespace {

using nlohmann::json;

// Words that YAML 1.1 reads as a boolean or null. Left unquoted, the string "no" would come back
// as false. The comparison is exact, so a spelling such as "yEs" is not matched.
bool isWord(const std::string& text) {
    static const char* const kWords[] = {"true", "True", "TRUE", "y",    "Y",     "yes",   "Yes",
                                         "YES",  "on",   "On",   "ON",   "false", "False", "FALSE",
                                         "n",    "N",    "no",   "No",   "NO",    "off",   "Off",
                                         "OFF",  "~",    "null", "Null", "NULL"};
    for (const char* word : kWords) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// Plain only when the reader would give the text back as the same string.
bool canBePlain(const std::string& text) {
    // A plain scalar loses its trailing spaces, and an empty one reads as null, so both need
    // quotes. The limit of 80 sends long texts to the quoted form.
    if (text.empty() || text.size() > 80 || isWord(text) || text.back() == ' ') {
        return false;
    }
    // Starting with a letter or underscore rules out numbers, list dashes, leading spaces and
    // YAML's indicator characters in one test.
    if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_') {
        return false;
    }
    for (char c : text) {
        // Neither ':' nor '#' is in the accepted set, so a plain text cannot turn into a key or
        // start a comment.
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("_ ./()-", c) == nullptr) {
            return false;
        }
    }
    char* end = nullptr;
    // Catches words that are numbers to strtod, such as "inf" and "nan", which pass the letter
    // test. For "inf" the parse ends at the end of the text, so it is quoted; for "info" it stops
    // after three of four characters, so it stays plain.
    std::strtod(text.c_str(), &end);
    return end != text.c_str() + text.size();
}

// libyaml refuses unprintable characters even inside quotes, so they are escaped.
bool isPrintable(uint32_t cp) {
    // Tab and line feed are missing here because appendQuoted handles them first. 0xFEFF, the byte
    // order mark, is left out of its range and gets escaped.
    return (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 || (cp >= 0xA0 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Walks the text one UTF-8 sequence at a time, because whether to escape depends on the code point
// and not on single bytes. For "é", bytes C3 A9, the length is 2 and cp goes from 0x03 to (0x03 <<
// 6) | 0x29 = 0xE9, which is printable, so both bytes are copied unchanged.
void appendQuoted(const std::string& text, std::string& out) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // The second condition stops a sequence cut off at the end of the text from reading past
        // it.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (!isPrintable(cp)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", cp & 0xFFFF);
            out += buffer;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

void appendText(const std::string& text, std::string& out) {
    if (canBePlain(text)) {
        out += text;
    } else {
        appendQuoted(text, out);
    }
}

void appendScalar(const json& value, std::string& out) {
    char buffer[40];
    switch (value.type()) {
        case json::value_t::null:
            out += "null";
            break;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            out += std::to_string(value.get<int64_t>());
            break;
        case json::value_t::number_unsigned:
            out += std::to_string(value.get<uint64_t>());
            break;
        case json::value_t::number_float:
            // Seventeen significant digits are enough to read back the same double; 0.1 is written
            // as 0.10000000000000001.
            std::snprintf(buffer, sizeof buffer, "%.17g", value.get<double>());
            out += buffer;
            break;
        case json::value_t::string:
            appendText(value.get_ref<const std::string&>(), out);
            break;
        // appendValue sends non-empty containers to appendBlock, so an array or object that
        // arrives here is empty and takes the flow form.
        case json::value_t::array:
            out += "[]";
            break;
        case json::value_t::object:
            out += "{}";
            break;
        default:
            out += "null";
            break;
    }
}

// Declared ahead because appendValue and appendBlock call each other, once per nesting level.
void appendBlock(const json& node, int indent, std::string& out);

// After "key:" or "-": a non-empty container goes on the following lines.
void appendValue(const json& value, int indent, std::string& out) {
    // The caller has written no space yet, so this decides between a line break and " value". For
    // {"a":[1]} at indent 0 the result is an empty first line, then "a:", then "  - 1".
    if (value.is_structured() && !value.empty()) {
        out += '\n';
        appendBlock(value, indent, out);
    } else {
        out += ' ';
        appendScalar(value, out);
        out += '\n';
    }
}

// Writes the indent and the key or dash, and leaves the rest of the line to appendValue, which
// ends it with a line break. Children are indented by two more spaces than their parent, under
// lists as well as mappings.
void appendBlock(const json& node, int indent, std::string& out) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            out.append(static_cast<std::size_t>(indent), ' ');
            appendText(key, out);
            out += ':';
            appendValue(value, indent + 2, out);
        }
    } else {
        for (const auto& value : node) {
            out.append(static_cast<std::size_t>(indent), ' ');
            out += '-';
            appendValue(value, indent + 2, out);
        }
    }
}

struct Input {
    std::string name;
    std::string yaml;
};

std::vector<Input> loadInputs() {
    std::vector<Input> inputs;
    for (const char* name : {"canada", "citm_catalog", "twitter"}) {
        std::ifstream file(Bench::corporaDir() + "/json-bench/" + name + ".json", std::ios::binary);
        // A missing document is reported and left out, and the benchmarks go on with the others.
        if (!file) {
            std::fprintf(stderr, "missing input %s under %s\n", name, Bench::corporaDir().c_str());
            continue;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::string yaml;
        appendValue(json::parse(text.str()), 0, yaml);
        // For a non-empty container at the root, appendValue starts with a line break meant to
        // follow a key. There is no key here, so that first character is dropped.
        inputs.push_back({name, yaml.substr(yaml[0] == '\n' ? 1 : 0)});
    }
    return inputs;
}

// The text is passed by pointer and read on every iteration, so it has to outlive the benchmark
// run; main keeps the inputs in a static vector for this.
void runOurs(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        Tarvik::BindingResult result = Tarvik::readYaml(*text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void runLibyaml(benchmark::State& state, const std::string* text) {
    // The parser is set up and deleted inside the loop because it can read its input once. Making
    // it is therefore part of the measured floor, as it is for a real reader.
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // Naming the encoding spares libyaml the step of detecting it.
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text->data()),
                                     text->size());
        yaml_event_t event;
        bool more = true;
        while (more && yaml_parser_parse(&parser, &event) != 0) {
            // The type has to be read before yaml_event_delete, which releases the event's memory
            // and clears it. The loop ends at the stream end event or when parsing fails.
            more = event.type != YAML_STREAM_END_EVENT;
            benchmark::DoNotOptimize(event.type);
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void runYamlCpp(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        // Builds yaml-cpp's full node tree, and its destruction at the end of each iteration is
        // timed too.
        YAML::Node node = YAML::Load(*text);
        benchmark::DoNotOptimize(node);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as mean and median are passed over. With repetitions, the last
            // one stays in the map.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios(const std::vector<Input>& inputs) const {
        std::printf(
            "\nthroughput ratios (ours / anchor; goals: >= 0.8x libyaml, >= 5x yaml-cpp)\n");
        for (const Input& input : inputs) {
            // The reporter holds times, while the goals are throughputs. Since all three readers
            // get the same text, anchor time divided by our time is the throughput ratio: 9 ms for
            // libyaml against 10 ms for ours gives 0.90x.
            double ours = timeOf("yaml/ours/" + input.name);
            double bare = timeOf("yaml/libyaml_events/" + input.name);
            double cpp = timeOf("yaml/yaml_cpp/" + input.name);
            // No stored time means that this benchmark was filtered out or failed, and dividing by
            // it would give no usable ratio.
            if (ours <= 0) {
                continue;
            }
            Bench::summary("YAML read " + input.name + " / bare libyaml event loop", bare / ours,
                           ">= 0.80");
            Bench::summary("YAML read " + input.name + " / yaml-cpp", cpp / ours, ">= 5.00");
            // Times are in nanoseconds, the library's default unit, so bytes per nanosecond times
            // 1000 is MB/s: 1000000 bytes in 10000000 ns give 100 MB/s.
            std::printf("  %-13s %6.2fx libyaml events  %6.2fx yaml-cpp  (%.2f MB/s)\n",
                        input.name.c_str(), bare / ours, cpp / ours,
                        input.yaml.size() / ours * 1e3);
        }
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
    // The registered benchmarks keep pointers to these yaml strings, so the vector must neither
    // grow nor go away before the runs are over.
    static const std::vector<Input> inputs = loadInputs();
    for (const Input& input : inputs) {
        // Stops the program before it times an error path as if it were a full read. It checks
        // that the text can be read, not that the values are equal.
        Tarvik::BindingResult check = Tarvik::readYaml(input.yaml);
        if (!check.ok()) {
            std::fprintf(stderr, "%s does not read back: %s\n", input.name.c_str(),
                         std::string(check.errorMessage()).c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(("yaml/ours/" + input.name).c_str(), runOurs, &input.yaml);
        benchmark::RegisterBenchmark(("yaml/libyaml_events/" + input.name).c_str(), runLibyaml,
                                     &input.yaml);
        benchmark::RegisterBenchmark(("yaml/yaml_cpp/" + input.name).c_str(), runYamlCpp,
                                     &input.yaml);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(inputs);
    benchmark::Shutdown();
    return 0;
}
