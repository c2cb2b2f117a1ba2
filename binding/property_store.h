// property_store.h — the memory of one value tree.
//
// Defines: PropertyStore, the per-tree string table (interned, reference
// counted, placed by a word-at-a-time hash; see InternedString), the 18 size-class pools (4, 8,
// ..., 72 bytes) that hold every small payload of the tree (blob, enum and collection headers,
// small structures, field values, short string records) and the arena that
// holds the larger chunks (element arrays, structure slots, long records).
//
// Pool rule: each class starts in a 144-byte block inside the store, then takes
// 4096-byte pages from the PageProvider. A block (inline or page) opens with a
// header, chunks never used are handed out in address order and freed chunks
// are linked by 16-bit chunk indices stored in the chunks themselves,
// a page that becomes wholly free goes back to the provider at once, and a page
// that regains a free chunk rejoins its class's list. Destroying the store
// gives every page back without touching single chunks, so a root frees its
// tree wholesale.
//
// Arena rule: chunks of 73 to 2048 bytes are cut, in 32-byte steps, from pages
// of the same provider; a freed chunk waits on its step's free list for the next
// request of that step, and once no arena chunk is in use the arena gives all
// its pages back. Only blob bytes and chunks above 2048 bytes come from the
// general heap; the store links those chunks in a list, so that it frees them
// when it dies without a walk of the tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "binding/property.h"

namespace Tarvik {

class PropertyStore {
public:
    static constexpr std::size_t kClassCount = 18;
    static constexpr std::size_t kGranule = 4;
    static constexpr std::size_t kLargestChunk = kClassCount * kGranule;  // 72
    static constexpr std::size_t kInlineBlockSize = 144;
    static constexpr std::size_t kPageSize = 4096;
    // Chunks keep every pooled record aligned: where pointers or 64-bit numbers
    // are aligned to 8 (64-bit targets, and 32-bit Windows, whose ABI aligns
    // double and int64_t to 8 inside records) a request is raised to a multiple
    // of 8, so only the even classes are used there.
    static constexpr std::size_t kChunkAlignment =
        std::max({kGranule, alignof(void*), alignof(uint64_t), alignof(double)});

    PropertyStore() noexcept;
    ~PropertyStore();
    PropertyStore(const PropertyStore&) = delete;
    PropertyStore& operator=(const PropertyStore&) = delete;

    static constexpr std::size_t kArenaStep = 32;
    static constexpr std::size_t kLargestArenaChunk = 2048;
    static constexpr std::size_t kArenaClassCount = kLargestArenaChunk / kArenaStep;

    // A chunk of at least size bytes, aligned to kChunkAlignment; free it with
    // the same size. Sizes up to kLargestChunk come from the pools, up to
    // kLargestArenaChunk from the arena, larger ones from the general heap.
    void* allocate(std::size_t size);
    void free(void* chunk, std::size_t size) noexcept;
    // Whether a chunk of size bytes comes from the general heap.
    static constexpr bool onHeap(std::size_t size) noexcept { return size > kLargestArenaChunk; }

    // The record of text with its count raised by one (the sentinel, uncounted,
    // for empty text). For string values: a record entered here does not take
    // a place among the recent names.
    const InternedString* intern(std::string_view text);
    // The same for a field name whose prefix is already taken; the record is
    // remembered as recent.
    const InternedString* intern(const detail::LookupKey& key);
    // The record of another store's text in this store (its hash and prefix reused).
    const InternedString* internCopy(const InternedString& other);
    // Another reference to a record of this store (nothing for the sentinel).
    void retain(const InternedString* record) noexcept;
    // Drops one reference; the last one removes and frees the record.
    void release(const InternedString* record) noexcept;
    // The record of text, or null; no counting.
    const InternedString* findString(std::string_view text) const noexcept;
    // Records in the string table.
    std::size_t stringCount() const noexcept { return stringCount_; }

