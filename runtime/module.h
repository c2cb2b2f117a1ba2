// module.h — the plugin module classes.
//
// Defines: the chain ResourceWatcher -> AppModule -> PluginModule that every plugin's own
// module class derives from, EventHandler and its payload kinds, TelemetrySink (telemetry
// posts), WatchUpdate<T> (what a typed watch receives), NamedValues, the request and
// service-proxy message templates, EventNameForUri and uriPatternMatches.
//
// Services of a running module, all on the calling core thread unless said otherwise:
//   - requests to other plugins: SendRequest (positional values, or named values gathered
//     into one structure) and TypedRequest<T>; synchronous, a streamed answer body is read
//     in 4096-byte pieces with one Yield between short pieces that announce more;
//   - Await<T>(future) polls without blocking, bracketing its yields with one beginWait and
//     one endWait; Yield() gives the core one turn;
//   - Watch<T>(path or pattern, handler): typed resource watches, an exact one first reads
//     the resource's current value; SendResourceEvent publishes a change of our own;
//   - ServiceProxyCall<Result>(service, method, payload): a backend call through the login
//     plugin's service proxy, answered later by a reply event (any thread) and awaited.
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
// on another thread, which is why the three service-proxy maps sit behind their own lock, and
// why the event-handler map, which every delivery reads, sits behind a small lock of its own
// (never held while a handler runs). The subscription counts and the watch maps have no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/type_registry.h"
#include "diagnostics/maybe.h"
#include "dispatch/api_registry.h"
#include "include/qor_queue_eligibility.h"
#include "runtime/api_version.h"
#include "runtime/plugin_log_target.h"
#include "runtime/plugin_name.h"
#include "runtime/runtime_types.h"

namespace Tarvik {

class AppModule;

// Readable wait descriptions: "Wait: future<MaybeType<Failure, bool>>".
template <>
struct StaticTypeNaming<Empty> {
    static constexpr void write(StaticNameSink& sink) { sink.put("Empty"); }
};
template <class T>
struct StaticTypeNaming<MaybeType<Failure, T>> {
    static constexpr void write(StaticNameSink& sink) {
        sink.put("MaybeType<Failure, ");
        StaticTypeDetail::writeName<T>(sink);
        sink.put(">");
    }
};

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

// Name and value pairs that a request sends as one structure (a later pair of a name wins).
using NamedValues = std::vector<std::pair<std::string, BindingProperty>>;

// What a typed watch handler receives. For Delete the value is T's default.
template <class T>
struct WatchUpdate {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    T value{};
};

// The request client's messages; {method}, {url} and {error} travel as the failure's attributes.
namespace RequestMessages {
inline constexpr std::string_view kNotSent =
    "Request not sent: Error converting parameters for {method} {url}: {error}";
inline constexpr std::string_view kErrorResponse = "Error response for {method} {url}: {error}";
inline constexpr std::string_view kStreamFailed =
    "Error reading streamed response for {method} {url}: {error}";
inline constexpr std::string_view kConvertFailed =
    "Error converting response for {method} {url}: {error}";
inline constexpr std::string_view kStreamReadError = "Stream read error";
// The status of a request whose arguments could not be converted.
inline constexpr uint32_t kNotSentStatus = 400;
}  // namespace RequestMessages

// The service-proxy client's paths, messages and wait texts.
namespace ServiceProxyMessages {
inline constexpr const char* kUuidRequestPath = "/qor-login/v1/service-proxy-uuid-requests";
inline constexpr const char* kMethodRequestPath = "/qor-login/v1/service-proxy-method-requests";
inline constexpr const char* kFinalizing = "Finalizing";
inline constexpr const char* kAlreadyInFlight = "Request already in flight";
inline constexpr std::string_view kNotSerializable =
    "Failed to convert type {type} to BindingProperty for serialization";
inline constexpr std::string_view kNotDeserializable =
    "Failed to deserialize response payload \"{payload}\" to a {type}";
}  // namespace ServiceProxyMessages

inline constexpr const char* kTelemetryPathPrefix = "/telemetry/v1/events/";
inline constexpr const char* kYieldWaitDescription = "Wait: yield";

// The module's telemetry: SendTelemetry posts to "/telemetry/v1/events/" + name with the
// fields as one structure, synchronously; the future it returns is already complete.
class TelemetrySink {
public:
    explicit TelemetrySink(AppModule& module) noexcept : module_(&module) {}
    AppModule& module() const noexcept { return *module_; }

