// module.h — the plugin module classes.
//
// Defines: the chain ResourceWatcher -> AppModule -> PluginModule that every plugin's own
// module class derives from, EventHandler and its payload kinds, TelemetrySink (the module's
// telemetry seam), EventNameForUri and uriPatternMatches.
//
// A plugin is one module object that owns everything it creates and everything it hands to
// the core. The entry function (runtime/plugin_entry.h) creates the plugin's class, registers
// it (version check, names, the runtime's own types, then the class's registerApi, then the
// API description) and answers the handshake; the core's init, shutdown and getMemoryStats
// callbacks then drive it:
//
//     created -> registered -> bound (init: log forwarding, userAgent, bind) -> running
//     (start returned) -> stopping (shutdown: stopping flag, stop) -> destroyed
//
// A plugin class overrides its destructor, registerApi (its types and routes) and start (its
// watches). The virtual operations keep the slot order of the runtime's module classes:
// ResourceWatcher 0-1, AppModule 2-12, PluginModule 13-14.
//
// Threads: the core calls a module one call at a time; only service-proxy replies may arrive
// on another thread, which is why the three service-proxy maps sit behind their own lock. The
// event-handler map, the subscription counts and the watch maps have no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/convert.h"
#include "binding/type_registry.h"
#include "dispatch/api_registry.h"
#include "include/qor_queue_eligibility.h"
#include "runtime/api_version.h"
#include "runtime/plugin_log_target.h"
#include "runtime/plugin_name.h"
#include "runtime/runtime_types.h"

namespace Tarvik {

class AppModule;

// What a delivered event's payload is converted into before its handler runs.
enum class EventPayloadKind : uint8_t {
    Resource = 0,      //!< a Resource (PluginResourceEvent)
    ServiceProxy = 1,  //!< a PluginServiceProxyResponse
};

// The subscribe flag word of each payload kind.
inline constexpr uint32_t kResourceEventFlags = 0;
inline constexpr uint32_t kServiceProxyEventFlags = 1;

// One entry of the event-handler table: the callable of its payload kind.
struct EventHandler {
    EventPayloadKind kind = EventPayloadKind::Resource;
    std::function<void(const Resource&)> onResource;
    std::function<void(const PluginServiceProxyResponse&)> onServiceProxy;
};

// The event name under which the core delivers changes of uri: "OnJsonApiEvent" and the
// non-empty pieces of the path, joined with "_", keeping six entries for the
// platform-configuration plugin and four for everyone else.
std::string EventNameForUri(std::string_view uri);

// A watch pattern against a path: "*" takes one path segment (/a/* matches /a/b, not /a/ and
// not /a/b/c); every other character must match itself.
bool uriPatternMatches(std::string_view pattern, std::string_view path) noexcept;

// The module's telemetry seam: posts named telemetry events to the core. Nothing in this
// program sends telemetry yet; the sink only knows its module.
class TelemetrySink {
public:
    explicit TelemetrySink(AppModule& module) noexcept : module_(&module) {}
    AppModule& module() const noexcept { return *module_; }

private:
    AppModule* module_;
};

// ---------------------------------------------------------------------------
// ResourceWatcher — the resource watches of a module.

class ResourceWatcher {
public:
    using WatchHandler = std::function<void(const Resource&)>;

    ResourceWatcher(const ResourceWatcher&) = delete;
    ResourceWatcher& operator=(const ResourceWatcher&) = delete;

    // Slot 0 and 1: here they do nothing.
    virtual void subscribe(std::string_view uri);
    virtual void unsubscribe(std::string_view uri);

    std::size_t exactWatchCount() const noexcept { return exactWatches_.size(); }
    std::size_t patternWatchCount() const noexcept { return patternWatches_.size(); }

protected:
    ResourceWatcher() = default;
    // Not virtual: AppModule's destructor takes slot 2, and nothing deletes a module through
    // this base.
    ~ResourceWatcher() = default;

    // Set when the module is bound.
    void bindWatcher(const TypeRegistry* registry, AppModule* owner) noexcept;
    void clearWatches() noexcept;
    // Puts a watch handler under its path, or under its pattern when the text holds "*",
    // replacing one of the same text.
    void putWatch(std::string_view pathOrPattern, WatchHandler handler);
    // The resource-event dispatcher: the exact watch of the event's path (a "/" is put in front
    // when missing), then every pattern watch that matches it.
    void dispatchResourceEvent(const Resource& resource);

    const TypeRegistry* watchRegistry() const noexcept { return watchRegistry_; }
    AppModule* watchOwner() const noexcept { return owner_; }

private:
    const TypeRegistry* watchRegistry_ = nullptr;
    std::unordered_map<std::string, WatchHandler> exactWatches_;
    std::unordered_map<std::string, WatchHandler> patternWatches_;
    AppModule* owner_ = nullptr;
};

// ---------------------------------------------------------------------------
// AppModule — the core-independent module: events, subscriptions, service-proxy state.

class AppModule : public ResourceWatcher {
public:
    using ServiceProxyHandler = std::function<void(const PluginServiceProxyResponse&)>;

