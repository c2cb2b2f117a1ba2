#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binding/page_provider.h"
#include "binding/property_store.h"
#include "platform/platform.h"

namespace Tarvik {
namespace {

// Provider and OS figures before a test, so that each test checks its own deltas.
// The release rule is checked without a reserve: every wholly free region goes
// back at once (the reserve left by earlier tests is returned first).
struct PageBaseline {
    bool strict = (PageProvider::instance().setRegionReserve(0), true);
    std::size_t pages = PageProvider::instance().pagesInUse();
    std::size_t regions = PageProvider::instance().regionsHeld();
    std::size_t osRegions = Platform::liveRegionCount();

    void expectRestored() const {
        EXPECT_EQ(PageProvider::instance().pagesInUse(), pages);
        EXPECT_EQ(PageProvider::instance().regionsHeld(), regions);
        EXPECT_EQ(Platform::liveRegionCount(), osRegions);
    }
};

TEST(PageProviderTest, RegionGoesBackWhenItsSixteenPagesAreFree) {
    PageBaseline before;
    PageProvider& provider = PageProvider::instance();
    // Other trees of this process would share regions with the pages below.
    ASSERT_EQ(before.regions, 0u) << "a tree outlived its test";
    std::vector<void*> pages;
    for (std::size_t i = 0; i < PageProvider::kPagesPerRegion; ++i) {
        pages.push_back(provider.acquirePage());
        ASSERT_EQ(reinterpret_cast<uintptr_t>(pages.back()) % PageProvider::kPageSize, 0u);
        std::memset(pages.back(), 0x5A, PageProvider::kPageSize);
    }
    EXPECT_EQ(provider.pagesInUse(), before.pages + 16);
    EXPECT_EQ(provider.regionsHeld(), 1u);
    EXPECT_EQ(std::set<void*>(pages.begin(), pages.end()).size(), pages.size());

    std::size_t osHeld = Platform::liveRegionCount();
    // Giving pages back in a scattered order: the region stays until the last one.
    for (std::size_t i : {3u, 0u, 15u, 7u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u}) {
        provider.releasePage(pages[i]);
    }
    EXPECT_EQ(provider.pagesInUse(), before.pages + 1);
    EXPECT_EQ(provider.freePages(), 15u);
    EXPECT_EQ(provider.regionsHeld(), 1u);
    EXPECT_EQ(Platform::liveRegionCount(), osHeld);
    provider.releasePage(pages[14]);
    EXPECT_EQ(provider.regionsHeld(), 0u);
    EXPECT_EQ(provider.freePages(), 0u);
    EXPECT_EQ(Platform::liveRegionCount(), osHeld - 1);
    before.expectRestored();
}

TEST(PageProviderTest, ReserveKeepsWholeFreeRegionsUntilLowered) {
    PageBaseline before;
    PageProvider& provider = PageProvider::instance();
    ASSERT_EQ(before.regions, 0u) << "a tree outlived its test";
    provider.setRegionReserve(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<void*> pages;
        for (std::size_t i = 0; i < 2 * PageProvider::kPagesPerRegion; ++i) {
            pages.push_back(provider.acquirePage());
        }
        EXPECT_EQ(provider.regionsHeld(), 2u);
        for (void* page : pages) {
            provider.releasePage(page);
        }
        // One region stays in reserve; the second round maps one region only.
        EXPECT_EQ(provider.regionsHeld(), 1u);
        EXPECT_EQ(provider.freePages(), 16u);
        EXPECT_EQ(Platform::liveRegionCount(), before.osRegions + 1);
    }
    provider.setRegionReserve(0);
    EXPECT_EQ(provider.regionReserve(), 0u);
    before.expectRestored();
}

TEST(PageProviderTest, BatchReleaseFollowsTheRulesOfSingleReleases) {
    PageBaseline before;
    PageProvider& provider = PageProvider::instance();
    ASSERT_EQ(before.regions, 0u) << "a tree outlived its test";
    std::size_t osHeld = Platform::liveRegionCount();
    std::vector<void*> pages;
    for (std::size_t i = 0; i < 3 * PageProvider::kPagesPerRegion; ++i) {
        pages.push_back(provider.acquirePage());
        std::memset(pages.back(), 0x5A, PageProvider::kPageSize);
    }
    ASSERT_EQ(provider.regionsHeld(), 3u);

    provider.releasePages(pages.data(), 0);
    EXPECT_EQ(provider.pagesInUse(), before.pages + 48);

    // Scattered over the three regions, the first one wholly: it goes back to
    // the OS in the middle of the batch, the others stay for their last pages.
    std::vector<void*> batch;
    std::vector<void*> kept;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        (i < 16 || i % 3 != 0 ? batch : kept).push_back(pages[i]);
    }
    std::swap(batch.front(), batch.back());
    std::swap(batch[5], batch[20]);
    provider.releasePages(batch.data(), batch.size());
    EXPECT_EQ(provider.pagesInUse(), before.pages + kept.size());
    EXPECT_EQ(provider.regionsHeld(), 2u);
    EXPECT_EQ(provider.freePages(), 32u - kept.size());
    EXPECT_EQ(Platform::liveRegionCount(), osHeld + 2);

