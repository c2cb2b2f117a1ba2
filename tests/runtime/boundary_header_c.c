/* The boundary header as a C core sees it: strict C11, pedantic warnings as errors. */
#if !defined(__STDC_VERSION__) || __STDC_VERSION__ < 201112L
#error "the boundary header is checked as C11"
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic error "-Wpedantic"
#endif

#include <stddef.h>

#include "include/qor_queue_eligibility.h"

/* An entry with the exact type the header declares, taken by address as a core would. */
static const QePluginEntry kEntryType = (QePluginEntry)0;

size_t qeBoundaryLayoutFromC(size_t* out, size_t capacity);

size_t qeBoundaryLayoutFromC(size_t* out, size_t capacity) {
    const size_t values[] = {
#define QE_LAYOUT(name, value) (size_t)(value),
#include "tests/runtime/boundary_layout.inc"
#undef QE_LAYOUT
    };
    const size_t count = sizeof values / sizeof values[0];
    size_t i;
    (void)kEntryType;
    for (i = 0; i < count && i < capacity; ++i) {
        out[i] = values[i];
    }
    return count;
}
