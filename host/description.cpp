/*
 * Copies a plugin's self-description, a tree of C records that are both arrays and linked chains,
 * into plain C++ records. readDescription walks functions, types and events in turn through
 * walkList, whose visitor turns each raw record into an owned one. Inconsistencies do not stop the
 * reading: they are added to one shared problems list, each with a path such as
 * "functions[2].arguments[0]", so a caller must look at that list to know whether the result is
 * complete. The remaining functions look up entries by name and turn numeric codes into text.
 */
#include "host/description.h"

#include <string_view>

namespace Tarvik::Host {
namespace {

// Indexed directly by type code, 0 to 19, so the order is fixed. typeText relies on the same
// positions when it tests for 15 (vector), 16 (enum), 17 (struct) and 19 (map).
constexpr const char* kTypeCodeNames[] = {"",       "bool",   "int8",   "uint8",    "int16",
                                          "uint16", "int32",  "uint32", "int64",    "uint64",
                                          "float",  "double", "string", "object",   "blob",
                                          "vector", "enum",   "struct", "callback", "map"};

// Copies the text, and turns null into an empty string because building a std::string from a null
// pointer is undefined. Callers therefore cannot tell a missing text from an empty one.
std::string text(const char* value) {
    return value != nullptr ? value : "";
}

std::vector<std::string> texts(const char* const* array, uint32_t count, const std::string& where,
                               std::vector<std::string>& problems) {
    std::vector<std::string> result;
    if (array == nullptr) {
        // A null array with a count of 0 is the normal way to say "no texts" and passes without a
        // problem.
        if (count != 0) {
            problems.push_back(where + ": null text array with " + std::to_string(count) +
                               " entries");
        }
        return result;
    }
    // Checked before reserve and before the first element is read, so a garbage count causes
    // neither a huge allocation nor a read far past the array. A count equal to the limit is still
    // accepted.
    if (count > kMaxDescriptionEntries) {
        problems.push_back(where + ": " + std::to_string(count) + " texts is not plausible");
        return result;
    }
    result.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A null element becomes an empty string instead of being skipped, so positions and the
        // count stay as the plugin gave them.
        result.push_back(text(array[i]));
    }
    return result;
}

// Walks one array of records whose first word chains them: the chain must run
// through the array in order and end with null at the last record.
template <typename Record, typename Visit>
void walkList(const Record* first, uint32_t count, const std::string& where,
              std::vector<std::string>& problems, Visit visit) {
    if (first == nullptr) {
        if (count != 0) {
            problems.push_back(where + ": null array with " + std::to_string(count) + " records");
        }
        return;
    }
    // An implausible count drops the whole list: no record is visited, and the caller sees an
    // empty list plus this problem.
    if (count > kMaxDescriptionEntries) {
        problems.push_back(where + ": " + std::to_string(count) + " records is not plausible");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Record& record = first[i];
        // With a count of 3, record 0 must link to &first[1], record 1 to &first[2], and record 2
        // to null.
        const Record* expected = i + 1 < count ? &first[i + 1] : nullptr;
        if (record.next != expected) {
            problems.push_back(where + "[" + std::to_string(i) + "]: next link " +
                               (expected == nullptr ? "is not null in the last record"
                                                    : "does not point at the following record"));
        }
        // Records are reached by index and the link is only compared, never followed. A wrong link
        // is thus reported while its record is still read, and the loop ends after count steps
        // even if the chain is circular.
        visit(record, where + "[" + std::to_string(i) + "]");
    }
}

// Copies the texts and numbers of one function, then its nested lists, extending where for each so
// that problems name the exact spot.
FunctionInfo readFunction(const QeHostFunctionRecord& record, const std::string& where,
                          std::vector<std::string>& problems) {
    FunctionInfo info;
    // A borrowed pointer into the plugin's own record, unlike the copied texts around it; it must
    // not be used after the plugin's description is gone.
    info.record = &record;
    info.name = text(record.name);
    info.nameSpace = text(record.nameSpace);
    info.resultTypeCode = record.resultTypeCode;
    info.resultElementTypeCode = record.resultElementTypeCode;
    info.resultTypeName = text(record.resultTypeName);
    info.description = text(record.description);
    info.help = text(record.help);
    info.threadSafe = record.threadSafe != 0;
    info.async = text(record.async);
    info.tags = texts(record.tags, record.tagCount, where + ".tags", problems);
    info.path = text(record.path);
    info.method = record.method;
    info.customMethod = text(record.customMethod);
    info.flag = record.flag;
    if (record.reserved != 0) {
        problems.push_back(where + ": reserved word is not 0");
    }
    // Must run before the locations are read, since those are matched to info.arguments by
    // position.
    walkList(record.arguments, record.argumentCount, where + ".arguments", problems,
             [&](const QeHostArgumentRecord& argument, const std::string&) {
                 ArgumentInfo a;
                 a.name = text(argument.name);
                 a.description = text(argument.description);
                 a.typeCode = argument.typeCode;
                 a.elementTypeCode = argument.elementTypeCode;
                 a.typeName = text(argument.typeName);
                 a.optional = argument.optional != 0;
                 info.arguments.push_back(std::move(a));
             });
    // One location per argument, in argument order, along the chain.
    const QeHostLocationEntry* location = record.locations;
    // This chain carries no count of its own, so the number of arguments bounds the walk. If the
    // chain is shorter, the arguments left over keep their default location.
    for (std::size_t i = 0; i < info.arguments.size() && location != nullptr; ++i) {
        info.arguments[i].location = location->location;
        location = location->next;
    }
    // Also reached when the argument list was rejected above: info.arguments is then empty and the
    // first location already counts as surplus.
    if (location != nullptr) {
        problems.push_back(where + ".locations: more entries than arguments");
    }
    walkList(record.stringLists, record.stringListCount, where + ".stringLists", problems,
             [&](const QeHostStringListEntry& list, const std::string& listWhere) {
                 info.stringLists.push_back(texts(list.texts, list.count, listWhere, problems));
             });
    return info;
}

// A type is a struct or an enum depending on which member array is set; memberCount serves both.
TypeInfo readType(const QeHostTypeRecord& record, const std::string& where,
                  std::vector<std::string>& problems) {
    TypeInfo info;
    info.name = text(record.name);
    info.nameSpace = text(record.nameSpace);
    info.size = record.size;
    info.description = text(record.description);
    info.tags = texts(record.tags, record.tagCount, where + ".tags", problems);
    if (record.fields != nullptr && record.enumerators != nullptr) {
        problems.push_back(where + ": both fields and enumerators");
    }
    // Fields win when both arrays are set. With neither set, the type is read as a struct without
    // fields.
    if (record.fields != nullptr || record.enumerators == nullptr) {
        // Passing 0 for a null array keeps walkList from reporting the mismatch a second time; the
        // check below words it for types.
        uint32_t count = record.fields != nullptr ? record.memberCount : 0;
        if (record.fields == nullptr && record.memberCount != 0) {
            problems.push_back(where + ": no members but a count of " +
                               std::to_string(record.memberCount));
        }
        walkList(record.fields, count, where + ".fields", problems,
                 [&](const QeHostFieldRecord& field, const std::string&) {
                     info.fields.push_back({text(field.name), text(field.description), field.offset,
                                            field.typeCode, field.elementTypeCode,
                                            text(field.typeName)});
                 });
        return info;
    }
    info.isEnum = true;
    walkList(record.enumerators, record.memberCount, where + ".enumerators", problems,
             [&](const QeHostEnumeratorRecord& enumerator, const std::string&) {
                 info.enumerators.push_back(
                     {text(enumerator.name), text(enumerator.description), enumerator.number});
             });
    return info;
}

// Linear search where the first of several equal names wins. The result points into the list, so
// it lasts only until that list is changed or destroyed; null means no match.
template <typename List>
auto findNamed(const List& list, std::string_view name) -> decltype(&list.front()) {
    for (const auto& entry : list) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const FunctionInfo* ApiDescription::findFunction(std::string_view name) const noexcept {
    return findNamed(functions, name);
}
const TypeInfo* ApiDescription::findType(std::string_view name) const noexcept {
    return findNamed(types, name);
}
const EventInfo* ApiDescription::findEvent(std::string_view name) const noexcept {
    return findNamed(events, name);
}

// A null description yields an empty result with one problem, not a failure of the call.
ApiDescription readDescription(const QeHostApiDescription* description) {
    ApiDescription result;
    if (description == nullptr) {
        result.problems.push_back("no description");
        return result;
    }
    walkList(description->functions, description->functionCount, "functions", result.problems,
             [&](const QeHostFunctionRecord& record, const std::string& where) {
                 result.functions.push_back(readFunction(record, where, result.problems));
             });
    walkList(description->types, description->typeCount, "types", result.problems,
             [&](const QeHostTypeRecord& record, const std::string& where) {
                 result.types.push_back(readType(record, where, result.problems));
             });
    walkList(description->events, description->eventCount, "events", result.problems,
             [&](const QeHostEventRecord& record, const std::string& where) {
                 result.events.push_back(
                     {text(record.name), text(record.nameSpace), text(record.payloadTypeName),
                      text(record.description),
                      texts(record.tags, record.tagCount, where + ".tags", result.problems)});
             });
    return result;
}

// Returns "" both for code 0 and for codes past the table, never null, so callers test for an
// empty name.
const char* typeCodeName(uint32_t code) noexcept {
    return code < std::size(kTypeCodeNames) ? kTypeCodeNames[code] : "";
}

// Examples: (15, 12, "") gives "vector<string>", (15, 17, "Order") gives "vector<Order>", (17, 0,
// "Order") gives "struct Order", and an unknown code 25 gives "code 25".
std::string typeText(uint32_t code, uint32_t elementCode, const std::string& typeName) {
    auto element = [&]() -> std::string {
        // Only enum and struct elements have a name of their own; without one they fall back to
        // the plain "enum" or "struct". An element code with no name shows as "?".
        if ((elementCode == 16 || elementCode == 17) && !typeName.empty()) {
            return typeName;
        }
        std::string name = typeCodeName(elementCode);
        return name.empty() ? "?" : name;
    };
    switch (code) {
        case 15:
            return "vector<" + element() + ">";
        case 19:
            return "map<string, " + element() + ">";
        case 16:
        case 17:
            return std::string(typeCodeName(code)) + (typeName.empty() ? "" : " " + typeName);
        case 0:
            return "void";
        default: {
            std::string name = typeCodeName(code);
            return name.empty() ? "code " + std::to_string(code) : name;
        }
    }
}

std::string methodText(uint32_t method, const std::string& customMethod) {
    static constexpr const char* kMethods[] = {"",        "DELETE", "GET",  "HEAD",
                                               "OPTIONS", "PATCH",  "POST", "PUT"};
    // Tested before the table lookup, so a custom method always yields the caller's text, even
    // when that is empty.
    if (method == QE_METHOD_CUSTOM) {
        return customMethod;
    }
    // Method 0 and numbers past the table both give an empty string.
    return method < std::size(kMethods) ? kMethods[method] : "";
}

// Unlike the other two tables, code 0 has a real name here, "any"; only codes from 6 up give "".
const char* locationName(uint32_t location) noexcept {
    static constexpr const char* kLocations[] = {"any",      "query",  "path",
                                                 "reserved", "header", "body"};
    return location < std::size(kLocations) ? kLocations[location] : "";
}

}  // namespace Tarvik::Host