    // The free list serves the released pages again, each once, before mapping more.
    std::set<void*> taken(kept.begin(), kept.end());
    std::vector<void*> again;
    while (provider.freePages() != 0) {
        again.push_back(provider.acquirePage());
        EXPECT_TRUE(taken.insert(again.back()).second);
        EXPECT_EQ(Platform::liveRegionCount(), osHeld + 2);
    }
    // Single and batch releases mixed, with a reserve: whole regions are
    // kept, then taken off the middle of the free list when it is lowered.
    provider.setRegionReserve(2);
    for (std::size_t i = 0; i < again.size(); i += 2) {
        provider.releasePage(again[i]);
    }
    std::vector<void*> rest(kept);
    for (std::size_t i = 1; i < again.size(); i += 2) {
        rest.push_back(again[i]);
    }
    provider.releasePages(rest.data(), rest.size());
    EXPECT_EQ(provider.pagesInUse(), before.pages);
    EXPECT_EQ(provider.regionsHeld(), 2u);
    EXPECT_EQ(provider.freePages(), 32u);
    provider.setRegionReserve(0);
    EXPECT_EQ(provider.freePages(), 0u);
    before.expectRestored();
}

// A counting library sees the pages its trees hold, not the regions kept for later.
std::size_t g_countedBytes = 0;
void countPages(std::size_t bytes, bool allocated) noexcept {
    g_countedBytes += allocated ? bytes : 0 - bytes;
}

TEST(PageProviderTest, PagesCountWhileHandedOut) {
    PageBaseline before;
    PageProvider& provider = PageProvider::instance();
    Platform::countLargeBlocksWith(&countPages);
    provider.setRegionReserve(4);
    std::vector<void*> pages;
    for (std::size_t i = 0; i < PageProvider::kPagesPerRegion + 4; ++i) {
        pages.push_back(provider.acquirePage());
    }
    EXPECT_EQ(g_countedBytes, pages.size() * PageProvider::kPageSize);
    provider.releasePage(pages.back());
    pages.pop_back();
    provider.releasePages(pages.data(), pages.size());
    EXPECT_EQ(g_countedBytes, 0u);
    EXPECT_GT(provider.regionsHeld(), 0u);
    provider.setRegionReserve(0);
    EXPECT_EQ(g_countedBytes, 0u);
    Platform::countLargeBlocksWith(nullptr);
    before.expectRestored();
}

TEST(PageProviderTest, GrowingStoresTakeLargerRegionsOfTheirOwn) {
    // Regions of at most what the store holds, from 64 KiB to 2 MiB.
    struct Case {
        std::size_t held;
        std::size_t regionPages;
    };
    const Case cases[] = {{0, 16},    {31, 16},   {32, 32},   {63, 32},   {64, 64},
                          {255, 128}, {256, 256}, {511, 256}, {512, 512}, {1u << 20, 512}};
    for (const Case& c : cases) {
        EXPECT_EQ(PageProvider::regionPagesFor(c.held), c.regionPages) << c.held;
    }

    PageBaseline before;
    PageProvider& provider = PageProvider::instance();
    ASSERT_EQ(before.regions, 0u) << "a tree outlived its test";
    // A store growing to 3000 pages, as it takes them: a handful of regions.
    std::vector<void*> grown;
    for (std::size_t i = 0; i < 3000; ++i) {
        grown.push_back(provider.acquirePage(grown.size()));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(grown.back()) % PageProvider::kPageSize, 0u);
        std::memset(grown.back(), 0x5A, PageProvider::kPageSize);
    }
    EXPECT_EQ(std::set<void*>(grown.begin(), grown.end()).size(), grown.size());
    const std::size_t regions = provider.regionsHeld();
    EXPECT_EQ(regions, 11u);  // against 188 of 64 KiB
    EXPECT_EQ(Platform::liveRegionCount(), before.osRegions + regions);
    // Only the last region has pages left.
    EXPECT_EQ(provider.freePages(), 3072u - 3000u);