    // Slot 0: counts subscriptions of EventNameForUri(uri); the first one adds the
    // resource-event handler (subscribe flag 0).
    void subscribe(std::string_view uri) override;
    // Slot 1: the reverse; the last one unsubscribes the name at the core and drops its
    // handler. A name whose count is already 0 is left alone.
    void unsubscribe(std::string_view uri) override;
    // Slot 2.
    virtual ~AppModule();
    // Slot 3: unsubscribes every event that has a handler (once each, with the module's
    // handle), clears the handlers, the three service-proxy maps and both watch maps. The
    // subscription counts stay.
    virtual void stop();

    // Slots 4 to 12: the core's functions, implemented by PluginModule.
    virtual void hostSendRequest(QeHostResponse* response, const QeHostRequest* request) = 0;
    virtual void hostEntry1(uintptr_t a, uintptr_t b) = 0;
    virtual void hostSendEvent(const QeHostEvent* event) = 0;
    virtual void hostSubscribe(const char* eventName, QeModuleHandle moduleHandle,
                               QeEventHandler handler, void* handlerContext, uint32_t flags) = 0;
    virtual void hostUnsubscribe(const char* eventName, QeModuleHandle moduleHandle) = 0;
    virtual void hostEntry5(uintptr_t a, uintptr_t b, uintptr_t c, double d, uintptr_t e) = 0;
    virtual void hostYield() = 0;
    virtual void hostBeginWait(const std::string& description, uintptr_t word) = 0;
    virtual void hostEndWait() = 0;

    // Stores a shared copy of handler under name (replacing the previous one), then subscribes
    // the name at the core with the delivery function of the handler's payload kind, this
    // module as handler context and flags.
    void addEventHandler(std::string_view name, EventHandler handler, uint32_t flags);

    // The delivery functions given to the core's subscribe. The event's handler context is the
    // module; an event without handler, or whose payload does not convert, is dropped.
    static void QE_CALL deliverResourceEvent(const QeHostEvent* event);
    static void QE_CALL deliverServiceProxyEvent(const QeHostEvent* event);

    const TypeRegistry* registry() const noexcept { return registry_; }
    QeModuleHandle moduleHandle() const noexcept { return moduleHandle_; }
    // The short name once bound: the prefix of the module's diagnostic lines.
    const std::string& name() const noexcept { return name_; }
    const std::string& userAgent() const noexcept { return userAgent_; }
    TelemetrySink* telemetrySink() const noexcept { return telemetry_.get(); }
    bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    void setStopping() noexcept { stopping_.store(true, std::memory_order_release); }

    bool hasEventHandler(std::string_view name) const;
    std::size_t eventHandlerCount() const noexcept { return eventHandlers_.size(); }
    int32_t subscriptionCount(std::string_view name) const;

protected:
    AppModule();

    // Stores the handle, the name and the user agent, makes a new telemetry sink, binds the
    // watches and adds the three service-proxy reply handlers (subscribe flag 1).
    void bindModule(QeModuleHandle moduleHandle, std::string_view name, std::string_view userAgent);
    void setRegistry(TypeRegistry* registry) noexcept { registry_ = registry; }

    // The service-proxy client's reply entries. They receive every reply event once the
    // module is bound; the client that matches replies to calls fills them in.
    void receiveServiceProxyUuidReply(const PluginServiceProxyResponse& reply);
    void receiveServiceProxyMethodReply(const PluginServiceProxyResponse& reply);
    void receiveServiceProxyAsyncReply(const PluginServiceProxyResponse& reply);

    std::mutex& serviceProxyLock() const noexcept { return serviceProxyLock_; }

private:
    void deliver(const QeHostEvent& event, EventPayloadKind kind);

    TypeRegistry* registry_ = nullptr;
    QeModuleHandle moduleHandle_ = 0;
    std::string name_;
    std::string userAgent_;
    std::unique_ptr<TelemetrySink> telemetry_;
    std::unordered_map<std::string, std::shared_ptr<const EventHandler>> eventHandlers_;
    std::unordered_map<std::string, int32_t> subscriptionCounts_;
    // Guarded by serviceProxyLock_: calls waiting for their reply (call key -> completion),
    // async handlers ("service.method" -> handler) and replies that arrived before their call
    // (call key -> reply; ordered, so that matching walks them in a fixed order).
    std::unordered_map<std::string, ServiceProxyHandler> callsInFlight_;
    std::unordered_map<std::string, ServiceProxyHandler> asyncHandlers_;
    std::map<std::string, PluginServiceProxyResponse> receivedReplies_;
    mutable std::mutex serviceProxyLock_;
    std::atomic<bool> stopping_{false};
};

// ---------------------------------------------------------------------------
// PluginModule — a module bound to the core through its CoreApi.

class PluginModule : public AppModule {
public:
    PluginModule();
    ~PluginModule() override;

