// core_host.h — the reference core: loads a plugin and honours its core table.
//
// Defines: CoreHost (loads the library, enters it with a chosen core API
// version, serves the CoreApi table: requests from a document store or from
// registered handlers, event fan-out by name, subscriptions, yield, waits and
// log lines, all recorded for inspection), LoadedModule (one module the entry
// created: init, shutdown, memory statistics, its description, calls into its
// functions) and the records of what the plugin did.
//
// Deterministic by default: events are queued and delivered inside the
// plugin's yield (or runPending) on the calling thread, in the order sent.
// Like the core, a yield may also run other calls nested inside it: after the
// deliveries, one call from the nested-call source (setNestedCalls), while
// the yield's depth is below the nesting limit (setMaxNesting); past it a
// yield delivers events only. Without a source nothing nests.
//
// The records of what the plugin did are rings of kRecordRingCapacity
// entries each (record_ring.h; setRecordCapacity changes it): the oldest go
// first, so a long run keeps flat memory; the counts (yields, log lines ever)
// keep counting.
// Nothing here knows the plugin's classes; only the boundary header and the
// loaded library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/description.h"
#include "host/document_store.h"
#include "host/host_value.h"
#include "host/record_ring.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik::Platform {
struct Library;
}

namespace Tarvik::Host {

// A value entry of a request: named, or positional when name is empty.
struct ValueEntry {
    std::optional<std::string> name;
    HostValue value;
};

using Header = std::pair<std::string, std::string>;

// A request the plugin sent through sendRequest, as the core received it.
struct Request {
    uint32_t method = 0;
    std::string customMethod;
    std::string path;  // as sent, query string included
    std::vector<ValueEntry> values;
    std::vector<Header> headers;
    std::string contentType;
    std::optional<std::string> body;
    uintptr_t userWord = 0;

    // The method's text ("GET", ..., the custom name).
    std::string methodText() const;
};

// How a streamed answer body is cut: read number i (from 1) gives at most
// pieces[i - 1] bytes (the last size repeats; 0 gives empty reads that still
// say "more"), read number failAtRead fails, and the announced size is the
// body's own unless set.
struct StreamPlan {
    std::vector<uint32_t> pieces{4096};
    uint32_t failAtRead = 0;  // 0: no read fails
    std::optional<uint32_t> announcedSize;
};

// How the core answers a request.
struct Answer {
    HostValue value;
    std::optional<std::string> error;  // set: the request failed
    uint32_t status = 200;
    // Set: the answer is this body, delivered as a stream cut by streamPlan.
    std::optional<std::string> streamedBody;
    StreamPlan streamPlan;

    static Answer ok(HostValue value = {}, uint32_t status = 200);
    static Answer failure(std::string message, uint32_t status);
    static Answer streamed(std::string body, StreamPlan plan = {}, uint32_t status = 200);
};

using RequestHandler = std::function<Answer(const Request&)>;

struct LogLine {
    int32_t level = 0;
    std::string message;
};

// An event the plugin sent through sendEvent.
struct SentEvent {
    std::string name;
    HostValue payload;
    uintptr_t senderWord = 0;
    uintptr_t handlerContext = 0;
};

struct Subscription {
    std::string name;
    QeModuleHandle moduleHandle = 0;
    QeEventHandler handler = nullptr;
    void* context = nullptr;
    uint32_t flags = 0;
};

struct WaitRecord {
    std::string description;
    uintptr_t word = 0;
};

// A call of one of the plugin's published functions.
struct CallRequest {
    uint32_t method = QE_METHOD_GET;
    std::string customMethod;
    std::string path;  // the request path, query string included
    std::vector<ValueEntry> values;
    std::vector<Header> headers;
    std::string contentType;
    std::optional<std::string> body;
    uintptr_t userWord = 0;
    // When set, a sound answer's value (neither failed nor streamed, nor none) is handed to
    // it, still in the plugin's memory, and the text it writes becomes the result's body in
    // place of an imported value; when it returns false the value is imported as usual. A
    // server that sends the answer as text saves building the value only to print it.
    bool (*writeAnswer)(const QeHostObject& value, std::string& text) = nullptr;
};

struct CallResult {
    bool failed = false;
    std::string error;  // the response's error text when failed
    HostValue value;
    uint8_t flag = 0;
    uint32_t code = 0;
    uint32_t status = 0;
    std::string text;
    std::vector<Header> headers;
    std::optional<std::string> streamedBody;  // when the response was streamed
    // Faults of the response itself (an unreadable value, a failed stream);
    // empty when the plugin answered soundly.
    std::string problem;
};

enum class Delivery : uint8_t {
    Queued,     // events wait for the plugin's yield or runPending()
    Immediate,  // events reach their handlers inside sendEvent / publish
};

class CoreHost;

// One module created by the plugin's entry function.
class LoadedModule {
public:
    enum class State : uint8_t { Registered, Started, Stopped };

