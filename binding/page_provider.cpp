#include "binding/page_provider.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace Tarvik {

static_assert(PageProvider::kPageSize == Platform::kPageSize);
static_assert(PageProvider::kPageSize * PageProvider::kPagesPerRegion == Platform::kRegionSize);
static_assert(Platform::kRegionSize << (PageProvider::kRegionSizes - 1) ==
              Platform::kLargestRegionSize);

namespace {

// The index of the region size a store holding pagesHeld pages is served from:
// the largest region of at most those pages.
std::size_t sizeIndexFor(std::size_t pagesHeld) noexcept {
    std::size_t index = 0;
    std::size_t pages = PageProvider::kPagesPerRegion;
    while (index + 1 < PageProvider::kRegionSizes && pages * 2 <= pagesHeld) {
        pages *= 2;
        ++index;
    }
    return index;
}

}  // namespace

PageProvider& PageProvider::instance() noexcept {
    // Placed in static storage and never destroyed: a tree held by another
    // static object may give its pages back after this file's statics are gone.
    alignas(PageProvider) static unsigned char storage[sizeof(PageProvider)];
    static PageProvider* provider = new (storage) PageProvider();
    return *provider;
}

std::size_t PageProvider::regionPagesFor(std::size_t pagesHeld) noexcept {
    return kPagesPerRegion << sizeIndexFor(pagesHeld);
}

void PageProvider::linkOpen(Region& region) noexcept {
    Region*& head = open_[region.size];
    region.prev = nullptr;
    region.next = head;
    if (head != nullptr) {
        head->prev = &region;
    }
    head = &region;
}

void PageProvider::unlinkOpen(Region& region) noexcept {
    (region.prev != nullptr ? region.prev->next : open_[region.size]) = region.next;
    if (region.next != nullptr) {
        region.next->prev = region.prev;
    }
    region.prev = nullptr;
    region.next = nullptr;
}

PageProvider::Region& PageProvider::addRegion(std::size_t size) {
    const std::size_t bytes = Platform::kRegionSize << size;
    void* memory = Platform::allocateRegion(bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    const auto base = reinterpret_cast<uintptr_t>(memory);
    RegionIt it;
    try {
        it = regions_.emplace(base, Region{}).first;
    } catch (...) {
        Platform::freeRegion(memory, bytes);
        throw;
    }
    Region& region = it->second;
    region.base = base;
    region.pages = static_cast<uint32_t>(bytes / kPageSize);
    region.size = static_cast<uint32_t>(size);
    freePages_ += region.pages;
    keptUnits_ += units(region);  // wholly free until its first page goes out
    linkOpen(region);
    lastRegion_ = it;
    return region;
}

PageProvider::RegionIt PageProvider::regionOf(uintptr_t address) noexcept {
    if (lastRegion_ != regions_.end() &&
        address - lastRegion_->first < std::size_t{lastRegion_->second.pages} * kPageSize) {
        return lastRegion_;
    }
    lastRegion_ = std::prev(regions_.upper_bound(address));
    return lastRegion_;
}

void PageProvider::releaseRegion(RegionIt it) noexcept {
    Region& region = it->second;
    if (!exhausted(region)) {
        unlinkOpen(region);
    }
    void* base = reinterpret_cast<void*>(region.base);
    const std::size_t bytes = std::size_t{region.pages} * kPageSize;
    freePages_ -= region.pages;
    keptUnits_ -= units(region);
    if (it == lastRegion_) {
        lastRegion_ = regions_.end();
    }
    regions_.erase(it);
    Platform::freeRegion(base, bytes);
}

void* PageProvider::acquirePage(std::size_t pagesHeld) {
    std::lock_guard<std::mutex> lock(mutex_);
    Region* open = open_[sizeIndexFor(pagesHeld)];
    Region& region = open != nullptr ? *open : addRegion(sizeIndexFor(pagesHeld));
    void* page;
    if (region.freeList != nullptr) {
        page = region.freeList;
        void* next;
        std::memcpy(&next, page, sizeof(void*));
        region.freeList = next;
    } else {
        // In address order, so that a tree's pages follow one another.
        page = reinterpret_cast<void*>(region.base + std::size_t{region.untouched++} * kPageSize);
    }
    if (region.used++ == 0) {
        keptUnits_ -= units(region);
    }
    if (exhausted(region)) {
        unlinkOpen(region);
    }
    ++pagesInUse_;
    --freePages_;
    // Counted as the page is handed out, not as its region is mapped: the
    // library holds what its trees hold, and the kept regions are a cache.
    Platform::countOsBlock(kPageSize, true);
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
    RegionIt it = regionOf(reinterpret_cast<uintptr_t>(page));
    Region& region = it->second;
    Platform::countOsBlock(kPageSize, false);
    --pagesInUse_;
    ++freePages_;
    if (exhausted(region)) {
        linkOpen(region);
    }
    // Handed out again first: the page last given back is the likeliest to be
    // in the cache still.
    std::memcpy(page, &region.freeList, sizeof(void*));
    region.freeList = page;
    if (--region.used != 0) {
        return;
    }
    // That was the region's last page in use.
    keptUnits_ += units(region);
    if (keptUnits_ > regionReserve_) {
        releaseRegion(it);
    }
}

void PageProvider::setRegionReserve(std::size_t reserve) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    regionReserve_ = reserve;
    for (auto it = regions_.begin(); it != regions_.end() && keptUnits_ > regionReserve_;) {
        auto next = std::next(it);
        if (it->second.used == 0) {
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