    // Pages taken from the PageProvider and not yet given back.
    std::size_t pagesHeld() const noexcept { return pagesHeld_; }
    // Pool chunks handed out and not freed, over all classes (inline blocks included).
    std::size_t chunksInUse() const noexcept;
    // Arena chunks handed out and not freed.
    std::size_t arenaChunksInUse() const noexcept { return arenaChunks_; }
    // Bytes of the chunks in use, by where they lie, and of the string table's
    // arrays once they left the store: what a tree's memory is spent on.
    struct Usage {
        std::size_t inlineChunks = 0;  // pool chunks in the store's inline blocks
        std::size_t pageChunks = 0;    // pool chunks on pages
        std::size_t arenaChunks = 0;   // arena chunks (on pages), at their 32-byte steps
        std::size_t heapChunks = 0;    // chunks above the arena's largest, as asked for
        std::size_t tableBytes = 0;    // the string table, when not inline
    };
    Usage usage() const noexcept;

    // Payloads that own general-heap memory of their own (blob vectors); when
    // none is left, a dying root skips walking its tree.
    void addHeapHolder() noexcept { ++heapHolders_; }
    void removeHeapHolder() noexcept { --heapHolders_; }
    std::size_t heapHolders() const noexcept { return heapHolders_; }

    // The table's hash of a text whose prefix (detail::textPrefix) is given:
    // eight bytes per step in two independent chains; never 0. Large
    // structures place their keys in their own index by it too.
    static uint32_t tableHash(uint64_t prefix, std::string_view text) noexcept;
    // tableHash of a record's text, without hashing again.
    static uint32_t tableHash(const InternedString& record) noexcept {
        return record.isSentinel() ? tableHash(0, {}) : record.tableHash_;
    }

    // Class index of a request of size bytes (size between 1 and kLargestChunk).
    static std::size_t classIndex(std::size_t size) noexcept {
        std::size_t rounded = (size + kChunkAlignment - 1) & ~(kChunkAlignment - 1);
        return rounded / kGranule - 1;
    }

private:
    static constexpr uint16_t kNoChunk = 0xFFFF;

    // Opens every inline block and page. Blocks of a class with free chunks are
    // on the class's partial list; full pages on its full list, so that the
    // store can give every page back when it dies. Chunks past `untouched` were
    // never handed out and are not on the free list: opening a page writes only
    // its header.
    struct BlockHeader {
        BlockHeader* prev;
        BlockHeader* next;
        uint16_t limit;      // chunk index past the block's last chunk (block size / chunk size)
        uint16_t untouched;  // first chunk index never handed out
        uint16_t used;
        uint16_t firstFree;  // chunk index of the freed-chunk list, kNoChunk when empty
    };
    struct SizeClass {
        BlockHeader* partial = nullptr;
        BlockHeader* full = nullptr;
        bool inlineOpened = false;
    };

    void* allocateSlow(std::size_t index);
    void* allocateLarge(std::size_t size);
    // Blocks from this size on (the string table of some 100,000 texts and the
    // slots of structures of some 100,000 fields) come from the OS in large
    // pages: a table is read at random addresses, and each 4 KiB page of a
    // block costs a fault.
    static constexpr std::size_t kLargePageBlock = std::size_t{4} << 20;
    void freeLarge(void* chunk, std::size_t size) noexcept;
    void releaseArena() noexcept;
    void freeSlow(std::size_t index, BlockHeader* block, void* chunk) noexcept;
    void openBlock(BlockHeader* block, std::size_t blockSize, std::size_t chunkSize) noexcept;
    static bool isFull(const BlockHeader* block) noexcept {
        return block->firstFree == kNoChunk && block->untouched == block->limit;
    }
    static void linkFront(BlockHeader*& list, BlockHeader* block) noexcept;
    static void unlink(BlockHeader*& list, BlockHeader* block) noexcept;
    BlockHeader* inlineBlock(std::size_t index) noexcept {
        return reinterpret_cast<BlockHeader*>(inline_[index]);
    }

