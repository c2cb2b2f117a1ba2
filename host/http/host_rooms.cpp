#include "host/http/host_rooms.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "codecs/json.h"
#include "host/gatekeeper_simulator.h"
#include "host/scenario/gatekeeper_link.h"
#include "host/service_proxy_room.h"

namespace Tarvik::Host {
namespace {

constexpr const char* kInvalidFunction = "Invalid function";

// The endpoints in /openapi.json. The schema is the one of a scenario file's gatekeeper
// section; its readers refuse what the schema does not list.
constexpr const char* kGatekeeperOpenApi = R"({
  "/_qe-host/v1/gatekeeper": {
    "get": {
      "operationId": "qeHostGetGatekeeper",
      "summary": "What the gatekeeper simulator knows",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "Its penalties, exclusions switch and scripts",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    },
    "put": {
      "operationId": "qeHostPutGatekeeper",
      "summary": "Replace what the gatekeeper simulator knows",
      "description": "Scripted calls are numbered from the plugin's next backend call (1); calls before the last scripted one that have no script are simulated.",
      "tags": ["qe-host"],
      "requestBody": {"required": true, "content": {
        "application/json": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}},
        "application/x-yaml": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}},
        "application/x-msgpack": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}}}},
      "responses": {
        "200": {"description": "What it knows now",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    },
    "patch": {
      "operationId": "qeHostPatchGatekeeper",
      "summary": "Replace the sections of what the gatekeeper simulator knows that the body names",
      "tags": ["qe-host"],
      "requestBody": {"required": true, "content": {
        "application/json": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}},
        "application/x-yaml": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}},
        "application/x-msgpack": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}}}},
      "responses": {
        "200": {"description": "What it knows now",
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostGatekeeper"}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    },
    "delete": {
      "operationId": "qeHostDeleteGatekeeper",
      "summary": "Forget every penalty and script",
      "tags": ["qe-host"],
      "responses": {
        "204": {"description": "Forgotten"},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  },
  "/_qe-host/v1/gatekeeper/queries": {
    "get": {
      "operationId": "qeHostGetGatekeeperQueries",
      "summary": "The backend calls the plugin made, oldest first",
      "tags": ["qe-host"],
      "responses": {
        "200": {"description": "The calls",
                "content": {"application/json": {"schema": {"type": "array", "items": {"$ref": "#/components/schemas/QeHostGatekeeperQuery"}}}}},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    },
    "delete": {
      "operationId": "qeHostDeleteGatekeeperQueries",
      "summary": "Forget the calls made so far",
      "tags": ["qe-host"],
      "responses": {
        "204": {"description": "Forgotten"},
        "default": {"description": "Error",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/QeHostError"}}}}
      }
    }
  }
})";

// Schemas of the endpoints above, added to the document's components.
constexpr const char* kGatekeeperSchemas = R"({
  "QeHostGatekeeperPenalty": {
    "type": "object",
    "properties": {"summonerId": {"type": "integer", "format": "int64"},
                   "remainingMillis": {"type": "integer", "format": "int64", "description": "0: no end time"}}
  },
  "QeHostGatekeeper": {
    "type": "object",
    "properties": {
      "bans": {"type": "array", "items": {"$ref": "#/components/schemas/QeHostGatekeeperPenalty"}},
      "queueDodges": {"type": "array", "items": {"$ref": "#/components/schemas/QeHostGatekeeperPenalty"}},
      "rankedRestrictions": {"type": "array", "items": {"$ref": "#/components/schemas/QeHostGatekeeperPenalty"}},
      "restrictions": {"type": "array", "items": {
        "type": "object", "required": ["reason"],
        "properties": {"summonerId": {"type": "integer", "format": "int64"},
                       "queueId": {"type": "integer", "format": "int32", "nullable": true,
                                   "description": "none: every asked queue"},
                       "reason": {"type": "string"},
                       "remainingMillis": {"type": "integer", "format": "int64"}}}},
      "calls": {"type": "array", "items": {
        "type": "object", "required": ["call"],
        "properties": {"call": {"type": "integer", "minimum": 1, "description": "1: the next backend call"},
                       "error": {"type": "string", "nullable": true},
                       "answer": {"type": "array", "items": {"type": "object"}},
                       "undecodable": {"type": "boolean"},
                       "replyAfterYields": {"type": "integer", "nullable": true}}}},
      "honourExclusions": {"type": "boolean"}
    }
  },
  "QeHostGatekeeperQuery": {
    "type": "object",
    "properties": {
      "payload": {"type": "string"},
      "decoded": {"type": "boolean"},
      "queueIds": {"type": "array", "items": {"type": "integer", "format": "int32"}},
      "summonerIds": {"type": "array", "items": {"type": "integer", "format": "int64"}},
      "queueRestrictionsToExclude": {"type": "array", "items": {"type": "string"}}
    }
  }
})";

// Writes a snapshot in the scenario's form, so GET, PUT and PATCH answer with the same shape. If
// writeJson gives no text, an empty object keeps the answer valid JSON.
std::string knowledgeJson(const GatekeeperSimulator& simulator) {
    const std::string json =
        writeJson(Scenario::gatekeeperValue(Scenario::gatekeeperSnapshot(simulator)));
    return json.empty() ? "{}" : json;
}

// Writes the calls in the order simulator.queries() holds them. A decoded call for queue 5 and
// summoner 7 without exclusions gets "decoded":true, "queueIds":[5], "summonerIds":[7] and
// "queueRestrictionsToExclude":[] after its payload.
std::string queriesJson(const GatekeeperSimulator& simulator) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The length is passed along, so a payload with a zero byte in it is written whole instead of
    // ending there.
    auto text = [&](const std::string& value) {
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartArray();
    for (const GatekeeperQuery& query : simulator.queries()) {
        writer.StartObject();
        writer.Key("payload");
        text(query.payload);
        writer.Key("decoded");
        writer.Bool(query.decoded);
        writer.Key("queueIds");
        // The arrays are written even when empty, so a client finds the same five keys in each
        // call.
        writer.StartArray();
        for (int32_t id : query.queueIds) {
            writer.Int(id);
        }
        writer.EndArray();
        writer.Key("summonerIds");
        writer.StartArray();
        for (uint64_t id : query.summonerIds) {
            writer.Uint64(id);
        }
        writer.EndArray();
        writer.Key("queueRestrictionsToExclude");
        writer.StartArray();
        for (const std::string& reason : query.queueRestrictionsToExclude) {
            text(reason);
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    return {buffer.GetString(), buffer.GetSize()};
}

// Clears before loading, so old penalties and scripts that data does not hold are not carried
// over. It does not call clearQueries: the record of calls has its own DELETE.
void replace(GatekeeperSimulator& simulator, const Scenario::GatekeeperData& data) {
    simulator.clearPenalties();
    simulator.clearScripts();
    Scenario::loadGatekeeper(simulator, data);
}

// The checks run from path to method to body to content, and each failure returns before replace
// is reached, so a refused request leaves the simulator as it was.
HttpAnswer gatekeeperApi(const HttpExchange& exchange, GatekeeperSimulator& simulator) {
    const std::string base = kGatekeeperApiPath;
    const bool reading = exchange.method == "GET" || exchange.method == "HEAD";
    // Paths are matched whole: a further segment or a trailing slash ends in the 404 below.
    if (exchange.path == base + "/queries") {
        if (reading) {
            return HttpAnswer::json(200, queriesJson(simulator));
        }
        if (exchange.method == "DELETE") {
            simulator.clearQueries();
            return HttpAnswer{204, "", "", {}};
        }
        return HttpAnswer::error(405,
                                 "Method not allowed: " + exchange.method + " " + exchange.path);
    }
    if (exchange.path != base) {
        return HttpAnswer::error(404, kInvalidFunction);
    }
    if (reading) {
        return HttpAnswer::json(200, knowledgeJson(simulator));
    }
    if (exchange.method == "DELETE") {
        // Forgetting is a replacement with empty data.
        replace(simulator, {});
        return HttpAnswer{204, "", "", {}};
    }
    // Tested before the body, so a POST without one gets 405 and not 400.
    if (exchange.method != "PUT" && exchange.method != "PATCH") {
        return HttpAnswer::error(405,
                                 "Method not allowed: " + exchange.method + " " + exchange.path);
    }
    // A missing body is an error rather than empty data, which on PUT would wipe the penalties and
    // scripts.
    if (!exchange.body) {
        return HttpAnswer::error(400, "A body is required: the gatekeeper's data");
    }
    BindingProperty value;
    int status = 400;
    std::string error;
    if (!decodeBody(exchange.contentType, *exchange.body, value, status, error)) {
        return HttpAnswer::error(status, error);
    }
    Scenario::GatekeeperRead read = Scenario::readGatekeeper(value, "body");
    if (!read.ok()) {
        return HttpAnswer::error(400, read.error);
    }
    Scenario::GatekeeperData data = std::move(read.data);
    if (exchange.method == "PATCH") {
        // PATCH starts from the present knowledge and swaps in the sections the body names. With 3
        // bans and 1 script held, a body that has just a calls list of 2 ends with the 3 bans and
        // the 2 new scripts.
        Scenario::GatekeeperData merged = Scenario::gatekeeperSnapshot(simulator);
        // Asks the decoded value and not data, because a section left out and one given with
        // default contents look alike once read into data.
        auto named = [&](const char* field) { return !value.findField(field).isEmpty(); };
        // A named section replaces the old one as a whole; entries are not appended. A new section
        // in GatekeeperData needs its own test here, or PATCH would ignore it.
        if (named("bans")) {
            merged.bans = std::move(data.bans);
        }
        if (named("queueDodges")) {
            merged.queueDodges = std::move(data.queueDodges);
        }
        if (named("rankedRestrictions")) {
            merged.rankedRestrictions = std::move(data.rankedRestrictions);
        }
        if (named("restrictions")) {
            merged.restrictions = std::move(data.restrictions);
        }
        if (named("calls")) {
            merged.calls = std::move(data.calls);
        }
        if (named("honourExclusions")) {
            merged.honourExclusions = data.honourExclusions;
        }
        // From here PUT and PATCH are alike: data is the complete new knowledge.
        data = std::move(merged);
    }
    replace(simulator, data);
    // Reads the simulator again, so the client sees what was loaded and not an echo of its body.
    return HttpAnswer::json(200, knowledgeJson(simulator));
}

}  // namespace

struct HostRooms::State {
    std::shared_ptr<const Scenario::ScenarioRecord> scenario;
    Scenario::GatekeeperData none;  // the link's data without a scenario
    // Made in prepare and ended in release, both on the host thread.
    std::unique_ptr<Scenario::GatekeeperLink> link;
    std::function<void()> changed;
};

HostRooms::HostRooms(std::shared_ptr<const Scenario::ScenarioRecord> scenario)
    : state_(std::make_shared<State>()) {
    state_->scenario = std::move(scenario);
}

HostRooms::~HostRooms() = default;

void HostRooms::install(HttpServer& server, HttpServerOptions& options) {
    std::shared_ptr<State> state = state_;
    options.host.prepare = [state](CoreHost& host) {
        if (state->scenario) {
            Scenario::stageScenario(host, state->scenario->plugins);
        }
        state->link = std::make_unique<Scenario::GatekeeperLink>(
            host, state->scenario ? state->scenario->gatekeeper : state->none);
    };
    options.host.release = [state] { state->link.reset(); };
    server.addHostRoute(
        kGatekeeperApiPath,
        [state](const HttpExchange& exchange, CoreHost&, LoadedModule&) {
            if (!state->link) {
                return HttpAnswer::error(503, "The gatekeeper simulator is not running");
            }
            HttpAnswer answer = gatekeeperApi(exchange, state->link->simulator());
            const bool reading = exchange.method == "GET" || exchange.method == "HEAD";
            if (!reading && exchange.path == kGatekeeperApiPath && answer.status < 300 &&
                state->changed) {
                state->changed();
            }
            return answer;
        },
        kGatekeeperOpenApi, kGatekeeperSchemas);
}

Scenario::GatekeeperLink* HostRooms::gatekeeperLink() const noexcept {
    return state_->link.get();
}

const Scenario::ScenarioRecord* HostRooms::scenario() const noexcept {
    return state_->scenario.get();
}

void HostRooms::onGatekeeperChange(std::function<void()> hook) {
    state_->changed = std::move(hook);
}

// Runs the scenario's steps on the host thread and returns their report; without a scenario the
// report comes back as constructed. With one it uses the link, so call it after prepare and before
// release.
Scenario::RunReport HostRooms::runSteps(HttpServer& server) {
    Scenario::RunReport report;
    std::shared_ptr<State> state = state_;
    if (!state->scenario) {
        return report;
    }
    report.name = state->scenario->name;
    report.description = state->scenario->description;
    // The lambda refers to locals of this function, which holds because run hands back the
    // lambda's result and so returns after it has finished.
    return server.hostThread().run([&](CoreHost& host, LoadedModule& module) {
        Scenario::runSteps(*state->scenario, host, module, *state->link, report);
        return report;
    });
}

}  // namespace Tarvik::Host