    // A small store is served from a small region of its own, even with large
    // pages free; a page given back goes to its own region and out again.
    void* last = grown.back();
    provider.releasePage(last);
    void* small = provider.acquirePage(0);
    EXPECT_EQ(provider.regionsHeld(), regions + 1);
    provider.releasePage(small);
    EXPECT_EQ(provider.regionsHeld(), regions);
    EXPECT_EQ(provider.acquirePage(grown.size()), last);

    // The reserve counts a 2 MiB region as 32 units: the first to be wholly
    // free (the last taken) is kept, no other.
    provider.setRegionReserve(32);
    std::vector<void*> reversed(grown.rbegin(), grown.rend());
    provider.releasePages(reversed.data(), reversed.size());
    EXPECT_EQ(provider.pagesInUse(), before.pages);
    EXPECT_EQ(provider.regionsHeld(), 1u);
    EXPECT_EQ(provider.freePages(), 512u);
    EXPECT_EQ(Platform::liveRegionCount(), before.osRegions + 1);
    // Kept and wholly free, it hands out first the page given back last.
    void* again = provider.acquirePage(5000);
    EXPECT_EQ(provider.regionsHeld(), 1u);
    EXPECT_EQ(again, grown[2560]);
    provider.releasePage(again);
    provider.setRegionReserve(0);
    before.expectRestored();
}

TEST(PageProviderTest, StoresOnTwoThreadsShareTheProvider) {
    PageBaseline before;
    ASSERT_EQ(before.regions, 0u) << "a tree outlived its test";
    PageProvider::instance().setRegionReserve(PageProvider::kDefaultRegionReserve);
    // A small store and one that reaches 2 MiB regions, built and dropped over
    // and over at once: every page goes back, none is handed out twice.
    const auto build = [](int rounds, std::size_t chunks, unsigned char mark) {
        for (int round = 0; round < rounds; ++round) {
            PropertyStore store;
            std::vector<unsigned char*> taken;
            for (std::size_t i = 0; i < chunks; ++i) {
                taken.push_back(
                    static_cast<unsigned char*>(store.allocate(PropertyStore::kLargestArenaChunk)));
                std::memset(taken.back(), mark, PropertyStore::kLargestArenaChunk);
            }
            for (unsigned char* chunk : taken) {
                ASSERT_EQ(chunk[0], mark);
                ASSERT_EQ(chunk[PropertyStore::kLargestArenaChunk - 1], mark);
            }
        }
    };
    std::thread small(build, 1500, 40, 0x11);
    std::thread big(build, 40, 1500, 0x22);
    small.join();
    big.join();
    PageProvider::instance().setRegionReserve(0);
    before.expectRestored();
}

