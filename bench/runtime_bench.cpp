// The runtime's services against a fake core, each beside the work it cannot avoid:
//   - a resource event carrying 50 queue records, from the core's call of the delivery
//     function to the typed WatchUpdate in the watch handler, against importing the same data
//     from its host object and converting it to the native vector alone (goal: 1.5x);
//   - a typed request whose 1 MB JSON answer is streamed in 4096-byte pieces, against reading
//     the same text in one piece (goal: 1.2x);
//   - an await that completes after one yield (cost reported; its only allocation should be
//     the future's shared state).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/timing_reporter.h"
#include "binding/convert.h"
#include "binding/host_object.h"
#include "codecs/json.h"
#include "runtime/module.h"
#include "runtime/plugin_entry.h"

namespace {

using Tarvik::BindingProperty;
using Tarvik::BindingResult;

enum class BenchAvailability : int32_t { Available = 0, PlatformDisabled = 1 };

// Shaped like the game-queues plugin's queue records.
struct BenchQueue {
    int32_t id = 0;
    std::string type;
    int32_t numPlayersPerTeam = 0;
    int32_t maximumParticipantListSize = 0;
    uint32_t minLevel = 0;
    uint32_t maxLevel = 0;
    BenchAvailability queueAvailability = BenchAvailability::Available;
    bool areFreeChampionsAllowed = false;
    bool isRanked = false;
    uint32_t championsRequiredToPlay = 0;
    std::vector<int32_t> allowablePremadeSizes;
    bool showPositionSelector = false;
};

// deliverOnce and convertOnce both check their result against this count, so a conversion that
// drops or doubles records counts as a failed operation and not as a fast one.
constexpr std::size_t kQueues = 50;
constexpr const char* kQueuesPath = "/qor-game-queues/v1/queues";
constexpr const char* kStreamPath = "/bench/v1/stream";
// A lower bound of 1048576 bytes: Fixture adds whole queue lists until the JSON text is at least
// this long, so the real text runs slightly over.
constexpr std::size_t kStreamBytes = 1 << 20;

class BenchModule : public Tarvik::PluginModule {
public:
    // The conversions find BenchQueue and its enum through what is registered here. The quoted
    // names become the keys that a built structure carries and that assigning looks up again, so
    // they must agree on both sides.
    void registerApi() override {
        registerEnum<BenchAvailability>("QueueAvailability")
            .value("Available", BenchAvailability::Available)
            .value("PlatformDisabled", BenchAvailability::PlatformDisabled);
        registerStruct<BenchQueue>("Queue")
            .field("id", &BenchQueue::id)
            .field("type", &BenchQueue::type)
            .field("numPlayersPerTeam", &BenchQueue::numPlayersPerTeam)
            .field("maximumParticipantListSize", &BenchQueue::maximumParticipantListSize)
            .field("minLevel", &BenchQueue::minLevel)
            .field("maxLevel", &BenchQueue::maxLevel)
            .field("queueAvailability", &BenchQueue::queueAvailability)
            .field("areFreeChampionsAllowed", &BenchQueue::areFreeChampionsAllowed)
            .field("isRanked", &BenchQueue::isRanked)
            .field("championsRequiredToPlay", &BenchQueue::championsRequiredToPlay)
            .field("allowablePremadeSizes", &BenchQueue::allowablePremadeSizes)
            .field("showPositionSelector", &BenchQueue::showPositionSelector);
    }
    // Running total of records the watch handler has received. It is not reset, so deliverOnce
    // compares the value before and after a delivery.
    std::size_t seen = 0;
};

// The core: subscriptions kept, requests answered from a stream over a fixed text, yields
// that run a hook.
struct FakeCore {
    // The runtime passes back just a QeCoreApi pointer. Because api is the first member, that
    // pointer is also the address of the Table, and of() can cast it to reach owner. Putting a
    // member before api would break the cast.
    struct Table {
        QeCoreApi api;
        FakeCore* owner;
    } table{};
    QeCoreLink link{};
    // Both are filled by the subscribe entry and used by deliverOnce, which plays the core's part
    // and calls the handler with the context that was given at subscription.
    QeEventHandler delivery = nullptr;
    void* context = nullptr;
    std::string streamText;
    // Read cursor into streamText, shared by all requests. sendRequest sets it back to 0, so one
    // stream has to be read to its end before the next request starts.
    std::size_t position = 0;
    // Borrowed from awaitOnce's stack frame. The yield entry clears it on use, so that no pointer
    // to a dead promise is left behind.
    std::promise<int32_t>* pendingPromise = nullptr;

