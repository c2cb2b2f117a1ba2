// type_registry.h — the catalogue of native structures, enumerations, functions and events.
//
// Defines: TypeCode and its names, TypeDescriptor, FieldFlags, FieldConverter (the per-field
// pair of conversions), FieldRecord, EnumeratorRecord, TypeRecord, EventRecord,
// ArgumentRecord, FunctionRecord, TypeBuilder, EventBuilder and TypeRegistry with its lookups.
//
// One registry per plugin module. It is filled while the module starts and read afterwards;
// one mutex guards every map, and records never change once the module runs, so a caller
// reads a record it looked up without the lock. Registration never fails visibly: a second
// type (or event, or function) of an existing name is ignored, and a field whose type is not
// registered yet keeps a null type reference that conversions report as an unregistered
// structure. The typed adders (addStruct, addEnum, StructBuilder, EnumBuilder) live with the
// conversions in binding/convert.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/type_identity.h"

namespace Tarvik {

class BindingProperty;
class BindingResult;
class TypeRegistry;
struct TypeRecord;

// Native type codes of field descriptors; the names fill the type name of conversion messages.
enum class TypeCode : uint32_t {
    None = 0,       //!< no type (a function without result); name ""
    Bool = 1,       //!< "bool"
    Int8 = 2,       //!< "int8"
    UInt8 = 3,      //!< "uint8"
    Int16 = 4,      //!< "int16"
    UInt16 = 5,     //!< "uint16"
    Int32 = 6,      //!< "int32"
    UInt32 = 7,     //!< "uint32"
    Int64 = 8,      //!< "int64"
    UInt64 = 9,     //!< "uint64"
    Float = 10,     //!< "float": 32-bit float
    Double = 11,    //!< "double"
    String = 12,    //!< "string": byte string
    Object = 13,    //!< "object": a BindingProperty held as is, converted by copying
    Blob = 14,      //!< "blob": byte vector (no converter in this program)
    Vector = 15,    //!< "vector": sequence of the element type
    Enum = 16,      //!< "enum": a registered enumeration
    Struct = 17,    //!< "struct": a registered structure
    Callback = 18,  //!< "callback": a callback reference (no converter in this program)
    Map = 19,       //!< "map": map from string to the element type
};

// The name of a code; "" for any code outside 1..19. The view is NUL-terminated.
std::string_view typeCodeName(uint32_t code) noexcept;
inline std::string_view typeCodeName(TypeCode code) noexcept {
    return typeCodeName(static_cast<uint32_t>(code));
}

// The type of a field, argument or result: three words.
struct TypeDescriptor {
    TypeCode code = TypeCode::None;
    // For vector and map: the element's (mapped value's) code; otherwise None.
    TypeCode elementCode = TypeCode::None;
    // For enum and struct, or a vector or map of them: the registered record; null when the
    // type was not registered when the descriptor was made.
    const TypeRecord* type = nullptr;

