/*
 * Joins a plugin to its C host. registerPlugin checks versions, registers types and fills the
 * handshake with callbacks; the init callback then stores the core link, binds the module, which
 * subscribes its reply handlers, and starts it; the shutdown callback stops and deletes it. Host
 * events enter through static functions, are looked up under handlersLock_, converted to typed
 * values and passed to a handler, and resource events go on to the exact and pattern watches.
 * Subscriptions are counted by the event name derived from a URI, so several URIs can share one
 * host subscription.
 */
#include "runtime/module.h"

#include <cstring>
#include <new>
#include <utility>

#include "binding/host_object.h"
#include "diagnostics/assert.h"
#include "diagnostics/format.h"
#include "diagnostics/log.h"
#include "runtime/counting_allocator.h"

namespace Tarvik {

namespace {

constexpr std::string_view kResultName = "<result>";

}  // namespace

// Builds the event name from kJsonApiEvent and the first segments of the URI, joined by
// underscores. Empty segments are skipped, so "/a/b" and "a//b/" give the same name. Deeper URIs
// are cut: "/a/b/c/d" keeps a, b and c, and so shares its event with "/a/b/c/e".
std::string EventNameForUri(std::string_view uri) {
    std::vector<std::string_view> entries{kJsonApiEvent};
    std::size_t start = 0;
    while (start <= uri.size()) {
        std::size_t end = uri.find('/', start);
        if (end == std::string_view::npos) {
            end = uri.size();
        }
        if (end > start) {
            entries.push_back(uri.substr(start, end - start));
        }
        // After the last segment end is uri.size(), so start moves past it and the loop ends.
        start = end + 1;
    }
    // The prefix counts as an entry, so 4 keeps three URI segments and 6 keeps five.
    const std::size_t keep = entries.size() >= 2 && entries[1] == "qor-platform-config" ? 6 : 4;
    std::string name;
    for (std::size_t i = 0; i < entries.size() && i < keep; ++i) {
        if (i > 0) {
            name += '_';
        }
        name += entries[i];
    }
    return name;
}

bool uriPatternMatches(std::string_view pattern, std::string_view path) noexcept {
    std::size_t p = 0;
    std::size_t s = 0;
    while (p < pattern.size() && s < path.size()) {
        if (pattern[p] == '*') {
            // The slash is not consumed here; the next pattern character has to match it.
            if (path[s] == '/') {
                ++p;
            } else if (++s == path.size()) {
                ++p;
            }
        } else if (pattern[p] == path[s]) {
            ++p;
            ++s;
        } else {
            return false;
        }
    }
    // Both sides must be used up, so a mere prefix is no match.
    return p == pattern.size() && s == path.size();
}

// ---------------------------------------------------------------------------
// ResourceWatcher

void ResourceWatcher::subscribe(std::string_view) {}

// Does nothing at this level; AppModule::unsubscribe is the one that tells the host.
void ResourceWatcher::unsubscribe(std::string_view) {}

// Keeps bare pointers, so the registry and the owner must outlive their use here.
void ResourceWatcher::bindWatcher(const TypeRegistry* registry, AppModule* owner) noexcept {
    watchRegistry_ = registry;
    owner_ = owner;
}

void ResourceWatcher::clearWatches() noexcept {
    exactWatches_.clear();
    patternWatches_.clear();
}

// A '*' anywhere in the text selects the pattern table. Each text has one handler: a second watch
// on the same text replaces the first.
void ResourceWatcher::putWatch(std::string_view pathOrPattern, WatchHandler handler) {
    auto& watches =
        pathOrPattern.find('*') != std::string_view::npos ? patternWatches_ : exactWatches_;
    watches.insert_or_assign(std::string(pathOrPattern), std::move(handler));
}

void ResourceWatcher::dispatchResourceEvent(const Resource& resource) {
    std::string path;
    // Adds the leading slash, so the URI "a/b" finds a watch on "/a/b", and an empty URI becomes
    // "/".
    if (resource.uri.empty() || resource.uri.front() != '/') {
        path = "/";
    }
    path += resource.uri;
    // A handler may open or replace watches; it runs on a copy so the tables can change.
    if (auto exact = exactWatches_.find(path); exact != exactWatches_.end()) {
        WatchHandler handler = exact->second;
        handler(resource);
    }
    // The matches are gathered before the first one runs, so no handler can change the map during
    // the loop. A handler that clears the watches does not stop those already gathered, while a
    // pattern opened by the exact handler above is still seen.
    std::vector<WatchHandler> matching;
    for (const auto& [pattern, handler] : patternWatches_) {
        if (uriPatternMatches(pattern, path)) {
            matching.push_back(handler);
        }
    }
    for (WatchHandler& handler : matching) {
        handler(resource);
    }
}

// ---------------------------------------------------------------------------
// AppModule

AppModule::AppModule() = default;

AppModule::~AppModule() = default;

void AppModule::subscribe(std::string_view uri) {
    const std::string name = EventNameForUri(uri);
    // A new name starts at 0, so just the step to 1 goes on to the host. Subscribing to "/a/b/c/d"
    // and then "/a/b/c/e" leaves one host subscription and a count of 2.
    if (++subscriptionCounts_[name] != 1) {
        return;
    }
    EventHandler handler;
    handler.kind = EventPayloadKind::Resource;
    handler.onResource = [this](const Resource& resource) { dispatchResourceEvent(resource); };
    addEventHandler(name, std::move(handler), kResourceEventFlags);
}

void AppModule::unsubscribe(std::string_view uri) {
    const std::string name = EventNameForUri(uri);
    auto count = subscriptionCounts_.find(name);
    // An unsubscribe without a matching subscribe is ignored, which keeps the count from going
    // below zero.
    if (count == subscriptionCounts_.end() || count->second <= 0) {
        return;
    }
    // The entry stays in the map with count 0, so a later subscribe reaches 1 and registers with
    // the host again.
    if (--count->second == 0) {
        hostUnsubscribe(name.c_str(), moduleHandle_);
        std::lock_guard guard(handlersLock_);
        eventHandlers_.erase(name);
    }
}

// Tears down in order: the event handlers, the service proxy calls, then the watches.
void AppModule::stop() {
    std::unordered_map<std::string, std::shared_ptr<const EventHandler>> handlers;
    {
        std::lock_guard guard(handlersLock_);
        // Swapping the table out lets the host calls below run without handlersLock_, which
        // deliver also takes. From here on, an arriving event finds no handler and is dropped.
        handlers.swap(eventHandlers_);
    }
    for (const auto& entry : handlers) {
        hostUnsubscribe(entry.first.c_str(), moduleHandle_);
    }
    handlers.clear();
    {
        std::lock_guard guard(serviceProxyLock_);
        // A handler awaiting one of these calls inside a yield would otherwise find its
        // promise destroyed unset and stop the process; it gets a failure instead.
        PluginServiceProxyResponse finalizing;
        finalizing.error = ServiceProxyMessages::kFinalizing;
        // The completions run before the map is cleared and with serviceProxyLock_ held.
        for (auto& [key, completion] : callsInFlight_) {
            if (completion) {
                completion(finalizing);
            }
        }
        callsInFlight_.clear();
        asyncHandlers_.clear();
        receivedReplies_.clear();
    }
    clearWatches();
}

// Stores the handler under its event name, replacing an earlier one, and subscribes with the host.
// The table holds shared pointers so that a delivery already running keeps its handler alive when
// the entry is replaced or erased.
void AppModule::addEventHandler(std::string_view name, EventHandler handler, uint32_t flags) {
    // The delivery function is chosen by payload kind; deliver later checks that kind against the
    // stored handler.
    const QeEventHandler delivery = handler.kind == EventPayloadKind::ServiceProxy
                                        ? &AppModule::deliverServiceProxyEvent
                                        : &AppModule::deliverResourceEvent;
    auto shared = std::make_shared<const EventHandler>(std::move(handler));
    const std::string key(name);
    {
        std::lock_guard guard(handlersLock_);
        // The entry must be in place before hostSubscribe, because deliver drops events that have
        // no entry.
        eventHandlers_.insert_or_assign(key, std::move(shared));
    }
    // The context travels as void* and is cast back to AppModule*, so it must be exactly that
    // pointer type here.
    hostSubscribe(key.c_str(), moduleHandle_, delivery, static_cast<AppModule*>(this), flags);
}

// Opens the watch and, for an exact path, also reports the present state at once. The watch is set
// up before the GET, so a change made in between is not missed, though the handler may then see
// the same state twice.
void AppModule::openWatch(std::string_view pathOrPattern, WatchHandler watch) {
    const bool exact = pathOrPattern.find('*') == std::string_view::npos;
    putWatch(pathOrPattern, watch);
    subscribe(pathOrPattern);
    // A pattern names no single resource, so there is nothing to fetch.
    if (!exact) {
        return;
    }
    MaybeType<Failure, BindingProperty> current =
        TypedRequest<BindingProperty>(QE_METHOD_GET, pathOrPattern);
    // A failed read is not reported; the watch stays open for later events.
    if (current.failed()) {
        return;
    }
    Resource resource;
    resource.uri.assign(pathOrPattern);
    // The state just read is presented to the handler as a Create event.
    resource.eventType = PluginResourceEventType::Create;
    resource.data = std::move(current.value());
    watch(resource);
}

void AppModule::dropWatchUpdate(const std::string& uri, std::string_view error) const {
    // A string_view need not end in NUL, so its length is passed along with the pointer.
    log(kLogWarn, kGroupDbg, "%s: Dropped an update of %s: %.*s", name_.c_str(), uri.c_str(),
        static_cast<int>(error.size()), error.data());
}

// Converts the resource to a binding value and then to a host object, and sends it under the name
// derived from its URI. If the given name differs, the same payload is sent a second time under
// that name.
MaybeType<Failure, Empty> AppModule::SendResourceEvent(std::string_view name,
                                                       const Resource& resource, uintptr_t word) {
    if (registry_ == nullptr) {
        return Failure("The module has no type registry");
    }
    BindingResult built = buildValue(resource, *registry_);
    if (built.failed()) {
        return Failure(std::string(built.errorMessage()));
    }
    QeHostObject payload{};
    if (!toHostObject(built.value(), payload, registry_)) {
        return Failure("Out of memory converting the resource event");
    }
    const std::string derived = EventNameForUri(resource.uri);
    QeHostEvent event{};
    // The event borrows the text, so derived must live until the send is over.
    event.name = derived.c_str();
    event.payload = payload;
    event.senderWord = word;
    event.handlerContext = nullptr;
    hostSendEvent(&event);
    if (name != derived) {
        const std::string plain(name);
        event.name = plain.c_str();
        hostSendEvent(&event);
    }
    // One payload serves both sends, so it is freed once, after the last of them.
    freeHostObject(payload);
    return Empty{};
}

std::size_t AppModule::eventHandlerCount() const {
    std::lock_guard guard(handlersLock_);
    return eventHandlers_.size();
}

bool AppModule::hasEventHandler(std::string_view name) const {
    std::lock_guard guard(handlersLock_);
    return eventHandlers_.find(std::string(name)) != eventHandlers_.end();
}

// Takes an event name as built by EventNameForUri, not a URI. Using find keeps a query for an
// unknown name from adding an entry.
int32_t AppModule::subscriptionCount(std::string_view name) const {
    auto count = subscriptionCounts_.find(std::string(name));
    return count == subscriptionCounts_.end() ? 0 : count->second;
}

void AppModule::bindModule(QeModuleHandle moduleHandle, std::string_view name,
                           std::string_view userAgent) {
    // The handle must be set before the loop below, since addEventHandler passes it to the host.
    moduleHandle_ = moduleHandle;
    name_.assign(name);
    userAgent_.assign(userAgent);
    telemetry_ = std::make_unique<TelemetrySink>(*this);
    // Hands on the registry as it is now, so it has to be set before binding.
    bindWatcher(registry_, this);

    struct ReplyEntry {
        const char* event;
        void (AppModule::*receive)(const PluginServiceProxyResponse&);
    };
    const ReplyEntry replies[] = {
        {kServiceProxyUuidEvent, &AppModule::receiveServiceProxyUuidReply},
        {kServiceProxyMethodEvent, &AppModule::receiveServiceProxyMethodReply},
        {kServiceProxyAsyncEvent, &AppModule::receiveServiceProxyAsyncReply},
    };
    // Subscribes the three service proxy replies, each routed to its own member function.
    for (const ReplyEntry& reply : replies) {
        EventHandler handler;
        handler.kind = EventPayloadKind::ServiceProxy;
        // The member pointer is copied into the lambda, so the handler does not depend on the
        // local array.
        handler.onServiceProxy =
            [this, receive = reply.receive](const PluginServiceProxyResponse& response) {
                (this->*receive)(response);
            };
        addEventHandler(reply.event, std::move(handler), kServiceProxyEventFlags);
    }
}

// Entry point called by the host. The context is the module pointer given at subscription; an
// event without one is ignored.
void QE_CALL AppModule::deliverResourceEvent(const QeHostEvent* event) {
    if (event != nullptr && event->handlerContext != nullptr) {
        static_cast<AppModule*>(event->handlerContext)->deliver(*event, EventPayloadKind::Resource);
    }
}

void QE_CALL AppModule::deliverServiceProxyEvent(const QeHostEvent* event) {
    if (event != nullptr && event->handlerContext != nullptr) {
        static_cast<AppModule*>(event->handlerContext)
            ->deliver(*event, EventPayloadKind::ServiceProxy);
    }
}

// Fills a typed resource from a host payload and returns false at the first conversion that fails.
// A map takes the path that treats its "data" entry apart; other payloads are imported whole.
bool AppModule::importResource(const QeHostObject& payload, Resource& resource) const {
    HostResult errors{};
    auto imported = [&errors](BindingProperty& target, const QeHostObject& object) {
        const bool ok = fromHostObject(errors, target, object, kResultName);
        // The result is freed after each conversion, so one record can serve them all; its error
        // details are not kept.
        freeHostResult(errors);
        return ok;
    };
    // For a map, a holds the address of the entries and b their number. A nonzero count with a
    // null address must not be walked, so it goes to the general import.
    if (payload.type != QE_HOST_MAP || (payload.b != 0 && payload.a == 0)) {
        BindingProperty value;
        return imported(value, payload) &&
               assignNative(resource, value, kResultName, *registry_).ok();
    }
    // The data goes straight into the resource's own tree instead of being imported with the
    // rest and copied out again: for a large resource that copy would be half the work.
    const auto* entries = reinterpret_cast<const QeHostMapEntry*>(payload.a);
    BindingProperty head;
    // Makes head a structure even when the map is empty or holds nothing but data.
    head.makeStructure();
    const QeHostMapEntry* data = nullptr;
    for (uintptr_t i = 0; i < payload.b; ++i) {
        const char* key = entries[i].key;
        const QeHostObject value = entries[i].value;
        if (key != nullptr && std::strcmp(key, "data") == 0) {
            data = &entries[i];  // a later entry of a name wins
            continue;
        }
        // An entry without a key is stored under the empty name.
        if (!imported(head.field(key != nullptr ? key : ""), value)) {
            return false;
        }
    }
    if (assignNative(resource, head, kResultName, *registry_).failed()) {
        return false;
    }
    // The data comes last, so a payload whose other fields are refused costs no data conversion.
    if (data != nullptr) {
        const QeHostObject value = data->value;
        return imported(resource.data, value);
    }
    return true;
}

// Finds the handler for a host event, converts the payload and calls it. Events with no name, no
// matching handler or a payload that does not convert are dropped without a log line.
void AppModule::deliver(const QeHostEvent& event, EventPayloadKind kind) {
    // The core is C: nothing may unwind into it.
    try {
        if (event.name == nullptr || registry_ == nullptr) {
            return;
        }
        std::shared_ptr<const EventHandler> handler;
        {
            const std::string name(event.name);
            std::lock_guard guard(handlersLock_);
            auto found = eventHandlers_.find(name);
            // If the name now belongs to a handler of the other kind, the payload would be read as
            // the wrong type, so the event is ignored.
            if (found == eventHandlers_.end() || found->second->kind != kind) {
                return;
            }
            // Copying the shared pointer lets the lock go before the handler runs, so a handler
            // can itself subscribe or unsubscribe, which takes the same lock.
            handler = found->second;
        }
        if (kind == EventPayloadKind::Resource) {
            Resource resource;
            if (importResource(event.payload, resource) && handler->onResource) {
                handler->onResource(resource);
            }
            return;
        }
        HostResult errors{};
        BindingProperty value;
        const bool imported = fromHostObject(errors, value, event.payload, kResultName);
        freeHostResult(errors);
        PluginServiceProxyResponse reply;
        // The order matters: value is used only after a successful import, and the handler runs
        // only after reply was filled.
        if (imported && assignNative(reply, value, kResultName, *registry_).ok() &&
            handler->onServiceProxy) {
            handler->onServiceProxy(reply);
        }
    } catch (...) {
        log(kLogError, kGroupDbg, "%s: An event handler failed on %s", name_.c_str(),
            event.name != nullptr ? event.name : "");
    }
}

// ---------------------------------------------------------------------------
// PluginModule

PluginModule::LoggerHold::LoggerHold() noexcept {
    // Ties one acquire to one release, so the logger is held for as long as this object lives.
    Logger::acquire();
}

PluginModule::LoggerHold::~LoggerHold() {
    Logger::release();
}

// The callback table is a member whose address goes into the handshake, so it stays valid only
// while the module lives.
PluginModule::PluginModule() : ownedRegistry_(std::make_unique<ApiRegistry>()) {
    callbacks_.init = &PluginModule::initCallback;
    callbacks_.shutdown = &PluginModule::shutdownCallback;
    callbacks_.getMemoryStats = &PluginModule::getMemoryStatsCallback;
}

PluginModule::~PluginModule() = default;

// Like the other host calls below, this does nothing when there is no API table or its slot is
// null. The response is then left as the caller set it.
void PluginModule::hostSendRequest(QeHostResponse* response, const QeHostRequest* request) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->sendRequest != nullptr) {
        api->sendRequest(api, response, request);
    }
}