    static FakeCore& of(QeCoreApi* api) { return *reinterpret_cast<Table*>(api)->owner; }

    FakeCore() {
        table.owner = this;
        table.api.sendRequest = [](QeCoreApi* api, QeHostResponse* response,
                                   const QeHostRequest* request) {
            FakeCore& core = of(api);
            if (std::strcmp(request->path, kStreamPath) != 0) {
                // Static because the pointer is stored in the response and read after this
                // function has returned; a mutable array because a string literal cannot be
                // assigned to a non-const char pointer.
                static char missing[] = "missing";
                response->result.error = missing;
                response->status = 404;
                return;
            }
            core.position = 0;
            // On entry *length is the room in the buffer; on return it is the number of bytes
            // written, and *more says whether to call again. A text of 10000 bytes read with room
            // for 4096 gives 4096, 4096 and 1808 bytes, with *more 1, 1 and 0.
            response->read = [](void* stream, void* buffer, uint32_t* length,
                                uint8_t* more) -> uint8_t {
                auto& self = *static_cast<FakeCore*>(stream);
                const std::size_t count =
                    std::min<std::size_t>(*length, self.streamText.size() - self.position);
                std::memcpy(buffer, self.streamText.data() + self.position, count);
                self.position += count;
                *length = static_cast<uint32_t>(count);
                *more = self.position < self.streamText.size() ? 1 : 0;
                return 1;
            };
            response->streamSize = static_cast<uint32_t>(core.streamText.size());
            response->stream = &core;
        };
        table.api.subscribe = [](QeCoreApi* api, const char* name, QeModuleHandle,
                                 QeEventHandler handler, void* context, uint32_t) {
            // The prefix is 15 characters long, hence the length argument. Other subscriptions are
            // ignored, and a later one with this prefix replaces the handler and context stored
            // before.
            if (std::strncmp(name, "OnJsonApiEvent_", 15) == 0) {
                of(api).delivery = handler;
                of(api).context = context;
            }
        };
        // Completes the future that Await is waiting for, so one yield is enough. The pointer is
        // cleared because a second set_value on the same promise would throw on the next yield.
        table.api.yield = [](QeCoreApi* api) {
            FakeCore& core = of(api);
            if (core.pendingPromise != nullptr) {
                core.pendingPromise->set_value(1);
                core.pendingPromise = nullptr;
            }
        };
        // Empty bodies give the runtime something to call while adding next to nothing to the
        // measured time.
        table.api.beginWait = [](QeCoreApi*, const char*, uintptr_t) {};
        table.api.endWait = [](QeCoreApi*) {};
        table.api.log = [](QeCoreApi*, int32_t, const char*) {};
        table.api.unsubscribe = [](QeCoreApi*, const char*, QeModuleHandle) {};
        // link points into this object, and table.owner points at it, so a FakeCore must stay at
        // the address where it was constructed.
        link.api = &table.api;
        link.moduleHandle = 0x5100;
    }
};

// Holds everything the operations share, prepared once so that the timed code does no set-up. The
// watch handler captures this, which is one more reason why a Fixture must not be moved or copied.
struct Fixture {
    FakeCore core;
    BenchModule* module = nullptr;
    BindingProperty data;       // the 50 queue records as values
    QeHostObject event{};       // the whole resource event, as the core hands it over
    QeHostObject dataObject{};  // the data alone
    std::string eventName;