    const QePluginHandshake& handshake() const noexcept { return handshake_; }
    QeModuleHandle moduleHandle() const noexcept { return link_.moduleHandle; }
    const QeCoreLink& coreLink() const noexcept { return link_; }
    std::string shortName() const;
    State state() const noexcept { return state_; }

    // The init callback; false when the module did not start (or init was
    // already called).
    bool init();
    // The shutdown callback; every pointer of the handshake dies with it. Any
    // subscription the module left is dropped and reported as a fault.
    void shutdown();
    QeMemoryStats memoryStats() const;

    // The description handed over at the handshake, read into plain records.
    // Valid to call until shutdown.
    ApiDescription description() const;

    // Calls a published function through its call entry.
    CallResult call(const FunctionInfo& function, const CallRequest& request);
    // Finds the function whose route matches method and path (the path before
    // any "?"), then calls it; a failed CallResult with "No function for ..."
    // in problem when none matches.
    CallResult call(const CallRequest& request);

private:
    friend class CoreHost;
    LoadedModule(CoreHost& host, const QePluginHandshake& handshake, QeModuleHandle handle);

    CoreHost& host_;
    QePluginHandshake handshake_;
    QeCoreLink link_;
    State state_ = State::Registered;
};

class CoreHost {
public:
    CoreHost();
    ~CoreHost();
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;

    // Loads the plugin library and finds its entry; false with a message in
    // error when either fails. The library is never unloaded: a second host
    // loading the same file shares its process-wide state.
    bool load(const std::string& path, std::string* error);
    // The same for a plugin library whose entry has another name.
    bool load(const std::string& path, std::string* error, const char* entryName);
    bool loaded() const noexcept { return entry_ != nullptr; }
    // Calls the entry with a handshake carrying coreVersion. An incompatible
    // version stops the process inside the plugin. Returns null (and a
    // message) when the plugin answered without a module.
    LoadedModule* enter(QeApiVersion coreVersion, std::string* error = nullptr);

    void setDelivery(Delivery mode) noexcept { delivery_ = mode; }
    // Answers GETs as a JSON stream read in chunks of chunkSize bytes, instead
    // of as a host object (0 turns it off).
    void setStreamedAnswers(uint32_t chunkSize) noexcept { streamChunk_ = chunkSize; }

    // ---- the other plugins' resources
    DocumentStore& store() noexcept { return store_; }
    // Stores a document and publishes its change (Create or Update) under the
    // path's event name and "OnJsonApiEvent".
    void setResource(std::string_view path, HostValue value);
    // Removes a document and publishes a Delete; false when there was none.
    bool removeResource(std::string_view path);
    // Called after every setResource and removeResource that changed the store, with the
    // path and the change (the served host's event stream and its recorder listen here).
    using ChangeHook = std::function<void(const std::string& path, ResourceChange change)>;
    void addChangeHook(ChangeHook hook);
    // Requests for this exact path (before any "?") go to handler instead of
    // the store.
    void onRequest(std::string path, RequestHandler handler);
    // Requests under this prefix go to handler, when no exact handler takes them.
    void onRequestPrefix(std::string prefix, RequestHandler handler);

    // ---- events
    // Sends an event to every handler subscribed under name: queued, or at
    // once in Immediate mode.
    void publish(std::string name, HostValue payload, uintptr_t senderWord = 0);
    // Delivers at once on the calling thread, whatever the mode (any thread).
    void deliverNow(const std::string& name, const HostValue& payload, uintptr_t senderWord = 0);
    // Delivers queued events until none is left; returns how many ran.
    std::size_t runPending();
    std::size_t pendingCount() const;
    // Called at the start of every yield with the yield's number (1, 2, ...).
    void onYield(std::function<void(std::size_t)> hook);
    // Further hooks, kept beside the one of onYield and called after it (the
    // rooms of the host use these).
    void addYieldHook(std::function<void(std::size_t)> hook);

    // ---- calls nested inside the plugin's yields
    // The deepest nesting: a yield of a call running at depth d (0 for a call
    // made from outside any yield) runs a nested call only when d < depth. 0:
    // nothing nests. Default kDefaultMaxNesting.
    static constexpr std::size_t kDefaultMaxNesting = 8;
    void setMaxNesting(std::size_t depth) noexcept { maxNesting_ = depth; }
    std::size_t maxNesting() const noexcept { return maxNesting_; }
    // Calls running nested inside a yield right now (on the host's thread).
    std::size_t nestingDepth() const noexcept { return depth_; }
    // What a yield runs after its deliveries: source runs at most one call (or
    // other job) and says whether it ran one; the yield then delivers what
    // that queued. Called on the yielding thread with nestingDepth() already
    // counting the call it runs. Null: no source.
    void setNestedCalls(std::function<bool()> source);
    const std::function<bool()>& nestedCalls() const noexcept { return nestedCalls_; }

