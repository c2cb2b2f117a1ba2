// host_memory.h — the C heap of the buffers handed to the core.
//
// Defines: hostAllocate, hostFree, hostCopyText. Every text, byte array and
// record array of a host object the plugin makes goes through here, and the
// plugin's release functions free them through here, so that one seam decides
// where that memory comes from and how it is counted.
#pragma once

#include <cstddef>
#include <string_view>

namespace Tarvik {

// A C-heap block of size bytes (at least one byte is reserved for size 0), or
// null when the heap refuses.
void* hostAllocate(std::size_t size) noexcept;
// Frees a block from hostAllocate; null does nothing.
void hostFree(void* block) noexcept;
// A NUL-terminated owned copy of text (cut at nothing: the caller decides what
// text is), or null when the heap refuses.
char* hostCopyText(std::string_view text) noexcept;

}  // namespace Tarvik
