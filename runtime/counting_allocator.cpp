/*
 * Puts counters around the platform heap. Allocation, freeing and resizing go straight to the heap
 * and report the usable block size to countAllocation or countFree; text copies and aligned blocks
 * are built on these three, so they are counted too. The counters are relaxed atomics and no lock
 * is taken, so threads may allocate and read the statistics at the same time.
 */
#include "runtime/counting_allocator.h"

#include <cstring>

#include "platform/platform.h"

namespace Tarvik {

namespace {

// constinit makes the build fail if a new member would need initialising at run time.
constinit CountingAllocator gPluginAllocator;

}  // namespace

CountingAllocator& pluginAllocator() noexcept {
    return gPluginAllocator;
}

void CountingAllocator::add(std::atomic<uint64_t>& counter, uint64_t amount) noexcept {
    uint64_t current = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the empty body retries with the fresh value.
    while (!counter.compare_exchange_weak(current, current + amount, std::memory_order_relaxed)) {
    }
}

void CountingAllocator::updatePeak(uint64_t inUse, uint64_t liveBlocks) noexcept {
    uint64_t peak = peakBytesInUse_.load(std::memory_order_relaxed);
    // With peak 100 and inUse 150, if another thread stores 180 first, the exchange fails, peak
    // becomes 180 and the loop ends.
    while (inUse > peak) {
        if (peakBytesInUse_.compare_exchange_weak(peak, inUse, std::memory_order_relaxed)) {
            allocationsAtPeak_.store(liveBlocks, std::memory_order_relaxed);
            break;
        }
    }
}

void CountingAllocator::countAllocation(uint64_t bytes) noexcept {
    add(bytesAllocated_, bytes);
    add(allocationCount_, 1);
    // The in-use pair comes from running totals of their own: the difference of two separately
    // read totals can count another thread's allocation without its matching free, and so
    // report a peak that was never in use.
    const uint64_t inUse = bytesInUse_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    const uint64_t liveBlocks = blocksInUse_.fetch_add(1, std::memory_order_relaxed) + 1;
    updatePeak(inUse, liveBlocks);
}

// A free cannot raise the peak, so updatePeak is not called.
void CountingAllocator::countFree(uint64_t bytes) noexcept {
    add(bytesFreed_, bytes);
    add(freeCount_, 1);
    bytesInUse_.fetch_sub(bytes, std::memory_order_relaxed);
    blocksInUse_.fetch_sub(1, std::memory_order_relaxed);
}

void* CountingAllocator::allocate(std::size_t size) noexcept {
    void* block = Platform::heapAllocate(size);
    if (block != nullptr) {
        countAllocation(Platform::heapUsableSize(block));
    }
    return block;
}

void CountingAllocator::deallocate(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    // The size must be read before heapFree, while the block still exists.
    countFree(Platform::heapUsableSize(block));
    Platform::heapFree(block);
}

void* CountingAllocator::reallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        return allocate(size);
    }
    const std::size_t oldSize = Platform::heapUsableSize(block);
    void* resized = Platform::heapReallocate(block, size);
    if (resized == nullptr) {
        return nullptr;
    }
    // Counting the free first keeps the two blocks from overlapping in the peak: growing a lone
    // 100-byte block to 150 peaks at 150, not 250.
    countFree(oldSize);
    countAllocation(Platform::heapUsableSize(resized));
    return resized;
}

char* CountingAllocator::duplicateText(const char* text) noexcept {
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(allocate(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

// An aligned block sits inside a larger heap block whose address is kept in the word just
// before it.
void* CountingAllocator::allocateAligned(std::size_t size, std::size_t alignment) noexcept {
    // An alignment of 0 is raised here too, so it never reaches the power-of-two test.
    if (alignment < alignof(void*)) {
        alignment = alignof(void*);
    }
    // Powers of two pass: 32 & 31 is 0, while 24 & 23 is 16 and is refused.
    if ((alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    const std::size_t extra = alignment - 1 + sizeof(void*);
    // Refuses sizes whose sum with extra would wrap round to a small block.
    if (size > static_cast<std::size_t>(-1) - extra) {
        return nullptr;
    }
    void* raw = allocate(size + extra);
    if (raw == nullptr) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    // With 8-byte pointers, alignment 64 and raw at 0x1010, start is 0x1018 and aligned 0x1040;
    // raw is saved at 0x1038, still inside the block.
    const uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof raw);
    return reinterpret_cast<void*>(aligned);
}

void CountingAllocator::deallocateAligned(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    void* raw = nullptr;
    // A block from plain allocate has no saved address here and must not be passed in.
    std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof raw);
    deallocate(raw);
}

QeMemoryStats CountingAllocator::stats() const noexcept {
    QeMemoryStats stats{};
    stats.peakBytesInUse = peakBytesInUse_.load(std::memory_order_relaxed);
    stats.allocationsAtPeak = allocationsAtPeak_.load(std::memory_order_relaxed);
    stats.bytesAllocated = bytesAllocated_.load(std::memory_order_relaxed);
    stats.allocationCount = allocationCount_.load(std::memory_order_relaxed);
    stats.bytesFreed = bytesFreed_.load(std::memory_order_relaxed);
    stats.freeCount = freeCount_.load(std::memory_order_relaxed);
    stats.reserved = 0;
    return stats;
}

}  // namespace Tarvik
