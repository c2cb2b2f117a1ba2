// The gatekeeper path through the built plugin's call entry, loaded by the reference host
// with the gatekeeper simulator behind its service proxy:
//   - a self query for 10 queues answered from the cache, beside encoding that answer alone
//     (the same native records converted into a host object, the part no call can skip);
//   - a group query of 5 summoners and 45 queues (three backend calls, each answered during
//     its POST), beside its parts measured alone: the simulator's answers, decoding them into
//     backend records, and encoding the 45-entry answer; and beside the work no such call can
//     skip, done natively in one go: decoding the three replies, evaluating (availability,
//     disabled queues, mapping and merging the restrictions, premade size) and encoding the
//     answer. Goal: the call less the simulator at most 2x that work.
// General-heap allocations per operation are counted at the C heap; the ratios and the
// breakdown are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/timing_reporter.h"
#include "binding/convert.h"
#include "binding/host_object.h"
#include "codecs/json.h"
#include "eligibility/gatekeeper.h"
#include "eligibility/module.h"
#include "eligibility/state.h"
#include "host/core_host.h"
#include "host/gatekeeper_simulator.h"
#include "host/plugin_documents.h"
#include "host/service_proxy_room.h"

namespace {

using namespace Tarvik;
using Tarvik::Client::QueueEligibility::QueueEligibilityModule;
namespace Api = Tarvik::Client::QueueEligibility::Api;
namespace Eligibility = Tarvik::Client::QueueEligibility;
namespace VDSP = Tarvik::Client::QueueEligibility::VDSP;

// This id is the logged-in summoner, the banned one and the first of the group, so the self query
// and the group query both ask about a banned summoner.
constexpr uint64_t kMe = 1001;
constexpr QeApiVersion kCore{18, 0, 0};

// Builds the bracketed list that the query string carries: {1001, 2002} gives "[1001,2002]" and an
// empty vector gives "[]". The comma goes before every element but the first, so none trails. This
// overload takes summoner ids, the one below queue ids.
std::string idList(const std::vector<uint64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(ids[i]);
    }
    return text + "]";
}

std::string idList(const std::vector<int32_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(ids[i]);
    }
    return text + "]";
}

