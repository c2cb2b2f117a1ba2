/*
 * Turns the declared routes into the packed function records the core reads, and answers the
 * core's calls to them. buildHostTable walks a snapshot of the routes once, gives each record a
 * FunctionContext and sets callEntry as its call. A request carries that context back, which leads
 * callEntry to the registry and the route; it then matches, binds, prepares, invokes and writes
 * the response. The records point into the function and route records and into the arrays of
 * HostFunctions, so routes and their arguments must be fully declared before the build and stay
 * unchanged after it.
 */
#include "dispatch/api_registry.h"

#include <chrono>
#include <exception>
#include <new>

#include "binding/property.h"
#include "dispatch/builtin_types.h"

namespace Tarvik {

namespace {

constexpr const char* kInvalidFunctionMessage = "Invalid function";
constexpr uint32_t kInvalidFunctionStatus = 404;

// Links count neighbouring records, starting at first, through their next pointers. The last keeps
// the null it was created with, so several functions can share one array: with first 3 and count
// 2, record 3 points to record 4 and record 4 ends the list. The test adds 1 to i because count -
// 1 would wrap around for an empty list.
template <class Record>
void chain(std::vector<Record>& records, std::size_t first, std::size_t count) {
    for (std::size_t i = 0; i + 1 < count; ++i) {
        records[first + i].next = &records[first + i + 1];
    }
}

// A location outside 1 to 5 is reported as 0, so no other number leaves the module as a location
// code.
uint32_t hostLocationCode(ArgumentLocation location) noexcept {
    const auto code = static_cast<uint32_t>(location);
    return code >= 1 && code <= 5 ? code : 0;
}

// 100-nanosecond ticks since 1970-01-01 00:00 UTC.
uint64_t callTime() noexcept {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // The clock's own tick length depends on the platform, so the count is converted to ten
    // million ticks a second: 1.5 seconds after the epoch gives 15,000,000.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since)
            .count());
}

// Writes a failed outcome into a response that holds nothing.
void answerFailure(QeHostResponse& response, const TypeRegistry* registry, std::string_view message,
                   uint32_t status) noexcept {
    // With a failed context writeResponse skips the export of the result, the one step that uses
    // the registry. That is why callEntry can pass null when the request leads to no registry.
    try {
        CallContext context;
        context.fail(message);
        context.setStatus(status);
        writeResponse(response, context, registry);
    } catch (...) {
        // Out of memory even for the message: the failed byte alone tells the core.
        releaseResponse(&response);
        // The release above zeroed the whole record, so these fields have to be set after it. The
        // shared empty text needs no allocation, which leaves nothing here that can run out of
        // memory.
        response.result.failed = 1;
        response.status = status;
        response.text = emptyResponseText();
        response.release = &releaseResponse;
    }
}

}  // namespace

// Owns the arrays behind the function records. The arguments, locations, string lists and texts of
// one function lie next to each other in their array, followed by those of the next function. The
// texts array holds pointers only; the characters stay in the function and route records.
struct ApiRegistry::HostFunctions {
    std::vector<QeHostFunctionRecord> records;
    std::vector<QeHostArgumentRecord> arguments;
    std::vector<QeHostLocationEntry> locations;
    std::vector<QeHostStringListEntry> stringLists;
    std::vector<const char*> texts;  // tag and string-list texts
};

RouteBuilder& RouteBuilder::locatedArgument(ArgumentLocation location, std::string_view name,
                                            std::string_view description,
                                            const TypeDescriptor* type,
                                            std::initializer_list<std::string_view> tags) {
    // The index moves on before the early return, so the calls stay in step with the handler's
    // parameters even on a declaration that changes nothing.
    const std::size_t i = index_++;
    if (exists_ || function_ == nullptr || route_ == nullptr) {
        return *this;
    }
    // Any is what the list is filled with, so it needs no write. A resize fills skipped positions
    // with Any too.
    if (location != ArgumentLocation::Any) {
        if (route_->locations.size() < i + 1) {
            route_->locations.resize(i + 1, ArgumentLocation::Any);
        }
        route_->locations[i] = location;
    }
    // A call beyond the handler's parameters adds an argument: the third call on a two-parameter
    // handler grows the list to 3.
    if (function_->arguments.size() < i + 1) {
        function_->arguments.resize(i + 1);
    }
    ArgumentRecord& argument = function_->arguments[i];
    argument.name.assign(name);
    argument.nameHash = fnv1aHash(name);
    argument.description.assign(description);
    // Null keeps the type taken from the handler.
    if (type != nullptr) {
        argument.type = *type;
    }
    for (std::string_view tag : tags) {
        argument.tags.emplace_back(tag);
    }
    return *this;
}

ApiRegistry::ApiRegistry() {
    registerBuiltinTypes(types_);
}

