#include "host/core_host.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <regex>

#include "platform/platform.h"

namespace Tarvik::Host {

// The table handed to the plugin, with the way back to its host: the plugin
// passes the table's address as the first argument of every entry.
struct CoreHost::ApiBlock {
    // Must stay the first member: hostOf casts the address of this table back to the whole block.
    QeCoreApi api;
    CoreHost* host;
};

namespace {

// Handles count up from here: the first module gets 0x5100, the second 0x5101.
constexpr QeModuleHandle kFirstModuleHandle = 0x5100;
constexpr const char* kEmptyText = "";
constexpr std::size_t kStreamBuffer = 4096;
// A stream that keeps saying "more" without giving bytes is abandoned.
constexpr std::size_t kMaxIdleStreamReads = 1000;

// Heap blocks the core has handed out in responses, until the plugin releases
// them (or the host that made them goes). The release function and the stream
// functions are plain C functions, so they find their block here; a pointer
// the ledger does not know is never freed.
class AnswerLedger {
public:
    // The kind decides how a block is freed, because each is allocated differently: a host object
    // tree, a malloc'd text or a stream made with new.
    enum class Kind : uint8_t { Value, Error, Stream };
    struct Entry {
        // The ledger is shared by all hosts in the process, so each entry names its owner; takeAll
        // and count select by it.
        const CoreHost* host;
        Kind kind;
        QeHostObject value;  // Kind::Value: the tree to free
    };

    void add(const void* block, Entry entry) {
        std::lock_guard lock(mutex_);
        entries_[block] = entry;
    }
    // Looks up and removes under one lock, so of two releases of the same block only one gets the
    // entry. The other gets nullopt and frees nothing.
    std::optional<Entry> take(const void* block) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(block);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        Entry entry = it->second;
        entries_.erase(it);
        return entry;
    }
    // Only unlinks the entries; the caller frees them once the lock is gone. erase returns the
    // next iterator, which is why the loop header has no increment.
    std::vector<std::pair<const void*, Entry>> takeAll(const CoreHost* host) {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<const void*, Entry>> taken;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.host == host) {
                taken.emplace_back(it->first, it->second);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
    std::size_t count(const CoreHost* host) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(),
                          [&](const auto& e) { return e.second.host == host; }));
    }

private:
    mutable std::mutex mutex_;
    std::map<const void*, Entry> entries_;
};

AnswerLedger& ledger() {
    // Never deleted, so no static destructor can remove it while a release arriving late in
    // process exit still needs it. The language makes the first initialisation thread-safe.
    static AnswerLedger* instance = new AnswerLedger();  // outlives every host
    return *instance;
}

}  // namespace

// What a plugin holds as an opaque stream pointer. position never passes bytes.size(), and reads
// counts from 1 once the first read has begun. host is followed without a check, so a stream must
// not outlive it; the host's destructor deletes those still open.
struct CoreHost::AnswerStream {
    CoreHost* host = nullptr;
    std::string bytes;
    std::size_t position = 0;
    StreamPlan plan;
    uint32_t reads = 0;
};

