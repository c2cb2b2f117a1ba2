// Host-object import on trees built from the input: any type code, nesting past
// the depth limit, borrowed and owned texts, null item arrays. Whatever imports
// must export and import again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "binding/host_object.h"
#include "binding/property.h"

namespace {

using Tarvik::HostMapEntry;
using Tarvik::HostObject;

struct Reader {
    const uint8_t* data;
    std::size_t size;
    std::size_t nodes = 0;
    std::vector<void*> blocks;  // everything this builder allocated, freed at the end

    uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    void* allocate(std::size_t n) {
        void* block = std::calloc(n == 0 ? 1 : n, 1);
        blocks.push_back(block);
        return block;
    }
    const char* text() {
        const std::size_t length = byte() % 8;
        char* out = static_cast<char*>(allocate(length + 1));
        for (std::size_t i = 0; i < length; ++i) {
            out[i] = static_cast<char>('a' + byte() % 26);
        }
        return out;
    }

    // Containers are borrowed here (the builder owns their arrays), so only
    // import is exercised on them; the fuzzer never frees input trees through
    // freeHostObject.
    HostObject build(unsigned depth) {
        HostObject object{};
        if (++nodes > 20000) {
            return object;
        }
        const uint8_t code = byte();
        object.type = code % 12;  // 11 is an unknown code
        switch (object.type) {
            case 1:
            case 2:
            case 3:
            case 4:
                object.a = byte() | (uintptr_t(byte()) << 8);
                object.b = byte();
                break;
            case 5:
            case 6:
            case 7:
            case 8: {
                const char* t = (code & 0x80) ? nullptr : text();
                object.a = reinterpret_cast<uintptr_t>(t);
                object.b = t != nullptr ? std::strlen(t) : byte() % 4;
                break;
            }
            case 9: {
                const std::size_t count = depth > 300 ? 0 : byte() % 4;
                const bool nullItems = (code & 0x80) && count > 0;
                HostObject* items =
                    nullItems ? nullptr
                              : static_cast<HostObject*>(allocate(count * sizeof(HostObject)));
                for (std::size_t i = 0; i < count && !nullItems; ++i) {
                    items[i] = build(depth + 1);
                }
                object.a = reinterpret_cast<uintptr_t>(items);
                object.b = count;
                break;
            }
            case 10: {
                const std::size_t count = depth > 300 ? 0 : byte() % 4;
                auto* entries = static_cast<HostMapEntry*>(allocate(count * sizeof(HostMapEntry)));
                for (std::size_t i = 0; i < count; ++i) {
                    entries[i].key = (byte() & 1) ? text() : nullptr;
                    entries[i].value = build(depth + 1);
                    entries[i].keyOwned = 0;
                }
                object.a = reinterpret_cast<uintptr_t>(entries);
                object.b = count;
                break;
            }
            default:
                break;
        }
        return object;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Reader reader{data, size, 0, {}};
    // Strings 7 and 8 are blobs: their "text" is bytes; the owned codes behave
    // the same on import, so the builder may mark borrowed memory as owned.
    const HostObject input = reader.build(0);

    Tarvik::HostResult errors{};
    Tarvik::BindingProperty value;
    if (Tarvik::fromHostObject(errors, value, input, "fuzz")) {
        HostObject exported{};
        if (Tarvik::toHostObject(value, exported)) {
            Tarvik::HostResult again{};
            Tarvik::BindingProperty copy;
            if (!Tarvik::fromHostObject(again, copy, exported, "fuzz") || !(copy == value)) {
                std::abort();
            }
            Tarvik::freeHostResult(again);
            Tarvik::freeHostObject(exported);
        }
    }
    Tarvik::freeHostResult(errors);
    for (void* block : reader.blocks) {
        std::free(block);
    }
    return 0;
}
