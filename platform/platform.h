// platform.h — the operating-system seam.
//
// Defines: page regions, heap blocks with their usable size, local time, the
// monotonic clock, thread and process ids, the executable's path, the debugger
// channel, shared-library loading and process abort. Everything above this folder calls
// the OS only through these functions, so a port touches one file per OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarvik::Platform {

// Regions are the unit the value-store page provider takes from the OS:
// kRegionSize bytes, or a power-of-two multiple of it up to kLargestRegionSize
// for the stores of big trees.
inline constexpr std::size_t kRegionSize = 64 * 1024;
inline constexpr std::size_t kLargestRegionSize = 2 * 1024 * 1024;
inline constexpr std::size_t kPageSize = 4096;

// Reserves and commits one read-write region of size bytes (a power-of-two
// multiple of kRegionSize, at most kLargestRegionSize), aligned to at least
// kPageSize. One of kLargestRegionSize is placed and advised so that a single
// large page can back it. Returns null when the OS refuses.
void* allocateRegion(std::size_t size = kRegionSize) noexcept;
// Gives a region from allocateRegion back to the OS, with the size it was taken with.
void freeRegion(void* region, std::size_t size = kRegionSize) noexcept;
// Regions currently held from the OS by this process (for tests and stats).
std::size_t liveRegionCount() noexcept;

// The C runtime heap, with the usable size of a block (at least what was asked).
void* heapAllocate(std::size_t size) noexcept;
void* heapReallocate(void* block, std::size_t size) noexcept;
void heapFree(void* block) noexcept;
std::size_t heapUsableSize(const void* block) noexcept;
// Asks for large pages behind a block of size bytes not yet touched (a hint:
// the OS may ignore it). Blocks of many megabytes read at random addresses,
// like a big hash table, otherwise miss the TLB at nearly every access.
void adviseLargePages(void* block, std::size_t size) noexcept;
// A zero-filled read-write block of size bytes straight from the OS, placed
// so that large pages can back all of it, and asked for them (a hint, as
// above): a heap block may reuse pages already faulted in small. Null when
// the OS refuses. Give it back with freeLargeBlock and the same size.
void* allocateLargeBlock(std::size_t size) noexcept;
void freeLargeBlock(void* block, std::size_t size) noexcept;
// Told of each large block handed out (allocated) and given back, with its size
// in whole pages, so a library that counts its memory counts these blocks too.
// None by default; set before the first large block.
using LargeBlockCounter = void (*)(std::size_t bytes, bool allocated) noexcept;
void countLargeBlocksWith(LargeBlockCounter counter) noexcept;
// Tells that counter of another block taken from the OS and handed out whole
// (a page of a region), or given back.
void countOsBlock(std::size_t bytes, bool allocated) noexcept;

struct LocalTime {
    int32_t year, month, day, hour, minute, second, millisecond;
};
LocalTime localTimeNow() noexcept;

// A monotonic high-resolution counter and its ticks per second.
uint64_t monotonicTicks() noexcept;
uint64_t monotonicFrequency() noexcept;

uint32_t currentThreadId() noexcept;

// This process's id, and whether the process with an id still runs (a process
// that cannot be asked, being another user's, counts as running).
uint32_t currentProcessId() noexcept;
bool processAlive(uint32_t processId) noexcept;

// Full path of the running executable ("" when it cannot be found). Kept in a
// static buffer: reading it allocates nothing, so it never shows as a leak in
// the plugin's allocation counters.
const char* executablePath() noexcept;
// Separators that end a directory in executablePath().
inline constexpr const char* kPathSeparators =
#if defined(_WIN32)
    "\\/";
#else
    "/";
#endif

// The debugger's output window. POSIX has none: writing does nothing.
void debuggerOutput(const char* text) noexcept;

// Abnormal termination; nothing after it runs.
[[noreturn]] void abortProcess() noexcept;

// Shared libraries, for the reference host.
struct Library;
Library* loadLibrary(const char* path, std::string* error);
void* findSymbol(Library* library, const char* name) noexcept;
void closeLibrary(Library* library) noexcept;

}  // namespace Tarvik::Platform
