// The real plugin served with the host's rooms, as `qe-host serve` holds them: a
// scenario's staged world, a document change and a gatekeeper change over HTTP, each
// followed by a different eligibility answer, and the API document that lists both.
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "host/http/host_rooms.h"
#include "host/http/server.h"
#include "tests/host/http/http_test_support.h"

namespace Tarvik::Host {
namespace {

// 1002 is below ranked's level; the gatekeeper switch is off, so the local rules answer.
constexpr const char* kWorld = R"(
plugins:
  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}
  practiceGameEnabled: true
  gatekeeperEnabled: false
  queues:
    - {id: 420, type: RANKED_SOLO_5x5, isRanked: true, minLevel: 30, maximumParticipantListSize: 2}
  summoners:
    - {summonerId: 1001, summonerLevel: 30}
    - {summonerId: 1002, summonerLevel: 12}
  inventories:
    - summonerId: 1001
      champions: [{owned: true, count: 25}]
gatekeeper:
  bans: [{summonerId: 1002, remainingMillis: 60000}]
steps:
  - wait: 1
)";
constexpr const char* kDuo =
    "/qor-queue-eligibility/v3/eligibility?summonerIds=[1001,1002]"
    "&queueIds=[420]";
constexpr const char* kSwitch =
    "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled";

// The codes of the first entry's restrictions, and who they name: "Code:1002 ...".
std::string restrictionsOf(const httplib::Result& answer) {
    if (!answer) {
        return "no answer";
    }
    rapidjson::Document doc;
    doc.Parse(answer->body.c_str());
    if (answer->status != 200 || !doc.IsArray() || doc.Empty()) {
        return std::to_string(answer->status) + " " + answer->body;
    }
    std::string codes;
    for (const auto& restriction : doc[0]["restrictions"].GetArray()) {
        codes +=
            (codes.empty() ? "" : " ") + std::string(restriction["restrictionCode"].GetString());
        for (const auto& id : restriction["summonerIds"].GetArray()) {
            codes += ":" + std::to_string(id.GetUint64());
        }
    }
    return codes;
}

