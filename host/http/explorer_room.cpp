#include "host/http/explorer_room.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <vector>

#include "codecs/json.h"
#include "host/plugin_documents.h"
#include "host/scenario/explain.h"
#include "host/scenario/gatekeeper_link.h"
#include "host/scenario/recorder.h"
#include "host/scenario/runner.h"

namespace Tarvik::Host {
namespace {

constexpr const char* kV3Path = "/qor-queue-eligibility/v3/eligibility";
constexpr std::string_view kSummonersPrefix = "/qor-summoner/v1/summoners/";
// Event streams open at once; each holds one of the server's threads.
constexpr std::size_t kMaxStreams = 8;
// A stream with nothing to say sends a comment this often, so that a closed page is noticed
// and its thread freed.
constexpr std::chrono::seconds kStreamIdle{10};
// Events a slow reader may fall behind by; past it the oldest are dropped (a page reloads
// the whole world on any event).
constexpr std::size_t kMaxQueuedEvents = 256;

constexpr const char* kExplorerOpenApi = R"({
  "/_qe-host/v1/explain": {
    "get": {
      "operationId": "qeHostGetExplain",
      "summary": "Call a GET function of the plugin and explain its answer",
      "description": "The query goes to the function at path (default: the v3 eligibility route), except path itself. The call is recorded as a scenario step.",
      "tags": ["qe-host"],
      "parameters": [
        {"name": "path", "in": "query", "required": false, "schema": {"type": "string", "default": "/qor-queue-eligibility/v3/eligibility"}},
        {"name": "summonerIds", "in": "query", "required": false, "schema": {"type": "string"}, "example": "[1001,1002]"},
        {"name": "queueIds", "in": "query", "required": false, "schema": {"type": "string"}, "example": "[400,420]"}
      ],
      "responses": {
        "200": {"description": "The answer and its explanation",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostExplanation"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  },
  "/_qe-host/v1/world": {
    "get": {
      "operationId": "qeHostGetWorld",
      "summary": "The staged world the explorer page shows",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "The documents the eligibility rules read, and what the gatekeeper simulator knows",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostWorld"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  },
  "/_qe-host/v1/events": {
    "get": {
      "operationId": "qeHostGetEvents",
      "summary": "Server-sent events on every document or gatekeeper change",
      "description": "Event \"change\" with {path, change} after a document changed, \"gatekeeper\" after what the simulator knows changed.",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "The event stream", "content": {"text/event-stream": {"schema": {"type": "string"}}}},
        "503": {"description": "Too many streams are open",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  },
  "/_qe-host/v1/recording": {
    "get": {
      "operationId": "qeHostGetRecording",
      "summary": "The steps recorded since the server began serving",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "The recorded steps",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostRecording"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  },
  "/_qe-host/v1/recording/scenario": {
    "get": {
      "operationId": "qeHostGetRecordingScenario",
      "summary": "The recorded steps as a scenario file",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "A scenario file that qe-host run replays",
                "content": {"application/x-yaml": {"schema": {"type": "string"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  },
  "/_qe-host/v1/recording/save": {
    "post": {
      "operationId": "qeHostSaveRecording",
      "summary": "Write the recorded scenario to the file of serve --record",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "Written",
                "content": {"application/json": {"schema": {"type": "object", "properties": {
                  "file": {"type": "string"}, "steps": {"type": "integer"}}}}}},
        "409": {"description": "The server was started without --record",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  }
})";

constexpr const char* kExplorerSchemas = R"({
  "QeHostExplanation": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "the call made"},
      "status": {"type": "integer"},
      "failed": {"type": "boolean"},
      "error": {"type": "string"},
      "answer": {"description": "the plugin's answer"},
      "evaluation": {"type": "string", "description": "which evaluation answered, and why"},
      "evaluationKind": {"type": "string"},
      "fromCache": {"type": "boolean", "description": "the self cache answered without a backend call"},
      "failureReason": {"type": "string"},
      "explanations": {"type": "array", "items": {"type": "object", "properties": {
        "queueId": {"type": "integer", "format": "int32"},
        "eligible": {"type": "boolean"},
        "restrictions": {"type": "array", "items": {"type": "string"}},
        "passed": {"type": "array", "items": {"type": "string"}},
        "notes": {"type": "array", "items": {"type": "string"}}}}},
      "backendCalls": {"type": "array", "items": {"$ref": "#/components/schemas/QeHostGatekeeperQuery"}},
      "pluginLog": {"type": "array", "items": {"type": "string"}},
      "steadyNowMillis": {"type": "integer", "format": "int64", "description": "the clock of expiredTimestamp, when answered"}
    }
  },
  "QeHostWorld": {
    "type": "object",
    "properties": {
      "session": {"type": "object", "nullable": true},
      "currentSummoner": {"type": "object", "nullable": true},
      "summoners": {"type": "array", "items": {"type": "object"}},
      "queues": {"type": "array", "nullable": true, "items": {"type": "object"}},
      "gatekeeperEnabled": {"nullable": true},
      "practiceGameEnabled": {"nullable": true},
      "customStatus": {"type": "object", "nullable": true},
      "disabledQueues": {"nullable": true},
      "gatekeeper": {"$ref": "#/components/schemas/QeHostGatekeeper"},
      "recording": {"type": "object", "properties": {
        "file": {"type": "string", "nullable": true}, "steps": {"type": "integer"}, "dropped": {"type": "integer"}}},
      "steadyNowMillis": {"type": "integer", "format": "int64"}
    }
  },
  "QeHostRecording": {
    "type": "object",
    "properties": {
      "file": {"type": "string", "nullable": true},
      "dropped": {"type": "integer"},
      "steps": {"type": "array", "items": {"type": "object", "properties": {
        "kind": {"type": "string", "enum": ["change", "delete", "gatekeeper", "call"]},
        "path": {"type": "string"},
        "value": {},
        "gatekeeper": {"$ref": "#/components/schemas/QeHostGatekeeper"},
        "status": {"type": "integer"},
        "failed": {"type": "boolean"},
        "error": {"type": "string"},
        "answer": {}}}}
    }
  }
})";

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void text(Writer& writer, std::string_view value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void raw(Writer& writer, const std::string& json) {
    if (json.empty()) {
        writer.Null();
    } else {
        writer.RawValue(json.data(), json.size(), rapidjson::kObjectType);
    }
}

void document(Writer& writer, const DocumentStore& store, std::string_view path) {
    const HostValue* value = store.get(path);
    if (value == nullptr) {
        writer.Null();
    } else {
        raw(writer, Scenario::answerJson(*value, nullptr));
    }
}

void texts(Writer& writer, const std::vector<std::string>& lines) {
    writer.StartArray();
    for (const std::string& line : lines) {
        text(writer, line);
    }
    writer.EndArray();
}

int64_t steadyNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The server-sent events of every open stream, fed from the host thread.
class EventHub : public std::enable_shared_from_this<EventHub> {
public:
    StreamFeed open() {
        std::lock_guard lock(mutex_);
        // A reader whose feed the server has dropped (its page went away) holds no thread.
        std::erase_if(readers_, [](const std::shared_ptr<Reader>& reader) {
            return reader.use_count() == 1;
        });
        if (closed_ || readers_.size() >= kMaxStreams) {
            return {};
        }
        auto reader = std::make_shared<Reader>();
        reader->queue.push_back("retry: 1000\n\n");
        readers_.push_back(reader);
        std::shared_ptr<EventHub> self = shared_from_this();
        return [self, reader](std::string& chunk) { return self->next(*reader, chunk); };
    }

    void publish(std::string_view event, const std::string& data) {
        std::string message = "event: " + std::string(event) + "\ndata: " + data + "\n\n";
        {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Reader>& reader : readers_) {
                if (reader->queue.size() >= kMaxQueuedEvents) {
                    reader->queue.pop_front();
                }
                reader->queue.push_back(message);
            }
        }
        wake_.notify_all();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

private:
    struct Reader {
        std::deque<std::string> queue;
    };

    bool next(Reader& reader, std::string& chunk) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kStreamIdle, [&] { return closed_ || !reader.queue.empty(); });
        if (closed_) {
            return false;
        }
        if (reader.queue.empty()) {
            chunk = ": idle\n\n";
            return true;
        }
        for (const std::string& message : reader.queue) {
            chunk += message;
        }
        reader.queue.clear();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Reader>> readers_;
    bool closed_ = false;
};

}  // namespace

struct ExplorerRoom::State {
    HostRooms* rooms = nullptr;
    ExplorerOptions options;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    CoreHost* host = nullptr;  // set in prepare, on the host thread
    Scenario::SessionRecorder recorder;

    const std::vector<std::string>& unreadable() const {
        static const std::vector<std::string> none;
        const Scenario::ScenarioRecord* scenario = rooms->scenario();
        return scenario != nullptr ? scenario->plugins.unreadable : none;
    }
    Scenario::GatekeeperData knowledge() const {
        Scenario::GatekeeperLink* link = rooms->gatekeeperLink();
        return link != nullptr ? Scenario::gatekeeperSnapshot(link->simulator())
                               : Scenario::GatekeeperData{};
    }

    HttpAnswer explain(const HttpExchange& exchange, CoreHost& core, LoadedModule& module);
    HttpAnswer world(const HttpExchange& exchange, CoreHost& core);
    HttpAnswer recording(const HttpExchange& exchange);
    bool save(std::string* error);
};

HttpAnswer ExplorerRoom::State::explain(const HttpExchange& exchange, CoreHost& core,
                                        LoadedModule& module) {
    if (exchange.method != "GET" && exchange.method != "HEAD") {
        return HttpAnswer::error(405,
                                 "Method not allowed: " + exchange.method + " " + exchange.path);
    }
    if (exchange.path != kExplainApiPath) {
        return HttpAnswer::error(404, "Invalid function");
    }
    std::string path = kV3Path;
    std::string query;
    if (exchange.target.size() > exchange.path.size() + 1) {
        std::string_view rest = std::string_view(exchange.target).substr(exchange.path.size() + 1);
        while (!rest.empty()) {
            const std::size_t end = rest.find('&');
            const std::string_view pair = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (pair.substr(0, 5) == "path=") {
                path = percentDecoded(pair.substr(5));
            } else if (!pair.empty()) {
                query += (query.empty() ? "" : "&") + std::string(pair);
            }
        }
    }
    if (path.empty() || path[0] != '/' || path.find('?') != std::string::npos) {
        return HttpAnswer::error(400, "path names a route without its query: " + path);
    }
    const std::string target = query.empty() ? path : path + "?" + query;
    const ApiDescription description = module.description();
    if (findFunction(description, QE_METHOD_GET, "", target) == nullptr) {
        return HttpAnswer::error(404, "No GET function of the plugin at " + path);
    }
    Scenario::GatekeeperLink* link = rooms->gatekeeperLink();
    if (link == nullptr) {
        return HttpAnswer::error(503, "The gatekeeper simulator is not running");
    }
    // The served host delivers every event after each request: the plugin's watches have
    // seen the store as it is.
    const DocumentStore watched = core.store();
    const Scenario::GatekeeperData knowledge = Scenario::gatekeeperSnapshot(link->simulator());
    const std::size_t logBefore = core.logLineCount();
    const std::size_t callsBefore = link->callCount();
    CallRequest request;
    request.method = QE_METHOD_GET;
    request.path = target;
    const CallResult result = module.call(request);
    link->update();
    const std::size_t backendCalls = link->callCount() - callsBefore;

    const bool failed = result.failed || !result.problem.empty();
    const std::string error = result.failed ? result.error : result.problem;
    const Scenario::ExplainInput input{core.store(), watched, unreadable(), knowledge,
                                       link->reported()};
    // The host's reading and the recorded step take the query as the dispatcher reads it.
    const std::string readTarget = percentDecoded(target);
    const Scenario::CallShape shape = Scenario::shapeOf(readTarget, HostValue::map(), HostValue());
    std::string why;
    const Scenario::Evaluation evaluation = Scenario::evaluationOf(shape, input, why);
    recorder.call(readTarget, result.status, failed, error, result.value);

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("path");
    text(writer, readTarget);
    writer.Key("status");
    writer.Uint(result.status);
    writer.Key("failed");
    writer.Bool(failed);
    writer.Key("error");
    text(writer, error);
    writer.Key("answer");
    if (failed) {
        writer.Null();
    } else {
        raw(writer, Scenario::answerJson(result.value, nullptr));
    }
    writer.Key("evaluation");
    text(writer, evaluation == Scenario::Evaluation::Completion && !failed
                     ? Scenario::explainCompletion(result.value.asBool(), input)
                     : why);
    writer.Key("evaluationKind");
    text(writer, Scenario::evaluationName(evaluation));
    writer.Key("fromCache");
    writer.Bool(!failed && evaluation == Scenario::Evaluation::SelfCache && backendCalls == 0);
    writer.Key("failureReason");
    text(writer, failed ? Scenario::explainFailure(error, input) : std::string());
    writer.Key("explanations");
    writer.StartArray();
    if (!failed && evaluation != Scenario::Evaluation::None &&
        evaluation != Scenario::Evaluation::Completion && result.value.is(HostValue::Kind::Array)) {
        for (const Scenario::Explanation& entry :
             Scenario::explainAnswer(shape, result.value, input)) {
            writer.StartObject();
            writer.Key("queueId");
            writer.Int(entry.queueId);
            writer.Key("eligible");
            writer.Bool(entry.eligible);
            writer.Key("restrictions");
            texts(writer, entry.restrictions);
            writer.Key("passed");
            texts(writer, entry.passed);
            writer.Key("notes");
            texts(writer, entry.notes);
            writer.EndObject();
        }
    }
    writer.EndArray();
    writer.Key("backendCalls");
    writer.StartArray();
    const std::vector<GatekeeperQuery> queries = link->simulator().queries();
    const std::size_t first = queries.size() > backendCalls ? queries.size() - backendCalls : 0;
    for (std::size_t i = first; i < queries.size(); ++i) {
        writer.StartObject();
        writer.Key("queueIds");
        writer.StartArray();
        for (int32_t id : queries[i].queueIds) {
            writer.Int(id);
        }
        writer.EndArray();
        writer.Key("summonerIds");
        writer.StartArray();
        for (uint64_t id : queries[i].summonerIds) {
            writer.Uint64(id);
        }
        writer.EndArray();
        writer.Key("decoded");
        writer.Bool(queries[i].decoded);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("pluginLog");
    writer.StartArray();
    // The log is a ring: count from the number of lines ever received, not from its size.
    for (const LogLine& line : core.logLinesSince(logBefore)) {
        if (line.level == 1 || line.level == 2) {
            text(writer, (line.level == 1 ? "WARN " : "ERROR ") + line.message);
        }
    }
    writer.EndArray();
    writer.Key("steadyNowMillis");
    writer.Int64(steadyNowMillis());
    writer.EndObject();
    return HttpAnswer::json(200, std::string(buffer.GetString(), buffer.GetSize()));
}

HttpAnswer ExplorerRoom::State::world(const HttpExchange& exchange, CoreHost& core) {
    if (exchange.method != "GET" && exchange.method != "HEAD") {
        return HttpAnswer::error(405,
                                 "Method not allowed: " + exchange.method + " " + exchange.path);
    }
    if (exchange.path != kWorldApiPath) {
        return HttpAnswer::error(404, "Invalid function");
    }
    const DocumentStore& store = core.store();
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("session");
    document(writer, store, PluginDocuments::kSessionPath);
    writer.Key("currentSummoner");
    document(writer, store, PluginDocuments::kCurrentSummonerPath);
    writer.Key("summoners");
    writer.StartArray();
    for (const std::string& path : store.paths()) {
        if (path.rfind(kSummonersPrefix, 0) == 0) {
            document(writer, store, path);
        }
    }
    writer.EndArray();
    writer.Key("queues");
    document(writer, store, PluginDocuments::kQueuesPath);
    writer.Key("gatekeeperEnabled");
    document(writer, store, PluginDocuments::kGatekeeperPath);
    writer.Key("practiceGameEnabled");
    document(writer, store, PluginDocuments::kPracticeGamePath);
    writer.Key("customStatus");
    document(writer, store, PluginDocuments::kCustomStatusPath);
    writer.Key("disabledQueues");
    document(writer, store, PluginDocuments::kDisabledQueuesPath);
    writer.Key("gatekeeper");
    const std::string knowledgeJson = writeJson(Scenario::gatekeeperValue(knowledge()));
    raw(writer, knowledgeJson.empty() ? "{}" : knowledgeJson);
    writer.Key("recording");
    writer.StartObject();
    writer.Key("file");
    if (options.recordFile.empty()) {
        writer.Null();
    } else {
        text(writer, options.recordFile);
    }
    writer.Key("steps");
    writer.Uint64(recorder.steps().size());
    writer.Key("dropped");
    writer.Uint64(recorder.dropped());
    writer.EndObject();
    writer.Key("steadyNowMillis");
    writer.Int64(steadyNowMillis());
    writer.EndObject();
    return HttpAnswer::json(200, std::string(buffer.GetString(), buffer.GetSize()));
}

bool ExplorerRoom::State::save(std::string* error) {
    if (options.recordFile.empty()) {
        *error = "No record file: start qe-host serve with --record FILE";
        return false;
    }
    std::ofstream file(options.recordFile, std::ios::binary | std::ios::trunc);
    file << recorder.scenarioText(options.scenarioName,
                                  "What was done on the explorer page of qe-host serve, and the "
                                  "answers the plugin gave.");
    file.close();
    if (!file) {
        *error = "Cannot write " + options.recordFile;
        return false;
    }
    return true;
}

HttpAnswer ExplorerRoom::State::recording(const HttpExchange& exchange) {
    const std::string base = kRecordingApiPath;
    const bool reading = exchange.method == "GET" || exchange.method == "HEAD";
    auto notAllowed = [&] {
        return HttpAnswer::error(405,
                                 "Method not allowed: " + exchange.method + " " + exchange.path);
    };
    if (exchange.path == base) {
        if (!reading) {
            return notAllowed();
        }
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        writer.Key("file");
        if (options.recordFile.empty()) {
            writer.Null();
        } else {
            text(writer, options.recordFile);
        }
        writer.Key("dropped");
        writer.Uint64(recorder.dropped());
        writer.Key("steps");
        raw(writer, recorder.stepsJson());
        writer.EndObject();
        return HttpAnswer::json(200, std::string(buffer.GetString(), buffer.GetSize()));
    }
    if (exchange.path == base + "/scenario") {
        if (!reading) {
            return notAllowed();
        }
        HttpAnswer answer{200,
                          "application/x-yaml; charset=utf-8",
                          recorder.scenarioText(options.scenarioName,
                                                "What was done on the explorer page of qe-host "
                                                "serve, and the answers the plugin gave."),
                          {{"Content-Disposition", "attachment; filename=\"explored.yaml\""}}};
        return answer;
    }
    if (exchange.path == base + "/save") {
        if (exchange.method != "POST") {
            return notAllowed();
        }
        std::string error;
        if (!save(&error)) {
            return HttpAnswer::error(options.recordFile.empty() ? 409 : 500, error);
        }
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        writer.Key("file");
        text(writer, options.recordFile);
        writer.Key("steps");
        writer.Uint64(recorder.steps().size());
        writer.EndObject();
        return HttpAnswer::json(200, std::string(buffer.GetString(), buffer.GetSize()));
    }
    return HttpAnswer::error(404, "Invalid function");
}

ExplorerRoom::ExplorerRoom(HostRooms& rooms, ExplorerOptions options)
    : state_(std::make_shared<State>()) {
    state_->rooms = &rooms;
    state_->options = std::move(options);
}

ExplorerRoom::~ExplorerRoom() {
    state_->hub->close();
}

void ExplorerRoom::install(HttpServer& server, HttpServerOptions& options) {
    std::shared_ptr<State> state = state_;
    std::function<void(CoreHost&)> prepare = options.host.prepare;
    options.host.prepare = [state, prepare](CoreHost& host) {
        if (prepare) {
            prepare(host);
        }
        state->host = &host;
        host.addChangeHook([state, &host](const std::string& path, ResourceChange change) {
            state->recorder.change(path, host.store());
            rapidjson::StringBuffer buffer;
            Writer writer(buffer);
            writer.StartObject();
            writer.Key("path");
            text(writer, path);
            writer.Key("change");
            text(writer, resourceChangeName(change));
            writer.EndObject();
            state->hub->publish("change", std::string(buffer.GetString(), buffer.GetSize()));
        });
    };
    std::function<void()> release = options.host.release;
    options.host.release = [state, release] {
        state->host = nullptr;
        if (release) {
            release();
        }
    };
    state->rooms->onGatekeeperChange([state] {
        state->recorder.gatekeeper(state->knowledge());
        state->hub->publish("gatekeeper", "{}");
    });
    server.addHostRoute(
        kExplainApiPath,
        [state](const HttpExchange& exchange, CoreHost& core, LoadedModule& module) {
            return state->explain(exchange, core, module);
        },
        kExplorerOpenApi, kExplorerSchemas);
    server.addHostRoute(kWorldApiPath,
                        [state](const HttpExchange& exchange, CoreHost& core, LoadedModule&) {
                            return state->world(exchange, core);
                        });
    server.addHostRoute(kRecordingApiPath,
                        [state](const HttpExchange& exchange, CoreHost&, LoadedModule&) {
                            return state->recording(exchange);
                        });
    server.addStreamRoute(
        kEventsApiPath, [state](const HttpExchange&) { return state->hub->open(); },
        [state] { state->hub->close(); });
    // Any other method on the stream's path.
    server.addHostRoute(kEventsApiPath, [](const HttpExchange& exchange, CoreHost&, LoadedModule&) {
        return exchange.path == kEventsApiPath
                   ? HttpAnswer::error(
                         405, "Method not allowed: " + exchange.method + " " + exchange.path)
                   : HttpAnswer::error(404, "Invalid function");
    });
}

void ExplorerRoom::begin(HttpServer& server) {
    std::shared_ptr<State> state = state_;
    server.hostThread().run([state](CoreHost& core, LoadedModule&) {
        state->recorder.start(core.store(), state->knowledge(), state->unreadable());
        return 0;
    });
}

bool ExplorerRoom::save(HttpServer& server, std::string* error, std::size_t* steps) {
    std::shared_ptr<State> state = state_;
    std::string message;
    const bool saved = server.hostThread().run([&](CoreHost&, LoadedModule&) {
        if (steps != nullptr) {
            *steps = state->recorder.steps().size();
        }
        return state->save(&message);
    });
    if (!saved && error != nullptr) {
        *error = message;
    }
    return saved;
}

}  // namespace Tarvik::Host
