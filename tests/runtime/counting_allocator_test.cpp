/*
 * Checks the allocator's books: bytes are counted by the heap's usable size, frees balance
 * allocations, and the peak is recorded together with the number of blocks live at that moment.
 * Most tests use a local CountingAllocator, so their counters start at zero; the last one reads
 * the process-wide pluginAllocator through the module callback.
 */
#include "runtime/counting_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/module.h"

namespace Tarvik::Testing {
namespace {

// Both totals only grow, so live bytes are their difference; the result is meaningful only while
// bytesFreed does not exceed bytesAllocated, as the subtraction is unsigned.
uint64_t inUse(const QeMemoryStats& stats) {
    return stats.bytesAllocated - stats.bytesFreed;
}

TEST(CountingAllocator, TenBytesCountTheirUsableSizeBothWays) {
    CountingAllocator allocator;
    void* block = allocator.allocate(10);
    ASSERT_NE(block, nullptr);
    // Read while the block is live, because its usable size cannot be asked for after the free.
    const uint64_t usable = Platform::heapUsableSize(block);
    QeMemoryStats stats = allocator.stats();
    EXPECT_GE(stats.bytesAllocated, 10u);
    EXPECT_EQ(stats.bytesAllocated, usable);
    EXPECT_EQ(stats.allocationCount, 1u);
    EXPECT_EQ(stats.peakBytesInUse, usable);
    EXPECT_EQ(stats.allocationsAtPeak, 1u);

    allocator.deallocate(block);
    // Freeing null must not count: freeCount has to stay at 1 to equal allocationCount below.
    allocator.deallocate(nullptr);
    stats = allocator.stats();
    EXPECT_EQ(stats.bytesFreed, stats.bytesAllocated);
    EXPECT_EQ(stats.freeCount, stats.allocationCount);
    EXPECT_EQ(stats.peakBytesInUse, usable);  // a free never moves the peak
    EXPECT_EQ(stats.reserved, 0u);
}

TEST(CountingAllocator, PeakRisesOnlyAfterAnAllocationThatExceedsIt) {
    CountingAllocator allocator;
    struct Step {
        bool allocation;
        uint64_t bytes;
        uint64_t peak;
        uint64_t blocksAtPeak;
    };
    // Bytes in use run 100, 150, 50, 110, 111, 156, 106, 46, 246. The peak therefore moves only at
    // steps 1, 2, 6 and 9, and the last one records 3 blocks because two of the five earlier ones
    // were still live.
    const Step steps[] = {
        {true, 100, 100, 1}, {true, 50, 150, 2},  {false, 100, 150, 2},
        {true, 60, 150, 2},  {true, 1, 150, 2},   {true, 45, 156, 4},
        {false, 50, 156, 4}, {false, 60, 156, 4}, {true, 200, 246, 3},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].allocation) {
            allocator.countAllocation(steps[i].bytes);
        } else {
            allocator.countFree(steps[i].bytes);
        }
        const QeMemoryStats stats = allocator.stats();
        EXPECT_EQ(stats.peakBytesInUse, steps[i].peak);
        EXPECT_EQ(stats.allocationsAtPeak, steps[i].blocksAtPeak);
    }
}

TEST(CountingAllocator, ReallocationDuplicationAndAlignedBlocks) {
    CountingAllocator allocator;
    auto* block = static_cast<char*>(allocator.reallocate(nullptr, 8));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "1234567", 8);
    const uint64_t before = Platform::heapUsableSize(block);
    // A reallocation counts as one allocation plus one free of the old usable size, which is why
    // that size was saved beforehand.
    block = static_cast<char*>(allocator.reallocate(block, 4000));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "1234567");
    QeMemoryStats stats = allocator.stats();
    EXPECT_EQ(stats.allocationCount, 2u);
    EXPECT_EQ(stats.freeCount, 1u);
    EXPECT_EQ(stats.bytesFreed, before);
    EXPECT_EQ(inUse(stats), Platform::heapUsableSize(block));
    allocator.deallocate(block);

    char* copy = allocator.duplicateText("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(allocator.duplicateText(nullptr), nullptr);
    allocator.deallocate(copy);

    for (std::size_t alignment :
         {std::size_t{1}, std::size_t{16}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(alignment);
        void* aligned = allocator.allocateAligned(24, alignment);
        ASSERT_NE(aligned, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % alignment, 0u);
        std::memset(aligned, 0xAB, 24);
        allocator.deallocateAligned(aligned);
    }
    EXPECT_EQ(allocator.allocateAligned(8, 48), nullptr);  // not a power of two
    // The largest size_t leaves no room for alignment, so the request must return null, not a
    // small block from a wrapped sum.
    EXPECT_EQ(allocator.allocateAligned(static_cast<std::size_t>(-1), 64), nullptr);

    stats = allocator.stats();
    // The two refused aligned requests must not have been counted, or the totals would differ
    // here.
    EXPECT_EQ(stats.bytesFreed, stats.bytesAllocated);
    EXPECT_EQ(stats.freeCount, stats.allocationCount);
}

TEST(CountingAllocator, CountersStayBalancedUnderConcurrentUse) {
    CountingAllocator allocator;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&allocator, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 16 to 215 bytes, shifted by t so that the threads differ in any
                // given round.
                void* block = allocator.allocate(static_cast<std::size_t>(16 + (i + t) % 200));
                allocator.deallocate(block);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const QeMemoryStats stats = allocator.stats();
    EXPECT_EQ(stats.allocationCount, uint64_t{kThreads * kRounds});
    EXPECT_EQ(stats.freeCount, stats.allocationCount);
    EXPECT_EQ(stats.bytesFreed, stats.bytesAllocated);
    // Never more than one live block per thread, so the peak cannot have wrapped.
    EXPECT_LE(stats.allocationsAtPeak, uint64_t{kThreads});
    // Requests stay at or below 215 bytes, so 4096 per thread leaves ample room for heap rounding.
    EXPECT_LE(stats.peakBytesInUse, uint64_t{kThreads} * 4096);
}

TEST(CountingAllocator, MemoryStatsCallbackCopiesTheProcessCounters) {
    void* block = pluginAllocator().allocate(10);
    QeMemoryStats stats;
    // The 0xFF fill exposes a field the callback fails to write, including reserved.
    std::memset(&stats, 0xFF, sizeof stats);
    PluginModule::getMemoryStatsCallback(nullptr, &stats);
    const QeMemoryStats expected = pluginAllocator().stats();
    EXPECT_EQ(std::memcmp(&stats, &expected, sizeof stats), 0);
    EXPECT_EQ(stats.reserved, 0u);
    EXPECT_GE(inUse(stats), 10u);
    pluginAllocator().deallocate(block);
    PluginModule::getMemoryStatsCallback(nullptr, nullptr);  // nothing to fill: no crash
}

}  // namespace
}  // namespace Tarvik::Testing
