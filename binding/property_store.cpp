#include "binding/property_store.h"

#include <cstring>
#include <new>

#include "binding/page_provider.h"

namespace Tarvik {

namespace detail {

void* storeAllocate(PropertyStore* store, std::size_t size) {
    return store->allocate(size);
}

void storeFree(PropertyStore* store, void* chunk, std::size_t size) noexcept {
    store->free(chunk, size);
}

}  // namespace detail

PropertyStore::PropertyStore() noexcept
    : buckets_(inlineBuckets_), bucketMask_(kInlineBuckets - 1) {}

PropertyStore::~PropertyStore() {
    // Records too long for the arena live on the general heap; the others go
    // with their pages below.
    for (std::size_t b = 0; heapRecords_ != 0 && b <= bucketMask_; ++b) {
        for (InternedString* record = buckets_[b]; record != nullptr;) {
            InternedString* next = record->next_;
            if (onHeap(recordBytes(record->size_))) {
                ::operator delete(record);
                --heapRecords_;
            }
            record = next;
        }
    }
    if (buckets_ != inlineBuckets_) {
        ::operator delete(buckets_);
    }
    releaseArena();
    PageProvider& provider = PageProvider::instance();
    for (std::size_t index = 0; index < kClassCount; ++index) {
        for (BlockHeader* list : {classes_[index].partial, classes_[index].full}) {
            while (list != nullptr) {
                BlockHeader* next = list->next;
                if (list != inlineBlock(index)) {
                    provider.releasePage(list);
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
    block->limit = static_cast<uint16_t>(blockSize / chunkSize);
    // The first chunk lies wholly past the header.
    block->untouched = static_cast<uint16_t>((sizeof(BlockHeader) + chunkSize - 1) / chunkSize);
    block->used = 0;
    block->firstFree = kNoChunk;
}

void PropertyStore::linkFront(BlockHeader*& list, BlockHeader* block) noexcept {
    block->prev = nullptr;
    block->next = list;
    if (list != nullptr) {
        list->prev = block;
    }
    list = block;
}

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
        block = static_cast<BlockHeader*>(PageProvider::instance().acquirePage());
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

void PropertyStore::freeSlow(std::size_t index, BlockHeader* block, void* chunk) noexcept {
    SizeClass& sizeClass = classes_[index];
    bool wasFull = isFull(block);
    auto offset = reinterpret_cast<uintptr_t>(chunk) - reinterpret_cast<uintptr_t>(block);
    auto chunkIndex = static_cast<uint16_t>(offset / ((index + 1) * kGranule));
    std::memcpy(chunk, &block->firstFree, sizeof(uint16_t));
    block->firstFree = chunkIndex;
    --block->used;
    if (block->used == 0 && block != inlineBlock(index)) {
        unlink(wasFull ? sizeClass.full : sizeClass.partial, block);
        --pagesHeld_;
        PageProvider::instance().releasePage(block);
        return;
    }
    if (wasFull) {
        unlink(sizeClass.full, block);
        linkFront(sizeClass.partial, block);
    }
}

void* PropertyStore::allocateLarge(std::size_t size) {
    if (onHeap(size)) {
        return ::operator new(size);
    }
    std::size_t rounded = (size + kArenaStep - 1) & ~(kArenaStep - 1);
    void*& freed = arenaFree_[rounded / kArenaStep - 1];
    if (freed != nullptr) {
        void* chunk = freed;
        std::memcpy(&freed, chunk, sizeof(void*));
        ++arenaChunks_;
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
        auto* page = static_cast<unsigned char*>(PageProvider::instance().acquirePage());
        ++pagesHeld_;
        std::memcpy(page, &arenaPages_, sizeof(void*));
        arenaPages_ = page;
        arenaCursor_ = page + kArenaHeader;
        arenaEnd_ = page + kPageSize;
    }
    void* chunk = arenaCursor_;
    arenaCursor_ += rounded;
    ++arenaChunks_;
    return chunk;
}

void PropertyStore::freeLarge(void* chunk, std::size_t size) noexcept {
    if (onHeap(size)) {
        ::operator delete(chunk);
        return;
    }
    std::size_t rounded = (size + kArenaStep - 1) & ~(kArenaStep - 1);
    void*& list = arenaFree_[rounded / kArenaStep - 1];
    std::memcpy(chunk, &list, sizeof(void*));
    list = chunk;
    if (--arenaChunks_ == 0) {
        releaseArena();
    }
}

void PropertyStore::releaseArena() noexcept {
    PageProvider& provider = PageProvider::instance();
    while (arenaPages_ != nullptr) {
        void* next;
        std::memcpy(&next, arenaPages_, sizeof(void*));
        provider.releasePage(arenaPages_);
        --pagesHeld_;
        arenaPages_ = next;
    }
    arenaCursor_ = nullptr;
    arenaEnd_ = nullptr;
    for (void*& list : arenaFree_) {
        list = nullptr;
    }
}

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

const InternedString* PropertyStore::findRecent(uint64_t prefix, std::string_view text) noexcept {
    const InternedString* record = recent_[recentSlot(prefix, text.size())];
    // Equal prefixes and sizes up to 8 bytes mean equal texts.
    if (record != nullptr && record->prefix_ == prefix && record->size_ == text.size() &&
        (text.size() <= 8 || sameTail(record->data() + 8, text.data() + 8, text.size() - 8))) {
        retain(record);
        return record;
    }
    return nullptr;
}

const InternedString* PropertyStore::intern(std::string_view text) {
    if (text.empty()) {
        return &InternedString::sentinel();
    }
    return intern(detail::LookupKey(text));
}

const InternedString* PropertyStore::internMissed(const detail::LookupKey& key) {
    if (key.text.empty()) {
        return &InternedString::sentinel();
    }
    return insertRecord(key.text, fnv1aHash(key.text), key.prefix);
}

const InternedString* PropertyStore::intern(std::string_view text, uint32_t hash) {
    if (text.empty()) {
        return &InternedString::sentinel();
    }
    return insertRecord(text, hash, detail::textPrefix(text));
}

const InternedString* PropertyStore::internCopy(const InternedString& other) {
    if (other.size_ == 0) {
        return &InternedString::sentinel();
    }
    if (const InternedString* record = findRecent(other.prefix_, other.text())) {
        return record;
    }
    return insertRecord(other.text(), other.hash_, other.prefix_);
}

// Finds or enters the record (count raised by one) and remembers it as recent.
const InternedString* PropertyStore::insertRecord(std::string_view text, uint32_t hash,
                                                  uint64_t prefix) {
    const InternedString*& recent = recent_[recentSlot(prefix, text.size())];
    InternedString** slot = &buckets_[hash & bucketMask_];
    for (InternedString* record = *slot; record != nullptr; record = record->next_) {
        if (record->hash_ == hash && record->size_ == text.size() &&
            std::memcmp(record->data(), text.data(), text.size()) == 0) {
            retain(record);
            recent = record;
            return record;
        }
    }
    void* memory = allocate(recordBytes(text.size()));
    if (onHeap(recordBytes(text.size()))) {
        ++heapRecords_;
    }
    auto* record = new (memory) InternedString(text.size(), hash);
    auto* bytes = reinterpret_cast<char*>(record) + sizeof(InternedString);
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    record->references_ = 1;
    record->prefix_ = prefix;
    record->next_ = *slot;
    *slot = record;
    recent = record;
    if (++stringCount_ > bucketMask_ + 1) {
        growTable();
    }
    return record;
}

void PropertyStore::growTable() {
    // Large tables quadruple: fewer rehashes while a big tree fills its table.
    std::size_t count = (bucketMask_ + 1) * (bucketMask_ >= 1023 ? 4 : 2);
    auto** fresh = static_cast<InternedString**>(::operator new(count * sizeof(InternedString*)));
    std::memset(fresh, 0, count * sizeof(InternedString*));
    std::size_t mask = count - 1;
    for (std::size_t b = 0; b <= bucketMask_; ++b) {
        for (InternedString* record = buckets_[b]; record != nullptr;) {
            InternedString* next = record->next_;
            InternedString*& head = fresh[record->hash_ & mask];
            record->next_ = head;
            head = record;
            record = next;
        }
    }
    if (buckets_ != inlineBuckets_) {
        ::operator delete(buckets_);
    }
    buckets_ = fresh;
    bucketMask_ = mask;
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
    const InternedString*& recent = recent_[recentSlot(record->prefix_, record->size_)];
    if (recent == record) {
        recent = nullptr;
    }
    InternedString** slot = &buckets_[mutableRecord->hash_ & bucketMask_];
    while (*slot != mutableRecord) {
        slot = &(*slot)->next_;
    }
    *slot = mutableRecord->next_;
    --stringCount_;
    if (onHeap(recordBytes(mutableRecord->size_))) {
        --heapRecords_;
    }
    free(mutableRecord, recordBytes(mutableRecord->size_));
}

const InternedString* PropertyStore::findString(std::string_view text) const noexcept {
    if (text.empty()) {
        return &InternedString::sentinel();
    }
    uint32_t hash = fnv1aHash(text);
    for (InternedString* record = buckets_[hash & bucketMask_]; record != nullptr;
         record = record->next_) {
        if (record->hash_ == hash && record->size_ == text.size() &&
            std::memcmp(record->data(), text.data(), text.size()) == 0) {
            return record;
        }
    }
    return nullptr;
}

}  // namespace Tarvik