TEST(PropertyStoreTest, DyingStoreGivesBackPagesOfEveryKind) {
    PageBaseline before;
    {
        PropertyStore store;
        // Several pages of small chunks in every class, arena pages and
        // general-heap chunks, none freed before the store dies.
        for (std::size_t size = 1; size <= PropertyStore::kLargestChunk; ++size) {
            for (int n = 0; n < 40; ++n) {
                std::memset(store.allocate(size), 0x11, size);
            }
        }
        for (int n = 0; n < 40; ++n) {
            std::memset(store.allocate(PropertyStore::kLargestArenaChunk), 0x22,
                        PropertyStore::kLargestArenaChunk);
        }
        store.allocate(PropertyStore::kLargestArenaChunk + 1);
        EXPECT_GT(store.pagesHeld(), 32u);
        EXPECT_GT(PageProvider::instance().regionsHeld(), 2u);
    }
    before.expectRestored();
}

TEST(PropertyStoreTest, ClassesRoundUpAndAlign) {
    struct Case {
        std::size_t size;
        std::size_t chunk;  // with 4-byte chunk alignment
    };
    const Case cases[] = {{1, 4}, {4, 4}, {5, 8}, {12, 12}, {13, 16}, {40, 40}, {71, 72}, {72, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::size_t chunk = (PropertyStore::classIndex(c.size) + 1) * PropertyStore::kGranule;
        EXPECT_GE(chunk, c.size);
        EXPECT_EQ(chunk % PropertyStore::kChunkAlignment, 0u);
        if (PropertyStore::kChunkAlignment == 4) {
            EXPECT_EQ(chunk, c.chunk);
        }
        EXPECT_LT(PropertyStore::classIndex(c.size), PropertyStore::kClassCount);
    }

    // Every size gets distinct, aligned, writable chunks, inline block and pages alike.
    PageBaseline before;
    {
        PropertyStore store;
        std::vector<std::pair<void*, std::size_t>> chunks;
        for (std::size_t size = 1; size <= PropertyStore::kLargestChunk + 8; ++size) {
            for (int n = 0; n < 80; ++n) {
                void* chunk = store.allocate(size);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(chunk) % PropertyStore::kChunkAlignment, 0u);
                std::memset(chunk, static_cast<int>(size), size);
                chunks.emplace_back(chunk, size);
            }
        }
        for (auto [chunk, size] : chunks) {
            auto* bytes = static_cast<unsigned char*>(chunk);
            ASSERT_EQ(bytes[0], static_cast<unsigned char>(size));
            ASSERT_EQ(bytes[size - 1], static_cast<unsigned char>(size));
        }
        EXPECT_EQ(store.chunksInUse(), 80 * PropertyStore::kLargestChunk);
        for (auto [chunk, size] : chunks) {
            store.free(chunk, size);
        }
        EXPECT_EQ(store.chunksInUse(), 0u);
        EXPECT_EQ(store.pagesHeld(), 0u);
    }
    before.expectRestored();
}

// Chunks above the largest class come from the arena up to kLargestArenaChunk:
// distinct, aligned, reused by their step, and every arena page goes back once
// the last arena chunk is freed. Larger chunks come from the general heap.
TEST(PropertyStoreTest, ArenaServesLargeChunksAndGivesItsPagesBack) {
    PageBaseline before;
    {
        PropertyStore store;
        std::vector<std::pair<void*, std::size_t>> chunks;
        for (std::size_t size = PropertyStore::kLargestChunk + 1;
             size <= PropertyStore::kLargestArenaChunk + 64; size += 37) {
            for (int n = 0; n < 3; ++n) {
                void* chunk = store.allocate(size);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(chunk) % PropertyStore::kChunkAlignment, 0u);
                std::memset(chunk, static_cast<int>(size & 0xFF), size);
                chunks.emplace_back(chunk, size);
            }
        }
        for (auto [chunk, size] : chunks) {
            auto* bytes = static_cast<unsigned char*>(chunk);
            ASSERT_EQ(bytes[0], static_cast<unsigned char>(size & 0xFF)) << size;
            ASSERT_EQ(bytes[size - 1], static_cast<unsigned char>(size & 0xFF)) << size;
        }
        EXPECT_EQ(store.chunksInUse(), 0u);
        EXPECT_GT(store.pagesHeld(), 1u);
        EXPECT_TRUE(PropertyStore::onHeap(PropertyStore::kLargestArenaChunk + 1));
        EXPECT_FALSE(PropertyStore::onHeap(PropertyStore::kLargestArenaChunk));

        // A freed chunk serves the next request of its step.
        auto [reused, reusedSize] = chunks[chunks.size() / 2];
        store.free(reused, reusedSize);
        EXPECT_EQ(store.allocate(reusedSize - 1), reused);

        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
            store.free(chunks[i].first, chunks[i].second);
        }
        EXPECT_EQ(store.arenaChunksInUse(), 0u);
        EXPECT_EQ(store.pagesHeld(), 0u);
        store.free(chunks.back().first, chunks.back().second);
    }
    before.expectRestored();
}