    Fixture() {
        // The order matters: enterPlugin fills in the context and callbacks of the handshake, and
        // init then hands the module its core. The steps below need the module's type registry and
        // its Watch.
        QePluginHandshake handshake{};
        handshake.apiVersion = {18, 0, 0};
        Tarvik::enterPlugin<BenchModule>(&handshake, "qe-bench");
        module = static_cast<BenchModule*>(handshake.context);
        handshake.callbacks->init(handshake.context, &core.link);

        std::vector<BenchQueue> queues(kQueues);
        for (std::size_t i = 0; i < kQueues; ++i) {
            BenchQueue& q = queues[i];
            // The ids run from 400 to 449. Odd indexes become ranked queues and even ones normal
            // queues, so the records are not all alike.
            q.id = static_cast<int32_t>(400 + i);
            q.type = i % 2 ? "RANKED_SOLO_5x5" : "NORMAL";
            q.numPlayersPerTeam = 5;
            q.maximumParticipantListSize = 5;
            q.minLevel = 10;
            q.maxLevel = 500;
            q.queueAvailability = BenchAvailability::Available;
            q.isRanked = i % 2 == 1;
            q.championsRequiredToPlay = 20;
            q.allowablePremadeSizes = {1, 2, 5};
            q.showPositionSelector = true;
        }
        data = std::move(Tarvik::buildValue(queues, module->typeRegistry()).value());
        BindingProperty resource;
        resource.field("uri").setString(kQueuesPath);
        resource.field("eventType").setString("Update");
        resource.field("data") = data;
        // The same records are laid out twice: inside a full event for deliverOnce, and alone for
        // convertOnce. Both operations therefore convert equal data, and the ratio shows what the
        // delivery adds.
        Tarvik::toHostObject(resource, event, &module->typeRegistry());
        Tarvik::toHostObject(data, dataObject, &module->typeRegistry());
        eventName = Tarvik::EventNameForUri(kQueuesPath);

        // This has to happen before the first delivery, which relies on the handler kept in
        // core.delivery. The callback just adds a size, so its own work hardly shows in the
        // timing.
        module->Watch<std::vector<BenchQueue>>(
            kQueuesPath, [this](const Tarvik::WatchUpdate<std::vector<BenchQueue>>& update) {
                module->seen += update.value.size();
            });

        BindingProperty big;
        big.makeCollection();
        // Every pass appends another list of 50 records and writes the whole text again to measure
        // it. That is slow, but it happens once, and the overshoot is less than one list and its
        // separator.
        while (Tarvik::writeJson(big).size() < kStreamBytes) {
            big.append() = data;
        }
        core.streamText = Tarvik::writeJson(big);
    }
};

Fixture& fixture() {
    // Built on the first call, which main makes before any timing. It is deliberately left
    // undeleted, so no destructor of the module or core runs at process exit.
    static Fixture* instance = new Fixture();
    return *instance;
}

bool deliverOnce() {
    Fixture& f = fixture();
    const std::size_t before = f.module->seen;
    QeHostEvent event{};
    event.name = f.eventName.c_str();
    event.payload = f.event;
    event.handlerContext = f.core.context;
    f.core.delivery(&event);
    // This check holds only if the handler runs before delivery returns; a watch that was queued
    // for later would make the operation fail.
    return f.module->seen == before + kQueues;
}

// The baseline for deliverOnce: host object to BindingProperty, then BindingProperty to the native
// vector, with no event, lookup or handler around it.
bool convertOnce() {
    Fixture& f = fixture();
    QeHostResult errors{};
    BindingProperty value;
    if (!Tarvik::fromHostObject(errors, value, f.dataObject, "<value>")) {
        return false;
    }
    std::vector<BenchQueue> queues;
    const bool ok = Tarvik::assignNative(queues, value, "<value>", f.module->typeRegistry()).ok();
    benchmark::DoNotOptimize(queues.data());
    return ok && queues.size() == kQueues;
}

bool streamOnce() {
    Fixture& f = fixture();
    // Asking for a BindingProperty leaves out the conversion to a native type, so the work
    // compares directly with readJson in parseOnce.
    auto answer = f.module->TypedRequest<BindingProperty>(QE_METHOD_GET, kStreamPath);
    return answer.ok() && answer.value().size() > 0;
}

bool parseOnce() {
    Fixture& f = fixture();
    BindingResult answer = Tarvik::readJson(f.core.streamText);
    return answer.ok() && answer.value().size() > 0;
}

bool awaitOnce() {
    Fixture& f = fixture();
    std::promise<int32_t> promise;
    // The promise must be in place before Await starts, since the yield hook is what completes it;
    // without it the future would stay pending. The expected 1 is the value that hook sets.
    f.core.pendingPromise = &promise;
    return f.module->Await(promise.get_future()) == 1;
}

// The future's own state without any waiting: what an await cannot avoid.
bool futureAlone() {
    std::promise<int32_t> promise;
    std::future<int32_t> future = promise.get_future();
    promise.set_value(1);
    return future.get() == 1;
}

// The operation is a template argument and not a function pointer passed at run time, so the
// compiler can call it directly inside the timed loop.
template <bool (*Operation)()>
void run(benchmark::State& state) {
    for (auto _ : state) {
        if (!Operation()) {
            // SkipWithError does not leave the loop by itself, so the return is needed. The
            // reporter stores no time for a failed run, and timeOf then gives 0.
            state.SkipWithError("the operation failed");
            return;
        }
    }
}

using Bench::allocationsOf;
using RatioReporter = Bench::TimingReporter;

}  // namespace

