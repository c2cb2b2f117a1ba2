/*
 * Keeps the catalogue of types, events and functions, and gives the names shown for type codes. A
 * begin call looks a name up under the registry's mutex and either finds the earlier record or
 * enters a new one, which the by-name map owns while the order list, and for types the id map,
 * hold plain pointers to it. The type and event builders returned from there write into that
 * record, taking the same mutex for each step, and turn into no-ops when the name was already
 * taken. Lookups lock only for the search and hand out pointers into the registry, so these must
 * not outlive it.
 */
#include "binding/type_registry.h"

#include <algorithm>

#include "binding/property.h"

namespace Tarvik {

std::string_view typeCodeName(uint32_t code) noexcept {
    // Indexed by the numeric value of TypeCode, so the order here must follow the enum exactly.
    // Code 12 gives "string" and 19 gives "map"; 20 is past the end and falls back to the empty
    // entry 0.
    static constexpr std::string_view kNames[] = {
        "",       "bool",   "int8",   "uint8",  "int16",    "uint16", "int32",
        "uint32", "int64",  "uint64", "float",  "double",   "string", "object",
        "blob",   "vector", "enum",   "struct", "callback", "map",
    };
    return code < std::size(kNames) ? kNames[code] : kNames[0];
}

namespace {

std::string_view recordOrCodeName(TypeCode code, const TypeRecord* record) {
    // The result is a view into the record's own name, so it lasts only as long as the record.
    // With a null record, Enum still gives "enum" and Struct gives "struct".
    if ((code == TypeCode::Enum || code == TypeCode::Struct) && record != nullptr) {
        return record->name;
    }
    return typeCodeName(code);
}

}  // namespace

std::string_view descriptorTypeName(const TypeDescriptor& descriptor) noexcept {
    return recordOrCodeName(descriptor.code, descriptor.type);
}

std::string_view descriptorElementTypeName(const TypeDescriptor& descriptor) noexcept {
    if (descriptor.code != TypeCode::Vector && descriptor.code != TypeCode::Map) {
        return {};
    }
    // For containers, type refers to the element's record, so the same helper works with
    // elementCode: a vector of a struct registered as "Point" gives "Point", a vector of Int32
    // gives "int32".
    return recordOrCodeName(descriptor.elementCode, descriptor.type);
}

// ---------------------------------------------------------------------------
// Builders

TypeBuilder& TypeBuilder::addTags(std::span<const std::string> tags) {
    // exists_ is fixed when the builder is made, so it can be tested before taking the lock.
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        record_->tags.insert(record_->tags.end(), tags.begin(), tags.end());
    }
    return *this;
}

TypeBuilder& TypeBuilder::addTags(std::initializer_list<std::string_view> tags) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        for (std::string_view tag : tags) {
            record_->tags.emplace_back(tag);
        }
    }
    return *this;
}

TypeBuilder& TypeBuilder::setDescription(std::string_view description) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        record_->description = description;
    }
    return *this;
}

TypeBuilder& TypeBuilder::setNameSpace(std::string_view nameSpace) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        record_->nameSpace = nameSpace;
    }
    return *this;
}

TypeBuilder& TypeBuilder::addField(std::string_view name, std::string_view description,
                                   uint32_t offset, const TypeIdentity& nativeIdentity,
                                   const TypeDescriptor& type, const TypeDescriptor& secondType,
                                   uint32_t flags, std::unique_ptr<FieldConverter> converter,
                                   uint8_t lastByte) {
    // For an existing type the converter passed in is simply destroyed on return, as nothing takes
    // it over.
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        // Only the address of nativeIdentity is stored, so it must outlive the record.
        record_->fields.push_back(FieldRecord{
            std::string(name),
            fnv1aHash(name),
            std::string(description),
            &nativeIdentity,
            offset,
            type,
            secondType.code != TypeCode::None ? secondType : TypeDescriptor{},
            flags,
            std::move(converter),
            record_,
            lastByte,
        });
        // Must follow push_back and stay under the lock: it takes the last field as the new one
        // and does no locking itself.
        placeInKeyOrder();
    }
    return *this;
}