    // ---- what the plugin did (each a ring: the most recent entries)
    // The entries each record keeps (default kRecordRingCapacity); rooms made on the host
    // afterwards size their records the same.
    void setRecordCapacity(std::size_t entries);
    std::size_t recordCapacity() const noexcept { return recordCapacity_; }
    std::vector<LogLine> logLines() const;
    // Log lines ever received; logLinesSince(mark) gives those received after
    // logLineCount() returned mark, as far as the ring still holds them.
    std::size_t logLineCount() const;
    std::vector<LogLine> logLinesSince(std::size_t mark) const;
    void clearLog();
    // Also hands every log line to sink as it arrives (any thread).
    void setLogSink(std::function<void(const LogLine&)> sink);
    std::vector<Request> requests() const;
    // Forgets the recorded requests (long runs such as benchmarks).
    void clearRequests();
    std::vector<SentEvent> sentEvents() const;
    std::vector<Subscription> subscriptions() const;
    std::vector<std::string> subscribedNames(QeModuleHandle moduleHandle) const;
    // One line per core call in order: "sendRequest GET /x", "sendEvent N",
    // "subscribe N 0", "unsubscribe N", "yield", "beginWait D 0", "endWait".
    // "closeStream" joins it each time the plugin closes an answer stream.
    std::vector<std::string> trace() const;
    // Only the beginWait, yield and endWait lines of the trace, in order.
    std::vector<std::string> waitTrace() const;
    void clearTrace();
    std::vector<WaitRecord> waits() const;
    std::size_t yieldCount() const;
    std::size_t endWaitCount() const;
    // Faults the core saw in what the plugin handed it (an unreadable payload,
    // a second subscription under one name, an unknown unsubscribe, a
    // subscription left after shutdown).
    std::vector<std::string> faults() const;
    // Answers whose release function the plugin has not called yet (an
    // unclosed stream counts too).
    std::size_t unreleasedAnswers() const;
    // Stream reads the plugin made, over all answers.
    std::size_t streamReads() const;

    const QeCoreApi* coreApi() const noexcept;

    // The state behind an answer stream and the two notes its C functions
    // leave with their host.
    struct AnswerStream;
    static void countStreamRead(CoreHost& host);
    static void noteStreamClosed(CoreHost& host);

private:
    friend class LoadedModule;
    struct ApiBlock;
    struct PendingEvent {
        std::string name;
        HostValue payload;
        uintptr_t senderWord = 0;
    };
    struct Callbacks;

    void deliver(const PendingEvent& event);
    void queueOrDeliver(PendingEvent event);
    void record(std::string line);
    void fault(std::string text);
    Answer answer(const Request& request);
    void fillResponse(QeHostResponse& response, const Answer& answer, const Request& request);

    std::unique_ptr<ApiBlock> api_;
    Platform::Library* library_ = nullptr;
    QePluginEntry entry_ = nullptr;
    std::vector<std::unique_ptr<LoadedModule>> modules_;
    Delivery delivery_ = Delivery::Queued;
    uint32_t streamChunk_ = 0;
    DocumentStore store_;
    std::vector<std::pair<std::string, RequestHandler>> handlers_;
    std::vector<std::pair<std::string, RequestHandler>> prefixHandlers_;
    std::function<void(std::size_t)> yieldHook_;
    std::vector<std::function<void(std::size_t)>> yieldHooks_;
    std::function<bool()> nestedCalls_;
    std::size_t maxNesting_ = kDefaultMaxNesting;
    std::size_t recordCapacity_ = kRecordRingCapacity;
    std::size_t depth_ = 0;
    std::vector<ChangeHook> changeHooks_;

    mutable std::mutex mutex_;  // guards everything below; never held across a plugin call
    std::deque<PendingEvent> pending_;
    std::vector<Subscription> subscriptions_;
    RecordRing<LogLine> log_;
    std::function<void(const LogLine&)> logSink_;
    RecordRing<std::shared_ptr<const Request>> requests_;
    RecordRing<SentEvent> sentEvents_;
    RecordRing<std::string> trace_;
    RecordRing<WaitRecord> waits_;
    RecordRing<std::string> faults_;
    std::size_t yields_ = 0;
    std::size_t endWaits_ = 0;
    std::size_t streamReads_ = 0;
};

// The first function whose route matches method and path (the path before
// any "?"): a plain path compares byte for byte; {name} takes one segment,
// {+name} the rest, {#name} a fragment. A route method of 0 takes any method.
const FunctionInfo* findFunction(const ApiDescription& description, uint32_t method,
                                 std::string_view customMethod, std::string_view path);

}  // namespace Tarvik::Host