void PluginModule::hostEntry1(uintptr_t a, uintptr_t b) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->entry1 != nullptr) {
        api->entry1(api, a, b);
    }
}

void PluginModule::hostSendEvent(const QeHostEvent* event) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->sendEvent != nullptr) {
        api->sendEvent(api, event);
    }
}

void PluginModule::hostSubscribe(const char* eventName, QeModuleHandle moduleHandle,
                                 QeEventHandler handler, void* handlerContext, uint32_t flags) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->subscribe != nullptr) {
        api->subscribe(api, eventName, moduleHandle, handler, handlerContext, flags);
    }
}

void PluginModule::hostUnsubscribe(const char* eventName, QeModuleHandle moduleHandle) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->unsubscribe != nullptr) {
        api->unsubscribe(api, eventName, moduleHandle);
    }
}

void PluginModule::hostEntry5(uintptr_t a, uintptr_t b, uintptr_t c, double d, uintptr_t e) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->entry5 != nullptr) {
        api->entry5(api, a, b, c, d, e);
    }
}

void PluginModule::hostYield() {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->yield != nullptr) {
        api->yield(api);
    }
}

void PluginModule::hostBeginWait(const char* description, uintptr_t word) {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->beginWait != nullptr) {
        api->beginWait(api, description, word);
    }
}

