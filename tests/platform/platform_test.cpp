#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Tarvik::Platform {
namespace {

TEST(PlatformRegions, AlignedWritableAndCounted) {
    const std::size_t before = liveRegionCount();
    void* region = allocateRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kPageSize, 0u);
    EXPECT_EQ(liveRegionCount(), before + 1);
    // Filling all kRegionSize bytes shows that the region is writable to its end, not just at its
    // first page.
    std::memset(region, 0xA5, kRegionSize);
    freeRegion(region);
    EXPECT_EQ(liveRegionCount(), before);
}

// A counting library sees each large block and region twice, at the same whole-page size.
std::size_t g_largeBytesInUse = 0;
int g_largeBlocksInUse = 0;
void countLarge(std::size_t bytes, bool allocated) noexcept {
    g_largeBytesInUse += allocated ? bytes : 0 - bytes;
    g_largeBlocksInUse += allocated ? 1 : -1;
}

TEST(PlatformLargeBlocks, ZeroedWritableAndCounted) {
    countLargeBlocksWith(&countLarge);
    constexpr std::size_t kSize = (std::size_t{5} << 20) + 3;
    auto* block = static_cast<unsigned char*>(allocateLargeBlock(kSize));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(g_largeBlocksInUse, 1);
    EXPECT_GE(g_largeBytesInUse, kSize);
    EXPECT_EQ(g_largeBytesInUse % kPageSize, 0u);
    EXPECT_EQ(block[0] | block[kSize - 1], 0);
    std::memset(block, 0x5A, kSize);
    freeLargeBlock(block, kSize);
    EXPECT_EQ(g_largeBlocksInUse, 0);
    EXPECT_EQ(g_largeBytesInUse, 0u);

    for (std::size_t size : {kRegionSize, kLargestRegionSize}) {
        void* region = allocateRegion(size);
        ASSERT_NE(region, nullptr) << size;
        EXPECT_EQ(g_largeBlocksInUse, 1) << size;
        EXPECT_EQ(g_largeBytesInUse, size);
        freeRegion(region, size);
        EXPECT_EQ(g_largeBlocksInUse, 0) << size;
        EXPECT_EQ(g_largeBytesInUse, 0u) << size;
    }
    countLargeBlocksWith(nullptr);
}

TEST(PlatformHeap, UsableSizeCoversRequest) {
    for (std::size_t size : {1u, 7u, 24u, 100u, 4096u, 100000u}) {
        void* block = heapAllocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(heapUsableSize(block), size) << size;
        heapFree(block);
    }
    EXPECT_EQ(heapUsableSize(nullptr), 0u);
}

TEST(PlatformClock, LocalTimeFieldsInRange) {
    LocalTime now = localTimeNow();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
    // The upper bound is 60, not 59, to admit a leap second.
    EXPECT_TRUE(now.second >= 0 && now.second <= 60);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
}

TEST(PlatformClock, MonotonicNeverGoesBack) {
    uint64_t previous = monotonicTicks();
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = monotonicTicks();
        // Equal readings pass, since two quick calls may fall within one tick; only a decrease
        // fails.
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_GT(monotonicFrequency(), 0u);
}

TEST(PlatformProcess, IdentifiesItself) {
    EXPECT_NE(currentThreadId(), 0u);
    EXPECT_NE(std::string_view(executablePath()).find("qe_platform_tests"), std::string_view::npos);
    debuggerOutput("nothing listens on POSIX");
}

TEST(PlatformLibrary, MissingLibraryReportsError) {
    std::string error;
    EXPECT_EQ(loadLibrary("/nonexistent/libnothing.so", &error), nullptr);
    // The error text has to name the path that was tried, so a caller can log it unchanged.
    EXPECT_NE(error.find("/nonexistent/libnothing.so"), std::string::npos) << error;
    EXPECT_EQ(findSymbol(nullptr, "x"), nullptr);
}

}  // namespace
}  // namespace Tarvik::Platform
