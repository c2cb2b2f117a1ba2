// bench_support.h — what every benchmark program shares.
//
// Defines: heapAllocations(), the number of C-heap allocations the process has
// made so far (malloc, calloc, realloc and the aligned forms are interposed, so
// operator new, the value store's element arrays and every anchor library are
// all counted the same way), HeapBytes, the bytes those allocations hold, and
// corporaDir(), where the shared inputs live.
#pragma once

#include <cstdint>
#include <string>

namespace Bench {

uint64_t heapAllocations() noexcept;

// Counts the heap bytes (usable block sizes) allocated and not freed while it
// lives: what a decoded tree holds, measured from its allocator, not from
// the process's resident memory. One at a time, on one thread.
class HeapBytes {
public:
    HeapBytes() noexcept;
    ~HeapBytes();
    HeapBytes(const HeapBytes&) = delete;
    HeapBytes& operator=(const HeapBytes&) = delete;
    int64_t live() const noexcept;

private:
    int64_t start_;
};

// One ratio against its goal for the summary bench.sh prints at the end: a
// line "measure<TAB>ratio<TAB>goal" appended to the file QE_BENCH_SUMMARY
// names (nothing when it is unset). goal reads ">= 1.00" or "<= 2.00".
void summary(const std::string& measure, double ratio, const char* goal);

// QE_CORPORA_DIR from the environment, else the folder the build was configured with.
std::string corporaDir();

}  // namespace Bench
