// Cost of a log call. A call the logger's filters drop must cost about as much as
// an empty call (no formatting, no allocation); a delivered line must allocate
// nothing. Allocations are counted at the C heap, and every benchmark reports its allocations per
// call as the "allocs" counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench/support/bench_support.h"
#include "diagnostics/log.h"
#include "diagnostics/log_target.h"

namespace {

using namespace Tarvik;

// The same shape as log(), doing nothing: the floor a dropped call is held to.
[[gnu::noinline]] void emptyLog(int32_t level, uint64_t groups, const char* format, ...) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(groups);
    benchmark::DoNotOptimize(format);
}

// Renders every line, as a forwarding target does, and throws it away.
class NullTarget final : public LogTarget {
public:
    NullTarget() { setLevel(kLogOkay); }
    ~NullTarget() override { disable(); }
    const char* name() const noexcept override { return "NullTarget"; }
    bool write(const LogRecord& record) override {
        char line[kLogBufferSize];
        benchmark::DoNotOptimize(renderLine(line, sizeof line, record));
        benchmark::ClobberMemory();
        return true;
    }
};

// Holds the logger for one benchmark with the console targets silent.
class QuietLogger {
public:
    QuietLogger() {
        Logger::acquire();
        Logger::standardErrorTarget()->disable();
        Logger::debuggerTarget()->disable();
    }
    ~QuietLogger() { Logger::release(); }
};

template <typename Body>
void measure(benchmark::State& state, Body body) {
    const uint64_t before = Bench::heapAllocations();
    int64_t i = 0;
    for (auto _ : state) {
        body(static_cast<int>(i++));
    }
    const uint64_t allocations = Bench::heapAllocations() - before;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_EmptyCall(benchmark::State& state) {
    measure(state, [](int i) { emptyLog(kLogOkay, kGroupDbg, "value %d of %s", i, "bench"); });
}
BENCHMARK(BM_EmptyCall);

void BM_LogDroppedByLevel(benchmark::State& state) {
    QuietLogger logger;
    measure(state, [](int i) { log(kLogOkay, kGroupDbg, "value %d of %s", i, "bench"); });
}
BENCHMARK(BM_LogDroppedByLevel);

void BM_LogDroppedByGroup(benchmark::State& state) {
    QuietLogger logger;
    measure(state, [](int i) { log(kLogWarn, kGroupXtr, "value %d of %s", i, "bench"); });
}
BENCHMARK(BM_LogDroppedByGroup);

void BM_LogDroppedBySuppressed(benchmark::State& state) {
    QuietLogger logger;
    Logger::suppress();
    measure(state, [](int i) { log(kLogAlways, kGroupDbg, "value %d of %s", i, "bench"); });
    Logger::resume();
}
BENCHMARK(BM_LogDroppedBySuppressed);

// The default line format, so the time, level and group text are all rendered.
void BM_LogDeliveredToNullTarget(benchmark::State& state) {
    QuietLogger logger;
    NullTarget target;
    target.enable();
    measure(state, [](int i) { log(kLogWarn, kGroupDbg, "value %d of %s", i, "bench"); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDeliveredToNullTarget);

// The whole console path: the standard-output target writing to /dev/null.
void BM_LogDeliveredToStream(benchmark::State& state) {
    QuietLogger logger;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    StdOutLogTarget* target = Logger::standardOutputTarget();
    target->setStream(sink);
    target->setLineFormat(kDefaultLineFormat);
    target->enable();
    measure(state, [](int i) { log(kLogWarn, kGroupGen, "value %d of %s", i, "bench"); });
    target->disable();
    target->setStream(nullptr);
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDeliveredToStream);

}  // namespace

BENCHMARK_MAIN();
