// Counts C-heap allocations by interposing glibc's allocator entry points.
#include "bench/support/bench_support.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {
// Constant-initialised, so it is valid even for allocations made before other static constructors
// run. Relaxed order is enough because the count guards no other data.
std::atomic<uint64_t> gAllocations{0};

void count() noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

// Forwarding to the __libc_ name reaches glibc's own allocator; calling malloc here would recurse
// without end.
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
// Counts one per call, even when the block is resized in place.
void* realloc(void* block, std::size_t size) {
    count();
    return __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
// Reports failure through its return value and leaves *out untouched in that case.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}
// Not counted: the total is of allocations made, not of blocks still alive.
void free(void* block) {
    __libc_free(block);
}
}

namespace Bench {

uint64_t heapAllocations() noexcept {
    return gAllocations.load(std::memory_order_relaxed);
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
