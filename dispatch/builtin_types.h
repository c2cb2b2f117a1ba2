// builtin_types.h — the records every module registers for itself, tagged "$builtin".
//
// Defines: the native records that describe an API in help documents (BindingHelpFormat and
// the BindingFull*Help structures), the states and events of asynchronous operations
// (BindingAsyncState, BindingGenericEvent, BindingCallbackEvent, BindingGenericAsyncEvent,
// BindingAsyncFailureEvent, BindingAsyncCancelEvent), the "OnCallback" event and
// registerBuiltinTypes, which enters them into a registry once, before anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/property.h"

namespace Tarvik {

class TypeRegistry;

enum class BindingHelpFormat : int32_t {
    Full = 1,
    Epytext = 2,
};

struct BindingFullTypeIdentifier {
    std::string type;
    std::string elementType;
};

struct BindingFullArgumentHelp {
    std::string name;
    std::string description;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullFunctionHelp {
    std::string name;
    std::string nameSpace;
    std::vector<BindingFullArgumentHelp> arguments;
    BindingFullTypeIdentifier returns;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
};

struct BindingFullEnumValueHelp {
    std::string name;
    std::string description;
    int32_t value = 0;
};

struct BindingFullFieldHelp {
    std::string name;
    std::string description;
    uint32_t offset = 0;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullTypeHelp {
    std::string name;
    std::string nameSpace;
    uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    std::vector<BindingFullFieldHelp> fields;
    std::vector<BindingFullEnumValueHelp> values;
};

struct BindingFullEventHelp {
    std::string name;
    std::string nameSpace;
    BindingFullTypeIdentifier type;
    std::string description;
    std::vector<std::string> tags;
};

struct BindingFullApiHelp {
    std::vector<BindingFullFunctionHelp> functions;
    std::vector<BindingFullTypeHelp> types;
    std::vector<BindingFullEventHelp> events;
};

enum class BindingAsyncState : int32_t {
    None = 0,
    Running = 1,
    Cancelling = 2,
    Cancelled = 3,
    Succeeded = 4,
    Failed = 5,
};

struct BindingGenericEvent {
    BindingProperty data;
};

struct BindingCallbackEvent {
    uint32_t id = 0;
    std::vector<BindingProperty> parameters;
};

struct BindingGenericAsyncEvent {
    uint32_t asyncToken = 0;
    BindingProperty data;
};

struct BindingAsyncFailureEvent {
    uint32_t asyncToken = 0;
    std::string error;
};

struct BindingAsyncCancelEvent {
    uint32_t asyncToken = 0;
};

inline constexpr const char* kBuiltinTag = "$builtin";
inline constexpr const char* kCallbackEvent = "OnCallback";

// The help records, the asynchronous-operation records and then "OnCallback", in that order.
// A type or event that exists already is left as it was.
void registerBuiltinTypes(TypeRegistry& registry);

}  // namespace Tarvik
