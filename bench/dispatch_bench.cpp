// One full call through the call entry for a handler shaped like the eligibility query (two
// lists of ids in the query string; an answer of 20 structures, each with a nested vector and
// a map), beside the work such a call cannot avoid done directly: the two lists parsed into
// native vectors and the same native answer converted into a host object. The route match is
// measured alone as well. General-heap allocations per operation are counted at the C
// heap; the ratios are printed after the runs.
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
#include "binding/convert.h"
#include "binding/host_object.h"
#include "codecs/json.h"
#include "diagnostics/maybe.h"
#include "dispatch/api_registry.h"

namespace {

using Tarvik::ApiRegistry;
using Tarvik::BindingProperty;
using Tarvik::BindingResult;

// A static Fixture registers the types and two routes, builds the host table and prepares one
// request that is reused for each call. callOnce sends it through the function record, while
// directOnce parses the same id lists, builds the same answer through makeAnswer and converts it,
// so the difference is the cost of dispatch. plainMatchOnce and matchOnce exercise route matching
// without and with captures. main tries each operation once, which also builds the fixture, then
// counts allocations, and times them last. plainMatchOnce is counted but not timed.
enum class BenchCode : int32_t {
    QueueUnavailable = 1,
    PlayerLevel = 2,
    Banned = 3,
};

// One reason inside an answer. The member code is registered under the different name
// restrictionCode, so renaming the C++ member leaves the converted field name alone.
struct BenchRestriction {
    BenchCode code = BenchCode::QueueUnavailable;
    int64_t expiry = 0;
    std::vector<uint64_t> summonerIds;
};

struct BenchEligibility {
    int32_t queueId = 0;
    bool eligible = false;
    std::vector<BenchRestriction> restrictions;
    std::map<std::string, std::string> restrictionArgs;
};

// callOnce compares the size of the returned array with this, so the handler and the check stay in
// step.
constexpr std::size_t kAnswers = 20;

// The handler's own work, the same in both paths.
std::vector<BenchEligibility> makeAnswer(const std::vector<uint64_t>& summonerIds,
                                         const std::vector<int32_t>& queueIds) {
    std::vector<BenchEligibility> answer(kAnswers);
    for (std::size_t i = 0; i < kAnswers; ++i) {
        BenchEligibility& e = answer[i];
        // Queue ids are handed out in turn. The fixed list has 20 ids for 20 answers, so each is
        // used once; an empty list gives 0 and avoids a modulo by zero.
        e.queueId = queueIds.empty() ? 0 : queueIds[i % queueIds.size()];
        e.eligible = i % 3 == 0;
        // The first restriction copies the whole id list and the second holds one id. With five
        // summoners that makes 6 ids per answer and 120 in the full result.
        e.restrictions.push_back(
            {BenchCode::PlayerLevel, 1700000000000 + static_cast<int64_t>(i), summonerIds});
        e.restrictions.push_back({BenchCode::Banned, -1, {summonerIds.front()}});
        e.restrictionArgs = {{"minLevel", "30"}, {"queueName", "Ranked Solo/Duo"}};
    }
    return answer;
}

// The same text goes into the request's query string and into readJson in directOnce, so both
// paths parse identical input.
const std::string kSummonerIds = "[2012301, 2012302, 2012303, 2012304, 2012305]";
const std::string kQueueIds =
    "[400, 420, 430, 440, 450, 700, 830, 840, 850, 900, 1020, 1090, 1100, 1300, 1400, 1700, "
    "1710, 1810, 1820, 1830]";

// Holds the registry together with pointers into it and into its own path string. It is therefore
// built in place as a static and passed by reference; a copy would still point into the original.
struct Fixture {
    Fixture() {
        auto& types = registry.types();
        types.addEnum<BenchCode>("BenchCode")
            .value("QueueUnavailable", BenchCode::QueueUnavailable)
            .value("PlayerLevel", BenchCode::PlayerLevel)
            .value("Banned", BenchCode::Banned);
        types.addStruct<BenchRestriction>("BenchRestriction")
            .field("restrictionCode", &BenchRestriction::code)
            .field("expiry", &BenchRestriction::expiry)
            .field("summonerIds", &BenchRestriction::summonerIds);
        types.addStruct<BenchEligibility>("BenchEligibility")
            .field("queueId", &BenchEligibility::queueId)
            .field("eligible", &BenchEligibility::eligible)
            .field("restrictions", &BenchEligibility::restrictions)
            .field("restrictionArgs", &BenchEligibility::restrictionArgs);
        registry
            .route(
                QE_METHOD_GET, "/bench/v3/eligibility",
                [](const std::vector<uint64_t>& summonerIds, const std::vector<int32_t>& queueIds)
                    -> Tarvik::MaybeType<Tarvik::Failure, std::vector<BenchEligibility>> {
                    return makeAnswer(summonerIds, queueIds);
                })
            .queryArgument("summonerIds")
            .queryArgument("queueIds");
        // A second route, there for the match measurement. Its {+rest} placeholder takes several
        // path segments: in matchOnce, rest covers a/b/c, which leaves two captures in total.
        registry
            .route(QE_METHOD_GET, "/bench/v1/items/{id}/tags/{+rest}",
                   [](const std::string& id, const std::string& rest) { return id + rest; })
            .argument("id")
            .argument("rest");
        // The table is built after both routes are declared. The next line takes its first record
        // as the eligibility function, so that route has to stay the first one registered.
        const QeHostApiDescription* api = registry.buildHostTable();
        eligibility = api->functions;
        path = "/bench/v3/eligibility?summonerIds=" + kSummonerIds + "&queueIds=" + kQueueIds;
        request.method = QE_METHOD_GET;
        // The request keeps a bare pointer into path, so the string must be complete before this
        // line and must not change afterwards.
        request.path = path.c_str();
        request.functionContext = eligibility->functionContext;
        // The lookup uses the function name derived from method and pattern: GET gives Get,
        // bench/v1/items gives BenchV1Items, {id} gives ById and {+rest} gives ByRest. Changing
        // the pattern changes the name to search for.
        pattern = registry.routes().find(
            registry.types().functionByName("GetBenchV1ItemsByIdTagsByRest"));
    }

