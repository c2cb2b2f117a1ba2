// The global operator new and delete of the plugin's shared library: every form goes through
// pluginAllocator(), so the counters see each standard container of the library. This file is
// compiled only into plugin libraries (qe_plugin_library), never into qe_runtime: test programs
// keep their normal allocator. The version script keeps these definitions local to the
// library, so the host's own allocations are neither counted nor redirected.
#include <cstddef>
#include <new>

#include "platform/platform.h"
#include "runtime/counting_allocator.h"

namespace {

using Tarvik::pluginAllocator;

// The standard loop: ask the new-handler for memory until it gives up by throwing, or throw
// bad_alloc when there is none.
void* allocateOrThrow(std::size_t size) {
    for (;;) {
        if (void* block = pluginAllocator().allocate(size)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    for (;;) {
        if (void* block =
                pluginAllocator().allocateAligned(size, static_cast<std::size_t>(alignment))) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocateOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}

void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return allocateAlignedOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// The value trees' largest blocks come straight from the OS; they count like heap blocks.
void countLargeBlock(std::size_t bytes, bool allocated) noexcept {
    if (allocated) {
        pluginAllocator().countAllocation(bytes);
    } else {
        pluginAllocator().countFree(bytes);
    }
}
const bool g_largeBlocksCounted = (Tarvik::Platform::countLargeBlocksWith(&countLargeBlock), true);

}  // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAlignedOrNull(size, alignment);
}

void operator delete(void* block) noexcept {
    pluginAllocator().deallocate(block);
}
void operator delete[](void* block) noexcept {
    pluginAllocator().deallocate(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    pluginAllocator().deallocate(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    pluginAllocator().deallocate(block);
}
void operator delete(void* block, std::size_t) noexcept {
    pluginAllocator().deallocate(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    pluginAllocator().deallocate(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    pluginAllocator().deallocateAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    pluginAllocator().deallocateAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    pluginAllocator().deallocateAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    pluginAllocator().deallocateAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    pluginAllocator().deallocateAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    pluginAllocator().deallocateAligned(block);
}