TEST(PropertyStoreTest, PageReturnsWhenItsLastChunkIsFreedAndRejoinsWhenOneIsFree) {
    PageBaseline before;
    PropertyStore store;
    constexpr std::size_t kSize = 40;
    // Fill the inline block, then one page exactly.
    std::vector<void*> inlineChunks;
    while (store.pagesHeld() == 0) {
        inlineChunks.push_back(store.allocate(kSize));
    }
    std::vector<void*> page{inlineChunks.back()};
    inlineChunks.pop_back();
    while (store.pagesHeld() == 1) {
        page.push_back(store.allocate(kSize));
    }
    void* second = page.back();  // first chunk of a second page
    page.pop_back();
    EXPECT_EQ(store.pagesHeld(), 2u);
    EXPECT_EQ(PageProvider::instance().pagesInUse(), before.pages + 2);
    // 16-byte header (24 with 64-bit pointers) then whole chunks of the class.
    std::size_t chunk = (PropertyStore::classIndex(kSize) + 1) * PropertyStore::kGranule;
    std::size_t header = sizeof(void*) == 4 ? 16 : 24;
    EXPECT_EQ(page.size(), PropertyStore::kPageSize / chunk - (header + chunk - 1) / chunk);

    // A full page that regains a chunk serves the next request before any new page.
    store.free(page[5], kSize);
    EXPECT_EQ(store.allocate(kSize), page[5]);
    EXPECT_EQ(store.pagesHeld(), 2u);

    store.free(second, kSize);
    EXPECT_EQ(store.pagesHeld(), 1u);
    EXPECT_EQ(PageProvider::instance().pagesInUse(), before.pages + 1);
    for (void* p : page) {
        store.free(p, kSize);
    }
    EXPECT_EQ(store.pagesHeld(), 0u);
    EXPECT_EQ(PageProvider::instance().pagesInUse(), before.pages);

    // The inline block is never given back; it serves again.
    for (void* p : inlineChunks) {
        store.free(p, kSize);
    }
    EXPECT_EQ(store.allocate(kSize), inlineChunks.back());
    EXPECT_EQ(store.pagesHeld(), 0u);
}

