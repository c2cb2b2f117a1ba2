/*
 * Enters the help and event records into a type registry, so that the API's own descriptions and
 * event payloads are described by the same registry calls as other types. Each registration is one
 * chained expression that pairs a text name with a C++ type, then texts with its members or
 * enumerators. Records built from other records come after the ones they hold, from type
 * identifiers up to the whole-API document. The one event comes last, tied to a payload type
 * registered before it. All state lives in the registry passed in.
 */
#include "dispatch/builtin_types.h"

#include "binding/convert.h"
#include "binding/static_type.h"
#include "binding/type_registry.h"

namespace Tarvik {

// The field texts are separate from the C++ member names, so renaming a member leaves the
// registered name as it was. The compiler checks only that a member exists: pairing "name" with
// the description member would still build, since both are strings. A member added to a struct in
// the header stays out of its registration until a field line is added here.
void registerBuiltinTypes(TypeRegistry& registry) {
    // Help documents.
    registry.addEnum<BindingHelpFormat>("BindingHelpFormat")
        .tags({kBuiltinTag, "help"})
        .description("Help format for binding functions and types.")
        .value("Full", BindingHelpFormat::Full, "Native help format")
        .value("Epytext", BindingHelpFormat::Epytext, "Python epytext format");
    // Two plain texts with no nested identifier, so describing a type never recurses. The
    // argument, function, field and event records below all hold this one.
    registry.addStruct<BindingFullTypeIdentifier>("BindingFullTypeIdentifier")
        .tags({kBuiltinTag, "help"})
        .description("Describes the type of a value.")
        .field("type", &BindingFullTypeIdentifier::type)
        .field("elementType", &BindingFullTypeIdentifier::elementType);
    // The "optional" field is an ordinary bool that reports a property of the described parameter;
    // the field itself is not declared optional.
    registry.addStruct<BindingFullArgumentHelp>("BindingFullArgumentHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes a function parameter.")
        .field("name", &BindingFullArgumentHelp::name)
        .field("description", &BindingFullArgumentHelp::description)
        .field("type", &BindingFullArgumentHelp::type)
        .field("optional", &BindingFullArgumentHelp::optional);
    // "async" is a text while "threadSafe" is a bool, so the two are not read alike. "returns"
    // holds a type identifier directly, whereas "arguments" is a list of the record above.
    registry.addStruct<BindingFullFunctionHelp>("BindingFullFunctionHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes a function.")
        .field("name", &BindingFullFunctionHelp::name)
        .field("nameSpace", &BindingFullFunctionHelp::nameSpace)
        .field("arguments", &BindingFullFunctionHelp::arguments)
        .field("returns", &BindingFullFunctionHelp::returns)
        .field("description", &BindingFullFunctionHelp::description)
        .field("help", &BindingFullFunctionHelp::help)
        .field("threadSafe", &BindingFullFunctionHelp::threadSafe)
        .field("async", &BindingFullFunctionHelp::async)
        .field("tags", &BindingFullFunctionHelp::tags);
    // The value is an int32_t, the same underlying type as the enums registered in this function.
    registry.addStruct<BindingFullEnumValueHelp>("BindingFullEnumValueHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes an enumerator.")
        .field("name", &BindingFullEnumValueHelp::name)
        .field("description", &BindingFullEnumValueHelp::description)
        .field("value", &BindingFullEnumValueHelp::value);
    registry.addStruct<BindingFullFieldHelp>("BindingFullFieldHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes a member of a struct.")
        .field("name", &BindingFullFieldHelp::name)
        .field("description", &BindingFullFieldHelp::description)
        .field("offset", &BindingFullFieldHelp::offset)
        .field("type", &BindingFullFieldHelp::type)
        .field("optional", &BindingFullFieldHelp::optional);
    // One record serves structs and enums: "fields" lists the members of a struct and "values" the
    // enumerators of an enum. No field states which kind is described.
    registry.addStruct<BindingFullTypeHelp>("BindingFullTypeHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes a struct or enum type.")
        .field("name", &BindingFullTypeHelp::name)
        .field("nameSpace", &BindingFullTypeHelp::nameSpace)
        .field("size", &BindingFullTypeHelp::size)
        .field("description", &BindingFullTypeHelp::description)
        .field("tags", &BindingFullTypeHelp::tags)
        .field("fields", &BindingFullTypeHelp::fields)
        .field("values", &BindingFullTypeHelp::values);
    registry.addStruct<BindingFullEventHelp>("BindingFullEventHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes an event.")
        .field("name", &BindingFullEventHelp::name)
        .field("nameSpace", &BindingFullEventHelp::nameSpace)
        .field("type", &BindingFullEventHelp::type)
        .field("description", &BindingFullEventHelp::description)
        .field("tags", &BindingFullEventHelp::tags);
    // The root of a help document. It comes after the function, type and event records because its
    // three lists are made of them.
    registry.addStruct<BindingFullApiHelp>("BindingFullApiHelp")
        .tags({kBuiltinTag, "help"})
        .description("Describes the exposed native API.")
        .field("functions", &BindingFullApiHelp::functions)
        .field("types", &BindingFullApiHelp::types)
        .field("events", &BindingFullApiHelp::events);

    // Asynchronous operations.
    registry.addEnum<BindingAsyncState>("BindingAsyncState")
        .tags({kBuiltinTag, "async"})
        .description("Possible states of an asynchronous operation.")
        .value("None", BindingAsyncState::None, "Invalid state")
        .value("Running", BindingAsyncState::Running, "The operation is in flight")
        .value("Cancelling", BindingAsyncState::Cancelling,
               "A request to cancel the operation has been made")
        .value("Cancelled", BindingAsyncState::Cancelled, "The operation was cancelled")
        .value("Succeeded", BindingAsyncState::Succeeded, "The operation completed successfully")
        .value("Failed", BindingAsyncState::Failed, "The operation encountered an error");
    // The payload is a BindingProperty, not a fixed C++ type. The flags argument is spelled out
    // here and in the records below because the field's description follows it by position.
    registry.addStruct<BindingGenericEvent>("BindingGenericEvent")
        .tags({kBuiltinTag})
        .description("Represents generic data for an event.")
        .field("data", &BindingGenericEvent::data, kFieldNoFlags, "Event data");
    // The parameters are a list of BindingProperty values, so callbacks with different signatures
    // share this one record, and "id" tells them apart.
    registry.addStruct<BindingCallbackEvent>("BindingCallbackEvent")
        .tags({kBuiltinTag})
        .description("Represents the parameters of a call to a provided callback.")
        .field("id", &BindingCallbackEvent::id, kFieldNoFlags, "ID of the callback being invoked")
        .field("parameters", &BindingCallbackEvent::parameters, kFieldNoFlags,
               "Callback parameters");
    // Adds a token to the generic event's data, which links the event to one operation when
    // several are running.
    registry.addStruct<BindingGenericAsyncEvent>("BindingGenericAsyncEvent")
        .tags({kBuiltinTag, "async"})
        .description("Represents generic data for an asynchronous event.")
        .field("asyncToken", &BindingGenericAsyncEvent::asyncToken, kFieldNoFlags,
               "Asynchronous operation token")
        .field("data", &BindingGenericAsyncEvent::data, kFieldNoFlags, "Event data");
    // Carries the error as text in place of a data value; the token has the same name and type as
    // in the other asynchronous events.
    registry.addStruct<BindingAsyncFailureEvent>("BindingAsyncFailureEvent")
        .tags({kBuiltinTag, "async"})
        .description("Represents a failed asynchronous operation.")
        .field("asyncToken", &BindingAsyncFailureEvent::asyncToken, kFieldNoFlags,
               "Asynchronous operation token")
        .field("error", &BindingAsyncFailureEvent::error, kFieldNoFlags, "Error message");
    registry.addStruct<BindingAsyncCancelEvent>("BindingAsyncCancelEvent")
        .tags({kBuiltinTag, "async"})
        .description("Represents a cancelled asynchronous operation.")
        .field("asyncToken", &BindingAsyncCancelEvent::asyncToken, kFieldNoFlags,
               "Asynchronous operation token");

    // The event is tied to its payload by the C++ type's identity, not by the text
    // "BindingCallbackEvent". It is the only event entered here; the other event records are
    // registered just as types.
    registry.beginEvent(kCallbackEvent, StaticType<BindingCallbackEvent>::identity())
        .setDescription("Fired when a callback is invoked.")
        .addTags({kBuiltinTag});
}

}  // namespace Tarvik