namespace {

using AnswerStream = CoreHost::AnswerStream;

// The entry must already be out of the ledger, or a second release could free the block again. For
// a Value the block is only the key, and the tree is freed through the object kept in the entry.
void freeLedgerEntry(const void* block, AnswerLedger::Entry& entry) {
    switch (entry.kind) {
        case AnswerLedger::Kind::Value:
            freeHostObject(entry.value);
            break;
        case AnswerLedger::Kind::Error:
            std::free(const_cast<void*>(block));
            break;
        case AnswerLedger::Kind::Stream:
            delete static_cast<const AnswerStream*>(block);
            break;
    }
}

// Only for these types is the value's address word taken as a pointer to a block of ours.
// fillResponse and releaseAnswer both ask here, so what is registered and what is looked up stay
// in step.
bool ownsHeap(uint32_t type) {
    return type == QE_HOST_STRING_OWNED || type == QE_HOST_BLOB_OWNED || type == QE_HOST_ARRAY ||
           type == QE_HOST_MAP;
}

// Frees the error text and the value tree, each only if the ledger knows it. A stream is not
// touched here: it ends in closeAnswerStream.
void QE_CALL releaseAnswer(QeHostResponse* response) {
    if (response == nullptr) {
        return;
    }
    const void* blocks[] = {response->result.error,
                            ownsHeap(response->result.value.type)
                                ? reinterpret_cast<const void*>(response->result.value.a)
                                : nullptr};
    for (const void* block : blocks) {
        if (block == nullptr) {
            continue;
        }
        // Taking the entry first makes a release through a second copy of the same response
        // harmless, as the lookup then finds nothing.
        if (auto entry = ledger().take(block)) {
            freeLedgerEntry(block, *entry);
        }
    }
    // Clears the pointers just freed, so releasing the same struct again meets only nulls.
    std::memset(static_cast<void*>(response), 0, sizeof *response);
}

// On entry *length is the room in the buffer, on return the bytes written. The result is 0 for a
// failed read and 1 otherwise, and *more stays 1 until the last byte has been given.
uint8_t QE_CALL readAnswerStream(void* stream, void* buffer, uint32_t* length, uint8_t* more) {
    if (stream == nullptr || length == nullptr || more == nullptr) {
        return 0;
    }
    auto* state = static_cast<AnswerStream*>(stream);
    CoreHost::countStreamRead(*state->host);
    ++state->reads;
    // Reads count from 1, and 0 turns the planned failure off. With failAtRead 3, two reads
    // succeed and the third gives no bytes and returns 0.
    if (state->plan.failAtRead != 0 && state->reads == state->plan.failAtRead) {
        *length = 0;
        return 0;
    }
    const std::vector<uint32_t>& pieces = state->plan.pieces;
    // Each read has its own piece size, and the last size repeats. With pieces {10, 3}, read 1
    // takes index 0 (10), read 2 index 1 (3), and read 5 gives min(5, 2) - 1 = 1, again 3. reads
    // is already at least 1 here, so the subtraction cannot wrap.
    uint32_t piece =
        pieces.empty() ? 4096 : pieces[std::min<std::size_t>(state->reads, pieces.size()) - 1];
    std::size_t remaining = state->bytes.size() - state->position;
    // The smallest of the three wins, so a copy never runs past the caller's buffer or the end of
    // the body, whatever the plan asks for.
    std::size_t count = std::min<std::size_t>({remaining, *length, piece});
    if (count != 0) {
        std::memcpy(buffer, state->bytes.data() + state->position, count);
    }
    state->position += count;
    *length = static_cast<uint32_t>(count);
    *more = state->position < state->bytes.size() ? 1 : 0;
    return 1;
}

// The ledger lookup comes before any use of the pointer, so closing twice does nothing the second
// time. The host is read out of the stream, which is why the close is noted before the stream is
// deleted.
void QE_CALL closeAnswerStream(void* stream) {
    if (auto entry = ledger().take(stream)) {
        CoreHost::noteStreamClosed(*static_cast<AnswerStream*>(stream)->host);
        freeLedgerEntry(stream, *entry);
    }
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits, with '=' for digits that
// have no input byte. The single byte 'M' (0x4D) makes the chunk 0x4D0000, whose first digits are
// 19 and 16: "TQ==". The casts to uint8_t keep bytes above 0x7F from spreading their sign over the
// chunk.
std::string base64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            chunk |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            chunk |= static_cast<uint8_t>(bytes[i + 2]);
        }
        out.push_back(kBase64[(chunk >> 18) & 63]);
        out.push_back(kBase64[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kBase64[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kBase64[chunk & 63] : '=');
    }
    return out;
}

// Walks the value tree recursively, so stack use grows with the nesting of the value.
void writeJsonValue(const HostValue& value, rapidjson::Writer<rapidjson::StringBuffer>& writer) {
    switch (value.kind()) {
        case HostValue::Kind::None:
            writer.Null();
            break;
        case HostValue::Kind::Bool:
            writer.Bool(value.asBool());
            break;
        case HostValue::Kind::Signed:
            writer.Int64(value.asSigned());
            break;
        case HostValue::Kind::Unsigned:
            writer.Uint64(value.asUnsigned());
            break;
        case HostValue::Kind::Float:
            // JSON has no NaN or infinity, and the writer refuses them by default. Writing null
            // keeps the document whole where a map key would otherwise stand without a value.
            if (std::isfinite(value.asFloat())) {
                writer.Double(value.asFloat());
            } else {
                writer.Null();
            }
            break;
        case HostValue::Kind::String:
            // The length is passed along, so a zero byte inside the text does not cut it short.
            writer.String(value.bytes().data(),
                          static_cast<rapidjson::SizeType>(value.bytes().size()));
            break;
        // JSON has no type for raw bytes, so a blob goes out as base64 text and a reader cannot
        // tell it from a string.
        case HostValue::Kind::Blob: {
            std::string text = base64(value.bytes());
            writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
            break;
        }
        case HostValue::Kind::Array:
            writer.StartArray();
            for (const HostValue& item : value.items()) {
                writeJsonValue(item, writer);
            }
            writer.EndArray();
            break;
        case HostValue::Kind::Map:
            writer.StartObject();
            for (const auto& [key, entry] : value.entries()) {
                writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                writeJsonValue(entry, writer);
            }
            writer.EndObject();
            break;
    }
}

std::string jsonText(const HostValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writeJsonValue(value, writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Building a std::string from a null pointer is undefined, and the C structs may carry null texts,
// so null becomes the empty string here.
std::string text(const char* value) {
    return value != nullptr ? value : "";
}

// Uses malloc because freeLedgerEntry gives error texts back with std::free. The extra byte holds
// the terminator, as the plugin receives a plain C string.
char* copyText(std::string_view value) {
    auto* copy = static_cast<char*>(std::malloc(value.size() + 1));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    return copy;
}

// The route template as a regular expression: {name} one segment, {+name}
// the rest, {#name} a fragment; everything else literal.
std::regex templatePattern(std::string_view path) {
    // As an example, "/a.b/{id}" becomes "\/a\.b\/([^/]*)". The dot is escaped and matches only a
    // dot, and the placeholder stops at the next slash but also accepts an empty segment.
    std::string pattern;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '{') {
            std::size_t close = path.find('}', i);
            // A brace that is never closed counts as a placeholder running to the end of the
            // template.
            if (close == std::string_view::npos) {
                close = path.size();
            }
            char mode = i + 1 < close ? path[i + 1] : '\0';
            pattern.append(mode == '+' ? "(.*)" : mode == '#' ? "#(.*)" : "([^/]*)");
            // Moves to the closing brace; the loop's own increment then steps over it, so the name
            // inside never reaches the pattern.
            i = close;
            continue;
        }
        if (std::strchr("^$.*+?()[]{}|\\/", c) != nullptr) {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    return std::regex(pattern, std::regex::ECMAScript);
}

}  // namespace

// ---------------------------------------------------------------------------
// The CoreApi entries

struct CoreHost::Callbacks {
    // Works only for the table inside an ApiBlock, which is the one coreApi and the module links
    // hand out. A null must be turned away before this call.
    static CoreHost& hostOf(QeCoreApi* api) { return *reinterpret_cast<ApiBlock*>(api)->host; }

    static void QE_CALL sendRequest(QeCoreApi* api, QeHostResponse* response,
                                    const QeHostRequest* request) {
        if (api == nullptr || response == nullptr || request == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        try {
            Request copy;
            copy.method = request->method;
            copy.customMethod =
                request->method == QE_METHOD_CUSTOM ? text(request->customMethod) : "";
            copy.path = text(request->path);
            copy.userWord = request->userWord;
            copy.contentType = text(request->contentType);
            std::string problem;
            for (uint32_t i = 0; request->values != nullptr && i < request->valueCount; ++i) {
                const QeHostValueEntry& entry = request->values[i];
                const char* name = entry.name;  // packed: read the word, bind no reference
                HostValueImport imported = fromHostObject(entry.value);
                if (!imported.ok() && problem.empty()) {
                    problem = "Value " + std::to_string(i) + " of the request: " + imported.error;
                }
                copy.values.push_back(
                    {name != nullptr ? std::optional<std::string>(name) : std::nullopt,
                     std::move(imported.value)});
            }
            for (uint32_t i = 0; request->headers != nullptr && i < request->headerCount; ++i) {
                copy.headers.emplace_back(text(request->headers[i].name),
                                          text(request->headers[i].value));
            }
            if (request->body != nullptr) {
                copy.body.emplace(reinterpret_cast<const char*>(request->body),
                                  request->bodyLength);
            }
            host.record("sendRequest " + copy.methodText() + " " + copy.path);
            // Shared with the record rather than copied into it: the record holds it in the
            // order sent, and a request nested inside its answer comes after it.
            auto held = std::make_shared<const Request>(std::move(copy));
            {
                std::lock_guard lock(host.mutex_);
                host.requests_.push(held);
            }
            Answer answer = problem.empty() ? host.answer(*held) : Answer::failure(problem, 400);
            host.fillResponse(*response, answer, *held);
        } catch (const std::exception& error) {
            // A static text: the ledger does not know it, so release leaves it.
            static char kCoreFailure[] = "The core could not answer the request";
            releaseAnswer(response);
            host.fault(std::string("sendRequest: ") + error.what());
            response->result.failed = 1;
            response->result.error = kCoreFailure;
            response->status = 500;
            response->text = kEmptyText;
            response->release = &releaseAnswer;
        }
    }

    static void QE_CALL entry1(QeCoreApi* api, uintptr_t, uintptr_t) {
        if (api != nullptr) {
            hostOf(api).record("entry1");
        }
    }

    static void QE_CALL sendEvent(QeCoreApi* api, const QeHostEvent* event) {
        if (api == nullptr || event == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        try {
            std::string name = text(event->name);
            host.record("sendEvent " + name);
            HostValueImport payload = fromHostObject(event->payload);
            if (!payload.ok()) {
                host.fault("sendEvent " + name + ": " + payload.error);
                return;
            }
            {
                std::lock_guard lock(host.mutex_);
                host.sentEvents_.push({name, payload.value, event->senderWord,
                                       reinterpret_cast<uintptr_t>(event->handlerContext)});
            }
            host.queueOrDeliver({std::move(name), std::move(payload.value), event->senderWord});
        } catch (const std::exception& error) {
            host.fault(std::string("sendEvent: ") + error.what());
        }
    }

    static void QE_CALL subscribe(QeCoreApi* api, const char* eventName,
                                  QeModuleHandle moduleHandle, QeEventHandler handler,
                                  void* handlerContext, uint32_t flags) {
        if (api == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        std::string name = text(eventName);
        host.record("subscribe " + name + " " + std::to_string(flags));
        std::lock_guard lock(host.mutex_);
        auto it = std::find_if(host.subscriptions_.begin(), host.subscriptions_.end(),
                               [&](const Subscription& s) {
                                   return s.name == name && s.moduleHandle == moduleHandle;
                               });
        Subscription subscription{name, moduleHandle, handler, handlerContext, flags};
        if (it != host.subscriptions_.end()) {
            // Kept working (the later handler wins), but it is not expected.
            host.faults_.push("subscribe " + name + ": already subscribed");
            *it = subscription;
        } else {
            host.subscriptions_.push_back(subscription);
        }
    }

    static void QE_CALL unsubscribe(QeCoreApi* api, const char* eventName,
                                    QeModuleHandle moduleHandle) {
        if (api == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        std::string name = text(eventName);
        host.record("unsubscribe " + name);
        std::lock_guard lock(host.mutex_);
        auto removed = std::erase_if(host.subscriptions_, [&](const Subscription& s) {
            return s.name == name && s.moduleHandle == moduleHandle;
        });
        if (removed == 0) {
            host.faults_.push("unsubscribe " + name + ": not subscribed");
        }
    }

    static void QE_CALL entry5(QeCoreApi* api, uintptr_t, uintptr_t, uintptr_t, double, uintptr_t) {
        if (api != nullptr) {
            hostOf(api).record("entry5");
        }
    }

    static void QE_CALL yield(QeCoreApi* api) {
        if (api == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        host.record("yield");
        std::size_t number = 0;
        {
            std::lock_guard lock(host.mutex_);
            number = ++host.yields_;
        }
        if (host.yieldHook_) {
            host.yieldHook_(number);
        }
        // A hook may add hooks: walk by index over what is there now.
        for (std::size_t i = 0, n = host.yieldHooks_.size(); i < n; ++i) {
            std::function<void(std::size_t)> hook = host.yieldHooks_[i];
            hook(number);
        }
        host.runPending();
        if (host.nestedCalls_ && host.depth_ < host.maxNesting_) {
            struct Depth {
                std::size_t& depth;
                explicit Depth(std::size_t& d) : depth(d) { ++depth; }
                ~Depth() { --depth; }
            };
            bool ran = false;
            {
                Depth nested(host.depth_);
                std::function<bool()> source = host.nestedCalls_;  // a call may replace it
                ran = source();
            }
            if (ran) {
                host.runPending();
            }
        }
    }

    static void QE_CALL beginWait(QeCoreApi* api, const char* description, uintptr_t word) {
        if (api == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        host.record("beginWait " + text(description) + " " + std::to_string(word));
        std::lock_guard lock(host.mutex_);
        host.waits_.push({text(description), word});
    }

    static void QE_CALL endWait(QeCoreApi* api) {
        if (api == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        host.record("endWait");
        std::lock_guard lock(host.mutex_);
        ++host.endWaits_;
    }

    static void QE_CALL log(QeCoreApi* api, int32_t level, const char* message) {
        if (api == nullptr) {
            return;
        }
        CoreHost& host = hostOf(api);
        LogLine line{level, text(message)};
        std::function<void(const LogLine&)> sink;
        {
            std::lock_guard lock(host.mutex_);
            host.log_.push(line);
            sink = host.logSink_;
        }
        if (sink) {
            sink(line);
        }
    }
};

// ---------------------------------------------------------------------------
// Records

std::string Request::methodText() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    return Host::methodText(method, customMethod);
}

Answer Answer::ok(HostValue value, uint32_t status) {
    Answer answer;
    answer.value = std::move(value);
    answer.status = status;
    return answer;
}

// Setting streamedBody is what selects the stream, so even an empty body is sent as one.
Answer Answer::streamed(std::string body, StreamPlan plan, uint32_t status) {
    Answer answer;
    answer.status = status;
    answer.streamedBody = std::move(body);
    answer.streamPlan = std::move(plan);
    return answer;
}

// Once error is set, fillResponse ignores the value and any stream.
Answer Answer::failure(std::string message, uint32_t status) {
    Answer answer;
    answer.error = std::move(message);
    answer.status = status;
    return answer;
}

// ---------------------------------------------------------------------------
// LoadedModule

LoadedModule::LoadedModule(CoreHost& host, const QePluginHandshake& handshake,
                           QeModuleHandle handle)
    : host_(host), handshake_(handshake) {
    // The link is a member and not a local because init passes its address to the plugin, so the
    // address holds as long as the module does.
    link_.api = &host.api_->api;
    link_.moduleHandle = handle;
}

std::string LoadedModule::shortName() const {
    return text(handshake_.shortName);
}

// Works once, from the Registered state. The state changes before the callback, so a failed init
// cannot be tried again, yet the later shutdown still reaches the plugin.
bool LoadedModule::init() {
    if (state_ != State::Registered || handshake_.callbacks->init == nullptr) {
        return false;
    }
    state_ = State::Started;
    return handshake_.callbacks->init(handshake_.context, &link_) != 0;
}

void LoadedModule::shutdown() {
    if (state_ == State::Stopped) {
        return;
    }
    state_ = State::Stopped;
    if (handshake_.callbacks->shutdown != nullptr) {
        handshake_.callbacks->shutdown(handshake_.context);
    }
    // The module is gone: a subscription it left behind would deliver into
    // freed memory, so it is dropped here and reported.
    std::lock_guard lock(host_.mutex_);
    std::erase_if(host_.subscriptions_, [&](const Subscription& s) {
        if (s.moduleHandle != link_.moduleHandle) {
            return false;
        }
        host_.faults_.push("shutdown left " + s.name + " subscribed");
        return true;
    });
}

// Returns all zeros when the module is stopped or has no such callback, since the plugin's context
// must not be used after shutdown.
QeMemoryStats LoadedModule::memoryStats() const {
    QeMemoryStats stats{};
    if (state_ != State::Stopped && handshake_.callbacks->getMemoryStats != nullptr) {
        handshake_.callbacks->getMemoryStats(handshake_.context, &stats);
    }
    return stats;
}

// Reads the plugin's tables anew on every call. A stopped module gives a description with a
// problem and no functions, so a call by path ends in "No function for".
ApiDescription LoadedModule::description() const {
    if (state_ == State::Stopped) {
        ApiDescription none;
        none.problems.push_back("the module was shut down");
        return none;
    }
    return readDescription(handshake_.description);
}

CallResult LoadedModule::call(const CallRequest& request) {
    // The function found below points into this description, so it must live until the call has
    // returned.
    ApiDescription api = description();
    const FunctionInfo* function =
        findFunction(api, request.method, request.customMethod, request.path);
    if (function == nullptr) {
        CallResult none;
        none.failed = true;
        none.problem = "No function for " + methodText(request.method, request.customMethod) + " " +
                       request.path;
        return none;
    }
    return call(*function, request);
}

CallResult LoadedModule::call(const FunctionInfo& function, const CallRequest& request) {
    CallResult result;
    if (state_ == State::Stopped || function.record == nullptr ||
        function.record->call == nullptr) {
        result.failed = true;
        result.problem = "The function " + function.name + " cannot be called";
        return result;
    }
    std::vector<QeHostValueEntry> values(request.values.size());
    auto freeValues = [&]() {
        for (QeHostValueEntry& entry : values) {
            freeHostObject(entry.value);
        }
    };
    for (std::size_t i = 0; i < request.values.size(); ++i) {
        values[i].name = request.values[i].name ? request.values[i].name->c_str() : nullptr;
        if (!toHostObject(request.values[i].value, values[i].value)) {
            freeValues();
            result.failed = true;
            result.problem = "Out of memory building the request";
            return result;
        }
    }
    std::vector<QeHostHeaderEntry> headers;
    for (const auto& [name, value] : request.headers) {
        headers.push_back({name.c_str(), value.c_str()});
    }
    QeHostRequest call{};
    call.method = request.method;
    call.path = request.path.c_str();
    call.values = values.empty() ? nullptr : values.data();
    call.valueCount = static_cast<uint32_t>(values.size());
    call.functionContext = function.record->functionContext;
    call.headers = headers.empty() ? nullptr : headers.data();
    call.headerCount = static_cast<uint32_t>(headers.size());
    call.contentType = request.contentType.empty() ? nullptr : request.contentType.c_str();
    if (request.body) {
        call.body = reinterpret_cast<const uint8_t*>(request.body->data());
        call.bodyLength = static_cast<uint32_t>(request.body->size());
    }
    call.userWord = request.userWord;
    call.customMethod = request.method == QE_METHOD_CUSTOM ? request.customMethod.c_str() : nullptr;

    QeHostResponse response{};
    function.record->call(&response, &call);
    freeValues();

    result.failed = response.result.failed != 0;
    if (response.result.failed != 0) {
        result.error = text(response.result.error);
    }
    std::string written;
    if (request.writeAnswer != nullptr && response.result.failed == 0 && response.read == nullptr &&
        response.result.value.type != QE_HOST_NONE &&
        request.writeAnswer(response.result.value, written)) {
        result.streamedBody = std::move(written);
    } else {
        HostValueImport value = fromHostObject(response.result.value);
        if (value.ok()) {
            result.value = std::move(value.value);
        } else {
            result.problem = "Result value: " + value.error;
        }
    }
    result.flag = response.flag;
    result.code = response.code;
    result.status = response.status;
    result.text = text(response.text);
    if (response.text == nullptr && result.problem.empty()) {
        result.problem = "The response text is null";
    }
    for (uint32_t i = 0; response.headers != nullptr && i < response.headerCount; ++i) {
        result.headers.emplace_back(text(response.headers[i].name),
                                    text(response.headers[i].value));
    }
    if (response.read != nullptr) {
        std::string body;
        std::vector<uint8_t> buffer(kStreamBuffer);
        std::size_t idle = 0;
        uint8_t more = 1;
        while (more != 0) {
            uint32_t length = static_cast<uint32_t>(buffer.size());
            if (response.read(response.stream, buffer.data(), &length, &more) == 0) {
                result.problem = "The body stream failed";
                break;
            }
            if (length > buffer.size()) {
                result.problem = "The body stream wrote past the buffer";
                break;
            }
            body.append(reinterpret_cast<const char*>(buffer.data()), length);
            idle = length == 0 ? idle + 1 : 0;
            if (idle >= kMaxIdleStreamReads) {
                result.problem = "The body stream gives no bytes";
                break;
            }
        }
        result.streamedBody = std::move(body);
        if (response.close != nullptr) {
            response.close(response.stream);
        }
    }
    if (response.release != nullptr) {
        response.release(&response);
    }
    return result;
}

// ---------------------------------------------------------------------------
// CoreHost

CoreHost::CoreHost() : api_(std::make_unique<ApiBlock>()) {
    // The plugin holds the address of the heap block, and the block points back here, so both must
    // stay in place for the host's whole life.
    api_->host = this;
    api_->api.sendRequest = &Callbacks::sendRequest;
    api_->api.entry1 = &Callbacks::entry1;
    api_->api.sendEvent = &Callbacks::sendEvent;
    api_->api.subscribe = &Callbacks::subscribe;
    api_->api.unsubscribe = &Callbacks::unsubscribe;
    api_->api.entry5 = &Callbacks::entry5;
    api_->api.yield = &Callbacks::yield;
    api_->api.beginWait = &Callbacks::beginWait;
    api_->api.endWait = &Callbacks::endWait;
    api_->api.log = &Callbacks::log;
}

// Modules stop first, while the table, the lists and the mutex still work, as their shutdown may
// call back and release answers. Only then are the blocks still in the ledger theirs no more, and
// freed.
CoreHost::~CoreHost() {
    for (auto& module : modules_) {
        module->shutdown();
    }
    modules_.clear();
    for (auto& [block, entry] : ledger().takeAll(this)) {
        freeLedgerEntry(block, entry);
    }
    // The library stays loaded until the process ends: a plugin carrying its
    // own C++ runtime leaves that runtime's heap blocks (the exception
    // emergency pool) orphaned when unmapped, and its process-wide state (the
    // logger, the allocation counters) is meant to live as long as the process.
}

const QeCoreApi* CoreHost::coreApi() const noexcept {
    return &api_->api;
}

bool CoreHost::load(const std::string& path, std::string* error) {
    return load(path, error, QE_PLUGIN_ENTRY_NAME);
}

bool CoreHost::load(const std::string& path, std::string* error, const char* entryName) {
    std::string message;
    if (library_ != nullptr) {
        message = "A plugin library is already loaded";
    } else {
        library_ = Platform::loadLibrary(path.c_str(), &message);
        if (library_ != nullptr) {
            entry_ = reinterpret_cast<QePluginEntry>(Platform::findSymbol(library_, entryName));
            // Without the entry the library is closed and library_ cleared, so another path can be
            // tried.
            if (entry_ == nullptr) {
                message = path + " does not export " + entryName;
                Platform::closeLibrary(library_);
                library_ = nullptr;
            }
        } else if (message.empty()) {
            message = "Cannot load " + path;
        }
    }
    if (entry_ == nullptr && error != nullptr) {
        *error = message;
    }
    return entry_ != nullptr;
}

// Each call is a new handshake with the same library and adds another module. A null result means
// that no library is loaded or that the plugin left callbacks or context empty.
LoadedModule* CoreHost::enter(QeApiVersion coreVersion, std::string* error) {
    if (entry_ == nullptr) {
        if (error != nullptr) {
            *error = "No plugin library is loaded";
        }
        return nullptr;
    }
    QePluginHandshake handshake{};
    // Filled in before the call, so the plugin can decide by the core's version whether to offer a
    // module.
    handshake.apiVersion = coreVersion;
    entry_(&handshake);
    if (handshake.callbacks == nullptr || handshake.context == nullptr) {
        if (error != nullptr) {
            *error = "The plugin answered the handshake without a module";
        }
        return nullptr;
    }
    // A stopped module stays in the list, so its handle is not given to a later one. Each module
    // sits behind its own pointer, which keeps the returned address valid when the list grows.
    QeModuleHandle handle = kFirstModuleHandle + modules_.size();
    modules_.push_back(std::unique_ptr<LoadedModule>(new LoadedModule(*this, handshake, handle)));
    return modules_.back().get();
}

void CoreHost::setResource(std::string_view path, HostValue value) {
    std::string key = resourcePath(path);
    ResourceChange change = store_.put(key, value);
    HostValue payload = resourceEventPayload(key, change, std::move(value));
    std::string name = eventNameForUri(key);
    if (name != "OnJsonApiEvent") {
        publish(name, payload);
    }
    publish("OnJsonApiEvent", std::move(payload));
    for (const ChangeHook& hook : changeHooks_) {
        hook(key, change);
    }
}

bool CoreHost::removeResource(std::string_view path) {
    std::string key = resourcePath(path);
    if (!store_.remove(key)) {
        return false;
    }
    HostValue payload = resourceEventPayload(key, ResourceChange::Delete, {});
    std::string name = eventNameForUri(key);
    if (name != "OnJsonApiEvent") {
        publish(name, payload);
    }
    publish("OnJsonApiEvent", std::move(payload));
    for (const ChangeHook& hook : changeHooks_) {
        hook(key, ResourceChange::Delete);
    }
    return true;
}

void CoreHost::addChangeHook(ChangeHook hook) {
    changeHooks_.push_back(std::move(hook));
}

// One handler per path: the new one replaces the old. The key goes through resourcePath, as answer
// does with the requested path, so the two can be compared directly.
void CoreHost::onRequest(std::string path, RequestHandler handler) {
    std::string key = resourcePath(path);
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == key; });
    handlers_.emplace_back(std::move(key), std::move(handler));
}

// The prefix is stored as given but compared with the result of resourcePath, so it has to be
// written in that form. The first match in the list wins: "/a" registered before "/a/b" also takes
// "/a/b/c". Replacing a handler moves its prefix to the end.
void CoreHost::onRequestPrefix(std::string prefix, RequestHandler handler) {
    std::erase_if(prefixHandlers_, [&](const auto& entry) { return entry.first == prefix; });
    prefixHandlers_.emplace_back(std::move(prefix), std::move(handler));
}

void CoreHost::publish(std::string name, HostValue payload, uintptr_t senderWord) {
    queueOrDeliver({std::move(name), std::move(payload), senderWord});
}

// Immediate delivery runs the handlers on the caller's stack, without the lock. Otherwise the
// event waits for runPending, which each yield also calls.
void CoreHost::queueOrDeliver(PendingEvent event) {
    if (delivery_ == Delivery::Immediate) {
        deliver(event);
        return;
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(event));
}

// Goes around the queue in either mode, so it can overtake events published earlier.
void CoreHost::deliverNow(const std::string& name, const HostValue& payload, uintptr_t senderWord) {
    deliver({name, payload, senderWord});
}

// Takes one event at a time and delivers it unlocked, so a handler may publish or yield. Events
// queued by a handler are delivered in the same run, and the result counts them too.
std::size_t CoreHost::runPending() {
    std::size_t delivered = 0;
    for (;;) {
        PendingEvent event;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                return delivered;
            }
            event = std::move(pending_.front());
            pending_.pop_front();
        }
        deliver(event);
        ++delivered;
    }
}

std::size_t CoreHost::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// Holds a single hook, so setting it again replaces it, while addYieldHook collects. On a yield
// this one runs before the collected ones.
void CoreHost::onYield(std::function<void(std::size_t)> hook) {
    yieldHook_ = std::move(hook);
}

void CoreHost::addYieldHook(std::function<void(std::size_t)> hook) {
    yieldHooks_.push_back(std::move(hook));
}

// Static and given the host, because the C read function has nothing but the stream to start from.
void CoreHost::countStreamRead(CoreHost& host) {
    std::lock_guard lock(host.mutex_);
    ++host.streamReads_;
}

void CoreHost::noteStreamClosed(CoreHost& host) {
    host.record("closeStream");
}

std::size_t CoreHost::streamReads() const {
    std::lock_guard lock(mutex_);
    return streamReads_;
}

std::vector<std::string> CoreHost::waitTrace() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    trace_.forEach([&](const std::string& line) {
        if (line == "yield" || line == "endWait" || line.rfind("beginWait ", 0) == 0) {
            lines.push_back(line);
        }
    });
    return lines;
}

// Takes a copy of the matching subscriptions under the lock and calls them without it, so handlers
// can subscribe, unsubscribe or send events. With no match, the payload is not even converted.
void CoreHost::deliver(const PendingEvent& event) {
    std::vector<Subscription> targets;
    {
        std::lock_guard lock(mutex_);
        for (const Subscription& s : subscriptions_) {
            if (s.name == event.name) {
                targets.push_back(s);
            }
        }
    }
    if (targets.empty()) {
        return;
    }
    QeHostObject payload{};
    if (!toHostObject(event.payload, payload)) {
        fault("deliver " + event.name + ": out of memory");
        return;
    }
    for (const Subscription& target : targets) {
        // A handler may unsubscribe others: only still-subscribed ones are called.
        bool live = false;
        {
            std::lock_guard lock(mutex_);
            live = std::any_of(
                subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
                    // Compares handler and context too: if an earlier handler replaced this
                    // subscription, the old function is not called, and the new one does not get
                    // this event.
                    return s.name == target.name && s.moduleHandle == target.moduleHandle &&
                           s.handler == target.handler && s.context == target.context;
                });
        }
        if (!live || target.handler == nullptr) {
            continue;
        }
        QeHostEvent delivered{};
        delivered.name = event.name.c_str();
        // Every handler gets the same tree, freed once after the loop, so a handler must not free
        // it or keep pointers into it.
        delivered.payload = payload;
        delivered.senderWord = event.senderWord;
        delivered.handlerContext = target.context;
        target.handler(&delivered);
    }
    freeHostObject(payload);
}

// Exact handlers come first, then prefixes, and only then the store. A handler therefore hides the
// stored document and decides about all methods on its path.
Answer CoreHost::answer(const Request& request) {
    std::string path = resourcePath(request.path);
    for (const auto& [handlerPath, handler] : handlers_) {
        if (handlerPath == path) {
            RequestHandler call = handler;  // a handler may replace handlers
            return call(request);
        }
    }
    for (const auto& [prefix, handler] : prefixHandlers_) {
        if (path.rfind(prefix, 0) == 0) {
            RequestHandler call = handler;
            return call(request);
        }
    }
    // Only the first value counts as the document; with none, PUT, POST and PATCH work with an
    // empty HostValue.
    const HostValue* argument = request.values.empty() ? nullptr : &request.values.front().value;
    switch (request.method) {
        case QE_METHOD_GET: {
            const HostValue* document = store_.get(path);
            if (document == nullptr) {
                return Answer::failure("Resource not found: " + path, 404);
            }
            return Answer::ok(*document);
        }
        case QE_METHOD_PUT:
        case QE_METHOD_POST: {
            // POST stores at the given path just like PUT; only the status differs, 201 against
            // 200.
            setResource(path, argument != nullptr ? *argument : HostValue());
            return Answer::ok({}, request.method == QE_METHOD_POST ? 201 : 200);
        }
        case QE_METHOD_PATCH: {
            ResourceChange change =
                store_.patch(path, argument != nullptr ? *argument : HostValue());
            // The event carries the whole document after the patch, not the patch itself, so it is
            // read back from the store.
            HostValue payload = resourceEventPayload(path, change, *store_.get(path));
            std::string name = eventNameForUri(path);
            if (name != "OnJsonApiEvent") {
                publish(name, payload);
            }
            publish("OnJsonApiEvent", std::move(payload));
            return Answer::ok();
        }
        case QE_METHOD_DELETE:
            if (!removeResource(path)) {
                return Answer::failure("Resource not found: " + path, 404);
            }
            return Answer::ok({}, 204);
        default:
            return Answer::failure("Method not allowed: " + request.methodText() + " " + path, 405);
    }
}

// Fills in one of three outcomes, tested in this order: error, stream, value. Each heap block is
// entered in the ledger, without which releaseAnswer and closeAnswerStream would leave it alone.
void CoreHost::fillResponse(QeHostResponse& response, const Answer& answer,
                            const Request& request) {
    std::memset(static_cast<void*>(&response), 0, sizeof response);
    response.status = answer.status;
    response.text = kEmptyText;
    response.release = &releaseAnswer;
    if (answer.error) {
        char* error = copyText(*answer.error);
        ledger().add(error, {this, AnswerLedger::Kind::Error, {}});
        response.result.error = error;
        response.result.failed = 1;
        return;
    }
    std::optional<std::string> body = answer.streamedBody;
    StreamPlan plan = answer.streamPlan;
    // A nonzero streamChunk_ turns plain GET answers into streams of their JSON text, with an
    // empty body for None. A chunk of 8 gives a 20-byte text as 8, 8 and 4, provided the reader's
    // buffer has room for 8.
    if (!body && streamChunk_ != 0 && request.method == QE_METHOD_GET) {
        body = answer.value.isNone() ? "" : jsonText(answer.value);
        plan = StreamPlan{{streamChunk_}, 0, std::nullopt};
    }
    if (body) {
        auto* stream = new AnswerStream{this, std::move(*body), 0, std::move(plan), 0};
        ledger().add(stream, {this, AnswerLedger::Kind::Stream, {}});
        response.read = &readAnswerStream;
        response.close = &closeAnswerStream;
        // The plan may announce a size other than the real one; the reads go by the bytes alone.
        // The size comes from the stream, as body has been moved from.
        response.streamSize =
            stream->plan.announcedSize.value_or(static_cast<uint32_t>(stream->bytes.size()));
        response.stream = stream;
        return;
    }
    QeHostObject value{};
    if (!toHostObject(answer.value, value)) {
        throw std::bad_alloc();
    }
    // Values held inside the struct need no release. For the others the ledger keeps its own copy
    // of the object, from which the tree is freed after the response has been wiped.
    if (ownsHeap(value.type)) {
        ledger().add(reinterpret_cast<const void*>(value.a),
                     {this, AnswerLedger::Kind::Value, value});
    }
    response.result.value = value;
}

void CoreHost::record(std::string line) {
    std::lock_guard lock(mutex_);
    trace_.push(std::move(line));
}

void CoreHost::fault(std::string text) {
    std::lock_guard lock(mutex_);
    faults_.push(std::move(text));
}

std::vector<LogLine> CoreHost::logLines() const {
    std::lock_guard lock(mutex_);
    return log_.all();
}

std::size_t CoreHost::logLineCount() const {
    std::lock_guard lock(mutex_);
    return log_.total();
}

std::vector<LogLine> CoreHost::logLinesSince(std::size_t mark) const {
    std::lock_guard lock(mutex_);
    return log_.since(mark);
}

void CoreHost::setRecordCapacity(std::size_t entries) {
    std::lock_guard lock(mutex_);
    recordCapacity_ = entries;
    log_.setCapacity(entries);
    requests_.setCapacity(entries);
    sentEvents_.setCapacity(entries);
    trace_.setCapacity(entries);
    waits_.setCapacity(entries);
    faults_.setCapacity(entries);
}

void CoreHost::setNestedCalls(std::function<bool()> source) {
    nestedCalls_ = std::move(source);
}

void CoreHost::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// A line being logged at this moment may still reach the old sink, because log works with a copy.
void CoreHost::setLogSink(std::function<void(const LogLine&)> sink) {
    std::lock_guard lock(mutex_);
    logSink_ = std::move(sink);
}

std::vector<Request> CoreHost::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<Request> held;
    held.reserve(requests_.size());
    requests_.forEach(
        [&](const std::shared_ptr<const Request>& request) { held.push_back(*request); });
    return held;
}

std::vector<SentEvent> CoreHost::sentEvents() const {
    std::lock_guard lock(mutex_);
    return sentEvents_.all();
}

std::vector<Subscription> CoreHost::subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

std::vector<std::string> CoreHost::subscribedNames(QeModuleHandle moduleHandle) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Subscription& s : subscriptions_) {
        if (s.moduleHandle == moduleHandle) {
            names.push_back(s.name);
        }
    }
    return names;
}