    ApiRegistry registry;
    const QeHostFunctionRecord* eligibility = nullptr;
    std::string path;
    QeHostRequest request{};
    const Tarvik::RouteRecord* pattern = nullptr;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One call as the core makes it: the entry, then the response's release.
bool callOnce() {
    Fixture& f = fixture();
    QeHostResponse response{};
    f.eligibility->call(&response, &f.request);
    // The checks read the response before release hands it back; after that its contents must not
    // be touched.
    const bool ok = response.result.failed == 0 && response.result.value.type == QE_HOST_ARRAY &&
                    response.result.value.b == kAnswers;
    response.release(&response);
    return ok;
}

// The unavoidable part, directly: both lists parsed and converted, the answer built and
// converted into a host object, which is then freed.
bool directOnce() {
    const Tarvik::TypeRegistry& types = fixture().registry.types();
    std::vector<uint64_t> summonerIds;
    std::vector<int32_t> queueIds;
    BindingResult summoners = Tarvik::readJson(kSummonerIds);
    BindingResult queues = Tarvik::readJson(kQueueIds);
    // Failures are not handled step by step. The results are kept and judged together at the end,
    // so the direct path has no early exits.
    BindingResult a = Tarvik::assignNative(summonerIds, summoners.value(), "summonerIds", types);
    BindingResult b = Tarvik::assignNative(queueIds, queues.value(), "queueIds", types);
    const std::vector<BenchEligibility> answer = makeAnswer(summonerIds, queueIds);
    BindingResult value = Tarvik::buildValue(answer, types);
    QeHostObject object{};
    // The && chain converts the answer only if the earlier steps succeeded. The object starts
    // value-initialized, so freeHostObject below is given a defined object on the failing path
    // too.
    const bool ok =
        a.ok() && b.ok() && value.ok() && Tarvik::toHostObject(value.value(), object, &types);
    Tarvik::freeHostObject(object);
    return ok;
}

bool plainMatchOnce() {
    Fixture& f = fixture();
    Tarvik::RouteMatch match;
    match.method = QE_METHOD_GET;
    match.path = f.path;
    // functionContext is an untyped pointer in the host record; the cast turns it back into the
    // registry's own context to reach the route. The path being matched still carries its query
    // string.
    const Tarvik::RouteRecord* candidates[] = {
        static_cast<const Tarvik::FunctionContext*>(f.eligibility->functionContext)->route};
    return Tarvik::matchRoutes(match, candidates) && match.captures.empty();
}

bool matchOnce() {
    Fixture& f = fixture();
    Tarvik::RouteMatch match;
    match.method = QE_METHOD_GET;
    match.path = "/bench/v1/items/12345/tags/a/b/c";
    const Tarvik::RouteRecord* candidates[] = {f.pattern};
    return Tarvik::matchRoutes(match, candidates) && match.captures.size() == 2;
}

// The operation is a template argument, so the call target is known at compile time and no
// function pointer has to be passed to the benchmark. The first failure marks the run as failed
// and leaves the loop.
template <bool (*Operation)()>
void run(benchmark::State& state) {
    for (auto _ : state) {
        if (!Operation()) {
            state.SkipWithError("the operation failed");
            return;
        }
    }
}

using Bench::allocationsOf;
using RatioReporter = Bench::TimingReporter;

}  // namespace

int main(int argc, char** argv) {
    if (!callOnce() || !directOnce() || !matchOnce() || !plainMatchOnce()) {
        std::fprintf(stderr, "a benchmarked operation fails\n");
        return 1;
    }
    // Counted after the trial calls above, so building the fixture is not charged to the call
    // entry.
    const uint64_t callAllocations = allocationsOf<callOnce>();
    const uint64_t directAllocations = allocationsOf<directOnce>();
    const uint64_t matchAllocations = allocationsOf<matchOnce>();
    const uint64_t plainAllocations = allocationsOf<plainMatchOnce>();

    benchmark::RegisterBenchmark("dispatch/call-entry", run<callOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("dispatch/direct", run<directOnce>)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("dispatch/route-match", run<matchOnce>)
        ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These names must equal the registered ones, and the printed text assumes the microseconds
    // set at registration.
    const double call = reporter.timeOf("dispatch/call-entry");
    const double direct = reporter.timeOf("dispatch/direct");
    if (direct > 0) {
        // A ratio of time spent, so lower is better: 6 us for the call against 4 us of direct work
        // gives 1.50, within the limit of 2.
        Bench::summary("dispatch call entry / its unavoidable work", call / direct, "<= 2.00");
        std::printf(
            "\ncall entry / direct work: %.2fx (goal: at most 2x; %.2f us against %.2f us)\n",
            call / direct, call, direct);
    }
    std::printf(
        "general-heap allocations per operation: call entry %llu, direct %llu, "
        "route match with two captures %llu, plain route match %llu\n",
        static_cast<unsigned long long>(callAllocations),
        static_cast<unsigned long long>(directAllocations),
        static_cast<unsigned long long>(matchAllocations),
        static_cast<unsigned long long>(plainAllocations));
    benchmark::Shutdown();
    return 0;
}