// Keeps keyOrder sorted as fields arrive; a repeated name gives it up for good.
void TypeBuilder::placeInKeyOrder() {
    std::vector<FieldRecord>& fields = record_->fields;
    std::vector<uint32_t>& order = record_->keyOrder;
    const auto added = static_cast<uint32_t>(fields.size() - 1);
    // While the order is intact it holds one index for each earlier field. After a repeated name
    // it is empty with at least two fields present, so the sizes differ from then on and it is
    // never restarted half filled.
    if (order.size() != added) {
        return;
    }
    const std::string_view name = fields[added].name;
    auto at = std::lower_bound(order.begin(), order.end(), name,
                               [&fields](uint32_t index, std::string_view text) {
                                   return std::string_view(fields[index].name) < text;
                               });
    // lower_bound stops at the first name not less than the new one, so an equal name can only be
    // at this position.
    if (at != order.end() && fields[*at].name == name) {
        order.clear();
        order.shrink_to_fit();
        return;
    }
    order.insert(at, added);
}

TypeBuilder& TypeBuilder::addEnumerator(std::string_view name, int32_t number,
                                        std::string_view description) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        // Built once and moved into whichever branch runs. Within a new type the last value for a
        // repeated enumerator name wins, unlike repeated types, where the first registration
        // stays.
        EnumeratorRecord entry{number, std::string(description), record_};
        auto found = record_->enumerators.find(name);
        if (found != record_->enumerators.end()) {
            found->second = std::move(entry);
        } else {
            record_->enumerators.emplace(std::string(name), std::move(entry));
        }
    }
    return *this;
}

EventBuilder& EventBuilder::addTags(std::initializer_list<std::string_view> tags) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        for (std::string_view tag : tags) {
            record_->tags.emplace_back(tag);
        }
    }
    return *this;
}

EventBuilder& EventBuilder::setDescription(std::string_view description) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        record_->description = description;
    }
    return *this;
}

