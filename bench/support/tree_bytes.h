// tree_bytes.h — where the memory of one of our decoded trees goes.
//
// Defines: TreeBytes, the bytes a tree holds (its store's pages and the heap
// blocks it allocated, as an allocator hook counted them) split into what
// holds values, what holds the structure around them, strings, the string
// table, room and rounding inside chunks, and page slack; treeBytes() walks a
// tree to fill it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/property.h"
#include "binding/property_store.h"

namespace Bench {

struct TreeBytes {
    std::size_t total = 0;      // heap bytes the hook counted plus pages held
    std::size_t values = 0;     // every element and field value
    std::size_t slots = 0;      // structure slots and container headers
    std::size_t strings = 0;    // string records with their texts, as chunked
    std::size_t table = 0;      // the string table's arrays
    std::size_t room = 0;       // room and rounding inside chunks in use
    std::size_t pageSlack = 0;  // page bytes held by no chunk
    std::size_t store = 0;      // the store object (its inline blocks included)
    std::size_t other = 0;      // heap block overhead and anything else
};

namespace detail {

struct TreeCounts {
    std::size_t values = 0;
    std::size_t slots = 0;
    std::size_t structures = 0;
    std::size_t collections = 0;
    std::unordered_set<const Tarvik::InternedString*> strings;
};

inline void countTree(const Tarvik::BindingProperty& value, TreeCounts& counts) {
    using Tarvik::PropertyKind;
    if (value.is(PropertyKind::String)) {
        counts.strings.insert(value.asInternedString());
    } else if (value.is(PropertyKind::Collection)) {
        counts.collections += value.size() != 0;
        for (const Tarvik::BindingProperty& element : value.elements()) {
            ++counts.values;
            countTree(element, counts);
        }
    } else if (value.is(PropertyKind::Structure)) {
        counts.structures += value.size() != 0;
        for (auto [name, field] : value.fields()) {
            ++counts.values;
            ++counts.slots;
            counts.strings.insert(&name);
            countTree(field, counts);
        }
    }
}

// The bytes the store takes for a chunk of size bytes.
inline std::size_t chunkBytes(std::size_t size) {
    using Tarvik::PropertyStore;
    if (size <= PropertyStore::kLargestChunk) {
        return (PropertyStore::classIndex(size) + 1) * PropertyStore::kGranule;
    }
    if (!PropertyStore::onHeap(size)) {
        return (size + PropertyStore::kArenaStep - 1) & ~(PropertyStore::kArenaStep - 1);
    }
    return size;
}

}  // namespace detail

// heapBytes: what the allocator hook counted while the tree was made.
inline TreeBytes treeBytes(const Tarvik::BindingProperty& root, std::size_t heapBytes) {
    TreeBytes bytes;
    const Tarvik::PropertyStore* store = root.store();
    if (store == nullptr) {
        bytes.total = heapBytes;
        bytes.other = heapBytes;
        return bytes;
    }
    detail::TreeCounts counts;
    detail::countTree(root, counts);
    const Tarvik::PropertyStore::Usage usage = store->usage();
    const std::size_t pages = store->pagesHeld() * Tarvik::PropertyStore::kPageSize;
    bytes.total = heapBytes + pages;
    bytes.values = counts.values * sizeof(Tarvik::BindingProperty);
    bytes.slots = counts.slots * 2 * sizeof(void*) + counts.structures * 2 * sizeof(uint32_t) +
                  counts.collections * sizeof(Tarvik::detail::CollectionData);
    for (const Tarvik::InternedString* record : counts.strings) {
        if (!record->isSentinel()) {
            bytes.strings +=
                detail::chunkBytes(sizeof(Tarvik::InternedString) + record->size() + 1);
        }
    }
    bytes.table = usage.tableBytes;
    const std::size_t inUse =
        usage.inlineChunks + usage.pageChunks + usage.arenaChunks + usage.heapChunks;
    const std::size_t accounted = bytes.values + bytes.slots + bytes.strings;
    bytes.room = inUse > accounted ? inUse - accounted : 0;
    const std::size_t onPages = usage.pageChunks + usage.arenaChunks;
    bytes.pageSlack = pages > onPages ? pages - onPages : 0;
    bytes.store = sizeof(Tarvik::PropertyStore);
    const std::size_t named = bytes.values + bytes.slots + bytes.strings + bytes.table +
                              bytes.room + bytes.pageSlack + bytes.store - usage.inlineChunks;
    bytes.other = bytes.total > named ? bytes.total - named : 0;
    return bytes;
}

// One line per tree: its total and the parts above, in bytes.
inline void printTreeBytes(const std::vector<std::pair<std::string, TreeBytes>>& trees) {
    std::printf("%-14s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "where ours go", "total", "values",
                "slots", "strings", "table", "room", "page slack", "store", "other");
    for (const auto& [name, b] : trees) {
        std::printf("%-14s %9zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu\n", name.c_str(), b.total,
                    b.values, b.slots, b.strings, b.table, b.room, b.pageSlack, b.store, b.other);
    }
}

}  // namespace Bench