    std::future<MaybeType<Failure, Empty>> SendTelemetry(std::string_view name,
                                                         const NamedValues& fields);

private:
    AppModule* module_;
};

namespace ModuleDetail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// "Wait: future<" + the static name of T + ">", made at compile time so that an await
// allocates nothing of its own.
template <class T>
constexpr auto makeWaitDescription() {
    constexpr std::string_view prefix = "Wait: future<";
    constexpr std::string_view name = StaticType<T>::name();
    std::array<char, prefix.size() + name.size() + 2> text{};
    std::size_t at = 0;
    for (char c : prefix) {
        text[at++] = c;
    }
    for (char c : name) {
        text[at++] = c;
    }
    text[at++] = '>';
    text[at] = '\0';
    return text;
}
template <class T>
inline constexpr auto kWaitDescription = makeWaitDescription<T>();

// The owner of one filled response: closes a stream nobody read and calls the response's
// release function, each exactly once.
class HostAnswer {
public:
    HostAnswer() = default;
    HostAnswer(const HostAnswer&) = delete;
    HostAnswer& operator=(const HostAnswer&) = delete;
    ~HostAnswer();

    QeHostResponse& response() noexcept { return response_; }
    bool streamed() const noexcept { return response_.read != nullptr; }
    // Closes the stream once (no effect when it has none or was closed).
    void closeStream() noexcept;

private:
    QeHostResponse response_{};
    bool streamClosed_ = false;
};

[[noreturn]] void awaitFailed(const std::future_error& error) noexcept;

}  // namespace ModuleDetail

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
    virtual void hostBeginWait(const char* description, uintptr_t word) = 0;
    virtual void hostEndWait() = 0;

    // ---- Requests to other plugins (synchronous, on the calling thread).
    //
    // Each argument is built into a value (a text-like argument as a std::string) and sent
    // positionally, user word = moduleHandle, names null. Success when the response carries
    // no error text; the response's release function runs exactly once either way.
    template <class... Args>
    MaybeType<Failure, Empty> SendRequest(uint32_t method, std::string_view path,
                                          const Args&... args);
    // The pairs are gathered into one structure, sent as the single positional value.
    MaybeType<Failure, Empty> SendRequest(uint32_t method, std::string_view path,
                                          const NamedValues& values);
    // As SendRequest, then the answer (a host object, or a streamed JSON body) is converted to
    // T under the name "<result>".
    template <class T, class... Args>
    MaybeType<Failure, T> TypedRequest(uint32_t method, std::string_view path, const Args&... args);

    // ---- Waiting without blocking the core.
    //
    // A ready future costs no core call; otherwise one beginWait ("Wait: future<T>"), a yield
    // per poll, one endWait. A future error (no state, broken promise) stops the process with
    // "ALE-6D828C10"; any other stored exception reaches the caller.
    template <class T>
    T Await(std::future<T> future);
    // beginWait "Wait: yield", yield, endWait.
    void Yield();

    // ---- Watches and resource events.
    //
    // Opens a watch of a path (exact) or a pattern with "*", replacing one of the same text,
    // and counts a subscription of its event name. An exact watch first reads the resource
    // with a GET and, when that succeeds, calls handler at once with a Create. Updates whose
    // data does not convert to T are dropped (with a warning line); Delete gives T's
    // default, and an optional T gets no value for Empty data.
    template <class T>
    void Watch(std::string_view pathOrPattern, std::function<void(const WatchUpdate<T>&)> handler);
    // Sends resource under EventNameForUri(resource.uri), then under name too when it
    // differs. Nothing is sent when the resource does not convert.
    MaybeType<Failure, Empty> SendResourceEvent(std::string_view name, const Resource& resource,
                                                uintptr_t word = 0);

    // ---- Service proxy (backend calls through the login plugin).
    //
    // An empty replyMethodName makes a uuid-based call (key: the uuid the login plugin
    // answers), otherwise a method-based one (key: "service.replyMethod"). The future
    // completes from the matching reply event, which may arrive on any thread and even during
    // the POST; failures to start complete it at once. Awaited with Await.
    template <class Result, class Request>
    std::future<MaybeType<Failure, Result>> ServiceProxyCall(std::string_view serviceName,
                                                             std::string_view methodName,
                                                             const Request& payload,
                                                             std::string_view replyMethodName = {},
                                                             std::string_view extra = {});
    // The handler of async replies under "service.method" (replacing one of that key).
    void setAsyncHandler(std::string_view key, ServiceProxyHandler handler);
    std::size_t callsInFlightCount() const;
    std::size_t parkedReplyCount() const;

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
    std::size_t eventHandlerCount() const;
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
    // A resource-event payload into resource; false when it does not convert.
    bool importResource(const QeHostObject& payload, Resource& resource) const;

    // Requests: the type-independent steps.
    template <class Arg>
    BindingResult buildArgument(const Arg& argument) const;
    template <class... Args>
    std::optional<Failure> buildArguments(std::vector<BindingProperty>& values, uint32_t method,
                                          std::string_view path, const Args&... args) const;
    static Failure requestFailure(uint32_t status, std::string_view tmpl, uint32_t method,
                                  std::string_view path, std::string_view error);
    MaybeType<Failure, Empty> sendValues(uint32_t method, std::string_view path,
                                         std::span<const BindingProperty> values,
                                         ModuleDetail::HostAnswer& answer);
    // The answer as a value: the streamed body read and decoded, or the host object imported.
    MaybeType<Failure, BindingProperty> answerValue(uint32_t method, std::string_view path,
                                                    ModuleDetail::HostAnswer& answer);
    BindingResult readStreamedBody(ModuleDetail::HostAnswer& answer);

    // Watches.
    void openWatch(std::string_view pathOrPattern, WatchHandler watch);
    void dropWatchUpdate(const std::string& uri, std::string_view error) const;

    // Service proxy: Start with an already built payload; the error text, empty once the call
    // is in flight.
    std::string startServiceProxyCall(std::string_view serviceName, std::string_view methodName,
                                      const BindingProperty& payload,
                                      std::string_view replyMethodName, std::string_view extra,
                                      ServiceProxyHandler completion);
    // Under the lock: completes the first parked reply that has a call, at most one.
    void fulfilLocked();
    static bool decodeServiceProxyPayload(const std::string& payload, BindingProperty& value);
    template <class Result>
    bool assignServiceProxyResult(Result& native, const BindingProperty& value) const;
    template <class Result>
    MaybeType<Failure, Result> completeServiceProxyCall(
        const PluginServiceProxyResponse& reply) const;

    TypeRegistry* registry_ = nullptr;
    QeModuleHandle moduleHandle_ = 0;
    std::string name_;
    std::string userAgent_;
    std::unique_ptr<TelemetrySink> telemetry_;
    // Guarded by handlersLock_: service-proxy replies look their handler up from any thread
    // while the core thread may be adding or removing handlers.
    std::unordered_map<std::string, std::shared_ptr<const EventHandler>> eventHandlers_;
    mutable std::mutex handlersLock_;
    std::unordered_map<std::string, int32_t> subscriptionCounts_;
    // Guarded by serviceProxyLock_: calls waiting for their reply (call key -> completion),
    // async handlers ("service.method" -> handler) and replies that arrived before their call
    // (call key -> reply; ordered, so that matching walks them in a fixed order).
    std::unordered_map<std::string, ServiceProxyHandler> callsInFlight_;
    std::unordered_map<std::string, ServiceProxyHandler> asyncHandlers_;
    std::map<std::string, PluginServiceProxyResponse> receivedReplies_;
    mutable std::mutex serviceProxyLock_;
    // Guarded by streamTextLock_: the text of the last streamed body, kept for the next one. A
    // block of a megabyte is fresh pages from the OS on every request on 32-bit targets, and
    // faulting them in costs about a third of decoding the text.
    std::string streamText_;
    std::mutex streamTextLock_;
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
    void hostBeginWait(const char* description, uintptr_t word) override;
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