TEST(ServedPlugin, DocumentAndGatekeeperChangesChangeTheAnswer) {
    Scenario::ScenarioRead read = Scenario::readScenario("world.yaml", kWorld);
    ASSERT_TRUE(read.ok()) << read.error;
    HostRooms rooms(std::make_shared<Scenario::ScenarioRecord>(std::move(read.scenario)));
    HttpServer server;
    HttpServerOptions options;
    options.host.pluginPath = QE_PLUGIN_PATH;
    rooms.install(server, options);
    std::string error;
    ASSERT_TRUE(server.start(options, &error)) << error;
    httplib::Client client("127.0.0.1", server.port());
    client.set_bearer_token_auth(server.token().c_str());
    auto put = [&](const std::string& path, const std::string& body, const char* type) {
        return client.Put(path, body, type);
    };

    // The five eligibility functions and the simulator's endpoints, in a valid document.
    rapidjson::Document api;
    api.Parse(server.openApi().c_str());
    for (const char* path :
         {"/qor-queue-eligibility/v1/eligibility", "/qor-queue-eligibility/v2/eligibility",
          "/qor-queue-eligibility/v3/eligibility", "/qor-queue-eligibility/v3/custom",
          "/qor-queue-eligibility/v1/initial-configuration-complete", kGatekeeperApiPath,
          "/_qe-host/v1/gatekeeper/queries"}) {
        EXPECT_TRUE(api["paths"].HasMember(path)) << path;
    }
    Testing::expectValidOpenApi(server.openApi(), "the served plugin's /openapi.json");

    // Local rules: a document change is read on the next call.
    EXPECT_EQ(restrictionsOf(client.Get(kDuo)), "PlayerLevelRestriction:1002");
    auto levelled = put("/qor-summoner/v1/summoners/1002",
                        R"({"summonerId": 1002, "summonerLevel": 30})", "application/json");
    ASSERT_TRUE(levelled);
    EXPECT_EQ(levelled->status, 200);
    EXPECT_EQ(restrictionsOf(client.Get(kDuo)), "");

    // The gatekeeper path, through the service proxy: the scenario's ban first.
    ASSERT_TRUE(put(kSwitch, "true", "application/json"));
    EXPECT_EQ(restrictionsOf(client.Get(kDuo)), "PlayerBannedRestriction:1002");

    // What the simulator knows reads back in the scenario's fields and goes in again as it is.
    auto known = client.Get(kGatekeeperApiPath);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->status, 200);
    EXPECT_NE(known->body.find(R"("bans":[{"remainingMillis":60000,"summonerId":1002}])"),
              std::string::npos)
        << known->body;
    auto again = put(kGatekeeperApiPath, known->body, "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, known->body);

    // Each change is answered with the new knowledge and changes the next answer. Scripted
    // calls count from the next one; PATCH replaces only the sections it names.
    struct Change {
        const char* method;
        const char* body;
        const char* type;
        int status;
        std::string answer;  // of the duo's next call
    };
    const Change changes[] = {
        {"PUT", R"({"rankedRestrictions": [{"summonerId": 1001}]})", "application/json", 200,
         "PlayerRankedSuspensionRestriction:1001"},
        {"PATCH", "calls:\n  - {call: 1, error: down}\n", "application/x-yaml", 200,
         "500 {\"message\":\"Failed to get gatekeeper restrictions : down\"}"},
        {"PATCH", R"({"bans": [{"summonerId": 1002}]})", "application/json", 200,
         "PlayerRankedSuspensionRestriction:1001 PlayerBannedRestriction:1002"},
        // A script waiting for a later call survives a PATCH of other sections.
        {"PATCH", R"({"calls": [{"call": 2, "error": "later"}]})", "application/json", 200,
         "PlayerRankedSuspensionRestriction:1001 PlayerBannedRestriction:1002"},
        {"PATCH", R"({"honourExclusions": false})", "application/json", 200,
         "500 {\"message\":\"Failed to get gatekeeper restrictions : later\"}"},
        {"DELETE", "", "", 204, ""},
        {"PUT", R"({"bans": [{"summonerId": "x"}]})", "application/json", 400, ""},
        {"PUT", R"({"calls": [{"call": 0}]})", "application/json", 400, ""},
        {"PUT", "[]", "application/json", 400, ""},
        {"PUT", "{}", "text/plain", 415, ""},
    };
    for (const Change& change : changes) {
        httplib::Request request;
        request.method = change.method;
        request.path = kGatekeeperApiPath;
        if (*change.type != '\0') {
            request.set_header("Content-Type", change.type);
            request.body = change.body;
        }
        auto answer = client.send(request);
        ASSERT_TRUE(answer) << change.body;
        EXPECT_EQ(answer->status, change.status) << change.body << "\n" << answer->body;
        EXPECT_EQ(restrictionsOf(client.Get(kDuo)), change.answer) << change.body;
    }
    auto refused =
        put(kGatekeeperApiPath, R"({"bans": [{"summonerId": "x"}]})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body,
              R"({"message":"body: bans[0].summonerId: Value x for 'summonerId' of type uint64 )"
              R"(is in an incorrect format"})");

    // Every gatekeeper call the plugin made, and forgetting them.
    auto queries = client.Get(std::string(kGatekeeperApiPath) + "/queries");
    ASSERT_TRUE(queries);
    rapidjson::Document asked;
    asked.Parse(queries->body.c_str());
    ASSERT_TRUE(asked.IsArray()) << queries->body;
    EXPECT_EQ(asked.Size(), 11u);  // every duo call since the switch went on
    EXPECT_EQ(asked[0]["summonerIds"][1].GetUint64(), 1002u);
    auto forgotten = client.Delete(std::string(kGatekeeperApiPath) + "/queries");
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(forgotten->status, 204);
    EXPECT_EQ(client.Get(std::string(kGatekeeperApiPath) + "/queries")->body, "[]");
    server.stop();
}

