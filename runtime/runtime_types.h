// runtime_types.h — the records every plugin module registers for itself.
//
// Defines: the native records of the runtime's own types (PluginManagerState,
// PluginManagerResource, PluginResourceEventType, Resource — registered as
// PluginResourceEvent —, PluginVdspEvent, PluginVdspResponse, PluginServiceProxyResponse),
// the names of the runtime's five events and registerRuntimeTypes, which enters the types and
// events into a module's registry with the tag "hclient" and without the module's type-name
// prefix. A type or event registered before keeps its first registration.
#pragma once

#include <cstdint>
#include <string>

#include "binding/property.h"

namespace Tarvik {

class TypeRegistry;

enum class PluginManagerState : int32_t {
    NotReady = 0,
    PluginsInitialized = 1,
};

struct PluginManagerResource {
    PluginManagerState state = PluginManagerState::NotReady;
};

enum class PluginResourceEventType : int32_t {
    Create = 0,
    Update = 1,
    Delete = 2,
};

// One changed resource, the payload of "OnJsonApiEvent" and its derived event names.
struct Resource {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    BindingProperty data;  //!< any value; Empty for a deletion
};

struct PluginVdspEvent {
    std::string clientId;
    std::string subtopic;
    std::string typeName;
    BindingProperty body;
};

struct PluginVdspResponse {
    std::string typeName;
    BindingProperty body;
};

// A backend reply delivered through the login plugin's service proxy; every field is text.
struct PluginServiceProxyResponse {
    std::string uuid;
    std::string serviceName;
    std::string methodName;
    std::string payload;  //!< JSON text
    std::string status;
    std::string error;  //!< empty on success
};

inline constexpr const char* kRuntimeTypeTag = "hclient";

inline constexpr const char* kJsonApiEvent = "OnJsonApiEvent";
inline constexpr const char* kVdspEvent = "OnVdspEvent";
inline constexpr const char* kServiceProxyUuidEvent = "OnServiceProxyUuidEvent";
inline constexpr const char* kServiceProxyMethodEvent = "OnServiceProxyMethodEvent";
inline constexpr const char* kServiceProxyAsyncEvent = "OnServiceProxyAsyncEvent";

// Registers the seven types and then the five events, in that order.
void registerRuntimeTypes(TypeRegistry& registry);

}  // namespace Tarvik