void PluginModule::hostEndWait() {
    if (QeCoreApi* api = coreApi(); api != nullptr && api->endWait != nullptr) {
        api->endWait(api);
    }
}

// Empty by default. registerPlugin calls it after the runtime types and before buildHostTable, so
// types added here are in place when the table is built.
void PluginModule::registerApi() {}

// The result becomes that of the init callback: false here is reported to the host as 0.
bool PluginModule::start() {
    return true;
}

// Registers a type under the plugin's prefix and tags. Both are set in registerPlugin just before
// registerApi, so a call made earlier would get an unprefixed, untagged type.
TypeBuilder PluginModule::registerType(std::string_view localName, uint32_t size,
                                       const TypeIdentity& identity, bool isEnum) {
    std::string name;
    name.reserve(typeNamePrefix_.size() + localName.size());
    name.append(typeNamePrefix_).append(localName);
    TypeBuilder builder = ownedRegistry_->types().beginType(name, size, identity, isEnum);
    builder.addTags(std::span<const std::string>(moduleTags_));
    return builder;
}

void PluginModule::registerRuntimeTypesAndEvents() {
    // Without a registry, deliver drops events and SendResourceEvent returns a failure.
    setRegistry(&ownedRegistry_->types());
    registerRuntimeTypes(ownedRegistry_->types());
}