// One world, staged five ways: the simulator compares the numbers of the documents by value,
// whatever kind each reader gives them (Unsigned from JSON and YAML, Signed from MessagePack, the
// scenario's own records), so the gatekeeper answers the same each time.
constexpr const char* kQueuesJson =
    R"([{"id": 420, "type": "NORMAL", "numPlayersPerTeam": 5, "maximumParticipantListSize": 2,)"
    R"( "minLevel": 30, "maxLevel": 0, "queueAvailability": "Available",)"
    R"( "areFreeChampionsAllowed": true, "isRanked": false, "championsRequiredToPlay": 0,)"
    R"( "allowablePremadeSizes": [], "showPositionSelector": false},)"
    R"( {"id": 430, "type": "NORMAL", "numPlayersPerTeam": 5, "maximumParticipantListSize": 5,)"
    R"( "minLevel": 0, "maxLevel": 0, "queueAvailability": "Available",)"
    R"( "areFreeChampionsAllowed": true, "isRanked": false, "championsRequiredToPlay": 0,)"
    R"( "allowablePremadeSizes": [1, 2], "showPositionSelector": false}])";
constexpr const char* kLevels[][2] = {{"/qor-summoner/v1/summoners/1001", "40"},
                                      {"/qor-summoner/v1/summoners/1002", "20"},
                                      {"/qor-summoner/v1/summoners/1003", "40"}};
constexpr const char* kTrio =
    "/qor-queue-eligibility/v3/eligibility?summonerIds=[1001,1002,1003]"
    "&queueIds=[420,430]";
constexpr const char* kTrioAnswer =
    "420: TeamMaxSizeRestriction:1001:1002:1003 PlayerMinLevelRestriction:1002; "
    "430: TeamMaxSizeRestriction:1001:1002:1003";

std::string summonerJson(const char* path, const char* level) {
    return std::string(R"({"summonerId": )") + std::string(path).substr(27) +
           R"(, "summonerLevel": )" + level + "}";
}

// Every entry's restriction codes and the summoners they name.
std::string entriesOf(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    if (!doc.IsArray()) {
        return json;
    }
    std::string text;
    for (const auto& entry : doc.GetArray()) {
        text += (text.empty() ? "" : "; ") + std::to_string(entry["queueId"].GetInt()) + ":";
        for (const auto& restriction : entry["restrictions"].GetArray()) {
            text += " " + std::string(restriction["restrictionCode"].GetString());
            for (const auto& id : restriction["summonerIds"].GetArray()) {
                text += ":" + std::to_string(id.GetUint64());
            }
        }
    }
    return text;
}

// The JSON value as MessagePack, positive integers in their smallest form.
void msgpackOf(const rapidjson::Value& value, std::string& out) {
    auto length = [&](std::size_t n, uint8_t fix, uint8_t wide) {
        if (n < 16) {
            out += static_cast<char>(fix | n);
        } else {
            out += static_cast<char>(wide);
            out += static_cast<char>(n >> 8);
            out += static_cast<char>(n & 0xFF);
        }
    };
    if (value.IsObject()) {
        length(value.MemberCount(), 0x80, 0xDE);
        for (const auto& member : value.GetObject()) {
            msgpackOf(member.name, out);
            msgpackOf(member.value, out);
        }
    } else if (value.IsArray()) {
        length(value.Size(), 0x90, 0xDC);
        for (const auto& item : value.GetArray()) {
            msgpackOf(item, out);
        }
    } else if (value.IsString()) {
        out += static_cast<char>(0xD9);
        out += static_cast<char>(value.GetStringLength());
        out.append(value.GetString(), value.GetStringLength());
    } else if (value.IsBool()) {
        out += static_cast<char>(value.GetBool() ? 0xC3 : 0xC2);
    } else if (value.GetUint64() < 128) {
        out += static_cast<char>(value.GetUint64());
    } else {
        out += static_cast<char>(0xCD);
        out += static_cast<char>(value.GetUint64() >> 8);
        out += static_cast<char>(value.GetUint64() & 0xFF);
    }
}

