// counting_allocator.h — the plugin's heap with allocation counters.
//
// Defines: CountingAllocator (C-heap blocks with six 64-bit counters and the peak rule) and
// pluginAllocator(), the one process-wide instance behind getMemoryStats. Inside the plugin's
// shared library the global operator new and delete (every form) and the host-object buffers
// go through pluginAllocator(), so every standard container of the library is counted while
// the host's own allocations are not. Test programs keep their normal operator new and use
// instances of their own.
//
// Counters grow by the heap's usable size of each block, not the size asked for. The peak is
// the largest bytesAllocated - bytesFreed seen after an allocation; allocationsAtPeak is
// allocationCount - freeCount when the peak was last raised. Each counter is one lock-free
// 64-bit atomic updated by compare-and-swap (cmpxchg8b on 32-bit x86), so getMemoryStats may
// read them from any thread at any time; the peak pair is not updated atomically as a whole,
// but the in-use figure it is raised to is one that was really in use at some moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "include/qor_queue_eligibility.h"

namespace Tarvik {

class CountingAllocator {
public:
    constexpr CountingAllocator() noexcept = default;
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    // A block of at least size bytes, or null when the heap refuses (nothing is counted then).
    void* allocate(std::size_t size) noexcept;
    // Null does nothing.
    void deallocate(void* block) noexcept;
    // realloc semantics. The old block counts as freed and the new one as allocated; when the
    // heap refuses, the old block stays valid and nothing is counted.
    void* reallocate(void* block, std::size_t size) noexcept;
    // A NUL-terminated copy of text (null gives null).
    char* duplicateText(const char* text) noexcept;

    // Blocks aligned beyond what the heap promises; freed only with deallocateAligned. The
    // counters see the whole underlying heap block.
    void* allocateAligned(std::size_t size, std::size_t alignment) noexcept;
    void deallocateAligned(void* block) noexcept;

    // The counting steps on their own, for blocks of the given usable size.
    void countAllocation(uint64_t bytes) noexcept;
    void countFree(uint64_t bytes) noexcept;

    // The six counters, each read atomically, and reserved = 0.
    QeMemoryStats stats() const noexcept;

private:
    static void add(std::atomic<uint64_t>& counter, uint64_t amount) noexcept;
    void updatePeak(uint64_t inUse, uint64_t liveBlocks) noexcept;

    std::atomic<uint64_t> peakBytesInUse_{0};
    std::atomic<uint64_t> allocationsAtPeak_{0};
    std::atomic<uint64_t> bytesAllocated_{0};
    std::atomic<uint64_t> allocationCount_{0};
    std::atomic<uint64_t> bytesFreed_{0};
    std::atomic<uint64_t> freeCount_{0};
    // bytesAllocated - bytesFreed and allocationCount - freeCount, kept as they change.
    std::atomic<uint64_t> bytesInUse_{0};
    std::atomic<uint64_t> blocksInUse_{0};
};

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "the memory counters must be lock-free 64-bit atomics");

// The process-wide counters. Constant-initialised, so the first operator new of the library
// (even one made while static constructors run) finds it ready.
CountingAllocator& pluginAllocator() noexcept;

}  // namespace Tarvik