ApiRegistry::~ApiRegistry() = default;

const QeHostApiDescription* ApiRegistry::description() const noexcept {
    return built_ ? table_.description() : nullptr;
}

const FunctionContext* ApiRegistry::functionContext(std::string_view name) const {
    auto found = contexts_.find(name);
    return found == contexts_.end() ? nullptr : found->second.get();
}

const QeHostApiDescription* ApiRegistry::buildHostTable() {
    if (built_) {
        return table_.description();
    }
    const auto routes = routes_.snapshot();
    auto host = std::make_unique<HostFunctions>();

    // Sized before any record points into them, so no array moves afterwards.
    std::size_t argumentCount = 0;
    std::size_t locationCount = 0;
    std::size_t listCount = 0;
    std::size_t textCount = 0;
    // This count must mirror the filling loop below. Tags and string-list texts share one array,
    // so a function with 2 tags and a list of 3 strings needs 5 entries; another use of copyTexts
    // needs its own addition here, or nextText runs past the end.
    for (const auto& [function, route] : routes) {
        argumentCount += function->arguments.size();
        locationCount += route->locations.size();
        listCount += route->stringLists.size();
        textCount += function->tags.size();
        for (const auto& list : route->stringLists) {
            textCount += list.size();
        }
    }
    host->records.assign(routes.size(), QeHostFunctionRecord{});
    host->arguments.assign(argumentCount, QeHostArgumentRecord{});
    host->locations.assign(locationCount, QeHostLocationEntry{});
    host->stringLists.assign(listCount, QeHostStringListEntry{});
    host->texts.assign(textCount, nullptr);

    std::size_t nextArgument = 0;
    std::size_t nextLocation = 0;
    std::size_t nextList = 0;
    std::size_t nextText = 0;
    auto copyTexts = [&](const std::vector<std::string>& texts) -> const char* const* {
        // An empty list yields null without indexing, because nextText may already equal the size
        // of the array.
        const char* const* array = texts.empty() ? nullptr : &host->texts[nextText];
        for (const std::string& text : texts) {
            host->texts[nextText++] = text.c_str();
        }
        return array;
    };

    // Packed records: members are assigned one by one, never bound to references.
    for (std::size_t r = 0; r < routes.size(); ++r) {
        const FunctionRecord& function = *routes[r].first;
        const RouteRecord& route = *routes[r].second;
        QeHostFunctionRecord& out = host->records[r];

        // Contexts are separate heap objects kept by function name, so their addresses hold while
        // the map grows. One left behind by a build that threw is found here and filled again.
        auto& context = contexts_[function.name];
        if (!context) {
            context = std::make_unique<FunctionContext>();
        }
        context->registry = this;
        context->route = &route;
        out.functionContext = context.get();

        out.name = function.name.c_str();
        out.nameSpace = function.nameSpace.c_str();
        if (!function.arguments.empty()) {
            out.arguments = &host->arguments[nextArgument];
            for (const ArgumentRecord& argument : function.arguments) {
                QeHostArgumentRecord& record = host->arguments[nextArgument++];
                const TypeDescriptor& described =
                    describedDescriptor(argument.type, argument.secondType);
                record.name = argument.name.c_str();
                record.description = argument.description.c_str();
                record.typeCode = hostTypeCode(described.code);
                record.elementTypeCode = hostTypeCode(described.elementCode);
                record.typeName = hostTypeName(described);
                record.optional = argument.optional ? 1 : 0;
            }
            // nextArgument already stands past this function's records, so its start is found by
            // subtracting: with 2 arguments and nextArgument at 5, records 3 and 4 are linked.
            chain(host->arguments, nextArgument - function.arguments.size(),
                  function.arguments.size());
        }
        out.argumentCount = static_cast<uint32_t>(function.arguments.size());
        const TypeDescriptor& result =
            describedDescriptor(function.resultType, function.secondResultType);
        out.resultTypeCode = hostTypeCode(result.code);
        out.resultElementTypeCode = hostTypeCode(result.elementCode);
        out.resultTypeName = hostTypeName(result);
        out.description = function.description.c_str();
        out.help = function.help.c_str();
        out.threadSafe = function.threadSafe ? 1 : 0;
        // Names the result's registered type for an async function, and is an empty text, not
        // null, in the other cases.
        out.async = function.async && result.type != nullptr ? result.type->name.c_str() : "";
        out.tags = copyTexts(function.tags);
        out.tagCount = static_cast<uint32_t>(function.tags.size());
        out.call = &ApiRegistry::callEntry;

        if (!route.locations.empty()) {
            out.locations = &host->locations[nextLocation];
            for (ArgumentLocation location : route.locations) {
                host->locations[nextLocation++].location = hostLocationCode(location);
            }
            chain(host->locations, nextLocation - route.locations.size(), route.locations.size());
        }
        out.path = route.path.text().c_str();
        out.method = hostMethodCode(route.method);
        out.flag = route.flag;
        if (!route.stringLists.empty()) {
            out.stringLists = &host->stringLists[nextList];
            for (const auto& list : route.stringLists) {
                QeHostStringListEntry& entry = host->stringLists[nextList++];
                entry.texts = copyTexts(list);
                entry.count = static_cast<uint32_t>(list.size());
            }
            chain(host->stringLists, nextList - route.stringLists.size(), route.stringLists.size());
        }
        out.stringListCount = static_cast<uint32_t>(route.stringLists.size());
        out.customMethod = route.customMethod.c_str();
    }
    chain(host->records, 0, host->records.size());

    table_.build(types_);
    table_.setFunctions(host->records.empty() ? nullptr : host->records.data(),
                        static_cast<uint32_t>(host->records.size()));
    // Moving the pointer hands over the HostFunctions object without moving its vectors, so the
    // addresses given to table_ stay valid. built_ is set last: a build that throws leaves
    // description() null and can be repeated.
    functions_ = std::move(host);
    built_ = true;
    return table_.description();
}

