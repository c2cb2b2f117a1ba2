/*
 * Flattens the registry's types and events into arrays of plain host records that point at each
 * other and can be walked by link or by count. The build first counts everything and sizes the
 * arrays, then fills them in the same order, so the addresses taken during filling stay good.
 * Texts are not copied: names, descriptions and tags point into the registry's own strings, so
 * those records must outlive the table and stay unchanged. Building again replaces the arrays and
 * ends the validity of pointers handed out before.
 */
#include "dispatch/api_description.h"

#include <cstddef>

namespace Tarvik {

namespace {

// Links each record of the array to the next one; the last one's link stays null.
template <class Record>
void chain(std::vector<Record>& records, std::size_t first, std::size_t count) {
    // Written as i + 1 < count because count - 1 would wrap for an empty slice. With first 4 and
    // count 3 it links 4 to 5 and 5 to 6, leaving record 6 as the end.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        records[first + i].next = &records[first + i + 1];
    }
}

template <class Record>
const Record* firstOrNull(const std::vector<Record>& records) {
    // data() of an empty vector need not be null, so the empty case is made explicit.
    return records.empty() ? nullptr : records.data();
}

}  // namespace

uint32_t hostTypeCode(TypeCode code) noexcept {
    const auto value = static_cast<uint32_t>(code);
    // Codes 1 to 19 pass unchanged; anything else becomes 0, so 19 stays 19 and 20 gives 0.
    return value >= 1 && value <= 19 ? value : 0;
}

// The second descriptor wins whenever it is set. The result refers to one of the arguments, so it
// lives only as long as they do.
const TypeDescriptor& describedDescriptor(const TypeDescriptor& first,
                                          const TypeDescriptor& second) noexcept {
    return second.code != TypeCode::None ? second : first;
}

// Only the four kinds that refer to a registered type carry a name. Others, and a missing type,
// give an empty string, never null.
const char* hostTypeName(const TypeDescriptor& descriptor) noexcept {
    switch (descriptor.code) {
        case TypeCode::Enum:
        case TypeCode::Struct:
        case TypeCode::Vector:
        case TypeCode::Map:
            return descriptor.type != nullptr ? descriptor.type->name.c_str() : "";
        default:
            return "";
    }
}

void HostApiTable::build(const TypeRegistry& registry) {
    const std::vector<const TypeRecord*> types = registry.snapshotTypes();
    const std::vector<const EventRecord*> events = registry.snapshotEvents();

    // Sized once before any record points into them, so no array moves afterwards.
    std::size_t fieldCount = 0;
    std::size_t enumeratorCount = 0;
    std::size_t tagCount = 0;
    for (const TypeRecord* type : types) {
        fieldCount += type->fields.size();
        // Must match the fill loop, which exports enumerators only for a type without fields: 2
        // fields and 3 enumerators add 2 and 0 here.
        enumeratorCount += type->fields.empty() ? type->enumerators.size() : 0;
        tagCount += type->tags.size();
    }
    for (const EventRecord* event : events) {
        tagCount += event->tags.size();
    }
    // Fresh records also clear the links of an earlier build, which chain relies on for the last
    // record.
    types_.assign(types.size(), QeHostTypeRecord{});
    fields_.assign(fieldCount, QeHostFieldRecord{});
    enumerators_.assign(enumeratorCount, QeHostEnumeratorRecord{});
    events_.assign(events.size(), QeHostEventRecord{});
    tagTexts_.assign(tagCount, nullptr);

    // These positions run on across all types and are never reset, so each type owns one
    // consecutive slice.
    std::size_t nextField = 0;
    std::size_t nextEnumerator = 0;
    std::size_t nextTag = 0;
    // Packed records: their members are assigned, never bound to references.
    auto copyTags = [&](const std::vector<std::string>& tags) -> const char* const* {
        // Taken before the loop moves nextTag: two tags at position 3 fill slots 3 and 4 and
        // return the address of slot 3. An empty list must not index, as nextTag may already equal
        // the array's size.
        const char* const* array = tags.empty() ? nullptr : &tagTexts_[nextTag];
        for (const std::string& tag : tags) {
            tagTexts_[nextTag++] = tag.c_str();
        }
        return array;
    };

    for (std::size_t t = 0; t < types.size(); ++t) {
        const TypeRecord& type = *types[t];
        QeHostTypeRecord& out = types_[t];
        out.name = type.name.c_str();
        out.nameSpace = type.nameSpace.c_str();
        out.size = type.size;
        out.description = type.description.c_str();
        out.tags = copyTags(type.tags);
        out.tagCount = static_cast<uint32_t>(type.tags.size());
        if (!type.fields.empty()) {
            out.fields = &fields_[nextField];
            out.memberCount = static_cast<uint32_t>(type.fields.size());
            for (const FieldRecord& field : type.fields) {
                QeHostFieldRecord& record = fields_[nextField++];
                const TypeDescriptor& described = describedDescriptor(field.type, field.secondType);
                record.name = field.name.c_str();
                record.description = field.description.c_str();
                record.offset = field.offset;
                record.typeCode = hostTypeCode(described.code);
                record.elementTypeCode = hostTypeCode(described.elementCode);
                record.typeName = hostTypeName(described);
                record.lastByte = field.lastByte;
            }
            // nextField is now past this type's slice, so subtracting the count gives its start.
            // Linking only the slice keeps one type's fields from running into the next type's.
            chain(fields_, nextField - type.fields.size(), type.fields.size());
        } else if (!type.enumerators.empty()) {
            out.enumerators = &enumerators_[nextEnumerator];
            out.memberCount = static_cast<uint32_t>(type.enumerators.size());
            // Bound by reference on purpose: the stored pointers must aim at the registry's
            // strings, not at a copy that ends with the iteration.
            for (const auto& [name, enumerator] : type.enumerators) {
                QeHostEnumeratorRecord& record = enumerators_[nextEnumerator++];
                record.name = name.c_str();
                record.description = enumerator.description.c_str();
                record.number = enumerator.number;
            }
            chain(enumerators_, nextEnumerator - type.enumerators.size(), type.enumerators.size());
        }
    }
    chain(types_, 0, types_.size());

    for (std::size_t e = 0; e < events.size(); ++e) {
        const EventRecord& event = *events[e];
        QeHostEventRecord& out = events_[e];
        out.name = event.name.c_str();
        out.nameSpace = event.nameSpace.c_str();
        // An event without a payload gets an empty name rather than null.
        out.payloadTypeName = event.payloadType != nullptr ? event.payloadType->name.c_str() : "";
        out.description = event.description.c_str();
        // Event tags continue in the shared array right after the last type's tags.
        out.tags = copyTags(event.tags);
        out.tagCount = static_cast<uint32_t>(event.tags.size());
    }
    chain(events_, 0, events_.size());

    // Set last, from the finished arrays; an empty array gives null with a count of 0.
    description_.types = firstOrNull(types_);
    description_.typeCount = static_cast<uint32_t>(types_.size());
    description_.events = firstOrNull(events_);
    description_.eventCount = static_cast<uint32_t>(events_.size());
}

}  // namespace Tarvik