// Builds the host, the documents and the loaded plugin, then captures the inputs of the
// part-by-part baselines. The constructor cannot return an error, so a failed setup prints a
// message and leaves v3 null or an answer empty, which main checks before it runs anything.
struct Fixture {
    Fixture() {
        std::string error;
        if (!host.load(QE_PLUGIN_PATH, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        // 50 queues, every fifth one ranked with a level the group partly lacks; one banned
        // summoner, so that most entries carry restrictions with arguments and end times.
        std::vector<Host::QueueDocument> queues;
        // Ids run from 1000 to 1049. With i = 0, 5, 10 and so on the queue is ranked and needs
        // level 40, which makes ten ranked queues.
        for (int32_t i = 0; i < 50; ++i) {
            Host::QueueDocument queue;
            queue.id = 1000 + i;
            queue.minLevel = i % 5 == 0 ? 40 : 0;
            queue.maxLevel = 500;
            queue.isRanked = i % 5 == 0;
            queue.maximumParticipantListSize = 5;
            queues.push_back(queue);
        }
        docs.loggedIn(kMe);
        docs.setQueues(queues);
        docs.setCurrentSummoner(kMe, 30);
        docs.setChampionCounts(kMe, {20, 0, 0, 0});
        docs.setDisabledQueues({});
        group = {kMe, 2002, 2003, 2004, 2005};
        // Levels rise by 5 along the group: 30, 35, 40, 45, 50. The first two summoners miss the
        // ranked minimum of 40 and the other three meet it. Index 0 is kMe again, with the same 30
        // that setCurrentSummoner gave.
        for (std::size_t i = 0; i < group.size(); ++i) {
            docs.setSummoner(group[i], static_cast<uint32_t>(30 + 5 * i));
        }
        gatekeeper.ban(kMe, 3'600'000);
        gatekeeper.rankedRestriction(2003, 86'400'000);
        // With replies delivered during the POST, a group call has its backend answers before it
        // returns, so one call through the entry is a complete operation to time.
        proxy.setTiming(Host::ReplyTiming::duringPost());
        host.runPending();
        module = host.enter(kCore, &error);
        // A module that fails init is dropped as well, so a non-null module means a started one.
        if (module == nullptr || !module->init()) {
            std::fprintf(stderr, "the plugin did not start: %s\n", error.c_str());
            module = nullptr;
            return;
        }
        host.runPending();
        Host::ApiDescription description = module->description();
        // Looks the entry up by name and keeps just the record pointer. The description is a local
        // that ends with this constructor, while v3 is used for the whole run, so the record has
        // to outlive it. With no match v3 stays null.
        for (const Host::FunctionInfo& function : description.functions) {
            if (function.name == "GetQorQueueEligibilityV3Eligibility") {
                v3 = function.record;
            }
        }
        std::vector<int32_t> selfQueues;
        // Steps of three give 1000, 1003 up to 1027, all among the 50 queues set above. Two of
        // them, 1000 and 1015, are ranked.
        for (int32_t i = 0; i < 10; ++i) {
            selfQueues.push_back(1000 + 3 * i);
        }
        std::vector<int32_t> groupQueues;
        // Takes 1000 to 1044, nine of them ranked. Together with the five summoners this is the 5
        // x 45 query.
        for (int32_t i = 0; i < 45; ++i) {
            groupQueues.push_back(1000 + i);
        }
        selfPath = "/qor-queue-eligibility/v3/eligibility?summonerIds=" +
                   idList(std::vector<uint64_t>{kMe}) + "&queueIds=" + idList(selfQueues);
        groupPath = "/qor-queue-eligibility/v3/eligibility?summonerIds=" + idList(group) +
                    "&queueIds=" + idList(groupQueues);

        // The records the plugin answers, read back natively for the encoding baselines.
        local.registerApi();
        // These calls must come after registerApi, because answerOf converts through the local
        // registry. They also make the first self and group queries, ahead of any timed call.
        selfAnswer = answerOf(selfPath);
        groupAnswer = answerOf(groupPath);
        // The simulator has recorded the queries of both calls by now. Those naming five summoners
        // belong to the group call, since the self call names one. They are copied because tidy
        // clears the simulator's list next.
        for (const Host::GatekeeperQuery& query : gatekeeper.queries()) {
            if (query.summonerIds.size() == group.size()) {
                groupQueries.push_back(query);
            }
        }
        tidy();
    }

    // Makes one call through the host and reads the result back in three steps: host value to
    // QeHostObject, to BindingProperty, to native records. A failed call returns an empty vector,
    // which main catches by its size.
    std::vector<Api::Eligibility> answerOf(const std::string& path) {
        Host::CallRequest request;
        request.path = path;
        Host::CallResult result = module->call(request);
        std::vector<Api::Eligibility> native;
        QeHostObject object{};
        if (result.failed || !Host::toHostObject(result.value, object)) {
            std::fprintf(stderr, "the call failed: %s\n", result.error.c_str());
            return native;
        }
        QeHostResult problems{};
        BindingProperty value;
        // The order matters: assignNative reads the value that fromHostObject fills, and the short
        // circuit skips it when that first step fails. Either way control reaches the two frees
        // below.
        if (!fromHostObject(problems, value, object, "<result>") ||
            assignNative(native, value, "<result>", local.typeRegistry()).failed()) {
            std::fprintf(stderr, "the answer does not read back\n");
        }
        freeHostResult(problems);
        Host::freeHostObject(object);
        return native;
    }

    // The host's records of requests, log lines and calls grow with every call.
    void tidy() {
        host.clearLog();
        host.clearTrace();
        gatekeeper.clearQueries();
    }

    // The host is declared first because the three members after it are built from it; it is
    // therefore constructed first and destroyed last. The simulator also takes the proxy, so the
    // proxy has to precede it.
    Host::CoreHost host;
    Host::PluginDocuments docs{host};
    Host::ServiceProxyRoom proxy{host};
    Host::GatekeeperSimulator gatekeeper{host, proxy};
    Host::LoadedModule* module = nullptr;
    const QeHostFunctionRecord* v3 = nullptr;
    std::vector<uint64_t> group;
    std::string selfPath;
    std::string groupPath;
    QueueEligibilityModule local;  // a registry with the plugin's own records
    std::vector<Api::Eligibility> selfAnswer;
    std::vector<Api::Eligibility> groupAnswer;
    std::vector<Host::GatekeeperQuery> groupQueries;
    // Counts calls of both kinds made through callOnce, which uses it to decide when to tidy.
    std::size_t calls = 0;
};

// Built on the first call and shared from then on. Main asks for it before registering benchmarks,
// so loading the plugin is not part of any measurement.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// One call as the core makes it: the entry, then the response's release.
bool callOnce(const std::string& path, std::size_t entries) {
    Fixture& f = fixture();
    QeHostRequest request{};
    request.method = QE_METHOD_GET;
    // The request borrows the characters of the path, which must stay alive until the call
    // returns. The callers pass strings owned by the fixture.
    request.path = path.c_str();
    request.functionContext = f.v3->functionContext;
    QeHostResponse response{};
    f.v3->call(&response, &request);
    // The outcome is worked out before the release below, after which the response's contents must
    // not be read.
    const bool ok = response.result.failed == 0 && response.result.value.type == QE_HOST_ARRAY &&
                    response.result.value.b == entries;
    response.release(&response);
    // Clearing on calls 256, 512 and so on keeps the host's records bounded during long runs, and
    // spreads the cost of clearing over many timed calls.
    if (++f.calls % 256 == 0) {
        f.tidy();
    }
    return ok;
}

// Takes no arguments so that it can be a template argument of run and allocationsOf. The 10 must
// match the number of queues in selfPath.
bool selfCallOnce() {
    return callOnce(fixture().selfPath, 10);
}

bool groupCallOnce() {
    return callOnce(fixture().groupPath, 45);
}

// Covers both halves of encoding: native records to a binding value, then that value to a host
// object. The object starts zeroed and is released on every path, even when buildValue fails and
// toHostObject is skipped.
bool encode(const std::vector<Api::Eligibility>& answer) {
    const TypeRegistry& types = fixture().local.typeRegistry();
    BindingResult value = buildValue(answer, types);
    QeHostObject object{};
    const bool ok = value.ok() && toHostObject(value.value(), object, &types);
    freeHostObject(object);
    return ok;
}

bool selfEncodeOnce() {
    return encode(fixture().selfAnswer);
}

bool groupEncodeOnce() {
    return encode(fixture().groupAnswer);
}

// The simulator's three answers alone: reading the documents and writing the JSON.
bool simulatorOnce() {
    // Summing the sizes uses each generated text, and a total of zero counts as a failure.
    Fixture& f = fixture();
    std::size_t bytes = 0;
    for (const Host::GatekeeperQuery& query : f.groupQueries) {
        bytes += Host::gatekeeperRecordsJson(f.gatekeeper.simulate(query)).size();
    }
    return bytes > 0;
}

// Decoding the three answers into backend records, as the service-proxy client does.
std::vector<std::string> replyPayloads() {
    std::vector<std::string> payloads;
    for (const Host::GatekeeperQuery& query : fixture().groupQueries) {
        payloads.push_back(Host::gatekeeperRecordsJson(fixture().gatekeeper.simulate(query)));
    }
    return payloads;
}

bool decodeOnce() {
    // The payloads are made once, on the first call. Main's trial call does that, so the timed
    // loop holds decoding without the simulator's work.
    static const std::vector<std::string> payloads = replyPayloads();
    const TypeRegistry& types = fixture().local.typeRegistry();
    for (const std::string& payload : payloads) {
        BindingResult value = readJson(payload);
        std::vector<VDSP::GatekeeperRestrictionDtoV3> records;
        // An empty record list counts as a failure too, so a reply that parses but yields nothing
        // cannot pass for a fast decode.
        if (value.failed() || assignNative(records, value.value(), "<value>", types).failed() ||
            records.empty()) {
            return false;
        }
    }
    return true;
}

// The reads a group query makes besides the gatekeeper's: only the disabled-queue list.
class NoReads final : public Eligibility::EligibilityReads {
public:
    MaybeType<Failure, std::vector<Api::Queue>> queues() override { return Failure("unused"); }
    MaybeType<Failure, Api::SummonerResource> summoner(uint64_t) override {
        return Failure("unused");
    }
    MaybeType<Failure, std::vector<Api::CollectionsChampion>> championInventory(uint64_t) override {
        return Failure("unused");
    }
    MaybeType<Failure, Api::QueueShutdownStatus> queueShutdownStatus(int32_t) override {
        return Failure("unused");
    }
    MaybeType<Failure, std::vector<int32_t>> disabledQueues() override {
        return std::vector<int32_t>{};
    }
    MaybeType<Failure, Api::QueueShutdownStatus> customShutdownStatus() override {
        return Failure("unused");
    }
};

// Each backend call answered by decoding the next reply payload in place, with no transport.
class DecodingBackend final : public Eligibility::GatekeeperBackend {
public:
    explicit DecodingBackend(const std::vector<std::string>& payloads) : payloads_(payloads) {}
    Eligibility::GatekeeperAnswer query(
        const VDSP::GetQueueRestrictionsForQueuesRequestV2&) override {
        if (next_ >= payloads_.size()) {
            return Failure("no reply");
        }
        BindingResult value = readJson(payloads_[next_++]);
        std::vector<VDSP::GatekeeperRestrictionDtoV3> records;
        if (value.failed() ||
            assignNative(records, value.value(), "<value>", fixture().local.typeRegistry())
                .failed()) {
            return Failure("undecodable reply");
        }
        return records;
    }
    uint64_t monotonicNanos() override { return 1'000'000'000'000ULL; }

private:
    const std::vector<std::string>& payloads_;
    std::size_t next_ = 0;
};

Eligibility::EligibilityState nativeState() {
    Eligibility::EligibilityState state;
    state.currentSummonerId = kMe;
    state.hasSummoner = true;
    state.queuesReceived = true;
    for (int32_t i = 0; i < 50; ++i) {
        Api::Queue queue;
        queue.id = 1000 + i;
        queue.type = "NORMAL";
        queue.numPlayersPerTeam = 5;
        queue.maximumParticipantListSize = 5;
        queue.minLevel = i % 5 == 0 ? 40 : 0;
        queue.maxLevel = 500;
        queue.isRanked = i % 5 == 0;
        queue.areFreeChampionsAllowed = true;
        state.queues.push_back(queue);
        state.availableQueueIds.push_back(queue.id);
    }
    return state;
}

// What a group query cannot avoid: decoding its replies, evaluating, encoding the answer.
bool unavoidableOnce() {
    static const std::vector<std::string> payloads = replyPayloads();
    static Eligibility::EligibilityState state = nativeState();
    static std::vector<int32_t> queueIds = [] {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < 45; ++i) {
            ids.push_back(1000 + i);
        }
        return ids;
    }();
    NoReads reads;
    DecodingBackend backend(payloads);
    Eligibility::EligibilityResult result =
        Eligibility::EvaluateGroup(state, reads, backend, fixture().group, queueIds);
    return result.ok() && result.value().size() == 45 && encode(result.value());
}

// Having the operation as a template argument gives each one its own plain function to register.
template <bool (*Operation)()>
void run(benchmark::State& state) {
    for (auto _ : state) {
        if (!Operation()) {
            // SkipWithError marks the run but does not leave the loop, so the return is needed.
            state.SkipWithError("the operation failed");
            return;
        }
    }
}

using Bench::allocationsOf;
using RatioReporter = Bench::TimingReporter;

}  // namespace