    bool operator==(const TypeDescriptor&) const = default;
};

// The type name a description shows for a descriptor: the record's name for enums and
// structs ("enum" or "struct" when the record is missing), otherwise the code's name.
std::string_view descriptorTypeName(const TypeDescriptor& descriptor) noexcept;
// The element's type name of a vector or map descriptor, named as above; "" otherwise.
std::string_view descriptorElementTypeName(const TypeDescriptor& descriptor) noexcept;

// Bits of FieldRecord::flags.
enum FieldFlags : uint32_t {
    kFieldNoFlags = 0,
    kFieldOmitDefault = 1,  //!< building a value leaves the field out when it holds its default
    kFieldRequired = 2,     //!< assigning a structure that lacks the field is an error
};

// The conversions of one native field type, both directions. Failures go into the result;
// nothing throws. A converter is stateless and owned by its FieldRecord.
class FieldConverter {
public:
    // Converts input into the native field at address, or fails result with the message of
    // the conversion tables; name is the text messages use, type the descriptor's record.
    // Once result has failed, scalar fields receive their neutral value (0, false, "") and
    // containers stop before touching further members: the first error wins. Nothing reads
    // input after a failure, so input may live inside result's own value.
    virtual void assign(BindingResult& result, void* address, const BindingProperty& input,
                        std::string_view name, const TypeRecord* type, const TypeRegistry& registry,
                        uint32_t flags) const = 0;
    // Builds the value of the native field into result's value; fails result only when the
    // native value cannot be represented (an unregistered structure).
    virtual void build(BindingResult& result, const void* address, const TypeRecord* type,
                       const TypeRegistry& registry) const = 0;
    // build() into any value of a tree (a structure's field, an element), with the failure
    // reported to status, which must not hold out. Returns false on failure; out is then
    // unspecified. Structures build their fields this way, without a temporary tree per field.
    virtual bool buildInto(BindingProperty& out, BindingResult& status, const void* address,
                           const TypeRecord* type, const TypeRegistry& registry) const = 0;
    virtual ~FieldConverter() = default;
};

// One field of a registered structure.
struct FieldRecord {
    std::string name;   //!< the member name every encoding uses
    uint32_t nameHash;  //!< FNV-1a of name
    std::string description;
    const TypeIdentity* nativeIdentity;  //!< identity of the field's native type
    uint32_t offset;                     //!< byte offset inside the native structure
    TypeDescriptor type;
    TypeDescriptor secondType;  //!< supplied by the registering code; conversions ignore it
    uint32_t flags;             //!< FieldFlags
    std::unique_ptr<FieldConverter> converter;
    const TypeRecord* owner;
    uint8_t lastByte;  //!< supplied by the registering code; handed to the host as is
};

// One enumerator; its name is the key of TypeRecord::enumerators.
struct EnumeratorRecord {
    int32_t number;
    std::string description;
    const TypeRecord* owner;
};

// One registered structure or enumeration.
struct TypeRecord {
    uint32_t size;  //!< native size in bytes
    bool isEnum;
    std::string name;  //!< full name, unique in the registry
    uint32_t id;       //!< copied from identity
    const TypeIdentity* identity;
    std::string description;
    std::string nameSpace;  //!< the second text, for the help documents
    std::vector<std::string> tags;
    std::vector<FieldRecord> fields;  //!< registration order (structures)
    // Indices into fields in ascending name order (unsigned bytes), for building
    // structures by appending; empty when two fields share a name.
    std::vector<uint32_t> keyOrder;
    // Byte order of the names (enumerations).
    std::map<std::string, EnumeratorRecord, std::less<>> enumerators;
    const TypeRegistry* registry;
};

// One registered event.
struct EventRecord {
    std::string name;
    const TypeRecord* payloadType;  //!< null when the payload type was not registered
    std::string nameSpace;
    std::string description;
    std::vector<std::string> tags;
};

// One argument of an exposed function; the dispatcher fills it.
struct ArgumentRecord {
    std::string name;
    uint32_t nameHash = 0;  //!< FNV-1a of name
    std::string description;
    bool optional = false;
    TypeDescriptor type;
    TypeDescriptor secondType;  //!< replaces type in descriptions when its code is not None
    std::vector<std::string> tags;
};

// One exposed function; the registry stores it, the dispatcher gives it meaning.
struct FunctionRecord {
    std::string name;
    std::vector<ArgumentRecord> arguments;
    TypeDescriptor resultType;
    TypeDescriptor secondResultType;  //!< replaces resultType in descriptions when set
    std::vector<std::string> tags;
    std::string nameSpace;
    std::string description;
    std::string help;
    bool threadSafe = false;
    bool async = false;
    const TypeRegistry* registry = nullptr;
};

// Adds to one type record. When the type's name was registered before, exists() is true and
// every step does nothing, so the first registration stays as it was.
class TypeBuilder {
public:
    TypeBuilder(TypeRegistry& registry, TypeRecord* record, bool exists)
        : registry_(&registry), record_(record), exists_(exists) {}

    TypeRecord* record() const { return record_; }
    TypeRegistry& registry() const { return *registry_; }
    bool exists() const { return exists_; }