// Runs the plugin's side of the handshake: version check, naming, type registration, then the
// answer to the core. Exceptions are logged and turned into false.
bool PluginModule::registerPlugin(QePluginHandshake& handshake, std::string_view shortName) {
    const ApiVersion plugin = pluginApiVersion();
    // The core's version has to be read now, because the same field is overwritten with the
    // plugin's version at the end.
    const ApiVersion core = apiVersionFromBoundary(handshake.apiVersion);
    // A plugin for 18.0.0 accepts cores 18.0.3 and 18.1.0, but not 17.5.0 or 19.0.0.
    if (!isCompatibleCore(plugin, core)) {
        // The report carries only the code; the reason goes to the log just before it.
        const std::string reason = formatText(
            "%1 which supports plugin API %2 is not compatible with core's plugin "
            "API %3",
            shortName, plugin, core);
        log(kLogError, kGroupDbg, "%s", reason.c_str());
        fatalStop(kFatalIncompatibleCore);
    }
    try {
        coreVersion_ = core;
        pluginName_ = GetFullNameFromShortNameAndType(
            shortName, PluginType{std::string(kBackendPluginType), std::string()});
        moduleTags_ = {"Plugins", "Plugin " + std::string(shortName)};
        typeNamePrefix_ = typeNamePrefixFor(shortName);
        registerRuntimeTypesAndEvents();
        registerApi();
        // Comes after all registrations, so the table is built from the complete set of types.
        ownedRegistry_->buildHostTable();
    } catch (const std::exception& error) {
        // Logs the parameter, since pluginName_ may not be set yet when the exception comes.
        log(kLogError, kGroupDbg, "%.*s: Registration failed: %s",
            static_cast<int>(shortName.size()), shortName.data(), error.what());
        return false;
    } catch (...) {
        log(kLogError, kGroupDbg, "%.*s: Registration failed", static_cast<int>(shortName.size()),
            shortName.data());
        return false;
    }
    // The handshake is filled in after registration has succeeded, so a return of false leaves it
    // untouched.
    handshake.apiVersion.major = plugin.major;
    handshake.apiVersion.minor = plugin.minor;
    handshake.apiVersion.patch = plugin.patch;
    handshake.callbacks = &callbacks_;
    // The callbacks cast the context back to PluginModule*, so that exact type must be stored.
    handshake.context = static_cast<PluginModule*>(this);
    // This pointer borrows the module's own string, which must not change while the host may read
    // it.
    handshake.shortName = pluginName_.shortName.c_str();
    handshake.description = ownedRegistry_->description();
    return true;
}

