// Route declarations, the builtin types and the host function records as the core sees them.
#include "dispatch/api_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "diagnostics/maybe.h"
#include "dispatch/builtin_types.h"

namespace Tarvik {
namespace {

// Packed records: members are copied out before they are compared.
template <class T>
T val(T value) {
    return value;
}

// Registered as a struct in two tests below, where its vector of strings shows how a container's
// element type is recorded next to its own.
struct Item {
    int32_t id = 0;
    std::vector<std::string> tags;
};

// Walks the linked list by its next pointers rather than by typeCount, and returns a pointer to
// the record in that list, or null when no name matches. Callers assert on the result before
// reading through it.
const QeHostTypeRecord* findType(const QeHostApiDescription& api, std::string_view name) {
    for (const QeHostTypeRecord* t = val(api.types); t != nullptr; t = val(t->next)) {
        if (name == val(t->name)) {
            return t;
        }
    }
    return nullptr;
}

// Checks what one declaration leaves behind. Types come from the handler's signature, names and
// locations from the chained calls, and the function name GetItemsById from the method and path,
// with {id} turned into ById.
TEST(RouteDeclaration, NamesTypesAndLocations) {
    ApiRegistry registry;
    registry.types().addStruct<Item>("Item").field("id", &Item::id).field("tags", &Item::tags);
    // The chained calls name the handler's parameters by position, so their order has to follow
    // the signature. The third parameter has no name in the lambda and becomes "flag" through
    // bodyArgument.
    RouteBuilder builder =
        registry
            .route(QE_METHOD_GET, "/items/{id}/",
                   [](int32_t id, std::vector<std::string> tags, bool) -> MaybeType<Failure, Item> {
                       return Item{id, tags};
                   })
            .argument("id", "the id")
            .queryArgument("tags")
            .bodyArgument("flag");
    // The name was new, so exists() is false. The index has moved past three named arguments and
    // stands at 3.
    EXPECT_FALSE(builder.exists());
    EXPECT_EQ(builder.index(), 3u);

    const FunctionRecord* function = registry.types().functionByName("GetItemsById");
    ASSERT_NE(function, nullptr);
    ASSERT_EQ(function->arguments.size(), 3u);
    EXPECT_EQ(function->arguments[0].name, "id");
    EXPECT_EQ(function->arguments[0].nameHash, fnv1aHash("id"));
    EXPECT_EQ(function->arguments[0].description, "the id");
    EXPECT_EQ(function->arguments[0].type.code, TypeCode::Int32);
    EXPECT_EQ(function->arguments[1].type.code, TypeCode::Vector);
    EXPECT_EQ(function->arguments[1].type.elementCode, TypeCode::String);
    EXPECT_EQ(function->arguments[2].type.code, TypeCode::Bool);
    // The handler returns MaybeType<Failure, Item>, yet the recorded result is plain Item; the
    // failure side leaves no trace in the result type.
    EXPECT_EQ(function->resultType.code, TypeCode::Struct);
    ASSERT_NE(function->resultType.type, nullptr);
    EXPECT_EQ(function->resultType.type->name, "Item");

    const RouteRecord* route = registry.routes().find(function);
    ASSERT_NE(route, nullptr);
    // The path was declared with a trailing slash and is stored without it.
    EXPECT_EQ(route->path.text(), "/items/{id}");
    EXPECT_EQ(route->method, static_cast<uint32_t>(QE_METHOD_GET));
    // The locations run parallel to the arguments: argument() records Any, queryArgument() Query
    // and bodyArgument() Body.
    EXPECT_EQ(route->locations,
              (std::vector<ArgumentLocation>{ArgumentLocation::Any, ArgumentLocation::Query,
                                             ArgumentLocation::Body}));
}

// The first declaration of a function name wins. "/a/b" and "/a/b/" lead to the same name, so the
// second handler, with other parameter types and one more argument, must leave both the function
// and the route as they were.
TEST(RouteDeclaration, ASecondDeclarationOfTheNameChangesNothing) {
    ApiRegistry registry;
    registry.route(QE_METHOD_GET, "/a/b", [](int32_t n) { return n; }).queryArgument("n");
    RouteBuilder again = registry.route(QE_METHOD_GET, "/a/b/",
                                        [](std::string s, bool b) { return s + (b ? "!" : ""); });
    again.argument("s").bodyArgument("b");
    EXPECT_TRUE(again.exists());
    // The builder still counts its two calls although neither is stored, so a chain on an existing
    // name runs to its end without touching the first declaration.
    EXPECT_EQ(again.index(), 2u);

    const auto functions = registry.types().snapshotFunctions();
    ASSERT_EQ(functions.size(), 1u);
    ASSERT_EQ(functions[0]->arguments.size(), 1u);
    EXPECT_EQ(functions[0]->arguments[0].name, "n");
    EXPECT_EQ(functions[0]->arguments[0].type.code, TypeCode::Int32);
    EXPECT_EQ(registry.routes().snapshot().size(), 1u);
    const RouteRecord* route = registry.routes().find(functions[0]);
    EXPECT_EQ(route->path.text(), "/a/b");
    // Still the single Query entry from the first declaration; the Any and Body locations of the
    // second chain were dropped.
    EXPECT_EQ(route->locations, (std::vector<ArgumentLocation>{ArgumentLocation::Query}));
}

TEST(BuiltinTypes, RegisteredOnceBeforeAnythingElse) {
    // Nothing is declared on this registry, so the fifteen types counted below come from its
    // construction.
    ApiRegistry registry;
    const auto types = registry.types().snapshotTypes();
    ASSERT_EQ(types.size(), 15u);
    EXPECT_EQ(types.front()->name, "BindingHelpFormat");
    EXPECT_EQ(types.front()->tags, (std::vector<std::string>{"$builtin", "help"}));
    EXPECT_EQ(types.back()->name, "BindingAsyncCancelEvent");
    EXPECT_EQ(types.back()->tags, (std::vector<std::string>{"$builtin", "async"}));

    // Registering the builtin types a second time must add no duplicates, so the count stays at
    // 15.
    registerBuiltinTypes(registry.types());
    EXPECT_EQ(registry.types().snapshotTypes().size(), 15u);
    // Begins the event again under its existing name, with no type identity and another
    // description. The checks below expect the first description, payload type and tags, so the
    // later setDescription has no effect on the stored event.
    registry.types().beginEvent(kCallbackEvent, kNoTypeIdentity).setDescription("second");
    const auto events = registry.types().snapshotEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->name, "OnCallback");
    EXPECT_EQ(events[0]->description, "Fired when a callback is invoked.");
    ASSERT_NE(events[0]->payloadType, nullptr);
    EXPECT_EQ(events[0]->payloadType->name, "BindingCallbackEvent");
    EXPECT_EQ(events[0]->tags, (std::vector<std::string>{"$builtin"}));
}

// Reads the builtin types through the linked host records. memberCount covers enumerators for an
// enum and fields for a struct; the enum's field list is null.
TEST(BuiltinTypes, HostRecordsOfTheHelpAndAsyncTypes) {
    ApiRegistry registry;
    const QeHostApiDescription& api = *registry.buildHostTable();
    EXPECT_EQ(val(api.typeCount), 15u);
    EXPECT_EQ(val(api.eventCount), 1u);

    const QeHostTypeRecord* state = findType(api, "BindingAsyncState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(val(state->fields), nullptr);
    ASSERT_EQ(val(state->memberCount), 6u);
    std::vector<std::pair<std::string, int32_t>> enumerators;
    for (const QeHostEnumeratorRecord* e = val(state->enumerators); e != nullptr;
         e = val(e->next)) {
        enumerators.emplace_back(val(e->name), val(e->number));
    }
    // The enumerators arrive sorted by name, not by number: Cancelled (3) comes before Cancelling
    // (2), and None (0) is fourth. A reader of these records must take the number from the record
    // and not from its position.
    EXPECT_EQ(enumerators, (std::vector<std::pair<std::string, int32_t>>{{"Cancelled", 3},
                                                                         {"Cancelling", 2},
                                                                         {"Failed", 5},
                                                                         {"None", 0},
                                                                         {"Running", 1},
                                                                         {"Succeeded", 4}}));

    const QeHostTypeRecord* generic = findType(api, "BindingGenericEvent");
    ASSERT_NE(generic, nullptr);
    ASSERT_EQ(val(generic->memberCount), 1u);
    const QeHostFieldRecord* data = val(generic->fields);
    EXPECT_STREQ(val(data->name), "data");
    EXPECT_STREQ(val(data->description), "Event data");
    EXPECT_EQ(val(data->typeCode), 13u);
    EXPECT_EQ(val(data->elementTypeCode), 0u);
    // A field without a named type carries an empty string here, not a null pointer.
    EXPECT_STREQ(val(data->typeName), "");
    EXPECT_EQ(val(data->next), nullptr);

    const QeHostTypeRecord* apiHelp = findType(api, "BindingFullApiHelp");
    ASSERT_NE(apiHelp, nullptr);
    const char* const elementNames[] = {"BindingFullFunctionHelp", "BindingFullTypeHelp",
                                        "BindingFullEventHelp"};
    std::size_t i = 0;
    for (const QeHostFieldRecord* f = val(apiHelp->fields); f != nullptr; f = val(f->next), ++i) {
        // Stops the test before elementNames is read past its three entries if the list is too
        // long; the count after the loop catches one that is too short.
        ASSERT_LT(i, 3u);
        // The pair 15 and 17 is also what the std::vector<Item> handler below produces: the first
        // code describes the container, the second its elements, and typeName names the element
        // type.
        EXPECT_EQ(val(f->typeCode), 15u);
        EXPECT_EQ(val(f->elementTypeCode), 17u);
        EXPECT_STREQ(val(f->typeName), elementNames[i]);
    }
    EXPECT_EQ(i, 3u);
}

// Follows the function records by pointer, as a receiver of the table would. The handlers are not
// called here; their signatures and the declared names, paths and locations are what the records
// show.
TEST(HostFunctionRecords, WalkedAsTheCoreReceivesThem) {
    ApiRegistry registry;
    registry.types().addStruct<Item>("Item").field("id", &Item::id).field("tags", &Item::tags);
    registry
        .route(QE_METHOD_GET, "/items/{id}",
               [](int32_t id, std::vector<Item> more) {
                   more.push_back(Item{id, {}});
                   return more;
               })
        .argument("id")
        .bodyArgument("more");
    registry.route(QE_METHOD_POST, "/ping", []() { return true; });
    const QeHostApiDescription* built = registry.buildHostTable();
    // With nothing declared between the two calls, the second returns the same table, so pointers
    // taken from the first remain usable.
    EXPECT_EQ(registry.buildHostTable(), built);
    const QeHostApiDescription& api = *built;
    ASSERT_EQ(val(api.functionCount), 2u);

    const QeHostFunctionRecord* items = val(api.functions);
    EXPECT_EQ(val(items->reserved), 0u);
    EXPECT_STREQ(val(items->name), "GetItemsById");
    // Unset texts (nameSpace, async, customMethod) are empty strings, while unset lists are null
    // pointers with a count of 0.
    EXPECT_STREQ(val(items->nameSpace), "");
    // The record carries the same context pointer that the registry returns for the name. The
    // CallEntry test passes it back in a request to select the function.
    EXPECT_EQ(val(items->functionContext), registry.functionContext("GetItemsById"));
    EXPECT_EQ(val(items->call), &ApiRegistry::callEntry);
    EXPECT_EQ(val(items->resultTypeCode), 15u);
    EXPECT_EQ(val(items->resultElementTypeCode), 17u);
    EXPECT_STREQ(val(items->resultTypeName), "Item");
    EXPECT_STREQ(val(items->async), "");
    EXPECT_EQ(val(items->threadSafe), 0);
    EXPECT_EQ(val(items->tagCount), 0u);
    EXPECT_STREQ(val(items->path), "/items/{id}");
    EXPECT_EQ(val(items->method), 2u);
    EXPECT_EQ(val(items->flag), 0);
    EXPECT_EQ(val(items->stringLists), nullptr);
    EXPECT_EQ(val(items->stringListCount), 0u);
    EXPECT_STREQ(val(items->customMethod), "");

    ASSERT_EQ(val(items->argumentCount), 2u);
    const QeHostArgumentRecord* id = val(items->arguments);
    EXPECT_STREQ(val(id->name), "id");
    EXPECT_EQ(val(id->typeCode), 6u);
    EXPECT_STREQ(val(id->typeName), "");
    EXPECT_EQ(val(id->optional), 0);
    const QeHostArgumentRecord* more = val(id->next);
    ASSERT_NE(more, nullptr);
    EXPECT_STREQ(val(more->name), "more");
    EXPECT_EQ(val(more->typeCode), 15u);
    EXPECT_EQ(val(more->elementTypeCode), 17u);
    // For a vector the name is that of the element type, so "Item" appears here just as it would
    // for a plain Item.
    EXPECT_STREQ(val(more->typeName), "Item");
    EXPECT_EQ(val(more->next), nullptr);

    // Locations form a second list in argument order: "id" was declared with argument() and gives
    // 0, "more" with bodyArgument() and gives 5.
    const QeHostLocationEntry* first = val(items->locations);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(val(first->location), 0u);
    const QeHostLocationEntry* second = val(first->next);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(val(second->location), 5u);
    EXPECT_EQ(val(second->next), nullptr);

    const QeHostFunctionRecord* ping = val(items->next);
    // The records are linked and also adjacent in memory, so the next pointer of the first equals
    // its address plus one.
    ASSERT_EQ(ping, items + 1);
    EXPECT_STREQ(val(ping->name), "PostPing");
    // A handler without parameters yields null argument and location lists, not lists with an
    // empty entry.
    EXPECT_EQ(val(ping->arguments), nullptr);
    EXPECT_EQ(val(ping->argumentCount), 0u);
    EXPECT_EQ(val(ping->locations), nullptr);
    EXPECT_EQ(val(ping->resultTypeCode), 1u);
    EXPECT_EQ(val(ping->next), nullptr);

    const FunctionContext* context = registry.functionContext("PostPing");
    ASSERT_NE(context, nullptr);
    // The context points back at this registry object and at the stored route record itself, which
    // is why the checks compare addresses.
    EXPECT_EQ(context->registry, &registry);
    EXPECT_EQ(context->route, registry.routes().find(registry.types().functionByName("PostPing")));
    EXPECT_EQ(registry.functionContext("Nothing"), nullptr);
}

// Nothing in this program sets a route's flag, string lists or custom method; the records
// still carry them as declared.
TEST(HostFunctionRecords, FlagStringListsAndCustomMethodAreCopied) {
    ApiRegistry registry;
    registry.route(QE_METHOD_PUT, "/x", [](bool b) { return b; })
        .locatedArgument(static_cast<ArgumentLocation>(9), "b", {}, nullptr, {});
    // The declaration calls have no setter for these members, so the stored route is edited
    // directly. This happens before the table is built, since a repeated build can return the
    // table already made.
    RouteRecord* route = registry.routes().find(registry.types().functionByName("PutX"));
    ASSERT_NE(route, nullptr);
    route->flag = 7;
    // The empty list in the middle must survive as an entry with count 0; dropping it would shift
    // "c" to the second place.
    route->stringLists = {{"a", "b"}, {}, {"c"}};
    route->customMethod = "PURGE";
    route->method = 12;
    const QeHostFunctionRecord* record = val(registry.buildHostTable()->functions);
    EXPECT_EQ(val(record->flag), 7);
    // Method 12 and, two lines below, location 9 are outside the known values, and both are
    // written to the record as 0 instead of being copied through.
    EXPECT_EQ(val(record->method), 0u);
    EXPECT_STREQ(val(record->customMethod), "PURGE");
    EXPECT_EQ(val(val(record->locations)->location), 0u);
    ASSERT_EQ(val(record->stringListCount), 3u);
    std::vector<std::vector<std::string>> lists;
    const QeHostStringListEntry* last = nullptr;
    for (const QeHostStringListEntry* e = val(record->stringLists); e != nullptr;
         e = val(e->next)) {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < val(e->count); ++i) {
            texts.emplace_back(val(e->texts)[i]);
        }
        lists.push_back(texts);
        last = e;
    }
    EXPECT_EQ(lists, route->stringLists);
    // Three entries, adjacent in memory like the function records, so the last one reached is the
    // first plus two.
    EXPECT_EQ(last, val(record->stringLists) + 2);
}

// The call entry, driven directly: a request naming no context, and a path the route refuses.
TEST(CallEntry, RefusesRequestsItCannotPlace) {
    ApiRegistry registry;
    registry.route(QE_METHOD_GET, "/n", [](int32_t n) { return n; }).argument("n");
    const QeHostApiDescription& api = *registry.buildHostTable();
    const QeHostFunctionRecord* function = val(api.functions);

    struct Case {
        const char* label;
        const void* context;
        uint32_t method;
        const char* path;
        uint8_t failed;
        uint32_t status;
        const char* error;
    };
    // The first three cases lack one thing needed to find the function and get the same 404 text.
    // The last binds n to 3 and succeeds; its status stays 0 because the handler sets none.
    const Case cases[] = {
        {"no context", nullptr, QE_METHOD_GET, "/n?n=1", 1, 404, "Invalid function"},
        {"null path", val(function->functionContext), QE_METHOD_GET, nullptr, 1, 404,
         "Invalid function"},
        {"method code out of range", val(function->functionContext), 77, "/n?n=1", 1, 404,
         "Invalid function"},
        {"bound", val(function->functionContext), QE_METHOD_GET, "/n?n=3", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QeHostRequest request{};
        request.method = c.method;
        request.path = c.path;
        request.functionContext = c.context;
        // Must start zeroed: callEntry releases what the record already holds, so leftover bytes
        // could be taken for a release pointer to call.
        QeHostResponse response{};
        ApiRegistry::callEntry(&response, &request);
        EXPECT_EQ(val(response.result.failed), c.failed);
        EXPECT_EQ(val(response.status), c.status);
        if (c.error != nullptr) {
            EXPECT_STREQ(val(response.result.error), c.error);
            // A failed call carries no value, so its type stays 0.
            EXPECT_EQ(val(response.result.value.type), 0u);
        } else {
            EXPECT_EQ(val(response.result.value.type), static_cast<uint32_t>(QE_HOST_SIGNED));
        }
        // The release function is set after failures too, because the error text also belongs to
        // the response.
        ASSERT_NE(val(response.release), nullptr);
        // A second call into the same record releases what the first left.
        ApiRegistry::callEntry(&response, &request);
        val(response.release)(&response);
        // Releasing clears the pointer itself, which marks the record as holding nothing.
        EXPECT_EQ(val(response.release), nullptr);
    }
    // Null for both records must simply return; reaching the end of the test is the check.
    ApiRegistry::callEntry(nullptr, nullptr);
}

}  // namespace
}  // namespace Tarvik