EventBuilder& EventBuilder::setNameSpace(std::string_view nameSpace) {
    if (!exists_) {
        std::lock_guard lock(registry_->mutex_);
        record_->nameSpace = nameSpace;
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Registration

TypeRegistry::TypeRegistry() = default;
TypeRegistry::~TypeRegistry() = default;

TypeBuilder TypeRegistry::beginType(std::string_view name, uint32_t size,
                                    const TypeIdentity& identity, bool isEnum) {
    // Held across both the search and the insertion, so two threads registering one name cannot
    // both enter a record.
    std::lock_guard lock(mutex_);
    auto found = typesByName_.find(name);
    if (found != typesByName_.end()) {
        // The size, identity and isEnum given with a repeated name are ignored.
        return TypeBuilder(*this, found->second.get(), true);
    }
    auto record = std::make_unique<TypeRecord>();
    record->size = size;
    record->isEnum = isEnum;
    record->name = name;
    record->id = identity.id;
    record->identity = &identity;
    record->registry = this;
    // Taken before the unique_ptr moves into the map. The record stays at this heap address
    // however the maps grow, which keeps the pointers in the id map and the order list valid.
    TypeRecord* entered = record.get();
    typesByName_.emplace(std::string(name), std::move(record));
    if (!identity.isNone()) {
        // emplace leaves an existing key alone, so a second name for the same identity is found by
        // name while the id still leads to the first record.
        typesById_.emplace(identity.id, entered);
    }
    typeOrder_.push_back(entered);
    return TypeBuilder(*this, entered, false);
}

EventBuilder TypeRegistry::beginEvent(std::string_view name, const TypeIdentity& payload) {
    // Must come before the lock below: the lookup locks the same mutex, which is not recursive, so
    // doing it afterwards would deadlock.
    const TypeRecord* payloadType = typeByIdentity(payload);
    std::lock_guard lock(mutex_);
    auto found = eventsByName_.find(name);
    if (found != eventsByName_.end()) {
        return EventBuilder(*this, found->second.get(), true);
    }
    auto record = std::make_unique<EventRecord>();
    record->name = name;
    record->payloadType = payloadType;
    EventRecord* entered = record.get();
    eventsByName_.emplace(std::string(name), std::move(record));
    eventOrder_.push_back(entered);
    return EventBuilder(*this, entered, false);
}

std::pair<FunctionRecord*, bool> TypeRegistry::beginFunction(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto found = functionsByName_.find(name);
    if (found != functionsByName_.end()) {
        // The caller gets the bare record and the flag instead of a builder, so it must check the
        // flag itself before filling anything in.
        return {found->second.get(), true};
    }
    auto record = std::make_unique<FunctionRecord>();
    record->name = name;
    record->registry = this;
    FunctionRecord* entered = record.get();
    functionsByName_.emplace(std::string(name), std::move(record));
    functionOrder_.push_back(entered);
    return {entered, false};
}

// ---------------------------------------------------------------------------
// Lookups

const TypeRecord* TypeRegistry::typeByIdentity(const TypeIdentity& identity) const {
    // Types registered under kNoTypeIdentity are never put into the id map, so the search is
    // skipped.
    return identity.isNone() ? nullptr : typeById(identity.id);
}

const TypeRecord* TypeRegistry::typeById(uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto found = typesById_.find(id);
    return found != typesById_.end() ? found->second : nullptr;
}

const TypeRecord* TypeRegistry::typeByName(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = typesByName_.find(name);
    return found != typesByName_.end() ? found->second.get() : nullptr;
}

const char* TypeRegistry::enumeratorName(const TypeIdentity& identity, int32_t number) const {
    if (identity.isNone()) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto found = typesById_.find(identity.id);
    if (found == typesById_.end() || !found->second->isEnum) {
        return nullptr;
    }
    for (const auto& [name, enumerator] : found->second->enumerators) {
        if (enumerator.number == number) {
            // Points at the map's key, not a copy, and stays valid while the enumerator remains in
            // the record. The scan goes in name order: with "Alpha" and "Beta" both 1, number 1
            // gives "Alpha".
            return name.c_str();
        }
    }
    return nullptr;
}

bool TypeRegistry::enumHasNumber(const TypeRecord* record, int32_t number) const {
    if (record == nullptr) {
        return false;
    }
    // The lock belongs to this registry, so it guards the enumerators only if record was entered
    // here.
    std::lock_guard lock(mutex_);
    for (const auto& entry : record->enumerators) {
        if (entry.second.number == number) {
            return true;
        }
    }
    return false;
}

std::optional<int32_t> TypeRegistry::enumNumberOfName(const TypeRecord* record,
                                                      std::string_view name) const {
    if (record == nullptr) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    auto found = record->enumerators.find(name);
    if (found == record->enumerators.end()) {
        // An empty optional keeps an unknown name apart from an enumerator whose number is 0.
        return std::nullopt;
    }
    return found->second.number;
}

const EventRecord* TypeRegistry::eventByName(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = eventsByName_.find(name);
    return found != eventsByName_.end() ? found->second.get() : nullptr;
}

const FunctionRecord* TypeRegistry::functionByName(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = functionsByName_.find(name);
    return found != functionsByName_.end() ? found->second.get() : nullptr;
}

std::vector<const TypeRecord*> TypeRegistry::snapshotTypes() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so later registrations do not disturb a caller
    // walking it. Only the pointers are copied; the records remain the registry's.
    return typeOrder_;
}

std::vector<const EventRecord*> TypeRegistry::snapshotEvents() const {
    std::lock_guard lock(mutex_);
    return eventOrder_;
}

std::vector<const FunctionRecord*> TypeRegistry::snapshotFunctions() const {
    std::lock_guard lock(mutex_);
    return functionOrder_;
}

}  // namespace Tarvik