bool PluginModule::initialize(const QeCoreLink* link) {
    if (link == nullptr || link->api == nullptr) {
        log(kLogError, kGroupDbg, "%s: init was called without a core link",
            pluginName_.shortName.c_str());
        return false;
    }
    // The link is kept by pointer, so it must stay valid while the module uses it. It is stored
    // before bind, which already subscribes with the core.
    coreLink_ = link;
    installPluginLogForwarding(logTarget_, link->api);
    // With core 18.2.0 and short name Foo this gives "TarvikClient/18.2.0 (Foo)".
    const std::string userAgent =
        formatText("TarvikClient/%1 (%2)", coreVersion_, pluginName_.shortName);
    bind(link->moduleHandle, pluginName_.shortName, userAgent);
    return start();
}

void PluginModule::bind(QeModuleHandle moduleHandle, std::string_view name,
                        std::string_view userAgent) {
    bindModule(moduleHandle, name, userAgent);
}

// Called from C, so exceptions are logged and become 0. The answer is 1 only when initialize, and
// with it start, returned true.
uint8_t QE_CALL PluginModule::initCallback(void* context, const QeCoreLink* link) {
    if (context == nullptr) {
        return 0;
    }
    auto* module = static_cast<PluginModule*>(context);
    try {
        return module->initialize(link) ? 1 : 0;
    } catch (const std::exception& error) {
        log(kLogError, kGroupDbg, "%s: init failed: %s", module->pluginName_.shortName.c_str(),
            error.what());
    } catch (...) {
        log(kLogError, kGroupDbg, "%s: init failed", module->pluginName_.shortName.c_str());
    }
    return 0;
}

// Stops the module and deletes it. The context and the callback table go with it, so the host must
// not use either afterwards.
void QE_CALL PluginModule::shutdownCallback(void* context) {
    if (context == nullptr) {
        return;
    }
    auto* module = static_cast<PluginModule*>(context);
    module->setStopping();
    // An exception from stop is caught so that the module is still deleted.
    try {
        module->stop();
    } catch (...) {
        log(kLogError, kGroupDbg, "%s: stop failed", module->pluginName_.shortName.c_str());
    }
    delete module;
}

// The context is ignored because the counters belong to the process-wide allocator, not to one
// module.
void QE_CALL PluginModule::getMemoryStatsCallback(void*, QeMemoryStats* stats) {
    if (stats != nullptr) {
        *stats = pluginAllocator().stats();
    }
}

}  // namespace Tarvik
