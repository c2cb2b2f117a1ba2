#include "binding/host_memory.h"

#include <cstring>
#include <new>

namespace Tarvik {

// Through the global operator new: inside the plugin library that is the counting allocator
// (runtime/plugin_heap.cpp), so these buffers are counted like every other block; elsewhere it
// is the program's own.
void* hostAllocate(std::size_t size) noexcept {
    return ::operator new(size == 0 ? 1 : size, std::nothrow);
}

void hostFree(void* block) noexcept {
    ::operator delete(block);
}

char* hostCopyText(std::string_view text) noexcept {
    if (text.size() == static_cast<std::size_t>(-1)) {
        return nullptr;
    }
    auto* copy = static_cast<char*>(hostAllocate(text.size() + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (!text.empty()) {
        std::memcpy(copy, text.data(), text.size());
    }
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace Tarvik