// The response must arrive zeroed or holding an earlier answer, because whatever it holds is
// released before anything is written.
void QE_CALL ApiRegistry::callEntry(QeHostResponse* response, const QeHostRequest* request) {
    if (response == nullptr) {
        return;
    }
    releaseResponse(response);
    // Has to follow the release, which zeroes this pointer as well.
    response->release = &releaseResponse;
    const auto* function = request != nullptr
                               ? static_cast<const FunctionContext*>(request->functionContext)
                               : nullptr;
    if (function == nullptr || function->registry == nullptr || function->route == nullptr) {
        answerFailure(*response, nullptr, kInvalidFunctionMessage, kInvalidFunctionStatus);
        return;
    }
    const TypeRegistry& types = function->registry->types();
    const RouteRecord& route = *function->route;
    // The core is C: nothing may unwind into it.
    try {
        RouteMatch match;
        match.method = hostMethodCode(request->method);
        if (match.method == static_cast<uint32_t>(RequestMethod::Custom) &&
            request->customMethod != nullptr) {
            match.customMethod = request->customMethod;
        }
        match.path = request->path != nullptr ? std::string_view(request->path) : "";
        // The request already names its route, so that route is the sole candidate. The match
        // checks that method and path fit it, and its captures feed the binding below.
        const RouteRecord* candidates[] = {&route};
        if (!matchRoutes(match, candidates)) {
            answerFailure(*response, &types, kInvalidFunctionMessage, kInvalidFunctionStatus);
            return;
        }

        CallContext context;
        const RouteArguments arguments{*route.function, route.locations};
        std::vector<BindingProperty> values =
            bindArguments(context, arguments, *request, match.captures);
        FunctionHandler& handler = *route.handler;
        std::unique_ptr<ArgumentPack> pack;
        // Binding and preparing report failure through the context. After a failure, or without a
        // pack, the handler isn't invoked and control goes straight to writing the response.
        if (!context.failed()) {
            pack = handler.prepare(context, values, request->userWord);
        }
        if (!context.failed() && pack) {
            // The handler has a try of its own so that, when it throws, the response is still
            // written here and the pack still goes back through handler.release.
            try {
                if (isRequestDetailsType(handler.requestDetailsType())) {
                    // Lives in this block only, so the pointer given to the handler is good no
                    // longer than the invoke call.
                    RequestDetails details;
                    details.userWord = request->userWord;
                    details.time = callTime();
                    details.registry = function->registry;
                    details.method = match.method;
                    details.customMethod.assign(match.customMethod);
                    details.path.assign(match.path);
                    details.arguments = values;
                    details.headers = buildHeaderMap(request->headers, request->headerCount);
                    handler.invoke(context, &details, *pack, request->userWord);
                } else {
                    handler.invoke(context, nullptr, *pack, request->userWord);
                }
            } catch (...) {
                // A handler that throws is a handler failure like any other.
                context.fail(kInternalServerErrorMessage);
                context.setStatus(kHandlerFailureStatus);
            }
        }
        // The pack is released after the result has been written, so the arguments still exist
        // while the result is read.
        writeResponse(*response, context, &types);
        if (pack) {
            handler.release(std::move(pack));
        }
    } catch (...) {
        // writeResponse may have thrown with the response half filled. That part is freed first,
        // because answerFailure expects a response that holds nothing.
        releaseResponse(response);
        answerFailure(*response, &types, kInternalServerErrorMessage, kHandlerFailureStatus);
    }
}

}  // namespace Tarvik
