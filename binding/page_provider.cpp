#include "binding/page_provider.h"

#include <new>

#include "platform/platform.h"

namespace Tarvik {

static_assert(PageProvider::kPageSize == Platform::kPageSize);
static_assert(PageProvider::kPageSize * PageProvider::kPagesPerRegion == Platform::kRegionSize);

PageProvider& PageProvider::instance() noexcept {
    // Placed in static storage and never destroyed: a tree held by another
    // static object may give its pages back after this file's statics are gone.
    alignas(PageProvider) static unsigned char storage[sizeof(PageProvider)];
    static PageProvider* provider = new (storage) PageProvider();
    return *provider;
}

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

void* PageProvider::acquirePage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (freeList_ == nullptr) {
        void* region = Platform::allocateRegion();
        if (region == nullptr) {
            throw std::bad_alloc();
        }
        auto base = reinterpret_cast<uintptr_t>(region);
        try {
            regions_.emplace(base, Region{0xFFFF});
        } catch (...) {
            Platform::freeRegion(region);
            throw;
        }
        // Highest page first so that the list hands the region out in address order.
        for (std::size_t i = kPagesPerRegion; i-- > 0;) {
            pushFree(reinterpret_cast<FreePage*>(base + i * kPageSize));
        }
    }
    FreePage* page = freeList_;
    unlinkFree(page);
    auto address = reinterpret_cast<uintptr_t>(page);
    auto region = std::prev(regions_.upper_bound(address));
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
    auto address = reinterpret_cast<uintptr_t>(page);
    auto region = std::prev(regions_.upper_bound(address));
    region->second.freeMask |= static_cast<uint16_t>(1u << ((address - region->first) / kPageSize));
    --pagesInUse_;
    if (region->second.freeMask != 0xFFFF) {
        pushFree(static_cast<FreePage*>(page));
        return;
    }
    // The page just given back was the region's last one in use: its fifteen
    // siblings are on the free list; take them off and return the region.
    for (std::size_t i = 0; i < kPagesPerRegion; ++i) {
        auto* sibling = reinterpret_cast<FreePage*>(region->first + i * kPageSize);
        if (sibling != page) {
            unlinkFree(sibling);
        }
    }
    void* base = reinterpret_cast<void*>(region->first);
    regions_.erase(region);
    Platform::freeRegion(base);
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