int main(int argc, char** argv) {
    // Checks every operation once before measuring, and the first call also builds the fixture,
    // which keeps that cost out of all later numbers.
    if (!deliverOnce() || !convertOnce() || !streamOnce() || !parseOnce() || !awaitOnce()) {
        std::fprintf(stderr, "a benchmarked operation fails\n");
        return 1;
    }
    // The counter covers the whole process, so the counts are taken here, before the benchmark
    // library starts its own runs.
    const uint64_t awaitAllocations = allocationsOf<awaitOnce>();
    const uint64_t futureAllocations = allocationsOf<futureAlone>();
    const uint64_t deliverAllocations = allocationsOf<deliverOnce>();
    const uint64_t convertAllocations = allocationsOf<convertOnce>();
    // These names are the keys for timeOf further down; a name changed in one place alone would
    // read as 0.
    benchmark::RegisterBenchmark("runtime/event-to-watch", run<deliverOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("runtime/convert-alone", run<convertOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("runtime/streamed-1MB", run<streamOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("runtime/parse-1MB", run<parseOnce>)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("runtime/await-one-yield", run<awaitOnce>)
        ->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double deliver = reporter.timeOf("runtime/event-to-watch");
    const double convert = reporter.timeOf("runtime/convert-alone");
    const double stream = reporter.timeOf("runtime/streamed-1MB");
    const double parse = reporter.timeOf("runtime/parse-1MB");
    // A time of 0 means that the benchmark was filtered out or failed, and then there is nothing
    // to divide by. Both sides are registered in microseconds, so the ratio needs no conversion.
    if (convert > 0) {
        std::printf(
            "\nevent to watch / conversion alone: %.2fx (goal: at most 1.5x; %.2f us "
            "against %.2f us)\n",
            deliver / convert, deliver, convert);
    }
    if (parse > 0) {
        std::printf(
            "streamed 1 MB / one-piece read: %.2fx (goal: at most 1.2x; %.2f us against "
            "%.2f us)\n",
            stream / parse, stream, parse);
    }
    std::printf(
        "await after one yield: %.0f ns, %llu general-heap allocations; a promise and its "
        "future alone make %llu\n",
        reporter.timeOf("runtime/await-one-yield"),
        static_cast<unsigned long long>(awaitAllocations),
        static_cast<unsigned long long>(futureAllocations));
    std::printf(
        "general-heap allocations per operation: event to watch %llu, conversion alone "
        "%llu\n",
        static_cast<unsigned long long>(deliverAllocations),
        static_cast<unsigned long long>(convertAllocations));
    benchmark::Shutdown();
    return 0;
}
