#include "binding/property_store.h"

#include <cstring>
#include <new>

#include "binding/page_provider.h"
#include "platform/platform.h"

namespace Tarvik {

namespace detail {

void* storeAllocate(PropertyStore* store, std::size_t size) {
    return store->allocate(size);
}

void storeFree(PropertyStore* store, void* chunk, std::size_t size) noexcept {
    store->free(chunk, size);
}

}  // namespace detail

namespace {

// Pages on their way back to the provider, handed over a few dozen at a time:
// one lock per batch, and each page is still in the cache from the walk that
// found it when the provider links it into its free list.
class PageBatch {
public:
    PageBatch() = default;
    PageBatch(const PageBatch&) = delete;
    PageBatch& operator=(const PageBatch&) = delete;
    // Hands over the last, partly filled batch, so added pages are only sure to be back with the
    // provider once the batch has gone out of scope.
    ~PageBatch() { flush(); }

    // The 64th page triggers the flush, so count_ is below kSize whenever a page is stored. A page
    // must not be read after this call, since the provider may already own it.
    void add(void* page) noexcept {
        pages_[count_++] = page;
        if (count_ == kSize) {
            flush();
        }
    }
    // The arena's pages, linked through their first word; returns how many.
    std::size_t addArena(void* page) noexcept {
        std::size_t added = 0;
        while (page != nullptr) {
            void* next;
            // The link is read before add, because a flush inside add lets the provider overwrite
            // the page.
            std::memcpy(&next, page, sizeof(void*));
            add(page);
            ++added;
            page = next;
        }
        return added;
    }

private:
    static constexpr std::size_t kSize = 64;
    void flush() noexcept {
        PageProvider::instance().releasePages(pages_, count_);
        count_ = 0;
    }
    void* pages_[kSize];
    std::size_t count_ = 0;
};

}  // namespace

PropertyStore::PropertyStore() noexcept : table_(inlineTable_) {}

PropertyStore::~PropertyStore() {
    while (heapChunks_ != nullptr) {
        HeapChunk* next = heapChunks_->next;
        releaseHeapChunk(heapChunks_);
        heapChunks_ = next;
    }
    freeTable(table_, tableMask_ + 1);
    ::operator delete(filter_);
    PageBatch batch;
    batch.addArena(arenaPages_);
    for (std::size_t index = 0; index < kClassCount; ++index) {
        for (BlockHeader* list : {classes_[index].partial, classes_[index].full}) {
            while (list != nullptr) {
                BlockHeader* next = list->next;
                if (list != inlineBlock(index)) {
                    batch.add(list);
                }
                list = next;
            }
        }
    }
}

void PropertyStore::openBlock(BlockHeader* block, std::size_t blockSize,
                              std::size_t chunkSize) noexcept {
    block->prev = nullptr;
    block->next = nullptr;
    // Even a page of 4-byte chunks has only 1024 indices, so no chunk index can collide with
    // kNoChunk. Chunks are counted from the block's start, header included: a page of 72-byte
    // chunks has limit 56, and with a 24-byte header untouched starts at 1, which leaves 55 usable
    // chunks.
    block->limit = static_cast<uint16_t>(blockSize / chunkSize);
    // The first chunk lies wholly past the header.
    block->untouched = static_cast<uint16_t>((sizeof(BlockHeader) + chunkSize - 1) / chunkSize);
    block->used = 0;
    block->firstFree = kNoChunk;
}

// The block must be on no list when it comes here, since its old links are overwritten.
void PropertyStore::linkFront(BlockHeader*& list, BlockHeader* block) noexcept {
    block->prev = nullptr;
    block->next = list;
    if (list != nullptr) {
        list->prev = block;
    }
    list = block;
}

// The list passed must be the one that holds the block: if the block is first, that list's head is
// replaced.
void PropertyStore::unlink(BlockHeader*& list, BlockHeader* block) noexcept {
    if (block->prev != nullptr) {
        block->prev->next = block->next;
    } else {
        list = block->next;
    }
    if (block->next != nullptr) {
        block->next->prev = block->prev;
    }
    block->prev = nullptr;
    block->next = nullptr;
}

void* PropertyStore::allocateSlow(std::size_t index) {
    SizeClass& sizeClass = classes_[index];
    std::size_t chunkSize = (index + 1) * kGranule;
    BlockHeader* block;
    if (!sizeClass.inlineOpened) {
        block = inlineBlock(index);
        openBlock(block, kInlineBlockSize, chunkSize);
        sizeClass.inlineOpened = true;
    } else {
        block = static_cast<BlockHeader*>(PageProvider::instance().acquirePage(pagesHeld_));
        ++pagesHeld_;
        openBlock(block, kPageSize, chunkSize);
    }
    if (isFull(block)) {
        // An inline block too small for one chunk of this class: keep it on the
        // full list and serve the request from a page.
        linkFront(sizeClass.full, block);
        return allocateSlow(index);
    }
    linkFront(sizeClass.partial, block);
    return allocate(chunkSize);
}

// Takes the frees that may move a block between lists: the block was full, or this is its last
// chunk in use.
void PropertyStore::freeSlow(std::size_t index, BlockHeader* block, void* chunk) noexcept {
    SizeClass& sizeClass = classes_[index];
    // Has to be read before the chunk is linked below, because a set firstFree makes isFull false.
    bool wasFull = isFull(block);
    auto offset = reinterpret_cast<uintptr_t>(chunk) - reinterpret_cast<uintptr_t>(block);
    auto chunkIndex = static_cast<uint16_t>(offset / ((index + 1) * kGranule));
    // The old list head goes into the chunk's first two bytes, so even a 4-byte chunk can carry
    // the link.
    std::memcpy(chunk, &block->firstFree, sizeof(uint16_t));
    block->firstFree = chunkIndex;
    --block->used;
    if (block->used == 0 && block != inlineBlock(index)) {
        unlink(wasFull ? sizeClass.full : sizeClass.partial, block);
        --pagesHeld_;
        PageProvider::instance().releasePage(block);
        return;
    }
    // The block was out of allocate's sight on the full list; back on the partial list, its free
    // chunk can be handed out again.
    if (wasFull) {
        unlink(sizeClass.full, block);
        linkFront(sizeClass.partial, block);
    }
}

void* PropertyStore::allocateLarge(std::size_t size) {
    if (onHeap(size)) {
        HeapChunk* chunk;
        if (size >= kLargePageBlock) {
            chunk = static_cast<HeapChunk*>(Platform::allocateLargeBlock(kHeapHeader + size));
            if (chunk == nullptr) {
                throw std::bad_alloc();
            }
        } else {
            chunk = static_cast<HeapChunk*>(::operator new(kHeapHeader + size));
        }
        chunk->size = size;
        chunk->prev = nullptr;
        chunk->next = heapChunks_;
        if (heapChunks_ != nullptr) {
            heapChunks_->prev = chunk;
        }
        heapChunks_ = chunk;
        heapBytes_ += size;
        return reinterpret_cast<unsigned char*>(chunk) + kHeapHeader;
    }
    std::size_t rounded = (size + kArenaStep - 1) & ~(kArenaStep - 1);
    void*& freed = arenaFree_[rounded / kArenaStep - 1];
    if (freed != nullptr) {
        void* chunk = freed;
        std::memcpy(&freed, chunk, sizeof(void*));
        ++arenaChunks_;
        arenaBytes_ += rounded;
        return chunk;
    }
    if (static_cast<std::size_t>(arenaEnd_ - arenaCursor_) < rounded) {
        // The rest of the page waits on the list of its step instead of being lost.
        std::size_t rest = static_cast<std::size_t>(arenaEnd_ - arenaCursor_) & ~(kArenaStep - 1);
        if (rest != 0) {
            void*& list = arenaFree_[rest / kArenaStep - 1];
            std::memcpy(arenaCursor_, &list, sizeof(void*));
            list = arenaCursor_;
        }
        auto* page = static_cast<unsigned char*>(PageProvider::instance().acquirePage(pagesHeld_));
        ++pagesHeld_;
        std::memcpy(page, &arenaPages_, sizeof(void*));
        arenaPages_ = page;
        arenaCursor_ = page + kArenaHeader;
        arenaEnd_ = page + kPageSize;
    }
    void* chunk = arenaCursor_;
    arenaCursor_ += rounded;
    ++arenaChunks_;
    arenaBytes_ += rounded;
    return chunk;
}

void PropertyStore::releaseHeapChunk(HeapChunk* chunk) noexcept {
    if (chunk->size >= kLargePageBlock) {
        Platform::freeLargeBlock(chunk, kHeapHeader + chunk->size);
    } else {
        ::operator delete(chunk);
    }
}

void PropertyStore::freeLarge(void* chunk, std::size_t size) noexcept {
    if (onHeap(size)) {
        auto* header =
            reinterpret_cast<HeapChunk*>(static_cast<unsigned char*>(chunk) - kHeapHeader);
        (header->prev != nullptr ? header->prev->next : heapChunks_) = header->next;
        if (header->next != nullptr) {
            header->next->prev = header->prev;
        }
        releaseHeapChunk(header);
        heapBytes_ -= size;
        return;
    }
    std::size_t rounded = (size + kArenaStep - 1) & ~(kArenaStep - 1);
    void*& list = arenaFree_[rounded / kArenaStep - 1];
    std::memcpy(chunk, &list, sizeof(void*));
    list = chunk;
    arenaBytes_ -= rounded;
    if (--arenaChunks_ == 0) {
        releaseArena();
    }
}

void PropertyStore::releaseArena() noexcept {
    {
        PageBatch batch;
        pagesHeld_ -= batch.addArena(arenaPages_);
    }
    // The cursor and the free lists point into the pages just returned, so all of them are reset
    // together. With both ends null, the next arena request takes a new page.
    arenaPages_ = nullptr;
    arenaCursor_ = nullptr;
    arenaEnd_ = nullptr;
    for (void*& list : arenaFree_) {
        list = nullptr;
    }
}

PropertyStore::Usage PropertyStore::usage() const noexcept {
    Usage usage;
    for (std::size_t index = 0; index < kClassCount; ++index) {
        for (const BlockHeader* list : {classes_[index].partial, classes_[index].full}) {
            for (; list != nullptr; list = list->next) {
                const std::size_t bytes = std::size_t{list->used} * (index + 1) * kGranule;
                const bool inBlock = list == reinterpret_cast<const BlockHeader*>(inline_[index]);
                (inBlock ? usage.inlineChunks : usage.pageChunks) += bytes;
            }
        }
    }
    usage.arenaChunks = arenaBytes_;
    usage.heapChunks = heapBytes_;
    usage.tableBytes = tableInline() ? 0 : (tableMask_ + 1) * sizeof(TableEntry);
    if (filter_ != nullptr) {
        usage.tableBytes += sizeof(TableFilter) + (filterMask_ + 1) * sizeof(uint64_t);
    }
    return usage;
}

// Walks the blocks of all classes, so its cost grows with the pages held. Arena and heap chunks
// are not included.
std::size_t PropertyStore::chunksInUse() const noexcept {
    std::size_t total = 0;
    for (const SizeClass& sizeClass : classes_) {
        for (const BlockHeader* list : {sizeClass.partial, sizeClass.full}) {
            for (; list != nullptr; list = list->next) {
                total += list->used;
            }
        }
    }
    return total;
}

// ---------------------------------------------------------------------------
// String table

// Words of the native size: a 64-bit multiply takes three on a 32-bit target.
uint32_t PropertyStore::tableHash(uint64_t prefix, std::string_view text) noexcept {
#if UINTPTR_MAX > 0xFFFFFFFFu
    using Word = uint64_t;
    constexpr Word kOdd1 = 0x9E3779B97F4A7C15ull;
    constexpr Word kOdd2 = 0xC2B2AE3D27D4EB4Full;
    constexpr unsigned kShift = 29;
#else
    using Word = uint32_t;
    constexpr Word kOdd1 = 0x9E3779B1u;
    constexpr Word kOdd2 = 0x85EBCA77u;
    constexpr unsigned kShift = 15;
#endif
    constexpr std::size_t kWord = sizeof(Word);
    const auto mixIn = [](Word state, Word word, Word odd) {
        // Multiplying by an odd number and xoring with a right shift can both be undone, so for
        // the same word two different states never become one. The shift brings high bits down,
        // which a product alone does not.
        state = (state ^ word) * odd;
        return state ^ (state >> kShift);
    };
    const auto load = [](const char* at) {
        Word word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    Word first = mixIn(static_cast<Word>(text.size()), static_cast<Word>(prefix), kOdd1);
    // With 32-bit words the first step took only the low half of the prefix; this adds the high
    // half.
    if constexpr (kWord < sizeof prefix) {
        first = mixIn(first, static_cast<Word>(prefix >> 32), kOdd1);
    }
    Word second = 0;
    // Up to eight bytes, the prefix and the size already determine the text. Longer texts start at
    // byte 8, because the prefix covers the bytes before it.
    if (text.size() > 8) {
        const char* p = text.data() + 8;
        const char* end = text.data() + text.size();
        // The strict comparison leaves between one byte and two words for the tail. With 8-byte
        // words, a 30-byte text takes bytes 8 to 23 here and then bytes 22 to 29 as its last word.
        for (; end - p > static_cast<std::ptrdiff_t>(2 * kWord); p += 2 * kWord) {
            first = mixIn(first, load(p), kOdd1);
            second = mixIn(second, load(p + kWord), kOdd2);
        }
        // The last one or two words, overlapping bytes already taken.
        if (end - p > static_cast<std::ptrdiff_t>(kWord)) {
            first = mixIn(first, load(p), kOdd1);
        }
        // The text is longer than eight bytes, so this load cannot begin before its start, though
        // it may reach back into the prefix: for nine bytes it reads bytes 1 to 8.
        second = mixIn(second, load(end - kWord), kOdd2);
    }
    const Word hash = (first ^ (second * kOdd1)) * kOdd2;
    // The top bit keeps 0 free for the table's empty entries; probes start at
    // the low bits.
    uint32_t folded = static_cast<uint32_t>(hash);
    // The low bits of a product depend only on the low bits of its factors, and probes start at
    // the low bits, so the upper half is folded in.
    if constexpr (kWord > sizeof(uint32_t)) {
        folded ^= static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32);
    } else {
        folded ^= folded >> 16;
    }
    return folded | 0x80000000u;
}

// The recent table holds plain pointers that are not counted as references; release clears them
// before a record is freed. A hit raises the count but leaves the order of the two ways alone.
const InternedString* PropertyStore::findRecent(uint64_t prefix, std::string_view text) noexcept {
    for (const InternedString* record : recent_[recentSlot(prefix, text)]) {
        if (record != nullptr && sameText(*record, prefix, text)) {
            retain(record);
            return record;
        }
    }
    return nullptr;
}

const InternedString* PropertyStore::intern(std::string_view text) {
    if (text.empty()) {
        return &InternedString::sentinel();
    }
    // String values go straight to the table: they seldom repeat a name, and
    // looking there first cost more than it saved.
    const uint64_t prefix = detail::textPrefix(text);
    return insertRecord(text, tableHash(prefix, text), prefix, false);
}

// The inline intern comes here after both recent ways missed. Empty text also ends up here, since
// it is never entered in the recent table, which keeps this test out of the hot path.
const InternedString* PropertyStore::internMissed(const detail::LookupKey& key) {
    if (key.text.empty()) {
        return &InternedString::sentinel();
    }
    return insertRecord(key.text, tableHash(key.prefix, key.text), key.prefix, true);
}

const InternedString* PropertyStore::internCopy(const InternedString& other) {
    if (other.size_ == 0) {
        return &InternedString::sentinel();
    }
    if (const InternedString* record = findRecent(other.prefix_, other.text())) {
        return record;
    }
    // The table hash depends only on the prefix and the text, not on the store, so the other
    // record's value is valid here too.
    const InternedString* record =
        insertRecord(other.text(), other.tableHash_, other.prefix_, true);
    // A hash the other record already knows is not computed twice.
    if (other.hashKnown_.load(std::memory_order_acquire) &&
        !record->hashKnown_.load(std::memory_order_relaxed)) {
        // The value is stored before the flag. A reader that sees the flag with an acquire load
        // then also sees the hash.
        record->hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        record->hashKnown_.store(true, std::memory_order_release);
    }
    return record;
}

// Finds or enters the record (count raised by one), remembered as recent if asked.
const InternedString* PropertyStore::insertRecord(std::string_view text, uint32_t hash,
                                                  uint64_t prefix, bool asRecent) {
    const bool filtered = filter_ != nullptr;
    std::size_t entry = 0;
    // A text the filter has not seen is new: nothing to probe.
    if (filtered && !filterMayHold(hash)) {
        filterAdd(hash);
    } else {
        if (filtered) {
            enterPending();
        }
        for (entry = hash & tableMask_; !isFree(table_[entry]); entry = (entry + 1) & tableMask_) {
            if (table_[entry].hash == hash) {
                InternedString* record = table_[entry].record;
                if (sameText(*record, prefix, text)) {
                    retain(record);
                    if (asRecent) {
                        remember(record, recentSlot(prefix, text));
                    }
                    return record;
                }
            }
        }
        if (filtered) {
            filterAdd(hash);
        }
    }
    void* memory = allocate(recordBytes(text.size()));
    auto* record = new (memory) InternedString(text.size(), prefix, hash);
    auto* bytes = reinterpret_cast<char*>(record) + sizeof(InternedString);
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    record->references_ = 1;
    if (filtered) {
        filter_->pending[filter_->pendingCount++] = {record, hash};
        if (filter_->pendingCount == kPendingRecords) {
            enterPending();
        }
    } else {
        table_[entry] = {hash, record};
    }
    if (asRecent) {
        remember(record, recentSlot(prefix, text));
    }
    if (++stringCount_ > (tableMask_ + 1) / 2) {
        growTable();
    }
    return record;
}

void PropertyStore::enterPending() noexcept {
    const std::size_t count = filter_->pendingCount;
    const PendingRecord* pending = filter_->pending;
    // Every miss on its way before the first is waited for.
    for (std::size_t i = 0; i < count; ++i) {
        __builtin_prefetch(table_ + (pending[i].hash & tableMask_), 1);
    }
    for (std::size_t i = 0; i < count; ++i) {
        place(table_, tableMask_, {pending[i].hash, pending[i].record});
    }
    filter_->pendingCount = 0;
}

void PropertyStore::growTable() {
    const std::size_t count = (tableMask_ + 1) * 2;
    const std::size_t mask = count - 1;
    const std::size_t bytes = count * sizeof(TableEntry);
    TableEntry* table;
    if (bytes >= kLargePageBlock) {
        // Comes zero-filled.
        table = static_cast<TableEntry*>(Platform::allocateLargeBlock(bytes));
        if (table == nullptr) {
            throw std::bad_alloc();
        }
    } else {
        table = static_cast<TableEntry*>(::operator new(bytes));
        std::memset(static_cast<void*>(table), 0, bytes);
    }
    // Without room for a filter the table does without.
    TableFilter* filter = nullptr;
    if (count >= kFilteredEntries) {
        const std::size_t filterBytes = sizeof(TableFilter) + filterWords(count) * sizeof(uint64_t);
        filter = static_cast<TableFilter*>(::operator new(filterBytes, std::nothrow));
        if (filter != nullptr) {
            std::memset(static_cast<void*>(filter), 0, filterBytes);
        }
    }
    const std::size_t filterMask = filter != nullptr ? filterWords(count) - 1 : 0;
    // Moved in batches whose new entries are all on their way before the
    // first is waited for: one at a time waited for a miss each.
    constexpr std::size_t kBatch = 64;
    static_assert(kPendingRecords <= kBatch);
    TableEntry moved[kBatch];
    const auto moveAll = [&](std::size_t taken) noexcept {
        for (std::size_t i = 0; i < taken; ++i) {
            __builtin_prefetch(table + (moved[i].hash & mask), 1);
        }
        for (std::size_t i = 0; i < taken; ++i) {
            place(table, mask, moved[i]);
            if (filter != nullptr) {
                filter->words()[moved[i].hash & filterMask] |= filterBits(moved[i].hash);
            }
        }
    };
    for (std::size_t old = 0; old <= tableMask_;) {
        std::size_t taken = 0;
        for (; old <= tableMask_ && taken < kBatch; ++old) {
            if (!isFree(table_[old])) {
                moved[taken++] = table_[old];
            }
        }
        moveAll(taken);
    }
    // The pending records go straight to the new table.
    if (filter_ != nullptr) {
        for (std::size_t i = 0; i < filter_->pendingCount; ++i) {
            moved[i] = {filter_->pending[i].hash, filter_->pending[i].record};
        }
        moveAll(filter_->pendingCount);
    }
    freeTable(table_, tableMask_ + 1);
    ::operator delete(filter_);
    table_ = table;
    tableMask_ = mask;
    filter_ = filter;
    filterMask_ = filterMask;
}

void PropertyStore::freeTable(TableEntry* table, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(TableEntry);
    if (table == inlineTable_) {
        return;
    }
    if (bytes >= kLargePageBlock) {
        Platform::freeLargeBlock(table, bytes);
    } else {
        ::operator delete(table);
    }
}

std::size_t PropertyStore::entryOf(const InternedString* record) const noexcept {
    std::size_t entry = record->tableHash_ & tableMask_;
    while (table_[entry].record != record) {
        entry = (entry + 1) & tableMask_;
    }
    return entry;
}

void PropertyStore::retain(const InternedString* record) noexcept {
    if (record == nullptr || record->isSentinel()) {
        return;
    }
    auto* mutableRecord = const_cast<InternedString*>(record);
    // A count that reached its ceiling stays there: the record then lives as
    // long as the store instead of being freed under a live reference.
    if (mutableRecord->references_ != UINT32_MAX) {
        ++mutableRecord->references_;
    }
}

void PropertyStore::release(const InternedString* record) noexcept {
    if (record == nullptr || record->isSentinel()) {
        return;
    }
    auto* mutableRecord = const_cast<InternedString*>(record);
    if (mutableRecord->references_ == UINT32_MAX || --mutableRecord->references_ != 0) {
        return;
    }
    if (filter_ != nullptr) {
        enterPending();
    }
    for (const InternedString*& recent : recent_[recentSlot(record->prefix_, record->text())]) {
        if (recent == record) {
            recent = nullptr;
        }
    }
    // Backward-shift deletion: later entries of the probe run move up into the
    // gap unless their own probe would then start after it.
    std::size_t gap = entryOf(record);
    for (std::size_t next = (gap + 1) & tableMask_; !isFree(table_[next]);
         next = (next + 1) & tableMask_) {
        const std::size_t home = table_[next].hash & tableMask_;
        if (((next - home) & tableMask_) >= ((next - gap) & tableMask_)) {
            table_[gap] = table_[next];
            gap = next;
        }
    }
    table_[gap] = TableEntry{};
    --stringCount_;
    free(mutableRecord, recordBytes(mutableRecord->size_));
}

const InternedString* PropertyStore::findString(std::string_view text) const noexcept {
    if (text.empty()) {
        return &InternedString::sentinel();
    }
    const uint64_t prefix = detail::textPrefix(text);
    const uint32_t hash = tableHash(prefix, text);
    if (filter_ != nullptr) {
        if (!filterMayHold(hash)) {
            return nullptr;
        }
        for (std::size_t i = 0; i < filter_->pendingCount; ++i) {
            const PendingRecord& pending = filter_->pending[i];
            if (pending.hash == hash && sameText(*pending.record, prefix, text)) {
                return pending.record;
            }
        }
    }
    for (std::size_t entry = hash & tableMask_; !isFree(table_[entry]);
         entry = (entry + 1) & tableMask_) {
        if (table_[entry].hash == hash && sameText(*table_[entry].record, prefix, text)) {
            return table_[entry].record;
        }
    }
    return nullptr;
}

}  // namespace Tarvik
