// api_registry.h — a module's registry object: its types, its routes and what the core sees.
//
// Defines: ApiRegistry (the TypeRegistry paired with the RouteTable, the FunctionContext of
// every published function and the host table), FunctionContext, RouteBuilder and the call
// entry the core calls every published function through.
//
// One per module, created with it. The constructor registers the "$builtin" types and the
// "OnCallback" event before anything else; the module then registers its own types and
// declares its routes; buildHostTable() builds the description once, and from then on
// everything here is read-only until the module is destroyed:
//
//     registry.route(QE_METHOD_GET, "/items/{id}", [](int32_t id) { return lookUp(id); })
//         .argument("id");
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/type_registry.h"
#include "dispatch/api_description.h"
#include "dispatch/function_handler.h"
#include "dispatch/route_table.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik {

class ApiRegistry;

// What the core's request names: the registry and the route of one published function.
struct FunctionContext {
    ApiRegistry* registry = nullptr;
    const RouteRecord* route = nullptr;
};

// Names and locates the arguments of one declared route, one call per handler parameter in
// parameter order. On a declaration that found its function's route already there, nothing
// changes, but the index still advances.
class RouteBuilder {
public:
    RouteBuilder(FunctionRecord* function, RouteRecord* route, bool exists) noexcept
        : function_(function), route_(route), exists_(exists) {}

    // Any source.
    RouteBuilder& argument(std::string_view name, std::string_view description = {},
                           const TypeDescriptor* type = nullptr,
                           std::initializer_list<std::string_view> tags = {}) {
        return locatedArgument(ArgumentLocation::Any, name, description, type, tags);
    }
    // The query string only.
    RouteBuilder& queryArgument(std::string_view name, std::string_view description = {},
                                const TypeDescriptor* type = nullptr,
                                std::initializer_list<std::string_view> tags = {}) {
        return locatedArgument(ArgumentLocation::Query, name, description, type, tags);
    }
    // The request body.
    RouteBuilder& bodyArgument(std::string_view name, std::string_view description = {},
                               const TypeDescriptor* type = nullptr,
                               std::initializer_list<std::string_view> tags = {}) {
        return locatedArgument(ArgumentLocation::Body, name, description, type, tags);
    }
    // The general form: location, and optionally a type that overrides the handler's, and tags.
    RouteBuilder& locatedArgument(ArgumentLocation location, std::string_view name,
                                  std::string_view description, const TypeDescriptor* type,
                                  std::initializer_list<std::string_view> tags);

    const FunctionRecord* function() const noexcept { return function_; }
    const RouteRecord* route() const noexcept { return route_; }
    bool exists() const noexcept { return exists_; }
    std::size_t index() const noexcept { return index_; }

private:
    FunctionRecord* function_;
    RouteRecord* route_;
    std::size_t index_ = 0;
    bool exists_;
};

class ApiRegistry {
public:
    ApiRegistry();
    ~ApiRegistry();
    ApiRegistry(const ApiRegistry&) = delete;
    ApiRegistry& operator=(const ApiRegistry&) = delete;

    TypeRegistry& types() noexcept { return types_; }
    const TypeRegistry& types() const noexcept { return types_; }
    RouteTable& routes() noexcept { return routes_; }
    const RouteTable& routes() const noexcept { return routes_; }

    // Declares a route: the function named after method and path (reused when it exists,
    // left as it was), and its route (made now unless the function has one). Never fails.
    template <class F>
    RouteBuilder route(uint32_t method, std::string_view path, F&& handler) {
        using Handler = CallableHandler<std::decay_t<F>>;
        const std::string name = functionNameFor(requestMethodText(method), path);
        auto [function, existed] = types_.beginFunction(name);
        if (!existed) {
            for (const TypeDescriptor& type : Handler::argumentTypes(types_)) {
                ArgumentRecord argument;
                argument.type = type;
                function->arguments.push_back(std::move(argument));
            }
            function->resultType = Handler::resultType(types_);
            function->registry = &types_;
        }
        if (RouteRecord* existing = routes_.find(function)) {
            return RouteBuilder(function, existing, true);
        }
        auto record = std::make_unique<RouteRecord>();
        record->function = function;
        record->locations.assign(function->arguments.size(), ArgumentLocation::Any);
        record->handler = std::make_unique<Handler>(std::forward<F>(handler), function, &types_);
        record->setPath(path);
        record->setMethod(method);
        auto [entered, present] = routes_.insert(function, std::move(record));
        return RouteBuilder(function, entered, present);
    }

    // Builds the host table once (a second call returns the first build): the function
    // records of every route in declaration order, with their contexts and the call entry,
    // and the type and event lists of the registry.
    const QeHostApiDescription* buildHostTable();
    // Null before buildHostTable.
    const QeHostApiDescription* description() const noexcept;
    // The context of a published function, or null.
    const FunctionContext* functionContext(std::string_view name) const;

    // The call entry of every published function.
    static void QE_CALL callEntry(QeHostResponse* response, const QeHostRequest* request);

private:
    struct HostFunctions;

    TypeRegistry types_;
    RouteTable routes_;
    std::map<std::string, std::unique_ptr<FunctionContext>, std::less<>> contexts_;
    HostApiTable table_;
    std::unique_ptr<HostFunctions> functions_;
    bool built_ = false;
};

}  // namespace Tarvik