// ---------------------------------------------------------------------------
// Template members of AppModule.

template <class Arg>
BindingResult AppModule::buildArgument(const Arg& argument) const {
    if constexpr (std::is_convertible_v<const Arg&, std::string_view> &&
                  !std::is_same_v<Arg, std::string>) {
        return buildArgument(std::string(std::string_view(argument)));
    } else {
        return buildValue(argument, *registry_);
    }
}

template <class... Args>
std::optional<Failure> AppModule::buildArguments(std::vector<BindingProperty>& values,
                                                 uint32_t method, std::string_view path,
                                                 const Args&... args) const {
    std::optional<Failure> failure;
    if (registry_ == nullptr) {
        failure = requestFailure(RequestMessages::kNotSentStatus, RequestMessages::kNotSent, method,
                                 path, "The module has no type registry");
        return failure;
    }
    values.reserve(sizeof...(Args));
    auto build = [&](const auto& argument) {
        if (failure) {
            return;
        }
        BindingResult built = buildArgument(argument);
        if (built.failed()) {
            failure = requestFailure(RequestMessages::kNotSentStatus, RequestMessages::kNotSent,
                                     method, path, built.errorMessage());
            return;
        }
        values.push_back(std::move(built.value()));
    };
    (build(args), ...);
    (void)build;  // unused when there are no arguments
    return failure;
}

template <class... Args>
MaybeType<Failure, Empty> AppModule::SendRequest(uint32_t method, std::string_view path,
                                                 const Args&... args) {
    std::vector<BindingProperty> values;
    if (std::optional<Failure> failure = buildArguments(values, method, path, args...)) {
        return std::move(*failure);
    }
    ModuleDetail::HostAnswer answer;
    return sendValues(method, path, values, answer);
}