std::string msgpackOf(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    std::string out;
    msgpackOf(doc, out);
    return out;
}

TEST(ServedPlugin, TheGatekeeperReadsNumbersByValueHoweverTheyWereStaged) {
    const std::string base =
        "plugins:\n  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}\n"
        "  gatekeeperEnabled: true\n  championCounts: [{summonerId: 1001}]\n";
    const std::string trio = "  - call: {path: '" + std::string(kTrio) + "'}\n";
    std::string changes = "steps:\n  - change: {path: /qor-game-queues/v1/queues, value: " +
                          std::string(kQueuesJson) + "}\n";
    for (const auto& [path, level] : kLevels) {
        changes += "  - change: {path: " + std::string(path) +
                   ", value: " + summonerJson(path, level) + "}\n";
    }
    const std::string staged =
        base +
        "  queues:\n    - {id: 420, minLevel: 30, maximumParticipantListSize: 2}\n"
        "    - {id: 430, allowablePremadeSizes: [1, 2]}\n"
        "  summoners:\n    - {summonerId: 1001, summonerLevel: 40}\n"
        "    - {summonerId: 1002, summonerLevel: 20}\n    - {summonerId: 1003, summonerLevel: 40}\n"
        "steps:\n" +
        trio;
    for (const std::string& text : {staged, base + changes + "  - wait: 1\n" + trio}) {
        const Scenario::ScenarioRead read = Scenario::readScenario("world.yaml", text);
        ASSERT_TRUE(read.ok()) << read.error;
        Scenario::RunOptions run;
        run.pluginPath = QE_PLUGIN_PATH;
        const Scenario::RunReport report = Scenario::runScenario(read.scenario, run);
        ASSERT_FALSE(report.steps.empty()) << report.fatal;
        EXPECT_EQ(entriesOf(report.steps.back().answerJson), kTrioAnswer) << text;
    }

    const struct {
        const char* type;
        std::string (*encode)(const std::string& json);
    } formats[] = {
        {"application/json", [](const std::string& json) { return json; }},
        {"application/x-msgpack", [](const std::string& json) { return msgpackOf(json); }},
        // JSON is YAML: its plain scalars are read by the YAML reader's own rules.
        {"application/x-yaml", [](const std::string& json) { return json; }},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.type);
        Scenario::ScenarioRead read =
            Scenario::readScenario("world.yaml", base + "steps:\n  - wait: 1\n");
        ASSERT_TRUE(read.ok()) << read.error;
        HostRooms rooms(std::make_shared<Scenario::ScenarioRecord>(std::move(read.scenario)));
        HttpServer server;
        HttpServerOptions options;
        options.host.pluginPath = QE_PLUGIN_PATH;
        rooms.install(server, options);
        std::string error;
        ASSERT_TRUE(server.start(options, &error)) << error;
        httplib::Client client("127.0.0.1", server.port());
        client.set_bearer_token_auth(server.token().c_str());
        auto queues =
            client.Put("/qor-game-queues/v1/queues", format.encode(kQueuesJson), format.type);
        ASSERT_TRUE(queues);
        EXPECT_EQ(queues->status, 201) << queues->body;
        for (const auto& [path, level] : kLevels) {
            auto summoner = client.Put(path, format.encode(summonerJson(path, level)), format.type);
            ASSERT_TRUE(summoner);
            EXPECT_EQ(summoner->status, 201) << summoner->body;
        }
        auto answer = client.Get(kTrio);
        ASSERT_TRUE(answer);
        EXPECT_EQ(entriesOf(answer->body), kTrioAnswer);
        server.stop();
    }
}

}  // namespace
}  // namespace Tarvik::Host