// 70,000 texts take a table big enough to keep its new records pending for a
// while: each is found, counted and released as any other, at once too.
TEST(PropertyStoreTest, StringTableGrowsAndFindsEveryRecord) {
    for (const int count : {3000, 70000}) {
        SCOPED_TRACE(count);
        PropertyStore store;
        std::vector<const InternedString*> records;
        const auto textOf = [](int i) {
            // Short records come from the pools, long ones from the general heap.
            return (i % 7 == 0 ? std::string(100, 'L') : "s") + std::to_string(i);
        };
        for (int i = 0; i < count; ++i) {
            records.push_back(store.intern(textOf(i)));
            ASSERT_EQ(store.findString(textOf(i)), records.back());
            if (i % 1000 == 999) {
                // Entered and released before anything else looks.
                const InternedString* passing = store.intern("passing" + std::to_string(i));
                store.release(passing);
                ASSERT_EQ(store.findString("passing" + std::to_string(i)), nullptr);
            }
        }
        EXPECT_EQ(store.stringCount(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(store.findString(textOf(i)), records[i]) << textOf(i);
            ASSERT_EQ(store.intern(textOf(i)), records[i]);
            ASSERT_EQ(records[i]->referenceCount(), 2u);
        }
        for (int i = 0; i < count; i += 2) {
            store.release(records[i]);
            store.release(records[i]);
        }
        EXPECT_EQ(store.stringCount(), static_cast<std::size_t>(count / 2));
        EXPECT_EQ(store.findString("s2"), nullptr);
        EXPECT_EQ(store.findString("s3"), records[3]);
        EXPECT_EQ(store.intern("s2")->referenceCount(), 1u);
        // The sentinel is never counted or stored.
        EXPECT_TRUE(store.intern("")->isSentinel());
        store.release(&InternedString::sentinel());
        EXPECT_EQ(InternedString::sentinel().referenceCount(), 0u);
        EXPECT_EQ(store.stringCount(), static_cast<std::size_t>(count / 2 + 1));
    }
}

// Texts of one size and prefix differ only past their first eight bytes: the
// comparison of the rest must see every byte, for every tail length, in the
// table and in the cache of recent field names.
TEST(PropertyStoreTest, TextsDifferingInOneByteStayApart) {
    PropertyStore store;
    for (std::size_t size = 1; size <= 80; ++size) {
        BindingProperty names;
        std::string base(size, 'x');
        for (std::size_t i = 0; i < size; ++i) {
            base[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        }
        const InternedString* original = store.intern(base);
        for (std::size_t at = 0; at < size; ++at) {
            SCOPED_TRACE(testing::Message() << "size " << size << " byte " << at);
            std::string variant = base;
            variant[at] = '\xff';
            const InternedString* other = store.intern(variant);
            ASSERT_NE(other, original);
            ASSERT_EQ(other->text(), variant);
            ASSERT_EQ(store.intern(base), original);
            ASSERT_EQ(store.findString(variant), other);
            names.field(base).setSigned(1);
            ASSERT_TRUE(names.findField(variant).isEmpty());
            names.field(variant).setSigned(2);
            ASSERT_EQ(names.findField(base).asSigned(), 1);
        }
        EXPECT_EQ(names.size(), size + 1);
    }
}

// A root frees its whole tree with the store: every page and region goes back.
TEST(PropertyStoreTest, LargeTreeGivesEveryPageBack) {
    PageBaseline before;
    {
        BindingProperty root;
        for (int i = 0; i < 10000; ++i) {
            BindingProperty& item = root.append();
            item.field("id").setUnsigned(static_cast<uint64_t>(i));
            item.field("name").setString(std::string("player").append(std::to_string(i % 100)));
            item.field("queues").element(2).setSigned(-i);
            item.field("nested").field("flag").setBool(i % 2 == 0);
            item.field("bytes").setBlob(std::vector<uint8_t>(static_cast<std::size_t>(i % 5), 7));
        }
        EXPECT_GT(root.store()->pagesHeld(), 16u);
        EXPECT_GT(PageProvider::instance().regionsHeld(), before.regions);
        EXPECT_EQ(root.store()->stringCount(), 106u);  // 6 field names + 100 texts

        // Resetting a part gives its chunks back; the rest stays intact.
        std::size_t chunks = root.store()->chunksInUse();
        root.element(9999).reset();
        EXPECT_LT(root.store()->chunksInUse(), chunks);
        EXPECT_EQ(root.element(9998).findField("name").asString(), "player98");
    }
    before.expectRestored();

    // The same through reset of the root (chunk by chunk, not wholesale).
    {
        BindingProperty root;
        for (int i = 0; i < 2000; ++i) {
            root.append().field("k").setString(std::to_string(i));
        }
        root.reset();
        EXPECT_EQ(root.store()->chunksInUse(), 0u);
        EXPECT_EQ(root.store()->stringCount(), 0u);
        EXPECT_EQ(root.store()->pagesHeld(), 0u);
        EXPECT_EQ(root.store()->heapHolders(), 0u);
    }
    before.expectRestored();
}

}  // namespace
}  // namespace Tarvik
