// Counts C-heap allocations by interposing glibc's allocator entry points.
#include "bench/support/bench_support.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<uint64_t> gAllocations{0};
// Live bytes are kept only while a HeapBytes counts: the usable size of every
// block costs a call that the timed benchmarks should not pay.
std::atomic<bool> gCountBytes{false};
std::atomic<int64_t> gLiveBytes{0};

void count() noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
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
    return gAllocations.load(std::memory_order_relaxed);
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
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%.2f\t%s\n", measure.c_str(), ratio, goal);
        std::fclose(file);
    }
}

std::string corporaDir() {
    const char* fromEnvironment = std::getenv("QE_CORPORA_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                  : QE_CORPORA_DIR;
}

}  // namespace Bench
