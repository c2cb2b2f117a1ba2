// page_provider.h — the process-wide source of 4096-byte pages for value stores.
//
// Defines: PageProvider. Pages are cut from 64 KiB regions taken from the OS
// (Platform::allocateRegion), sixteen aligned pages per region, handed out from
// one free list. A region whose sixteen pages are all free again goes back to
// the OS, except that up to regionReserve() such regions (16 MiB by default)
// are kept for the next trees: mapping, faulting in and zeroing fresh pages
// costs more than building the tree itself.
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
    static constexpr std::size_t kPagesPerRegion = 16;
    // Wholly free regions kept by default: room for a tree of some 10,000
    // structures of a dozen fields to be rebuilt without fresh pages.
    static constexpr std::size_t kDefaultRegionReserve = 256;

    // The one provider of the process; never destroyed, so stores that outlive
    // static destruction can still give their pages back.
    static PageProvider& instance() noexcept;

    // A 4096-byte aligned, zero-or-garbage page. Throws std::bad_alloc when the
    // OS refuses a region, as the general heap does.
    void* acquirePage();
    // Gives back a page from acquirePage.
    void releasePage(void* page) noexcept;
    // Gives back count pages from acquirePage under one lock: a dying tree
    // returns its pages in batches, each page touched once while still warm.
    void releasePages(void* const* pages, std::size_t count) noexcept;

    // Pages handed out and not yet given back.
    std::size_t pagesInUse() const noexcept;
    // Regions held from the OS.
    std::size_t regionsHeld() const noexcept;
    // Pages held but free.
    std::size_t freePages() const noexcept;

    // Wholly free regions kept instead of going back to the OS, at most this
    // many (kDefaultRegionReserve unless set; 0 returns every wholly free region
    // at once). Lowering the limit returns the surplus at once.
    void setRegionReserve(std::size_t regions) noexcept;
    std::size_t regionReserve() const noexcept;

    PageProvider(const PageProvider&) = delete;
    PageProvider& operator=(const PageProvider&) = delete;

private:
    PageProvider() = default;
    ~PageProvider() = default;

    struct FreePage {
        FreePage* prev;
        FreePage* next;
    };
    struct Region {
        uint16_t freeMask = 0;  // bit i: page i is on the free list
    };

    using RegionIt = std::map<uintptr_t, Region>::iterator;

    void pushFree(FreePage* page) noexcept;
    void unlinkFree(FreePage* page) noexcept;
    // The region holding a page handed out; pages of one tree mostly share a
    // region with the one before, so the last answer is tried first.
    RegionIt regionOf(uintptr_t address) noexcept;
    // Puts the page on the free list; a region it makes wholly free goes back
    // to the OS unless the reserve keeps it. Called with the lock held.
    void freeOne(void* page) noexcept;
    // Takes the wholly free region's pages off the free list and frees it.
    void releaseRegion(RegionIt region) noexcept;

    mutable std::mutex mutex_;
    FreePage* freeList_ = nullptr;
    std::map<uintptr_t, Region> regions_;  // by base address
    RegionIt lastRegion_ = regions_.end();
    std::size_t pagesInUse_ = 0;
    std::size_t freePages_ = 0;
    std::size_t wholeFreeRegions_ = 0;  // regions with all sixteen pages free
    std::size_t regionReserve_ = kDefaultRegionReserve;
};

}  // namespace Tarvik
