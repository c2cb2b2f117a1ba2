// Win32 half of the platform seam; compiled only on Windows.
#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace Tarvik::Platform {
namespace {
std::atomic<std::size_t> g_liveRegions{0};
std::atomic<LargeBlockCounter> g_largeBlockCounter{nullptr};

void countLargeBlock(std::size_t bytes, bool allocated) noexcept {
    if (LargeBlockCounter counter = g_largeBlockCounter.load(std::memory_order_acquire)) {
        counter((bytes + kPageSize - 1) & ~(kPageSize - 1), allocated);
    }
}
}  // namespace

void* allocateRegion(std::size_t size) noexcept {
    void* region = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (region != nullptr) {
        g_liveRegions.fetch_add(1, std::memory_order_relaxed);
    }
    return region;
}

void freeRegion(void* region, std::size_t) noexcept {
    if (region != nullptr && VirtualFree(region, 0, MEM_RELEASE)) {
        g_liveRegions.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::size_t liveRegionCount() noexcept {
    return g_liveRegions.load(std::memory_order_relaxed);
}

void* heapAllocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* heapReallocate(void* block, std::size_t size) noexcept {
    return std::realloc(block, size == 0 ? 1 : size);
}
void heapFree(void* block) noexcept {
    std::free(block);
}
std::size_t heapUsableSize(const void* block) noexcept {
    return block == nullptr ? 0 : _msize(const_cast<void*>(block));
}

// Large pages need a privilege a game client does not hold.
void adviseLargePages(void*, std::size_t) noexcept {}

void* allocateLargeBlock(std::size_t size) noexcept {
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block != nullptr) {
        countLargeBlock(size, true);
    }
    return block;
}

void freeLargeBlock(void* block, std::size_t size) noexcept {
    if (block != nullptr && VirtualFree(block, 0, MEM_RELEASE)) {
        countLargeBlock(size, false);
    }
}

void countOsBlock(std::size_t bytes, bool allocated) noexcept {
    countLargeBlock(bytes, allocated);
}

void countLargeBlocksWith(LargeBlockCounter counter) noexcept {
    g_largeBlockCounter.store(counter, std::memory_order_release);
}

LocalTime localTimeNow() noexcept {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
}

uint64_t monotonicTicks() noexcept {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
}

uint64_t monotonicFrequency() noexcept {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
}

uint32_t currentThreadId() noexcept {
    return GetCurrentThreadId();
}

uint32_t currentProcessId() noexcept {
    return GetCurrentProcessId();
}

bool processAlive(uint32_t processId) noexcept {
    if (processId == 0) {
        return false;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

const char* executablePath() noexcept {
    static char buffer[MAX_PATH + 1];
    static const bool read = [] {
        DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
        buffer[length < MAX_PATH ? length : MAX_PATH] = '\0';
        return true;
    }();
    (void)read;
    return buffer;
}

void debuggerOutput(const char* text) noexcept {
    OutputDebugStringA(text);
}

void abortProcess() noexcept {
    // The runtime's abort would first show its message in a modal box when the
    // process is not a console program (a core is a windowed one), and the core's
    // other threads would run on meanwhile; on standard error the process ends at once.
    _set_error_mode(_OUT_TO_STDERR);
    std::abort();
}

struct Library {};

// LoadLibrary wants backslashes in a path; the error reads like dlerror's: the path,
// what failed, and the system's reason.
Library* loadLibrary(const char* path, std::string* error) {
    std::string windowsPath = path;
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    HMODULE module = LoadLibraryA(windowsPath.c_str());
    if (module == nullptr && error != nullptr) {
        const DWORD code = GetLastError();
        char reason[512];
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reason, sizeof reason, nullptr);
        while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
                              reason[length - 1] == ' ' || reason[length - 1] == '.')) {
            --length;
        }
        *error = std::string(path) + ": cannot open library: " +
                 (length > 0 ? std::string(reason, length) : "system error") + " (error " +
                 std::to_string(code) + ")";
    }
    return reinterpret_cast<Library*>(module);
}

void* findSymbol(Library* library, const char* name) noexcept {
    return library == nullptr
               ? nullptr
               : reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void closeLibrary(Library* library) noexcept {
    if (library != nullptr) {
        FreeLibrary(reinterpret_cast<HMODULE>(library));
    }
}

}  // namespace Tarvik::Platform