    TypeBuilder& addTags(std::span<const std::string> tags);
    TypeBuilder& addTags(std::initializer_list<std::string_view> tags);
    TypeBuilder& setDescription(std::string_view description);
    TypeBuilder& setNameSpace(std::string_view nameSpace);
    // Appends a field. secondType is kept only when its code is not None.
    TypeBuilder& addField(std::string_view name, std::string_view description, uint32_t offset,
                          const TypeIdentity& nativeIdentity, const TypeDescriptor& type,
                          const TypeDescriptor& secondType, uint32_t flags,
                          std::unique_ptr<FieldConverter> converter, uint8_t lastByte = 0);
    // Inserts an enumerator; an existing name gets the new number and description.
    TypeBuilder& addEnumerator(std::string_view name, int32_t number,
                               std::string_view description = {});

private:
    void placeInKeyOrder();

    TypeRegistry* registry_;
    TypeRecord* record_;
    bool exists_;
};

// Sets the texts of a new event; does nothing when the event existed.
class EventBuilder {
public:
    EventBuilder(TypeRegistry& registry, EventRecord* record, bool exists)
        : registry_(&registry), record_(record), exists_(exists) {}

    EventRecord* record() const { return record_; }
    bool exists() const { return exists_; }

    EventBuilder& addTags(std::initializer_list<std::string_view> tags);
    EventBuilder& setDescription(std::string_view description);
    EventBuilder& setNameSpace(std::string_view nameSpace);

private:
    TypeRegistry* registry_;
    EventRecord* record_;
    bool exists_;
};

template <class S>
class StructBuilder;
template <class E>
class EnumBuilder;

class TypeRegistry {
public:
    TypeRegistry();
    ~TypeRegistry();
    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

    // Registration. beginType finds the name or enters a new record by name and, unless the
    // identity is kNoTypeIdentity, by id (the first type of an id keeps it).
    TypeBuilder beginType(std::string_view name, uint32_t size, const TypeIdentity& identity,
                          bool isEnum);
    // Typed forms with the native size and StaticType identity (defined in binding/convert.h):
    //     registry.addStruct<Point>("Point").field("x", &Point::x).field("y", &Point::y);
    //     registry.addEnum<Color>("Color").value("Red", Color::Red);
    template <class S>
    StructBuilder<S> addStruct(std::string_view name);
    template <class E>
    EnumBuilder<E> addEnum(std::string_view name);

    // The payload type is looked up now; an unregistered one stays null.
    EventBuilder beginEvent(std::string_view name, const TypeIdentity& payload);
    // The record of that name, new (exists false) or the one entered before (exists true).
    // The dispatcher fills a new record's arguments and types before the module runs.
    std::pair<FunctionRecord*, bool> beginFunction(std::string_view name);

    // Lookups: each holds the lock for the search only; records are not copied.
    const TypeRecord* typeByIdentity(const TypeIdentity& identity) const;
    const TypeRecord* typeById(uint32_t id) const;
    const TypeRecord* typeByName(std::string_view name) const;
    // The first name, in name order, of the enumerator with that number in the enum type of
    // identity; null when the type or the number is not registered.
    const char* enumeratorName(const TypeIdentity& identity, int32_t number) const;
    bool enumHasNumber(const TypeRecord* record, int32_t number) const;
    // The number of the enumerator named exactly name (case-sensitive bytes).
    std::optional<int32_t> enumNumberOfName(const TypeRecord* record, std::string_view name) const;
    const EventRecord* eventByName(std::string_view name) const;
    const FunctionRecord* functionByName(std::string_view name) const;

    // Copies of the lists, in registration order, taken under the lock (help documents).
    std::vector<const TypeRecord*> snapshotTypes() const;
    std::vector<const EventRecord*> snapshotEvents() const;
    std::vector<const FunctionRecord*> snapshotFunctions() const;

private:
    friend class TypeBuilder;
    friend class EventBuilder;

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<TypeRecord>, std::less<>> typesByName_;
    std::unordered_map<uint32_t, TypeRecord*> typesById_;
    std::vector<const TypeRecord*> typeOrder_;
    std::map<std::string, std::unique_ptr<EventRecord>, std::less<>> eventsByName_;
    std::vector<const EventRecord*> eventOrder_;
    std::map<std::string, std::unique_ptr<FunctionRecord>, std::less<>> functionsByName_;
    std::vector<const FunctionRecord*> functionOrder_;
};

}  // namespace Tarvik
