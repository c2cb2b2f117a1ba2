// page_provider.h — the process-wide source of 4096-byte pages for value stores.
//
// Defines: PageProvider. Pages are cut from regions taken from the OS
// (Platform::allocateRegion) and handed out region by region. A store says how
// many pages it holds when it asks for one: a small store is served from 64 KiB
// regions, a store that has grown from regions twice as large at each doubling,
// up to 2 MiB, which one large page can back. A big tree thus maps, faults in and
// unmaps a few large regions instead of thousands of small ones, and the pages
// it has not taken yet are never more than those it holds. Each size has its own regions, so a
// long-lived small tree never pins a large region.
// A region whose pages are all free again goes back to the OS, except that up
// to regionReserve() units of 64 KiB (16 MiB by default) of such regions are
// kept for the next trees: mapping, faulting in and zeroing fresh pages costs
// more than building the tree itself.
// One mutex guards everything; it is held only while a page changes hands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace Tarvik {

class PageProvider {
public:
    static constexpr std::size_t kPageSize = 4096;
    // Pages of the smallest region, which every store starts from.
    static constexpr std::size_t kPagesPerRegion = 16;
    // Region sizes: 64 KiB, 128 KiB, ..., 2 MiB.
    static constexpr std::size_t kRegionSizes = 6;
    // Wholly free regions kept by default, in 64 KiB units: room for a tree of
    // some 10,000 structures of a dozen fields to be rebuilt without fresh pages.
    static constexpr std::size_t kDefaultRegionReserve = 256;

    // The one provider of the process; never destroyed, so stores that outlive
    // static destruction can still give their pages back.
    static PageProvider& instance() noexcept;

    // The size in pages of the regions a store holding pagesHeld pages is served from.
    static std::size_t regionPagesFor(std::size_t pagesHeld) noexcept;

    // A 4096-byte aligned, zero-or-garbage page for a store that holds
    // pagesHeld pages already. Throws std::bad_alloc when the OS refuses a
    // region, as the general heap does.
    void* acquirePage(std::size_t pagesHeld = 0);
    // Gives back a page from acquirePage.
    void releasePage(void* page) noexcept;
    // Gives back count pages from acquirePage under one lock: a dying tree
    // returns its pages in batches, each page touched once while still warm.
    void releasePages(void* const* pages, std::size_t count) noexcept;

    // Pages handed out and not yet given back.
    std::size_t pagesInUse() const noexcept;
    // Regions held from the OS, of any size.
    std::size_t regionsHeld() const noexcept;
    // Pages held but free.
    std::size_t freePages() const noexcept;

    // Wholly free regions kept instead of going back to the OS, at most this
    // many 64 KiB units (a larger region counts the units it spans;
    // kDefaultRegionReserve unless set; 0 returns every wholly free region at
    // once). Lowering the limit returns the surplus at once.
    void setRegionReserve(std::size_t reserve) noexcept;
    std::size_t regionReserve() const noexcept;

    PageProvider(const PageProvider&) = delete;
    PageProvider& operator=(const PageProvider&) = delete;

private:
    PageProvider() = default;
    ~PageProvider() = default;

    struct Region {
        uintptr_t base = 0;
        uint32_t pages = 0;        // pages in the region
        uint32_t used = 0;         // pages handed out
        uint32_t untouched = 0;    // pages from this one on were never handed out
        uint32_t size = 0;         // index into the region sizes
        void* freeList = nullptr;  // pages given back, linked through their first word
        Region* prev = nullptr;    // among the regions of its size with a page to hand out
        Region* next = nullptr;
    };

    using RegionIt = std::map<uintptr_t, Region>::iterator;

    static bool exhausted(const Region& region) noexcept {
        return region.freeList == nullptr && region.untouched == region.pages;
    }
    static std::size_t units(const Region& region) noexcept {
        return region.pages / kPagesPerRegion;
    }
    void linkOpen(Region& region) noexcept;
    void unlinkOpen(Region& region) noexcept;
    // Maps a region of the given size and makes it the first to hand out pages.
    Region& addRegion(std::size_t size);
    // The region holding a page handed out; pages of one tree mostly share a
    // region with the one before, so the last answer is tried first.
    RegionIt regionOf(uintptr_t address) noexcept;
    // Takes the page back; a region it makes wholly free goes back to the OS
    // unless the reserve keeps it. Called with the lock held.
    void freeOne(void* page) noexcept;
    // Unmaps a wholly free region.
    void releaseRegion(RegionIt region) noexcept;

    mutable std::mutex mutex_;
    Region* open_[kRegionSizes] = {};      // by size, regions with a page to hand out
    std::map<uintptr_t, Region> regions_;  // by base address
    RegionIt lastRegion_ = regions_.end();
    std::size_t pagesInUse_ = 0;
    std::size_t freePages_ = 0;
    std::size_t keptUnits_ = 0;  // 64 KiB units of the wholly free regions
    std::size_t regionReserve_ = kDefaultRegionReserve;
};

}  // namespace Tarvik
