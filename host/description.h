// description.h — the plugin's API description, read from its packed records.
//
// Defines: the plain C++ view of the description a plugin hands over at the
// handshake (FunctionInfo with its arguments and locations, TypeInfo with
// fields or enumerators, EventInfo), readDescription (walks the three lists,
// checking that each array's chain links agree with its count) and the names
// of type codes, methods and locations used when printing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/qor_queue_eligibility.h"

namespace Tarvik::Host {

struct ArgumentInfo {
    std::string name;
    std::string description;
    uint32_t typeCode = 0;
    uint32_t elementTypeCode = 0;
    std::string typeName;
    bool optional = false;
    uint32_t location = 0;  // QeArgumentLocation; 0 when the route lists none for it
};

struct FunctionInfo {
    const QeHostFunctionRecord* record = nullptr;  // for calls
    std::string name;
    std::string nameSpace;
    std::vector<ArgumentInfo> arguments;
    uint32_t resultTypeCode = 0;
    uint32_t resultElementTypeCode = 0;
    std::string resultTypeName;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
    std::string path;
    uint32_t method = 0;
    std::string customMethod;
    uint8_t flag = 0;
    std::vector<std::vector<std::string>> stringLists;
};

struct FieldInfo {
    std::string name;
    std::string description;
    uint32_t offset = 0;
    uint32_t typeCode = 0;
    uint32_t elementTypeCode = 0;
    std::string typeName;
};

struct EnumeratorInfo {
    std::string name;
    std::string description;
    int32_t number = 0;
};

struct TypeInfo {
    std::string name;
    std::string nameSpace;
    uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    // An enum lists enumerators; a struct fields (a struct without fields has neither).
    bool isEnum = false;
    std::vector<FieldInfo> fields;
    std::vector<EnumeratorInfo> enumerators;
};

struct EventInfo {
    std::string name;
    std::string nameSpace;
    std::string payloadTypeName;
    std::string description;
    std::vector<std::string> tags;
};

struct ApiDescription {
    std::vector<FunctionInfo> functions;
    std::vector<TypeInfo> types;
    std::vector<EventInfo> events;
    // Layout faults found while reading (a chain link that disagrees with its
    // array, a null array with a count); empty for a sound description.
    std::vector<std::string> problems;

    const FunctionInfo* findFunction(std::string_view name) const noexcept;
    const TypeInfo* findType(std::string_view name) const noexcept;
    const EventInfo* findEvent(std::string_view name) const noexcept;
};

// Lists longer than this are refused as corrupt rather than walked.
inline constexpr uint32_t kMaxDescriptionEntries = 1u << 20;

ApiDescription readDescription(const QeHostApiDescription* description);

// "bool" ... "map" for 1 to 19, "" otherwise.
const char* typeCodeName(uint32_t code) noexcept;
// A readable type: "uint64", "vector<QorQueueEligibilityQueue>", "map<string, int32>",
// "struct PluginResourceEvent", "enum PluginResourceEventType".
std::string typeText(uint32_t code, uint32_t elementCode, const std::string& typeName);
// "GET", ..., "" for any method, the custom name for method 8.
std::string methodText(uint32_t method, const std::string& customMethod);
// "any", "query", "path", "reserved", "header", "body"; "" above 5.
const char* locationName(uint32_t location) noexcept;

}  // namespace Tarvik::Host