int main(int argc, char** argv) {
    Fixture& f = fixture();
    if (f.v3 == nullptr || f.selfAnswer.size() != 10 || f.groupAnswer.size() != 45 ||
        f.groupQueries.size() != 3 || !selfCallOnce() || !groupCallOnce() || !selfEncodeOnce() ||
        !groupEncodeOnce() || !simulatorOnce() || !decodeOnce() || !unavoidableOnce()) {
        std::fprintf(stderr, "a benchmarked operation fails\n");
        return 1;
    }
    const uint64_t selfCallAllocations = allocationsOf<selfCallOnce>();
    const uint64_t selfEncodeAllocations = allocationsOf<selfEncodeOnce>();

    benchmark::RegisterBenchmark("gatekeeper/self-cached-10/call-entry", run<selfCallOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gatekeeper/self-cached-10/encode-alone", run<selfEncodeOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gatekeeper/group-5x45/call-entry", run<groupCallOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gatekeeper/group-5x45/simulator-alone", run<simulatorOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gatekeeper/group-5x45/decode-replies-alone", run<decodeOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gatekeeper/group-5x45/encode-alone", run<groupEncodeOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("gatekeeper/group-5x45/unavoidable-alone", run<unavoidableOnce>)
        ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double selfCall = reporter.timeOf("gatekeeper/self-cached-10/call-entry");
    const double selfEncode = reporter.timeOf("gatekeeper/self-cached-10/encode-alone");
    if (selfEncode > 0) {
        std::printf(
            "\ncached self query / encoding its answer: %.2fx (goal: at most 2x; %.2f us "
            "against %.2f us)\n",
            selfCall / selfEncode, selfCall, selfEncode);
    }
    const double groupCall = reporter.timeOf("gatekeeper/group-5x45/call-entry");
    const double simulator = reporter.timeOf("gatekeeper/group-5x45/simulator-alone");
    const double decode = reporter.timeOf("gatekeeper/group-5x45/decode-replies-alone");
    const double groupEncode = reporter.timeOf("gatekeeper/group-5x45/encode-alone");
    if (groupCall > 0) {
        std::printf(
            "group query of 5 x 45: %.2f us; of it simulator %.0f%%, decoding the replies "
            "%.0f%%, encoding the answer %.0f%%, the rest (request records, service-proxy "
            "posts and reply events through the host, mapping, merge, disabled-queue read) "
            "%.0f%%\n",
            groupCall, 100 * simulator / groupCall, 100 * decode / groupCall,
            100 * groupEncode / groupCall,
            100 * (groupCall - simulator - decode - groupEncode) / groupCall);
    }
    const double unavoidable = reporter.timeOf("gatekeeper/group-5x45/unavoidable-alone");
    if (unavoidable > 0) {
        const double share = (groupCall - simulator) / unavoidable;
        std::printf(
            "group query of 5 x 45 less the simulator / decoding, evaluating and encoding "
            "natively: %.2fx (goal: at most 2x; %.2f us against %.2f us)\n",
            share, groupCall - simulator, unavoidable);
        Bench::summary("gatekeeper group 5x45 less simulator / unavoidable work", share, "<= 2.00");
    }
    std::printf("general-heap allocations per operation: cached self query %llu, encoding %llu\n",
                static_cast<unsigned long long>(selfCallAllocations),
                static_cast<unsigned long long>(selfEncodeAllocations));
    benchmark::Shutdown();
    return 0;
}
