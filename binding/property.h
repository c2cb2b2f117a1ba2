// property.h — the generic value of the binding runtime.
//
// Defines: PropertyKind and its names, InternedString (a string-table record),
// EnumValue, BindingProperty (one self-describing value; a tree of them shares
// one PropertyStore owned by its root), the read-only shared empty value, the
// field and element ranges, PropertyVisitor, BindingResult (value plus success
// flag, failure = {"error": message}) and the nesting-depth limit that every
// reader and the host-object import enforce.
//
// Ownership in one paragraph: a root (owner flag set) owns its store; every
// element and field carries the root's store and a clear owner flag, so only
// the root frees the store. A payload never moves between stores: assignment
// across trees copies. References into a tree (elements, fields, texts, spans)
// stay valid until the value that holds them is reset or, for elements, until
// the collection grows.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/type_identity.h"

#if defined(__x86_64__) || defined(_M_X64)
#define QE_VALUE_STORE_IN_48_BITS 1
#else
#define QE_VALUE_STORE_IN_48_BITS 0
#endif

namespace Tarvik {

class PropertyStore;
class BindingProperty;

// ---------------------------------------------------------------------------
// Nesting depth

// At most this many collections and structures may enclose one another in a
// tree read from outside: a root collection is depth 1, a collection inside it
// depth 2. Readers and host-object import refuse the container that would be
// number kMaxNestingDepth + 1, so hostile input cannot exhaust the stack of the
// core's thread in the recursive walks (visit, copy, destroy, export).
inline constexpr std::size_t kMaxNestingDepth = 256;
inline constexpr const char* kNestingDepthMessage = "Nesting depth exceeds the limit of %1.";
// kNestingDepthMessage with %1 filled: "Nesting depth exceeds the limit of 256."
std::string nestingDepthMessage();

// ---------------------------------------------------------------------------
// Kinds

enum class PropertyKind : uint8_t {
    Empty = 0,       //!< no value; payload zero
    Bool = 1,        //!< first payload byte 0 or 1
    Signed = 2,      //!< signed 64-bit integer
    Unsigned = 3,    //!< unsigned 64-bit integer
    Float = 4,       //!< IEEE-754 double
    String = 5,      //!< an InternedString of the tree's store
    Blob = 6,        //!< a byte vector held by the store
    Enum = 7,        //!< an EnumValue held by the store
    Collection = 8,  //!< elements numbered from 0 without gaps
    Structure = 9,   //!< fields keyed by name, ascending unsigned byte order
};

// "empty", "bool", "signed", "unsigned", "float", "string", "blob", "enum",
// "collection", "structure"; "" for a code above 9. The view is NUL-terminated.
std::string_view propertyKindName(uint32_t code) noexcept;
inline std::string_view propertyKindName(PropertyKind kind) noexcept {
    return propertyKindName(static_cast<uint32_t>(kind));
}

// FNV-1a, 32 bits: offset basis 0x811C9DC5, prime 16777619.
constexpr uint32_t fnv1aHash(std::string_view text) noexcept {
    uint32_t hash = 0x811C9DC5u;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

namespace detail {
// The first eight bytes of a text as a big-endian number, zero-padded. Two
// texts whose prefixes differ order as their prefixes do; equal prefixes need
// a look at the rest. Keeps most key comparisons to one integer compare.
inline uint64_t textPrefix(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Fixed-size big-endian reads: compilers make each one load and a swap.
    const auto read32 = [](const unsigned char* at) {
        return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
               uint32_t{at[3]};
    };
    if (size >= 8) {
        return (uint64_t{read32(bytes)} << 32) | read32(bytes + 4);
    }
    if (size >= 4) {
        // Two overlapping reads: the bytes both cover land on the same bits.
        return (uint64_t{read32(bytes)} << 32) |
               (uint64_t{read32(bytes + size - 4)} << (64 - 8 * size));
    }
    uint64_t prefix = 0;
    for (std::size_t i = 0; i < size; ++i) {
        prefix |= uint64_t{bytes[i]} << (56 - 8 * i);
    }
    return prefix;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Interned strings

// A record of a store's string table: the text (any bytes; NUL-terminated after
// its size for C callers), its FNV-1a hash and a reference count. The text
// bytes follow the record in the same chunk. Empty text is never interned:
// every empty string refers to the process-wide sentinel, which is read-only,
// not counted and never freed.
//
// FNV-1a takes one multiply per byte in a serial chain, which on long string
// values costs more than the rest of reading them; the table therefore places
// and compares records by a word-at-a-time hash of its own, and the FNV-1a
// hash is computed when first asked for (atomically, so const readers on
// several threads agree).
namespace detail {
struct SentinelRecord;
}

class InternedString {
public:
    InternedString(const InternedString&) = delete;
    InternedString& operator=(const InternedString&) = delete;

    std::string_view text() const noexcept { return {data(), size_}; }
    const char* c_str() const noexcept { return data(); }
    std::size_t size() const noexcept { return size_; }
    uint32_t hash() const noexcept {
        if (hashKnown_.load(std::memory_order_acquire)) {
            return hash_.load(std::memory_order_relaxed);
        }
        const uint32_t hash = fnv1aHash(text());
        hash_.store(hash, std::memory_order_relaxed);
        hashKnown_.store(true, std::memory_order_release);
        return hash;
    }
    // Values and field names of this tree that refer to the record (0 for the sentinel).
    uint32_t referenceCount() const noexcept { return references_; }
    bool isSentinel() const noexcept { return this == &sentinel(); }
    // detail::textPrefix of the text, kept for fast ordering of structure keys.
    uint64_t sortPrefix() const noexcept { return prefix_; }

    // The record of every empty string.
    static const InternedString& sentinel() noexcept;

private:
    friend class PropertyStore;
    friend class BindingProperty;  // insertField takes its reference inline
    friend struct detail::SentinelRecord;
    // The sentinel, whose hash is known from the start.
    constexpr InternedString(uint32_t hash) noexcept : hash_(hash), hashKnown_(true) {}
    InternedString(std::size_t size, uint64_t prefix, uint32_t tableHash) noexcept
        : size_(size), prefix_(prefix), tableHash_(tableHash) {}
    const char* data() const noexcept {
        return reinterpret_cast<const char*>(this) + sizeof(InternedString);
    }

    std::size_t size_ = 0;
    uint64_t prefix_ = 0;
    uint32_t tableHash_ = 0;  // the table's own hash (PropertyStore::tableHash)
    uint32_t references_ = 0;
    mutable std::atomic<uint32_t> hash_{0};
    mutable std::atomic<bool> hashKnown_{false};
};

// Payload of kind Enum: the number and the identity of its enum type, so that
// writers can ask the registry for the name and values of different enum types
// with equal numbers stay apart.
struct EnumValue {
    int32_t number = 0;
    const TypeIdentity* type = nullptr;
};

// ---------------------------------------------------------------------------
// Implementation details the inline parts below need; do not rely on them.
namespace detail {

// Chunks of the tree's store (see PropertyStore::allocate). Defined in
// property_store.cpp.
void* storeAllocate(PropertyStore* store, std::size_t size);
void storeFree(PropertyStore* store, void* chunk, std::size_t size) noexcept;

// Plain C string order over the key texts (bytes compared as unsigned, then
// length), given both texts' prefixes (detail::textPrefix).
inline int compareKeys(uint64_t prefixA, std::string_view a, uint64_t prefixB,
                       std::string_view b) noexcept {
    if (prefixA != prefixB) {
        return prefixA < prefixB ? -1 : 1;
    }
    // Eight bytes at a time while both texts go on: long names with a common
    // start (say "profile_background_...") compare without a library call.
    for (std::size_t at = 8; a.size() > at && b.size() > at; at += 8) {
        const uint64_t chunkA = textPrefix(a.substr(at));
        const uint64_t chunkB = textPrefix(b.substr(at));
        if (chunkA != chunkB) {
            return chunkA < chunkB ? -1 : 1;
        }
    }
    // The bytes agree as far as the shorter goes (the rest of its last chunk is padding).
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
// A text looked up in a structure, with its prefix taken once.
struct LookupKey {
    explicit LookupKey(std::string_view t) noexcept : prefix(textPrefix(t)), text(t) {}
    uint64_t prefix;
    std::string_view text;
};
// Marks the constructor of an element or field (owner flag clear).
struct ChildTag {};

struct CollectionData;
struct StructureData;
struct StructureSlot;

}  // namespace detail

template <bool Const>
class FieldRange;

// ---------------------------------------------------------------------------
// PropertyVisitor — a depth-first walk of a value (BindingProperty::visit).
// Operations in slot order; each default does nothing, so a visitor overrides
// only what it needs. The walk ignores the returned flags.
class PropertyVisitor {
public:
    virtual bool visitNull() { return true; }
    virtual bool visitBool(bool) { return true; }
    virtual bool visitSigned(int64_t) { return true; }
    virtual bool visitUnsigned(uint64_t) { return true; }
    virtual bool visitFloat(double) { return true; }
    virtual bool visitString(const InternedString&) { return true; }
    virtual bool visitBlob(const std::vector<uint8_t>&) { return true; }
    virtual bool visitEnum(const EnumValue&) { return true; }
    virtual bool startCollection(std::size_t /*count*/) { return true; }
    virtual bool beginElement(std::size_t /*index*/) { return true; }
    virtual bool endElement(std::size_t /*index*/) { return true; }
    virtual bool endCollection() { return true; }
    virtual bool startStructure(std::size_t /*fieldCount*/) { return true; }
    virtual bool key(const InternedString& /*name*/) { return true; }
    virtual bool endField(const InternedString& /*name*/) { return true; }
    virtual bool endStructure() { return true; }
    virtual ~PropertyVisitor() = default;
};

// ---------------------------------------------------------------------------
// BindingProperty — one value: 64-bit payload, store reference, kind, owner flag
// (16 bytes: on 64-bit targets the store reference is kept in 48 bits).
class BindingProperty {
public:
    // An Empty root: owner flag set, no store until a payload needs one.
    constexpr BindingProperty() noexcept = default;
    // A new root holding a deep copy of other.
    BindingProperty(const BindingProperty& other);
    // A new root: takes over other's tree when other is a root (other is left an
    // Empty root without a store); otherwise copies and resets other.
    BindingProperty(BindingProperty&& other);
    // Releases the payload; a root then destroys its store.
    ~BindingProperty();

    // Deep copy by kind into this value's tree (strings re-interned here).
    BindingProperty& operator=(const BindingProperty& other);
    // Two roots swap their trees and the source is reset (it then holds this
    // value's old content, released). Within one tree the payload is moved
    // without copying; across trees it is deep-copied and the source reset.
    BindingProperty& operator=(BindingProperty&& other);

    // Releases the payload; store and owner flag stay.
    void reset() noexcept {
        if (kind_ != 0) {
            releaseCurrent();
        }
    }

    // Setters: each first drops the current payload.
    void setBool(bool value) noexcept {
        reset();
        attach(static_cast<uint8_t>(PropertyKind::Bool), value ? 1 : 0);
    }
    void setSigned(int64_t value) noexcept {
        reset();
        attach(static_cast<uint8_t>(PropertyKind::Signed), static_cast<uint64_t>(value));
    }
    void setUnsigned(uint64_t value) noexcept {
        reset();
        attach(static_cast<uint8_t>(PropertyKind::Unsigned), value);
    }
    void setFloat(double value) noexcept {
        reset();
        attach(static_cast<uint8_t>(PropertyKind::Float), std::bit_cast<uint64_t>(value));
    }
    // Interned in this tree's store; empty text refers to the sentinel.
    void setString(std::string_view text);
    // A null pointer reads as empty text.
    void setString(const char* text);
    void setBlob(std::span<const uint8_t> bytes);
    void setBlob(std::vector<uint8_t>&& bytes);
    void setEnum(int32_t number, const TypeIdentity& type);
    void setEnum(const EnumValue& value);
    // An existing Collection is kept with its elements; any other kind becomes an
    // empty Collection.
    BindingProperty& makeCollection();
    // An existing Structure is kept with its fields; any other kind becomes an
    // empty Structure.
    BindingProperty& makeStructure();
    // makeCollection() then reserve(room), and makeStructure() then
    // reserveFields(room), in one step: for readers that know the counts.
    BindingProperty& makeCollection(std::size_t room);
    BindingProperty& makeStructure(std::size_t room);

    PropertyKind kind() const noexcept { return static_cast<PropertyKind>(kind_); }
    uint8_t kindCode() const noexcept { return kind_; }
    bool isEmpty() const noexcept { return kind_ == 0; }
    bool is(PropertyKind kind) const noexcept { return kind_ == static_cast<uint8_t>(kind); }
    // Empty 0; String bytes; Blob bytes; Collection elements; Structure fields;
    // any scalar (Bool, Signed, Unsigned, Float, Enum) 1.
    std::size_t size() const noexcept;
    bool isOwner() const noexcept { return owner_ != 0; }
    // The tree's store; null on a root until a payload needed one.
    PropertyStore* store() const noexcept { return storeRef(); }

    // The payload when the kind is exactly the one asked for, else the default.
    // No conversion between kinds happens here.
    bool asBool(bool fallback = false) const noexcept;
    int64_t asSigned(int64_t fallback = 0) const noexcept;
    uint64_t asUnsigned(uint64_t fallback = 0) const noexcept;
    double asFloat(double fallback = 0.0) const noexcept;
    std::string_view asString(std::string_view fallback = {}) const noexcept;
    EnumValue asEnum(EnumValue fallback = {}) const noexcept;
    std::span<const uint8_t> asBlob(std::span<const uint8_t> fallback = {}) const noexcept;
    // The string record of a String (null for other kinds).
    const InternedString* asInternedString() const noexcept;
    // The byte vector of a Blob (null for other kinds).
    const std::vector<uint8_t>* blob() const noexcept;

    // Collections. element(i) makes the value a Collection and appends Empty
    // elements until index i exists; append() adds one Empty element at the end.
    BindingProperty& element(std::size_t index);
    BindingProperty& append();
    // append() with its common case inline, a Collection with room left: for
    // readers that build large trees element by element.
    BindingProperty& appendElement();
    // Room for count elements on a Collection; no effect on other kinds.
    void reserve(std::size_t count);
    // Gives back the room a Collection or Structure holds beyond its size; no
    // effect on other kinds. For readers closing a container whose size they
    // learnt only at its end: the tree they hand over then holds what its
    // values need and no growth margin.
    void trimRoom();
    // Element i, or the shared empty value when this is not a Collection or i is
    // past the end. Nothing changes.
    const BindingProperty& element(std::size_t index) const noexcept;
    const BindingProperty& elementAt(std::size_t index) const noexcept { return element(index); }
    // The elements of a Collection (empty for other kinds); invalidated by growth.
    std::span<BindingProperty> elements() noexcept;
    std::span<const BindingProperty> elements() const noexcept;

    // Structures. field(name) makes the value a Structure and inserts an Empty
    // field when absent; findField gives the field or the shared empty value
    // (also when this is not a Structure). A field's reference stays valid while
    // other fields come and go; removing that field or resetting the structure
    // ends it.
    BindingProperty& field(std::string_view name);
    // field(name), telling also the field's key record and, when the field is
    // new in a structure of fewer than StructureData::kIndexedFields slots, the
    // slot it took (kNoPlace otherwise): for readers that remember the order
    // in which a structure's keys arrive (see insertField). A large structure
    // finds its key record through the string table.
    struct PlacedField {
        static constexpr uint32_t kNoPlace = UINT32_MAX;
        BindingProperty* value;
        const InternedString* key;
        uint32_t place;
    };
    PlacedField placeField(std::string_view name);
    // Inserts a new Empty field at slot place, its key a record of this tree's
    // store. The caller knows the key to be absent and place to be where it
    // sorts: placeField gave that place to the same key when the structure
    // held the same keys as this one does now. Skips the name's lookup.
    BindingProperty& insertField(const InternedString* key, uint32_t place);
    // Room for count fields on a Structure; no effect on other kinds. Builders
    // that know their field count call it after makeStructure.
    void reserveFields(std::size_t count);
    const BindingProperty& findField(std::string_view name) const noexcept;
    bool hasField(std::string_view name) const noexcept;
    // Removes a field; false when there is none of that name.
    bool removeField(std::string_view name) noexcept;
    // Fields in key order as {name, value} (empty for other kinds).
    FieldRange<true> fields() const noexcept;
    FieldRange<false> fields() noexcept;

    // Depth-first walk (see PropertyVisitor): structures in key order, the
    // element count re-read after each element.
    void visit(PropertyVisitor& visitor) const;

    // Same kind and payload, recursively; Float compares by value with every NaN
    // equal to every NaN; Enum compares number and type identity id.
    bool operator==(const BindingProperty& other) const noexcept;

    // The process-wide read-only Empty value lookups return when they find nothing.
    static const BindingProperty& sharedEmpty() noexcept;

    // Element or field of the tree whose store is given; used by the containers.
    BindingProperty(detail::ChildTag, PropertyStore* store) noexcept : owner_(0) {
        setStoreRef(store);
    }

private:
    friend class PropertyStore;
    friend struct detail::CollectionData;
    friend struct detail::StructureData;

    PropertyStore* ensureStore() {
        PropertyStore* store = storeRef();
        return store != nullptr ? store : createStore();
    }
    PropertyStore* createStore();
    // field and placeField in one body, inlined into each.
    template <bool kPlace>
    PlacedField findOrInsert(std::string_view name);
    BindingProperty& insertFieldGrowing(const InternedString* key, uint32_t place);
    BindingProperty& insertSlot(detail::StructureData* data, const InternedString* key,
                                uint32_t place);
    BindingProperty& indexedField(const detail::LookupKey& lookup);
    BindingProperty& appendField(const InternedString* key, const detail::LookupKey& lookup);
    void releaseCurrent() noexcept;
    // Detaches the payload without releasing it; the value becomes Empty.
    uint64_t detachPayload() noexcept;
    void attach(uint8_t kind, uint64_t payload) noexcept {
        kind_ = kind;
        payload_ = payload;
    }
    // A deep copy of other's payload made in store, not yet attached anywhere.
    static uint64_t clonePayload(const BindingProperty& other, PropertyStore* store);
    // Releases the payload of a given kind back into store.
    static void releasePayload(uint8_t kind, uint64_t payload, PropertyStore* store) noexcept;
    // Destroys only the blob vectors of a tree about to lose its whole store.
    static void discardPayload(uint8_t kind, uint64_t payload) noexcept;
    bool contains(const BindingProperty* candidate) const noexcept;

    template <typename T>
    T* payloadAs() const noexcept {
        return reinterpret_cast<T*>(static_cast<uintptr_t>(payload_));
    }

#if QE_VALUE_STORE_IN_48_BITS
    // User-space addresses of x86-64 fit in 47 bits, so the store reference
    // shares the second word with kind and owner flag: collections of values
    // and field values take two thirds of the memory a plain pointer needs.
    PropertyStore* storeRef() const noexcept {
        return reinterpret_cast<PropertyStore*>(static_cast<uintptr_t>(storeHigh_) << 32 |
                                                storeLow_);
    }
    void setStoreRef(PropertyStore* store) noexcept {
        const auto address = reinterpret_cast<uintptr_t>(store);
        storeLow_ = static_cast<uint32_t>(address);
        storeHigh_ = static_cast<uint16_t>(address >> 32);
    }

    uint64_t payload_ = 0;
    uint32_t storeLow_ = 0;
    uint16_t storeHigh_ = 0;
#else
    PropertyStore* storeRef() const noexcept {
        return store_;
    }
    void setStoreRef(PropertyStore* store) noexcept {
        store_ = store;
    }

    uint64_t payload_ = 0;
    PropertyStore* store_ = nullptr;
#endif
    uint8_t kind_ = 0;
    uint8_t owner_ = 1;
};

#if QE_VALUE_STORE_IN_48_BITS || UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BindingProperty) == 16, "a value is 16 bytes");
#endif

namespace detail {

// Collection content: a header and, in the same chunk, the elements. A
// collection without room refers to one shared, read-only header, so making
// an empty collection takes no chunk. Counts of 32 bits keep the header at 8
// bytes on both word sizes (most collections are short: a document of
// coordinate pairs holds one header per two values); kMaxElements in
// property.cpp keeps every count below 2^32.
struct CollectionData {
    uint32_t size = 0;
    uint32_t capacity = 0;

    BindingProperty* items() noexcept { return reinterpret_cast<BindingProperty*>(this + 1); }
    const BindingProperty* items() const noexcept {
        return reinterpret_cast<const BindingProperty*>(this + 1);
    }
    static constexpr std::size_t bytesFor(std::size_t capacity) noexcept {
        return sizeof(CollectionData) + capacity * sizeof(BindingProperty);
    }
    // A copy with room for at least needed elements (exactly needed when exact
    // is set); this one is freed, so the owner takes the returned pointer.
    CollectionData* grow(std::size_t needed, bool exact, PropertyStore* store);
};
static_assert(sizeof(CollectionData) % alignof(BindingProperty) == 0);

// One field of a structure: its name and its value. The value lives in a chunk
// of its own, so inserting or removing other fields moves only the slots and a
// reference to a field stays valid until that field or its structure goes.
struct StructureSlot {
    const InternedString* key;
    BindingProperty* value;
};

// Structure content: a header and, in the same chunk, the slots sorted by key
// (ascending unsigned byte order, unique keys).
//
// A structure with room for kIndexedFields slots or more also carries, after
// its slots, a hash index of its keys: a slot inserted in the middle would
// move half the slots, which made n fields cost n squared (a hostile body of
// 200,000 keys held the core's thread for seconds). Such a structure finds
// its fields through the index and appends new ones after the slots in key
// order; an ordered read (fields, visit, copy, compare) sorts them into place
// first. Smaller structures, all of an ordinary document's, stay a sorted
// array without index.
struct StructureData {
    static constexpr std::size_t kIndexedFields = 256;
    static constexpr std::size_t kIndexHeader = 4 * sizeof(uint32_t);

    uint32_t size = 0;
    uint32_t capacity = 0;

    StructureSlot* slots() noexcept { return reinterpret_cast<StructureSlot*>(this + 1); }
    const StructureSlot* slots() const noexcept {
        return reinterpret_cast<const StructureSlot*>(this + 1);
    }
    bool indexed() const noexcept { return capacity >= kIndexedFields; }
    // Index entries of a structure with room for capacity slots: a power of
    // two, at most half of them in use.
    static constexpr std::size_t indexEntries(std::size_t capacity) noexcept {
        return std::bit_ceil(capacity * 2);
    }
    static constexpr std::size_t bytesFor(std::size_t capacity) noexcept {
        std::size_t bytes = sizeof(StructureData) + capacity * sizeof(StructureSlot);
        if (capacity >= kIndexedFields) {
            // The index header and its {hash, slot} entries (FieldIndex in property.cpp).
            bytes += kIndexHeader + indexEntries(capacity) * 2 * sizeof(uint32_t);
        }
        return bytes;
    }
};
static_assert(sizeof(StructureData) % alignof(StructureSlot) == 0);

// Sorts the slots an indexed structure appended out of order into place.
// Defined in property.cpp.
void sortAppendedFields(StructureData* data) noexcept;
// Slots in key order before an ordered read; a tree is used by one thread at
// a time, so a read may do that.
inline void orderFields(const StructureData* data) noexcept {
    if (data->indexed()) {
        sortAppendedFields(const_cast<StructureData*>(data));
    }
}

}  // namespace detail

inline BindingProperty& BindingProperty::appendElement() {
    if (kind_ == static_cast<uint8_t>(PropertyKind::Collection)) {
        auto* data = payloadAs<detail::CollectionData>();
        if (data->size < data->capacity) {
            auto* element =
                new (data->items() + data->size) BindingProperty(detail::ChildTag{}, storeRef());
            ++data->size;
            return *element;
        }
    }
    return append();
}

// One field seen through a FieldRange.
template <bool Const>
struct FieldEntry {
    const InternedString& name;
    std::conditional_t<Const, const BindingProperty&, BindingProperty&> value;
};

// The fields of a structure in key order: for (auto [name, value] : v.fields()).
template <bool Const>
class FieldRange {
public:
    class iterator {
    public:
        using value_type = FieldEntry<Const>;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(const detail::StructureSlot* slot) : slot_(slot) {}
        FieldEntry<Const> operator*() const { return {*slot_->key, *slot_->value}; }
        iterator& operator++() {
            ++slot_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++slot_;
            return before;
        }
        bool operator==(const iterator& other) const { return slot_ == other.slot_; }

    private:
        const detail::StructureSlot* slot_ = nullptr;
    };

    FieldRange() = default;
    explicit FieldRange(const detail::StructureData* data) : data_(data) {}
    iterator begin() const { return data_ ? iterator(data_->slots()) : iterator(); }
    iterator end() const { return data_ ? iterator(data_->slots() + data_->size) : iterator(); }
    std::size_t size() const { return data_ ? data_->size : 0; }
    bool empty() const { return size() == 0; }

private:
    const detail::StructureData* data_ = nullptr;
};

inline std::span<BindingProperty> BindingProperty::elements() noexcept {
    if (kind_ != static_cast<uint8_t>(PropertyKind::Collection)) {
        return {};
    }
    auto* data = payloadAs<detail::CollectionData>();
    return {data->items(), data->size};
}

inline std::span<const BindingProperty> BindingProperty::elements() const noexcept {
    if (kind_ != static_cast<uint8_t>(PropertyKind::Collection)) {
        return {};
    }
    auto* data = payloadAs<detail::CollectionData>();
    return {data->items(), data->size};
}

inline FieldRange<true> BindingProperty::fields() const noexcept {
    if (kind_ != static_cast<uint8_t>(PropertyKind::Structure)) {
        return FieldRange<true>();
    }
    const auto* data = payloadAs<const detail::StructureData>();
    detail::orderFields(data);
    return FieldRange<true>(data);
}

inline FieldRange<false> BindingProperty::fields() noexcept {
    if (kind_ != static_cast<uint8_t>(PropertyKind::Structure)) {
        return FieldRange<false>();
    }
    const auto* data = payloadAs<const detail::StructureData>();
    detail::orderFields(data);
    return FieldRange<false>(data);
}

// ---------------------------------------------------------------------------
// BindingResult — the outcome of every conversion and decoder: a value and an
// ok flag. New results are Empty and ok. A failure resets the value and makes
// it {"error": message} with ok clear; the first error a caller keeps wins.
class [[nodiscard]] BindingResult {
public:
    BindingResult() = default;
    BindingResult(const BindingResult& other) = default;
    BindingResult(BindingResult&& other) = default;
    BindingResult& operator=(const BindingResult& other) = default;
    BindingResult& operator=(BindingResult&& other) = default;
    ~BindingResult() = default;

    bool ok() const noexcept { return ok_; }
    bool failed() const noexcept { return !ok_; }
    explicit operator bool() const noexcept { return ok_; }

    BindingProperty& value() noexcept { return value_; }
    const BindingProperty& value() const noexcept { return value_; }

    // Drops the value, makes it {"error": message}, clears ok. The message may
    // point into this result's own value.
    void setError(std::string_view message);
    // Takes the error message of another, failed result ("" when it has none).
    void setErrorFrom(const BindingResult& other);
    // The "error" field's string; "" when absent or not a string.
    std::string_view errorMessage() const noexcept;
    // Back to a new result: Empty and ok.
    void clear() noexcept;

private:
    BindingProperty value_;
    bool ok_ = true;
};

}  // namespace Tarvik
