// A scenario file of 150 000 summoners, 2 000 queues and 200 calls (about 7 MB): read with the
// project's YAML reader, checked, converted, staged in the host's store and run against the
// built plugin, once, at the start of the process. The growth of the process's peak resident
// memory over that run, per byte of the file, is the figure: what a large world costs beyond
// the text it was written in. The plugin's own copies (it reads every document it needs)
// count too.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "bench/support/bench_support.h"
#include "host/scenario/runner.h"
#include "host/scenario/scenario.h"

namespace {

std::string largeScenario() {
    std::string text =
        "name: a large world\nplugins:\n  session: {state: SUCCEEDED, summonerId: 1001, "
        "accountId: 501}\n  gatekeeperEnabled: true\n  queues:\n";
    char line[256];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(line, sizeof line,
                      "    - {id: %d, type: NORMAL, minLevel: %d, maximumParticipantListSize: 5, "
                      "allowablePremadeSizes: [1, 2, 3, 5]}\n",
                      1000 + i, i % 31);
        text += line;
    }
    text += "  summoners:\n";
    for (int i = 0; i < 150000; ++i) {
        std::snprintf(line, sizeof line, "    - {summonerId: %d, summonerLevel: %d}\n", 1001 + i,
                      1 + i % 300);
        text += line;
    }
    text +=
        "  inventories:\n    - summonerId: 1001\n      champions: [{owned: true, count: 40}]\n"
        "steps:\n";
    for (int i = 0; i < 200; ++i) {
        std::snprintf(line, sizeof line,
                      "  - call:\n      path: /qor-queue-eligibility/v3/eligibility\n      "
                      "query: {summonerIds: [%d, %d], queueIds: [%d]}\n",
                      1001 + i, 1002 + i, 1000 + i);
        text += line;
    }
    return text;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_LargeScenarioPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = largeScenario();
        const double bytes = static_cast<double>(text.size());
        const long before = peakKilobytes();  // the text, the program and its libraries
        Tarvik::Host::Scenario::RunReport report;
        {
            Tarvik::Host::Scenario::ScenarioRead read =
                Tarvik::Host::Scenario::readScenario("large.yaml", text);
            text = std::string();  // as readScenarioFile drops the file's text
            if (!read.ok()) {
                state.SkipWithError(read.error.c_str());
                return;
            }
            Tarvik::Host::Scenario::RunOptions options;
            options.pluginPath = QE_PLUGIN_PATH;
            report = Tarvik::Host::Scenario::runScenario(read.scenario, options);
        }
        if (!report.fatal.empty() || report.steps.size() != 200) {
            state.SkipWithError("the scenario did not run");
            return;
        }
        const double perByte = static_cast<double>(peakKilobytes() - before) * 1024.0 / bytes;
        state.counters["input_bytes"] = bytes;
        state.counters["peak_per_input_byte"] = perByte;
        Bench::summary("scenario run, peak memory growth per byte of the file", perByte,
                       "<= 12.00");
    }
}
// Once, first: the process's peak is a high-water mark.
BENCHMARK(BM_LargeScenarioPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
