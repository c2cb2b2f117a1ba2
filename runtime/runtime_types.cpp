/*
 * Describes the runtime's structs and enums to a type registry, then declares the events that
 * carry them. Types are entered under string names, with struct fields tied to member pointers,
 * and the events find their payload types through StaticType identities. The shared tag marks
 * types and events alike.
 */
#include "runtime/runtime_types.h"

#include "binding/convert.h"
#include "binding/static_type.h"
#include "binding/type_registry.h"

namespace Tarvik {

void registerRuntimeTypes(TypeRegistry& registry) {
    // Each enum is entered ahead of the struct with a field of that type, here PluginManagerState
    // before PluginManagerResource.
    registry.addEnum<PluginManagerState>("PluginManagerState")
        .tags({kRuntimeTypeTag})
        .value("NotReady", PluginManagerState::NotReady)
        .value("PluginsInitialized", PluginManagerState::PluginsInitialized);
    // The strings are the registered names, independent of the C++ identifiers: renaming a member
    // changes nothing in the registry as long as its string stays the same.
    registry.addStruct<PluginManagerResource>("PluginManagerResource")
        .tags({kRuntimeTypeTag})
        .field("state", &PluginManagerResource::state);
    registry.addEnum<PluginResourceEventType>("PluginResourceEventType")
        .tags({kRuntimeTypeTag})
        .value("Create", PluginResourceEventType::Create)
        .value("Update", PluginResourceEventType::Update)
        .value("Delete", PluginResourceEventType::Delete);
    registry.addStruct<Resource>("PluginResourceEvent")
        .tags({kRuntimeTypeTag})
        .field("uri", &Resource::uri)
        .field("eventType", &Resource::eventType)
        .field("data", &Resource::data);
    // The body is a BindingProperty, so its shape is not fixed by this registration; typeName
    // travels beside it as plain text.
    registry.addStruct<PluginVdspEvent>("PluginVdspEvent")
        .tags({kRuntimeTypeTag})
        .field("clientId", &PluginVdspEvent::clientId)
        .field("subtopic", &PluginVdspEvent::subtopic)
        .field("typeName", &PluginVdspEvent::typeName)
        .field("body", &PluginVdspEvent::body);
    registry.addStruct<PluginVdspResponse>("PluginVdspResponse")
        .tags({kRuntimeTypeTag})
        .field("typeName", &PluginVdspResponse::typeName)
        .field("body", &PluginVdspResponse::body);
    // One record serves all three service-proxy events, so a field added here shows up in the
    // payload of each.
    registry.addStruct<PluginServiceProxyResponse>("PluginServiceProxyResponse")
        .tags({kRuntimeTypeTag})
        .field("uuid", &PluginServiceProxyResponse::uuid)
        .field("serviceName", &PluginServiceProxyResponse::serviceName)
        .field("methodName", &PluginServiceProxyResponse::methodName)
        .field("payload", &PluginServiceProxyResponse::payload)
        .field("status", &PluginServiceProxyResponse::status)
        .field("error", &PluginServiceProxyResponse::error);

    struct EventEntry {
        const char* name;
        const TypeIdentity& payload;
        const char* description;
    };
    // A new event needs one row here, and its payload type should be registered above. The
    // service-proxy rows differ only in name and description. PluginManagerResource and
    // PluginVdspResponse are registered as types but are no event's payload.
    const EventEntry events[] = {
        {kJsonApiEvent, StaticType<Resource>::identity(), "Fired when a resource is changed."},
        {kVdspEvent, StaticType<PluginVdspEvent>::identity(),
         "Fired when a message is received over the VDSP connection."},
        {kServiceProxyUuidEvent, StaticType<PluginServiceProxyResponse>::identity(),
         "Fired when a uuid-based service proxy message is received."},
        {kServiceProxyMethodEvent, StaticType<PluginServiceProxyResponse>::identity(),
         "Fired when a method-based service proxy message is received."},
        {kServiceProxyAsyncEvent, StaticType<PluginServiceProxyResponse>::identity(),
         "Fired when an async service proxy message is received."},
    };
    for (const EventEntry& event : events) {
        registry.beginEvent(event.name, event.payload)
            .setDescription(event.description)
            .addTags({kRuntimeTypeTag});
    }
}

}  // namespace Tarvik