    // Slots 4 to 12: each calls the CoreApi entry of the same name with the table first and the
    // arguments unchanged. Before init, or for an entry the core left null, nothing is called.
    void hostSendRequest(QeHostResponse* response, const QeHostRequest* request) override;
    void hostEntry1(uintptr_t a, uintptr_t b) override;
    void hostSendEvent(const QeHostEvent* event) override;
    void hostSubscribe(const char* eventName, QeModuleHandle moduleHandle, QeEventHandler handler,
                       void* handlerContext, uint32_t flags) override;
    void hostUnsubscribe(const char* eventName, QeModuleHandle moduleHandle) override;
    void hostEntry5(uintptr_t a, uintptr_t b, uintptr_t c, double d, uintptr_t e) override;
    void hostYield() override;
    void hostBeginWait(const std::string& description, uintptr_t word) override;
    void hostEndWait() override;
    // Slot 13: the plugin's types and routes; here nothing.
    virtual void registerApi();
    // Slot 14: the plugin's start (its watches); its result is init's. Here true.
    virtual bool start();

    // Registration, once, from the entry function: checks the core's version (an incompatible
    // core stops the process with "ALE-EECF0606"), names the plugin, registers the runtime
    // types and events, calls registerApi, builds the API description and writes the
    // handshake's out fields. False (handshake untouched) only when registration ran out of
    // memory; the caller then destroys the module.
    bool registerPlugin(QePluginHandshake& handshake, std::string_view shortName);

    // init's steps: keeps the link, installs log forwarding once per process, composes the
    // user agent, binds and starts. False for a null link or table.
    bool initialize(const QeCoreLink* link);
    // Bind: the handle, name and user agent, the telemetry sink, the watches and the
    // service-proxy reply handlers.
    void bind(QeModuleHandle moduleHandle, std::string_view name, std::string_view userAgent);

    // Registers a type of this module: the name is typeNamePrefix followed by localName, and
    // moduleTags are added to a new type. A name registered before keeps its first record.
    TypeBuilder registerType(std::string_view localName, uint32_t size,
                             const TypeIdentity& identity, bool isEnum);
    template <class S>
    StructBuilder<S> registerStruct(std::string_view localName) {
        return StructBuilder<S>(registerType(localName, static_cast<uint32_t>(sizeof(S)),
                                             StaticType<S>::identity(), false));
    }
    template <class E>
    EnumBuilder<E> registerEnum(std::string_view localName) {
        return EnumBuilder<E>(registerType(localName, static_cast<uint32_t>(sizeof(E)),
                                           StaticType<E>::identity(), true));
    }
    // Sets the registry reference and registers the runtime's own types and events.
    void registerRuntimeTypesAndEvents();

    // The callbacks of the handshake; context is the module (a PluginModule*).
    static uint8_t QE_CALL initCallback(void* context, const QeCoreLink* link);
    static void QE_CALL shutdownCallback(void* context);
    static void QE_CALL getMemoryStatsCallback(void* context, QeMemoryStats* stats);

    const ApiVersion& coreVersion() const noexcept { return coreVersion_; }
    const PluginName& pluginName() const noexcept { return pluginName_; }
    const std::string& typeNamePrefix() const noexcept { return typeNamePrefix_; }
    const std::vector<std::string>& moduleTags() const noexcept { return moduleTags_; }
    TypeRegistry& typeRegistry() noexcept { return ownedRegistry_->types(); }
    const TypeRegistry& typeRegistry() const noexcept { return ownedRegistry_->types(); }
    // The registry object: the types with the routes and the published functions.
    ApiRegistry& apiRegistry() noexcept { return *ownedRegistry_; }
    const ApiRegistry& apiRegistry() const noexcept { return *ownedRegistry_; }
    // Declares a route of this module (dispatch/api_registry.h); called from registerApi.
    template <class F>
    RouteBuilder route(uint32_t method, std::string_view path, F&& handler) {
        return ownedRegistry_->route(method, path, std::forward<F>(handler));
    }
    const QeCoreLink* coreLink() const noexcept { return coreLink_; }
    QeCoreApi* coreApi() const noexcept { return coreLink_ != nullptr ? coreLink_->api : nullptr; }
    const QePluginCallbacks& callbacks() const noexcept { return callbacks_; }
    const QeHostApiDescription* apiDescription() const noexcept {
        return ownedRegistry_->description();
    }
    PluginLogTarget* logTarget() const noexcept { return logTarget_.get(); }

private:
    // Holds the process-wide logger from creation to the very end of destruction.
    struct LoggerHold {
        LoggerHold() noexcept;
        ~LoggerHold();
        LoggerHold(const LoggerHold&) = delete;
        LoggerHold& operator=(const LoggerHold&) = delete;
    };

    // Declared in field order; members are destroyed in reverse, so the description and the
    // registry (every record handed to the core) go first and the logger reference last.
    LoggerHold loggerHold_;
    ApiVersion coreVersion_;
    std::unique_ptr<PluginLogTarget> logTarget_;
    PluginName pluginName_;
    std::string typeNamePrefix_;
    std::vector<std::string> moduleTags_;
    std::unique_ptr<ApiRegistry> ownedRegistry_;
    const QeCoreLink* coreLink_ = nullptr;
    QePluginCallbacks callbacks_{};
};

}  // namespace Tarvik