    static bool sameText(const InternedString& record, uint64_t prefix,
                         std::string_view text) noexcept {
        return record.prefix_ == prefix && record.size_ == text.size() &&
               (text.size() <= 8 || sameTail(record.data() + 8, text.data() + 8, text.size() - 8));
    }
    void growTable();
    bool tableInline() const noexcept { return table_ == inlineTable_; }
    // The entry of a record of this table.
    std::size_t entryOf(const InternedString* record) const noexcept;
    const InternedString* insertRecord(std::string_view text, uint32_t hash, uint64_t prefix,
                                       bool asRecent);

    // Field names met lately, by prefix and size: a repeated name (a collection
    // of structures, the common case) is found without hashing. String values
    // neither enter nor look here, so a document's many distinct values do
    // not push its few names out.
    // Two ways per set: names whose sets coincide then do not evict each
    // other at every turn; a new name enters the first way and moves the
    // older one to the second.
    static constexpr std::size_t kRecentSlots = 256;
    static constexpr std::size_t kRecentWays = 2;
    // Names often share their first eight bytes and size ("profile_link_color",
    // "profile_text_color"): the last eight bytes take part too.
    static std::size_t recentSlot(uint64_t prefix, std::string_view text) noexcept {
        uint64_t last = 0;
        if (text.size() > 8) {
            std::memcpy(&last, text.data() + text.size() - 8, sizeof last);
        }
        // The low bits of a product depend only on the low bits of the
        // factors, which short names leave zero: the high half is folded in.
#if UINTPTR_MAX > 0xFFFFFFFFu
        const uint64_t mixed =
            (prefix ^ text.size() ^ (last * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>((mixed ^ (mixed >> 32)) & (kRecentSlots - 1));
#else
        // 32-bit multiplies: a 64-bit one takes three on a 32-bit target.
        const uint32_t mixed =
            (static_cast<uint32_t>(prefix >> 32) ^ (static_cast<uint32_t>(prefix) * 0x85EBCA77u) ^
             static_cast<uint32_t>(text.size()) ^ (static_cast<uint32_t>(last) * 0xC2B2AE3Du) ^
             (static_cast<uint32_t>(last >> 32) * 0x27D4EB2Fu)) *
            0x9E3779B1u;
        return static_cast<std::size_t>((mixed ^ (mixed >> 16)) & (kRecentSlots - 1));
#endif
    }
    const InternedString* findRecent(uint64_t prefix, std::string_view text) noexcept;
    const InternedString* internMissed(const detail::LookupKey& key);
    // Equal bytes; tails up to 64 bytes (most names and many values) in
    // word-sized loads, the last one overlapping, without a library call.
    static bool sameTail(const char* a, const char* b, std::size_t size) noexcept {
        const auto load64 = [](const char* at) {
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            return word;
        };
        const auto load32 = [](const char* at) {
            uint32_t word;
            std::memcpy(&word, at, sizeof word);
            return word;
        };
        if (size > 64) {
            return std::memcmp(a, b, size) == 0;
        }
        if (size >= 8) {
            uint64_t difference = load64(a + size - 8) ^ load64(b + size - 8);
            for (std::size_t at = 0; at + 8 < size; at += 8) {
                difference |= load64(a + at) ^ load64(b + at);
            }
            return difference == 0;
        }
        if (size >= 4) {
            return ((load32(a) ^ load32(b)) | (load32(a + size - 4) ^ load32(b + size - 4))) == 0;
        }
        unsigned char difference = 0;
        for (std::size_t i = 0; i < size; ++i) {
            difference |= static_cast<unsigned char>(a[i] ^ b[i]);
        }
        return difference == 0;
    }
    static std::size_t recordBytes(std::size_t textSize) noexcept {
        return sizeof(InternedString) + textSize + 1;
    }

    SizeClass classes_[kClassCount];
    alignas(16) unsigned char inline_[kClassCount][kInlineBlockSize];

    // The string table: open addressing with linear probing over entries of a
    // record and its table hash, so that a probe reads one cache line and
    // compares the record's text only when its hash matches. At most half
    // full, which keeps the probes of a text not yet entered short. An empty
    // entry is all zero.
    struct TableEntry {
        uint32_t hash;
        InternedString* record;
    };
    static bool isFree(TableEntry entry) noexcept {
        return entry.record == nullptr;
    }
    // A table array of count entries from growTable, unless it is the inline one.
    void freeTable(TableEntry* table, std::size_t count) noexcept;
    // Enters a record known to be absent into the first free entry of its run.
    static void place(TableEntry* table, std::size_t mask, TableEntry entry) noexcept {
        std::size_t at = entry.hash & mask;
        while (!isFree(table[at])) {
            at = (at + 1) & mask;
        }
        table[at] = entry;
    }

    // A table too big for the core's own cache is missed at nearly every
    // probe, and a probe waits for its miss before the next text is read. Such
    // a table keeps a filter of its hashes, four bits per entry (two bits of
    // one word per text): a text whose bits are not all set is new, and its
    // record waits among the pending ones, entered with its neighbours in one
    // go whose misses overlap. Any other use of the table enters them first.
    // Released texts leave their bits set; a growth rebuilds the filter.
    static constexpr std::size_t kFilteredEntries = std::size_t{1} << 16;
    static constexpr std::size_t kPendingRecords = 64;
    struct PendingRecord {
        InternedString* record;
        uint32_t hash;
    };
    struct TableFilter {
        std::size_t pendingCount;
        PendingRecord pending[kPendingRecords];
        uint64_t* words() noexcept { return reinterpret_cast<uint64_t*>(this + 1); }
        const uint64_t* words() const noexcept {
            return reinterpret_cast<const uint64_t*>(this + 1);
        }
    };
    static std::size_t filterWords(std::size_t entries) noexcept {
        return entries / 16;
    }
    // The word's index from the low bits, its two bits from the others.
    static uint64_t filterBits(uint32_t hash) noexcept {
        const uint32_t mixed = hash * 0x9E3779B1u;
        return (uint64_t{1} << (mixed >> 26)) | (uint64_t{1} << ((mixed >> 20) & 63));
    }
    bool filterMayHold(uint32_t hash) const noexcept {
        const uint64_t bits = filterBits(hash);
        return (filter_->words()[hash & filterMask_] & bits) == bits;
    }
    void filterAdd(uint32_t hash) noexcept {
        filter_->words()[hash & filterMask_] |= filterBits(hash);
    }
    // The pending records entered into the table.
    void enterPending() noexcept;
    static constexpr std::size_t kInlineEntries = 16;
    TableEntry* table_;
    std::size_t tableMask_ = kInlineEntries - 1;
    std::size_t stringCount_ = 0;
    std::size_t pagesHeld_ = 0;
    std::size_t heapHolders_ = 0;
    // Chunks from the general heap, each behind a header that links it here;
    // those of kLargePageBlock and more come straight from the OS instead.
    struct HeapChunk {
        HeapChunk* prev;
        HeapChunk* next;
        std::size_t size;  // as asked for
    };
    static constexpr std::size_t kHeapHeader = (sizeof(HeapChunk) + 15) & ~std::size_t{15};
    static void releaseHeapChunk(HeapChunk* chunk) noexcept;
    static_assert(sizeof(HeapChunk) <= kHeapHeader && kHeapHeader % kChunkAlignment == 0);
    HeapChunk* heapChunks_ = nullptr;
    TableFilter* filter_ = nullptr;  // with tables of kFilteredEntries and more
    std::size_t filterMask_ = 0;     // filter words less one
    TableEntry inlineTable_[kInlineEntries] = {};
    const InternedString* recent_[kRecentSlots][kRecentWays] = {};
    void remember(const InternedString* record, std::size_t slot) noexcept {
        if (recent_[slot][0] != record) {
            recent_[slot][1] = recent_[slot][0];
            recent_[slot][0] = record;
        }
    }

    // Arena: pages linked through their first word, the page being cut, and one
    // list of freed chunks per 32-byte step (linked through their first word).
    static constexpr std::size_t kArenaHeader = 16;
    void* arenaPages_ = nullptr;
    unsigned char* arenaCursor_ = nullptr;
    unsigned char* arenaEnd_ = nullptr;
    std::size_t arenaChunks_ = 0;
    std::size_t arenaBytes_ = 0;
    std::size_t heapBytes_ = 0;
    void* arenaFree_[kArenaClassCount] = {};
};

static_assert(sizeof(detail::CollectionData) <= PropertyStore::kLargestChunk);
static_assert(detail::StructureData::bytesFor(4) <= PropertyStore::kLargestChunk);
static_assert(sizeof(std::vector<uint8_t>) <= PropertyStore::kLargestChunk);
static_assert(sizeof(EnumValue) <= PropertyStore::kLargestChunk);
static_assert(alignof(detail::StructureData) <= PropertyStore::kChunkAlignment);
static_assert(alignof(BindingProperty) <= PropertyStore::kChunkAlignment);
static_assert(alignof(InternedString) <= PropertyStore::kChunkAlignment);

// Inline for the hot case, a name met lately (see findRecent).
inline const InternedString* PropertyStore::intern(const detail::LookupKey& key) {
    const InternedString* const* ways = recent_[recentSlot(key.prefix, key.text)];
    for (std::size_t way = 0; way < kRecentWays; ++way) {
        auto* record = const_cast<InternedString*>(ways[way]);
        if (record != nullptr && sameText(*record, key.prefix, key.text)) {
            if (record->references_ != UINT32_MAX) {
                ++record->references_;
            }
            return record;
        }
    }
    return internMissed(key);
}

inline void* PropertyStore::allocate(std::size_t size) {
    if (size > kLargestChunk) {
        return allocateLarge(size);
    }
    std::size_t index = classIndex(size == 0 ? 1 : size);
    BlockHeader* block = classes_[index].partial;
    if (block == nullptr) {
        return allocateSlow(index);
    }
    auto* base = reinterpret_cast<unsigned char*>(block);
    const std::size_t chunkSize = (index + 1) * kGranule;
    unsigned char* chunk;
    if (block->firstFree != kNoChunk) {
        chunk = base + std::size_t{block->firstFree} * chunkSize;
        std::memcpy(&block->firstFree, chunk, sizeof(uint16_t));
    } else {
        chunk = base + std::size_t{block->untouched} * chunkSize;
        ++block->untouched;
    }
    ++block->used;
    if (isFull(block)) {
        unlink(classes_[index].partial, block);
        linkFront(classes_[index].full, block);
    }
    return chunk;
}

inline void PropertyStore::free(void* chunk, std::size_t size) noexcept {
    if (chunk == nullptr) {
        return;
    }
    if (size > kLargestChunk) {
        freeLarge(chunk, size);
        return;
    }
    std::size_t index = classIndex(size == 0 ? 1 : size);
    auto address = reinterpret_cast<uintptr_t>(chunk);
    auto inlineBase = reinterpret_cast<uintptr_t>(inline_[index]);
    BlockHeader* block = address - inlineBase < kInlineBlockSize
                             ? inlineBlock(index)
                             : reinterpret_cast<BlockHeader*>(address & ~uintptr_t{kPageSize - 1});
    if (block->used == 1 || isFull(block)) {
        freeSlow(index, block, chunk);
        return;
    }
    auto chunkIndex = static_cast<uint16_t>((address - reinterpret_cast<uintptr_t>(block)) /
                                            ((index + 1) * kGranule));
    std::memcpy(chunk, &block->firstFree, sizeof(uint16_t));
    block->firstFree = chunkIndex;
    --block->used;
}

}  // namespace Tarvik
