// Counts C-heap allocations by interposing glibc's allocator entry points.
#include "bench/support/bench_support.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {
// One counter per thread slot, each on a cache line of its own: a single counter bumped by
// every thread of a multi-threaded benchmark (the serving one: clients, workers, the host
// thread) moves its line between cores on each allocation and slows every thread that
// allocates, the measured ones too.
constexpr std::size_t kSlots = 64;
struct alignas(64) Slot {
    std::atomic<uint64_t> allocations{0};
};
Slot gSlots[kSlots];
std::atomic<std::size_t> gNextSlot{0};
thread_local std::size_t tSlot = kSlots;  // constant-initialised: no allocation to make it
// Live bytes are kept only while a HeapBytes counts: the usable size of every
// block costs a call that the timed benchmarks should not pay.
std::atomic<bool> gCountBytes{false};
std::atomic<int64_t> gLiveBytes{0};

void count() noexcept {
    if (tSlot == kSlots) {
        tSlot = gNextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    }
    gSlots[tSlot].allocations.fetch_add(1, std::memory_order_relaxed);
}
void* counted(void* block) noexcept {
    if (block != nullptr && gCountBytes.load(std::memory_order_relaxed)) {
        gLiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)),
                             std::memory_order_relaxed);
    }
    return block;
}
void uncount(void* block) noexcept {
    if (block != nullptr && gCountBytes.load(std::memory_order_relaxed)) {
        gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)),
                             std::memory_order_relaxed);
    }
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
    count();
    return counted(__libc_malloc(size));
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return counted(__libc_calloc(n, size));
}
void* realloc(void* block, std::size_t size) {
    count();
    uncount(block);
    void* grown = __libc_realloc(block, size);
    if (grown == nullptr && size != 0) {
        counted(block);  // the old block stays
        return nullptr;
    }
    return counted(grown);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return counted(__libc_memalign(alignment, size));
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = counted(block);
    return 0;
}
void free(void* block) {
    uncount(block);
    __libc_free(block);
}
}

namespace Bench {

uint64_t heapAllocations() noexcept {
    uint64_t total = 0;
    for (const Slot& slot : gSlots) {
        total += slot.allocations.load(std::memory_order_relaxed);
    }
    return total;
}

HeapBytes::HeapBytes() noexcept : start_(gLiveBytes.load(std::memory_order_relaxed)) {
    gCountBytes.store(true, std::memory_order_relaxed);
}

HeapBytes::~HeapBytes() {
    gCountBytes.store(false, std::memory_order_relaxed);
}

int64_t HeapBytes::live() const noexcept {
    return gLiveBytes.load(std::memory_order_relaxed) - start_;
}

void summary(const std::string& measure, double ratio, const char* goal) {
    const char* path = std::getenv("QE_BENCH_SUMMARY");
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Append mode lets several programs add their lines to one file. A file that cannot be opened
    // is skipped silently.
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%.2f\t%s\n", measure.c_str(), ratio, goal);
        std::fclose(file);
    }
}

std::string corporaDir() {
    // An empty variable counts as unset.
    const char* fromEnvironment = std::getenv("QE_CORPORA_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                  : QE_CORPORA_DIR;
}

}  // namespace Bench
