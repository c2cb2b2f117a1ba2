/*
 * Checks that C and C++ compile the boundary header to the same layout. Both sides expand
 * boundary_layout.inc through QE_LAYOUT, so index i means the same size or offset in each list; a
 * second test pins the values for 4-byte pointers.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "include/qor_queue_eligibility.h"

extern "C" std::size_t qeBoundaryLayoutFromC(std::size_t* out, std::size_t capacity);

namespace Tarvik::Testing {
namespace {

struct Layout {
    const char* name;
    std::size_t value;
};

// Here the macro also turns each name into text, used for failure traces and for lookup by name
// below.
const Layout kCppLayout[] = {
#define QE_LAYOUT(name, value) {#name, value},
#include "tests/runtime/boundary_layout.inc"
#undef QE_LAYOUT
};

TEST(BoundaryHeader, CAndCppAgreeOnEverySizeAndOffset) {
    std::vector<std::size_t> fromC(std::size(kCppLayout) + 1);
    // The C function returns its full count whatever the capacity, so lists of different length
    // stop here, before elements are compared.
    ASSERT_EQ(qeBoundaryLayoutFromC(fromC.data(), fromC.size()), std::size(kCppLayout));
    for (std::size_t i = 0; i < std::size(kCppLayout); ++i) {
        SCOPED_TRACE(kCppLayout[i].name);
        EXPECT_EQ(fromC[i], kCppLayout[i].value);
    }
}

TEST(BoundaryHeader, DocumentedSizesWithFourBytePointers) {
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the documented sizes hold for 4-byte pointers (the i386 build)";
    }
    const Layout documented[] = {
        {"QePluginHandshake", 28},
        {"QeCoreLink", 8},
        {"QeHostEvent", 24},
        {"QeMemoryStats", 56},
        {"QeHostRequest", 48},
        {"QeHostValueEntry", 16},
        {"QeHostHeaderEntry", 8},
        {"QeHostResponse", 62},
        {"QeHostApiDescription", 24},
        {"QeHostFunctionRecord", 90},
        {"QeHostArgumentRecord", 25},
        {"QeHostLocationEntry", 8},
        {"QeHostStringListEntry", 12},
        {"QeHostTypeRecord", 40},
        {"QeHostFieldRecord", 29},
        {"QeHostEnumeratorRecord", 16},
        {"QeHostEventRecord", 28},
        {"QeCoreApi", 40},
        {"QeHostObject", 12},
        {"QeHostMapEntry", 17},
        {"QeHostResult", 17},
        {"QeHostFunctionRecord.call", 61},
        {"QeHostResponse.release", 58},
    };
    // Matching goes by name, so the order of the table is free; a name absent from kCppLayout
    // fails through found instead of passing silently.
    for (const Layout& expected : documented) {
        SCOPED_TRACE(expected.name);
        bool found = false;
        for (const Layout& actual : kCppLayout) {
            if (std::string_view(actual.name) == expected.name) {
                found = true;
                EXPECT_EQ(actual.value, expected.value);
            }
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
}  // namespace Tarvik::Testing
