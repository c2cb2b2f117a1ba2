#include "binding/host_memory.h"

#include <cstring>

#include "platform/platform.h"

namespace Tarvik {

void* hostAllocate(std::size_t size) noexcept {
    return Platform::heapAllocate(size);
}

void hostFree(void* block) noexcept {
    Platform::heapFree(block);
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
