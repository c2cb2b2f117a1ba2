/*
 * Keeps three records of the same pages in step: a doubly linked free list threaded through the
 * free pages themselves, a 16-bit mask per region, and running counters. acquirePage() takes the
 * head of the list and clears its mask bit; freeOne() does the reverse and gives a region back
 * once its mask is full and the reserve is exceeded. The public methods that touch this state take
 * the mutex, and the private helpers rely on it being held.
 */
#include "binding/page_provider.h"

#include <new>

#include "platform/platform.h"

namespace Tarvik {

static_assert(PageProvider::kPageSize == Platform::kPageSize);
// 65536 / 4096 gives page indexes 0 to 15, which is what lets a 16-bit mask cover a region.
static_assert(PageProvider::kPageSize * PageProvider::kPagesPerRegion == Platform::kRegionSize);

namespace {
constexpr uint16_t kAllFree = 0xFFFF;
}

PageProvider& PageProvider::instance() noexcept {
    // Placed in static storage and never destroyed: a tree held by another
    // static object may give its pages back after this file's statics are gone.
    alignas(PageProvider) static unsigned char storage[sizeof(PageProvider)];
    static PageProvider* provider = new (storage) PageProvider();
    return *provider;
}

// The links are written into the page's own first bytes, so whatever the page held there is lost.
void PageProvider::pushFree(FreePage* page) noexcept {
    page->prev = nullptr;
    page->next = freeList_;
    if (freeList_ != nullptr) {
        freeList_->prev = page;
    }
    freeList_ = page;
    ++freePages_;
}

void PageProvider::unlinkFree(FreePage* page) noexcept {
    if (page->prev != nullptr) {
        page->prev->next = page->next;
    } else {
        freeList_ = page->next;
    }
    if (page->next != nullptr) {
        page->next->prev = page->prev;
    }
    --freePages_;
}

PageProvider::RegionIt PageProvider::regionOf(uintptr_t address) noexcept {
    // Unsigned subtraction tests both bounds at once: for base 0x20000, address 0x23000 gives
    // 0x3000, a hit, while 0x1F000 wraps to a huge number and misses.
    if (lastRegion_ != regions_.end() && address - lastRegion_->first < Platform::kRegionSize) {
        return lastRegion_;
    }
    // The first region above the address follows the one that holds it; the address must lie in a
    // held region, or std::prev has no right answer.
    lastRegion_ = std::prev(regions_.upper_bound(address));
    return lastRegion_;
}

void PageProvider::releaseRegion(RegionIt region) noexcept {
    for (std::size_t i = 0; i < kPagesPerRegion; ++i) {
        unlinkFree(reinterpret_cast<FreePage*>(region->first + i * kPageSize));
    }
    void* base = reinterpret_cast<void*>(region->first);
    // The cached iterator must not survive the erase, since regionOf() dereferences it unless it
    // is end().
    if (region == lastRegion_) {
        lastRegion_ = regions_.end();
    }
    regions_.erase(region);
    --wholeFreeRegions_;
    // Comes last because unlinking reads the links stored inside the region.
    Platform::freeRegion(base);
}

void* PageProvider::acquirePage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (freeList_ == nullptr) {
        void* region = Platform::allocateRegion();
        if (region == nullptr) {
            throw std::bad_alloc();
        }
        auto base = reinterpret_cast<uintptr_t>(region);
        try {
            regions_.emplace(base, Region{kAllFree});
        } catch (...) {
            Platform::freeRegion(region);
            throw;
        }
        // Highest page first so that the list hands the region out in address order.
        for (std::size_t i = kPagesPerRegion; i-- > 0;) {
            pushFree(reinterpret_cast<FreePage*>(base + i * kPageSize));
        }
        ++wholeFreeRegions_;
    }
    FreePage* page = freeList_;
    unlinkFree(page);
    auto address = reinterpret_cast<uintptr_t>(page);
    auto region = regionOf(address);
    if (region->second.freeMask == kAllFree) {
        --wholeFreeRegions_;
    }
    // Page 3 of a wholly free region turns 0xFFFF into 0xFFF7.
    region->second.freeMask &=
        static_cast<uint16_t>(~(1u << ((address - region->first) / kPageSize)));
    ++pagesInUse_;
    return page;
}

void PageProvider::releasePage(void* page) noexcept {
    if (page == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    freeOne(page);
}

void PageProvider::releasePages(void* const* pages, std::size_t count) noexcept {
    if (count == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) {
        freeOne(pages[i]);
    }
}

void PageProvider::freeOne(void* page) noexcept {
    auto address = reinterpret_cast<uintptr_t>(page);
    auto region = regionOf(address);
    region->second.freeMask |= static_cast<uint16_t>(1u << ((address - region->first) / kPageSize));
    --pagesInUse_;
    // Listed before the full-mask test because releaseRegion() unlinks all sixteen pages, this one
    // included.
    pushFree(static_cast<FreePage*>(page));
    if (region->second.freeMask != kAllFree) {
        return;
    }
    // That was the region's last page in use.
    ++wholeFreeRegions_;
    if (wholeFreeRegions_ > regionReserve_) {
        releaseRegion(region);
    }
}

void PageProvider::setRegionReserve(std::size_t regions) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    regionReserve_ = regions;
    for (auto it = regions_.begin(); it != regions_.end() && wholeFreeRegions_ > regionReserve_;) {
        // Taken first, because releaseRegion() erases it from the map; other map iterators stay
        // valid.
        auto next = std::next(it);
        if (it->second.freeMask == kAllFree) {
            releaseRegion(it);
        }
        it = next;
    }
}

std::size_t PageProvider::regionReserve() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return regionReserve_;
}

std::size_t PageProvider::pagesInUse() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return pagesInUse_;
}

std::size_t PageProvider::regionsHeld() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return regions_.size();
}

std::size_t PageProvider::freePages() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return freePages_;
}

}  // namespace Tarvik
