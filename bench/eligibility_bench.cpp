// v1 eligibility for 5 summoners and 45 queues, called through the plugin's call entry as the
// core calls it, beside the reads such a query cannot avoid done directly: the same typed
// requests (queue list, five summoners, the logged-in summoner's inventory, one shutdown
// status per evaluated queue) sent through the same reference host and converted into the
// same records, by a statically linked module bound to that host. Both sides pay the host's
// store lookups; the ratio shows what evaluation, argument binding and answer conversion add.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/timing_reporter.h"
#include "eligibility/host_reads.h"
#include "eligibility/module.h"
#include "host/core_host.h"
#include "host/plugin_documents.h"

namespace {

using Tarvik::Host::ChampionDocument;
using Tarvik::Host::CoreHost;
using Tarvik::Host::LoadedModule;
using Tarvik::Host::PluginDocuments;
using Tarvik::Host::QueueDocument;
namespace Eligibility = Tarvik::Client::QueueEligibility;

constexpr uint64_t kMe = 2012301;
constexpr std::size_t kQueues = 45;
const std::vector<uint64_t> kSummoners = {kMe, 2012302, 2012303, 2012304, 2012305};

struct Fixture {
    Fixture() {
        std::string error;
        if (!host.load(QE_PLUGIN_PATH, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        PluginDocuments docs(host);
        std::vector<QueueDocument> queues;
        for (std::size_t i = 0; i < kQueues; ++i) {
            QueueDocument queue;
            queue.id = 400 + static_cast<int32_t>(i) * 10;
            queue.isRanked = i % 5 == 0;
            queue.showPositionSelector = i % 5 == 1;
            queue.type = queue.isRanked ? "RANKED_SOLO_5x5" : "NORMAL";
            queue.minLevel = i % 3 == 0 ? 30 : 0;
            queue.championsRequiredToPlay = queue.isRanked ? 20 : 1;
            queue.queueAvailability = i % 9 == 8 ? "PlatformDisabled" : "Available";
            queueIds.push_back(queue.id);
            queues.push_back(queue);
            if (queue.queueAvailability == "Available") {
                evaluated.push_back(queue.id);
            }
            docs.setQueueShutdown(queue.id, i == 7);
        }
        docs.setQueues(queues);
        docs.loggedIn(kMe);
        for (std::size_t i = 0; i < kSummoners.size(); ++i) {
            docs.setSummoner(kSummoners[i], static_cast<uint32_t>(25 + i * 3));
        }
        docs.setCurrentSummoner(kMe, 25);
        std::vector<ChampionDocument> champions(160);
        for (std::size_t i = 0; i < champions.size(); ++i) {
            champions[i].owned = i % 2 == 0;
            champions[i].freeToPlay = i % 7 == 0;
            champions[i].rankedPlayEnabled = i % 11 != 0;
            if (i % 13 == 0) {
                champions[i].disabledQueues = {"RANKED_SOLO_5x5"};
            }
        }
        docs.setChampionInventory(kMe, champions);
        docs.setChampionCounts(kMe, {80, 0, 23, 0});
        host.runPending();

        module = host.enter({18, 0, 0}, &error);
        if (module == nullptr || !module->init()) {
            std::fprintf(stderr, "the plugin did not start: %s\n", error.c_str());
            module = nullptr;
            return;
        }
        host.runPending();
        function = module->handshake().description->functions;  // v1 comes first
        body = "{\"summonerIds\":[";
        for (std::size_t i = 0; i < kSummoners.size(); ++i) {
            body += (i > 0 ? "," : "") + std::to_string(kSummoners[i]);
        }
        body += "],\"queueIds\":[";
        for (std::size_t i = 0; i < queueIds.size(); ++i) {
            body += (i > 0 ? "," : "") + std::to_string(queueIds[i]);
        }
        body += "]}";
        request.method = QE_METHOD_POST;
        request.path = function->path;
        request.functionContext = function->functionContext;
        request.contentType = "application/json";
        request.body = reinterpret_cast<const uint8_t*>(body.data());
        request.bodyLength = static_cast<uint32_t>(body.size());

        // The direct side: the same records read through the same host by a module of our
        // own (its start watches read once here, outside the measured loop).
        QePluginHandshake handshake{};
        handshake.apiVersion = {18, 0, 0};
        link.moduleHandle = 0x5EED;
        link.api = const_cast<QeCoreApi*>(host.coreApi());
        if (!direct.registerPlugin(handshake, Eligibility::kQueueEligibilityShortName) ||
            !direct.initialize(&link)) {
            std::fprintf(stderr, "the direct module did not start\n");
            module = nullptr;
        }
        host.runPending();
    }

    CoreHost host;
    LoadedModule* module = nullptr;
    const QeHostFunctionRecord* function = nullptr;
    std::vector<int32_t> queueIds;
    std::vector<int32_t> evaluated;
    std::string body;
    QeHostRequest request{};
    Eligibility::QueueEligibilityModule direct;
    QeCoreLink link{};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bool callOnce() {
    Fixture& f = fixture();
    QeHostResponse response{};
    f.function->call(&response, &f.request);
    const bool ok = response.result.failed == 0 && response.result.value.type == QE_HOST_ARRAY &&
                    response.result.value.b == kQueues;
    response.release(&response);
    return ok;
}

bool directOnce() {
    Fixture& f = fixture();
    Eligibility::HostEligibilityReads reads(f.direct);
    bool ok = reads.queues().ok();
    for (uint64_t summoner : kSummoners) {
        ok = reads.summoner(summoner).ok() && ok;
    }
    ok = reads.championInventory(kMe).ok() && ok;
    for (int32_t queue : f.evaluated) {
        ok = reads.queueShutdownStatus(queue).ok() && ok;
    }
    return ok;
}

// The host records every request, trace line and log line; they are dropped outside the
// timing, so that neither side pays for the other's history.
template <bool (*Operation)()>
void run(benchmark::State& state) {
    CoreHost& host = fixture().host;
    for (auto _ : state) {
        if (!Operation()) {
            state.SkipWithError("the operation failed");
            return;
        }
        state.PauseTiming();
        host.clearRequests();
        host.clearTrace();
        host.clearLog();
        state.ResumeTiming();
    }
}

using Bench::allocationsOf;
using RatioReporter = Bench::TimingReporter;

}  // namespace

int main(int argc, char** argv) {
    if (fixture().module == nullptr || !callOnce() || !directOnce()) {
        std::fprintf(stderr, "a benchmarked operation fails\n");
        return 1;
    }
    const uint64_t callAllocations = allocationsOf<callOnce>();
    const uint64_t directAllocations = allocationsOf<directOnce>();

    benchmark::RegisterBenchmark("eligibility/v1-call-entry", run<callOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("eligibility/reads-direct", run<directOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double call = reporter.timeOf("eligibility/v1-call-entry");
    const double direct = reporter.timeOf("eligibility/reads-direct");
    if (direct > 0) {
        std::printf(
            "\nv1 call entry / direct reads: %.2fx (goal: at most 1.5x; %.2f us against "
            "%.2f us)\n",
            call / direct, call, direct);
    }
    std::printf("general-heap allocations per operation: call entry %llu, direct reads %llu\n",
                static_cast<unsigned long long>(callAllocations),
                static_cast<unsigned long long>(directAllocations));
    benchmark::Shutdown();
    return 0;
}
