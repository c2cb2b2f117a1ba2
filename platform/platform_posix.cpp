// POSIX half of the platform seam.
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace Tarvik::Platform {
namespace {
std::atomic<std::size_t> g_liveRegions{0};
std::atomic<LargeBlockCounter> g_largeBlockCounter{nullptr};
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
static_assert(kLargestRegionSize == kLargePage);

void countLargeBlock(std::size_t bytes, bool allocated) noexcept {
    if (LargeBlockCounter counter = g_largeBlockCounter.load(std::memory_order_acquire)) {
        counter(bytes, allocated);
    }
}

// A zero-filled mapping of size bytes (whole pages) starting on a large-page
// boundary, asked to be backed by large pages; null when the OS refuses.
void* mapLargePageAligned(std::size_t size) noexcept {
    if (size > SIZE_MAX - kLargePage) {
        return nullptr;
    }
    // Mapped one large page longer, then cut to an aligned start.
    void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = start + size + kLargePage;
    if (begin != start) {
        munmap(mapped, begin - start);
    }
    if (end != begin + size) {
        munmap(reinterpret_cast<void*>(begin + size), end - (begin + size));
    }
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(begin), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(begin);
}
}  // namespace

void* allocateRegion(std::size_t size) noexcept {
    void* region;
    if (size < kLargePage) {
        // Its pages are all handed out soon: one populating call costs less than
        // a fault for each.
        region = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (region == MAP_FAILED) {
            return nullptr;
        }
    } else {
        region = mapLargePageAligned(size);
        if (region == nullptr) {
            return nullptr;
        }
#if defined(MADV_POPULATE_WRITE)
        // Populated too, as one large page or, where the system gives none,
        // small pages in one call; a kernel without the advice faults them in.
        madvise(region, size, MADV_POPULATE_WRITE);
#endif
    }
    g_liveRegions.fetch_add(1, std::memory_order_relaxed);
    return region;
}

void freeRegion(void* region, std::size_t size) noexcept {
    if (region != nullptr && munmap(region, size) == 0) {
        g_liveRegions.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::size_t liveRegionCount() noexcept {
    return g_liveRegions.load(std::memory_order_relaxed);
}

void* heapAllocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* heapReallocate(void* block, std::size_t size) noexcept {
    // A size of zero could make realloc free the block and return null, which would read as a
    // failure; one byte avoids that. On a real failure the old block is still valid and still
    // owned by the caller.
    return std::realloc(block, size == 0 ? 1 : size);
}
void heapFree(void* block) noexcept {
    std::free(block);
}
std::size_t heapUsableSize(const void* block) noexcept {
    return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block));
}

void adviseLargePages(void* block, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
    // Only whole 2 MiB extents inside the block can be backed by large pages.
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
    if (begin < end) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)size;
#endif
}

void* allocateLargeBlock(std::size_t size) noexcept {
    const std::size_t rounded = (size + kPageSize - 1) & ~(kPageSize - 1);
    if (rounded < size) {
        return nullptr;
    }
    void* block = mapLargePageAligned(rounded);
    if (block != nullptr) {
        countLargeBlock(rounded, true);
    }
    return block;
}

void freeLargeBlock(void* block, std::size_t size) noexcept {
    if (block != nullptr) {
        const std::size_t rounded = (size + kPageSize - 1) & ~(kPageSize - 1);
        munmap(block, rounded);
        countLargeBlock(rounded, false);
    }
}

void countOsBlock(std::size_t bytes, bool allocated) noexcept {
    countLargeBlock(bytes, allocated);
}

void countLargeBlocksWith(LargeBlockCounter counter) noexcept {
    g_largeBlockCounter.store(counter, std::memory_order_release);
}

LocalTime localTimeNow() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return LocalTime{parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     static_cast<int32_t>(now.tv_nsec / 1000000)};
}

uint64_t monotonicTicks() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005. The unit
    // must stay in step with monotonicFrequency.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t monotonicFrequency() noexcept {
    return 1000000000u;
}

uint32_t currentThreadId() noexcept {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t currentProcessId() noexcept {
    return static_cast<uint32_t>(getpid());
}

bool processAlive(uint32_t processId) noexcept {
    const auto pid = static_cast<pid_t>(processId);
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

const char* executablePath() noexcept {
    static char buffer[PATH_MAX];
    // The static initialiser runs once, even with several threads calling. readlink adds no
    // terminator, hence the byte held back; its -1 on failure leaves an empty string.
    static const bool read = [] {
        ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        buffer[length > 0 ? length : 0] = '\0';
        return true;
    }();
    (void)read;
    return buffer;
}

void debuggerOutput(const char*) noexcept {}

void abortProcess() noexcept {
    std::abort();
}

struct Library {};

Library* loadLibrary(const char* path, std::string* error) {
    // RTLD_NOW makes an unresolved function symbol fail here instead of at its first call;
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : "dlopen failed";
    }
    return static_cast<Library*>(handle);
}

void* findSymbol(Library* library, const char* name) noexcept {
    return library == nullptr ? nullptr : dlsym(library, name);
}

void closeLibrary(Library* library) noexcept {
    if (library != nullptr) {
        dlclose(library);
    }
}

}  // namespace Tarvik::Platform
