#include "binding/property.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>

#include "binding/property_store.h"

namespace Tarvik {

namespace detail {

// Lays the empty string out as a record with its text right behind it, here just the terminator,
// so text() works on it as on a record made by a store.
struct SentinelRecord {
    InternedString record;
    char terminator;
    constexpr SentinelRecord() : record(fnv1aHash({})), terminator('\0') {}
};

}  // namespace detail

namespace {

// The numeric order matters: operator= takes every kind above kFloat to be one whose payload may
// need a store.
constexpr uint8_t kEmpty = static_cast<uint8_t>(PropertyKind::Empty);
constexpr uint8_t kBool = static_cast<uint8_t>(PropertyKind::Bool);
constexpr uint8_t kSigned = static_cast<uint8_t>(PropertyKind::Signed);
constexpr uint8_t kUnsigned = static_cast<uint8_t>(PropertyKind::Unsigned);
constexpr uint8_t kFloat = static_cast<uint8_t>(PropertyKind::Float);
constexpr uint8_t kString = static_cast<uint8_t>(PropertyKind::String);
constexpr uint8_t kBlob = static_cast<uint8_t>(PropertyKind::Blob);
constexpr uint8_t kEnum = static_cast<uint8_t>(PropertyKind::Enum);
constexpr uint8_t kCollection = static_cast<uint8_t>(PropertyKind::Collection);
constexpr uint8_t kStructure = static_cast<uint8_t>(PropertyKind::Structure);

using Blob = std::vector<uint8_t>;
using detail::CollectionData;
using detail::StructureData;
using detail::StructureSlot;

// Constant-initialised, so static objects built at start-up can already point to it.
constinit const detail::SentinelRecord g_sentinel;
static_assert(offsetof(detail::SentinelRecord, terminator) == sizeof(InternedString),
              "the sentinel's text must follow its record like every other record's");

// The answer of const lookups that find nothing, which lets a caller chain findField() and
// element() without checking each step.
constinit const BindingProperty g_sharedEmpty;

// The content of every structure without room for a field: read-only, never
// freed, so that making an empty structure takes no chunk.
constinit const StructureData g_noFields;

uint64_t toPayload(const void* pointer) noexcept {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T>
T* fromPayload(uint64_t payload) noexcept {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(payload));
}

bool isContainer(uint8_t kind) noexcept {
    return kind == kCollection || kind == kStructure;
}

// Keys whose sort prefixes agree: the rest of the texts decides.
[[gnu::noinline]] int compareTails(const detail::LookupKey& key,
                                   const InternedString* name) noexcept {
    return detail::compareKeys(key.prefix, key.text, name->sortPrefix(), name->text());
}

// Most compares settle on the prefixes: that part stays inline, also where a
// 32-bit build would rather make a call of the whole compare.
[[gnu::always_inline]] inline int compareToKey(const detail::LookupKey& key,
                                               const InternedString* name) noexcept {
    const uint64_t prefix = name->sortPrefix();
    if (key.prefix != prefix) {
        return key.prefix < prefix ? -1 : 1;
    }
    return compareTails(key, name);
}

// Where key is or would go among the sorted slots. Fields that arrive in key
// order (our own writers' output read back, sorted input) append after one
// compare; otherwise a binary search, whose compares mostly settle on the sort
// prefixes.
struct SlotPlace {
    uint32_t index;
    bool found;
};
// The binary search among the first count slots, which are in key order.
SlotPlace locateAmong(const StructureSlot* slots, uint32_t count,
                      const detail::LookupKey& key) noexcept {
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        int order = compareToKey(key, slots[middle].key);
        if (order == 0) {
            return {middle, true};
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return {low, false};
}

// The binary search among the slots before the last, which key sorts before.
SlotPlace locateBefore(const StructureData* data, const detail::LookupKey& key) noexcept {
    return locateAmong(data->slots(), data->size - 1, key);
}

inline SlotPlace locate(const StructureData* data, const detail::LookupKey& key) noexcept {
    const uint32_t count = data->size;
    // Without this test count - 1 would wrap to the largest uint32_t and index far outside the
    // slots.
    if (count == 0) {
        return {0, false};
    }
    const int last = compareToKey(key, data->slots()[count - 1].key);
    if (last >= 0) {
        // An equal last key gives its own index; a greater key gives count, the place for an
        // append.
        return {last == 0 ? count - 1 : count, last == 0};
    }
    return locateBefore(data, key);
}

// ---------------------------------------------------------------------------
// Large structures (StructureData::indexed). Slots [0, sorted) are in key
// order; later ones were appended as their names came, and an ordered read
// sorts them in. A name the store had not held before it was interned cannot
// be among the keys, so the appended slots need a search only for a name met
// before: they are entered, when one first comes, into a hash index after the
// slots (open addressing with linear probing over {table hash, slot}; table
// hashes are never 0, which marks a free entry). A body of distinct names
// thus never touches the index.
struct FieldIndex {
    struct Entry {
        uint32_t hash;
        uint32_t slot;
    };
    uint32_t sorted;
    uint32_t entered;  // the entries hold exactly the slots [sorted, entered)
    uint32_t mask;
    uint32_t stale;  // the entries may hold something else: cleared before use

    Entry* entries() noexcept { return reinterpret_cast<Entry*>(this + 1); }
};
static_assert(sizeof(FieldIndex) == StructureData::kIndexHeader &&
              sizeof(FieldIndex::Entry) == 2 * sizeof(uint32_t));

FieldIndex* fieldIndex(const StructureData* data) noexcept {
    return reinterpret_cast<FieldIndex*>(const_cast<StructureData*>(data)->slots() +
                                         data->capacity);
}

constexpr uint32_t kNoSlot = UINT32_MAX;

// The slots appended after the sorted ones all entered in the index.
void enterAppended(const StructureData* data) noexcept {
    FieldIndex* index = fieldIndex(data);
    if (index->entered == data->size) {
        return;
    }
    FieldIndex::Entry* entries = index->entries();
    if (index->entered == index->sorted && index->stale != 0) {
        std::memset(static_cast<void*>(entries), 0,
                    (std::size_t{index->mask} + 1) * sizeof(FieldIndex::Entry));
        index->stale = 0;
    }
    const StructureSlot* slots = data->slots();
    for (uint32_t slot = index->entered; slot < data->size; ++slot) {
        const uint32_t hash = PropertyStore::tableHash(*slots[slot].key);
        uint32_t at = hash & index->mask;
        while (entries[at].hash != 0) {
            at = (at + 1) & index->mask;
        }
        entries[at] = {hash, slot};
    }
    index->entered = data->size;
}

// The slot whose key is the given record (keys of one store are equal exactly
// when they are the same record), or kNoSlot.
uint32_t findKey(const StructureData* data, const InternedString* key) noexcept {
    FieldIndex* index = fieldIndex(data);
    const SlotPlace place =
        locateAmong(data->slots(), index->sorted, detail::LookupKey(key->text()));
    if (place.found) {
        return place.index;
    }
    if (index->sorted == data->size) {
        return kNoSlot;
    }
    enterAppended(data);
    const uint32_t hash = PropertyStore::tableHash(*key);
    const FieldIndex::Entry* entries = index->entries();
    for (uint32_t at = hash & index->mask; entries[at].hash != 0; at = (at + 1) & index->mask) {
        if (entries[at].hash == hash && data->slots()[entries[at].slot].key == key) {
            return entries[at].slot;
        }
    }
    return kNoSlot;
}

// All slots in key order, nothing entered: after a sort, a copy or a removal.
void markSorted(StructureData* data) noexcept {
    FieldIndex* index = fieldIndex(data);
    index->sorted = data->size;
    index->entered = data->size;
    index->stale = 1;
}

const BindingProperty* findSlotValue(const StructureData* data, std::string_view name,
                                     const PropertyStore* store) noexcept {
    if (data->indexed()) {
        // Only a text the store holds can be a key.
        const InternedString* record = store->findString(name);
        const uint32_t slot = record != nullptr ? findKey(data, record) : kNoSlot;
        return slot != kNoSlot ? data->slots()[slot].value : nullptr;
    }
    SlotPlace place = locate(data, detail::LookupKey(name));
    return place.found ? data->slots()[place.index].value : nullptr;
}

[[gnu::noinline]] StructureData* newLargeStructure(PropertyStore* store, std::size_t capacity) {
    void* memory = store->allocate(StructureData::bytesFor(capacity));
    auto* data = new (memory) StructureData();
    data->capacity = static_cast<uint32_t>(capacity);
    FieldIndex* index = fieldIndex(data);
    index->mask = static_cast<uint32_t>(StructureData::indexEntries(capacity) - 1);
    markSorted(data);
    return data;
}

// A structure with room for capacity slots, holding none.
inline StructureData* newStructure(PropertyStore* store, std::size_t capacity) {
    if (capacity == 0) {
        return const_cast<StructureData*>(&g_noFields);
    }
    if (capacity >= StructureData::kIndexedFields) [[unlikely]] {
        return newLargeStructure(store, capacity);
    }
    void* memory = store->allocate(StructureData::bytesFor(capacity));
    auto* data = new (memory) StructureData();
    data->capacity = static_cast<uint32_t>(capacity);
    return data;
}

// A structure with room for capacity slots holding data's slots (data is
// freed by the caller); appended slots stay appended, to be entered anew.
[[gnu::noinline]] StructureData* moveSlots(StructureData* data, std::size_t capacity,
                                           PropertyStore* store) {
    StructureData* fresh = newStructure(store, capacity);
    fresh->size = data->size;
    std::memcpy(static_cast<void*>(fresh->slots()), data->slots(),
                data->size * sizeof(StructureSlot));
    if (fresh->indexed()) {
        markSorted(fresh);
        if (data->indexed()) {
            fieldIndex(fresh)->sorted = fieldIndex(data)->sorted;
            fieldIndex(fresh)->entered = fieldIndex(data)->sorted;
        }
    }
    return fresh;
}

void freeStructure(StructureData* data, PropertyStore* store) noexcept {
    // Zero capacity marks the shared g_noFields, which did not come from a store. For the rest,
    // the size handed back must match the one allocated, so capacity must not change during a
    // chunk's life. Keys and values in the slots are left to the caller.
    if (data->capacity == 0) {
        return;
    }
    store->free(data, StructureData::bytesFor(data->capacity));
}

// More slots than this do not fit a uint32_t count, or a chunk's size on a
// 32-bit target, where a slot and its index take 24 bytes.
constexpr std::size_t kMaxSlots =
    std::min<std::size_t>(UINT32_MAX / 2, std::numeric_limits<std::size_t>::max() / 64);

// A copy of data with room for at least one more slot; data itself is freed.
[[gnu::always_inline]] inline StructureData* growStructure(StructureData* data,
                                                           PropertyStore* store) {
    if (data->capacity >= kMaxSlots) {
        throw std::bad_alloc();
    }
    std::size_t room = data->capacity < 4 ? 4 : std::size_t{data->capacity} * 2;
    StructureData* fresh;
    if (room >= StructureData::kIndexedFields) [[unlikely]] {
        fresh = moveSlots(data, room < kMaxSlots ? room : kMaxSlots, store);
    } else {
        fresh = newStructure(store, room);
        fresh->size = data->size;
        std::memcpy(static_cast<void*>(fresh->slots()), data->slots(),
                    data->size * sizeof(StructureSlot));
    }
    freeStructure(data, store);
    return fresh;
}

// Each field value has a chunk of its own, so a reference returned by field() survives later
// insertions and growth. Collection elements lie inside their collection's chunk and do move.
BindingProperty* newFieldValue(PropertyStore* store) {
    return new (store->allocate(sizeof(BindingProperty)))
        BindingProperty(detail::ChildTag{}, store);
}

void freeFieldValue(BindingProperty* value, PropertyStore* store) noexcept {
    value->~BindingProperty();
    store->free(value, sizeof(BindingProperty));
}

// Plays the part for collections that g_noFields plays for structures: zero capacity marks it, and
// it is neither written nor freed.
constinit const CollectionData g_noElements;

CollectionData* noElements() noexcept {
    return const_cast<CollectionData*>(&g_noElements);
}

// The counts are 32 bits, and a chunk's size must fit a ptrdiff_t.
constexpr std::size_t kMaxElements = std::min<std::size_t>(
    UINT32_MAX, (static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) -
                 sizeof(CollectionData)) /
                    sizeof(BindingProperty));

// An empty collection with room for exactly room elements.
CollectionData* newCollection(PropertyStore* store, std::size_t room) {
    if (room == 0) {
        return noElements();
    }
    if (room > kMaxElements) {
        throw std::bad_alloc();
    }
    auto* data = new (store->allocate(CollectionData::bytesFor(room))) CollectionData();
    data->capacity = static_cast<uint32_t>(room);
    return data;
}

// The chunk of a collection (its elements already gone).
void freeCollection(CollectionData* data, PropertyStore* store) noexcept {
    if (data->capacity != 0) {
        store->free(data, CollectionData::bytesFor(data->capacity));
    }
}

}  // namespace

void detail::sortAppendedFields(StructureData* data) noexcept {
    FieldIndex* index = fieldIndex(data);
    const uint32_t sorted = index->sorted;
    const uint32_t size = data->size;
    if (sorted == size) {
        return;
    }
    StructureSlot* slots = data->slots();
    const auto slotBefore = [](const StructureSlot& a, const StructureSlot& b) noexcept {
        return detail::compareKeys(a.key->sortPrefix(), a.key->text(), b.key->sortPrefix(),
                                   b.key->text()) < 0;
    };
    // The appended slots are sorted as records that carry their keys' prefixes:
    // most compares then settle without a look at the keys, which lie
    // scattered. Without room for them (nothing may fail here) the slots are
    // sorted as they are.
    struct Sortable {
        uint64_t prefix;
        StructureSlot slot;
    };
    const uint32_t appended = size - sorted;
    auto* tail = static_cast<Sortable*>(::operator new(appended * sizeof(Sortable), std::nothrow));
    if (tail == nullptr) {
        std::sort(slots + sorted, slots + size, slotBefore);
        std::inplace_merge(slots, slots + sorted, slots + size, slotBefore);
        markSorted(data);
        return;
    }
    for (uint32_t i = 0; i < appended; ++i) {
        tail[i] = {slots[sorted + i].key->sortPrefix(), slots[sorted + i]};
    }
    std::sort(tail, tail + appended, [](const Sortable& a, const Sortable& b) noexcept {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        return detail::compareKeys(a.prefix, a.slot.key->text(), b.prefix, b.slot.key->text()) < 0;
    });
    // Merged from the back into place: the appended slots' room is free now.
    uint32_t out = size;
    uint32_t kept = sorted;
    uint32_t taken = appended;
    while (taken != 0) {
        if (kept != 0 && slotBefore(tail[taken - 1].slot, slots[kept - 1])) {
            slots[--out] = slots[--kept];
        } else {
            slots[--out] = tail[--taken].slot;
        }
    }
    ::operator delete(tail);
    markSorted(data);
}

std::string nestingDepthMessage() {
    return "Nesting depth exceeds the limit of " + std::to_string(kMaxNestingDepth) + ".";
}

std::string_view propertyKindName(uint32_t code) noexcept {
    static constexpr std::string_view kNames[] = {"empty",      "bool",     "signed", "unsigned",
                                                  "float",      "string",   "blob",   "enum",
                                                  "collection", "structure"};
    // The code is the index: 3 gives "unsigned", and 10 or more gives an empty view. The table
    // must stay in the numeric order of PropertyKind.
    return code < std::size(kNames) ? kNames[code] : std::string_view("");
}

// Existing elements are relocated by moving their payload words: values hold
// no pointers to themselves.
CollectionData* detail::CollectionData::grow(std::size_t needed, bool exact, PropertyStore* store) {
    if (needed > kMaxElements) {
        throw std::bad_alloc();
    }
    std::size_t room = needed;
    if (!exact) {
        room = capacity < kMaxElements / 2 ? capacity * 2 : kMaxElements;
        room = room < needed ? needed : (room < 4 ? 4 : room);
    }
    auto* fresh = new (store->allocate(bytesFor(room))) CollectionData();
    fresh->size = size;
    fresh->capacity = static_cast<uint32_t>(room);
    BindingProperty* from = items();
    BindingProperty* to = fresh->items();
    for (std::size_t i = 0; i < size; ++i) {
        new (to + i) BindingProperty(ChildTag{}, store);
        const uint8_t kind = from[i].kind_;
        to[i].attach(kind, from[i].detachPayload());
    }
    freeCollection(this, store);
    return fresh;
}

const InternedString& InternedString::sentinel() noexcept {
    return g_sentinel.record;
}

const BindingProperty& BindingProperty::sharedEmpty() noexcept {
    return g_sharedEmpty;
}

// ---------------------------------------------------------------------------
// Construction, destruction, assignment

BindingProperty::BindingProperty(const BindingProperty& other) : BindingProperty() {
    *this = other;
}

// Not noexcept: when the payload cannot simply change hands, move assignment falls back to a deep
// copy, which allocates.
BindingProperty::BindingProperty(BindingProperty&& other) : BindingProperty() {
    *this = std::move(other);
}

BindingProperty::~BindingProperty() {
    if (owner_ != 0 && storeRef() != nullptr) {
        // The whole store goes: only general-heap parts need a walk, and none
        // at all when the tree holds no such part.
        if (storeRef()->heapHolders() != 0) {
            discardPayload(kind_, payload_);
        }
        delete storeRef();
        return;
    }
    reset();
}

void BindingProperty::releaseCurrent() noexcept {
    uint8_t kind = kind_;
    uint64_t payload = detachPayload();
    releasePayload(kind, payload, storeRef());
}

// Hands the payload to the caller, who must attach it elsewhere or release it; otherwise its
// chunks stay taken until the store goes.
uint64_t BindingProperty::detachPayload() noexcept {
    uint64_t payload = payload_;
    payload_ = 0;
    kind_ = kEmpty;
    return payload;
}

PropertyStore* BindingProperty::createStore() {
    auto* store = new PropertyStore();
#if QE_VALUE_STORE_IN_48_BITS
    assert(reinterpret_cast<uintptr_t>(store) >> 48 == 0);
#endif
    setStoreRef(store);
    return store;
}

void BindingProperty::releasePayload(uint8_t kind, uint64_t payload,
                                     PropertyStore* store) noexcept {
    // The payload must come from this store. Kinds held in the word itself reach the default case
    // and need no store at all.
    switch (kind) {
        case kString:
            // The sentinel needs no store (a storeless root may hold it).
            if (!fromPayload<const InternedString>(payload)->isSentinel()) {
                store->release(fromPayload<const InternedString>(payload));
            }
            break;
        case kBlob: {
            Blob* blob = fromPayload<Blob>(payload);
            // The vector object lives in a store chunk but its bytes are on the general heap, so
            // the destructor must run before the chunk goes back. The holder count pairs with
            // addHeapHolder(); if it fell short, the root's destructor would skip its walk and
            // leak the bytes of remaining blobs.
            blob->~Blob();
            store->free(blob, sizeof(Blob));
            store->removeHeapHolder();
            break;
        }
        case kEnum:
            store->free(fromPayload<EnumValue>(payload), sizeof(EnumValue));
            break;
        case kCollection: {
            auto* data = fromPayload<CollectionData>(payload);
            BindingProperty* items = data->items();
            // Elements are destroyed in place because they share the collection's chunk, which is
            // then freed once.
            for (std::size_t i = 0; i < data->size; ++i) {
                items[i].~BindingProperty();
            }
            freeCollection(data, store);
            break;
        }
        case kStructure: {
            auto* data = fromPayload<StructureData>(payload);
            StructureSlot* slots = data->slots();
            for (uint32_t i = 0; i < data->size; ++i) {
                // A slot owns one reference to its key record and the separate chunk of its value;
                // both go before the slots' own chunk.
                store->release(slots[i].key);
                freeFieldValue(slots[i].value, store);
            }
            freeStructure(data, store);
            break;
        }
        default:
            break;
    }
}

void BindingProperty::discardPayload(uint8_t kind, uint64_t payload) noexcept {
    // Runs the vector destructors and gives nothing back to the store, so it is only fit for use
    // right before the store is deleted. Containers are walked by kind and payload, without
    // running the destructors of their children.
    switch (kind) {
        case kBlob:
            fromPayload<Blob>(payload)->~Blob();
            break;
        case kCollection: {
            auto* data = fromPayload<CollectionData>(payload);
            const BindingProperty* items = data->items();
            for (std::size_t i = 0; i < data->size; ++i) {
                discardPayload(items[i].kind_, items[i].payload_);
            }
            break;
        }
        case kStructure: {
            const auto* data = fromPayload<StructureData>(payload);
            for (uint32_t i = 0; i < data->size; ++i) {
                const BindingProperty* value = data->slots()[i].value;
                discardPayload(value->kind_, value->payload_);
            }
            break;
        }
        default:
            break;
    }
}

uint64_t BindingProperty::clonePayload(const BindingProperty& other, PropertyStore* store) {
    switch (other.kind_) {
        case kString: {
            auto* record = fromPayload<const InternedString>(other.payload_);
            if (record->isSentinel()) {
                return other.payload_;
            }
            if (other.storeRef() == store) {
                store->retain(record);
                return other.payload_;
            }
            return toPayload(store->internCopy(*record));
        }
        case kBlob: {
            void* memory = store->allocate(sizeof(Blob));
            try {
                new (memory) Blob(*fromPayload<Blob>(other.payload_));
            } catch (...) {
                store->free(memory, sizeof(Blob));
                throw;
            }
            store->addHeapHolder();
            return toPayload(memory);
        }
        case kEnum: {
            void* memory = store->allocate(sizeof(EnumValue));
            return toPayload(new (memory) EnumValue(*fromPayload<EnumValue>(other.payload_)));
        }
        case kCollection: {
            const auto* source = fromPayload<CollectionData>(other.payload_);
            CollectionData* data = noElements();
            if (source->size != 0) {
                data = noElements()->grow(source->size, true, store);
            }
            // The copy is consistent after every step, so a failed allocation
            // half-way can give back what was made.
            try {
                for (std::size_t i = 0; i < source->size; ++i) {
                    const BindingProperty& from = source->items()[i];
                    auto* to = new (data->items() + i) BindingProperty(detail::ChildTag{}, store);
                    data->size = static_cast<uint32_t>(i + 1);
                    to->attach(from.kind_, clonePayload(from, store));
                }
            } catch (...) {
                releasePayload(kCollection, toPayload(data), store);
                throw;
            }
            return toPayload(data);
        }
        case kStructure: {
            const auto* source = fromPayload<StructureData>(other.payload_);
            detail::orderFields(source);
            StructureData* data = newStructure(store, source->size);
            bool sameStore = other.storeRef() == store;
            // Source keys arrive in order, so each slot goes at the end; the copy is
            // consistent after every step.
            try {
                for (uint32_t i = 0; i < source->size; ++i) {
                    const StructureSlot& from = source->slots()[i];
                    BindingProperty* value = newFieldValue(store);
                    const InternedString* name = from.key;
                    try {
                        if (sameStore) {
                            store->retain(name);
                        } else {
                            name = store->internCopy(*from.key);
                        }
                    } catch (...) {
                        freeFieldValue(value, store);
                        throw;
                    }
                    data->slots()[i] = StructureSlot{name, value};
                    data->size = i + 1;
                    value->attach(from.value->kind_, clonePayload(*from.value, store));
                }
            } catch (...) {
                releasePayload(kStructure, toPayload(data), store);
                throw;
            }
            if (data->indexed()) {
                markSorted(data);
            }
            return toPayload(data);
        }
        default:
            return other.payload_;
    }
}

BindingProperty& BindingProperty::operator=(const BindingProperty& other) {
    if (this == &other) {
        return *this;
    }
    uint8_t kind = other.kind_;
    // Numbers, bools and the empty string fit in the payload word, so copying them does not give a
    // storeless root a store. The kind was saved above because reset() may destroy other when it
    // lies inside this value.
    bool needsStore = kind > kFloat && !(kind == kString && other.size() == 0);
    // The copy is made before this value lets go of anything, so that copying a
    // value into its own ancestor or descendant reads intact data.
    uint64_t payload = needsStore ? clonePayload(other, ensureStore()) : other.payload_;
    reset();
    attach(kind, payload);
    return *this;
}

bool BindingProperty::contains(const BindingProperty* candidate) const noexcept {
    // Compares addresses, not contents, and looks strictly below this value: asking a value about
    // itself gives false. A miss walks the whole subtree.
    if (kind_ == kCollection) {
        for (const BindingProperty& item : elements()) {
            if (&item == candidate || (isContainer(item.kind_) && item.contains(candidate))) {
                return true;
            }
        }
    } else if (kind_ == kStructure) {
        for (const auto& [key, value] : fields()) {
            if (&value == candidate || (isContainer(value.kind_) && value.contains(candidate))) {
                return true;
            }
        }
    }
    return false;
}

BindingProperty& BindingProperty::operator=(BindingProperty&& other) {
    if (this == &other) {
        return *this;
    }
    if (owner_ != 0 && other.owner_ != 0) {
        std::swap(payload_, other.payload_);
        PropertyStore* store = storeRef();
        setStoreRef(other.storeRef());
        other.setStoreRef(store);
        std::swap(kind_, other.kind_);
        other.reset();
        return *this;
    }
    // Within one tree the payload can change hands as it is, unless this value
    // lies inside the source, where that would make the tree contain itself.
    if (storeRef() != nullptr && storeRef() == other.storeRef() &&
        !(isContainer(other.kind_) && other.contains(this))) {
        uint8_t kind = other.kind_;
        uint64_t payload = other.detachPayload();
        reset();
        attach(kind, payload);
        return *this;
    }
    *this = other;
    other.reset();
    return *this;
}

// ---------------------------------------------------------------------------
// Setters

void BindingProperty::setString(std::string_view text) {
    // Interned before the old payload goes: text may live in this very value.
    const InternedString* record =
        text.empty() ? &InternedString::sentinel() : ensureStore()->intern(text);
    reset();
    attach(kString, toPayload(record));
}

void BindingProperty::setString(const char* text) {
    // A null pointer gives an empty string rather than an empty value, so the kind is String
    // either way.
    setString(text == nullptr ? std::string_view() : std::string_view(text));
}

void BindingProperty::setBlob(std::span<const uint8_t> bytes) {
    // The bytes are copied into a fresh vector first, so the span may point into this value's own
    // blob.
    setBlob(Blob(bytes.begin(), bytes.end()));
}

void BindingProperty::setBlob(std::vector<uint8_t>&& bytes) {
    // The steps that allocate come before bytes is moved from, so if they throw, the caller still
    // has its vector and this value its old content.
    PropertyStore* store = ensureStore();
    void* memory = store->allocate(sizeof(Blob));
    new (memory) Blob(std::move(bytes));
    store->addHeapHolder();
    reset();
    attach(kBlob, toPayload(memory));
}

void BindingProperty::setEnum(int32_t number, const TypeIdentity& type) {
    // Only the address of type is kept, so it must outlive this value and its copies; operator==
    // reads the id through it.
    setEnum(EnumValue{number, &type});
}

void BindingProperty::setEnum(const EnumValue& value) {
    PropertyStore* store = ensureStore();
    void* memory = store->allocate(sizeof(EnumValue));
    // Copied before reset(), so value may refer to the enum this property already holds.
    new (memory) EnumValue(value);
    reset();
    attach(kEnum, toPayload(memory));
}

BindingProperty& BindingProperty::makeCollection() {
    // An existing collection keeps its elements; content of another kind is dropped.
    if (kind_ == kCollection) {
        return *this;
    }
    // Needed even though no chunk is taken yet: element() and reserve() later pass store_ on
    // without checking it. Done before reset(), so a failure leaves the old content.
    ensureStore();
    reset();
    attach(kCollection, toPayload(noElements()));
    return *this;
}

BindingProperty& BindingProperty::makeStructure() {
    if (kind_ == kStructure) {
        return *this;
    }
    // Zero room takes no chunk, but the store must exist because field() interns its first key
    // there unchecked.
    StructureData* data = newStructure(ensureStore(), 0);
    reset();
    attach(kStructure, toPayload(data));
    return *this;
}

BindingProperty& BindingProperty::makeCollection(std::size_t room) {
    // On an existing collection room is only a lower bound for the capacity; no element is added
    // or removed.
    if (kind_ == kCollection) {
        reserve(room);
        return *this;
    }
    CollectionData* data = newCollection(ensureStore(), room);
    reset();
    attach(kCollection, toPayload(data));
    return *this;
}

BindingProperty& BindingProperty::makeStructure(std::size_t room) {
    if (kind_ == kStructure) {
        reserveFields(room);
        return *this;
    }
    if (room > kMaxSlots) {
        throw std::bad_alloc();
    }
    StructureData* data = newStructure(ensureStore(), room);
    reset();
    attach(kStructure, toPayload(data));
    return *this;
}

// ---------------------------------------------------------------------------
// Accessors

std::size_t BindingProperty::size() const noexcept {
    // The unit depends on the kind: text length for strings, bytes for blobs, elements or fields
    // for containers, and 1 for any scalar, even a false or a zero. operator= uses a zero here to
    // recognise the empty string.
    switch (kind_) {
        case kEmpty:
            return 0;
        case kBool:
        case kSigned:
        case kUnsigned:
        case kFloat:
        case kEnum:
            return 1;
        case kString:
            return payloadAs<const InternedString>()->size();
        case kBlob:
            return payloadAs<Blob>()->size();
        case kCollection:
            return payloadAs<CollectionData>()->size;
        case kStructure:
            return payloadAs<StructureData>()->size;
        default:
            return 0;
    }
}

bool BindingProperty::asBool(bool fallback) const noexcept {
    // Only the low byte decides, as in visit(); operator== compares bools through this accessor
    // for the same reason.
    return kind_ == kBool ? (payload_ & 0xFF) != 0 : fallback;
}

int64_t BindingProperty::asSigned(int64_t fallback) const noexcept {
    // There is no conversion between kinds: an Unsigned 5 read here gives the fallback.
    return kind_ == kSigned ? static_cast<int64_t>(payload_) : fallback;
}

uint64_t BindingProperty::asUnsigned(uint64_t fallback) const noexcept {
    return kind_ == kUnsigned ? payload_ : fallback;
}

double BindingProperty::asFloat(double fallback) const noexcept {
    // The word holds the double's bit pattern, not a converted integer: 1.0 is stored as
    // 0x3FF0000000000000.
    return kind_ == kFloat ? std::bit_cast<double>(payload_) : fallback;
}

std::string_view BindingProperty::asString(std::string_view fallback) const noexcept {
    // The view points into the store's record, so it must not be used after this value lets go of
    // that record. An empty String gives empty text, not the fallback.
    return kind_ == kString ? payloadAs<const InternedString>()->text() : fallback;
}

EnumValue BindingProperty::asEnum(EnumValue fallback) const noexcept {
    return kind_ == kEnum ? *payloadAs<EnumValue>() : fallback;
}

std::span<const uint8_t> BindingProperty::asBlob(std::span<const uint8_t> fallback) const noexcept {
    if (kind_ != kBlob) {
        return fallback;
    }
    const Blob* bytes = payloadAs<Blob>();
    // Points at the vector's own bytes, so it ends when this value is changed or destroyed.
    return {bytes->data(), bytes->size()};
}

const InternedString* BindingProperty::asInternedString() const noexcept {
    return kind_ == kString ? payloadAs<const InternedString>() : nullptr;
}

const std::vector<uint8_t>* BindingProperty::blob() const noexcept {
    return kind_ == kBlob ? payloadAs<Blob>() : nullptr;
}

// ---------------------------------------------------------------------------
// Collections

BindingProperty& BindingProperty::element(std::size_t index) {
    makeCollection();
    auto* data = payloadAs<CollectionData>();
    if (index >= data->size) {
        // Also keeps index + 1 from wrapping.
        if (index >= kMaxElements) {
            throw std::bad_alloc();
        }
        if (index >= data->capacity) {
            data = data->grow(index + 1, false, storeRef());
            payload_ = toPayload(data);
        }
        for (std::size_t i = data->size; i <= index; ++i) {
            new (data->items() + i) BindingProperty(detail::ChildTag{}, storeRef());
        }
        data->size = static_cast<uint32_t>(index + 1);
    }
    return data->items()[index];
}

BindingProperty& BindingProperty::append() {
    // Comes first because the next line reads the payload as a collection header.
    makeCollection();
    return element(payloadAs<CollectionData>()->size);
}

void BindingProperty::reserve(std::size_t count) {
    if (kind_ != kCollection) {
        return;
    }
    auto* data = payloadAs<CollectionData>();
    if (count > data->capacity) {
        // A collection without room has nothing to move (readers reserve so).
        payload_ = toPayload(data->capacity == 0 ? newCollection(storeRef(), count)
                                                 : data->grow(count, true, storeRef()));
    }
}

void BindingProperty::trimRoom() {
    if (kind_ == kCollection) {
        auto* data = payloadAs<CollectionData>();
        if (data->capacity > data->size) {
            CollectionData* fresh = noElements();
            if (data->size != 0) {
                fresh = data->grow(data->size, true, storeRef());
            } else {
                freeCollection(data, storeRef());
            }
            payload_ = toPayload(fresh);
        }
    } else if (kind_ == kStructure) {
        auto* data = payloadAs<StructureData>();
        // A large structure keeps its room for its index; a chunk from the
        // arena is not worth moving for less than one of its steps.
        if (data->capacity > data->size && !data->indexed() &&
            StructureData::bytesFor(data->capacity) - StructureData::bytesFor(data->size) >=
                PropertyStore::kArenaStep) {
            StructureData* fresh = newStructure(storeRef(), data->size);
            fresh->size = data->size;
            std::memcpy(static_cast<void*>(fresh->slots()), data->slots(),
                        data->size * sizeof(StructureSlot));
            freeStructure(data, storeRef());
            payload_ = toPayload(fresh);
        }
    }
}

const BindingProperty& BindingProperty::element(std::size_t index) const noexcept {
    // Never creates anything: a wrong kind and an index past the end both give the shared empty
    // value.
    if (kind_ != kCollection) {
        return sharedEmpty();
    }
    const auto* data = payloadAs<CollectionData>();
    return index < data->size ? data->items()[index] : sharedEmpty();
}

// ---------------------------------------------------------------------------
// Structures

template <bool kPlace>
[[gnu::always_inline]] inline BindingProperty::PlacedField BindingProperty::findOrInsert(
    std::string_view name) {
    if (kind_ != kStructure) {
        makeStructure();
    }
    auto* data = payloadAs<StructureData>();
    const detail::LookupKey lookup(name);
    if (data->indexed()) {
        BindingProperty& value = indexedField(lookup);
        return {&value, kPlace ? storeRef()->findString(name) : nullptr, PlacedField::kNoPlace};
    }
    SlotPlace place = locate(data, lookup);
    if (place.found) {
        const StructureSlot& slot = data->slots()[place.index];
        return {slot.value, slot.key, PlacedField::kNoPlace};
    }
    // Repeated names come from the store's recent-record cache without hashing.
    const InternedString* key = storeRef()->intern(lookup);
    BindingProperty* value = nullptr;
    bool outgrown = false;
    try {
        if (data->size == data->capacity) {
            data = growStructure(data, storeRef());
            payload_ = toPayload(data);
            outgrown = data->indexed();
        }
        if (!outgrown) {
            value = newFieldValue(storeRef());
        }
    } catch (...) {
        storeRef()->release(key);
        throw;
    }
    if (outgrown) [[unlikely]] {
        return {&appendField(key, lookup), key, PlacedField::kNoPlace};
    }
    StructureSlot* slot = data->slots() + place.index;
    if (place.index != data->size) {
        std::memmove(static_cast<void*>(slot + 1), slot,
                     (data->size - place.index) * sizeof(*slot));
    }
    *slot = StructureSlot{key, value};
    ++data->size;
    return {value, key, place.index};
}

BindingProperty& BindingProperty::field(std::string_view name) {
    return *findOrInsert<false>(name).value;
}

BindingProperty::PlacedField BindingProperty::placeField(std::string_view name) {
    return findOrInsert<true>(name);
}

BindingProperty& BindingProperty::insertField(const InternedString* key, uint32_t place) {
    if (kind_ == kStructure) {
        auto* data = payloadAs<StructureData>();
        if (data->size < data->capacity && !data->indexed()) [[likely]] {
            return insertSlot(data, key, place);
        }
    }
    return insertFieldGrowing(key, place);
}

// insertField where the structure has to be made, to grow or is large: out of
// line, which keeps the common case's call short.
[[gnu::noinline]] BindingProperty& BindingProperty::insertFieldGrowing(const InternedString* key,
                                                                       uint32_t place) {
    if (kind_ != kStructure) {
        makeStructure();
    }
    auto* data = payloadAs<StructureData>();
    if (data->size == data->capacity && !data->indexed()) {
        data = growStructure(data, storeRef());
        payload_ = toPayload(data);
    }
    if (data->indexed()) {
        storeRef()->retain(key);
        return appendField(key, detail::LookupKey(key->text()));
    }
    return insertSlot(data, key, place);
}

// The new field's slot in a structure with room, not a large one.
[[gnu::always_inline]] inline BindingProperty& BindingProperty::insertSlot(
    detail::StructureData* data, const InternedString* key, uint32_t place) {
    BindingProperty* value = newFieldValue(storeRef());
    // PropertyStore::retain without the call: only the sentinel is empty.
    auto* record = const_cast<InternedString*>(key);
    if (record->size_ != 0 && record->references_ != UINT32_MAX) {
        ++record->references_;
    }
    StructureSlot* slot = data->slots() + place;
    assert(place <= data->size);
    assert(place == 0 || compareToKey(detail::LookupKey(key->text()), slot[-1].key) > 0);
    assert(place == data->size || compareToKey(detail::LookupKey(key->text()), slot->key) < 0);
    if (place != data->size) {
        std::memmove(static_cast<void*>(slot + 1), slot, (data->size - place) * sizeof(*slot));
    }
    *slot = StructureSlot{key, value};
    ++data->size;
    return *value;
}

// field() on a large structure (see FieldIndex): found among the keys, or
// appended; the slots stay in key order while the names arrive in it.
BindingProperty& BindingProperty::indexedField(const detail::LookupKey& lookup) {
    auto* data = payloadAs<StructureData>();
    const InternedString* key = storeRef()->intern(lookup);
    if (key->referenceCount() != 1) {
        const uint32_t slot = findKey(data, key);
        if (slot != kNoSlot) {
            storeRef()->release(key);
            return *data->slots()[slot].value;
        }
    }
    return appendField(key, lookup);
}

// The new field of a large structure, whose key (a reference this call takes
// over) is known to be absent.
BindingProperty& BindingProperty::appendField(const InternedString* key,
                                              const detail::LookupKey& lookup) {
    auto* data = payloadAs<StructureData>();
    BindingProperty* value;
    try {
        if (data->size == data->capacity) {
            data = growStructure(data, storeRef());
            payload_ = toPayload(data);
        }
        value = newFieldValue(storeRef());
    } catch (...) {
        storeRef()->release(key);
        throw;
    }
    FieldIndex* index = fieldIndex(data);
    const uint32_t at = data->size;
    if (index->sorted == at && (at == 0 || compareToKey(lookup, data->slots()[at - 1].key) > 0)) {
        ++index->sorted;
        ++index->entered;
    }
    data->slots()[at] = StructureSlot{key, value};
    ++data->size;
    return *value;
}

void BindingProperty::reserveFields(std::size_t count) {
    if (kind_ != kStructure) {
        return;
    }
    auto* data = payloadAs<StructureData>();
    if (count <= data->capacity) {
        return;
    }
    if (count > kMaxSlots) {
        throw std::bad_alloc();
    }
    StructureData* fresh = moveSlots(data, count, storeRef());
    freeStructure(data, storeRef());
    payload_ = toPayload(fresh);
}

const BindingProperty& BindingProperty::findField(std::string_view name) const noexcept {
    if (kind_ != kStructure) {
        return sharedEmpty();
    }
    const BindingProperty* value = findSlotValue(payloadAs<StructureData>(), name, storeRef());
    return value != nullptr ? *value : sharedEmpty();
}

bool BindingProperty::hasField(std::string_view name) const noexcept {
    return kind_ == kStructure &&
           findSlotValue(payloadAs<StructureData>(), name, storeRef()) != nullptr;
}

bool BindingProperty::removeField(std::string_view name) noexcept {
    if (kind_ != kStructure) {
        return false;
    }
    auto* data = payloadAs<StructureData>();
    detail::orderFields(data);
    SlotPlace place = locate(data, detail::LookupKey(name));
    if (!place.found) {
        return false;
    }
    StructureSlot* slot = data->slots() + place.index;
    const InternedString* key = slot->key;
    BindingProperty* value = slot->value;
    std::memmove(static_cast<void*>(slot), slot + 1,
                 (data->size - place.index - 1) * sizeof(*slot));
    --data->size;
    if (data->indexed()) {
        markSorted(data);
    }
    freeFieldValue(value, storeRef());
    storeRef()->release(key);
    return true;
}

// ---------------------------------------------------------------------------
// Walks

void BindingProperty::visit(PropertyVisitor& visitor) const {
    switch (kind_) {
        case kEmpty:
            visitor.visitNull();
            break;
        case kBool:
            visitor.visitBool((payload_ & 0xFF) != 0);
            break;
        case kSigned:
            visitor.visitSigned(static_cast<int64_t>(payload_));
            break;
        case kUnsigned:
            visitor.visitUnsigned(payload_);
            break;
        case kFloat:
            visitor.visitFloat(std::bit_cast<double>(payload_));
            break;
        case kString:
            visitor.visitString(*payloadAs<const InternedString>());
            break;
        case kBlob:
            visitor.visitBlob(*payloadAs<Blob>());
            break;
        case kEnum:
            visitor.visitEnum(*payloadAs<EnumValue>());
            break;
        case kCollection: {
            visitor.startCollection(payloadAs<CollectionData>()->size);
            // The header is read again after each element: a collection that
            // grows moves with its elements.
            for (std::size_t i = 0; kind_ == kCollection && i < payloadAs<CollectionData>()->size;
                 ++i) {
                visitor.beginElement(i);
                payloadAs<CollectionData>()->items()[i].visit(visitor);
                visitor.endElement(i);
            }
            visitor.endCollection();
            break;
        }
        case kStructure: {
            const auto* data = payloadAs<StructureData>();
            detail::orderFields(data);
            visitor.startStructure(data->size);
            for (uint32_t i = 0; i < data->size; ++i) {
                const StructureSlot& slot = data->slots()[i];
                visitor.key(*slot.key);
                slot.value->visit(visitor);
                visitor.endField(*slot.key);
            }
            visitor.endStructure();
            break;
        }
        default:
            break;
    }
}

bool BindingProperty::operator==(const BindingProperty& other) const noexcept {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case kBool:
            return asBool() == other.asBool();
        case kSigned:
        case kUnsigned:
            return payload_ == other.payload_;
        case kFloat: {
            double a = asFloat();
            double b = other.asFloat();
            return a == b || (std::isnan(a) && std::isnan(b));
        }
        case kString:
            return asString() == other.asString();
        case kBlob:
            return *payloadAs<Blob>() == *other.payloadAs<Blob>();
        case kEnum: {
            EnumValue a = asEnum();
            EnumValue b = other.asEnum();
            if (a.number != b.number) {
                return false;
            }
            if (a.type == b.type) {
                return true;
            }
            return a.type != nullptr && b.type != nullptr && a.type->id == b.type->id;
        }
        case kCollection: {
            auto a = elements();
            auto b = other.elements();
            if (a.size() != b.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!(a[i] == b[i])) {
                    return false;
                }
            }
            return true;
        }
        case kStructure: {
            const auto* a = payloadAs<StructureData>();
            const auto* b = other.payloadAs<StructureData>();
            if (a->size != b->size) {
                return false;
            }
            detail::orderFields(a);
            detail::orderFields(b);
            for (uint32_t i = 0; i < a->size; ++i) {
                const StructureSlot& x = a->slots()[i];
                const StructureSlot& y = b->slots()[i];
                if (x.key->text() != y.key->text() || !(*x.value == *y.value)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return true;
    }
}

// ---------------------------------------------------------------------------
// BindingResult

void BindingResult::setError(std::string_view message) {
    // The message may live in this result's own value, which is about to go.
    std::string text(message);
    // makeStructure() would keep the fields of an existing structure, so the value is emptied
    // first to leave "error" as the only field.
    value_.reset();
    value_.makeStructure().field("error").setString(text);
    ok_ = false;
}

void BindingResult::setErrorFrom(const BindingResult& other) {
    // When other carries no message, this result still becomes an error, with empty text.
    setError(other.errorMessage());
}

std::string_view BindingResult::errorMessage() const noexcept {
    // Reads the field written by setError() without looking at ok_; a missing field or one that is
    // not a string gives empty text.
    return value_.findField("error").asString();
}

void BindingResult::clear() noexcept {
    // Drops the value together with any error text, so the result is again successful and empty.
    value_.reset();
    ok_ = true;
}

}  // namespace Tarvik