std::vector<std::string> CoreHost::trace() const {
    std::lock_guard lock(mutex_);
    return trace_.all();
}

void CoreHost::clearTrace() {
    std::lock_guard lock(mutex_);
    trace_.clear();
}

void CoreHost::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::vector<WaitRecord> CoreHost::waits() const {
    std::lock_guard lock(mutex_);
    return waits_.all();
}

std::size_t CoreHost::yieldCount() const {
    std::lock_guard lock(mutex_);
    return yields_;
}

std::size_t CoreHost::endWaitCount() const {
    std::lock_guard lock(mutex_);
    return endWaits_;
}

std::vector<std::string> CoreHost::faults() const {
    std::lock_guard lock(mutex_);
    return faults_.all();
}

// Counts values, error texts and open streams alike; 0 means that the plugin has given everything
// back.
std::size_t CoreHost::unreleasedAnswers() const {
    return ledger().count(this);
}

// The first match in the description's order wins, so a broad route hides a narrower one listed
// after it. The result points into the description and lives no longer than it.
const FunctionInfo* findFunction(const ApiDescription& description, uint32_t method,
                                 std::string_view customMethod, std::string_view path) {
    std::string_view bare = path.substr(0, path.find('?'));
    // A method number beyond the known ones can match only functions that accept any method.
    if (method > QE_METHOD_CUSTOM) {
        method = QE_METHOD_ANY;
    }
    for (const FunctionInfo& function : description.functions) {
        bool methodMatches = function.method == QE_METHOD_ANY ||
                             (function.method == method && (method != QE_METHOD_CUSTOM ||
                                                            function.customMethod == customMethod));
        if (!methodMatches) {
            continue;
        }
        // A function without a path is reached by its name.
        const std::string& route = function.path.empty() ? function.name : function.path;
        // Routes without placeholders are compared as plain text, which spares building a regular
        // expression. The expression must cover the whole path: "/a/{id}" takes "/a/7" but not
        // "/a/7/b".
        bool matches = route.find('{') == std::string::npos
                           ? route == bare
                           : std::regex_match(bare.begin(), bare.end(), templatePattern(route));
        if (matches) {
            return &function;
        }
    }
    return nullptr;
}

}  // namespace Tarvik::Host