template <class T, class... Args>
MaybeType<Failure, T> AppModule::TypedRequest(uint32_t method, std::string_view path,
                                              const Args&... args) {
    std::vector<BindingProperty> values;
    if (std::optional<Failure> failure = buildArguments(values, method, path, args...)) {
        return std::move(*failure);
    }
    ModuleDetail::HostAnswer answer;
    MaybeType<Failure, Empty> sent = sendValues(method, path, values, answer);
    if (sent.failed()) {
        return std::move(sent).failure();
    }
    MaybeType<Failure, BindingProperty> value = answerValue(method, path, answer);
    if (value.failed()) {
        return std::move(value).failure();
    }
    if constexpr (std::is_same_v<T, BindingProperty>) {
        return std::move(value).value();  // the whole tree, not a deep copy of it
    }
    T native{};
    BindingResult converted = assignNative(native, value.value(), "<result>", *registry_);
    if (converted.failed()) {
        return requestFailure(0, RequestMessages::kConvertFailed, method, path,
                              converted.errorMessage());
    }
    return native;
}

template <class T>
T AppModule::Await(std::future<T> future) {
    try {
        bool waited = false;
        while (future.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
            if (!waited) {
                waited = true;
                hostBeginWait(ModuleDetail::kWaitDescription<T>.data(), 0);
            }
            hostYield();
        }
        if (waited) {
            hostEndWait();
        }
        return future.get();
    } catch (const std::future_error& error) {
        ModuleDetail::awaitFailed(error);
    }
}

template <class T>
void AppModule::Watch(std::string_view pathOrPattern,
                      std::function<void(const WatchUpdate<T>&)> handler) {
    WatchHandler watch = [this, handler = std::move(handler)](const Resource& resource) {
        WatchUpdate<T> update;
        update.uri = resource.uri;
        update.eventType = resource.eventType;
        if (resource.eventType != PluginResourceEventType::Delete &&
            !(ModuleDetail::IsOptional<T>::value && resource.data.isEmpty())) {
            BindingResult converted =
                assignNative(update.value, resource.data, kWholeValueName, *registry_);
            if (converted.failed()) {
                dropWatchUpdate(resource.uri, converted.errorMessage());
                return;
            }
        }
        handler(update);
    };
    openWatch(pathOrPattern, std::move(watch));
}

template <class Result>
bool AppModule::assignServiceProxyResult(Result& native, const BindingProperty& value) const {
    if constexpr (ModuleDetail::IsVector<Result>::value) {
        // Empty elements (JSON nulls) are skipped rather than kept as default elements.
        if (!value.is(PropertyKind::Collection)) {
            return false;
        }
        for (const BindingProperty& element : value.elements()) {
            if (element.isEmpty()) {
                continue;
            }
            typename Result::value_type item{};
            if (assignNative(item, element, kWholeValueName, *registry_).failed()) {
                return false;
            }
            native.push_back(std::move(item));
        }
        return true;
    } else {
        return assignNative(native, value, kWholeValueName, *registry_).ok();
    }
}

template <class Result>
MaybeType<Failure, Result> AppModule::completeServiceProxyCall(
    const PluginServiceProxyResponse& reply) const {
    if (!reply.error.empty()) {
        return Failure(reply.error);
    }
    Result native{};
    BindingProperty value;
    if (registry_ == nullptr || !decodeServiceProxyPayload(reply.payload, value) ||
        !assignServiceProxyResult(native, value)) {
        return Failure::fromTemplate(0, ServiceProxyMessages::kNotDeserializable,
                                     {reply.payload, StaticType<Result>::name()});
    }
    return native;
}

template <class Result, class Request>
std::future<MaybeType<Failure, Result>> AppModule::ServiceProxyCall(
    std::string_view serviceName, std::string_view methodName, const Request& payload,
    std::string_view replyMethodName, std::string_view extra) {
    auto promise = std::make_shared<std::promise<MaybeType<Failure, Result>>>();
    std::future<MaybeType<Failure, Result>> future = promise->get_future();
    std::string error;
    if (stopping()) {
        error = ServiceProxyMessages::kFinalizing;
    } else {
        BindingResult built;
        if (registry_ != nullptr) {
            buildValue(built, payload, *registry_);
        }
        if (registry_ == nullptr || built.failed()) {
            error = Failure::fromTemplate(0, ServiceProxyMessages::kNotSerializable,
                                          {StaticType<Request>::name()})
                        .message();
        } else {
            error = startServiceProxyCall(
                serviceName, methodName, built.value(), replyMethodName, extra,
                [this, promise](const PluginServiceProxyResponse& reply) {
                    promise->set_value(completeServiceProxyCall<Result>(reply));
                });
        }
    }
    if (!error.empty()) {
        promise->set_value(Failure(std::move(error)));
    }
    return future;
}

}  // namespace Tarvik
